/*
 * Words the framer's drop reasons and tests whether leftover bytes begin with a console-only reply
 * already failed at nine bytes.
 */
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
    // Reached only by a value outside the enumerators.
    return QString();
}

bool keepsFailedReply(const QByteArray &kept)
{
    // The size test comes first because the later ones read up to index 8.
    return kept.size() >= 9 && isFrameStart(quint8(kept.at(0))) && isConsoleOnlyRegister(frameRegister(kept.constData()))
        && checksum(kept.constData() + 1, 7) != quint8(kept.at(8));
}

} // namespace ldm
