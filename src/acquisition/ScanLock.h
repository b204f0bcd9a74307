// The lock that lets one scan at a time write a database, across processes: an exclusive flock()
// on "<database file>.scanlock", which the kernel releases when the holder's process dies. The
// holder writes its process ID into the file so that a refused caller can say who holds it.
//
// flock() locks belong to the open file, not the process, so two scans of the same process
// exclude each other as well as scans of two processes.
//
// Ownership and thread safety: an object is created by the thread that starts a scan and may be
// handed to the scan thread, which drops it when it has ended; release happens in the destructor.
#pragma once

#include <QString>
#include <memory>

namespace quorvex::acquisition {

class ScanLock
{
public:
    ~ScanLock();
    ScanLock(const ScanLock &) = delete;
    ScanLock &operator=(const ScanLock &) = delete;

    // Takes the lock of a database, waiting up to waitMs for a holder to let go. Null when it
    // could not be taken; *reason then says why ("Another scan of this database is running
    // (process N)", or what stopped the lock file from being made) and *held whether another
    // holder was the reason.
    static std::unique_ptr<ScanLock> acquire(const QString &databaseFile, int waitMs, QString *reason,
                                             bool *held = nullptr);

    // The lock file of a database.
    static QString lockFilePath(const QString &databaseFile);

private:
    explicit ScanLock(int fd);
    int m_fd;
};

} // namespace quorvex::acquisition
