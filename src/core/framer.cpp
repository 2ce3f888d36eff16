#include "core/framer.h"

namespace ldm {

QString frameDropText(FrameDrop reason)
{
    switch (reason) {
    case FrameDrop::UnknownRegister:
        return QStringLiteral("unknown register");
    case FrameDrop::BadChecksum:
        return QStringLiteral("bad checksum");
    case FrameDrop::NoLengthFits:
        return QStringLiteral("no length ends in its checksum");
    }
    return QString();
}

} // namespace ldm
