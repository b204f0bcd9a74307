// "log": offline looks at event log files collected from any computer.
//
//   log info FILE.evt|FILE.evtx                   the header's facts
//   log export FILE [--format text|csv|json|xml] [--computer NAME [--network DIR]]
//                                                 every record, oldest first; with a computer,
//                                                 also its texts from that computer's message files
//
// An .evtx file (told by its signature) is read through its classic records for text, CSV and
// JSON, as Windows' classic interface serves such logs; its XML is the records' own.
//
// Export streams: each record becomes a row of cells that view the file's bytes, and the row
// writers of the reporting library turn them into text, CSV or JSON in an output buffer that is
// handed to stdout in large blocks, so a log of millions of records needs no more memory than one
// block, and no text passes through QString on the way (unless messages are formatted).
#include "CliApplication.h"

#include "platform/EventMessages.h"
#include "platform/EvtFile.h"
#include "platform/EvtxClassic.h"
#include "platform/EvtxFile.h"
#include "platform/EvtxRender.h"
#include "platform/NetworkFolder.h"
#include "platform/Platform.h"
#include "platform/Sid.h"
#include "reporting/RowWriter.h"

#include <QFileInfo>
#include <QtEndian>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace quorvex::cli {

namespace {

using namespace quorvex::platform;
using reporting::terminalSafe;

// The output layouts of export; info ignores them. Text is used when no --format is given.
enum class Format {
    Text,
    Csv,
    Json,
    Xml,
};

// Names for the standard classic event types. Any other value gives nullptr, so RecordRow falls
// back to evtTypeName for it.
const char *typeName(quint16 type)
{
    switch (type) {
    case EVENTLOG_SUCCESS:
        return "Success";
    case EVENTLOG_ERROR_TYPE:
        return "Error";
    case EVENTLOG_WARNING_TYPE:
        return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
        return "Audit Failure";
    default:
        return nullptr;
    }
}

// The message and category texts of each record, from the message files a computer of a
// network folder has registered for the record's source (as an event viewer on that computer
// shows them).
class RecordTexts
{
public:
    // One instance serves a whole export: the log name, taken from the file's name, stays fixed
    // while lookUp is called once per record.
    RecordTexts(const PlatformServices &services, const QString &logName)
        : m_messages(services)
        , m_log(logName)
    {}

    // Fills message, category and missing for one record. They stay valid until the next call, and
    // RecordRow reads them through a const pointer in between.
    void lookUp(const EvtRecordView &r)
    {
        // sourceName holds UTF-16 bytes, so the character count is half the byte count; an odd
        // trailing byte is dropped.
        m_source = QString::fromUtf16(reinterpret_cast<const char16_t *>(r.sourceName.data()),
                                      r.sourceName.size() / 2);
        m_strings.clear();
        r.forEachString([this](QByteArrayView u16) {
            // Copied: a damaged record's strings need not be aligned for QStringView.
            m_strings.push_back(
                QString::fromUtf16(reinterpret_cast<const char16_t *>(u16.data()), u16.size() / 2));
        });
        // The views are built only after every string has been pushed, because growing m_strings
        // can move the QStrings and leave earlier views dangling.
        m_views.assign(m_strings.cbegin(), m_strings.cend());
        m_reason.clear();
        // A failed lookup leaves no partial message. m_reason was cleared first, so any reason
        // comes from this record alone.
        if (m_messages.message(m_log, m_source, r.eventId, m_views, message, &m_reason) != ERROR_SUCCESS)
            message.clear();
        // missing is empty whenever a message was found, so the text layout shows a reason only
        // beside a record that has no message.
        missing = message.isEmpty() ? m_reason : QString();
        // Category 0 is not looked up. A failed lookup also leaves an empty category, which
        // RecordRow then prints as the bare number.
        if (r.eventCategory == 0 ||
            m_messages.category(m_log, m_source, r.eventCategory, category) != ERROR_SUCCESS)
            category.clear();
    }

    QString message;
    QString category;
    QString missing; // why there is no message

private:
    EventMessages m_messages;
    QString m_log;
    QString m_source;
    // Owns the record's insertion strings; m_views points into it and is what the message
    // formatter receives.
    std::vector<QString> m_strings;
    std::vector<QStringView> m_views;
    QString m_reason;
};

// "2023-11-14T22:13:20Z" from seconds since 1970, without a time zone data base: the days
// become a civil date by the usual era arithmetic of the proleptic Gregorian calendar.
QByteArrayView isoTime(quint32 t, char (&s)[20])
{
    // Worked example: t = 0 gives days 0, z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10,
    // day 1, month 1 and year 369 + 1600 + 1 = 1970, so the result is "1970-01-01T00:00:00Z".
    // 146097 is the number of days in a 400-year Gregorian era. Days are counted from a 1st of
    // March, so each computed year ends with its leap day.
    const qint64 days = t / 86400;
    const quint32 secs = t % 86400;
    const qint64 z = days + 719468;
    const qint64 era = z / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const qint64 day = doy - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    auto two = [](char *p, qint64 v) {
        p[0] = char('0' + v / 10);
        p[1] = char('0' + v % 10);
    };
    // The year is written as two pairs of digits and always takes four characters; a quint32 of
    // seconds never goes past the year 2106.
    two(s, year / 100);
    two(s + 2, year % 100);
    s[4] = '-';
    two(s + 5, month);
    s[7] = '-';
    two(s + 8, day);
    s[10] = 'T';
    two(s + 11, secs / 3600);
    s[13] = ':';
    two(s + 14, secs / 60 % 60);
    s[16] = ':';
    two(s + 17, secs % 60);
    s[19] = 'Z';
    // The view covers the caller's array, so it is only valid until that array is reused.
    return QByteArrayView(s, 20);
}

// Decimal digits of v at p; the end.
char *putDecimal(char *p, quint64 v)
{
    // 24 places hold the 20 digits of the largest quint64. The digits come out least significant
    // first and are copied back in reverse. The do-while makes v = 0 write "0".
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *p++ = digits[--n];
    return p;
}

// "0xc0000007", and for the text layout " (7)" after it.
QByteArrayView eventIdText(quint32 id, bool withCode, char (&s)[24])
{
    // Always 8 hex digits with leading zeros kept: 7 gives "0x00000007".
    static const char digits[] = "0123456789abcdef";
    char *p = s;
    *p++ = '0';
    *p++ = 'x';
    for (int shift = 28; shift >= 0; shift -= 4)
        *p++ = digits[(id >> shift) & 0xF];
    // The code is the low 16 bits in decimal, so 0xc0000007 gives "0xc0000007 (7)". At most 18 of
    // the 24 bytes are used.
    if (withCode) {
        *p++ = ' ';
        *p++ = '(';
        p = putDecimal(p, id & 0xFFFF);
        *p++ = ')';
    }
    return QByteArrayView(s, p - s);
}

// The text form of a binary SID, or nothing when it is not one (at most 15 sub-authorities of
// 10 digits each).
QByteArrayView sidText(QByteArrayView sid, char (&s)[256])
{
    // Whatever isValidSid rejects gives an empty view, which appendClassicXml turns into a bare
    // <Security/>.
    if (!isValidSid(sid))
        return {};
    const auto *b = reinterpret_cast<const uchar *>(sid.data());
    char *p = s;
    quint64 authority = 0;
    // Bytes 2 to 7 are the 48-bit identifier authority, big-endian, as the binary SID layout has
    // it; byte 1 is the number of sub-authorities.
    for (int i = 2; i < 8; ++i)
        authority = authority << 8 | b[i];
    std::memcpy(p, "S-1-", 4);
    p += 4;
    // Authorities below 2^32 are printed in decimal, larger ones as 0x and 12 upper-case hex
    // digits.
    if (authority < (quint64(1) << 32)) {
        p = putDecimal(p, authority);
    } else {
        static const char digits[] = "0123456789ABCDEF";
        *p++ = '0';
        *p++ = 'x';
        for (int shift = 44; shift >= 0; shift -= 4)
            *p++ = digits[(authority >> shift) & 0xF];
    }
    // Each sub-authority is a little-endian 32-bit value after the 8-byte head. Bytes 01 01 00 00
    // 00 00 00 05 12 00 00 00 give "S-1-5-18".
    for (int i = 0; i < b[1]; ++i) {
        *p++ = '-';
        p = putDecimal(p, qFromLittleEndian<quint32>(b + 8 + 4 * i));
    }
    // The longest result is 4 + 14 + 15 × 11 = 183 bytes, inside the 256 given.
    return QByteArrayView(s, p - s);
}

// The columns of each format; the record's cells follow them.
QStringList columnsOf(Format format, bool withTexts)
{
    // The order here must match the order in which RecordRow::cells adds cells. The text layout
    // has no EventCode column because its Event ID cell carries the code in parentheses. When
    // texts are on, CSV and JSON add both the category text and the message, while text adds only
    // the message.
    QStringList columns;
    switch (format) {
    case Format::Text:
        columns = {"Record", "Generated", "Written",  "Event ID", "Type", "Category",
                   "Source", "Computer",  "User SID", "String",   "Data"};
        if (withTexts)
            columns << QStringLiteral("Message");
        break;
    case Format::Csv:
        columns = {"RecordNumber", "TimeGenerated", "TimeWritten", "EventID", "EventCode", "EventType",
                   "Category",     "Source",        "Computer",    "UserSID", "Strings",   "Data"};
        if (withTexts)
            columns << QStringLiteral("CategoryText") << QStringLiteral("Message");
        break;
    // XML writes the records' own markup and takes no columns.
    case Format::Xml:
        break;
    case Format::Json:
        columns = {"recordNumber", "timeGenerated", "timeWritten", "eventId", "eventCode", "eventType",
                   "category",     "source",        "computer",    "userSid", "strings",   "data"};
        if (withTexts)
            columns << QStringLiteral("categoryText") << QStringLiteral("message");
        break;
    }
    return columns;
}

// Turns each record into the cells of a row; the cells view the record, the texts and the
// buffers kept here, so they live until the next record.
class RecordRow
{
public:
    explicit RecordRow(Format format)
        : m_format(format)
    {}

    // Builds the row in the order columnsOf lists: 11 cells for text and 12 for CSV and JSON, plus
    // 1 or 2 with texts, so 14 at most, the size of m_cells. texts is null when no --computer was
    // given.
    std::span<const reporting::Cell> cells(const EvtRecordView &r, const RecordTexts *texts)
    {
        using reporting::Cell;
        const bool text = m_format == Format::Text;
        m_strings.clear();
        // The strings are views into the record's own bytes, not copies, so the row must be
        // written before the record goes away.
        r.forEachString([this](QByteArrayView s) { m_strings.push_back(s); });
        const char *type = typeName(r.eventType);
        // Only an unnamed type needs the owned buffer; a named type points at a string literal.
        if (!type)
            m_typeName = evtTypeName(r.eventType).toLatin1();
        m_count = 0;
        add(Cell::number(r.recordNumber));
        add(Cell::token(isoTime(r.timeGenerated, m_generated)));
        add(Cell::token(isoTime(r.timeWritten, m_written)));
        add(Cell::token(eventIdText(r.eventId, text, m_eventId)));
        // CSV and JSON keep the full ID and add the low 16 bits as a number, so 0xc0000007 also
        // gives 7.
        if (!text)
            add(Cell::number(r.eventId & 0xFFFF));
        add(Cell::token(type ? QByteArrayView(type) : QByteArrayView(m_typeName)));
        // With a category text the text layout shows both: category 3 named "Disk" becomes "3
        // (Disk)". Otherwise, and always for CSV and JSON, the cell is the bare number.
        if (text && texts && !texts->category.isEmpty()) {
            m_category = QString::number(r.eventCategory) + QStringLiteral(" (") + texts->category + u')';
            add(Cell::text(m_category));
        } else {
            add(Cell::number(r.eventCategory));
        }
        add(Cell::utf16(r.sourceName));
        add(Cell::utf16(r.computerName));
        add(Cell::token(sidText(r.sid, m_sid)));
        add(Cell::list(m_strings));
        add(Cell::hex(r.data));
        // In text the message takes one cell, or "(none: reason)" when none was found. CSV and
        // JSON add the category text and the message as two cells, left empty when not found.
        if (texts && text) {
            m_missing = QStringLiteral("(none: ") + texts->missing + u')';
            add(texts->message.isEmpty() ? Cell::text(m_missing) : Cell::lines(texts->message));
        } else if (texts) {
            add(Cell::text(texts->category));
            add(Cell::text(texts->message));
        }
        // The span views m_cells and this object's buffers, so the next call overwrites what it
        // shows.
        return std::span<const reporting::Cell>(m_cells.data(), m_count);
    }

private:
    // There is no bound check here; the 14 slots match the longest row columnsOf can list.
    void add(const reporting::Cell &cell) { m_cells[m_count++] = cell; }

    Format m_format;
    std::array<reporting::Cell, 14> m_cells;
    size_t m_count = 0;
    std::vector<QByteArrayView> m_strings;
    QByteArray m_typeName;
    QString m_category;
    QString m_missing;
    char m_generated[20];
    char m_written[20];
    char m_eventId[24];
    char m_sid[256];
};

// Xml shares the JSON branch, but both export paths handle Xml themselves before they ask for a
// writer.
std::unique_ptr<reporting::RowWriter> writerFor(Format format, reporting::Output &output)
{
    switch (format) {
    case Format::Text:
        return reporting::makeRecordTextWriter(output);
    case Format::Csv:
        // Every CSV field is quoted. The second option makes control characters escaped only when
        // stdout is a terminal, so files and pipes get the bytes unchanged.
        return reporting::makeCsvWriter(output, {reporting::CsvOptions::Quote::Always, stdoutIsTerminal()});
    case Format::Json:
    case Format::Xml:
        break;
    }
    return reporting::makeJsonWriter(output, reporting::JsonLayout::Compact);
}

// ---- commands

void printLogHelp(QTextStream &s, const QString &program)
{
    // runLog sends this to stderr when no subcommand is given, which is a usage error, and to
    // stdout when help is asked for.
    s << "Usage: " << program << " log <command> FILE.evt|FILE.evtx [options]\n"
      << "\n"
      << "Looks at an event log file (.evt, or .evtx of Windows Vista and later) as Windows keeps\n"
      << "it, from any computer.\n"
      << "\n"
      << "Commands:\n"
      << "  info     Show the file's header: sizes, offsets, record numbers, flags.\n"
      << "  export   Print every record, oldest first, as text, CSV, JSON or XML.\n"
      << "\n"
      << "Run '" << program << " log <command> --help' for a command's options.\n";
    s.flush();
}

void printInfoHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " log info FILE.evt|FILE.evtx\n"
      << "\n"
      << "Shows the facts of the file's header: format version, file and maximum size, retention,\n"
      << "flags, where the oldest record and the end-of-file record lie, the oldest and next record\n"
      << "numbers and the number of records. A file that was not closed cleanly (DIRTY) is read\n"
      << "from its end-of-file record; 'Recovered' then says yes. For an .evtx file: its version,\n"
      << "flags, what its header says (it lags behind when the file was not closed cleanly), its\n"
      << "chunks, the oldest and newest record and the number of records; damaged chunks and\n"
      << "records are listed and make the exit status 1.\n"
      << "\n"
      << "Exit status: 0 done, 1 the file is missing or damaged or the output could not be\n"
      << "written, 2 usage error.\n";
    s.flush();
}

void printExportHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program
      << " log export FILE.evt|FILE.evtx [--format text|csv|json|xml] [--computer NAME [--network DIR]]\n"
      << "\n"
      << "Prints every record, oldest first: record number, generated and written time (UTC,\n"
      << "ISO 8601), event ID (full, hex) and its code (low 16 bits), event type, category,\n"
      << "source, computer, user SID, insertion strings and data (hex).\n"
      << "\n"
      << "Options:\n"
      << "  --format text   Blocks of 'Name: value' lines, one block per record (default);\n"
      << "                  control and bidirectional characters are shown as \\r, \\n, \\t,\n"
      << "                  \\u001b, \\u202e.\n"
      << "  --format csv    RFC 4180 CSV with a header row; Strings holds a JSON array. On a\n"
      << "                  terminal such characters inside fields are shown escaped too; written\n"
      << "                  to a file or a pipe every character stays as it is.\n"
      << "  --format json   One JSON array of record objects.\n"
      << "  --format xml    Each record's XML inside one <Events> element: an .evtx record's own,\n"
      << "                  a classic record as Windows shows it.\n"
      << "An .evtx file gives its records as the classic event log interface serves them.\n"
      << "  --computer NAME Add each record's category name and message text, formatted from the\n"
      << "                  message files that computer of the network folder has registered for\n"
      << "                  the record's source (the log's name is the file's name: System.evt).\n"
      << "  --network DIR   The network folder (default: $QUORVEX_NETWORK, else 'Network' beside\n"
      << "                  the program).\n"
      << "\n"
      << "A damaged record ends the export: the records before it are printed, then a message.\n"
      << "In an .evtx file a damaged chunk or record is skipped, the others printed, and each\n"
      << "named in a message (exit status 1).\n"
      << "Exit status: 0 done, 1 the file is missing or damaged or the output could not be\n"
      << "written, 2 usage error.\n";
    s.flush();
}

// With an empty sub the message reads "program log: …" and points at "log --help"; otherwise both
// parts name the subcommand.
int usageError(const QString &program, const QString &sub, const QString &message)
{
    err() << program << " log" << (sub.isEmpty() ? QString() : u' ' + sub) << ": " << message << " Run '"
          << program << " log" << (sub.isEmpty() ? QString() : u' ' + sub) << " --help' for the usage.\n";
    err().flush();
    return kExitUsage;
}

// The output could not be written: a truncated export must not look like a whole one.
int outputError(const QString &program, const QString &sub, WinError code)
{
    // Callers pass either ERROR_WRITE_FAULT or the failed write's errno converted to a WinError;
    // either way the status is 1.
    err() << program << " log " << sub << ": cannot write the output: " << sysErrorMessage(code) << '\n';
    err().flush();
    return kExitError;
}

// Reports a file that could not be opened or read to its end, always with status 1. detail is the
// reader's own error text.
int fileError(const QString &program, const QString &sub, const QString &path, WinError code,
              const QString &detail)
{
    err() << program << " log " << sub << ": " << terminalSafe(path) << ": ";
    // ERROR_OPEN_FAILED with a detail marks something that is not a regular file, so the reader's
    // text replaces the system message.
    if (code == ERROR_OPEN_FAILED && !detail.isEmpty()) // a pipe or a device in a log's place
        err() << terminalSafe(detail) << "; only event log files can be read";
    else
        err() << sysErrorMessage(code);
    // For a corrupt file the reader's detail follows the system message in parentheses.
    if (code == ERROR_EVENTLOG_FILE_CORRUPT && !detail.isEmpty())
        err() << " (" << terminalSafe(detail) << ')';
    err() << '\n';
    err().flush();
    return kExitError;
}

// Names each known bit and shows the leftover bits as one hex number: 0 gives "0x00000000 (none)",
// DIRTY with WRAP (0x3) gives "0x00000003 (DIRTY WRAP)", and 0x11 gives "0x00000011 (DIRTY
// 0x00000010)".
QString flagNames(quint32 flags)
{
    static const std::pair<quint32, const char *> names[] = {{ELF_LOGFILE_HEADER_DIRTY, "DIRTY"},
                                                             {ELF_LOGFILE_HEADER_WRAP, "WRAP"},
                                                             {ELF_LOGFILE_LOGFULL_WRITTEN, "LOGFULL_WRITTEN"},
                                                             {ELF_LOGFILE_ARCHIVE_SET, "ARCHIVE_SET"}};
    QStringList parts;
    quint32 rest = flags;
    for (const auto &[bit, name] : names) {
        if (flags & bit)
            parts << QString::fromLatin1(name);
        // The bit is cleared whether or not it was set, so at the end rest holds only the bits
        // that no entry names.
        rest &= ~bit;
    }
    if (rest)
        parts << QStringLiteral("0x%1").arg(rest, 8, 16, QChar(u'0'));
    return QStringLiteral("0x%1 (%2)")
        .arg(flags, 8, 16, QChar(u'0'))
        .arg(parts.isEmpty() ? QStringLiteral("none") : parts.join(u' '));
}

// Problems of an .evtx walk on stderr; whether there were any.
bool reportProblems(const QString &program, const QString &sub, const EvtxReader &reader)
{
    // Called after the normal output, so problem lines do not mix with stdout's. The return value
    // says whether any problem was listed, which makes the status 1.
    for (const EvtxProblem &p : reader.problems())
        err() << program << " log " << sub << ": " << terminalSafe(p.text) << '\n';
    err().flush();
    return !reader.problems().empty();
}

// Walks every record once to count them, because the header of a file that was not closed cleanly
// lags behind. The walk also fills reader.problems().
int runEvtxInfo(const QString &path, const QString &program)
{
    EvtxReader reader;
    const WinError e = reader.open(path);
    if (e != ERROR_SUCCESS)
        return fileError(program, QStringLiteral("info"), path, e, reader.errorText());
    quint64 records = 0, oldest = 0, newest = 0;
    EvtxEventFields fields;
    // The loop ends at the first status other than ERROR_SUCCESS. For a log with no records,
    // records, oldest and newest all stay 0.
    while (reader.next(&fields, nullptr) == ERROR_SUCCESS) {
        // records++ is tested before it is incremented, so only the first record sets oldest.
        if (!records++)
            oldest = fields.recordId;
        newest = fields.recordId;
    }
    const EvtxFileHeader &h = reader.header();
    QStringList flags;
    if (h.flags & EVTX_FILE_DIRTY)
        flags << QStringLiteral("DIRTY");
    if (h.flags & EVTX_FILE_FULL)
        flags << QStringLiteral("FULL");
    if (h.flags & EVTX_NO_CRC32)
        flags << QStringLiteral("NO_CRC32");
    QTextStream &o = out();
    o << "File:               " << terminalSafe(path) << " (.evtx)\n"
      << "Version:            " << h.majorVersion << '.' << h.minorVersion << '\n'
      << "Flags:              " << QStringLiteral("0x%1").arg(h.flags, 8, 16, QChar(u'0')) << " ("
      << (flags.isEmpty() ? QStringLiteral("none") : flags.join(u' ')) << ")\n"
      << "Header says:        chunks " << h.firstChunk << " to " << h.lastChunk << ", " << h.chunkCount
      << " in use, next record " << h.nextRecordId << (h.checksumOk ? "" : " (its checksum is wrong)") << '\n'
      << "Chunk slots:        " << h.slotCount << ", " << reader.chunkOrder().size() << " holding chunks\n"
      << "Oldest record:      " << oldest << '\n'
      << "Newest record:      " << newest << '\n'
      << "Number of records:  " << records << '\n';
    o.flush();
    // A write failure is reported instead of the problems and gives status 1.
    if (o.status() != QTextStream::Ok)
        return outputError(program, QStringLiteral("info"), ERROR_WRITE_FAULT);
    return reportProblems(program, QStringLiteral("info"), reader) ? kExitError : kExitOk;
}

// A file with the .evtx signature goes to runEvtxInfo; every other file is read as a classic .evt.
int runInfo(const QString &path, const QString &program)
{
    if (isEvtxFile(path))
        return runEvtxInfo(path, program);
    EvtReader reader;
    const WinError e = reader.open(path);
    if (e != ERROR_SUCCESS)
        return fileError(program, QStringLiteral("info"), path, e, reader.errorText());
    const EvtHeader &h = reader.header();
    // Eight hex digits with leading zeros, the form used for the offsets.
    auto hex = [](quint32 v) { return QStringLiteral("0x%1").arg(v, 8, 16, QChar(u'0')); };
    QTextStream &o = out();
    o << "File:               " << terminalSafe(path) << '\n'
      << "Version:            " << h.majorVersion << '.' << h.minorVersion << '\n'
      << "File size:          " << h.fileSize << " bytes\n"
      << "Maximum size:       " << h.maxSize << " bytes\n"
      << "Retention:          " << h.retention << " seconds\n"
      << "Flags:              " << flagNames(h.flags) << '\n'
      << "Start offset:       " << hex(h.startOffset) << '\n'
      << "End offset:         " << hex(h.endOffset) << '\n'
      << "Oldest record:      " << h.oldestRecordNumber << '\n'
      << "Next record:        " << h.currentRecordNumber << '\n'
      << "Number of records:  " << h.recordCount() << '\n'
      << "Recovered:          "
      << (h.recovered ? "yes (from the end-of-file record; the header was not up to date)" : "no") << '\n';
    o.flush();
    if (o.status() != QTextStream::Ok)
        return outputError(program, QStringLiteral("info"), ERROR_WRITE_FAULT);
    return kExitOk;
}

// A classic record as the XML Windows shows for it.
void appendClassicXml(std::string &x, const EvtRecordView &r, const QString &logName)
{
    auto utf16 = [&x](QByteArrayView u16) {
        appendUtf16AsUtf8(x, reinterpret_cast<const uchar *>(u16.data()), std::size_t(u16.size() / 2), 1);
    };
    x += "<Event xmlns=\"http://schemas.microsoft.com/win/2004/08/events/event\">\n  <System>\n    <Provider "
         "Name=\"";
    appendUtf16AsUtf8(x, reinterpret_cast<const uchar *>(r.sourceName.data()),
                      std::size_t(r.sourceName.size() / 2), 2);
    x += "\"/>\n    <EventID Qualifiers=\"" + std::to_string(r.eventId >> 16) + "\">" +
         std::to_string(r.eventId & 0xFFFF) + "</EventID>\n    <Level>";
    // Level is 2 for error, 3 for warning, 4 for any other nonzero type and 0 for success (type
    // 0). An audit failure therefore has Level 4 and is told apart only by its keywords.
    x += r.eventType == EVENTLOG_ERROR_TYPE     ? "2"
         : r.eventType == EVENTLOG_WARNING_TYPE ? "3"
         : r.eventType                          ? "4"
                                                : "0";
    x += "</Level>\n    <Task>" + std::to_string(r.eventCategory) + "</Task>\n    <Keywords>0x";
    // Every classic record carries the classic keyword. The audit types add their own bit, so an
    // audit success has both bits set.
    quint64 keywords = kEvtxKeywordClassic;
    if (r.eventType == EVENTLOG_AUDIT_SUCCESS)
        keywords |= kEvtxKeywordAuditSuccess;
    else if (r.eventType == EVENTLOG_AUDIT_FAILURE)
        keywords |= kEvtxKeywordAuditFailure;
    char hexDigits[24];
    std::snprintf(hexDigits, sizeof hexDigits, "%llx", static_cast<unsigned long long>(keywords));
    x += hexDigits;
    // TimeCreated is the generated time, converted from Unix seconds to a FILETIME and then
    // formatted. The written time has no element.
    x += "</Keywords>\n    <TimeCreated SystemTime=\"" + evtxFiletimeText(unixToFiletime(r.timeGenerated)) +
         "\"/>\n    <EventRecordID>" + std::to_string(r.recordNumber) + "</EventRecordID>\n    <Channel>";
    // The log name comes from the file's name, so it is escaped for XML before it goes into the
    // markup.
    x += logName.toHtmlEscaped().toStdString();
    x += "</Channel>\n    <Computer>";
    utf16(r.computerName);
    x += "</Computer>\n";
    char sid[256];
    const QByteArrayView sidView = sidText(r.sid, sid);
    if (sidView.isEmpty())
        x += "    <Security/>\n";
    else
        x += "    <Security UserID=\"" + std::string(sidView.data(), std::size_t(sidView.size())) + "\"/>\n";
    x += "  </System>\n  <EventData>\n";
    // One <Data> element per insertion string in record order. <Binary> appears only when the
    // record has data, as upper-case hex.
    r.forEachString([&](QByteArrayView s) {
        x += "    <Data>";
        utf16(s);
        x += "</Data>\n";
    });
    if (!r.data.isEmpty()) {
        x += "    <Binary>";
        x += QByteArray(r.data.data(), r.data.size()).toHex().toUpper().toStdString();
        x += "</Binary>\n";
    }
    x += "  </EventData>\n</Event>\n";
}

// An .evtx log: its classic records for text, CSV and JSON, its own XML for xml.
int runEvtxExport(const QString &path, Format format, const QString &program,
                  std::optional<RecordTexts> &texts)
{
    EvtxReader reader;
    const WinError e = reader.open(path);
    if (e != ERROR_SUCCESS)
        return fileError(program, QStringLiteral("export"), path, e, reader.errorText());
    // This const pointer is what RecordRow receives; texts itself stays mutable for lookUp.
    const RecordTexts *t = texts ? &*texts : nullptr;
    int writeError = 0;
    {
        // Anything still buffered in out() is written first, because the export bypasses that
        // stream and writes to stdout directly.
        out().flush();
        reporting::Output output(stdout);
        EvtxEventFields fields;
        std::string xml;
        if (format == Format::Xml) {
            output.write("<Events>\n");
            // Each loop stops at the first output error, so a closed pipe ends the walk instead of
            // reading the rest of the file.
            while (!output.error() && reader.next(nullptr, &xml) == ERROR_SUCCESS) {
                output.write(QByteArrayView(xml.data(), qsizetype(xml.size())));
                output.write("\n");
            }
            // </Events> is written even when the walk stopped early.
            output.write("</Events>\n");
        } else {
            const std::unique_ptr<reporting::RowWriter> writer = writerFor(format, output);
            // t is null without --computer, and columnsOf takes that as false.
            writer->writeHeader(columnsOf(format, t));
            RecordRow row(format);
            QByteArray bytes;
            EvtRecordView view;
            while (!output.error() && reader.next(&fields, nullptr) == ERROR_SUCCESS) {
                // Each .evtx record is converted to a classic record, encoded, and parsed back
                // into the same view type the .evt path uses, so RecordRow and RecordTexts serve
                // both formats. A record whose encoding does not parse is skipped without a
                // message.
                const EvtRecord record = fields.toClassic();
                bytes = record.encode();
                if (view.parse(bytes) != ERROR_SUCCESS)
                    continue;
                if (texts)
                    texts->lookUp(view);
                writer->writeRow(row.cells(view, t));
            }
            writer->finish();
        }
        // The output is flushed and its error read inside the block, so the error is known before
        // anything is written to stderr.
        output.flush();
        writeError = output.error();
    }
    if (writeError)
        return outputError(program, QStringLiteral("export"), winErrorFromErrno(writeError));
    // A write failure comes before the problems. Otherwise any skipped chunk or record gives
    // status 1 after all records are out.
    return reportProblems(program, QStringLiteral("export"), reader) ? kExitError : kExitOk;
}

// A classic file is opened and checked before the network folder, so a bad path is reported
// without touching the folder.
int runExport(const QString &path, Format format, const QString &program, const QString &computer,
              const QString &network)
{
    // For .evtx the classic reader is never opened; runEvtxExport opens its own reader.
    const bool evtx = isEvtxFile(path);
    EvtReader reader;
    const WinError e = evtx ? ERROR_SUCCESS : reader.open(path);
    if (e != ERROR_SUCCESS)
        return fileError(program, QStringLiteral("export"), path, e, reader.errorText());
    std::optional<RecordTexts> texts;
    if (!computer.isEmpty()) {
        QString error;
        // error receives the folder's reason when opening fails and the machine's reason when the
        // lookup fails. Either way no texts exist, and the export stops with status 1 before any
        // output.
        const auto folder = NetworkFolder::open(NetworkFolder::defaultPath(network), &error, computer);
        if (folder && !folder->machine(computer, &error))
            error = QStringLiteral("%1 (the computer whose message files format the texts)").arg(error);
        else if (folder)
            texts.emplace(networkServices(folder), QFileInfo(path).completeBaseName());
        if (!texts) {
            err() << program << " log export: " << terminalSafe(error) << '\n';
            err().flush();
            return kExitError;
        }
    }
    if (evtx)
        return runEvtxExport(path, format, program, texts);
    const RecordTexts *t = texts ? &*texts : nullptr;
    WinError end = ERROR_SUCCESS;
    int writeError = 0;
    if (format == Format::Xml) {
        out().flush();
        reporting::Output output(stdout);
        const QString logName = QFileInfo(path).completeBaseName();
        std::string xml;
        EvtRawRecord raw;
        output.write("<Events>\n");
        // end keeps the reader's last status: ERROR_HANDLE_EOF after the final record, or another
        // code when a damaged record stopped the walk.
        while (!output.error() && (end = reader.next(raw)) == ERROR_SUCCESS) {
            xml.clear();
            appendClassicXml(xml, raw.view, logName);
            output.write(QByteArrayView(xml.data(), qsizetype(xml.size())));
        }
        // </Events> closes the document even when damage stopped the walk, so the records before
        // it still form a whole document.
        output.write("</Events>\n");
        output.flush();
        writeError = output.error();
        // Checked before end: when an output error stopped the loop, end still holds ERROR_SUCCESS
        // and would otherwise be reported as damage to the file.
        if (writeError)
            return outputError(program, QStringLiteral("export"), winErrorFromErrno(writeError));
        if (end != ERROR_HANDLE_EOF)
            return fileError(program, QStringLiteral("export"), path, end, reader.errorText());
        return kExitOk;
    }
    {
        out().flush(); // nothing written through out() may come after the export
        reporting::Output output(stdout);
        const std::unique_ptr<reporting::RowWriter> writer = writerFor(format, output);
        writer->writeHeader(columnsOf(format, t));
        RecordRow row(format);
        EvtRawRecord raw;
        while (!output.error() && (end = reader.next(raw)) == ERROR_SUCCESS) {
            if (texts)
                texts->lookUp(raw.view);
            writer->writeRow(row.cells(raw.view, t));
        }
        // A write error is checked before a reader error here as well, for the same reason as in
        // the XML path.
        writer->finish(); // a JSON array stays valid when damage ended the walk
        writeError = output.error();
    }
    if (writeError)
        return outputError(program, QStringLiteral("export"), winErrorFromErrno(writeError));
    // Only reaching the end of the file counts as done. Any other code is damage, reported after
    // the records before it were written.
    if (end != ERROR_HANDLE_EOF)
        return fileError(program, QStringLiteral("export"), path, end, reader.errorText());
    return kExitOk;
}

// Looks anywhere after the subcommand, so "log export FILE --help" shows help even when other
// arguments are wrong.
bool wantsHelp(const QStringList &args)
{
    return args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
}

// Parses "log SUB …" and hands exactly one file to runInfo or runExport.
int runLog(const QStringList &args, const QString &program)
{
    if (args.isEmpty()) {
        printLogHelp(err(), program);
        return kExitUsage;
    }
    const QString sub = args.first();
    if (sub == u"--help" || sub == u"-h" || sub == u"help") {
        printLogHelp(out(), program);
        return kExitOk;
    }
    if (sub != u"info" && sub != u"export")
        return usageError(program, {}, QStringLiteral("unknown command '%1'.").arg(sub));

    const QStringList rest = args.mid(1);
    if (wantsHelp(rest)) {
        if (sub == u"info")
            printInfoHelp(out(), program);
        else
            printExportHelp(out(), program);
        return kExitOk;
    }
    QStringList files;
    Format format = Format::Text;
    QString computer, network;
    bool networkGiven = false;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QString &a = rest[i];
        // --computer and --network take the next argument, which must not be empty, and a later
        // occurrence replaces an earlier one. Only export accepts them; for info they fall to the
        // unknown-option branch.
        if (sub == u"export" && (a == u"--computer" || a == u"--network")) {
            if (i + 1 >= rest.size() || rest[i + 1].isEmpty())
                return usageError(program, sub, QStringLiteral("%1 needs a value.").arg(a));
            (a == u"--computer" ? computer : network) = rest[++i];
            networkGiven = networkGiven || a == u"--network";
            continue;
        }
        if (sub == u"export" && (a == u"--format" || a.startsWith(QStringLiteral("--format=")))) {
            QString value;
            if (a == u"--format") {
                if (i + 1 >= rest.size())
                    return usageError(program, sub, QStringLiteral("--format needs a value."));
                value = rest[++i];
            } else {
                // "--format=" is 9 characters long, so "--format=csv" gives "csv".
                value = a.mid(9);
            }
            if (value == u"text")
                format = Format::Text;
            else if (value == u"csv")
                format = Format::Csv;
            else if (value == u"json")
                format = Format::Json;
            else if (value == u"xml")
                format = Format::Xml;
            else
                return usageError(program, sub,
                                  QStringLiteral("unknown format '%1' (text, csv, json or xml).").arg(value));
        } else if (a.startsWith(u'-') && a.size() > 1) {
            // A lone "-" counts as a file name, since only words longer than one character are
            // taken as options.
            return usageError(program, sub, QStringLiteral("unknown option '%1'.").arg(a));
        } else {
            files << a;
        }
    }
    // Exactly one file is allowed: none, or two or more, is a usage error.
    if (files.size() != 1)
        return usageError(program, sub,
                          files.isEmpty() ? QStringLiteral("a FILE.evt or FILE.evtx is needed.")
                                          : QStringLiteral("only one FILE.evt at a time."));
    // --network only chooses where the message files come from, so without --computer it would
    // have no effect and is refused.
    if (networkGiven && computer.isEmpty())
        return usageError(program, sub, QStringLiteral("--network goes with --computer NAME."));
    return sub == u"info" ? runInfo(files.first(), program)
                          : runExport(files.first(), format, program, computer, network);
}

} // namespace

// The summary is the line the overall help prints beside "log".
Command logCommand()
{
    return {QStringLiteral("log"),
            QStringLiteral("Show the facts and records of an event log file (.evt, .evtx)"), runLog};
}

} // namespace quorvex::cli
