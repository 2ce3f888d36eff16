// Writing all of something or failing with the reason. Qt's file write
// returns the number of bytes it managed when the disk fills part-way (or the
// file size limit is reached) and sets no error, so a caller that does not
// compare that number with what it asked for keeps a truncated file without
// knowing. Qt Core only; used for every file and output the programs write.
#ifndef FILEWRITE_H
#define FILEWRITE_H

#include <QByteArray>
#include <QSaveFile>
#include <QString>

class QIODevice;

namespace ldm {

// Writes all `size` bytes of `data` to `device`. After a write that took only
// part, the rest is written again, which either goes on or fails with the
// system's reason ("No space left on device", "File too large", ...). Returns
// false with that reason in *error (error may be null). For a file, open it
// unbuffered so that each write reaches the system here and not at close.
bool writeAll(QIODevice &device, const char *data, qint64 size, QString *error);
inline bool writeAll(QIODevice &device, const QByteArray &data, QString *error)
{
    return writeAll(device, data.constData(), data.size(), error);
}

// Replaces the file at a path with what is written to it, all of it or
// nothing: the bytes go to a temporary file beside it (QSaveFile), which takes
// the target's place at commit() only if every write went out in full. After
// any failure the temporary file is dropped (QSaveFile::cancelWriting), the old
// file stays as it was, and errorString() tells why.
class FileReplacement
{
public:
    explicit FileReplacement(const QString &path);
    ~FileReplacement();
    FileReplacement(const FileReplacement &) = delete;
    FileReplacement &operator=(const FileReplacement &) = delete;

    bool open();
    // False after this or any earlier failure; nothing more is written then.
    bool write(const char *data, qint64 size);
    bool write(const QByteArray &data) { return write(data.constData(), data.size()); }
    bool commit();
    QString errorString() const { return error; }

private:
    void fail(const QString &reason);

    QSaveFile file;
    QString error;
    bool failed = false;
};

// The whole of `data` as the new content of `path`, through FileReplacement.
bool saveFile(const QString &path, const QByteArray &data, QString *error);

// A file name in `folder` stamped with the local time, e.g.
// measurements-20261216-093000.csv: what a save dialog suggests.
QString stampedFileName(const QString &folder, const QString &stem, const QString &suffix);

} // namespace ldm

#endif
