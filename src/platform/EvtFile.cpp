/*
 * Reads, writes and clears event log files made of a fixed header followed by a ring of
 * little-endian records, with an end-of-file record marking where the ring stops.
 * EvtRecordView::parse checks one record's frame and slices its parts in place, while EvtRecord
 * copies those parts into owned strings and encodes them back. EvtReader maps a file or holds
 * given bytes, checks the header, rebuilds the ring offsets from end-of-file records when the
 * header is marked dirty, and walks records lazily, caching each record's offset so peek, next and
 * seek can go back to them. EvtWriter keeps a whole file image in memory, makes room for each
 * appended record by growing the image or giving up the oldest records, and publishes the image
 * with a rename. A SIGBUS handler turns a mapping cut short by another program into a "file
 * changed" error rather than ending the process.
 */
#include "platform/EvtFile.h"

#include "platform/PlainFile.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace quorvex::platform {

namespace {

namespace F = EvtRecordField;

// Reads an unaligned little-endian DWORD; every header and record field goes through these four
// helpers, so the format stays little-endian on any host.
quint32 rd32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

quint16 rd16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

void wr32(char *p, quint32 v)
{
    qToLittleEndian<quint32>(v, p);
}

void wr16(char *p, quint16 v)
{
    qToLittleEndian<quint16>(v, p);
}

// Rounds up to the next multiple of 4: 0x35 becomes 0x38, and 0x38 stays 0x38.
constexpr quint64 align4(quint64 n)
{
    return (n + 3) & ~quint64(3);
}

// Sets the last error and hands the same code back, so a caller can set and return it in one
// statement.
WinError failWith(WinError code)
{
    setLastError(code);
    return code;
}

// Formats a value for error texts: 48 becomes "0x30".
QString hex(quint64 v)
{
    return QStringLiteral("0x") + QString::number(v, 16);
}

// Offset just past the NUL of the UTF-16 string starting at `from`, or 0 when it has none
// before `end`.
quint32 endOfUtf16z(const char *base, quint32 from, quint32 end)
{
    // Steps in 2-byte units from `from`, so a NUL counts only at an even distance from the
    // string's start, and `p + 2 <= end` keeps both of its bytes before `end`. With from 0x38 and
    // end 0x40, the pairs at 0x38, 0x3A, 0x3C and 0x3E are checked.
    for (quint32 p = from; p + 2 <= end; p += 2) {
        if (base[p] == 0 && base[p + 1] == 0)
            return p + 2;
    }
    return 0;
}

// Takes size/2 code units, so an odd last byte is dropped, and converts them into `s`, reusing its
// storage.
void setFromUtf16le(QString &s, QByteArrayView v)
{
    const qsizetype n = v.size() / 2;
    s.resize(n);
    if (n)
        qFromLittleEndian<quint16>(v.data(), n, s.data());
}

// Resizes first, so an empty view leaves `b` empty, and copies only when there is something to
// copy.
void setBytes(QByteArray &b, QByteArrayView v)
{
    b.resize(v.size());
    if (!v.isEmpty())
        std::memcpy(b.data(), v.data(), size_t(v.size()));
}

// Writes `s` as little-endian code units plus a two-byte NUL and returns the byte just past it;
// the caller must supply 2 * size + 2 bytes, e.g. 6 for "Hi".
char *putUtf16z(char *out, const QString &s)
{
    const qsizetype n = s.size();
    if (n)
        qToLittleEndian<quint16>(s.constData(), n, out);
    out += 2 * n;
    out[0] = out[1] = 0;
    return out + 2;
}

quint32 nextRecordNumber(quint32 n)
{
    // Record numbers skip 0 when the counter wraps: 0 means "no records".
    return n == 0xFFFFFFFFu ? 1 : n + 1;
}

// Lays out the size, the four markers, the header's start, end, current and oldest values, and the
// size once more. Readers look for this record at the end offset, and recoverFromEofRecord reads
// the four values back from 0x14 onward in this same order.
void encodeEofRecord(char *out, const EvtHeader &h)
{
    wr32(out, kEvtEofRecordSize);
    for (int i = 0; i < 4; ++i)
        wr32(out + 4 + 4 * i, kEvtEofMarkers[i]);
    wr32(out + 0x14, h.startOffset);
    wr32(out + 0x18, h.endOffset);
    wr32(out + 0x1C, h.currentRecordNumber);
    wr32(out + 0x20, h.oldestRecordNumber);
    wr32(out + 0x24, kEvtEofRecordSize);
}

// Writes a whole file under a temporary name beside `path`, flushes it to the disk and then
// publishes it: renamed over the path, or linked to it when an existing file must be kept.
WinError writeFileAtomically(const QString &path, QByteArrayView bytes, bool replace)
{
    // The process id and the counter keep temporary names apart within and across processes, and
    // O_EXCL makes the open fail rather than reuse a file left over under the same name.
    static std::atomic<int> counter{0};
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + ".new-" + QByteArray::number(qint64(::getpid())) + '-' +
                            QByteArray::number(counter.fetch_add(1));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return winErrorFromErrno(errno);
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    int savedErrno = 0;
    // Loops over short writes and retries after EINTR; a write that returns 0 counts as EIO so the
    // loop cannot spin.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            savedErrno = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= n;
    }
    // Flushes before publishing, so the target name never points at data still on its way to the
    // disk.
    if (!savedErrno && ::fsync(fd) != 0)
        savedErrno = errno;
    // A close error is kept only when nothing failed before it, so the first failure is the one
    // reported.
    if (::close(fd) != 0 && !savedErrno)
        savedErrno = errno;
    if (!savedErrno) {
        // Renaming replaces the target in one step; link fails with EEXIST when the target exists,
        // so the keeping mode never overwrites. After a link the temporary name is removed either
        // way, since the target now holds the data under its own name.
        if (replace) {
            if (::rename(temp.constData(), target.constData()) != 0)
                savedErrno = errno;
        } else {
            if (::link(temp.constData(), target.constData()) != 0)
                savedErrno = errno;
            ::unlink(temp.constData());
        }
    }
    // On failure the temporary file is removed; EEXIST from link becomes ERROR_ALREADY_EXISTS, and
    // other errors go through winErrorFromErrno.
    if (savedErrno) {
        ::unlink(temp.constData());
        return savedErrno == EEXIST ? ERROR_ALREADY_EXISTS : winErrorFromErrno(savedErrno);
    }
    // The rename itself must reach the disk too.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    // Failing to open or flush the directory is ignored: the file is already in place under its
    // name.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return ERROR_SUCCESS;
}

} // namespace

// ---- header

QByteArray EvtHeader::encode() const
{
    // Writes the 12 header fields as consecutive DWORDs in the order readHeader reads them back;
    // fileSize and recovered are not written.
    QByteArray b(kEvtHeaderSize, '\0');
    char *p = b.data();
    const quint32 fields[12] = {headerSize,  signature, majorVersion,        minorVersion,
                                startOffset, endOffset, currentRecordNumber, oldestRecordNumber,
                                maxSize,     flags,     retention,           endHeaderSize};
    for (int i = 0; i < 12; ++i)
        wr32(p + 4 * i, fields[i]);
    return b;
}

// Names the standard event types; any other value prints as four hex digits, so 0x20 becomes
// "0x0020".
QString evtTypeName(quint16 eventType)
{
    switch (eventType) {
    case EVENTLOG_SUCCESS:
        return QStringLiteral("Success");
    case EVENTLOG_ERROR_TYPE:
        return QStringLiteral("Error");
    case EVENTLOG_WARNING_TYPE:
        return QStringLiteral("Warning");
    case EVENTLOG_INFORMATION_TYPE:
        return QStringLiteral("Information");
    case EVENTLOG_AUDIT_SUCCESS:
        return QStringLiteral("Audit Success");
    case EVENTLOG_AUDIT_FAILURE:
        return QStringLiteral("Audit Failure");
    default:
        return QStringLiteral("0x%1").arg(eventType, 4, 16, QChar(u'0'));
    }
}

// ---- record view

WinError EvtRecordView::parse(QByteArrayView record, QString *why)
{
    // Stores the reason when the caller asked for one and always yields the corrupt-file code, so
    // each check below is a single return.
    auto bad = [why](const QString &reason) {
        if (why)
            *why = reason;
        return ERROR_EVENTLOG_FILE_CORRUPT;
    };
    const char *p = record.data();
    const qsizetype size = record.size();
    // The fixed part must be present before any field in it is read.
    if (size < qsizetype(kEvtMinRecordSize))
        return bad(QStringLiteral("the record is shorter than its fixed part"));
    length = rd32(p + F::Length);
    // The stated length must equal the size of the view exactly, so the caller has to pass one
    // record, no more and no less.
    if (length != size || length % 4 != 0)
        return bad(QStringLiteral("the record length %1 is not valid").arg(hex(length)));
    if (rd32(p + F::Reserved) != kEvtSignature)
        return bad(QStringLiteral("the record has no LfLe signature"));
    // The last DWORD repeats the length; a mismatch means the frame is broken.
    if (rd32(p + length - 4) != length)
        return bad(QStringLiteral("the trailing length %1 differs from the length %2")
                       .arg(hex(rd32(p + length - 4)), hex(length)));

    recordNumber = rd32(p + F::RecordNumber);
    timeGenerated = rd32(p + F::TimeGenerated);
    timeWritten = rd32(p + F::TimeWritten);
    eventId = rd32(p + F::EventID);
    eventType = rd16(p + F::EventType);
    numStrings = rd16(p + F::NumStrings);
    eventCategory = rd16(p + F::EventCategory);
    reservedFlags = rd16(p + F::ReservedFlags);
    closingRecordNumber = rd32(p + F::ClosingRecordNumber);

    // The body stops before the trailing length, so no name, string or data part can reach into
    // it.
    const quint32 bodyEnd = length - 4;
    // The source name starts right after the fixed part and the computer name right after the
    // source name's NUL; the views leave out the NULs. A source name "A" takes 4 bytes, so
    // sourceEnd is 4 past the fixed part and the view is 2 bytes long.
    const quint32 sourceEnd = endOfUtf16z(p, kEvtRecordFixedSize, bodyEnd);
    if (!sourceEnd)
        return bad(QStringLiteral("the source name has no end"));
    const quint32 computerEnd = endOfUtf16z(p, sourceEnd, bodyEnd);
    if (!computerEnd)
        return bad(QStringLiteral("the computer name has no end"));
    sourceName = QByteArrayView(p + kEvtRecordFixedSize, sourceEnd - 2 - kEvtRecordFixedSize);
    computerName = QByteArrayView(p + sourceEnd, computerEnd - 2 - sourceEnd);

    // Every part lies between the fixed part and the trailing length; an absent part (length
    // 0) is not looked at, whatever its offset.
    auto inBody = [bodyEnd](quint64 offset, quint64 len) {
        // Sums in 64 bits so an offset near 2^32 cannot wrap: offset 0xFFFFFFF0 with length 0x20
        // gives a sum past 2^32 that fails the test, rather than a small number that passes.
        return offset >= kEvtRecordFixedSize && offset + len <= bodyEnd;
    };
    const quint32 sidLength = rd32(p + F::UserSidLength);
    const quint32 sidOffset = rd32(p + F::UserSidOffset);
    if (sidLength && !inBody(sidOffset, sidLength))
        return bad(QStringLiteral("the SID (offset %1, length %2) lies outside the record")
                       .arg(hex(sidOffset), hex(sidLength)));
    // With length 0 the SID view is empty whatever offset the record holds.
    sid = sidLength ? QByteArrayView(p + sidOffset, sidLength) : QByteArrayView();

    const quint32 stringOffset = rd32(p + F::StringOffset);
    // Cleared first, so a view used again does not keep the previous record's strings when this
    // one has none.
    strings = QByteArrayView();
    if (numStrings) {
        // Only the start is checked here; the end of each string is bounded by endOfUtf16z against
        // bodyEnd.
        if (!inBody(stringOffset, 0))
            return bad(
                QStringLiteral("the strings (offset %1) lie outside the record").arg(hex(stringOffset)));
        quint32 end = stringOffset;
        // The strings lie back to back, each starting right after the previous NUL, and the view
        // covers all of them including the last NUL.
        for (int i = 0; i < numStrings; ++i) {
            end = endOfUtf16z(p, end, bodyEnd);
            if (!end)
                return bad(QStringLiteral("string %1 of %2 has no end").arg(i + 1).arg(numStrings));
        }
        strings = QByteArrayView(p + stringOffset, end - stringOffset);
    }

    const quint32 dataLength = rd32(p + F::DataLength);
    const quint32 dataOffset = rd32(p + F::DataOffset);
    if (dataLength && !inBody(dataOffset, dataLength))
        return bad(QStringLiteral("the data (offset %1, length %2) lie outside the record")
                       .arg(hex(dataOffset), hex(dataLength)));
    // As with the SID, a zero length gives an empty view whatever the offset says.
    data = dataLength ? QByteArrayView(p + dataOffset, dataLength) : QByteArrayView();
    return ERROR_SUCCESS;
}

// ---- record

quint64 EvtRecord::encodedSize() const
{
    // Follows encodeInto byte for byte: the fixed part and both names with their NULs, rounded up
    // to 4, then the SID, the strings with their NULs and the data, rounded up to 4 again, then
    // the trailing length. Names "A" and "PC" add 4 + 6 = 10 bytes before the first round-up.
    quint64 n =
        kEvtRecordFixedSize + 2 * quint64(sourceName.size() + 1) + 2 * quint64(computerName.size() + 1);
    n = align4(n) + quint64(sid.size());
    for (const QString &s : strings)
        n += 2 * quint64(s.size() + 1);
    n += quint64(data.size());
    return align4(n) + 4;
}

bool EvtRecord::isEncodable() const
{
    // The string count goes into a 16-bit field, and the length must fit a 32-bit field as a
    // multiple of 4, so 0xFFFFFFFC is the largest length allowed.
    return strings.size() <= 0xFFFF && encodedSize() <= 0xFFFFFFFCu;
}

// `out` must hold encodedSize() bytes. Zeroing it first makes every padding byte 0, and the fixed
// fields are written last because the offsets are known only once the body is laid out.
void EvtRecord::encodeInto(char *out) const
{
    const quint32 length = quint32(encodedSize());
    std::memset(out, 0, length);
    char *p = putUtf16z(out + kEvtRecordFixedSize, sourceName);
    p = putUtf16z(p, computerName);
    // Rounds up to 4 after the names, the same round-up encodedSize makes, so the SID starts on a
    // 4-byte boundary.
    p = out + align4(quint32(p - out));
    const quint32 sidOffset = quint32(p - out);
    if (!sid.isEmpty())
        std::memcpy(p, sid.constData(), size_t(sid.size()));
    p += sid.size();
    const quint32 stringOffset = quint32(p - out);
    for (const QString &s : strings)
        p = putUtf16z(p, s);
    // The data follows the strings without padding; the final round-up in encodedSize leaves zero
    // bytes between the data and the trailing length.
    const quint32 dataOffset = quint32(p - out);
    if (!data.isEmpty())
        std::memcpy(p, data.constData(), size_t(data.size()));

    wr32(out + F::Length, length);
    wr32(out + F::Reserved, kEvtSignature);
    wr32(out + F::RecordNumber, recordNumber);
    wr32(out + F::TimeGenerated, timeGenerated);
    wr32(out + F::TimeWritten, timeWritten);
    wr32(out + F::EventID, eventId);
    wr16(out + F::EventType, eventType);
    // The count is cut to 16 bits here; encode checks isEncodable and append checks the count
    // before either calls this.
    wr16(out + F::NumStrings, quint16(strings.size()));
    wr16(out + F::EventCategory, eventCategory);
    wr16(out + F::ReservedFlags, reservedFlags);
    wr32(out + F::ClosingRecordNumber, closingRecordNumber);
    wr32(out + F::StringOffset, stringOffset);
    wr32(out + F::UserSidLength, quint32(sid.size()));
    wr32(out + F::UserSidOffset, sidOffset);
    wr32(out + F::DataLength, quint32(data.size()));
    wr32(out + F::DataOffset, dataOffset);
    wr32(out + length - 4, length);
}

QByteArray EvtRecord::encode() const
{
    // An empty array is the only sign that the record cannot be encoded.
    if (!isEncodable())
        return {};
    QByteArray b(qsizetype(encodedSize()), Qt::Uninitialized);
    encodeInto(b.data());
    return b;
}

// Copies every part out of the view into owned members, so the record stays usable after the
// buffer the view pointed into is gone. The strings are resized to numStrings and filled in order
// by forEachString.
void EvtRecord::assign(const EvtRecordView &v)
{
    recordNumber = v.recordNumber;
    timeGenerated = v.timeGenerated;
    timeWritten = v.timeWritten;
    eventId = v.eventId;
    eventType = v.eventType;
    eventCategory = v.eventCategory;
    reservedFlags = v.reservedFlags;
    closingRecordNumber = v.closingRecordNumber;
    setFromUtf16le(sourceName, v.sourceName);
    setFromUtf16le(computerName, v.computerName);
    setBytes(sid, v.sid);
    setBytes(data, v.data);
    strings.resize(v.numStrings);
    qsizetype i = 0;
    v.forEachString([&](QByteArrayView s) { setFromUtf16le(strings[i++], s); });
}

// On a parse failure the record keeps its earlier contents and only the error (and `why`) comes
// back.
WinError EvtRecord::decode(QByteArrayView record, QString *why)
{
    EvtRecordView view;
    const WinError e = view.parse(record, why);
    if (e == ERROR_SUCCESS)
        assign(view);
    return e;
}

// ---- the guard of mapped files

namespace {

// A mapped log can shrink under the reader: another program copies a file over it or cuts it
// (our own writers replace files by renaming, which leaves a mapping alone). Touching a page past
// the new end raises SIGBUS. The handler puts zero-filled pages where the lost ones were, so the
// reader sees a damaged record, learns that its file changed and says so, and the process
// goes on. Only ranges registered here are touched; any other SIGBUS goes where it went before.
struct GuardedRange
{
    // begin 0 marks a free slot; the handler sets lost when it replaced pages inside the range.
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::size_t> size{0};
    std::atomic<bool> lost{false};
};
// A fixed table that the handler scans without locks; at most this many mappings are guarded at
// once.
constexpr int kGuardedRanges = 512;
GuardedRange g_ranges[kGuardedRanges];
struct sigaction g_previousSigbus;
// Used until guardMapping reads the real page size on its first call.
std::uintptr_t g_pageSize = 4096;

// Finds the guarded range that holds the faulting address, then maps zero-filled, read-only
// private pages from the faulting page to the range's end rounded up to a page, so the retried
// access reads zeros. With 4096-byte pages, a range at 0x10000 of size 0x5000 and a fault at
// 0x12345, pages 0x12000 to 0x15000 (0x3000 bytes) are replaced.
void onSigbus(int sig, siginfo_t *info, void *context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardedRange &r : g_ranges) {
        const std::uintptr_t begin = r.begin.load(std::memory_order_acquire);
        const std::size_t size = r.size.load(std::memory_order_acquire);
        if (!begin || address < begin || address >= begin + size)
            continue;
        const std::uintptr_t page = address & ~(g_pageSize - 1);
        const std::uintptr_t end = (begin + size + g_pageSize - 1) & ~(g_pageSize - 1);
        if (::mmap(reinterpret_cast<void *>(page), end - page, PROT_READ,
                   MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED) {
            r.lost.store(true, std::memory_order_release);
            return;
        }
        // When the pages cannot be replaced, the signal goes on to the previous handler below.
        break;
    }
    // Passes the signal on to whatever handled SIGBUS before: a SA_SIGINFO handler, a plain
    // handler, or else the default action, restored and raised again so the process ends as it
    // would have without this guard.
    if ((g_previousSigbus.sa_flags & SA_SIGINFO) && g_previousSigbus.sa_sigaction) {
        g_previousSigbus.sa_sigaction(sig, info, context);
    } else if (g_previousSigbus.sa_handler != SIG_DFL && g_previousSigbus.sa_handler != SIG_IGN) {
        g_previousSigbus.sa_handler(sig);
    } else {
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
}

// The slot that guards a mapping, or -1 when all are taken (the mapping then goes unguarded).
int guardMapping(const void *base, qint64 size)
{
    // Installs the handler once, on the first guarded mapping. SA_NODEFER keeps SIGBUS unblocked
    // while the handler runs, so the raise in its last branch is delivered at once.
    static std::once_flag installed;
    std::call_once(installed, [] {
        g_pageSize = std::uintptr_t(::sysconf(_SC_PAGESIZE));
        struct sigaction action = {};
        action.sa_sigaction = onSigbus;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_previousSigbus);
    });
    // Claims the first free slot. size and lost are stored before begin is published by the
    // compare-exchange, so a handler that sees the new begin also sees its size; a slot taken by
    // another thread in between is skipped.
    for (int i = 0; i < kGuardedRanges; ++i) {
        std::uintptr_t expected = 0;
        GuardedRange &r = g_ranges[i];
        if (r.begin.load(std::memory_order_relaxed) == 0) {
            r.lost.store(false, std::memory_order_relaxed);
            r.size.store(std::size_t(size), std::memory_order_release);
            if (r.begin.compare_exchange_strong(expected, reinterpret_cast<std::uintptr_t>(base),
                                                std::memory_order_acq_rel))
                return i;
        }
    }
    return -1;
}

// A slot of -1 (an unguarded mapping) is ignored; zeroing begin frees the slot for the handler and
// for guardMapping.
void unguardMapping(int slot)
{
    if (slot >= 0)
        g_ranges[slot].begin.store(0, std::memory_order_release);
}

// False for an unguarded mapping, since nothing can record a loss for it.
bool mappingLost(int slot)
{
    return slot >= 0 && g_ranges[slot].lost.load(std::memory_order_acquire);
}

} // namespace

// ---- reader

EvtReader::EvtReader() = default;
EvtReader::~EvtReader()
{
    close();
}

// Unguards before unmapping, so a later SIGBUS at the old address is not taken for this log, then
// resets every member so the reader can open again. open, openData and the destructor all start
// here.
void EvtReader::close()
{
    unguardMapping(m_guard);
    m_guard = -1;
    if (m_mapped)
        m_file.unmap(const_cast<uchar *>(m_base));
    m_mapped = false;
    m_file.close();
    m_memory.clear();
    m_base = nullptr;
    m_size = 0;
    m_header = EvtHeader();
    m_errorText.clear();
    m_offsets.clear();
    m_walked = 0;
    m_done = false;
    m_damage = ERROR_SUCCESS;
    m_damageText.clear();
    m_position = 0;
    m_loadedIndex = -1;
}

// When the handler replaced pages of this mapping, any corruption found is reported as a changed
// file, and m_damage is set so later loads give the same answer.
WinError EvtReader::fail(WinError code, const QString &why)
{
    if (mappingLost(m_guard) && code == ERROR_EVENTLOG_FILE_CORRUPT) {
        code = ERROR_EVENTLOG_FILE_CHANGED;
        m_damage = code;
        m_damageText = QStringLiteral("the file was cut short by another program while it was being read");
        m_errorText = m_damageText;
        setLastError(code);
        return code;
    }
    m_errorText = why;
    setLastError(code);
    return code;
}

// A file shorter than a header is not mapped: m_base stays null and openMapped reports it as too
// short.
WinError EvtReader::open(const QString &path)
{
    close();
    QString why;
    if (const WinError e = openPlainFile(m_file, path, &why))
        return fail(e, why);
    m_size = m_file.size();
    if (m_size >= qint64(kEvtHeaderSize)) {
        // Maps the whole file at once, since records may be read from anywhere in the ring.
        m_base = m_file.map(0, m_size);
        m_mapped = m_base != nullptr;
        if (m_mapped) {
            m_guard = guardMapping(m_base, m_size);
            // Most opens walk the whole file: asking for it up front halves the time an export
            // of a million records spends on page faults.
            ::madvise(const_cast<uchar *>(m_base), size_t(m_size), MADV_WILLNEED);
        } else {
            // Not mappable (a file system without mappings): read it instead.
            m_memory = m_file.readAll();
            m_base = reinterpret_cast<const uchar *>(m_memory.constData());
            m_size = m_memory.size();
        }
    }
    return openMapped();
}

// Keeps `bytes` as m_memory for the reader's lifetime and reads from it as it would from a
// mapping.
WinError EvtReader::openData(const QByteArray &bytes)
{
    close();
    m_memory = bytes;
    m_base = reinterpret_cast<const uchar *>(m_memory.constData());
    m_size = m_memory.size();
    return openMapped();
}

// No bounds check: callers keep offset + 4 within the file.
quint32 EvtReader::u32At(quint32 offset) const
{
    return qFromLittleEndian<quint32>(m_base + offset);
}

// Bytes from `from` forward to `to`, wrapping from the end of the file to the end of the header.
// With a file of 0x1000 the ring is 0xFD0, and from 0xF00 to 0x100 gives 0xFD0 - 0xE00 = 0x1D0
// (0x100 to the end plus 0xD0 after the header).
quint32 EvtReader::ringDistance(quint32 from, quint32 to) const
{
    const quint32 ring = quint32(m_size) - kEvtHeaderSize;
    return to >= from ? to - from : ring - (from - to);
}

// A record's fixed part never splits over the end of the file, so when fewer bytes than the fixed
// part remain there, the record really starts at the beginning of the ring and the tail is
// padding.
quint32 EvtReader::recordStart(quint32 offset) const
{
    return quint32(m_size) - offset < kEvtRecordFixedSize ? kEvtHeaderSize : offset;
}

// Copies from `offset` to the end of the file and continues at the ring's start with the rest.
void EvtReader::readRing(quint32 offset, char *out, quint32 size) const
{
    // Callers keep size below the ring's size, so one turn at most.
    const quint32 first = qMin<quint32>(size, quint32(m_size) - offset);
    std::memcpy(out, m_base + offset, first);
    std::memcpy(out + first, m_base + kEvtHeaderSize, size - first);
}

// Both size fields and all four markers must match; any mismatch means no end-of-file record sits
// here.
bool EvtReader::isEofRecordAt(quint32 offset) const
{
    // The end-of-file record may run over the end of the file like any record.
    char eof[kEvtEofRecordSize];
    readRing(offset, eof, kEvtEofRecordSize);
    if (rd32(eof) != kEvtEofRecordSize || rd32(eof + 0x24) != kEvtEofRecordSize)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (rd32(eof + 4 + 4 * i) != kEvtEofMarkers[i])
            return false;
    }
    return true;
}

// Reads the 12 DWORDs in the order encode writes them. The header counts as valid only when both
// size fields equal the header size and the signature matches; openMapped checks the version
// itself.
bool EvtReader::readHeader()
{
    const char *p = reinterpret_cast<const char *>(m_base);
    quint32 f[12];
    for (int i = 0; i < 12; ++i)
        f[i] = rd32(p + 4 * i);
    EvtHeader &h = m_header;
    h.headerSize = f[0];
    h.signature = f[1];
    h.majorVersion = f[2];
    h.minorVersion = f[3];
    h.startOffset = f[4];
    h.endOffset = f[5];
    h.currentRecordNumber = f[6];
    h.oldestRecordNumber = f[7];
    h.maxSize = f[8];
    h.flags = f[9];
    h.retention = f[10];
    h.endHeaderSize = f[11];
    h.fileSize = m_size;
    return h.headerSize == kEvtHeaderSize && h.endHeaderSize == kEvtHeaderSize &&
           h.signature == kEvtSignature;
}

// Scans every 4-aligned offset after the header for end-of-file records whose own end offset names
// the place they were found.
bool EvtReader::recoverFromEofRecord()
{
    // Stale end-of-file records may linger in the space that records gave up, and a log
    // cleared in place restarts its numbers below those of the old records still further on.
    // So the newest one whose records lead from its start offset to itself holds the truth.
    struct Candidate
    {
        quint32 values[4]; // start, end, current, oldest
    };
    std::vector<Candidate> found;
    const char *p = reinterpret_cast<const char *>(m_base);
    // `off + 4 <= size` keeps the first DWORD in the file; isEofRecordAt reads the rest through
    // the ring.
    for (quint32 off = kEvtHeaderSize; off + 4 <= quint32(m_size); off += 4) {
        if (rd32(p + off) != kEvtEofRecordSize || !isEofRecordAt(off))
            continue;
        Candidate c;
        char eof[kEvtEofRecordSize];
        readRing(off, eof, kEvtEofRecordSize);
        for (int i = 0; i < 4; ++i)
            c.values[i] = rd32(eof + 0x14 + 4 * i);
        // A record whose end offset points elsewhere cannot be the end of the ring and is dropped.
        if (c.values[1] == off)
            found.push_back(c);
    }
    if (found.empty())
        return false;
    // Compares numbers in serial order, so wrapped numbers still count as newer: with newest
    // 0xFFFFFFF0 and a candidate of 5, 5 - 0xFFFFFFF0 = 0x15 is below 2^31, so 5 becomes the
    // newest.
    quint32 newest = found.front().values[2];
    for (const Candidate &c : found) {
        if (c.values[2] - newest < 0x80000000u)
            newest = c.values[2];
    }
    // Orders candidates by distance back from the newest, newest first; the stable sort keeps scan
    // order for equal numbers.
    std::stable_sort(found.begin(), found.end(), [newest](const Candidate &a, const Candidate &b) {
        return newest - a.values[2] < newest - b.values[2];
    });
    // Takes a candidate's four values into the header and marks it as recovered.
    auto use = [this](const Candidate &c) {
        m_header.startOffset = c.values[0];
        m_header.endOffset = c.values[1];
        m_header.currentRecordNumber = c.values[2];
        m_header.oldestRecordNumber = c.values[3];
        m_header.recovered = true;
    };
    // A few tries bound the time a file full of fakes can take; when none leads anywhere, the
    // newest stands and the walk reports the damage.
    const size_t tries = qMin<size_t>(found.size(), 8);
    // Each try walks the records from the candidate's start offset and succeeds only when the walk
    // lands exactly on its end offset.
    for (size_t i = 0; i < tries; ++i) {
        use(found[i]);
        if (walksToEndOffset())
            return true;
    }
    // Returns true even when no candidate walked through, so open goes on and later loads report
    // where the records break.
    use(found.front());
    return true;
}

// Ring offsets are 4-aligned and lie from the end of the header up to, not including, the end of
// the file.
bool EvtReader::isRingOffset(quint32 offset) const
{
    return offset >= kEvtHeaderSize && offset < m_size && offset % 4 == 0;
}

// The walk's offset list begins with the start offset; a log whose start equals its end is empty
// and done at once.
void EvtReader::resetWalk()
{
    m_offsets.assign(1, m_header.startOffset);
    m_walked = 0;
    m_done = m_header.startOffset == m_header.endOffset;
    m_damage = ERROR_SUCCESS;
    m_damageText.clear();
    m_position = 0;
    m_loadedIndex = -1;
}

// Checks both offsets first because loadAt reads at them. The walk state is reset before and
// after, so a trial leaves no records, damage or error text behind.
bool EvtReader::walksToEndOffset()
{
    if (!isRingOffset(m_header.startOffset) || !isRingOffset(m_header.endOffset))
        return false;
    resetWalk();
    // An index past any record: the walk checks every record's frame up to the end offset.
    const bool reached = loadAt(0xFFFFFFFEu) == ERROR_HANDLE_EOF;
    resetWalk();
    m_errorText.clear();
    return reached;
}

// The checks run in order: size, header, version, room for an end-of-file record, recovery when
// dirty, offsets, end-of-file record. Recovery comes before the offset checks because it replaces
// the header's offsets. The size cap keeps quint32(m_size), used throughout the reader, equal to
// the real size.
WinError EvtReader::openMapped()
{
    if (m_size < qint64(kEvtHeaderSize) || !m_base)
        return fail(ERROR_EVENTLOG_FILE_CORRUPT, QStringLiteral("the file is shorter than a log header"));
    if (m_size > qint64(0xFFFFFFF0u))
        return fail(ERROR_EVENTLOG_FILE_CORRUPT, QStringLiteral("the file is larger than a log can be"));
    if (!readHeader())
        return fail(ERROR_EVENTLOG_FILE_CORRUPT, QStringLiteral("the file has no event log header"));
    if (m_header.majorVersion != 1 || m_header.minorVersion != 1)
        return fail(ERROR_EVENTLOG_FILE_CORRUPT, QStringLiteral("the log format version %1.%2 is not known")
                                                     .arg(m_header.majorVersion)
                                                     .arg(m_header.minorVersion));
    if (m_size < qint64(kEvtHeaderSize + kEvtEofRecordSize))
        return fail(ERROR_EVENTLOG_FILE_CORRUPT,
                    QStringLiteral("the file has no room for an end-of-file record"));
    if ((m_header.flags & ELF_LOGFILE_HEADER_DIRTY) && !recoverFromEofRecord())
        return fail(ERROR_EVENTLOG_FILE_CORRUPT,
                    QStringLiteral("the log was not closed cleanly and has no end-of-file record"));
    const EvtHeader &h = m_header;
    if (!isRingOffset(h.startOffset) || !isRingOffset(h.endOffset))
        return fail(ERROR_EVENTLOG_FILE_CORRUPT,
                    QStringLiteral("the header's offsets (start %1, end %2) lie outside the file of %3 bytes")
                        .arg(hex(h.startOffset), hex(h.endOffset))
                        .arg(m_size));
    if (!isEofRecordAt(h.endOffset))
        return fail(
            ERROR_EVENTLOG_FILE_CORRUPT,
            QStringLiteral("there is no end-of-file record at the end offset %1").arg(hex(h.endOffset)));
    resetWalk();
    return ERROR_SUCCESS;
}

// Extends m_offsets by checking frames until the wanted index is covered, then parses the record
// at that index. Asking again for the index already loaded returns at once without parsing again.
WinError EvtReader::loadAt(quint32 index)
{
    if (qint64(index) == m_loadedIndex)
        return ERROR_SUCCESS;
    // m_offsets holds one offset more than the records walked: where the next one begins.
    while (index + 1 >= m_offsets.size()) {
        // Damage is sticky: once found, every further walk fails with the same code and text.
        if (m_damage)
            return fail(m_damage, m_damageText);
        if (m_done)
            return ERROR_HANDLE_EOF;
        // `total` is the number of live bytes; m_walked counts the bytes stepped over, tail
        // padding included, so no walk can take more than `total` bytes.
        const quint32 total = ringDistance(m_header.startOffset, m_header.endOffset);
        quint32 off = m_offsets.back();
        auto damage = [this](quint32 at, const QString &why) {
            m_damage = ERROR_EVENTLOG_FILE_CORRUPT;
            m_damageText = QStringLiteral("record at offset %1: %2").arg(hex(at), why);
            return fail(m_damage, m_damageText);
        };
        const quint32 start = recordStart(off);
        // Skips the padding tail and counts it as walked; when the end offset is the ring's start,
        // the walk is over.
        if (start != off) {
            m_walked += quint32(m_size) - off;
            off = start;
            m_offsets.back() = off;
            if (m_walked > total)
                return damage(off, QStringLiteral("the records run past the end offset"));
            if (off == m_header.endOffset) {
                m_done = true;
                continue;
            }
        }
        const quint32 length = u32At(off);
        // A length must be a multiple of 4, at least the minimum record, and no more than the live
        // bytes left. With total 0x200 and 0x1C0 walked, a length of 0x60 is damage.
        if (length % 4 != 0 || length < kEvtMinRecordSize || length > total - m_walked)
            return damage(off, QStringLiteral("the length %1 is not valid here").arg(hex(length)));
        if (u32At(off + 4) != kEvtSignature)
            return damage(off, QStringLiteral("the record has no LfLe signature"));
        // Wraps past the end of the file: with a file of 0x1000, off 0xF80 and length 0xC0, the
        // sum 0x1040 becomes 0x40 plus the header size, 0x70.
        quint64 next64 = quint64(off) + length;
        if (next64 >= quint64(m_size))
            next64 = next64 - quint64(m_size) + kEvtHeaderSize;
        const quint32 next = quint32(next64);
        // The trailing length: the last DWORD before `next`, which may sit before the end of the
        // file when `next` is 0x30.
        const quint32 trailingAt = next == kEvtHeaderSize ? quint32(m_size) - 4 : next - 4;
        // A record ending exactly at the end of the file has `next` at the ring's start, so its
        // trailing length is the file's last DWORD.
        if (u32At(trailingAt) != length)
            return damage(off, QStringLiteral("the trailing length %1 differs from the length %2")
                                   .arg(hex(u32At(trailingAt)), hex(length)));
        m_walked += length;
        // Each frame that passes adds the offset where the next record begins; reaching the end
        // offset ends the walk.
        m_offsets.push_back(next);
        if (next == m_header.endOffset)
            m_done = true;
    }

    const quint32 off = m_offsets[index];
    const quint32 length = u32At(off);
    EvtRawRecord &r = m_loaded;
    r.offset = off;
    r.length = length;
    // A record in one piece is viewed in place; one that wraps is joined into m_joined, which the
    // next wrapped load overwrites.
    if (qint64(off) + length <= m_size) {
        r.bytes = QByteArrayView(reinterpret_cast<const char *>(m_base) + off, length);
    } else {
        const quint32 first = quint32(m_size) - off;
        m_joined.resize(length);
        std::memcpy(m_joined.data(), m_base + off, first);
        std::memcpy(m_joined.data() + first, m_base + kEvtHeaderSize, length - first);
        r.bytes = QByteArrayView(m_joined.constData(), length);
    }
    QString why;
    if (r.view.parse(r.bytes, &why) != ERROR_SUCCESS) {
        // Damage inside the record ends the walk here: what follows cannot be trusted.
        m_offsets.resize(index + 1);
        m_done = false;
        m_damage = ERROR_EVENTLOG_FILE_CORRUPT;
        m_damageText = QStringLiteral("record at offset %1: %2").arg(hex(off), why);
        m_loadedIndex = -1;
        return fail(m_damage, m_damageText);
    }
    // m_loaded now answers for this index until another load replaces it.
    r.recordNumber = r.view.recordNumber;
    m_loadedIndex = index;
    return ERROR_SUCCESS;
}

// Loads the record at the current position without moving; its bytes may point into the mapping or
// into m_joined, so they hold only until the next load or close.
WinError EvtReader::peek(EvtRawRecord &record)
{
    if (!m_base)
        return fail(ERROR_INVALID_HANDLE, QStringLiteral("no log is open"));
    const WinError e = loadAt(m_position);
    if (e == ERROR_SUCCESS)
        record = m_loaded;
    return e;
}

// Moves on only when the current position is the one loaded, so a failed peek never skips a
// record.
void EvtReader::advance()
{
    if (m_loadedIndex == qint64(m_position))
        ++m_position;
}

WinError EvtReader::next(EvtRawRecord &record)
{
    const WinError e = peek(record);
    if (e == ERROR_SUCCESS)
        advance();
    return e;
}

// Decodes the raw record into owned members, which outlive the reader's buffers.
WinError EvtReader::readNext(EvtRecord &record)
{
    EvtRawRecord raw;
    const WinError e = next(raw);
    if (e == ERROR_SUCCESS)
        record.assign(raw.view);
    return e;
}

void EvtReader::rewind()
{
    m_position = 0;
}

// Guesses the index as the number minus the oldest number, which holds when numbers are
// consecutive: with oldest 100, record 105 is tried at index 5. On a mismatch it scans from the
// start.
WinError EvtReader::seek(quint32 recordNumber)
{
    if (!m_base)
        return fail(ERROR_INVALID_HANDLE, QStringLiteral("no log is open"));
    const EvtHeader &h = m_header;
    const quint32 count = h.recordCount();
    const quint32 index = recordNumber - h.oldestRecordNumber;
    if (recordNumber == 0 || count == 0 || index >= count) {
        // Out of range: an empty log, or a number at or past the next one to be given in serial
        // order, is the end; 0 and numbers older than the oldest are invalid.
        const bool pastNewest = count == 0 || recordNumber - h.currentRecordNumber < 0x80000000u;
        const WinError e = recordNumber != 0 && pastNewest ? ERROR_HANDLE_EOF : ERROR_INVALID_PARAMETER;
        return fail(e, QStringLiteral("record %1 is not in the log").arg(recordNumber));
    }
    WinError e = loadAt(index);
    if (e == ERROR_SUCCESS && m_loaded.recordNumber == recordNumber) {
        m_position = index;
        return ERROR_SUCCESS;
    }
    // Damage stops the seek; only a plain end lets the scan below try.
    if (e != ERROR_SUCCESS && e != ERROR_HANDLE_EOF)
        return e;
    // Numbers that are not consecutive (a counter that skipped 0): look for it.
    for (quint32 i = 0;; ++i) {
        e = loadAt(i);
        if (e != ERROR_SUCCESS)
            return e == ERROR_HANDLE_EOF
                       ? fail(ERROR_INVALID_PARAMETER,
                              QStringLiteral("record %1 is not in the log").arg(recordNumber))
                       : e;
        if (m_loaded.recordNumber == recordNumber) {
            m_position = i;
            return ERROR_SUCCESS;
        }
    }
}

// ---- writer

EvtWriter::EvtWriter(quint32 maxSize, quint32 retention, quint32 flags)
{
    // Room for the header, the end-of-file record and a few records at least.
    maxSize = qMax<quint32>(maxSize & ~quint32(3), 0x100);
    // The maximum is cut to a multiple of 4 and raised to at least 0x100: 0x1003 becomes 0x1000,
    // and 0x80 becomes 0x100.
    m_header.maxSize = maxSize;
    m_header.retention = retention;
    m_header.flags = flags & ~ELF_LOGFILE_HEADER_DIRTY;
    // The image starts at the smaller of the maximum and the grow step, and grow enlarges it as
    // records need room.
    m_header.fileSize = qMin(maxSize, kEvtGrowStep);
    m_image = QByteArray(m_header.fileSize, '\0');
    writeEofRecord();
    syncHeader();
}

// Opens through EvtReader so the header is checked and recovered when dirty, then reads the raw
// bytes. A size that differs from the reader's means the file changed between the two opens.
WinError EvtWriter::load(const QString &path)
{
    EvtReader reader;
    const WinError e = reader.open(path);
    if (e != ERROR_SUCCESS)
        return e;
    QFile f;
    if (const WinError opened = openPlainFile(f, path))
        return opened;
    m_image = f.readAll();
    if (m_image.size() != reader.header().fileSize)
        return ERROR_EVENTLOG_FILE_CHANGED;
    m_header = reader.header();
    // The in-memory image is treated as clean; the recovered values become its header.
    m_header.flags &= ~ELF_LOGFILE_HEADER_DIRTY;
    m_header.recovered = false;
    // The maximum is raised to at least the current size, so grow never asks for less than the
    // file already has.
    m_header.maxSize = qMax<quint32>(m_header.maxSize, quint32(m_header.fileSize));
    // An empty log is put in one shape, start equal to end and oldest 0; a start inside the
    // padding tail moves to the ring's start.
    if (m_header.recordCount() == 0 || m_header.startOffset == m_header.endOffset) {
        m_header.oldestRecordNumber = 0;
        m_header.startOffset = m_header.endOffset;
    } else if (quint32(m_header.fileSize) - m_header.startOffset < kEvtRecordFixedSize) {
        m_header.startOffset = kEvtHeaderSize; // past the tail padding
    }
    // Rewrites the end-of-file record and header from the cleaned values so the image agrees with
    // them.
    writeEofRecord();
    syncHeader();
    return ERROR_SUCCESS;
}

// Copies the encoded header over the image's first bytes; each change to the header is followed by
// this, so a saved image carries the current values.
void EvtWriter::syncHeader()
{
    const QByteArray h = m_header.encode();
    std::memcpy(m_image.data(), h.constData(), kEvtHeaderSize);
}

// Writes up to the end of the file and the rest at the ring's start; a split write sets the WRAP
// flag.
void EvtWriter::writeRing(quint32 offset, const char *data, quint32 size)
{
    const quint32 fileSize = quint32(m_header.fileSize);
    const quint32 first = qMin(size, fileSize - offset);
    std::memcpy(m_image.data() + offset, data, first);
    if (first < size) {
        std::memcpy(m_image.data() + kEvtHeaderSize, data + first, size - first);
        m_header.flags |= ELF_LOGFILE_HEADER_WRAP;
    }
}

void EvtWriter::writeEofRecord()
{
    char eof[kEvtEofRecordSize];
    encodeEofRecord(eof, m_header);
    writeRing(m_header.endOffset, eof, kEvtEofRecordSize);
}

// Free bytes from `offset` forward to the oldest record, or the whole ring when there are no
// records. With a ring of 0xFD0, start 0x400 and offset 0x800, 0xFD0 - 0x400 = 0xBD0 are free.
quint32 EvtWriter::freeFrom(quint32 offset) const
{
    const quint32 ring = quint32(m_header.fileSize) - kEvtHeaderSize;
    if (m_header.recordCount() == 0)
        return ring;
    const quint32 start = m_header.startOffset;
    return start > offset ? start - offset : ring - (offset - start);
}

// Rounds the request up to the grow step, caps it at the maximum and zeroes the new bytes. A
// request that would not make the file larger returns false.
bool EvtWriter::grow(quint64 needed)
{
    // Only while the records lie in one piece from the start: growing appends room at the end.
    const EvtHeader &h = m_header;
    if (h.fileSize >= h.maxSize || (h.recordCount() && h.startOffset > h.endOffset))
        return false;
    const quint64 want = (quint64(needed) + kEvtGrowStep - 1) / kEvtGrowStep * kEvtGrowStep;
    const quint32 size = quint32(qMin<quint64>(want, h.maxSize));
    if (size <= h.fileSize)
        return false;
    m_image.resize(size);
    std::memset(m_image.data() + m_header.fileSize, 0, size_t(size - m_header.fileSize));
    m_header.fileSize = size;
    return true;
}

// Moves the start past the oldest record, wrapping around the ring, and on to the ring's start
// when it lands in a padding tail.
void EvtWriter::discardOldest()
{
    EvtHeader &h = m_header;
    const quint32 fileSize = quint32(h.fileSize);
    const quint32 ring = fileSize - kEvtHeaderSize;
    const quint32 length = qFromLittleEndian<quint32>(m_image.constData() + h.startOffset);
    const quint32 live =
        h.endOffset >= h.startOffset ? h.endOffset - h.startOffset : ring - (h.startOffset - h.endOffset);
    // With a file of 0x1000 (ring 0xFD0), start 0xF80 and length 0xC0: (0xF50 + 0xC0) % 0xFD0 =
    // 0x40, so the next start is 0x70, the same place loadAt reaches.
    quint32 next = kEvtHeaderSize + quint32((quint64(h.startOffset) - kEvtHeaderSize + length) % ring);
    if (next != h.endOffset && fileSize - next < kEvtRecordFixedSize)
        next = kEvtHeaderSize;
    h.startOffset = next;
    h.oldestRecordNumber = nextRecordNumber(h.oldestRecordNumber);
    // A loaded file whose oldest record makes no sense is given up as a whole, so that the
    // caller's loop always ends: each record given up shortens the live part of the ring.
    const bool nonsense = length < kEvtMinRecordSize || length % 4 != 0 || length > live;
    // When nothing is left, the ring is marked empty: oldest 0 and start equal to end.
    if (nonsense || next == h.endOffset || h.oldestRecordNumber == h.currentRecordNumber) {
        h.oldestRecordNumber = 0;
        h.startOffset = h.endOffset;
    }
}

// Checks the string count and the size first, encodes the record into m_scratch with the writer's
// next number, then makes room and writes it at the end offset.
WinError EvtWriter::append(const EvtRecord &record, quint32 *recordNumber)
{
    EvtHeader &h = m_header;
    if (record.strings.size() > 0xFFFF)
        return failWith(ERROR_INVALID_PARAMETER);
    // A record larger than the whole log fails before anything gives way for it.
    const quint64 size = record.encodedSize();
    // The record and an end-of-file record must fit in the ring at its largest, or no amount of
    // giving way could make room.
    if (size + kEvtEofRecordSize > h.maxSize - kEvtHeaderSize)
        return failWith(ERROR_LOG_FILE_FULL);
    const quint32 length = quint32(size);
    m_scratch.resize(length);
    record.encodeInto(m_scratch.data());
    // The record number always comes from the writer's counter; the caller's number is
    // overwritten.
    wr32(m_scratch.data() + F::RecordNumber, h.currentRecordNumber);

    // Records given way only count once the new one is in: on failure the header goes back.
    const EvtHeader before = h;
    // Each pass makes room by growing, restarting an empty ring or giving up the oldest record,
    // and stops once the padding, the record and a following end-of-file record all fit.
    for (;;) {
        const quint32 pos = h.endOffset;
        const quint32 tail = quint32(h.fileSize) - pos;
        const quint32 pad = tail < kEvtRecordFixedSize ? tail : 0;
        const quint64 need = quint64(pad) + length + kEvtEofRecordSize;
        if (need <= freeFrom(pos))
            break;
        if (grow(quint64(pos) + length + kEvtEofRecordSize))
            continue;
        // An empty log has nothing to give up, so its offsets start over at the ring's start.
        if (h.recordCount() == 0) {
            // Empty but out of step with the end of the file: start the ring afresh.
            h.startOffset = h.endOffset = kEvtHeaderSize;
            continue;
        }
        const quint32 oldWritten =
            qFromLittleEndian<quint32>(m_image.constData() + h.startOffset + F::TimeWritten);
        // An oldest record newer than the retention, measured against the new record's time
        // written, may not be given up: the header returns to its state before the loop, keeping
        // only the grown size, and is marked full.
        if (qint64(record.timeWritten) - qint64(oldWritten) < qint64(h.retention)) {
            const qint64 grown = h.fileSize;
            h = before;
            h.fileSize = grown;
            h.flags |= ELF_LOGFILE_LOGFULL_WRITTEN;
            // Growing may have moved the end of the file under an end-of-file record that ran
            // over it: write it again where readers now look for it.
            writeEofRecord();
            syncHeader();
            return failWith(ERROR_LOG_FILE_FULL);
        }
        discardOldest();
    }

    quint32 pos = h.endOffset;
    const quint32 fileSize = quint32(h.fileSize);
    // A tail shorter than the fixed part is filled with padding DWORDs, as recordStart expects on
    // reading.
    if (fileSize - pos < kEvtRecordFixedSize) {
        // The fixed part never splits: fill the tail and start over at the ring's beginning.
        for (quint32 p = pos; p + 4 <= fileSize; p += 4)
            wr32(m_image.data() + p, kEvtTailPadding);
        pos = kEvtHeaderSize;
        h.flags |= ELF_LOGFILE_HEADER_WRAP;
    }
    // The first record of an empty log sets the start and the oldest number.
    if (h.recordCount() == 0) {
        h.startOffset = pos;
        h.oldestRecordNumber = h.currentRecordNumber;
    }
    writeRing(pos, m_scratch.constData(), length);
    // 64 bits: in a log of nearly 4 GiB the sum passes 2^32.
    quint64 end = quint64(pos) + length;
    // An end reaching the end of the file wraps: an end of exactly fileSize becomes the ring's
    // start.
    if (end >= fileSize) {
        end = end - fileSize + kEvtHeaderSize;
        h.flags |= ELF_LOGFILE_HEADER_WRAP;
    }
    h.endOffset = quint32(end);
    // The number given to this record; the counter then moves on, skipping 0.
    if (recordNumber)
        *recordNumber = h.currentRecordNumber;
    h.currentRecordNumber = nextRecordNumber(h.currentRecordNumber);
    // Writes the end-of-file record at the new end and syncs the header so the image stays
    // consistent.
    writeEofRecord();
    syncHeader();
    return ERROR_SUCCESS;
}

// Replaces any file at `path` with the image by renaming over it.
WinError EvtWriter::save(const QString &path) const
{
    return writeFileAtomically(path, m_image, true);
}

// ---- clearing

WinError clearEvtFile(const QString &path, const QString &backupPath)
{
    // Opens through EvtReader so a bad log fails before anything is written. The backup is written
    // first and never overwrites a file; only then is the log replaced by an empty one with the
    // same maximum and retention.
    EvtReader reader;
    WinError e = reader.open(path);
    if (e != ERROR_SUCCESS)
        return e;
    const EvtHeader &h = reader.header();
    if (!backupPath.isEmpty()) {
        // Checked early; the link in writeFileAtomically still refuses a backup that appears in
        // between.
        if (QFileInfo::exists(backupPath))
            return failWith(ERROR_ALREADY_EXISTS);
        // The backup is a clean copy: a header still marked DIRTY gets the recovered values.
        QFile f;
        if (const WinError opened = openPlainFile(f, path))
            return failWith(opened);
        QByteArray copy = f.readAll();
        EvtHeader clean = h;
        clean.flags &= ~ELF_LOGFILE_HEADER_DIRTY;
        // The header of the raw copy is overwritten only when the copy is long enough to hold one.
        if (copy.size() >= qsizetype(kEvtHeaderSize))
            std::memcpy(copy.data(), clean.encode().constData(), kEvtHeaderSize);
        e = writeFileAtomically(backupPath, copy, false);
        if (e != ERROR_SUCCESS)
            return failWith(e);
    }
    // The new log starts with no flags, so it is written clean.
    const EvtWriter empty(h.maxSize, h.retention, 0);
    e = empty.save(path);
    if (e != ERROR_SUCCESS)
        setLastError(e);
    return e;
}

} // namespace quorvex::platform
