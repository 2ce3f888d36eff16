// The address list a bus client targets and the address a reply carries.
#include "core/busaddress.h"

#include <QtTest>

using namespace ldm;

// Checks two pieces of bus addressing: turning typed text into a list of hexadecimal addresses,
// and finding the address byte in a reply frame. Qt Test pairs each slot with the _data slot of
// the same name and runs it once per row, so the rows hold the cases and the slots only compare.
// QFETCH looks columns up by name and type, so a changed column must change in both places.
class TestBusAddress : public QObject
{
    Q_OBJECT

private slots:
    void addressList_data();
    void addressList();
    void replyAddress_data();
    void replyAddress();
};

void TestBusAddress::addressList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVector<int>>("addresses"); // accepted: in the order given
    QTest::addColumn<int>("check");              // InputCheck of the refused entry
    QTest::addColumn<bool>("duplicate");
    QTest::addColumn<QString>("token");          // the refused entry
    QTest::addColumn<bool>("accepted");

    // For a repeated address the check stays Accepted and only the duplicate flag is set, so
    // accepted() has to take both into account.
    const int ok = int(InputCheck::Accepted);
    const int nan = int(InputCheck::NotANumber);
    const int range = int(InputCheck::OutOfRange);
    QTest::newRow("one") << "05" << QVector<int>{5} << ok << false << QString() << true;
    QTest::newRow("three, order kept") << "5,1,2" << QVector<int>{5, 1, 2} << ok << false << QString() << true;
    // Blanks around an entry are dropped and the values compared: 0x7E and 7e are both 126, and
    // the token is the second one as typed.
    QTest::newRow("0x and blanks, 7E twice") << "00, 0x7E ,7e" << QVector<int>() << ok << true << "7e" << false;
    QTest::newRow("lowest and highest") << "0,0x7E" << QVector<int>{0, 0x7E} << ok << false << QString() << true;
    // One bad entry refuses the whole list: 01 is valid, yet no address is expected.
    QTest::newRow("7F out of range") << "01,7F" << QVector<int>() << range << false << "7F" << false;
    // It reads as a number, so the refusal is for range and not for spelling.
    QTest::newRow("negative") << "-1" << QVector<int>() << range << false << "-1" << false;
    QTest::newRow("empty entry") << "01,,02" << QVector<int>() << nan << false << QString() << false;
    QTest::newRow("trailing comma") << "01," << QVector<int>() << nan << false << QString() << false;
    QTest::newRow("empty") << "" << QVector<int>() << nan << false << QString() << false;
    QTest::newRow("not hexadecimal") << "01,zz" << QVector<int>() << nan << false << "zz" << false;
    QTest::newRow("blank-separated is one entry") << "01 02" << QVector<int>() << nan << false << "01 02" << false;
    QTest::newRow("the same twice, spelt apart") << "0A,a" << QVector<int>() << ok << true << "a" << false;
}

void TestBusAddress::addressList()
{
    QFETCH(QString, text);
    QFETCH(QVector<int>, addresses);
    QFETCH(int, check);
    QFETCH(bool, duplicate);
    QFETCH(QString, token);
    QFETCH(bool, accepted);

    // 99 is in no row's expected list, so it shows up if an accepted list is appended instead of
    // replacing the old content, or if a refusal clears it.
    QVector<int> got{99};
    const AddressListCheck result = checkAddressList(text, &got);
    QCOMPARE(int(result.check), check);
    QCOMPARE(result.duplicate, duplicate);
    QCOMPARE(result.token, token);
    QCOMPARE(result.accepted(), accepted);
    // A refusal leaves the list as it was.
    QCOMPARE(got, accepted ? addresses : QVector<int>{99});
}

void TestBusAddress::replyAddress_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("readByte"); // the address byte of a READ request to `address`
    QTest::newRow("address 0x00") << buildReply(FRAME_HEADER, 0x00, REG_VERSION, 1, QByteArray::fromHex("0102")) << 0x00
                                  << 0x80;
    // The address is found whatever the header byte; the read byte is the address with the top bit
    // set, 0x7E + 0x80 = 0xFE.
    QTest::newRow("address 0x7E, 0xEE header")
        << buildReply(0xEE, 0x7E, REG_DISTANCE, 1, QByteArray::fromHex("000004D2012C")) << 0x7E << 0xFE;
    QTest::newRow("address 0x2A") << buildReply(FRAME_HEADER, 0x2A, REG_VERSION, 1, QByteArray::fromHex("0102")) << 0x2A
                                  << 0xAA;
    // A module answering a read echoes its address; a damaged read flag
    // still names the module.
    QTest::newRow("read flag set") << QByteArray::fromHex("AA85000C0001010219") << 0x05 << 0x85;
}

void TestBusAddress::replyAddress()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, address);
    QFETCH(int, readByte);
    // The ldm:: is needed: inside this class the plain name finds the test slot, which hides the
    // function.
    QCOMPARE(ldm::replyAddress(frame.constData()), address);
    QCOMPARE(readAddressByte(address), readByte);
}

// Needs no display, as only a core application is created.
QTEST_GUILESS_MAIN(TestBusAddress)
#include "tst_busaddress.moc"
