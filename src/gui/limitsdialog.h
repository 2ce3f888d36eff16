// The measurement window's Limits… dialog: a lower and an upper tolerance
// limit, each on or off. OK waits for a lower limit not above the upper one,
// and a line says so meanwhile.
#ifndef LIMITSDIALOG_H
#define LIMITSDIALOG_H

#include "core/tolerance.h"

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;

class LimitsDialog : public QDialog
{
    Q_OBJECT

public:
    // Starts from `current`; a side without a limit proposes one 10 mm from
    // `centreMm` (the readings' mean, rounded).
    LimitsDialog(const ldm::ToleranceLimits &current, double centreMm, QWidget *parent = nullptr);

    // The limits as the dialog shows them: an unchecked side has none.
    ldm::ToleranceLimits limits() const;

private:
    void validate();

    struct Side {
        QCheckBox *check = nullptr;
        QDoubleSpinBox *spin = nullptr;
    };
    Side sides[2]; // lower, upper
    QDialogButtonBox *buttons = nullptr;
    QLabel *problem = nullptr;
};

#endif // LIMITSDIALOG_H
