// The raw-command parser and the bus address list fed arbitrary text.
//
// The last input byte picks how the rest becomes text: UTF-8, Latin-1, or
// UTF-16 code units (so every kind of white space and any lone surrogate can
// appear). Properties: nothing crashes; a refused line leaves the caller's
// bytes untouched; an accepted line gives 1, 5 or 9 bytes, the same bytes
// with extra white space around it, and its hex rendering (what the command
// line shows after a function button) is accepted again with the same bytes.
// The strict reading for scripts (checkRawBytes) accepts only what the
// window's reading accepts, with the same bytes, and says why it refuses.
// The same text as ldm-ctl's --address list: refused, it leaves the list
// untouched and names the entry; accepted, it holds bus addresses, none
// twice, and their "%02X" spelling joined by commas reads back the same.
#include "fuzzinput.h"
#include "core/busaddress.h"
#include "core/protocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <vector>

using namespace ldm;

namespace {

QString textOf(FuzzInput &in)
{
    const quint32 encoding = in.number(0, 2);
    const std::string raw = in.rest();
    switch (encoding) {
    case 0:
        return QString::fromUtf8(raw.data(), int(raw.size()));
    case 1:
        return QString::fromLatin1(raw.data(), int(raw.size()));
    default: {
        QString text;
        for (size_t i = 0; i + 1 < raw.size(); i += 2)
            text.append(QChar(ushort(quint8(raw[i]) | (quint8(raw[i + 1]) << 8))));
        return text;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const QString text = textOf(in);

    QVector<int> addresses{-1};
    const AddressListCheck listCheck = checkAddressList(text, &addresses);
    if (!listCheck.accepted()) {
        FUZZ_CHECK(addresses == QVector<int>{-1}, "refused list \"%s\" changed the list", qPrintable(text));
    } else {
        QStringList spelt;
        for (int i = 0; i < addresses.size(); ++i) {
            FUZZ_CHECK(addresses.at(i) >= ADDRESS_MIN && addresses.at(i) <= ADDRESS_MAX
                           && addresses.indexOf(addresses.at(i)) == i,
                       "\"%s\" gives address %d", qPrintable(text), addresses.at(i));
            spelt.append(QString::asprintf("%02X", addresses.at(i)));
        }
        QVector<int> again;
        FUZZ_CHECK(checkAddressList(spelt.join(QLatin1Char(',')), &again).accepted() && again == addresses,
                   "\"%s\" does not read back", qPrintable(spelt.join(QLatin1Char(','))));
    }

    const QByteArray untouched("untouched");
    QByteArray strict = untouched;
    QString reason;
    const RawCheck check = checkRawBytes(text, &strict, &reason);
    FUZZ_CHECK(check == RawCheck::Accepted ? reason.isEmpty() : !reason.isEmpty() && strict == untouched,
               "\"%s\": result %d, reason \"%s\", bytes %s", qPrintable(text), int(check), qPrintable(reason),
               qPrintable(bytesToHex(strict)));

    QByteArray bytes = untouched;
    if (!parseRawCommand(text, &bytes)) {
        FUZZ_CHECK(check != RawCheck::Accepted, "\"%s\" accepted only by the strict reading", qPrintable(text));
        FUZZ_CHECK(bytes == untouched, "refused line changed the bytes to %s", qPrintable(bytesToHex(bytes)));
        return 0;
    }
    FUZZ_CHECK(bytes.size() == 1 || bytes.size() == 5 || bytes.size() == 9, "%d bytes from \"%s\"",
               int(bytes.size()), qPrintable(text));
    FUZZ_CHECK(check != RawCheck::Accepted || strict == bytes, "\"%s\" gives %s, strictly %s", qPrintable(text),
               qPrintable(bytesToHex(bytes)), qPrintable(bytesToHex(strict)));

    QByteArray padded;
    FUZZ_CHECK(parseRawCommand(QStringLiteral(" \t") + text + QStringLiteral("\r\n "), &padded) && padded == bytes,
               "\"%s\" gives %s, padded %s", qPrintable(text), qPrintable(bytesToHex(bytes)),
               qPrintable(bytesToHex(padded)));

    const QString rendered = bytesToHex(bytes);
    QByteArray again;
    FUZZ_CHECK(parseRawCommand(rendered, &again), "\"%s\" from \"%s\" refused", qPrintable(rendered),
               qPrintable(text));
    FUZZ_CHECK(again == bytes, "\"%s\" gives %s, not %s", qPrintable(rendered), qPrintable(bytesToHex(again)),
               qPrintable(bytesToHex(bytes)));
    return 0;
}
