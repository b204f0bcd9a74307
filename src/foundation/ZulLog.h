// TZulLog: a plain-text log file that every thread and every process writing the same path can
// share. Each line is one write, appended at the end of the file and on the disk before Write
// returns; writers in all processes that use the path are serialised by a lock on the file.
//
// The first write opens the file. In create-new mode that truncates what an earlier run left,
// unless another process still has the log open: then this process joins it, so that two
// programs running at once never wipe each other's lines.
//
// Failures of the log itself throw quorvex::Exception with the texts "LogZul CreateFile, Error: %s"
// and so on, %s being the system's reason; they leave the object usable for the next write.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <QString>
#include <mutex>

namespace quorvex {

class TZulLog
{
public:
    enum class TOpenMode {
        CreateNew, // truncate what an earlier run left (the mode this system uses)
        Append,    // open or create, keep what is there
    };

    explicit TZulLog(const QString &fileName = {}, TOpenMode mode = TOpenMode::CreateNew);
    ~TZulLog();
    TZulLog(const TZulLog &) = delete;
    TZulLog &operator=(const TZulLog &) = delete;

    // Stores a new name and closes the file when the name differs; the next write reopens.
    void SetFileName(const QString &name);
    QString FileName() const;

    TOpenMode OpenMode() const;
    void SetOpenMode(TOpenMode mode);

    bool IsOpen() const;

    void Write(const char *buffer, qsizetype length);
    void WriteString(const QString &text);
    // The text and CR LF in one write, so that a line is never split by another writer.
    void WriteLine(const QString &text);

    void Close();

private:
    void openLocked();
    void closeLocked();

    mutable std::mutex m_mutex; // serialises the threads of this process
    QString m_fileName;
    TOpenMode m_openMode;
    int m_fd = -1;
    bool m_fileLocks = true; // false on file systems without record locks
};

// The log file of an executable: its path with the extension replaced by ".Log" (appended when
// it has none), so "/opt/q/quorvex" logs to "/opt/q/quorvex.Log".
QString LogFileNameFor(const QString &executablePath);

} // namespace quorvex
