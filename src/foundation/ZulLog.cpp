#include "foundation/ZulLog.h"

#include "foundation/Exception.h"
#include "foundation/Format.h"
#include "platform/WinError.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace quorvex {

namespace {

namespace pf = quorvex::platform;

// Open-file-description locks on two bytes far beyond any real end of file. They belong to the
// open file, not to the process, and conflict with every other opening of the same file, in
// this process or another. The "usage" byte is held shared while a log is open; the "write"
// byte is the cross-process mutex around each append.
constexpr off_t kUsageByte = LLONG_MAX - 1;
constexpr off_t kWriteByte = LLONG_MAX - 2;
constexpr auto kWriteLockTimeout = std::chrono::milliseconds(1000);

int setRangeLock(int fd, off_t byte, short type, bool wait)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    int rc;
    do {
        rc = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

bool lockIsBusy(int err)
{
    return err == EAGAIN || err == EACCES;
}

bool locksUnsupported(int err)
{
    return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EOVERFLOW;
}

[[noreturn]] void raiseLogErrno(const char *operation, int errnoValue)
{
    pf::setLastErrorFromErrno(errnoValue);
    throw Exception(
        Format(QStringLiteral("LogZul %s, Error: %s"), {operation, pf::sysErrorMessage(pf::lastError())}));
}

[[noreturn]] void raiseLogCode(const char *operation, pf::WinError code)
{
    pf::setLastError(code);
    throw Exception(Format(QStringLiteral("LogZul %s, Error: %s"), {operation, pf::sysErrorMessage(code)}));
}

// Waits up to kWriteLockTimeout for the write byte. The lock is held only for one append (the
// disk flush happens after it is released), so short polls find it free quickly.
void acquireWriteLock(int fd, bool &fileLocks)
{
    const auto deadline = std::chrono::steady_clock::now() + kWriteLockTimeout;
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        const int err = setRangeLock(fd, kWriteByte, F_WRLCK, false);
        if (err == 0)
            return;
        if (locksUnsupported(err)) {
            fileLocks = false;
            return;
        }
        if (!lockIsBusy(err))
            return; // any other outcome of the wait proceeds, as with a mutex wait
        if (std::chrono::steady_clock::now() >= deadline)
            raiseLogCode("WaitForSingleObject", pf::WAIT_TIMEOUT);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(1000));
    }
}

} // namespace

TZulLog::TZulLog(const QString &fileName, TOpenMode mode)
    : m_fileName(fileName)
    , m_openMode(mode)
{}

TZulLog::~TZulLog()
{
    std::lock_guard guard(m_mutex);
    closeLocked();
}

void TZulLog::SetFileName(const QString &name)
{
    std::lock_guard guard(m_mutex);
    if (name == m_fileName)
        return;
    m_fileName = name;
    closeLocked();
}

QString TZulLog::FileName() const
{
    std::lock_guard guard(m_mutex);
    return m_fileName;
}

TZulLog::TOpenMode TZulLog::OpenMode() const
{
    std::lock_guard guard(m_mutex);
    return m_openMode;
}

void TZulLog::SetOpenMode(TOpenMode mode)
{
    std::lock_guard guard(m_mutex);
    m_openMode = mode;
}

bool TZulLog::IsOpen() const
{
    std::lock_guard guard(m_mutex);
    return m_fd >= 0;
}

void TZulLog::Close()
{
    std::lock_guard guard(m_mutex);
    closeLocked();
}

void TZulLog::closeLocked()
{
    if (m_fd >= 0) {
        ::close(m_fd); // releases both range locks with the open file
        m_fd = -1;
    }
}

void TZulLog::openLocked()
{
    if (m_fd >= 0)
        return;
    if (m_fileName.isEmpty())
        throw Exception(QStringLiteral("No log file name specified."));

    const QByteArray path = QFile::encodeName(m_fileName);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        // With O_CREAT, "no such file" can only mean a missing folder on the way.
        raiseLogCode("CreateFile", errno == ENOENT ? pf::ERROR_PATH_NOT_FOUND : pf::winErrorFromErrno(errno));
    }

    bool soleUser = true;
    m_fileLocks = true;
    int err = setRangeLock(fd, kUsageByte, F_WRLCK, false);
    if (lockIsBusy(err)) {
        // Another process has this log open: join it, and wait only while it is truncating.
        soleUser = false;
        err = setRangeLock(fd, kUsageByte, F_RDLCK, true);
    }
    if (locksUnsupported(err)) {
        m_fileLocks = false;
    } else if (err != 0) {
        ::close(fd);
        raiseLogErrno("CreateMutex", err);
    }

    if (m_openMode == TOpenMode::CreateNew && soleUser && ::ftruncate(fd, 0) != 0) {
        const int truncErr = errno;
        ::close(fd);
        raiseLogErrno("CreateFile", truncErr);
    }
    if (m_fileLocks && soleUser) {
        err = setRangeLock(fd, kUsageByte, F_RDLCK, false); // let other processes join
        if (err != 0 && !locksUnsupported(err)) {
            ::close(fd);
            raiseLogErrno("CreateMutex", err);
        }
    }
    m_fd = fd;
}

void TZulLog::Write(const char *buffer, qsizetype length)
{
    std::lock_guard guard(m_mutex);
    openLocked();

    if (m_fileLocks)
        acquireWriteLock(m_fd, m_fileLocks);
    const bool locked = m_fileLocks;

    // O_APPEND puts every write at the current end, whatever other processes appended.
    const char *p = buffer;
    qsizetype left = length;
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int writeErr = errno;
            if (locked)
                setRangeLock(m_fd, kWriteByte, F_UNLCK, false);
            raiseLogErrno("WriteFile", writeErr);
        }
        p += n;
        left -= n;
    }

    if (locked) {
        const int err = setRangeLock(m_fd, kWriteByte, F_UNLCK, false);
        if (err != 0)
            raiseLogErrno("ReleaseMutex", err);
    }

    // Write-through: the line is on the disk before the caller goes on.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL)
        raiseLogErrno("WriteFile", errno);
}

void TZulLog::WriteString(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    Write(bytes.constData(), bytes.size());
}

void TZulLog::WriteLine(const QString &text)
{
    WriteString(text + QStringLiteral("\r\n"));
}

QString LogFileNameFor(const QString &executablePath)
{
    const QFileInfo info(executablePath);
    QString base = info.fileName();
    const qsizetype dot = base.lastIndexOf(u'.');
    if (dot > 0)
        base.truncate(dot);
    return info.path() + u'/' + base + QStringLiteral(".Log");
}

} // namespace quorvex
