// The question a window opened on a file asks before its Export…: the whole
// series (the default), the latest N readings, or a span of elapsed time
// (from and to in seconds, as the chart's axis shows them). Which readings
// that is, and whether it can be exported, the core says (core/seriespart.h)
// from the series as it is; OK waits for a choice it takes, and a line says
// why meanwhile, or how many readings will be written and, in a file of
// several recordings, which of them they lie in.
#ifndef EXPORTRANGEDIALOG_H
#define EXPORTRANGEDIALOG_H

#include "core/seriespart.h"

#include <QDialog>

class QButtonGroup;
class QDialogButtonBox;
class QDoubleSpinBox;
class QLabel;
class QRadioButton;
class QSpinBox;

class ExportRangeDialog : public QDialog
{
    Q_OBJECT

public:
    // `series` is read, not kept a copy of, while the dialog is open. The
    // last N start at `lastCount`, the span at the first and the last kept
    // readings' times.
    // `fromFile`: the series was read from a file whole, which a part that
    // reaches before the kept readings is read from again
    // (ldm::selectFilePart()).
    ExportRangeDialog(const ldm::MeasurementSeries &series, int lastCount, QWidget *parent = nullptr,
                      bool fromFile = false);

    // Offers the span the chart shows (elapsed seconds) as one more choice.
    void offerShownSpan(double fromS, double toS);

    // The part as the dialog shows it.
    ldm::SeriesPart part() const;
    // Its readings, as checked the last time the choice changed.
    const ldm::PartSelection &selection() const { return chosen; }

private:
    void validate();
    // "recording 2 (from 2026-12-16 21:10:00)": its first kept reading's time.
    QString recordingName(int recording) const;

    const ldm::MeasurementSeries &series;
    const bool fromFile;
    QButtonGroup *kinds = nullptr;
    QRadioButton *whole = nullptr;
    QRadioButton *last = nullptr;
    QRadioButton *span = nullptr;
    QRadioButton *shown = nullptr;
    QLabel *shownLabel = nullptr;
    double shownFromS = 0.0;
    double shownToS = 0.0;
    QSpinBox *lastSpin = nullptr;
    QDoubleSpinBox *fromSpin = nullptr;
    QDoubleSpinBox *toSpin = nullptr;
    QLabel *count = nullptr;
    QLabel *recordings = nullptr;
    QLabel *problem = nullptr;
    QDialogButtonBox *buttons = nullptr;
    ldm::PartSelection chosen;
};

#endif // EXPORTRANGEDIALOG_H
