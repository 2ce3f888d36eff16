/*
 * The dialog asks which part of a measurement series to export and keeps the answer checked
 * against that series. part() reads the widgets into an ldm::SeriesPart, and validate() hands it
 * to the core and stores the answer in `chosen`, which selection() returns. Changes of the choice,
 * the number boxes or the offered span lead to validate(), so the OK button, the texts and
 * `chosen` stay in step. The series is held by reference and must outlive the dialog.
 */
#include "gui/exportrangedialog.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace {
// The button of the span shown: a span, with the chart's ends.
constexpr int SHOWN_ID = 100;
} // namespace

// Values and the default choice are set before the signals are connected: a box connected earlier
// would check its own radio button when filled, and validate() would run before the labels and
// buttons it uses exist.
ExportRangeDialog::ExportRangeDialog(const ldm::MeasurementSeries &series, int lastCount, QWidget *parent,
                                     bool fromFile)
    : QDialog(parent), series(series), fromFile(fromFile)
{
    setObjectName(QStringLiteral("ExportRangeDialog"));
    setWindowTitle(tr("Export measurements"));

    whole = new QRadioButton(tr("Whole series"), this);
    whole->setObjectName(QStringLiteral("radExportWhole"));
    last = new QRadioButton(tr("Last"), this);
    last->setObjectName(QStringLiteral("radExportLast"));
    lastSpin = new QSpinBox(this);
    lastSpin->setObjectName(QStringLiteral("spinExportLast"));
    // The range comes before the value, since a QSpinBox goes up to 99 by default and would cut a
    // larger count. A `lastCount` of zero or less becomes 1.
    lastSpin->setRange(1, std::numeric_limits<int>::max());
    lastSpin->setValue(qMax(1, lastCount));
    span = new QRadioButton(tr("Elapsed time from"), this);
    span->setObjectName(QStringLiteral("radExportSpan"));

    // The span starts as the kept readings' first and last times; the boxes
    // reach well beyond, so that any time a file holds can be typed.
    const double firstS = series.isEmpty() ? 0.0 : double(series.at(0).elapsedMs) / 1000.0;
    const double lastS = series.isEmpty() ? 0.0 : double(series.at(series.size() - 1).elapsedMs) / 1000.0;
    // The boxes go up to 1e9 s, or to the series' own times should they be larger, so that
    // setValue() never cuts the first or last time.
    const double top = qMax(1e9, qMax(firstS, lastS));
    const auto seconds = [this, top](const QString &name, double value) {
        auto spin = new QDoubleSpinBox(this);
        spin->setObjectName(name);
        // Decimals, then range, then value: QDoubleSpinBox rounds to its decimals (2 by default)
        // and clamps to its range. With three decimals 12345 ms stays 12.345 s instead of being
        // rounded to the hundredth.
        spin->setDecimals(3);
        spin->setRange(0.0, top);
        spin->setSuffix(tr(" s"));
        spin->setValue(value);
        return spin;
    };
    fromSpin = seconds(QStringLiteral("spinExportFrom"), firstS);
    toSpin = seconds(QStringLiteral("spinExportTo"), lastS);

    // The chart's span, when the window offers it (offerShownSpan()).
    shown = new QRadioButton(tr("the span shown"), this);
    shown->setObjectName(QStringLiteral("radExportShown"));
    shown->hide();
    shownLabel = new QLabel(this);
    shownLabel->setObjectName(QStringLiteral("lblExportShown"));
    shownLabel->hide();

    // The ids of the first three buttons are the SeriesPart kinds themselves, which lets part()
    // cast the checked id. A new kind of choice needs either such an id or its own case there, as
    // SHOWN_ID has. The group is exclusive, so once `whole` is checked there is always one choice.
    kinds = new QButtonGroup(this);
    kinds->addButton(whole, ldm::SeriesPart::Whole);
    kinds->addButton(last, ldm::SeriesPart::Last);
    kinds->addButton(span, ldm::SeriesPart::Span);
    kinds->addButton(shown, SHOWN_ID);
    whole->setChecked(true);

    auto grid = new QGridLayout;
    grid->addWidget(whole, 0, 0, 1, 4);
    grid->addWidget(last, 1, 0);
    auto lastRow = new QHBoxLayout;
    lastRow->addWidget(lastSpin);
    lastRow->addWidget(new QLabel(tr("readings"), this));
    lastRow->addStretch(1);
    grid->addLayout(lastRow, 1, 1, 1, 3);
    grid->addWidget(span, 2, 0);
    grid->addWidget(fromSpin, 2, 1);
    grid->addWidget(new QLabel(tr("to"), this), 2, 2);
    grid->addWidget(toSpin, 2, 3);
    grid->addWidget(shown, 3, 0);
    grid->addWidget(shownLabel, 3, 1, 1, 3);

    // In a file of several recordings the axis is not any one recording's
    // elapsed_s: each later one starts as long after the one before as the
    // clock says.
    auto hint = new QLabel(series.recordings() > 1
                               ? tr("Elapsed time as on the chart's axis, on which each of the file's %1 recordings "
                                    "starts as long after the one before as the clock says. The export writes each "
                                    "recording with its header and its elapsed_s as in the file. A reading exactly "
                                    "at either end is exported.")
                                     .arg(series.recordings())
                               : tr("Elapsed time as on the chart's axis and in the file's elapsed_s column. "
                                    "A reading exactly at either end is exported."),
                           this);
    hint->setWordWrap(true);
    count = new QLabel(this);
    count->setObjectName(QStringLiteral("lblExportCount"));
    recordings = new QLabel(this);
    recordings->setObjectName(QStringLiteral("lblExportRecordings"));
    recordings->setWordWrap(true);
    // Why OK cannot be pressed, while it cannot.
    problem = new QLabel(this);
    problem->setObjectName(QStringLiteral("lblExportProblem"));
    problem->setWordWrap(true);
    problem->setStyleSheet(QStringLiteral("QLabel { color: #b00000; }"));
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // A change of choice toggles two buttons, the old one off and the new one on; reacting to the
    // latter alone checks the part once.
    connect(kinds, &QButtonGroup::idToggled, this, [this](int, bool on) {
        if (on)
            validate();
    });
    // These connections come before the ones that pick the choice. Typing into a box of another
    // choice therefore validates the old choice first, and then checking the radio button
    // validates the new one, whose result stays.
    connect(lastSpin, QOverload<int>::of(&QSpinBox::valueChanged), this, &ExportRangeDialog::validate);
    connect(fromSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &ExportRangeDialog::validate);
    connect(toSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &ExportRangeDialog::validate);
    // A field typed into picks its choice.
    connect(lastSpin, QOverload<int>::of(&QSpinBox::valueChanged), last, [this] { last->setChecked(true); });
    for (QDoubleSpinBox *spin : {fromSpin, toSpin})
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), span, [this] { span->setChecked(true); });
    // Fills `chosen` and sets the OK button and the texts for the default choice, before anything
    // has been changed.
    validate();

    auto layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(hint);
    layout->addWidget(count);
    layout->addWidget(recordings);
    layout->addWidget(problem);
    layout->addWidget(buttons);
}

// Makes the fourth choice visible without selecting it. The times are kept as given; only the
// label rounds them to three decimals, so the part exported is the exact span.
void ExportRangeDialog::offerShownSpan(double fromS, double toS)
{
    shownFromS = fromS;
    shownToS = toS;
    shownLabel->setText(tr("%1 s to %2 s").arg(QString::number(fromS, 'f', 3), QString::number(toS, 'f', 3)));
    shown->show();
    shownLabel->show();
    // Needed when this is called again while the shown span is already the choice: no button
    // toggles then, and `chosen` would keep the former span.
    validate();
}

// Count and span are filled in whatever the kind. The span shown is returned as an ordinary Span
// with the chart's ends: offered 12.5 to 80, it gives fromS 12.5 and toS 80, whatever the two
// boxes hold.
ldm::SeriesPart ExportRangeDialog::part() const
{
    ldm::SeriesPart part;
    const bool ofShown = kinds->checkedId() == SHOWN_ID;
    part.kind = ofShown ? ldm::SeriesPart::Span : ldm::SeriesPart::Kind(kinds->checkedId());
    part.lastCount = lastSpin->value();
    part.fromS = ofShown ? shownFromS : fromSpin->value();
    part.toS = ofShown ? shownToS : toSpin->value();
    return part;
}

// Reruns the core's check for the current widgets and shows its result. The problem line and the
// count line exclude each other, as both depend on `chosen.ok`.
void ExportRangeDialog::validate()
{
    chosen = fromFile ? ldm::selectFilePart(series, part()) : ldm::selectPart(series, part());
    buttons->button(QDialogButtonBox::Ok)->setEnabled(chosen.ok);
    problem->setText(chosen.problem.translated());
    problem->setVisible(!chosen.ok);
    // part() has already turned the span shown into a Span, so this covers both span choices. No
    // number is given here, while the other kinds still show their count.
    if (chosen.fromFile && part().kind == ldm::SeriesPart::Span)
        count->setText(tr("The span reaches before the readings kept in memory: it is read again from the file."));
    else
        count->setText(chosen.readings == 1 ? tr("1 reading will be written.")
                                            : tr("%1 readings will be written.").arg(chosen.readings));
    count->setVisible(chosen.ok);
    // The recordings are named only when there is a reading to place and more than one recording
    // to tell apart.
    const bool named = chosen.ok && chosen.readings > 0 && series.recordings() > 1;
    if (named) {
        const int total = series.recordings();
        recordings->setText(chosen.firstRecording == chosen.lastRecording
                                ? tr("They lie in %1 of %2.").arg(recordingName(chosen.firstRecording)).arg(total)
                                : tr("They lie in %1 to %2 of %3.")
                                      .arg(recordingName(chosen.firstRecording), recordingName(chosen.lastRecording))
                                      .arg(total));
    }
    recordings->setVisible(named);
}

// `recording` counts from 0 and the text from 1: index 1 is "recording 2". The time is given in
// the local time zone.
QString ExportRangeDialog::recordingName(int recording) const
{
    const QString number = tr("recording %1").arg(recording + 1);
    const int first = series.firstOfRecording(recording);
    // With no kept reading of this recording, the index is past the end or belongs to another
    // recording, whose time would be wrong here; the number alone is returned.
    if (first >= series.size() || series.recordingOf(first) != recording)
        return number;
    // Its first kept reading's time (its start, unless older readings were dropped).
    return tr("%1 (from %2)")
        .arg(number, QDateTime::fromMSecsSinceEpoch(series.at(first).wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}
