// The event record reader: reads every record of one event log of a computer through the event
// log service, decodes it into the nine fields the program stores and makes its category and
// message texts from the message files its source registered on THIS computer. Shared by the
// interactive program (direct access) and the agent, which runs it on the computer itself.
//
// Failures are never thrown: they are recorded in the process-wide error record (not shown) and
// turn into a false result, an empty field or the fallback message text, which quotes the last
// recorded error so that the user sees why a text is missing.
//
// Times: TimeGenerated is the record's UTC time moved to the local clock with the offset in force
// at the record's own date (a winter record in a summer read is not shifted by the daylight hour).
//
// Insertion strings: the message's inserts take the record's strings in order; an insert numbered
// past them prints "(null)", as the list's null entries do on Windows. Of a record with more than
// 99 strings the first 99 are used (the list has 100 slots with its ending null entry).
//
// Speed: within one read the environment list, the registry answers of each source and the
// loaded message files are kept (the results are those of looking them up for every record); the
// log is walked in 4096-byte reads and never held as a whole.
//
// Ownership and threads: plain functions without state between calls; one EventRecordDecoder per
// thread. The error record they write is process-wide.
#pragma once

#include "platform/EvtFile.h"
#include "platform/WinError.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvex::acquisition {

// One decoded record, in the order the consumer receives its fields.
struct EventRecordFields
{
    std::uint32_t RecordNumber = 0;
    std::uint16_t EventID = 0; // low 16 bits of the event identifier
    QDateTime TimeGenerated;   // the instant with its local offset (Qt::OffsetFromUTC): fields = local clock
    std::uint16_t EventType = 0;
    QString Category; // "None" when no category text is found
    QString SourceName;
    QString ComputerName;
    QString Message;
    QString UserSid; // empty when the record has no SID

    friend bool operator==(const EventRecordFields &, const EventRecordFields &) = default;
};

// Called once per record, oldest first, with the nine fields.
using EventRecordConsumer =
    std::function<void(std::uint32_t recordNumber, std::uint16_t eventId, const QDateTime &timeGenerated,
                       std::uint16_t eventType, const QString &category, const QString &sourceName,
                       const QString &computerName, const QString &message, const QString &userSid)>;

// How a read ended, for callers that report a log read only in part.
struct EventLogReadSummary
{
    std::uint64_t records = 0;
    // ERROR_HANDLE_EOF when every record was read; otherwise the code that ended the read early
    // (ERROR_EVENTLOG_FILE_CORRUPT for damage, ERROR_INSUFFICIENT_BUFFER for a record larger than
    // the 4096-byte buffer, ERROR_EVENTLOG_FILE_CHANGED for a log cleared meanwhile, …).
    platform::WinError endCode = platform::ERROR_HANDLE_EOF;
    QString endReason; // the text recorded for it; empty when complete

    bool complete() const { return endCode == platform::ERROR_HANDLE_EOF; }
};

inline constexpr std::uint32_t kEventLogReadBuffer = 4096;

// Opens the log of the named computer (empty: this computer), decodes every record from the
// oldest to the newest and hands each to the consumer. True when the log was opened and its
// oldest record number read; false otherwise, the reason in the error record. A read that ends
// early (damage, a record larger than the buffer) still returns true after the records before
// that point; the reason is recorded and given in *summary.
bool ReadEventLogRecords(const QString &machineName, const QString &logName,
                         const EventRecordConsumer &consumer, EventLogReadSummary *summary = nullptr);

// The reading half alone: the same open, 4096-byte read loop and error recording, handing each
// checked record to the sink undecoded (its views live until the sink returns).
bool ReadRawEventLogRecords(const QString &machineName, const QString &logName,
                            const std::function<void(const platform::EvtRecordView &)> &sink,
                            EventLogReadSummary *summary = nullptr);

// Clears the log; with a backup path, the event log service first saves the records there. A file
// already at that path as this process sees it (a drive path on this computer, or a file of this
// machine) is deleted first; a drive path names the log's computer for the service, so an old
// backup on another computer makes the clear fail with ERROR_ALREADY_EXISTS, as on Windows. The
// reason of a failure is in the error record.
bool ClearEventLogWithBackup(const QString &machineName, const QString &logName,
                             const QString &backupFileName);

// "Success", "Error", "Warning", "Information", "Audit Success", "Audit Failure"; empty otherwise.
QString EventTypeName(int value);

// "S-<revision>-<authority, low 32 bits>-<sub-authority>…". An invalid SID records "Invalid SID
// Structure" and gives an empty text; a sub-authority past the given bytes records
// ERROR_INVALID_SID and ends the text there.
QString SidToText(QByteArrayView sid);

// A machine name as the event log service takes it: "\\NAME" (kept when it already starts with
// two backslashes); empty stays empty (this computer).
QString EventLogMachineName(const QString &machineName);

// The decoding half of the reader, for callers that keep the raw records and decode them later
// (the direct access table): texts come from this computer's registry and message files through
// platform(). One object serves one log name; it keeps the environment list, each source's
// registry answers and the loaded message files until it goes.
class EventRecordDecoder
{
public:
    explicit EventRecordDecoder(const QString &logName);
    ~EventRecordDecoder();
    EventRecordDecoder(const EventRecordDecoder &) = delete;
    EventRecordDecoder &operator=(const EventRecordDecoder &) = delete;

    // Decodes one checked record (EvtRecordView::parse succeeded on its bytes) into `out`,
    // reusing out's storage.
    void decode(const platform::EvtRecordView &record, EventRecordFields &out);

    // The environment list (NAME=VALUE) this computer's paths are expanded with.
    const QStringList &environmentList() const;
    // One-variable path expansion with the environment list.
    QString expandPath(const QString &path) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// Builds the environment list of this computer (exposed for tests and the agent).
QStringList BuildEnvironmentList();
// Expands the first %NAME% of a path with the list (every occurrence of that name).
QString ExpandPathWithEnvironment(const QString &path, const QStringList &environment);

} // namespace quorvex::acquisition
