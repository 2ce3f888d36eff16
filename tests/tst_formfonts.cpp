// The form's texts in the font a user gets: every label, push button, check
// box and group box title of the window is wide enough for its text in its own
// font. The form asks for Times New Roman 9 pt; fontconfig draws that name in
// Liberation Serif, which has its metrics, when it is installed (the package
// depends on it). Without it, the fallback is wider (DejaVu Serif on a plain
// Debian) and clips: the test is skipped then (it fails with CI=true),
// unless LDM_FONT_CHECK_ANY is set, which checks the texts in whatever font
// fontconfig gives.
#include "gui/mainwindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QtTest>

static const char declaredFamily[] = "Liberation Serif";
static const char declaredPackage[] = "fonts-liberation2";

class TestFormFonts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void textFits_data();
    void textFits();

private:
    MainWindow *window = nullptr;
    QString drawnIn;
};

void TestFormFonts::initTestCase()
{
    // The application font as main() sets it; the form names the family only.
    QApplication::setFont(QFont(QStringLiteral("Times New Roman"), 9));
    MainWindow probe;
    drawnIn = QFontInfo(probe.font()).family();
    qInfo("%s %d pt is drawn in %s", qPrintable(probe.font().family()), probe.font().pointSize(),
          qPrintable(drawnIn));
}

void TestFormFonts::init()
{
    window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

void TestFormFonts::cleanup()
{
    delete window;
    window = nullptr;
}

// The text a widget shows, if it is one whose text can be clipped.
static QString shownText(const QWidget *w)
{
    if (auto label = qobject_cast<const QLabel *>(w))
        return label->text();
    if (auto button = qobject_cast<const QAbstractButton *>(w))
        return button->text();
    if (auto box = qobject_cast<const QGroupBox *>(w))
        return box->title();
    return QString();
}

void TestFormFonts::textFits_data()
{
    QTest::addColumn<QString>("name");
    MainWindow form;
    for (const QWidget *w : form.findChildren<QWidget *>()) {
        const bool kind = qobject_cast<const QLabel *>(w) || qobject_cast<const QPushButton *>(w)
                          || qobject_cast<const QCheckBox *>(w) || qobject_cast<const QRadioButton *>(w)
                          || qobject_cast<const QGroupBox *>(w);
        if (kind && !w->objectName().isEmpty() && !shownText(w).isEmpty())
            QTest::newRow(qPrintable(w->objectName())) << w->objectName();
    }
}

void TestFormFonts::textFits()
{
    QFETCH(QString, name);
    // In CI the declared font is installed by the test packages: its absence
    // is a fault of the package list, not a reason to skip.
    if (drawnIn != QLatin1String(declaredFamily) && qEnvironmentVariable("CI") == QLatin1String("true"))
        QFAIL(qPrintable(QStringLiteral("CI=true but the form's font is drawn in %1, not %2 (Debian package %3)")
                             .arg(drawnIn, QLatin1String(declaredFamily), QLatin1String(declaredPackage))));
    if (drawnIn != QLatin1String(declaredFamily) && !qEnvironmentVariableIsSet("LDM_FONT_CHECK_ANY"))
        QSKIP(qPrintable(QStringLiteral("The form's font is drawn in %1, not %2: install %2 (Debian package %3) "
                                        "to check that no text is clipped, or set LDM_FONT_CHECK_ANY=1 to check "
                                        "them in %1")
                             .arg(drawnIn, QLatin1String(declaredFamily), QLatin1String(declaredPackage))));

    QWidget *w = window->findChild<QWidget *>(name);
    QVERIFY(w);
    const QString text = shownText(w);
    const QFontMetrics fm(w->font());
    QStyle *style = w->style();
    int needed = fm.horizontalAdvance(text);
    int available = 0;
    if (auto label = qobject_cast<QLabel *>(w)) {
        QVERIFY2(!label->wordWrap(), "a wrapped label needs a height check");
        // As QLabel lays its text out: inside the contents rectangle, less
        // the margin on both sides and the indent on the aligned side.
        int indent = label->indent();
        if (indent < 0)
            indent = label->frameWidth() > 0 ? fm.horizontalAdvance(QLatin1Char('x')) / 2 : 0;
        available = label->contentsRect().width() - 2 * label->margin() - indent;
    } else if (auto button = qobject_cast<QPushButton *>(w)) {
        // The style draws the label inside SE_PushButtonContents and wants its
        // button margin around the text.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        option.features = QStyleOptionButton::None;
        if (button->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        needed += style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
        available = style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    } else if (auto button = qobject_cast<QAbstractButton *>(w)) {
        // Check box or radio button: the text goes right of the indicator.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = text;
        const bool checkBox = qobject_cast<QCheckBox *>(w);
        available = style->subElementRect(checkBox ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents,
                                          &option, button)
                        .width();
    } else if (auto box = qobject_cast<QGroupBox *>(w)) {
        // The style sizes the title (some draw it bold) and sets it in from
        // the frame's corner; the same margin is wanted on the far side.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = text;
        option.textAlignment = box->alignment();
        option.lineWidth = 1;
        option.midLineWidth = 0;
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (box->isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        option.features = box->isFlat() ? QStyleOptionFrame::Flat : QStyleOptionFrame::None;
        const QRect title = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        needed = title.width();
        available = box->width() - 2 * qMax(title.left(), 0);
    }
    QVERIFY2(needed <= available, qPrintable(QStringLiteral("\"%1\" in %2 %3 pt needs %4 px, has %5 px")
                                                  .arg(text, QFontInfo(w->font()).family())
                                                  .arg(w->font().pointSize())
                                                  .arg(needed)
                                                  .arg(available)));
}

QTEST_MAIN(TestFormFonts)
#include "tst_formfonts.moc"
