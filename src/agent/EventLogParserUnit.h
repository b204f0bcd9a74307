// TEventLogParser: the agent's EventLogParser object. It reads a whole event log of the agent's
// own computer into a record table with the event record reader (so message texts are formatted
// where the message files live) and hands the records out one at a time, or in batches.
//
// The table holds the records of the open log as the event log service hands them out, streamed
// into blocks of 1 MiB as they are read (nothing collects the log first, and it is held once),
// and gives each row's nine fields when it is read: decoded and formatted here, on the agent's
// computer, texts cut to their widths (EventCategory and SourceName 60 characters, ComputerName
// 80, UserSid 42, Msg unbounded) and as UTF-8, the form they cross the wire in. So the count is
// exact when the open returns, and formatting a batch on the agent overlaps with the client's
// handling of the one before.
//
// Results are HRESULTs: S_OK or E_FAIL. No method throws across the interface; the reason of a
// failure is in the process-wide error record, which GetLastError returns.
//
// Ownership and threads: one object per client, created, called and destroyed on the agent's one
// event-loop thread; the object owns its table and frees it with itself.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex::agent {

using HRESULT = std::uint32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = 0x80004005;

// Widths of the table's text fields, in characters.
inline constexpr int kEventCategorySize = 60;
inline constexpr int kSourceNameSize = 60;
inline constexpr int kComputerNameSize = 80;
inline constexpr int kUserSidSize = 42;

// A date and time as days since 1899-12-30 (the fraction is the time of day), from the clock
// fields of the value, and back (the result carries no zone: its fields are that clock).
double ToOleDateTime(const QDateTime &value);
QDateTime FromOleDateTime(double days);

// One row of the record table; texts in UTF-8, already cut to their widths.
struct TEventLogRow
{
    std::int32_t RecordNumber = 0;
    double GeneratedDateTime = 0;
    std::int32_t EventID = 0;
    std::int32_t EventType = 0;
    QByteArray EventCategory;
    QByteArray SourceName;
    QByteArray ComputerName;
    QByteArray Msg;
    QByteArray UserSid;
};

// Why a log name from a client is refused (it would leave the logs of the computer: a path
// separator, "..", a control character, or nothing at all); empty when it is acceptable.
QString LogNameProblem(const QString &logName);
// Why a backup file name from a client is refused: anything but a path on a drive of this
// computer (C:\Backup\System.evt, or the UNC form through its own C$ share) that stays on that
// drive; other names would let a client delete and write files of the agent's host. Empty when
// acceptable, and for an empty name.
QString BackupNameProblem(const QString &backupFileName);

class TEventLogParser
{
public:
    TEventLogParser();
    ~TEventLogParser();
    TEventLogParser(const TEventLogParser &) = delete;
    TEventLogParser &operator=(const TEventLogParser &) = delete;

    // Discards an open table, then reads the whole log into a new one. E_FAIL when the log cannot
    // be opened or read (RecordsReturned untouched; the rows read before a failure stay).
    HRESULT OpenEventLogData(const QString &LogName, std::int32_t &RecordsReturned);
    HRESULT CloseEventLogData();
    // The current row into the outs and on to the next; E_FAIL (texts emptied, numbers untouched)
    // past the last row or with no table.
    HRESULT ReadEventLogRecord(std::int32_t &RecordNumber, double &GenerateDateTime, std::int32_t &EventID,
                               std::int32_t &EventType, QString &EventCategory, QString &SourceName,
                               QString &ComputerName, QString &Msg, QString &UserID);
    // Clears the log of this computer, after backing it up to BackupFileName when that is not
    // empty (an existing file of that name is replaced; see BackupNameProblem for the names
    // taken). The table is not touched.
    HRESULT ClearEventLog(const QString &LogName, const QString &BackupFileName);
    HRESULT GetLastError(QString &LastError);

    // The current row into `row` (its storage reused), moving on past it; false past the last
    // row or with no table. The wire copies the UTF-8 texts straight into its messages.
    bool NextRow(TEventLogRow &row);

    bool HasTable() const { return m_table != nullptr; }
    // Rows in the table (0 without one).
    std::size_t RowCount() const;
    // Bytes the table's rows take, for log lines and memory checks.
    std::uint64_t TableBytes() const;

private:
    class Table;
    std::unique_ptr<Table> m_table;
};

} // namespace quorvex::agent
