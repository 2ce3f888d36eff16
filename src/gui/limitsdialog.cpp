/*
 * Asks for a lower and an upper tolerance limit, either of which may be off. The constructor
 * builds both sides in one loop and keeps their widgets in `sides`, where index 0 is the lower and
 * 1 the upper; limits() relies on that order. A toggled check box or a changed number runs
 * validate(), which reads the widgets back through limits() and enables OK only while the pair is
 * in order.
 */
#include "gui/limitsdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LimitsDialog::LimitsDialog(const ldm::ToleranceLimits &current, double centreMm, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LimitsDialog"));
    setWindowTitle(tr("Limits"));
    auto grid = new QGridLayout;
    const std::optional<double> limit[2] = {current.lowerMm, current.upperMm};
    for (int i = 0; i < 2; ++i) {
        auto check = new QCheckBox(i == 0 ? tr("Lower limit") : tr("Upper limit"), this);
        check->setObjectName(i == 0 ? QStringLiteral("chkLowerLimit") : QStringLiteral("chkUpperLimit"));
        auto spin = new QDoubleSpinBox(this);
        spin->setObjectName(i == 0 ? QStringLiteral("spinLowerLimit") : QStringLiteral("spinUpperLimit"));
        // Whatever a limit can be elsewhere (the settings file, ldm-ctl):
        // OK on limits set there gives them back unchanged.
        spin->setDecimals(ldm::LIMIT_DECIMALS);
        // Like the decimals, set before the value, which the box would otherwise round and clamp
        // to its defaults.
        spin->setRange(ldm::LIMIT_MIN_MM, ldm::LIMIT_MAX_MM);
        spin->setSuffix(QStringLiteral(" mm"));
        // Around a centre of 500 the proposals are 490 and 510. They are only shown, in a disabled
        // box, and count as limits once the side is checked.
        spin->setValue(limit[i] ? *limit[i] : centreMm + (i == 0 ? -10.0 : 10.0));
        check->setChecked(limit[i].has_value());
        // Set by hand, since the connection below reports later toggles but not the state the box
        // starts in.
        spin->setEnabled(check->isChecked());
        connect(check, &QCheckBox::toggled, spin, &QWidget::setEnabled);
        grid->addWidget(check, i, 0);
        grid->addWidget(spin, i, 1);
        sides[i] = {check, spin};
    }
    auto hint = new QLabel(tr("A side left unchecked has no limit. A distance equal to a limit is inside."), this);
    hint->setWordWrap(true);
    // Why OK cannot be pressed, while it cannot.
    problem = new QLabel(tr("The lower limit must not be above the upper limit."), this);
    problem->setObjectName(QStringLiteral("lblLimitsProblem"));
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected only now that `buttons` and `problem` exist, as validate() uses both.
    for (const Side &side : sides) {
        connect(side.check, &QCheckBox::toggled, this, &LimitsDialog::validate);
        connect(side.spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &LimitsDialog::validate);
    }
    // The starting values were set before the connections, so the first check is run by hand.
    validate();
    auto layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(hint);
    layout->addWidget(problem);
    layout->addWidget(buttons);
}

// An unchecked side is left empty although its box keeps its number: 490 unchecked and 510 checked
// give an upper limit alone, and checking the lower side again brings 490 back.
ldm::ToleranceLimits LimitsDialog::limits() const
{
    ldm::ToleranceLimits limits;
    if (sides[0].check->isChecked())
        limits.lowerMm = sides[0].spin->value();
    if (sides[1].check->isChecked())
        limits.upperMm = sides[1].spin->value();
    return limits;
}

// Toggles matter here as much as numbers do, because limits() leaves out an unchecked side. With
// both sides checked, 510 as lower and 490 as upper disable OK and show the problem line.
void LimitsDialog::validate()
{
    // A lower limit above the upper one leaves no distance inside.
    const bool inOrder = limits().inOrder();
    buttons->button(QDialogButtonBox::Ok)->setEnabled(inOrder);
    problem->setVisible(!inOrder);
}
