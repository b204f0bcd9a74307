#include "agent/EventLogParserUnit.h"

#include "acquisition/EventRecordReader.h"
#include "foundation/LogZul.h"
#include "platform/EventLogService.h"
#include "platform/Platform.h"

#include <cmath>
#include <limits>

namespace quorvex::agent {

namespace pf = quorvex::platform;

namespace {

const QDate kOleEpoch(1899, 12, 30);
constexpr double kMsecsPerDay = 86400000.0;

QByteArray cut(const QString &text, int size)
{
    return text.size() <= size ? text.toUtf8() : QStringView(text).left(size).toUtf8();
}

std::uint64_t rowBytes(const TEventLogRow &row)
{
    return sizeof(TEventLogRow) +
           std::uint64_t(row.EventCategory.size() + row.SourceName.size() + row.ComputerName.size() +
                         row.Msg.size() + row.UserSid.size());
}

} // namespace

double ToOleDateTime(const QDateTime &value)
{
    const QDate date = value.date();
    const QTime time = value.time();
    return double(kOleEpoch.daysTo(date)) + double(time.msecsSinceStartOfDay()) / kMsecsPerDay;
}

QDateTime FromOleDateTime(double days)
{
    const double whole = std::floor(days);
    const qint64 msecs = qRound64((days - whole) * kMsecsPerDay);
    QDateTime result(kOleEpoch.addDays(qint64(whole)), QTime(0, 0), Qt::UTC);
    return result.addMSecs(msecs);
}

QString LogNameProblem(const QString &logName)
{
    if (logName.trimmed().isEmpty())
        return QStringLiteral("the log name is empty");
    if (logName.contains(u'/') || logName.contains(u'\\'))
        return QStringLiteral("the log name \"%1\" holds a path separator").arg(logName);
    if (logName.contains(QStringLiteral("..")))
        return QStringLiteral("the log name \"%1\" holds \"..\"").arg(logName);
    for (const QChar c : logName)
        if (c.unicode() < 32 || c.unicode() == 127)
            return QStringLiteral("the log name holds a control character");
    if (logName.size() > 256)
        return QStringLiteral("the log name is longer than 256 characters");
    return {};
}

TEventLogParser::TEventLogParser() = default;
TEventLogParser::~TEventLogParser() = default;

HRESULT TEventLogParser::OpenEventLogData(const QString &LogName, std::int32_t &RecordsReturned)
{
    CloseEventLogData();
    m_table = std::make_unique<Table>();

    const QString problem = LogNameProblem(LogName);
    if (!problem.isEmpty()) {
        const QString text = QStringLiteral("Refused to open a log: %1").arg(problem);
        LogError(QStringLiteral("OpenEventLogData"), text);
        RecordErrorText(text, false);
        return E_FAIL;
    }
    // The service would hand out the Application log under a name it does not keep.
    const auto &eventLog = pf::platform().eventLog;
    if (eventLog && eventLog->logExists(u"", LogName) == pf::ERROR_FILE_NOT_FOUND) {
        RecordErrorText(QStringLiteral("The computer keeps no %1 log").arg(LogName), false);
        return E_FAIL;
    }

    Table &table = *m_table;
    const bool ok = acquisition::ReadEventLogRecords(
        QString(), LogName,
        [&table](std::uint32_t number, std::uint16_t eventId, const QDateTime &time, std::uint16_t type,
                 const QString &category, const QString &source, const QString &computer,
                 const QString &message, const QString &sid) {
            TEventLogRow &row = table.rows.emplace_back();
            row.RecordNumber = std::int32_t(number);
            row.GeneratedDateTime = ToOleDateTime(time);
            row.EventID = eventId;
            row.EventType = type;
            row.EventCategory = cut(category, kEventCategorySize);
            row.SourceName = cut(source, kSourceNameSize);
            row.ComputerName = cut(computer, kComputerNameSize);
            row.Msg = message.toUtf8();
            row.UserSid = cut(sid, kUserSidSize);
            table.bytes += rowBytes(row);
        });
    if (!ok)
        return E_FAIL;
    RecordsReturned =
        std::int32_t(std::min<std::size_t>(table.rows.size(), std::numeric_limits<std::int32_t>::max()));
    table.current = 0;
    return S_OK;
}

HRESULT TEventLogParser::CloseEventLogData()
{
    m_table.reset();
    return S_OK;
}

const TEventLogRow *TEventLogParser::NextRow()
{
    if (!m_table || m_table->current >= m_table->rows.size())
        return nullptr;
    return &m_table->rows[m_table->current++];
}

HRESULT TEventLogParser::ReadEventLogRecord(std::int32_t &RecordNumber, double &GenerateDateTime,
                                            std::int32_t &EventID, std::int32_t &EventType,
                                            QString &EventCategory, QString &SourceName,
                                            QString &ComputerName, QString &Msg, QString &UserID)
{
    EventCategory.clear();
    SourceName.clear();
    ComputerName.clear();
    Msg.clear();
    UserID.clear();
    const TEventLogRow *row = NextRow();
    if (!row)
        return E_FAIL;
    RecordNumber = row->RecordNumber;
    GenerateDateTime = row->GeneratedDateTime;
    EventID = row->EventID;
    EventType = row->EventType;
    EventCategory = QString::fromUtf8(row->EventCategory);
    SourceName = QString::fromUtf8(row->SourceName);
    ComputerName = QString::fromUtf8(row->ComputerName);
    Msg = QString::fromUtf8(row->Msg);
    UserID = QString::fromUtf8(row->UserSid);
    return S_OK;
}

HRESULT TEventLogParser::ClearEventLog(const QString &LogName, const QString &BackupFileName)
{
    const QString problem = LogNameProblem(LogName);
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
    LastError = LastErrorText();
    return S_OK;
}

std::size_t TEventLogParser::RowCount() const
{
    return m_table ? m_table->rows.size() : 0;
}

std::uint64_t TEventLogParser::TableBytes() const
{
    return m_table ? m_table->bytes : 0;
}

} // namespace quorvex::agent
