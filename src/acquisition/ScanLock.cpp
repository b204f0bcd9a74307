/*
 * Lets one scan at a time write a database by holding an exclusive flock() on a file beside it.
 * acquire() opens or creates that file, retries a non-blocking lock every 25 ms until its
 * deadline, then writes the holder's process ID into the file. A caller that loses the race reads
 * that ID back to name the holder. The destructor empties the file, unlocks and closes it, in that
 * order.
 */
#include "acquisition/ScanLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvex::acquisition {

namespace {

// Pause between two lock attempts while acquire() waits; a wait of 3000 ms makes at most about 120
// attempts.
constexpr int kPollMs = 25;

QString holderOf(int fd)
{
    char buffer[32] = {};
    // Reads at most 31 bytes from the start of the file; pread() leaves the descriptor's offset
    // where it is, and the zeroed buffer keeps the text terminated.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    const QByteArray text = n > 0 ? QByteArray(buffer, int(n)).trimmed() : QByteArray();
    bool ok = false;
    const qint64 pid = text.toLongLong(&ok);
    // An empty file, text that is not a number, or a number of zero or less gives "unknown" rather
    // than a misleading ID.
    return ok && pid > 0 ? QString::number(pid) : QStringLiteral("unknown");
}

} // namespace

ScanLock::ScanLock(int fd)
    : m_fd(fd)
{}

ScanLock::~ScanLock()
{
    // Emptied first, so that a reader never names a process that no longer holds it.
    [[maybe_unused]] const int emptied = ::ftruncate(m_fd, 0);
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
}

QString ScanLock::lockFilePath(const QString &databaseFile)
{
    return databaseFile + QStringLiteral(".scanlock");
}

std::unique_ptr<ScanLock> ScanLock::acquire(const QString &databaseFile, int waitMs, QString *reason,
                                            bool *held)
{
    if (held)
        *held = false;
    const QByteArray path = QFile::encodeName(lockFilePath(databaseFile));
    // O_NOFOLLOW refuses to open the lock path when it is a symbolic link, O_CLOEXEC keeps the
    // descriptor out of started child processes, and 0600 limits a newly made file to its owner.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (reason)
            *reason = QStringLiteral("The scan lock %1 cannot be made: %2.")
                          .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    // A negative wait is treated as 0, which makes the deadline already expired: exactly one lock
    // attempt is made.
    const QDeadlineTimer deadline(qMax(0, waitMs));
    // EWOULDBLOCK means another open file holds the lock; EINTR is retried the same way; any other
    // errno ends the attempt at once.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            if (reason)
                *reason = QStringLiteral("The scan lock %1 cannot be taken: %2.")
                              .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
            ::close(fd);
            return nullptr;
        }
        // The deadline is checked only after a failed attempt, so even a zero wait tries once
        // before reporting the holder.
        if (deadline.hasExpired()) {
            if (held)
                *held = true;
            if (reason)
                *reason = QStringLiteral("Another scan of this database is running (process %1).")
                              .arg(holderOf(fd));
            ::close(fd);
            return nullptr;
        }
        QThread::msleep(kPollMs);
    }
    // The file is truncated before the ID is written, so a shorter ID never keeps the tail of a
    // longer one left by a holder that died without emptying it.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // Should the number not be written, the lock still holds; a refused caller then names no process.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    }
    return std::unique_ptr<ScanLock>(new ScanLock(fd));
}

} // namespace quorvex::acquisition
