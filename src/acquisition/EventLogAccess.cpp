#include "acquisition/EventLogAccess.h"

#include "acquisition/EventRecordReader.h"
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

// The rows of the open log: for each record the fixed values and the bytes of its names, SID and
// strings, back to back in blocks of 1 MiB (no block is ever moved, so appending never copies
// what is there). A row is rebuilt into an EvtRecordView for decoding.
class TEventLogProcessing::Table
{
public:
    explicit Table(const QString &logName)
        : m_logName(logName)
    {}

    void append(const pf::EvtRecordView &r)
    {
        const Head head{r.recordNumber,
                        r.timeGenerated,
                        r.eventId,
                        r.eventType,
                        r.eventCategory,
                        r.numStrings,
                        0,
                        std::uint32_t(r.sourceName.size()),
                        std::uint32_t(r.computerName.size()),
                        std::uint32_t(r.sid.size()),
                        std::uint32_t(r.strings.size())};
        const std::size_t size = rowSize(head);
        if (m_blocks.empty() || kBlockSize - m_used < size) {
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(std::max(kBlockSize, size)));
            m_blockUsed.push_back(0);
            m_used = 0;
        }
        char *out = m_blocks.back().get() + m_used;
        std::memcpy(out, &head, sizeof head);
        char *p = out + sizeof head;
        for (const QByteArrayView part : {r.sourceName, r.computerName, r.sid, r.strings}) {
            if (!part.isEmpty())
                std::memcpy(p, part.data(), size_t(part.size()));
            p += part.size();
        }
        m_used += size;
        m_blockUsed.back() = m_used;
        m_bytes += size;
        if (m_count == 0)
            m_firstNumber = r.recordNumber;
        m_lastNumber = r.recordNumber;
        ++m_count;
    }

    std::uint32_t firstNumber() const { return m_firstNumber; }
    std::uint32_t lastNumber() const { return m_lastNumber; }

    EventRecordFields fields; // the record last decoded; its storage is reused

    std::uint64_t count() const { return m_count; }
    std::uint64_t bytes() const { return m_bytes; }
    bool atEnd() const { return m_position >= m_count; }

    // Decodes the current row and moves to the next.
    void next(EventRecordFields &out)
    {
        Cursor c{m_block, m_offset};
        const Head head = headAt(c);
        decode(c, head, out);
        m_lastKey = keyAt(c, head);
        m_offset = c.offset + rowSize(head);
        m_block = c.block;
        ++m_position;
    }

    // Moves past the rows at the front numbered `number` or lower, decoding none.
    void skipThrough(std::uint32_t number)
    {
        while (!atEnd()) {
            Cursor c{m_block, m_offset};
            const Head head = headAt(c);
            if (head.recordNumber > number)
                return;
            m_block = c.block;
            m_offset = c.offset + rowSize(head);
            ++m_position;
        }
    }

    // The key of the row last decoded by next().
    qint64 lastKey() const { return m_lastKey; }

    // The key of the row of that record number, the reading left where it is; false without one.
    bool keyOfNumber(std::uint32_t number, qint64 &key)
    {
        Cursor c{0, 0};
        for (std::uint64_t i = 0; i < m_count; ++i) {
            const Head head = headAt(c);
            if (head.recordNumber == number) {
                key = keyAt(c, head);
                return true;
            }
            if (head.recordNumber > number)
                return false; // numbers grow from the oldest record on
            c.offset += rowSize(head);
        }
        return false;
    }

private:
    struct Head
    {
        std::uint32_t recordNumber;
        std::uint32_t timeGenerated;
        std::uint32_t eventId;
        std::uint16_t eventType;
        std::uint16_t eventCategory;
        std::uint16_t numStrings;
        std::uint16_t reserved;
        std::uint32_t sourceBytes;
        std::uint32_t computerBytes;
        std::uint32_t sidBytes;
        std::uint32_t stringBytes;
    };
    struct Cursor
    {
        std::size_t block;
        std::size_t offset;
    };
    static constexpr std::size_t kBlockSize = 1 << 20;

    // The head of the row at c, moving c to the next block first when its block is used up.
    Head headAt(Cursor &c) const
    {
        if (c.offset >= m_blockUsed[c.block]) {
            ++c.block;
            c.offset = 0;
        }
        Head head;
        std::memcpy(&head, m_blocks[c.block].get() + c.offset, sizeof head);
        return head;
    }

    // FNV-1a over what the log stores of the record (its number aside): stable across runs,
    // builds and message files.
    qint64 keyAt(const Cursor &c, const Head &head) const
    {
        quint64 hash = 0xcbf29ce484222325ULL;
        const auto add = [&hash](const void *data, std::size_t size) {
            const auto *bytes = static_cast<const unsigned char *>(data);
            for (std::size_t i = 0; i < size; ++i) {
                hash ^= bytes[i];
                hash *= 0x100000001b3ULL;
            }
        };
        const std::uint32_t fixed[] = {head.timeGenerated, head.eventId,    head.eventType,
                                       head.eventCategory, head.numStrings, head.sourceBytes,
                                       head.computerBytes, head.sidBytes,   head.stringBytes};
        add(fixed, sizeof fixed);
        add(m_blocks[c.block].get() + c.offset + sizeof(Head),
            std::size_t(head.sourceBytes) + head.computerBytes + head.sidBytes + head.stringBytes);
        return qint64(hash);
    }

    void decode(const Cursor &c, const Head &head, EventRecordFields &out)
    {
        if (!m_decoder)
            m_decoder = std::make_unique<EventRecordDecoder>(m_logName);
        const char *row = m_blocks[c.block].get() + c.offset;
        pf::EvtRecordView view;
        view.recordNumber = head.recordNumber;
        view.timeGenerated = head.timeGenerated;
        view.eventId = head.eventId;
        view.eventType = head.eventType;
        view.eventCategory = head.eventCategory;
        view.numStrings = head.numStrings;
        const char *p = row + sizeof head;
        view.sourceName = QByteArrayView(p, head.sourceBytes);
        p += head.sourceBytes;
        view.computerName = QByteArrayView(p, head.computerBytes);
        p += head.computerBytes;
        view.sid = head.sidBytes ? QByteArrayView(p, head.sidBytes) : QByteArrayView();
        p += head.sidBytes;
        view.strings = head.stringBytes ? QByteArrayView(p, head.stringBytes) : QByteArrayView();
        m_decoder->decode(view, out);
    }

    static std::size_t rowSize(const Head &h)
    {
        const std::size_t raw =
            sizeof(Head) + std::size_t(h.sourceBytes) + h.computerBytes + h.sidBytes + h.stringBytes;
        return (raw + 7) & ~std::size_t(7);
    }

    QString m_logName;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<std::size_t> m_blockUsed;
    std::size_t m_used = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_count = 0;
    std::uint32_t m_firstNumber = 0;
    std::uint32_t m_lastNumber = 0;
    qint64 m_lastKey = 0;

    std::size_t m_block = 0;
    std::size_t m_offset = 0;
    std::uint64_t m_position = 0;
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
