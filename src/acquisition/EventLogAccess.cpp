#include "acquisition/EventLogAccess.h"

#include "acquisition/EventRecordReader.h"
#include "acquisition/RawRecordTable.h"
#include "foundation/Exception.h"
#include "foundation/LogZul.h"
#include "platform/EventLogService.h"
#include "platform/Platform.h"
#include "platform/RegistryService.h"
#include "platform/WinError.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace quorvex::acquisition {

namespace pf = quorvex::platform;

TBaseEventLog::TBaseEventLog(const QString &machineName)
    : m_machineName(machineName)
{}

TBaseEventLog::~TBaseEventLog() = default;

bool TBaseEventLog::LastRecordKey(qint64 &)
{
    return false;
}

bool TBaseEventLog::RecordKeyOf(std::uint32_t, qint64 &)
{
    return false;
}

bool TBaseEventLog::RecordNumberRange(std::uint32_t &, std::uint32_t &)
{
    return false;
}

bool TBaseEventLog::SkipThrough(std::uint32_t)
{
    return false;
}

namespace {

// Whether the computer keeps the log: a file for it, and where its registry lists the logs under
// Services\EventLog, a key among them. A computer without such keys (a network folder made of
// log files alone) is judged by its files. False with *why set when the log is absent.
bool logKept(const QString &machineName, const QString &logName, QString *why)
{
    const QString server = EventLogMachineName(machineName);
    const auto &eventLog = pf::platform().eventLog;
    if (eventLog && eventLog->logExists(server, logName) == pf::ERROR_FILE_NOT_FOUND) {
        *why = QStringLiteral("the computer keeps no %1 log").arg(logName);
        return false;
    }
    const auto &registry = pf::platform().registry;
    if (!registry)
        return true;
    pf::RegHandle root = 0;
    if (registry->connect(server, pf::RegRoot::LocalMachine, root) != pf::ERROR_SUCCESS)
        return true;
    const pf::RegKeyRef rootRef(*registry, root);
    pf::RegHandle logs = 0;
    if (registry->openKey(root, u"SYSTEM\\CurrentControlSet\\Services\\EventLog", pf::KEY_READ, logs) !=
        pf::ERROR_SUCCESS)
        return true;
    const pf::RegKeyRef logsRef(*registry, logs);
    pf::RegKeyInfo info;
    if (registry->queryInfo(logs, info) != pf::ERROR_SUCCESS || info.subkeyCount == 0)
        return true;
    pf::RegHandle log = 0;
    if (registry->openKey(logs, logName, pf::KEY_READ, log) == pf::ERROR_SUCCESS) {
        registry->closeKey(log);
        return true;
    }
    *why = QStringLiteral("the %1 log is not registered on the computer").arg(logName);
    return false;
}

} // namespace

// The open log's records, kept raw until each is read, with the decoder of this computer.
class TEventLogProcessing::Table
{
public:
    explicit Table(const QString &logName)
        : m_logName(logName)
    {}

    void append(const pf::EvtRecordView &r) { m_rows.append(r); }
    std::uint32_t firstNumber() const { return m_rows.firstNumber(); }
    std::uint32_t lastNumber() const { return m_rows.lastNumber(); }
    std::uint64_t count() const { return m_rows.count(); }
    std::uint64_t bytes() const { return m_rows.bytes(); }
    bool atEnd() const { return m_rows.atEnd(); }

    EventRecordFields fields; // the record last decoded; its storage is reused

    // Decodes the current row and moves to the next.
    void next(EventRecordFields &out)
    {
        pf::EvtRecordView view;
        if (!m_rows.next(view, &m_lastKey))
            return;
        if (!m_decoder)
            m_decoder = std::make_unique<EventRecordDecoder>(m_logName);
        m_decoder->decode(view, out);
    }

    // Moves past the rows at the front numbered `number` or lower, decoding none.
    void skipThrough(std::uint32_t number) { m_rows.skipThrough(number); }
    // The key of the row last decoded by next().
    qint64 lastKey() const { return m_lastKey; }
    bool keyOfNumber(std::uint32_t number, qint64 &key) const { return m_rows.keyOfNumber(number, key); }

private:
    QString m_logName;
    RawRecordTable m_rows;
    qint64 m_lastKey = 0;
    std::unique_ptr<EventRecordDecoder> m_decoder; // made on the first read: the texts of this computer
};

TEventLogProcessing::TEventLogProcessing(const QString &machineName)
    : TBaseEventLog(machineName)
{
    m_errorText = pf::sysErrorMessage(pf::ERROR_SUCCESS);
}

TEventLogProcessing::~TEventLogProcessing() = default;

bool TEventLogProcessing::Connect()
{
    m_errorText.clear();
    return true;
}

bool TEventLogProcessing::Disconnect()
{
    m_errorText = QStringLiteral("Interface disconnected");
    return true;
}

bool TEventLogProcessing::CheckInstalledDCOMService(int, const QString &)
{
    return true;
}

bool TEventLogProcessing::UninstallService(bool, const QString &)
{
    throw Exception(QStringLiteral(
        "Should never reach this code, can't uninstall a DCOM service when \"UseDcom\" is not checked"));
}

bool TEventLogProcessing::IsServiceInstalled()
{
    return true;
}

bool TEventLogProcessing::OpenEventLogData(const QString &logName, int &recordCount)
{
    // The previous log's rows go first: two logs are never held at once.
    m_table.reset();
    recordCount = 0;
    // Empty after a complete read: a text left here says why the read ended early.
    m_errorText.clear();
    m_logAbsent = false;
    QString why;
    if (!logKept(m_machineName, logName, &why)) {
        m_logAbsent = true;
        m_errorText = why;
        return false;
    }
    auto table = std::make_unique<Table>(logName);
    EventLogReadSummary summary;
    const bool ok = ReadRawEventLogRecords(
        m_machineName, logName, [&table](const pf::EvtRecordView &r) { table->append(r); }, &summary);
    if (!ok) {
        m_errorText = ThreadLastErrorText();
        return false;
    }
    if (!summary.complete())
        m_errorText = summary.endReason;
    recordCount =
        int(std::min<std::uint64_t>(table->count(), std::uint64_t(std::numeric_limits<int>::max())));
    m_table = std::move(table);
    return true;
}

bool TEventLogProcessing::CloseEventLogData()
{
    m_table.reset();
    m_errorText.clear();
    return true;
}

bool TEventLogProcessing::ReadEventLogRecord(std::uint32_t &RecordNumber, QDateTime &GeneratedDateTime,
                                             int &EventID, int &EventType, QString &EventCategory,
                                             QString &SourceName, QString &ComputerName, QString &Msg,
                                             QString &UserSid)
{
    if (!m_table || m_table->atEnd())
        return false;
    EventRecordFields &f = m_table->fields;
    m_table->next(f);
    RecordNumber = f.RecordNumber;
    GeneratedDateTime = f.TimeGenerated;
    EventID = f.EventID;
    EventType = f.EventType;
    EventCategory = f.Category.left(kEventCategoryWidth);
    SourceName = f.SourceName.left(kSourceNameWidth);
    ComputerName = f.ComputerName.left(kComputerNameWidth);
    Msg = f.Message;
    UserSid = f.UserSid.left(kUserSidWidth);
    return true;
}

bool TEventLogProcessing::ClearEventLog(const QString &logName, const QString &backupFileName)
{
    m_errorText.clear();
    const bool ok = ClearEventLogWithBackup(m_machineName, logName, backupFileName);
    if (!ok)
        m_errorText = ThreadLastErrorText();
    return ok;
}

bool TEventLogProcessing::LastRecordKey(qint64 &key)
{
    if (!m_table)
        return false;
    key = m_table->lastKey();
    return true;
}

bool TEventLogProcessing::RecordKeyOf(std::uint32_t number, qint64 &key)
{
    return m_table && m_table->keyOfNumber(number, key);
}

bool TEventLogProcessing::RecordNumberRange(std::uint32_t &oldest, std::uint32_t &newest)
{
    if (!m_table || m_table->count() == 0)
        return false;
    oldest = m_table->firstNumber();
    newest = m_table->lastNumber();
    return true;
}

bool TEventLogProcessing::SkipThrough(std::uint32_t number)
{
    if (!m_table)
        return false;
    m_table->skipThrough(number);
    return true;
}

std::uint64_t TEventLogProcessing::tableBytes() const
{
    return m_table ? m_table->bytes() : 0;
}

} // namespace quorvex::acquisition
