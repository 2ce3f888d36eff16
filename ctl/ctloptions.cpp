/*
 * Turns the words of the command line into a filled CtlOptions and a ParseResult, and supplies the
 * choice of port and the version and help texts. parseCommandLine() runs parse(), which separates
 * options from positional words, lets QCommandLineParser read the options, settles the command and
 * then calls a chain of readers that each fill their part of the same CtlOptions. The chain has a
 * fixed order, because later readers test what earlier ones stored. Bad input throws UsageError
 * wherever it is found, and parseCommandLine() turns it into an error result. One shared option
 * table serves the splitting, the parsing and the help.
 */
#include "ctloptions.h"

#include "core/busaddress.h"
#include "core/calibration.h"
#include "serial/seriallink.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>

using namespace ldm;

namespace ldmctl {

namespace {

// Longest --duration and --timeout, so that every time fits a QTimer.
constexpr double DURATION_MAX_S = 24.0 * 24 * 3600;
// 24 hours are 86,400,000 ms, well below the 2,147,483,647 an int can hold; readConnection()
// narrows the checked value to int and relies on this bound.
constexpr qint64 TIMEOUT_MAX_MS = 24LL * 3600 * 1000;
// Above what 32 bits can hold, so a count has to stay a qint64 on its way. It bounds both --count
// and --last.
constexpr qint64 COUNT_MAX = 1000000000000LL;
constexpr qint64 RETRIES_MAX = 100;

// The option table. Two properties of each entry are relied on elsewhere: the long name stands
// last in its name list, since the error messages print names().constLast(), and a value name is
// present exactly when the option takes a value, since splitWords() decides by it whether the next
// word belongs to the option. A new option must also go into all(), and into the rules of
// checkOptionsApply() if it suits some commands only.
struct Options {
    // Read with values() where the other valued options go through single(), because the ports
    // command accepts several paths. readConnection() refuses a second one for the other commands.
    QCommandLineOption port{QStringList{QStringLiteral("p"), QStringLiteral("port")},
                            QStringLiteral("Serial port to open: a device path (/dev/ttyUSB0, a "
                                           "/dev/serial/by-id/ link, a pseudo-terminal) or an enumerated "
                                           "name (ttyUSB0). Needed unless exactly one port is enumerated. "
                                           "With ports: also list <path> after the enumerated ports "
                                           "(repeatable), as the window does."),
                            QStringLiteral("path")};
    // Several addresses are one value with commas, not a repeated option: single() refuses a
    // second --address.
    QCommandLineOption address{QStringLiteral("address"),
                               QStringLiteral("The module's bus address, 00 to 7E in hexadecimal, instead of the "
                                              "start byte's answer (the start byte is still sent, its answer "
                                              "dropped). info, measure, monitor and scan take a list, "
                                              "A,B,...: one module after the other on a shared bus. Replies "
                                              "from any other address are dropped and counted."),
                               QStringLiteral("hex[,hex...]")};
    QCommandLineOption format{QStringList{QStringLiteral("f"), QStringLiteral("format")},
                              QStringLiteral("Output format: text (default), csv or json (JSON Lines)."),
                              QStringLiteral("text|csv|json")};
    QCommandLineOption mode{QStringLiteral("mode"),
                            QStringLiteral("measure, calibrate: measuring mode, auto (default), slow or fast."),
                            QStringLiteral("auto|slow|fast")};
    // The accepted range depends on the command and is chosen in readMeasuring(). The calibrate
    // numbers in this text are written out by hand, so they must follow the CALIBRATION_COUNT
    // constants.
    QCommandLineOption count{QStringList{QStringLiteral("n"), QStringLiteral("count")},
                             QStringLiteral("measure: take <n> readings (default 1 without --continuous). "
                                            "raw: wait for <n> replies (0: send only). monitor: stop after "
                                            "<n> replies. calibrate: readings per pass, 2 to 10000 (default "
                                            "20)."),
                             QStringLiteral("n")};
    QCommandLineOption duration{QStringLiteral("duration"),
                                QStringLiteral("measure, raw, monitor: stop after <s> seconds (decimals "
                                               "allowed) instead of after a count."),
                                QStringLiteral("s")};
    // Without a value name this is a plain flag, so in "--continuous 5" the 5 is not taken as its
    // value but becomes a positional word.
    QCommandLineOption continuous{QStringLiteral("continuous"),
                                  QStringLiteral("measure: use the module's continuous mode; without --count "
                                                 "or --duration until Ctrl+C. The exit byte 0x58 ends it in "
                                                 "every case.")};
    QCommandLineOption reconnect{QStringLiteral("reconnect"),
                                 QStringLiteral("monitor, measure --continuous: when the port is lost, say so, "
                                                "open it again by its path every 500 ms until it is back, "
                                                "then go on (the start byte, and measure sends the continuous "
                                                "request again); --count counts across reconnects.")};
    QCommandLineOption reconnectTimeout{QStringLiteral("reconnect-timeout"),
                                        QStringLiteral("With --reconnect: give up (exit status 3) when the port "
                                                       "is not back after <s> seconds (decimals allowed; "
                                                       "default: wait until interrupted)."),
                                        QStringLiteral("s")};
    QCommandLineOption stats{QStringLiteral("stats"),
                             QStringLiteral("measure, monitor: print count, mean, standard deviation, min and "
                                            "max of the distances at the end (with --min or --max also how "
                                            "many lay outside, and their share).")};
    QCommandLineOption min{QStringLiteral("min"),
                           QStringLiteral("measure, monitor: lower limit in millimetres; a distance below it "
                                          "is outside (exit status 6)."),
                           QStringLiteral("mm")};
    QCommandLineOption max{QStringLiteral("max"),
                           QStringLiteral("measure, monitor: upper limit in millimetres; a distance above it "
                                          "is outside (exit status 6)."),
                           QStringLiteral("mm")};
    QCommandLineOption reference{QStringLiteral("reference"),
                                 QStringLiteral("calibrate: the target's true distance in millimetres (decimals "
                                                "allowed, taken to the micrometre), 0 to 1000000."),
                                 QStringLiteral("mm")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("calibrate: stop after the proposal; the module's offset is left "
                                             "at 0.")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("Give up when an expected reply is missing for <ms> "
                                              "milliseconds (default 2000; scan and set-address's look at "
                                              "the new address: 20 per address); measurements add the mode's "
                                              "measuring time (fast 100, auto 300, slow 800 ms)."),
                               QStringLiteral("ms")};
    QCommandLineOption retries{QStringLiteral("retries"),
                               QStringLiteral("Send a request again up to <n> times (default 2) when its reply "
                                              "does not come within the time-out or comes damaged: the start "
                                              "byte, info's and scan's reads, laser, set-address, set-offset "
                                              "and single measurements (not raw, nor continuous measuring)."),
                               QStringLiteral("n")};
    // Has a long name only; -v belongs to --version.
    QCommandLineOption verbose{QStringLiteral("verbose"),
                               QStringLiteral("Log every byte sent and received to stderr, and every damaged "
                                              "frame dropped (its bytes and why).")};
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("set-address: send SET ADDRESS even when a module answers at the new "
                                            "address already.")};
    QCommandLineOption output{QStringList{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("measure, monitor: write the output to <file> instead of stdout, "
                                             "appended to what it holds: whole lines handed to the system "
                                             "within a second and forced to the disk every 10 s and at the "
                                             "end, so that a crash of the program loses at most the last "
                                             "second and a power cut at most the last 10 s (a failed write: "
                                             "exit status 5)."),
                              QStringLiteral("file")};
    QCommandLineOption last{QStringLiteral("last"),
                            QStringLiteral("stats: the statistics of the last <n> readings of the file only "
                                           "(of each module's, in a table of several), however long the file "
                                           "is (1 or more)."),
                            QStringLiteral("n")};
    // An ordinary entry of the table, as is --version, so parse() has to test for it itself and
    // helpText() lists it together with the others.
    QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")},
                               QStringLiteral("Show the program's version and exit.")};

    // The order here is the order of the option list in the help text. An option left out is
    // unknown to both the parser and optionOf(): its long form ends as a parser error, its short
    // form as a positional word.
    QList<QCommandLineOption> all() const
    {
        return {port,  address, format,    mode,   count,   duration, continuous, reconnect, reconnectTimeout,
                stats, min,     max,       reference, dryRun, timeout, retries,  verbose,
                force,      output,    last,
                help,  version};
    }
};

// Built on first use and kept until the program ends. checkOptionsApply() takes pointers to its
// members, which a temporary table would leave dangling.
const Options &options()
{
    static const Options o;
    return o;
}

// Carries the finished message from any depth of the reading functions up to parseCommandLine().
// It does not derive from std::exception, so only a handler for this very type, or a catch-all,
// stops it.
struct UsageError {
    QString message;
};

// Finds the option a "--name", "--name=value" or "-x" token names.
const QCommandLineOption *optionOf(const QString &token)
{
    // Cuts the token down to the bare name: "--count=5" loses two characters and everything from
    // the equals sign on and becomes "count"; "-n" loses one character and becomes "n".
    QString name = token.mid(token.startsWith(QLatin1String("--")) ? 2 : 1);
    const int eq = name.indexOf(QLatin1Char('='));
    if (eq >= 0)
        name.truncate(eq);
    // Kept static because the function returns a pointer into this list; all() hands back a
    // temporary whose elements would be gone. The entries are copies, so the result must not be
    // compared by address with the members of options().
    static const QList<QCommandLineOption> all = options().all();
    for (const QCommandLineOption &o : all)
        if (o.names().contains(name))
            return &o;
    // Null means the name is unknown. isShortOption() turns that into "not an option", and
    // splitWords() has to test for it before it asks for the value name.
    return nullptr;
}

// True only for a minus and one known letter. "-5" fails because no option is called 5, which
// keeps negative numbers as arguments; "-n5" fails on its length, so a short option's value has to
// be a word of its own.
bool isShortOption(const QString &token)
{
    return token.size() == 2 && token.at(0) == QLatin1Char('-') && token.at(1) != QLatin1Char('-')
        && optionOf(token) != nullptr;
}

// The value of an option that may be given once; repeating it is an error, so that no value
// silently wins over another. An option that was not given yields an empty text, just as an empty
// value does, so callers ask isSet() first.
QString single(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const QStringList values = parser.values(option);
    if (values.size() > 1)
        throw UsageError{QStringLiteral("--%1 given more than once").arg(option.names().constLast())};
    return values.value(0);
}

// Reads a whole number and checks that it lies from `min` to `max`, both included. Callers that
// narrow the result to int depend on `max` being small enough for it.
qint64 integer(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 min, qint64 max)
{
    const QString text = single(parser, option);
    bool ok = false;
    // The base is fixed at 10, so "0x10" is refused and "010" means ten. Empty text and numbers
    // too large for 64 bits clear `ok` as well and end in the same message.
    const qint64 value = text.toLongLong(&ok, 10);
    if (!ok || value < min || value > max)
        throw UsageError{QStringLiteral("--%1: '%2' is not a whole number from %3 to %4")
                             .arg(option.names().constLast(), text)
                             .arg(min)
                             .arg(max)};
    return value;
}

// A number of millimetres from `min` to `max`.
double millimetres(const QCommandLineParser &parser, const QCommandLineOption &option, double min, double max,
                   const QString &range)
{
    const QString text = single(parser, option);
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !(value >= min && value <= max))
        throw UsageError{QStringLiteral("--%1: '%2' is not a distance in millimetres%3")
                             .arg(option.names().constLast(), text, range)};
    return value;
}

// Seconds above 0 (decimals allowed) as milliseconds, at least 1.
qint64 secondsToMs(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    const QString text = single(parser, option);
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // The negated comparison refuses NaN along with zero and negative numbers; infinity is stopped
    // by the upper bound.
    if (!ok || !(seconds > 0.0) || seconds > DURATION_MAX_S)
        throw UsageError{QStringLiteral("--%1: '%2' is not a number of seconds above 0 and up to %3")
                             .arg(option.names().constLast(), text)
                             .arg(qint64(DURATION_MAX_S))};
    // 1.5 s gives 1500 ms. 0.0001 s would round to 0 ms, and the qMax lifts it to 1, so that a
    // duration above zero never turns into none. The longest input, 2,073,600 s, gives
    // 2,073,600,000 ms, still below the 2,147,483,647 of a signed 32-bit interval.
    return qMax<qint64>(1, qint64(std::llround(seconds * 1000.0)));
}

// Looks the word up exactly as typed, upper and lower case distinguished and without
// abbreviations. A command missing from this table cannot be reached from the command line,
// whatever the other functions know about it.
Command commandNamed(const QString &word)
{
    static const struct {
        const char *name;
        Command command;
    } commands[] = {
        {"ports", Command::Ports},   {"info", Command::Info},
        {"measure", Command::Measure}, {"laser", Command::Laser},
        {"set-address", Command::SetAddress}, {"set-offset", Command::SetOffset},
        {"raw", Command::Raw},       {"monitor", Command::Monitor},
        {"calibrate", Command::Calibrate},
        {"scan", Command::Scan},
        {"stats", Command::Stats},
    };
    for (const auto &c : commands)
        if (word == QLatin1String(c.name))
            return c.command;
    throw UsageError{QStringLiteral("unknown command '%1'").arg(word)};
}

// Decides whether commandOf() demands one word or two. A command added here also needs a case in
// readArgument(), because the default branch there drops the argument without a word.
bool takesArgument(Command c)
{
    return c == Command::Laser || c == Command::SetAddress || c == Command::SetOffset || c == Command::Raw
        || c == Command::Stats;
}

// The window's refusal of an address or an offset. Its text gives the range
// only for a number outside it; for a text that is no number it is added
// here, with what was typed.
QString addressRefusal(InputCheck check, const QString &text)
{
    if (check != InputCheck::NotANumber)
        return addressCheckText(check);
    // All four texts go in with a single arg() call, which replaces the markers in one pass, so a
    // "%3" inside the typed text is printed as typed. The bounds appear as two upper-case
    // hexadecimal digits, the notation in which the address itself is entered.
    return QStringLiteral("%1: '%2' is not a hexadecimal number from %3 to %4")
        .arg(addressCheckText(check), text, QString::asprintf("%02X", ADDRESS_MIN),
             QString::asprintf("%02X", ADDRESS_MAX));
}

// The decimal counterpart of addressRefusal(): the same split between the bare check text and the
// longer message for something that is no number, with the bounds in base 10.
QString offsetRefusal(InputCheck check, const QString &text)
{
    if (check != InputCheck::NotANumber)
        return offsetCheckText(check);
    return QStringLiteral("%1: '%2' is not a whole number from %3 to %4")
        .arg(offsetCheckText(check), text, QString::number(OFFSET_MIN), QString::number(OFFSET_MAX));
}

// The command line in two parts: the options with their values, for
// QCommandLineParser (argv[0] first), and the other words, the command and
// its argument.
struct Words {
    QStringList options;
    QStringList positional;
};

// Options are recognised by their names only, so that command arguments that
// begin with a minus ("set-offset -5", "raw -1") stay arguments; after "--"
// every word is one.
Words splitWords(const QStringList &arguments)
{
    Words words;
    // QCommandLineParser::parse() skips the first entry as the program name. The fallback keeps
    // that place filled when the argument list is empty.
    words.options.append(arguments.value(0, QStringLiteral("ldm-ctl")));
    bool onlyPositional = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &token = arguments.at(i);
        // The "--" itself lands in neither list; after it even "--port" is a positional word.
        if (onlyPositional) {
            words.positional.append(token);
            continue;
        }
        if (token == QLatin1String("--")) {
            onlyPositional = true;
            continue;
        }
        // An unknown word with two minus signs goes on to the options, where the parser reports it
        // by name. An unknown word with a single minus, such as "-5" or "-x", becomes positional,
        // and commandOf() judges it as command, argument or surplus.
        if (!token.startsWith(QLatin1String("--")) && !isShortOption(token)) {
            words.positional.append(token);
            continue;
        }
        words.options.append(token);
        const QCommandLineOption *option = optionOf(token);
        // Moves the value along with its option: in "--count 5 info" the 5 would otherwise be
        // taken for the command. The word is taken whatever it looks like, so "--min -5" works.
        // With an equals sign the value is already in the token. If the option is the last word
        // nothing is added, and the parser reports the missing value.
        if (option && !option->valueName().isEmpty() && !token.contains(QLatin1Char('='))
            && i + 1 < arguments.size())
            words.options.append(arguments.at(++i));
    }
    return words;
}

// The command, and in `argument` its argument (empty for a command that
// takes none).
Command commandOf(const QStringList &positional, QString *argument)
{
    if (positional.isEmpty())
        throw UsageError{QStringLiteral("no command given")};
    const Command command = commandNamed(positional.first());
    // Counts the command word too: "laser on" needs two words, "info" one.
    const int expected = takesArgument(command) ? 2 : 1;
    if (positional.size() < expected)
        throw UsageError{QStringLiteral("%1 needs an argument").arg(positional.first())};
    // `expected` is also the index of the first surplus word: for "info x" it is 1, and the
    // message names "x".
    if (positional.size() > expected)
        throw UsageError{QStringLiteral("unexpected argument '%1'").arg(positional.at(expected))};
    *argument = positional.value(1);
    return command;
}

// Refuses an option the command does not take.
void checkOptionsApply(const QCommandLineParser &parser, Command command, const QString &commandName)
{
    // Runs before any value is read, so an option that does not suit the command is reported as
    // such even if its value is malformed too.
    const Options &o = options();
    struct Rule {
        const QCommandLineOption *option;
        QList<Command> commands;
    };
    // The commands that talk to a module, which is all of them except ports and stats.
    const QList<Command> opening = {Command::Info, Command::Measure, Command::Laser,   Command::SetAddress,
                                    Command::SetOffset, Command::Raw, Command::Monitor, Command::Calibrate,
                                    Command::Scan};
    // One row per restricted option. The options without a row, which are --port, --format,
    // --verbose, --help and --version, pass for every command here, so a new option that suits
    // only some commands is accepted everywhere until it gets a row.
    const Rule rules[] = {
        {&o.address, opening},
        {&o.timeout, opening},
        {&o.retries, opening},
        {&o.mode, {Command::Measure, Command::Calibrate}},
        {&o.continuous, {Command::Measure}},
        {&o.count, {Command::Measure, Command::Raw, Command::Monitor, Command::Calibrate}},
        {&o.duration, {Command::Measure, Command::Raw, Command::Monitor}},
        {&o.stats, {Command::Measure, Command::Monitor}},
        {&o.reconnect, {Command::Measure, Command::Monitor}},
        {&o.reconnectTimeout, {Command::Measure, Command::Monitor}},
        {&o.min, {Command::Measure, Command::Monitor, Command::Stats}},
        {&o.max, {Command::Measure, Command::Monitor, Command::Stats}},
        {&o.output, {Command::Measure, Command::Monitor}},
        {&o.last, {Command::Stats}},
        {&o.reference, {Command::Calibrate}},
        {&o.dryRun, {Command::Calibrate}},
        {&o.force, {Command::SetAddress}},
    };
    // Stops at the first offending row, so with several unsuitable options the order of the table,
    // not that of the command line, decides which one is named.
    for (const Rule &rule : rules)
        if (parser.isSet(*rule.option) && !rule.commands.contains(command))
            throw UsageError{QStringLiteral("--%1 does not apply to %2")
                                 .arg(rule.option->names().constLast(), commandName)};
}

// --address: one bus address, or a list for the commands that take turns
// with several modules (checkAddressCount()).
void readAddresses(const QString &text, CtlOptions *out)
{
    // Fills out->addresses and reports in one result whether an entry was refused or repeated;
    // `token` is the entry the message quotes. The repeated entry is tested first because it has a
    // wording of its own.
    const AddressListCheck check = checkAddressList(text, &out->addresses);
    if (check.duplicate)
        throw UsageError{QStringLiteral("--address: %1 is given twice").arg(check.token)};
    if (!check.accepted())
        throw UsageError{QStringLiteral("--address: %1").arg(addressRefusal(check.check, check.token))};
    out->addressGiven = true;
    // Commands that work with one module use this single address, the others the whole list. An
    // accepted list must hold at least one entry, since constFirst() on an empty one is undefined.
    out->address = out->addresses.constFirst();
}

// Must run after readConnection(), which fills the list. A list of one address passes for every
// command, so only the length matters here, not how the option was written.
void checkAddressCount(const CtlOptions &options, const QString &commandName)
{
    const Command c = options.command;
    const bool takesList = c == Command::Info || c == Command::Measure || c == Command::Monitor || c == Command::Scan;
    if (options.addresses.size() > 1 && !takesList)
        throw UsageError{QStringLiteral("--address: %1 takes one address").arg(commandName)};
}

// The port, the output format and how the module is talked to: its address,
// the time-out, the retries, the byte log.
void readConnection(const QCommandLineParser &parser, Command command, CtlOptions *out)
{
    // Fills the settings that do not depend on how readings are taken. It comes first among the
    // readers: checkAddressCount() and the --continuous test in readMeasuring() both look at the
    // addresses stored here.
    const Options &o = options();
    out->ports = parser.values(o.port);
    if (command != Command::Ports && out->ports.size() > 1)
        throw UsageError{QStringLiteral("--port given more than once")};
    // A null QString compares equal to an empty one, so this finds an empty path anywhere in the
    // list, whether typed as --port "" or as --port=.
    if (out->ports.contains(QString()))
        throw UsageError{QStringLiteral("--port: the path is empty")};

    if (parser.isSet(o.format)) {
        const QString f = single(parser, o.format);
        if (f == QLatin1String("text"))
            out->format = Format::Text;
        else if (f == QLatin1String("csv"))
            out->format = Format::Csv;
        else if (f == QLatin1String("json"))
            out->format = Format::Json;
        else
            throw UsageError{QStringLiteral("--format: '%1' is not text, csv or json").arg(f)};
        // Calibrate and stats have no csv form. Both refusals stand inside the branch for a given
        // --format, so they concern only a format that was typed.
        if (command == Command::Calibrate && out->format == Format::Csv)
            throw UsageError{QStringLiteral("--format: calibrate writes text or json, not csv")};
        if (command == Command::Stats && out->format == Format::Csv)
            throw UsageError{QStringLiteral("--format: stats writes text or json, not csv")};
    }

    if (parser.isSet(o.address))
        readAddresses(single(parser, o.address), out);
    if (parser.isSet(o.timeout)) {
        // Zero is refused, the least is 1 ms. The cast loses nothing, because TIMEOUT_MAX_MS lies
        // within an int.
        out->timeoutMs = int(integer(parser, o.timeout, 1, TIMEOUT_MAX_MS));
        // Tells a typed time-out from the default, which the number alone cannot do: the help
        // gives 2000 ms as the general default but 20 ms per address for scan, so a typed 2000 has
        // to stay recognisable.
        out->timeoutGiven = true;
    }
    out->force = parser.isSet(o.force);
    // Zero is allowed here, unlike with --timeout: it asks for no repetition at all.
    if (parser.isSet(o.retries))
        out->retries = int(integer(parser, o.retries, 0, RETRIES_MAX));
    out->verbose = parser.isSet(o.verbose);
}

// How readings are taken (--mode, --continuous), how many or for how long
// (--count, --duration), and --stats.
void readMeasuring(const QCommandLineParser &parser, Command command, CtlOptions *out)
{
    // Reads the mode before --continuous changes it, and the addresses must have been read
    // already. readReconnect() later relies on the `continuous` flag set here.
    const Options &o = options();
    out->stats = parser.isSet(o.stats);
    out->continuous = parser.isSet(o.continuous);

    if (parser.isSet(o.mode)) {
        const QString m = single(parser, o.mode);
        if (m == QLatin1String("auto"))
            out->mode = SingleAuto;
        else if (m == QLatin1String("slow"))
            out->mode = SingleSlow;
        else if (m == QLatin1String("fast"))
            out->mode = SingleFast;
        else
            throw UsageError{QStringLiteral("--mode: '%1' is not auto, slow or fast").arg(m)};
    }
    // Counts the addresses readConnection() stored; one address together with --continuous is
    // fine.
    if (out->continuous && out->addresses.size() > 1)
        throw UsageError{QStringLiteral("--continuous takes one --address: on a shared bus the streams would "
                                        "collide")};
    // Shifts the chosen single mode to its continuous counterpart by the distance between the two
    // auto modes. This holds only as long as MeasureMode lists the continuous modes in the same
    // order and spacing as the single ones, and only if it is applied once, to a single mode.
    // Without --mode it shifts the mode CtlOptions came with.
    if (out->continuous)
        out->mode = MeasureMode(out->mode + (ContinuousAuto - SingleAuto));

    if (parser.isSet(o.count) && parser.isSet(o.duration))
        throw UsageError{QStringLiteral("--count and --duration exclude each other")};
    // Set before --count is looked at, so a typed count replaces it. countGiven is not touched,
    // which keeps this default distinguishable from a typed number of the same size.
    if (command == Command::Calibrate)
        out->count = CALIBRATION_COUNT_DEFAULT;
    if (parser.isSet(o.count)) {
        out->countGiven = true;
        // checkOptionsApply() has let only measure, raw, monitor and calibrate come here with a
        // count. Calibrate has bounds of its own, measure starts at 1, and raw and monitor at 0:
        // "raw --count 0" is accepted, where the help describes it as sending only, while "measure
        // --count 0" is a usage error.
        if (command == Command::Calibrate)
            out->count = integer(parser, o.count, CALIBRATION_COUNT_MIN, CALIBRATION_COUNT_MAX);
        else
            out->count = integer(parser, o.count, command == Command::Measure ? 1 : 0, COUNT_MAX);
    }
    if (parser.isSet(o.duration)) {
        out->durationGiven = true;
        out->durationMs = secondsToMs(parser, o.duration);
    }
}

// A limit (--min, --max) as the core takes it: a number of millimetres
// within what a distance reading can hold, to the micrometre.
double limit(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    // Unlike millimetres(), this leaves the range to the core's limitValue(), so that a limit
    // typed here is judged by the core's rule.
    const QString text = single(parser, option);
    bool ok = false;
    const double value = text.toDouble(&ok);
    const std::optional<double> mm = ok ? ldm::limitValue(value) : std::nullopt;
    if (!mm)
        throw UsageError{QStringLiteral("--%1: '%2' is not a distance in millimetres")
                             .arg(option.names().constLast(), text)};
    // Returns what limitValue() gave back, not the number as typed.
    return *mm;
}

// --min and --max, the lower not above the upper.
void readLimits(const QCommandLineParser &parser, CtlOptions *out)
{
    const Options &o = options();
    if (parser.isSet(o.min))
        out->limits.lowerMm = limit(parser, o.min);
    if (parser.isSet(o.max))
        out->limits.upperMm = limit(parser, o.max);
    // Tested after both limits are stored, so it does not matter which of the two comes first on
    // the command line.
    if (!out->limits.inOrder())
        throw UsageError{QStringLiteral("--min is above --max")};
}

// calibrate: --reference (needed) and --dry-run.
void readCalibration(const QCommandLineParser &parser, Command command, CtlOptions *out)
{
    const Options &o = options();
    out->dryRun = parser.isSet(o.dryRun);
    // The other commands stop here; a --reference typed with one of them was already refused by
    // checkOptionsApply(), so nothing is dropped silently.
    if (command != Command::Calibrate)
        return;
    if (!parser.isSet(o.reference))
        throw UsageError{QStringLiteral("calibrate needs --reference")};
    // Both ends are allowed, so a reference of 0 passes. The range text begins with a blank
    // because the message appends it directly after "millimetres". The bound is converted to
    // qint64 because arg() would print a double of 1000000 as 1e+06.
    out->referenceMm = millimetres(parser, o.reference, 0.0, CALIBRATION_REFERENCE_MAX_MM,
                                   QStringLiteral(" from 0 to %1").arg(qint64(CALIBRATION_REFERENCE_MAX_MM)));
}

// --reconnect and how long it waits.
void readReconnect(const QCommandLineParser &parser, Command command, CtlOptions *out)
{
    const Options &o = options();
    out->reconnect = parser.isSet(o.reconnect);
    // Monitor may reconnect without further conditions, measure only in continuous mode. The test
    // reads the flag that readMeasuring() stored, so it cannot move ahead of it.
    if (out->reconnect && command == Command::Measure && !out->continuous)
        throw UsageError{QStringLiteral("--reconnect needs --continuous with measure")};
    if (parser.isSet(o.reconnectTimeout)) {
        // A waiting time without --reconnect would have no effect, so it is refused instead of
        // ignored.
        if (!out->reconnect)
            throw UsageError{QStringLiteral("--reconnect-timeout needs --reconnect")};
        out->reconnectTimeoutMs = secondsToMs(parser, o.reconnectTimeout);
    }
}

// The argument of laser, set-address, set-offset and raw, checked as the
// window checks it.
void readArgument(Command command, const QString &argument, CtlOptions *out)
{
    // Has a case for each command takesArgument() names. The rest reach the default with the empty
    // argument commandOf() gave them.
    switch (command) {
    case Command::Laser:
        // Exact words only: "ON", "1" and an empty argument are all refused.
        if (argument == QLatin1String("on"))
            out->laserOn = true;
        else if (argument == QLatin1String("off"))
            out->laserOn = false;
        else
            throw UsageError{QStringLiteral("laser: '%1' is not on or off").arg(argument)};
        break;
    case Command::SetAddress: {
        // The check writes the parsed address straight into the options; the value counts only
        // when the result is Accepted, and otherwise the exception ends the parsing.
        const InputCheck check = checkAddressText(argument, &out->newAddress);
        if (check != InputCheck::Accepted)
            throw UsageError{addressRefusal(check, argument)};
        break;
    }
    case Command::SetOffset: {
        // A negative offset such as "-5" arrives here intact because splitWords() does not take it
        // for an option.
        const InputCheck check = checkOffsetText(argument, &out->offset);
        if (check != InputCheck::Accepted)
            throw UsageError{offsetRefusal(check, argument)};
        break;
    }
    case Command::Raw: {
        // Stricter than the window's command line: a token that is no byte
        // is refused rather than cut to its low 8 bits.
        // The window's "Invalid command", and why.
        QString reason;
        // The checker supplies the reason, which is put after the fixed words; the bytes are meant
        // for use only when it accepts the text.
        if (checkRawBytes(argument, &out->rawBytes, &reason) != RawCheck::Accepted)
            throw UsageError{QStringLiteral("Invalid command: %1").arg(reason)};
        break;
    }
    case Command::Stats:
        // An empty word still counts as an argument, so commandOf() lets stats "" through and it
        // has to be caught here.
        if (argument.isEmpty())
            throw UsageError{QStringLiteral("stats: the file name is empty")};
        out->statsFile = argument;
        break;
    default:
        break;
    }
}

// measure, monitor: --output; stats: --last.
void readFiles(const QCommandLineParser &parser, CtlOptions *out)
{
    // Only the names and numbers are checked here; no file is opened, so a path that cannot be
    // written or read does not show up as a parsing error.
    const Options &o = options();
    if (parser.isSet(o.output)) {
        out->outputPath = single(parser, o.output);
        // Reached by --output "" and by --output=, which both count as set.
        if (out->outputPath.isEmpty())
            throw UsageError{QStringLiteral("--output: the file name is empty")};
    }
    if (parser.isSet(o.last))
        out->last = integer(parser, o.last, 1, COUNT_MAX);
}

// Writes into `out` as it goes and into `result` only for help and version. After an ordinary
// return without either of them, `out` holds a complete, checked set of options.
void parse(const QStringList &arguments, CtlOptions *out, ParseResult *result)
{
    const Options &o = options();
    // The parser sees the options only. Given all the words it would read "-5" in "set-offset -5"
    // as an option.
    const Words words = splitWords(arguments);
    QCommandLineParser parser;
    parser.addOptions(o.all());
    // parse() reports a bad option through its return value; process() would print the message and
    // end the program itself, past the handling in parseCommandLine().
    if (!parser.parse(words.options))
        throw UsageError{parser.errorText()};

    // Tested before the command is looked at, so "--help" works without a command and even next to
    // an unknown one. An unknown option has already failed above, and with both options given help
    // wins over version.
    if (parser.isSet(o.help)) {
        result->kind = ParseResult::Help;
        return;
    }
    if (parser.isSet(o.version)) {
        result->kind = ParseResult::Version;
        return;
    }

    QString argument;
    // Everything below depends on the command, so it is settled first. The readers follow in the
    // order of their needs: addresses before their count and before --continuous, and --continuous
    // before --reconnect.
    out->command = commandOf(words.positional, &argument);
    checkOptionsApply(parser, out->command, words.positional.first());
    readConnection(parser, out->command, out);
    checkAddressCount(*out, words.positional.first());
    readMeasuring(parser, out->command, out);
    readLimits(parser, out);
    readCalibration(parser, out->command, out);
    readReconnect(parser, out->command, out);
    readArgument(out->command, argument, out);
    readFiles(parser, out);
}

} // namespace

// On success the result keeps its initial kind. On an error `options` may be partly filled,
// because the readers store each value as soon as it is checked, so it should be used only when no
// error is reported.
ParseResult parseCommandLine(const QStringList &arguments, CtlOptions *options)
{
    ParseResult result;
    try {
        parse(arguments, options, &result);
    } catch (const UsageError &error) {
        // Only usage errors end here; any other exception passes through to the caller.
        result.kind = ParseResult::Error;
        result.message = error.message;
    }
    return result;
}

// Settles options->port, which parseCommandLine() leaves alone, so a caller that needs a port has
// to call this after parsing. Returns false with the reason in `error`, and then options->port is
// unchanged.
bool resolvePort(CtlOptions *options, QString *error)
{
    if (!options->ports.isEmpty()) {
        // For commands other than ports the list has at most one entry, as readConnection() made
        // sure.
        options->port = options->ports.constLast();
        return true;
    }
    const QStringList names = portNames();
    // Chooses by itself only when there is nothing to choose. With two ports the message reads,
    // for example, "2 serial ports found (ttyUSB0, ttyUSB1); choose one with --port", so that the
    // user can copy a name from it.
    if (names.size() == 1) {
        options->port = names.first();
        return true;
    }
    *error = names.isEmpty() ? QStringLiteral("no serial port found; give one with --port")
                             : QStringLiteral("%1 serial ports found (%2); choose one with --port")
                                   .arg(names.size())
                                   .arg(names.join(QStringLiteral(", ")));
    return false;
}

// The version comes from QCoreApplication, so it must have been set there before this is called.
// The text ends with its own line break.
QString versionText()
{
    return QStringLiteral("ldm-ctl %1\n").arg(QCoreApplication::applicationVersion());
}

// Joins three parts: the usage and commands written here, the option list laid out by
// QCommandLineParser from the same table that parsing uses, and the sections on output, exit
// status and examples.
QString helpText()
{
    // The option list as the parser lays it out, after its "Options:" line.
    QCommandLineParser parser;
    parser.addOptions(options().all());
    QString optionList = parser.helpText();
    // Cuts off the parser's own usage lines and its heading, 9 being the length of "Options:" with
    // its line break; the text below brings a heading of its own. If the heading is not found, the
    // list stays empty and no wrong piece of text is shown.
    const int at = optionList.indexOf(QLatin1String("Options:\n"));
    optionList = at >= 0 ? optionList.mid(at + 9) : QString();
    // Removes the line breaks at the end, because the next part begins with two of its own;
    // leaving them would widen the gap before "Output:".
    while (optionList.endsWith(QLatin1Char('\n')))
        optionList.chop(1);

    // The parts are joined with + and not filled in by arg(), so the "0x%04X" in the output
    // section is printed as it stands. The ranges, defaults and exit statuses in these texts are
    // typed by hand: changing a constant such as CALIBRATION_COUNT_DEFAULT does not change them,
    // so they must be edited along with it.
    return QStringLiteral(
               "Usage: ldm-ctl [options] COMMAND [ARGUMENT]\n"
               "Drives a laser distance measuring module on a serial port (19200 baud, 8N1)\n"
               "from scripts and test rigs. The port is opened as the bench window opens it:\n"
               "fixed line settings, a DTR pulse, then the start byte 0x55, whose one-byte\n"
               "answer is the module's bus address (with --address, or for scan, the answer\n"
               "is dropped: on a bus of several modules it is a collision). Checks of\n"
               "addresses, offsets and raw command lines are the window's, and bad input never\n"
               "sends a byte.\n"
               "\n"
               "Commands:\n"
               "  ports               List the serial ports as the window lists them (sorted,\n"
               "                      then the --port paths). Opens nothing.\n"
               "  info                Read the module's address, firmware version and serial\n"
               "                      number.\n"
               "  measure             Take readings: single measurements one after the other\n"
               "                      (--count, default 1, or --duration), or with --continuous\n"
               "                      the module's continuous mode, ended with the exit byte\n"
               "                      0x58 when done and on Ctrl+C. Status replies are readings\n"
               "                      too (one line each).\n"
               "  laser on|off        Switch the laser.\n"
               "  set-address HEX     Give the module a new bus address, 00 to 7E (base 16, as\n"
               "                      the window reads it). The same address as the module's\n"
               "                      is not sent (a warning, exit status 0). With --address\n"
               "                      (a module on a bus) READ VERSION goes to the new address\n"
               "                      first, as scan asks an address (its time-out, and\n"
               "                      --retries): when anything answers there, SET ADDRESS is\n"
               "                      refused (exit status 7) unless --force.\n"
               "  set-offset MM       Set the distance offset, -128 to 127 mm (base 10).\n"
               "  raw \"BYTES\"         Send 1, 5 or 9 bytes typed as hexadecimal numbers 00 to\n"
               "                      FF (one or two digits, with or without 0x) separated by\n"
               "                      single blanks, e.g. \"0xAA 0x80 0x00 0x0C 0x8C\", exactly\n"
               "                      as typed, and print the replies: one, none after the\n"
               "                      lone exit byte 0x58, or --count of them. Any other token\n"
               "                      is a usage error (the window's command line would take\n"
               "                      its low 8 bits).\n"
               "  monitor             Print every reply received until Ctrl+C, --count or\n"
               "                      --duration.\n"
               "  calibrate           Calibrate the offset against a target at --reference MM:\n"
               "                      SET OFFSET 0 first (the offset in use cannot be read\n"
               "                      back), --count single measurements (default 20) in\n"
               "                      --mode, their figures and the proposed offset\n"
               "                      round(reference - mean), a half away from zero; then\n"
               "                      SET OFFSET with it, the readings again and the mean\n"
               "                      error before and after. Refused (exit status 7) when\n"
               "                      the proposal lies outside -128 to 127 mm, a reading was\n"
               "                      a status reply, or the standard error of the mean\n"
               "                      exceeds 0.5 mm (the message says how many readings would\n"
               "                      be needed). --dry-run stops after the proposal, with the\n"
               "                      offset left at 0.\n"
               "  scan                Ask every bus address, 00 to 7E (or those of --address),\n"
               "                      for READ VERSION and READ SERIAL NUMBER, one after the\n"
               "                      other, each with a time-out of 20 ms (--timeout) and\n"
               "                      --retries; list each module that answered: address,\n"
               "                      version, serial_number. An address whose answers arrive\n"
               "                      damaged every time holds two or more modules (a\n"
               "                      duplicate address): a warning, and a row without\n"
               "                      version and serial number. Exit status 4 when nothing\n"
               "                      answered.\n"
               "  stats FILE          Read a CSV file of readings, an export of the window or a\n"
               "                      recording (also one cut short by a crash: its last line\n"
               "                      is skipped with a note), or what measure and monitor\n"
               "                      wrote with --format csv, and print its statistics (per\n"
               "                      module when the rows came from several: measure at\n"
               "                      several addresses, monitor); with --min/--max also how\n"
               "                      many distances lay outside (exit status 6 when any did,\n"
               "                      or when there was no distance to judge), with --last N\n"
               "                      those of the last N readings. Opens no port.\n"
               "With --reconnect, monitor and measure --continuous outlast a lost port: stderr\n"
               "says \"ldm-ctl: Connection to `PORT` lost: REASON; waiting\", the port is\n"
               "opened again by its path every 500 ms (a link re-pointed to another device is\n"
               "followed), and once it is back \"ldm-ctl: Reconnected to `PORT` after N s\";\n"
               "the start byte goes out as at opening and measure sends its continuous\n"
               "request again (the module comes back idle). Rows go on without a second\n"
               "header and elapsed_s keeps counting from the first opening.\n"
               "With --address A,B,... measure polls the modules in turn, single measurements\n"
               "only: --count readings from each (--duration: until it ends); a module that\n"
               "does not answer its turn (after --retries) is said on stderr and left out,\n"
               "the others go on, and the exit status is 4 at the end. info reads each in\n"
               "turn, monitor prints the replies of the modules listed. Replies from any other\n"
               "address are dropped (--verbose names them) and their count said at the end.\n"
               "The argument of laser, set-address, set-offset and raw follows its command\n"
               "(a leading minus is part of it: set-offset -5).\n"
               "\n"
               "Options:\n")
        + optionList
        + QStringLiteral(
               "\n\n"
               "Output:\n"
               "  Readings and replies go to stdout, one line each, as they arrive;\n"
               "  diagnostics go to stderr. measure prints the columns of the window's CSV\n"
               "  export: time (ISO 8601, local, milliseconds), elapsed_s (since the port\n"
               "  opened), distance_m (3 decimals), signal_quality, status_code (0x%04X) and\n"
               "  status_text; text shows \"TIME  1.234 m  SQ 300\" or \"TIME  [0x0005] Target\n"
               "  out of range\". info prints address, version and serial_number. The other\n"
               "  commands print each reply with those six columns and reply (its kind),\n"
               "  value and frame (its bytes); text shows the frame as the window's console\n"
               "  does, then what it means. json writes one object per line with the same\n"
               "  names in the same order, every one on every line, null where a column is\n"
               "  empty (a distance's status_text; distance_m to status_text of a reply that\n"
               "  is no reading). --stats adds count, mean_m, stddev_m (sample), min_m,\n"
               "  max_m, statuses, damaged_frames (replies dropped for a bad checksum) and\n"
               "  retries (requests sent again) after the readings: on stdout for text and\n"
               "  json (json: {\"stats\":{...}}), on stderr for csv so that stdout stays one\n"
               "  CSV table.\n"
               "  With --min or --max every distance is judged: csv adds a last column\n"
               "  limits (in, out, empty for a status), json a member \"limits\":\"in\",\n"
               "  \"out\" or null, text \"  in\" or \"  OUT\" at the end of the line; --stats adds\n"
               "  outside (distances outside the limits) and outside_share (0 to 1).\n"
               "  calibrate prints \"name value\" lines (text) or one json object per pass:\n"
               "  reference_mm, count (distances), mean_mm, stddev_mm, min_mm, max_mm,\n"
               "  standard_error_mm, statuses, offset_mm (the proposal) and refused (the\n"
               "  reason, or null); after applying, applied_offset_mm, the same figures of\n"
               "  the second pass, mean_error_before_mm and mean_error_after_mm (json:\n"
               "  \"pass\":\"before\" and \"pass\":\"after\"; text: after_ in front of the\n"
               "  second pass's figures).\n"
               "  scan, and info at several addresses, print a module per row: address,\n"
               "  version, serial_number (text: \"address 0x01  version 0x0102  serial_number\n"
               "  0x20240001\"; null, or - in text, where a collision left them unread).\n"
               "  measure at several addresses starts every row with the module's address:\n"
               "  a first CSV column and JSON member address, a text prefix \"0x01  \"; --stats\n"
               "  gives the figures of each module, JSON's object and text's lines headed by\n"
               "  its address.\n"
               "  stats prints \"name value\" lines (text) or {\"stats\":{...}} (json): file,\n"
               "  readings (distances and statuses), count, mean_m, stddev_m (sample), min_m,\n"
               "  max_m, peak_to_peak_m, last_m, statuses and readings_per_s (over the time\n"
               "  spent measuring), then outside and outside_share with --min or --max; per\n"
               "  module, each module's figures headed by its address (text: a first line,\n"
               "  json: an object per module).\n"
               "  measure and monitor with --output write the same lines to the file.\n"
               "\n"
               "Exit status:\n"
               "  0      success\n"
               "  1      the module answered with a status error (measure, monitor: at least\n"
               "         one of the readings was a status other than 0x0000)\n"
               "  2      usage error: bad option or command, bad hexadecimal, an address\n"
               "         outside 00 to 7E, an offset outside -128 to 127, a raw byte outside\n"
               "         00 to FF, an empty --port, no port to choose; stats: a file that\n"
               "         cannot be read or is no table of readings (its first bad line and\n"
               "         why)\n"
               "  3      port error: the port could not be opened (or is no serial port),\n"
               "         was lost or refused a write (the system's reason is printed); with\n"
               "         --reconnect, lost and not back within --reconnect-timeout\n"
               "  4      time-out: an expected reply did not arrive in time, after --retries;\n"
               "         with several --address, a module did not answer its turn; scan:\n"
               "         no module answered. Without --address, when the start byte's\n"
               "         answer looked like several modules' the message says to run scan\n"
               "         and pass --address\n"
               "  5      output could not be written (a full disk, /dev/full): \"ldm-ctl:\n"
               "         cannot write output: REASON\" on stderr, after sending the exit\n"
               "         byte when measuring continuously\n"
               "  6      measure, monitor: a distance lay outside --min/--max (a status\n"
               "         error, 1, comes first); stats: a distance of the file did, or\n"
               "         the file (or a module of it) held no distance to judge\n"
               "  7      calibrate: calibration refused (\"ldm-ctl: calibration refused:\n"
               "         REASON\" on stderr); set-address --address: a module answers at\n"
               "         the new address already\n"
               "  128+N  ended by signal N, after sending the exit byte when measuring\n"
               "         continuously and printing what arrived: 130 Ctrl+C (SIGINT), 143\n"
               "         SIGTERM; 141 when stdout was closed\n"
               "\n"
               "Examples:\n"
               "  ldm-ctl -p /dev/ttyUSB0 info --format json\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 measure --mode fast --count 100 --format csv --stats\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 measure --continuous --mode fast --duration 10\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 calibrate --reference 1000.0 --count 40\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 measure --count 50 --min 995 --max 1005 --stats\n"
               "\n"
               "  ldm-ctl -p /dev/serial/by-id/usb-XYZ-if00 monitor --reconnect\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 raw \"0xAA 0x80 0x00 0x0C 0x8C\"\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 scan --format csv\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 measure --address 1,2,5 --mode fast --count 10 --stats\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 set-address 07 --address 02\n"
               "\n"
               "  ldm-ctl -p /dev/ttyUSB0 measure --continuous -f csv --output night.csv\n"
               "\n"
               "  ldm-ctl stats night.csv --min 995 --max 1005 -f json\n");
}

} // namespace ldmctl
