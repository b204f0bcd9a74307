// The event log calls of Windows (OpenEventLog, OpenBackupEventLog, ReadEventLog,
// GetNumberOfEventLogRecords, GetOldestEventLogRecord, ClearEventLog, BackupEventLog,
// CloseEventLog), answered from the .evt files of a network folder.
//
// EventLogApi is what the readers of logs call, so that tests can put a fake in its place;
// NetworkEventLog answers from machines/<NAME>/logs/<Log>.evt. Results are Windows codes; where the
// code alone says little about the folder (a damaged file, a computer that is down), the calling
// thread's last error also gets a sentence naming the file or computer (lastErrorDetail()).
//
// Records are handed out as the file stores them (EVENTLOGRECORD with UTF-16 strings), whole and
// back to back, copied straight from the mapped file into the caller's buffer.
//
// Ownership and threads: a handle is an opaque number owned by the caller until close(); 0 and
// closed handles give ERROR_INVALID_HANDLE. All members may be called from any thread at once;
// one handle is meant for one thread at a time (calls on it are serialised). Clearing a log takes
// an exclusive lock on a lock file beside it (EvtFileLock), which appends by other code and other
// processes take as well; a clear replaces the file atomically, and other handles open on that log
// then get ERROR_EVENTLOG_FILE_CHANGED.
#pragma once

#include "platform/EvtFile.h"
#include "platform/NetworkFolder.h"
#include "platform/WinError.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>

namespace quorvex::platform {

using EventLogHandle = std::uint64_t;

// ReadEventLog flags: exactly one of the first two and one of the last two.
inline constexpr std::uint32_t EVENTLOG_SEQUENTIAL_READ = 0x0001;
inline constexpr std::uint32_t EVENTLOG_SEEK_READ = 0x0002;
inline constexpr std::uint32_t EVENTLOG_FORWARDS_READ = 0x0004;
inline constexpr std::uint32_t EVENTLOG_BACKWARDS_READ = 0x0008;

// The most one read hands out; a larger buffer is used up to this size. Only a single record
// larger than this (a foreign or damaged file) goes out alone into a buffer that holds it.
inline constexpr std::uint32_t kEventLogMaxReadBuffer = 0x7FFFF;

class EventLogApi
{
public:
    virtual ~EventLogApi() = default;

    // A live log of a computer ("" is this computer). A log the computer has no file for opens
    // its Application log, as Windows does. RPC_S_SERVER_UNAVAILABLE for a computer that is
    // unknown or down; ERROR_INVALID_PARAMETER for a null name; else the file's error.
    virtual WinError open(QStringView server, QStringView logName, EventLogHandle &handle) = 0;
    // A saved log file: a drive path ("C:\Backup\x.evt") is on the given computer (or this
    // one), any other path is a file of this machine. ERROR_FILE_NOT_FOUND,
    // ERROR_EVENTLOG_FILE_CORRUPT, …
    virtual WinError openBackup(QStringView server, QStringView fileName, EventLogHandle &handle) = 0;

    // The number of the oldest record (0 for an empty log) and the number of records.
    virtual WinError oldestRecord(EventLogHandle handle, std::uint32_t &oldest) = 0;
    virtual WinError numberOfRecords(EventLogHandle handle, std::uint32_t &count) = 0;

    // Copies whole records into the buffer, back to back, in the direction the flags ask
    // (bytesRead = bytes copied). When the next record does not fit: ERROR_INSUFFICIENT_BUFFER
    // with bytesNeeded = its length, the position unchanged. ERROR_HANDLE_EOF past the last
    // record; ERROR_INVALID_PARAMETER for bad flags or a null buffer. EVENTLOG_SEEK_READ starts
    // at record number recordOffset; either way the sequential position moves past what was read.
    virtual WinError read(EventLogHandle handle, std::uint32_t flags, std::uint32_t recordOffset,
                          void *buffer, std::uint32_t bufferSize, std::uint32_t &bytesRead,
                          std::uint32_t &bytesNeeded) = 0;

    // Empties a live log, after saving it to backupFileName when one is given
    // (ERROR_ALREADY_EXISTS when that file exists: then nothing changes). Backup handles give
    // ERROR_INVALID_HANDLE.
    virtual WinError clear(EventLogHandle handle, QStringView backupFileName) = 0;
    // Saves the log to a new file (ERROR_ALREADY_EXISTS when it exists).
    virtual WinError backup(EventLogHandle handle, QStringView backupFileName) = 0;
    virtual WinError close(EventLogHandle handle) = 0;

    // Whether the computer keeps a log of that name (open() would otherwise hand out its
    // Application log): ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, or the computer's error as open()
    // gives it. Services that cannot tell answer ERROR_SUCCESS.
    virtual WinError logExists(QStringView server, QStringView logName)
    {
        Q_UNUSED(server);
        Q_UNUSED(logName);
        return ERROR_SUCCESS;
    }
};

// EventLogApi over a network folder. Each handle maps its file once and walks it. A file replaced
// under a handle is noticed at once when this process cleared it, else after at most 256 KiB of
// further reading and always before a read reports the end, and at every count: a cleared log
// gives ERROR_EVENTLOG_FILE_CHANGED from then on, a log that only gained records is read on.
class NetworkEventLog final : public EventLogApi
{
public:
    explicit NetworkEventLog(std::shared_ptr<const NetworkFolder> folder);
    ~NetworkEventLog() override;
    NetworkEventLog(const NetworkEventLog &) = delete;
    NetworkEventLog &operator=(const NetworkEventLog &) = delete;

    WinError open(QStringView server, QStringView logName, EventLogHandle &handle) override;
    WinError openBackup(QStringView server, QStringView fileName, EventLogHandle &handle) override;
    WinError oldestRecord(EventLogHandle handle, std::uint32_t &oldest) override;
    WinError numberOfRecords(EventLogHandle handle, std::uint32_t &count) override;
    WinError read(EventLogHandle handle, std::uint32_t flags, std::uint32_t recordOffset, void *buffer,
                  std::uint32_t bufferSize, std::uint32_t &bytesRead, std::uint32_t &bytesNeeded) override;
    WinError clear(EventLogHandle handle, QStringView backupFileName) override;
    WinError backup(EventLogHandle handle, QStringView backupFileName) override;
    WinError close(EventLogHandle handle) override;
    WinError logExists(QStringView server, QStringView logName) override;

    // The file a handle reads (empty for an unknown handle): for messages and tests.
    QString filePath(EventLogHandle handle) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// An exclusive lock on "<log file>.lock" for changing a log file (clear, append), held until the
// object goes. It excludes other processes and other threads of this one alike (each lock opens
// the lock file anew). Waits for the lock; locked() is false only when the lock file cannot be
// created or locked (then error() gives the code).
class EvtFileLock
{
public:
    explicit EvtFileLock(const QString &logFile);
    ~EvtFileLock();
    EvtFileLock(const EvtFileLock &) = delete;
    EvtFileLock &operator=(const EvtFileLock &) = delete;

    bool locked() const { return m_fd >= 0; }
    WinError error() const { return m_error; }

private:
    int m_fd = -1;
    WinError m_error = ERROR_SUCCESS;
};

} // namespace quorvex::platform
