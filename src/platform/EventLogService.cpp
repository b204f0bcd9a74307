#include "platform/EventLogService.h"

#include "platform/EvtxClassic.h"
#include "platform/PlainFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace quorvex::platform {

namespace {

WinError fail(WinError code, const QString &detail)
{
    setLastError(code, detail);
    return code;
}

WinError fail(WinError code)
{
    setLastError(code);
    return code;
}

// Record numbers skip 0 when the counter wraps.
quint32 nextNumber(quint32 n)
{
    return n == 0xFFFFFFFFu ? 1 : n + 1;
}

quint32 previousNumber(quint32 n)
{
    return n <= 1 ? 0xFFFFFFFFu : n - 1;
}

bool validFlags(std::uint32_t flags)
{
    const std::uint32_t how = flags & (EVENTLOG_SEQUENTIAL_READ | EVENTLOG_SEEK_READ);
    const std::uint32_t way = flags & (EVENTLOG_FORWARDS_READ | EVENTLOG_BACKWARDS_READ);
    return (how == EVENTLOG_SEQUENTIAL_READ || how == EVENTLOG_SEEK_READ) &&
           (way == EVENTLOG_FORWARDS_READ || way == EVENTLOG_BACKWARDS_READ);
}

// Which file a handle has mapped: a file replaced by a rename has another inode.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    bool operator==(const FileIdentity &) const = default;
};

bool identityOf(const QByteArray &nativePath, FileIdentity &id)
{
    struct stat st;
    if (::stat(nativePath.constData(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino, st.st_size};
    return true;
}

// The clears this process made, per log file, and how many in all: a handle compares the total
// (one atomic load) on each read and looks at its file only when it moved, or when enough was
// read since the last look (a stat costs several microseconds on some systems; a clear by
// another process is then noticed within that much reading, and always before the end).
struct ClearRegistry
{
    QMutex mutex;
    QHash<QString, quint64> perFile;
    std::atomic<quint64> total{0};

    static ClearRegistry &instance()
    {
        static ClearRegistry registry;
        return registry;
    }
    quint64 clearsOf(const QString &path)
    {
        QMutexLocker lock(&mutex);
        return perFile.value(path);
    }
    quint64 cleared(const QString &path)
    {
        QMutexLocker lock(&mutex);
        const quint64 n = ++perFile[path];
        total.fetch_add(1, std::memory_order_release);
        return n;
    }
};

// Bytes handed out from a live log between two looks at its file.
constexpr quint64 kRecheckBytes = 0x40000;

// Writes bytes to a new file under a temporary name and links it to `target`, so that an
// existing file is never overwritten and no reader ever sees half a file.
WinError writeNewFile(const QString &target, const QByteArray &bytes)
{
    static std::atomic<int> counter{0};
    const QByteArray to = QFile::encodeName(target);
    const QByteArray temp = to + ".new-" + QByteArray::number(qint64(::getpid())) + '-' +
                            QByteArray::number(counter.fetch_add(1));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return winErrorFromErrno(errno);
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= n;
    }
    if (!err && ::fsync(fd) != 0)
        err = errno;
    if (::close(fd) != 0 && !err)
        err = errno;
    if (!err && ::link(temp.constData(), to.constData()) != 0)
        err = errno;
    ::unlink(temp.constData());
    if (err)
        return err == EEXIST ? ERROR_ALREADY_EXISTS : winErrorFromErrno(err);
    return ERROR_SUCCESS;
}

// Opens a log file for reading: an .evtx log through its classic records, as Windows serves it.
WinError openLogReader(EvtReader &reader, const QString &path, QString &why)
{
    if (!isEvtxFile(path)) {
        const WinError e = reader.open(path);
        why = reader.errorText();
        return e;
    }
    // The classic records go to a file of their own, mapped by the reader and removed at once:
    // a handle holds no copy of the log in memory, however large the log.
    const QString tempDir = QDir::tempPath(); // empty when TMPDIR names no folder
    if (tempDir.isEmpty()) {
        why = QStringLiteral("its classic records need a temporary folder, and %1 (TMPDIR) does not exist")
                  .arg(qEnvironmentVariable("TMPDIR"));
        return ERROR_WRITE_FAULT;
    }
    QTemporaryFile image(QDir(tempDir).filePath(QStringLiteral("quorvex-evtx-XXXXXX.evt")));
    if (!image.open()) {
        why = QStringLiteral("no temporary file for its classic records could be made in %1: %2")
                  .arg(tempDir, image.errorString());
        return ERROR_WRITE_FAULT;
    }
    WinError e = evtxClassicImage(path, image, &why);
    if (e != ERROR_SUCCESS)
        return e;
    if (!image.flush()) {
        why = QStringLiteral("its classic records could not be written to %1: %2")
                  .arg(QDir::toNativeSeparators(image.fileName()), image.errorString());
        return ERROR_WRITE_FAULT;
    }
    e = reader.open(image.fileName());
    if (e != ERROR_SUCCESS)
        why = reader.errorText();
    return e;
}

} // namespace

// ---- lock

EvtFileLock::EvtFileLock(const QString &logFile)
{
    const QByteArray path = QFile::encodeName(logFile + QStringLiteral(".lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_error = winErrorFromErrno(errno);
        return;
    }
    // flock belongs to the open file description: a second open of the lock file, in this
    // process or another, waits here.
    int r;
    do {
        r = ::flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        m_error = winErrorFromErrno(errno);
        ::close(fd);
        return;
    }
    m_fd = fd;
}

EvtFileLock::~EvtFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

// ---- handles

namespace {

struct LogHandle
{
    QMutex mutex;
    QString path;
    QByteArray nativePath;
    QString shownPath; // for messages: relative to the network folder when inside it
    bool backup = false;
    std::shared_ptr<const MachineInfo> machine; // the computer the log belongs to; may be null for a backup
    std::unique_ptr<EvtReader> reader;
    FileIdentity identity;
    quint64 clearGeneration = 0; // this log's clears in this process when the handle last looked
    quint64 clearsSeen = 0;      // all clears in this process when the handle last looked
    quint64 bytesSinceLook = 0;
    bool lookNext = true; // look at the file on the next call (new handle, or a read that ended)

    // The record the next sequential read starts at (0: not yet read, so the oldest going
    // forwards and the newest going backwards).
    quint32 next = 0;
    bool readerAtNext = false; // the reader's walk already stands at `next`
    bool pastOldest = false;   // a backwards read handed out the oldest record
    bool changed = false;      // the log was cleared under this handle: 1503 from now on
};

} // namespace

struct NetworkEventLog::Data
{
    std::shared_ptr<const NetworkFolder> folder;
    mutable QMutex mutex;
    std::unordered_map<EventLogHandle, std::shared_ptr<LogHandle>> handles;
    EventLogHandle nextHandle = 0x10001;

    std::shared_ptr<LogHandle> find(EventLogHandle h) const
    {
        QMutexLocker lock(&mutex);
        const auto it = handles.find(h);
        return it == handles.end() ? nullptr : it->second;
    }

    QString shown(const QString &path) const
    {
        const QString root = folder->path() + u'/';
        return path.startsWith(root) ? path.mid(root.size()) : path;
    }

    WinError resolveMachine(QStringView server, std::shared_ptr<const MachineInfo> &machine) const;
    WinError resolvePath(const std::shared_ptr<const MachineInfo> &machine, QStringView windowsPath,
                         QString &path) const;
    WinError openFile(const QString &path, bool backup, std::shared_ptr<const MachineInfo> machine,
                      EventLogHandle &h);
    // ERROR_SUCCESS when the handle may go on reading its file; `always` looks at the file
    // whatever was read since the last look.
    WinError refresh(LogHandle &lh, bool always) const;
};

WinError NetworkEventLog::Data::resolveMachine(QStringView server,
                                               std::shared_ptr<const MachineInfo> &machine) const
{
    const QString name = server.isEmpty() ? folder->localMachine() : NetworkFolder::normalizedName(server);
    if (name.isEmpty())
        return fail(RPC_S_SERVER_UNAVAILABLE,
                    QStringLiteral("%1/network.json names no local computer").arg(folder->path()));
    QString error;
    machine = folder->machine(name, &error);
    if (!machine) {
        if (!error.isEmpty())
            return fail(RPC_S_SERVER_UNAVAILABLE, error);
        return fail(RPC_S_SERVER_UNAVAILABLE,
                    QStringLiteral("%1: there is no computer of that name in the network folder").arg(name));
    }
    if (!machine->answersPing && !folder->isLocal(name))
        return fail(
            RPC_S_SERVER_UNAVAILABLE,
            QStringLiteral("%1 is down (its machine.json says it does not answer)").arg(machine->name));
    return ERROR_SUCCESS;
}

WinError NetworkEventLog::Data::resolvePath(const std::shared_ptr<const MachineInfo> &machine,
                                            QStringView windowsPath, QString &path) const
{
    const auto drive = splitDrivePath(windowsPath);
    if (!drive) {
        path = windowsPath.toString(); // a file of this machine
        return ERROR_SUCCESS;
    }
    std::shared_ptr<const MachineInfo> owner = machine;
    if (!drive->server.isEmpty()) {
        WinError e = resolveMachine(drive->server, owner);
        if (e != ERROR_SUCCESS)
            return fail(ERROR_BAD_NETPATH, lastErrorDetail());
    } else if (!owner) {
        const WinError e = resolveMachine(QStringView(), owner);
        if (e != ERROR_SUCCESS)
            return e;
    }
    path = folder->drivePath(*owner, windowsPath);
    if (path.isEmpty())
        return fail(
            ERROR_PATH_NOT_FOUND,
            QStringLiteral("%1: not a path on a drive of %2").arg(windowsPath.toString(), owner->name));
    return ERROR_SUCCESS;
}

WinError NetworkEventLog::Data::openFile(const QString &path, bool backup,
                                         std::shared_ptr<const MachineInfo> machine, EventLogHandle &h)
{
    auto lh = std::make_shared<LogHandle>();
    lh->path = path;
    lh->nativePath = QFile::encodeName(path);
    lh->shownPath = shown(path);
    lh->backup = backup;
    lh->machine = std::move(machine);
    lh->reader = std::make_unique<EvtReader>();
    // The generation first: a clear between it and the open below shows up as a change.
    lh->clearsSeen = ClearRegistry::instance().total.load(std::memory_order_acquire);
    lh->clearGeneration = ClearRegistry::instance().clearsOf(path);
    identityOf(lh->nativePath, lh->identity);
    // The reader refuses a pipe or a device in a log's place instead of waiting on it.
    QString why;
    const WinError e = openLogReader(*lh->reader, path, why);
    if (e != ERROR_SUCCESS)
        return fail(e, QStringLiteral("%1: %2").arg(lh->shownPath, why));
    // The identity of what was mapped: a rename between the stat above and the open is seen later.
    FileIdentity mapped;
    if (identityOf(lh->nativePath, mapped) && !(mapped == lh->identity))
        lh->identity = {};
    QMutexLocker lock(&mutex);
    h = nextHandle++;
    handles.emplace(h, std::move(lh));
    return ERROR_SUCCESS;
}

// Notices a log file replaced since the handle last looked. A log that was cleared (in this
// process, or its numbers went back, or it lost all its records) makes the handle stale for good;
// any other replacement (records appended by a writer) is simply read on.
WinError NetworkEventLog::Data::refresh(LogHandle &lh, bool always) const
{
    if (lh.changed)
        return fail(ERROR_EVENTLOG_FILE_CHANGED, QStringLiteral("%1 was cleared").arg(lh.shownPath));
    if (lh.backup)
        return ERROR_SUCCESS;
    ClearRegistry &registry = ClearRegistry::instance();
    const quint64 clears = registry.total.load(std::memory_order_acquire);
    if (!always && !lh.lookNext && clears == lh.clearsSeen && lh.bytesSinceLook < kRecheckBytes)
        return ERROR_SUCCESS;
    lh.clearsSeen = clears;
    lh.bytesSinceLook = 0;
    lh.lookNext = false;
    FileIdentity now;
    if (!identityOf(lh.nativePath, now)) {
        lh.changed = true;
        return fail(ERROR_EVENTLOG_FILE_CHANGED, QStringLiteral("%1 is gone").arg(lh.shownPath));
    }
    if (now == lh.identity)
        return ERROR_SUCCESS;
    const quint64 generation = registry.clearsOf(lh.path);
    auto fresh = std::make_unique<EvtReader>();
    QString why;
    const WinError e = openLogReader(*fresh, lh.path, why);
    if (e != ERROR_SUCCESS)
        return fail(e, QStringLiteral("%1: %2").arg(lh.shownPath, why));
    const EvtHeader &was = lh.reader->header();
    const EvtHeader &is = fresh->header();
    const bool restarted =
        is.currentRecordNumber < was.currentRecordNumber || (is.recordCount() == 0 && was.recordCount() != 0);
    if (generation != lh.clearGeneration || restarted) {
        lh.changed = true;
        return fail(ERROR_EVENTLOG_FILE_CHANGED, QStringLiteral("%1 was cleared").arg(lh.shownPath));
    }
    identityOf(lh.nativePath, lh.identity);
    lh.reader = std::move(fresh);
    lh.readerAtNext = false;
    return ERROR_SUCCESS;
}

// ---- the service

NetworkEventLog::NetworkEventLog(std::shared_ptr<const NetworkFolder> folder)
    : d(std::make_unique<Data>())
{
    d->folder = std::move(folder);
}

NetworkEventLog::~NetworkEventLog() = default;

WinError NetworkEventLog::open(QStringView server, QStringView logName, EventLogHandle &handle)
{
    handle = 0;
    if (logName.isNull())
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("no log name"));
    std::shared_ptr<const MachineInfo> machine;
    WinError e = d->resolveMachine(server, machine);
    if (e != ERROR_SUCCESS)
        return e;
    QString path = d->folder->logFile(*machine, logName);
    if (path.isEmpty()) {
        // Windows hands out the Application log for a name it does not know.
        path = d->folder->logFile(*machine, u"Application");
        if (path.isEmpty())
            return fail(ERROR_FILE_NOT_FOUND, QStringLiteral("%1/Application.evt does not exist")
                                                  .arg(d->shown(d->folder->logsFolder(*machine))));
    }
    return d->openFile(path, false, std::move(machine), handle);
}

WinError NetworkEventLog::logExists(QStringView server, QStringView logName)
{
    if (logName.isEmpty())
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("no log name"));
    std::shared_ptr<const MachineInfo> machine;
    const WinError e = d->resolveMachine(server, machine);
    if (e != ERROR_SUCCESS)
        return e;
    if (!d->folder->logFile(*machine, logName).isEmpty())
        return ERROR_SUCCESS;
    return fail(ERROR_FILE_NOT_FOUND, QStringLiteral("the computer keeps no %1 log").arg(logName));
}

WinError NetworkEventLog::openBackup(QStringView server, QStringView fileName, EventLogHandle &handle)
{
    handle = 0;
    if (fileName.isEmpty())
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("no backup file name"));
    std::shared_ptr<const MachineInfo> machine;
    if (!server.isEmpty()) {
        const WinError e = d->resolveMachine(server, machine);
        if (e != ERROR_SUCCESS)
            return e;
    }
    QString path;
    const WinError e = d->resolvePath(machine, fileName, path);
    if (e != ERROR_SUCCESS)
        return e;
    return d->openFile(path, true, std::move(machine), handle);
}

WinError NetworkEventLog::oldestRecord(EventLogHandle handle, std::uint32_t &oldest)
{
    const auto lh = d->find(handle);
    if (!lh)
        return fail(ERROR_INVALID_HANDLE);
    QMutexLocker lock(&lh->mutex);
    const WinError e = d->refresh(*lh, true);
    if (e != ERROR_SUCCESS)
        return e;
    oldest = lh->reader->header().oldestRecordNumber;
    return ERROR_SUCCESS;
}

WinError NetworkEventLog::numberOfRecords(EventLogHandle handle, std::uint32_t &count)
{
    const auto lh = d->find(handle);
    if (!lh)
        return fail(ERROR_INVALID_HANDLE);
    QMutexLocker lock(&lh->mutex);
    const WinError e = d->refresh(*lh, true);
    if (e != ERROR_SUCCESS)
        return e;
    count = lh->reader->header().recordCount();
    return ERROR_SUCCESS;
}

WinError NetworkEventLog::read(EventLogHandle handle, std::uint32_t flags, std::uint32_t recordOffset,
                               void *buffer, std::uint32_t bufferSize, std::uint32_t &bytesRead,
                               std::uint32_t &bytesNeeded)
{
    bytesRead = 0;
    bytesNeeded = 0;
    const auto lh = d->find(handle);
    if (!lh)
        return fail(ERROR_INVALID_HANDLE);
    if (!buffer)
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("no buffer to read into"));
    if (!validFlags(flags))
        return fail(ERROR_INVALID_PARAMETER,
                    QStringLiteral("read flags 0x%1 name not exactly one of sequential/seek and one of "
                                   "forwards/backwards")
                        .arg(flags, 0, 16));
    QMutexLocker lock(&lh->mutex);
    WinError e = d->refresh(*lh, false);
    if (e != ERROR_SUCCESS)
        return e;

    EvtReader &reader = *lh->reader;
    const EvtHeader &header = reader.header();
    const bool forwards = flags & EVENTLOG_FORWARDS_READ;
    const bool seek = flags & EVENTLOG_SEEK_READ;
    auto readerError = [&lh, &reader](WinError code) {
        if (code == ERROR_HANDLE_EOF)
            return fail(code);
        return fail(code, QStringLiteral("%1: %2").arg(lh->shownPath, reader.errorText()));
    };

    // Stand the reader on the first record to hand out.
    if (seek) {
        lh->readerAtNext = false;
        e = reader.seek(recordOffset);
    } else if (forwards) {
        if (!lh->readerAtNext) {
            if (lh->next == 0) {
                reader.rewind();
            } else {
                e = reader.seek(lh->next);
                // Records not yet read gave way to newer ones: go on with the oldest left.
                if (e == ERROR_INVALID_PARAMETER) {
                    reader.rewind();
                    e = ERROR_SUCCESS;
                }
            }
        }
    } else {
        lh->readerAtNext = false;
        if (lh->pastOldest || header.recordCount() == 0)
            e = ERROR_HANDLE_EOF;
        else
            e = reader.seek(lh->next ? lh->next : previousNumber(header.currentRecordNumber));
        if (e == ERROR_INVALID_PARAMETER)
            e = ERROR_HANDLE_EOF; // older than the oldest: nothing left going backwards
    }
    if (e != ERROR_SUCCESS) {
        lh->lookNext = true;
        return readerError(e);
    }

    const std::uint32_t room = qMin(bufferSize, kEventLogMaxReadBuffer);
    char *out = static_cast<char *>(buffer);
    std::uint32_t used = 0;
    quint32 last = 0;
    bool reachedOldest = false;
    EvtRawRecord record;
    for (;;) {
        e = reader.peek(record);
        if (e != ERROR_SUCCESS)
            break;
        // The cap limits how many records go out at once; a single record larger than it (only
        // a foreign or damaged file has one) goes out alone when the caller's buffer holds it,
        // or a caller growing its buffer to bytesNeeded would be refused for ever.
        const std::uint32_t fits = used == 0 ? bufferSize : used < room ? room - used : 0;
        if (record.length > fits) {
            if (used == 0) {
                bytesNeeded = record.length;
                if (seek || !forwards)
                    lh->readerAtNext = false;
                return fail(ERROR_INSUFFICIENT_BUFFER);
            }
            break;
        }
        std::memcpy(out + used, record.bytes.data(), record.length);
        used += record.length;
        last = record.recordNumber;
        if (forwards) {
            reader.advance();
        } else {
            if (last == header.oldestRecordNumber) {
                reachedOldest = true;
                break;
            }
            e = reader.seek(previousNumber(last));
            if (e != ERROR_SUCCESS) {
                reachedOldest = e == ERROR_INVALID_PARAMETER || e == ERROR_HANDLE_EOF;
                break;
            }
        }
    }
    if (used == 0) {
        lh->lookNext = true;
        return readerError(e);
    }

    if (forwards) {
        lh->next = nextNumber(last);
        lh->readerAtNext = true;
        lh->pastOldest = false;
    } else {
        lh->next = previousNumber(last);
        lh->pastOldest = reachedOldest;
    }
    lh->bytesSinceLook += used;
    bytesRead = used;
    return ERROR_SUCCESS;
}

WinError NetworkEventLog::clear(EventLogHandle handle, QStringView backupFileName)
{
    const auto lh = d->find(handle);
    if (!lh || lh->backup)
        return fail(ERROR_INVALID_HANDLE);
    QMutexLocker lock(&lh->mutex);
    QString backupPath;
    if (!backupFileName.isEmpty()) {
        const WinError e = d->resolvePath(lh->machine, backupFileName, backupPath);
        if (e != ERROR_SUCCESS)
            return e;
        if (QFileInfo::exists(backupPath))
            return fail(ERROR_ALREADY_EXISTS, QStringLiteral("%1 already exists").arg(d->shown(backupPath)));
    }
    const EvtFileLock fileLock(lh->path);
    if (!fileLock.locked())
        return fail(fileLock.error(),
                    QStringLiteral("%1: cannot lock the log to clear it").arg(lh->shownPath));
    const WinError e =
        isEvtxFile(lh->path) ? clearEvtxFile(lh->path, backupPath) : clearEvtFile(lh->path, backupPath);
    if (e != ERROR_SUCCESS) {
        const QString what = e == ERROR_ALREADY_EXISTS
                                 ? QStringLiteral("%1 already exists").arg(d->shown(backupPath))
                                 : QStringLiteral("%1: the log could not be cleared (%2)")
                                       .arg(lh->shownPath, sysErrorMessage(e));
        return fail(e, what);
    }
    const quint64 generation = ClearRegistry::instance().cleared(lh->path);
    // The handle that cleared the log reads the empty log from the start.
    auto fresh = std::make_unique<EvtReader>();
    QString why;
    if (openLogReader(*fresh, lh->path, why) == ERROR_SUCCESS) {
        lh->reader = std::move(fresh);
        identityOf(lh->nativePath, lh->identity);
        lh->clearGeneration = generation;
        lh->next = 0;
        lh->readerAtNext = false;
        lh->pastOldest = false;
        lh->changed = false;
    }
    return ERROR_SUCCESS;
}

WinError NetworkEventLog::backup(EventLogHandle handle, QStringView backupFileName)
{
    const auto lh = d->find(handle);
    if (!lh)
        return fail(ERROR_INVALID_HANDLE);
    if (backupFileName.isEmpty())
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("no backup file name"));
    QMutexLocker lock(&lh->mutex);
    QString target;
    WinError e = d->resolvePath(lh->machine, backupFileName, target);
    if (e != ERROR_SUCCESS)
        return e;
    if (QFileInfo::exists(target))
        return fail(ERROR_ALREADY_EXISTS, QStringLiteral("%1 already exists").arg(d->shown(target)));
    QFile file;
    QString why;
    if (const WinError opened = openPlainFile(file, lh->path, &why))
        return fail(opened, QStringLiteral("%1: %2").arg(lh->shownPath, why));
    QByteArray bytes = file.readAll();
    if (bytes.startsWith(QByteArray("ElfFile", 8))) {
        // An .evtx log is copied as it is: its readers never trust the counts of its header.
        e = writeNewFile(target, bytes);
        if (e != ERROR_SUCCESS)
            return fail(e, QStringLiteral("%1: the backup could not be written (%2)")
                               .arg(d->shown(target), sysErrorMessage(e)));
        return ERROR_SUCCESS;
    }
    // The copy is a clean log: a header still marked DIRTY gets the values of the end-of-file record.
    EvtReader check;
    e = check.openData(bytes);
    if (e != ERROR_SUCCESS)
        return fail(e, QStringLiteral("%1: %2").arg(lh->shownPath, check.errorText()));
    EvtHeader clean = check.header();
    clean.flags &= ~ELF_LOGFILE_HEADER_DIRTY;
    check.close();
    std::memcpy(bytes.data(), clean.encode().constData(), kEvtHeaderSize);
    e = writeNewFile(target, bytes);
    if (e != ERROR_SUCCESS)
        return fail(e, QStringLiteral("%1: the backup could not be written (%2)")
                           .arg(d->shown(target), sysErrorMessage(e)));
    return ERROR_SUCCESS;
}

WinError NetworkEventLog::close(EventLogHandle handle)
{
    QMutexLocker lock(&d->mutex);
    if (d->handles.erase(handle) == 0)
        return fail(ERROR_INVALID_HANDLE);
    return ERROR_SUCCESS;
}

QString NetworkEventLog::filePath(EventLogHandle handle) const
{
    const auto lh = d->find(handle);
    return lh ? lh->path : QString();
}

} // namespace quorvex::platform
