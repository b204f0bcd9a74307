// Event log access for the scan threads: TBaseEventLog, the one interface through which a scan
// reads the logs of a computer, and TEventLogProcessing, its direct implementation, which reads
// with the event record reader on the computer that runs the program (texts from this computer's
// message files). The agent-based implementation (TEventLogControl) derives from the same base.
//
// Calling order: constructor; CheckInstalledDCOMService (agent only); Connect; per log
// OpenEventLogData, ReadEventLogRecord until false, CloseEventLogData, optionally ClearEventLog;
// Disconnect; UninstallService when configured; destructor.
//
// TEventLogProcessing keeps the open log's records as compact raw rows (the parts of each record
// that the nine fields come from, without its binary data) and decodes one row per
// ReadEventLogRecord, so the count is exact when OpenEventLogData returns and the log is held in
// memory once, never as decoded texts of every record at the same time. Texts are cut to the
// table's widths when delivered: EventCategory and SourceName 60, ComputerName 80, UserSid 42.
//
// A read that ended early (a damaged record, a record larger than the reader's buffer, a log
// cleared meanwhile) still opens with the records before that point; ErrorText then says why,
// so the caller can write a line about it. A log the computer does not keep (no file, or not
// registered under Services\EventLog while other logs are) fails to open with LogAbsent() true,
// instead of the Windows fall-back that hands out the Application log under that name.
//
// Record numbers: an implementation that keeps the open log's records can give each record a key
// made of the record's own bytes (its times, IDs, names, SID and insertion strings as the log
// stores them, not the texts formatted from them, which change when message files do), answer
// for any record by number without formatting the others (RecordKeyOf, RecordNumberRange) and
// skip what was read before (SkipThrough); one that cannot answers false, and its caller reads
// everything and goes by time.
//
// Ownership and threads: an object is created, used and destroyed by one thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>

namespace quorvex::acquisition {

class TBaseEventLog
{
public:
    explicit TBaseEventLog(const QString &machineName);
    virtual ~TBaseEventLog();
    TBaseEventLog(const TBaseEventLog &) = delete;
    TBaseEventLog &operator=(const TBaseEventLog &) = delete;

    // True when the object can serve requests.
    virtual bool Connect() = 0;
    virtual bool Disconnect() = 0;
    // True when the agent is installed and registered on the computer (installing it first).
    virtual bool CheckInstalledDCOMService(int accountIndex, const QString &serviceName) = 0;
    virtual bool UninstallService(bool removeFiles, const QString &serviceName) = 0;
    // True when the agent's registration on the computer has the expected version.
    virtual bool IsServiceInstalled() = 0;
    // Opens a log; recordCount is the number of records ReadEventLogRecord will deliver.
    virtual bool OpenEventLogData(const QString &logName, int &recordCount) = 0;
    virtual bool CloseEventLogData() = 0;
    // The next record, oldest first; false after the last one or when no log is open.
    virtual bool ReadEventLogRecord(std::uint32_t &RecordNumber, QDateTime &GeneratedDateTime, int &EventID,
                                    int &EventType, QString &EventCategory, QString &SourceName,
                                    QString &ComputerName, QString &Msg, QString &UserSid) = 0;
    // Clears a log, after saving it to backupFileName when that is not empty.
    virtual bool ClearEventLog(const QString &logName, const QString &backupFileName) = 0;

    // The key of the record ReadEventLogRecord delivered last; false when the implementation
    // cannot make keys.
    virtual bool LastRecordKey(qint64 &key);
    // The key of the open log's record of that number, without moving the reading; false when
    // there is none or the implementation cannot tell.
    virtual bool RecordKeyOf(std::uint32_t number, qint64 &key);
    // The numbers of the open log's oldest and newest record; false when it is empty or the
    // implementation cannot tell.
    virtual bool RecordNumberRange(std::uint32_t &oldest, std::uint32_t &newest);
    // Moves the reading past the records at its front numbered `number` or lower, without
    // formatting them; false (nothing moved) when the implementation cannot.
    virtual bool SkipThrough(std::uint32_t number);

    // The computer, as given to the constructor.
    const QString &MachineName() const { return m_machineName; }
    // The text of the most recent failure, for the caller's log lines.
    const QString &ErrorText() const { return m_errorText; }
    // The last OpenEventLogData failed because the computer does not keep that log.
    bool LogAbsent() const { return m_logAbsent; }

protected:
    QString m_machineName;
    QString m_errorText;
    bool m_logAbsent = false;
};

// Widths of the direct access table's text fields.
inline constexpr int kEventCategoryWidth = 60;
inline constexpr int kSourceNameWidth = 60;
inline constexpr int kComputerNameWidth = 80;
inline constexpr int kUserSidWidth = 42;

class TEventLogProcessing final : public TBaseEventLog
{
public:
    explicit TEventLogProcessing(const QString &machineName);
    ~TEventLogProcessing() override;

    bool Connect() override;
    bool Disconnect() override;
    bool CheckInstalledDCOMService(int accountIndex, const QString &serviceName) override;
    // Throws quorvex::Exception: there is no agent to remove with direct access.
    bool UninstallService(bool removeFiles, const QString &serviceName) override;
    bool IsServiceInstalled() override;
    bool OpenEventLogData(const QString &logName, int &recordCount) override;
    bool CloseEventLogData() override;
    bool ReadEventLogRecord(std::uint32_t &RecordNumber, QDateTime &GeneratedDateTime, int &EventID,
                            int &EventType, QString &EventCategory, QString &SourceName,
                            QString &ComputerName, QString &Msg, QString &UserSid) override;
    bool ClearEventLog(const QString &logName, const QString &backupFileName) override;
    bool LastRecordKey(qint64 &key) override;
    bool RecordKeyOf(std::uint32_t number, qint64 &key) override;
    bool RecordNumberRange(std::uint32_t &oldest, std::uint32_t &newest) override;
    bool SkipThrough(std::uint32_t number) override;

    // Bytes the open log's rows take (0 when closed): for tests and benchmarks of memory use.
    std::uint64_t tableBytes() const;

private:
    class Table;
    std::unique_ptr<Table> m_table; // null while closed
};

} // namespace quorvex::acquisition
