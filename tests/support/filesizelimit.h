// A full disk without root: while a FileSizeLimit is alive, this process may
// not make a file longer than a given size (RLIMIT_FSIZE), and SIGXFSZ is
// ignored. A write that crosses the limit then takes the bytes below it and
// returns their count, with no error, as on a disk that fills part-way; the
// next write fails with EFBIG ("File too large").
#ifndef FILESIZELIMIT_H
#define FILESIZELIMIT_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

class FileSizeLimit
{
public:
    explicit FileSizeLimit(qint64 bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit lowered = previous;
        lowered.rlim_cur = rlim_t(bytes);
        applied = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool isApplied() const { return applied; }
    // What a write past the limit reports.
    static QString reason() { return QString::fromLocal8Bit(std::strerror(EFBIG)); }

private:
    struct rlimit previous {};
    void (*previousHandler)(int) = SIG_DFL;
    bool applied = false;
};

// Everything in a folder, hidden entries included (a left-behind temporary
// file shows here).
inline QStringList folderEntries(const QString &path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#endif // FILESIZELIMIT_H
