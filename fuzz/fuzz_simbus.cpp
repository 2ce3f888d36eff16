// The simulated bus fed arbitrary input.
//
// The first decision picks what is fed:
//  - modules: text (UTF-8) as `ldm-sim --bus` takes it. Nothing crashes; a
//    refused list says why and leaves the caller's list untouched; an
//    accepted one holds 1 to SIM_BUS_MAX_MODULES modules with addresses from
//    0x00 to 0x7E, and its rendering by busModulesText() reads back the same.
//  - wire: up to four transmissions with fuzz-chosen start delays, merged
//    by collideOnWire(). Nothing crashes or reads outside the line; every
//    byte received takes at least one character's bit times of the line;
//    one transmission alone arrives as it was sent.
#include "fuzzinput.h"
#include "core/protocol.h"
#include "sim/simbus.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

#include <algorithm>

namespace {

void moduleList(FuzzInput &in)
{
    const std::string raw = in.rest();
    const QString text = QString::fromUtf8(raw.data(), int(raw.size()));

    const QVector<SimBusModule> untouched{SimBusModule{0x11, 42, 7}};
    QVector<SimBusModule> modules = untouched;
    QString error;
    if (!parseBusModules(text, &modules, &error)) {
        FUZZ_CHECK(modules == untouched, "refused module list changed the list");
        FUZZ_CHECK(!error.isEmpty(), "refused \"%s\" without a reason", qPrintable(text));
        return;
    }
    FUZZ_CHECK(!modules.isEmpty() && modules.size() <= SIM_BUS_MAX_MODULES, "%d modules from \"%s\"",
               int(modules.size()), qPrintable(text));
    for (const SimBusModule &m : modules)
        FUZZ_CHECK(m.address >= ldm::ADDRESS_MIN && m.address <= ldm::ADDRESS_MAX && m.dropAfterReplies == -1,
                   "address %d from \"%s\"", m.address, qPrintable(text));
    const QString rendered = busModulesText(modules);
    QVector<SimBusModule> again;
    FUZZ_CHECK(parseBusModules(rendered, &again) && again == modules, "\"%s\" from \"%s\" reads back otherwise",
               qPrintable(rendered), qPrintable(text));
}

void wire(FuzzInput &in)
{
    const int count = int(in.number(1, 4));
    QList<QByteArray> transmissions;
    QVector<int> delays;
    qsizetype bits = 0;
    for (int i = 0; i < count; ++i) {
        const int delay = int(in.number(0, 40)) - 2; // a few negative ones: taken as 0
        const std::string bytes = in.bytes(in.number(0, 16));
        transmissions.append(QByteArray(bytes.data(), int(bytes.size())));
        delays.append(delay);
        bits = std::max(bits, qsizetype(std::max(0, delay)) + SIM_BITS_PER_BYTE * qsizetype(bytes.size()));
    }
    const QByteArray received = collideOnWire(transmissions, delays);
    FUZZ_CHECK(received.size() * SIM_BITS_PER_BYTE <= bits + SIM_BITS_PER_BYTE - 1, "%d bytes from %d bit times",
               int(received.size()), int(bits));
    if (count == 1)
        FUZZ_CHECK(received == transmissions.first(), "%s arrived as %s",
                   qPrintable(ldm::bytesToHex(transmissions.first())), qPrintable(ldm::bytesToHex(received)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    if (in.flag())
        wire(in);
    else
        moduleList(in);
    return 0;
}
