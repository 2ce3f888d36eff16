#include "core/filewrite.h"

#include <QDateTime>
#include <QDir>
#include <QIODevice>

namespace ldm {

bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error)
{
    for (qint64 done = 0; done < size;) {
        const qint64 n = device.write(data + done, size - done);
        // A file write takes at least one byte or fails; 0 would never end.
        if (n <= 0) {
            if (error)
                *error = device.errorString();
            return false;
        }
        done += n;
    }
    return true;
}

FileReplacement::FileReplacement(const QString &path)
    : file(path)
{
}

FileReplacement::~FileReplacement()
{
    // Not committed: the temporary file goes, the target stays.
    if (file.isOpen())
        file.cancelWriting();
}

bool FileReplacement::open()
{
    // Unbuffered: every write goes to the system at once, so a short one is
    // seen (and its reason learnt) by writeAll() rather than at commit.
    if (file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return true;
    failed = true;
    error = file.errorString();
    return false;
}

bool FileReplacement::write(const char *data, qint64 size)
{
    if (failed)
        return false;
    QString reason;
    if (writeAll(file, data, size, &reason))
        return true;
    fail(reason);
    return false;
}

bool FileReplacement::commit()
{
    if (failed)
        return false;
    if (file.commit())
        return true;
    failed = true;
    error = file.errorString();
    return false;
}

void FileReplacement::fail(const QString &reason)
{
    failed = true;
    error = reason;
    if (file.isOpen())
        file.cancelWriting();
}

bool saveFile(const QString &path, const QByteArray &data, QString *error)
{
    FileReplacement file(path);
    if (file.open() && file.write(data) && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    return false;
}

QString stampedFileName(const QString &folder, const QString &stem, const QString &suffix)
{
    return QDir(folder).filePath(QStringLiteral("%1-%2.%3")
                                     .arg(stem, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")),
                                          suffix));
}

} // namespace ldm
