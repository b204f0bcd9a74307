#include "acquisition/EventLogAccess.h"

#include "acquisition/EventRecordReader.h"
#include "foundation/Exception.h"
#include "foundation/LogZul.h"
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
        ++m_count;
    }

    EventRecordFields fields; // the record last decoded; its storage is reused

    std::uint64_t count() const { return m_count; }
    std::uint64_t bytes() const { return m_bytes; }
    bool atEnd() const { return m_position >= m_count; }

    // Decodes the current row and moves to the next.
    void next(EventRecordFields &out)
    {
        if (!m_decoder)
            m_decoder = std::make_unique<EventRecordDecoder>(m_logName);
        if (m_offset >= m_blockUsed[m_block]) {
            ++m_block;
            m_offset = 0;
        }
        const char *row = m_blocks[m_block].get() + m_offset;
        Head head;
        std::memcpy(&head, row, sizeof head);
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
        m_offset += rowSize(head);
        ++m_position;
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
    static constexpr std::size_t kBlockSize = 1 << 20;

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
    auto table = std::make_unique<Table>(logName);
    EventLogReadSummary summary;
    const bool ok = ReadRawEventLogRecords(
        m_machineName, logName, [&table](const pf::EvtRecordView &r) { table->append(r); }, &summary);
    if (!ok) {
        m_errorText = LastErrorText();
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
        m_errorText = LastErrorText();
    return ok;
}

std::uint64_t TEventLogProcessing::tableBytes() const
{
    return m_table ? m_table->bytes() : 0;
}

} // namespace quorvex::acquisition
