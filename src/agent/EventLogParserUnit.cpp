/*
 * Implements the agent's EventLogParser object. OpenEventLogData checks the log name and reads
 * every raw record of the log into a private Table. ReadEventLogRecord or NextRow then decode one
 * record per call into UTF-8 fields cut to their widths. ClearEventLog checks both names before
 * clearing through the acquisition layer, and free helpers convert between QDateTime and days
 * since 1899-12-30 and vet names from clients. Refusals record their text with RecordErrorText,
 * which GetLastError reads back through LastErrorText.
 */
#include "agent/EventLogParserUnit.h"

#include "acquisition/EventRecordReader.h"
#include "acquisition/RawRecordTable.h"
#include "foundation/LogZul.h"
#include "platform/EventLogService.h"
#include "platform/EvtFile.h"
#include "platform/NetworkFolder.h"
#include "platform/Platform.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quorvex::agent {

namespace pf = quorvex::platform;

namespace {

const QDate kOleEpoch(1899, 12, 30);
constexpr double kMsecsPerDay = 86400000.0;

// Keeps at most size UTF-16 units of the text before converting. Example: a 70-unit category with
// size 60 yields the UTF-8 of its first 60.
QByteArray cut(const QString &text, int size)
{
    return text.size() <= size ? text.toUtf8() : QStringView(text).left(size).toUtf8();
}

} // namespace

// The records of the open log, kept raw and formatted one at a time as they are read.
class TEventLogParser::Table
{
public:
    explicit Table(const QString &logName)
        : m_decoder(logName)
    {}

    void append(const pf::EvtRecordView &r) { m_rows.append(r); }
    std::size_t count() const { return std::size_t(m_rows.count()); }
    std::uint64_t bytes() const { return m_rows.bytes(); }

    // Each call moves the raw table on by one record and decodes it into the reused m_fields. The
    // record number is narrowed to 32 bits.
    bool next(TEventLogRow &row)
    {
        pf::EvtRecordView view;
        if (!m_rows.next(view))
            return false;
        m_decoder.decode(view, m_fields);
        row.RecordNumber = std::int32_t(m_fields.RecordNumber);
        row.GeneratedDateTime = ToOleDateTime(m_fields.TimeGenerated);
        row.EventID = m_fields.EventID;
        row.EventType = m_fields.EventType;
        row.EventCategory = cut(m_fields.Category, kEventCategorySize);
        row.SourceName = cut(m_fields.SourceName, kSourceNameSize);
        row.ComputerName = cut(m_fields.ComputerName, kComputerNameSize);
        row.Msg = m_fields.Message.toUtf8();
        row.UserSid = cut(m_fields.UserSid, kUserSidSize);
        return true;
    }

private:
    acquisition::RawRecordTable m_rows;
    acquisition::EventRecordDecoder m_decoder;
    acquisition::EventRecordFields m_fields;
};

double ToOleDateTime(const QDateTime &value)
{
    // From the instant and its offset: the clock fields without computing a calendar date.
    constexpr double kDaysTo1970 = 25569.0;
    // Adding the offset turns the UTC instant into local clock time. Example: 1970-01-01 00:00 UTC
    // at offset +3600 s gives 3,600,000 ms and so 25569 + 1/24.
    const qint64 localMsecs = value.toMSecsSinceEpoch() + qint64(value.offsetFromUtc()) * 1000;
    return kDaysTo1970 + double(localMsecs) / kMsecsPerDay;
}

QDateTime FromOleDateTime(double days)
{
    // Splits whole days from the fraction. floor keeps the fraction non-negative, so -0.25 becomes
    // day -1 plus 0.75, which is 1899-12-29 18:00.
    const double whole = std::floor(days);
    const qint64 msecs = qRound64((days - whole) * kMsecsPerDay);
    // Built in UTC, so the result's fields are the clock as given, with no zone shift. Example:
    // 25569.5 gives 1970-01-01 12:00.
    QDateTime result(kOleEpoch.addDays(qint64(whole)), QTime(0, 0), Qt::UTC);
    return result.addMSecs(msecs);
}

QString LogNameProblem(const QString &logName)
{
    // Length and control characters first: the texts below quote the name into the log.
    if (logName.trimmed().isEmpty())
        return QStringLiteral("the log name is empty");
    if (logName.size() > 256)
        return QStringLiteral("the log name is longer than 256 characters");
    for (const QChar c : logName)
        if (c.unicode() < 32 || c.unicode() == 127)
            return QStringLiteral("the log name holds a control character");
    // Both separators are refused, whichever the host platform uses.
    if (logName.contains(u'/') || logName.contains(u'\\'))
        return QStringLiteral("the log name \"%1\" holds a path separator").arg(logName);
    // Example: "a..b" is refused, while a name with one dot such as "a.b" passes.
    if (logName.contains(QStringLiteral("..")))
        return QStringLiteral("the log name \"%1\" holds \"..\"").arg(logName);
    return {};
}

QString BackupNameProblem(const QString &backupFileName)
{
    // An empty name means no backup and is accepted.
    if (backupFileName.isEmpty())
        return {};
    if (backupFileName.size() > 260)
        return QStringLiteral("the backup file name is longer than 260 characters");
    for (const QChar c : backupFileName)
        if (c.unicode() < 32 || c.unicode() == 127)
            return QStringLiteral("the backup file name holds a control character");
    const auto &folder = pf::platform().network;
    // Without a network folder or a known local machine, only the drive-path form below is
    // checked.
    const auto machine = folder ? folder->machine(folder->localMachine()) : nullptr;
    // The name must split as a drive path, and when the machine is known, drivePath must map it
    // onto one of its drives; an empty mapping refuses it.
    if (!pf::splitDrivePath(backupFileName) ||
        (machine && folder->drivePath(*machine, backupFileName).isEmpty()))
        return QStringLiteral("the backup file name \"%1\" is not a path on a drive of this computer")
            .arg(backupFileName);
    return {};
}

TEventLogParser::TEventLogParser() = default;
TEventLogParser::~TEventLogParser() = default;

HRESULT TEventLogParser::OpenEventLogData(const QString &LogName, std::int32_t &RecordsReturned)
{
    // Closing first frees the old table before the new one is read, so two logs are never held at
    // once.
    CloseEventLogData();
    // The table exists from here on. After any failure below, HasTable is true, and the table
    // holds only what was read before the failure.
    m_table = std::make_unique<Table>(LogName);

    const QString problem = LogNameProblem(LogName);
    if (!problem.isEmpty()) {
        const QString text = QStringLiteral("Refused to open a log: %1").arg(problem);
        LogError(QStringLiteral("OpenEventLogData"), text);
        RecordErrorText(text, false);
        return E_FAIL;
    }
    // The service would hand out the Application log under a name it does not keep.
    const auto &eventLog = pf::platform().eventLog;
    // Only a definite ERROR_FILE_NOT_FOUND refuses. Any other answer, or no event log service at
    // all, goes on to the read.
    if (eventLog && eventLog->logExists(u"", LogName) == pf::ERROR_FILE_NOT_FOUND) {
        RecordErrorText(QStringLiteral("The computer keeps no %1 log").arg(LogName), false);
        return E_FAIL;
    }

    Table &table = *m_table;
    // The computer argument is left empty, as in ClearEventLog; each record is appended as the
    // callback receives it.
    const bool ok = acquisition::ReadRawEventLogRecords(
        QString(), LogName, [&table](const pf::EvtRecordView &r) { table.append(r); });
    // A failed read records no text here and leaves RecordsReturned untouched.
    if (!ok)
        return E_FAIL;
    // Clamped, so a count above 2,147,483,647 reports that maximum instead of wrapping negative.
    RecordsReturned =
        std::int32_t(std::min<std::size_t>(table.count(), std::numeric_limits<std::int32_t>::max()));
    return S_OK;
}

HRESULT TEventLogParser::CloseEventLogData()
{
    m_table.reset();
    return S_OK;
}

bool TEventLogParser::NextRow(TEventLogRow &row)
{
    return m_table && m_table->next(row);
}

HRESULT TEventLogParser::ReadEventLogRecord(std::int32_t &RecordNumber, double &GenerateDateTime,
                                            std::int32_t &EventID, std::int32_t &EventType,
                                            QString &EventCategory, QString &SourceName,
                                            QString &ComputerName, QString &Msg, QString &UserID)
{
    // The texts are emptied before the read so that a failure leaves them empty; the numbers are
    // written only on success.
    EventCategory.clear();
    SourceName.clear();
    ComputerName.clear();
    Msg.clear();
    UserID.clear();
    TEventLogRow row;
    if (!NextRow(row))
        return E_FAIL;
    RecordNumber = row.RecordNumber;
    GenerateDateTime = row.GeneratedDateTime;
    EventID = row.EventID;
    EventType = row.EventType;
    EventCategory = QString::fromUtf8(row.EventCategory);
    SourceName = QString::fromUtf8(row.SourceName);
    ComputerName = QString::fromUtf8(row.ComputerName);
    Msg = QString::fromUtf8(row.Msg);
    UserID = QString::fromUtf8(row.UserSid);
    return S_OK;
}

HRESULT TEventLogParser::ClearEventLog(const QString &LogName, const QString &BackupFileName)
{
    // The backup name is checked only when the log name passes, so the refusal text names the
    // first problem found.
    QString problem = LogNameProblem(LogName);
    if (problem.isEmpty())
        problem = BackupNameProblem(BackupFileName);
    if (!problem.isEmpty()) {
        const QString text = QStringLiteral("Refused to clear a log: %1").arg(problem);
        LogError(QStringLiteral("ClearEventLog"), text);
        RecordErrorText(text, false);
        return E_FAIL;
    }
    return acquisition::ClearEventLogWithBackup(QString(), LogName, BackupFileName) ? S_OK : E_FAIL;
}

HRESULT TEventLogParser::GetLastError(QString &LastError)
{
    // Always returns S_OK; the text is whatever the process-wide record holds.
    LastError = LastErrorText();
    return S_OK;
}

std::size_t TEventLogParser::RowCount() const
{
    return m_table ? m_table->count() : 0;
}

std::uint64_t TEventLogParser::TableBytes() const
{
    return m_table ? m_table->bytes() : 0;
}

} // namespace quorvex::agent
