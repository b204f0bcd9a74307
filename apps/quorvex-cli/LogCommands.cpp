// "log": offline looks at event log files collected from any computer.
//
//   log info FILE.evt                             the header's facts
//   log export FILE.evt [--format text|csv|json] [--computer NAME [--network DIR]]
//                                                 every record, oldest first; with a computer,
//                                                 also its texts from that computer's message files
//
// Export streams: each record is formatted straight from the file's bytes into an output buffer
// that is handed to stdout in large blocks, so a log of millions of records needs no more memory
// than one block, and no text passes through QString on the way.
#include "CliApplication.h"

#include "platform/EventMessages.h"
#include "platform/EvtFile.h"
#include "platform/NetworkFolder.h"
#include "platform/Platform.h"
#include "platform/Sid.h"

#include <QFileInfo>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace quorvex::cli {

namespace {

using namespace quorvex::platform;

enum class Format {
    Text,
    Csv,
    Json,
};

// Bytes for stdout, written in blocks. The help and info texts go through out(); it is flushed
// before the first block so that nothing overtakes it. Each record first makes sure of room
// for its worst case (reserve()), so the writers below store bytes without further checks.
class Output
{
public:
    Output()
        : m_buf(kBlock * 2)
    {
        out().flush();
        m_p = m_buf.data();
    }
    ~Output() { flush(); }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    void flush()
    {
        writeOut();
        if (std::fflush(stdout) != 0 && !m_writeError)
            m_writeError = winErrorFromErrno(errno);
    }

    // The first failure to hand bytes to stdout (a full disk, a closed pipe), or 0.
    WinError writeError() const { return m_writeError; }

    // Room for n more bytes; hands a full block to stdout first.
    void reserve(size_t n)
    {
        if (size_t(m_p - m_buf.data()) >= kBlock)
            writeOut();
        const size_t used = size_t(m_p - m_buf.data());
        if (used + n > m_buf.size()) {
            m_buf.resize(used + n + kBlock);
            m_p = m_buf.data() + used;
        }
    }

    Output &operator<<(const char *s)
    {
        const size_t n = std::strlen(s);
        std::memcpy(m_p, s, n);
        m_p += n;
        return *this;
    }
    Output &operator<<(char c)
    {
        *m_p++ = c;
        return *this;
    }
    Output &operator<<(QByteArrayView s)
    {
        std::memcpy(m_p, s.data(), size_t(s.size()));
        m_p += s.size();
        return *this;
    }

    void number(quint64 v)
    {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = char('0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            *m_p++ = tmp[--n];
    }

    void hex32(quint32 v)
    {
        static const char digits[] = "0123456789abcdef";
        *m_p++ = '0';
        *m_p++ = 'x';
        for (int shift = 28; shift >= 0; shift -= 4)
            *m_p++ = digits[(v >> shift) & 0xF];
    }

    void hexBytes(QByteArrayView b)
    {
        static const char digits[] = "0123456789abcdef";
        for (const char c : b) {
            *m_p++ = digits[uchar(c) >> 4];
            *m_p++ = digits[uchar(c) & 0xF];
        }
    }

    // "2023-11-14T22:13:20Z" from seconds since 1970, without a time zone data base: the days
    // become a civil date by the usual era arithmetic of the proleptic Gregorian calendar.
    void isoTime(quint32 t)
    {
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
        char s[21];
        auto two = [](char *p, qint64 v) {
            p[0] = char('0' + v / 10);
            p[1] = char('0' + v % 10);
        };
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
        s[20] = 0;
        std::memcpy(m_p, s, 20);
        m_p += 20;
    }

    // UTF-16LE bytes as UTF-8; an unpaired surrogate becomes U+FFFD. `escape` picks how
    // characters are quoted for the format. At most 6 bytes come out of each 2 going in.
    enum class Escape {
        Text,      // for a terminal: control characters shown as \n, \t, \u001b, … so that a
                   // hostile log cannot drive the terminal or fake lines of the output
        Csv,       // inside a quoted field: " doubled
        Json,      // inside a JSON string
        JsonInCsv, // inside a JSON string inside a quoted CSV field
    };
    void utf16(QByteArrayView u16, Escape escape)
    {
        const auto *p = reinterpret_cast<const uchar *>(u16.data());
        const qsizetype n = u16.size() / 2;
        for (qsizetype i = 0; i < n; ++i) {
            quint32 c = quint32(p[2 * i]) | quint32(p[2 * i + 1]) << 8;
            if (escape == Escape::Text && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) {
                jsonEscape(char(c));
                continue;
            }
            if (c < 0x80) {
                if (escape == Escape::JsonInCsv && c == '"')
                    *this << "\\\"\"";
                else if ((escape == Escape::Json || escape == Escape::JsonInCsv) &&
                         (c < 0x20 || c == '"' || c == '\\'))
                    jsonEscape(char(c));
                else if (escape == Escape::Csv && c == '"')
                    *this << "\"\"";
                else
                    *m_p++ = char(c);
                continue;
            }
            if (c >= 0xD800 && c <= 0xDFFF) {
                quint32 low = 0;
                if (c < 0xDC00 && i + 1 < n)
                    low = quint32(p[2 * i + 2]) | quint32(p[2 * i + 3]) << 8;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                } else {
                    c = 0xFFFD;
                }
            }
            if (c < 0x800) {
                *m_p++ = char(0xC0 | c >> 6);
            } else if (c < 0x10000) {
                *m_p++ = char(0xE0 | c >> 12);
                *m_p++ = char(0x80 | ((c >> 6) & 0x3F));
            } else {
                *m_p++ = char(0xF0 | c >> 18);
                *m_p++ = char(0x80 | ((c >> 12) & 0x3F));
                *m_p++ = char(0x80 | ((c >> 6) & 0x3F));
            }
            *m_p++ = char(0x80 | (c & 0x3F));
        }
    }

    void jsonEscape(char c)
    {
        switch (c) {
        case '"':
            *this << "\\\"";
            break;
        case '\\':
            *this << "\\\\";
            break;
        case '\n':
            *this << "\\n";
            break;
        case '\r':
            *this << "\\r";
            break;
        case '\t':
            *this << "\\t";
            break;
        default: {
            static const char digits[] = "0123456789abcdef";
            *this << "\\u00";
            *m_p++ = digits[uchar(c) >> 4];
            *m_p++ = digits[uchar(c) & 0xF];
        }
        }
    }

    // The text form of a binary SID, or nothing when it is not one.
    void sid(QByteArrayView s)
    {
        if (!isValidSid(s))
            return;
        const auto *b = reinterpret_cast<const uchar *>(s.data());
        *this << "S-1-";
        quint64 authority = 0;
        for (int i = 2; i < 8; ++i)
            authority = authority << 8 | b[i];
        if (authority < (quint64(1) << 32)) {
            number(authority);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            *this << "0x";
            for (int shift = 44; shift >= 0; shift -= 4)
                *m_p++ = digits[(authority >> shift) & 0xF];
        }
        for (int i = 0; i < b[1]; ++i) {
            *m_p++ = '-';
            number(qFromLittleEndian<quint32>(b + 8 + 4 * i));
        }
    }

private:
    void writeOut()
    {
        const size_t used = size_t(m_p - m_buf.data());
        if (used && std::fwrite(m_buf.data(), 1, used, stdout) != used && !m_writeError)
            m_writeError = winErrorFromErrno(errno);
        m_p = m_buf.data();
    }

    static constexpr size_t kBlock = 1 << 18;
    std::vector<char> m_buf;
    char *m_p = nullptr;
    WinError m_writeError = ERROR_SUCCESS;
};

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

void eventType(Output &o, quint16 type)
{
    if (const char *name = typeName(type))
        o << name;
    else
        o << QByteArrayView(evtTypeName(type).toLatin1());
}

// QString keeps UTF-16 in the machine's order; the writers read UTF-16LE.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the text writers read UTF-16LE");

QByteArrayView utf16Bytes(const QString &text)
{
    return QByteArrayView(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// The message and category texts of each record, from the message files a computer of a
// network folder has registered for the record's source (as an event viewer on that computer
// shows them).
class RecordTexts
{
public:
    RecordTexts(const PlatformServices &services, const QString &logName)
        : m_messages(services)
        , m_log(logName)
    {}

    void lookUp(const EvtRecordView &r)
    {
        m_source = QString::fromUtf16(reinterpret_cast<const char16_t *>(r.sourceName.data()),
                                      r.sourceName.size() / 2);
        m_strings.clear();
        r.forEachString([this](QByteArrayView u16) {
            // Copied: a damaged record's strings need not be aligned for QStringView.
            m_strings.push_back(
                QString::fromUtf16(reinterpret_cast<const char16_t *>(u16.data()), u16.size() / 2));
        });
        m_views.assign(m_strings.cbegin(), m_strings.cend());
        m_reason.clear();
        if (m_messages.message(m_log, m_source, r.eventId, m_views, message, &m_reason) != ERROR_SUCCESS)
            message.clear();
        missing = message.isEmpty() ? m_reason : QString();
        if (r.eventCategory == 0 ||
            m_messages.category(m_log, m_source, r.eventCategory, category) != ERROR_SUCCESS)
            category.clear();
    }
    // The worst case of the bytes the texts add to a record's output.
    size_t outputBound() const { return 6 * size_t(message.size() + category.size() + missing.size()) + 256; }

    QString message;
    QString category;
    QString missing; // why there is no message

private:
    EventMessages m_messages;
    QString m_log;
    QString m_source;
    std::vector<QString> m_strings;
    std::vector<QStringView> m_views;
    QString m_reason;
};

// A message in the text format: its lines under one another, control characters escaped.
void writeMessageLines(Output &o, const QString &message)
{
    QStringList lines = message.split(QStringLiteral("\r\n"));
    while (lines.size() > 1 && lines.last().trimmed().isEmpty())
        lines.removeLast();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i)
            o << "\n            ";
        o.utf16(utf16Bytes(lines[i]), Output::Escape::Text);
    }
}

void writeText(Output &o, const EvtRecordView &r, const RecordTexts *texts)
{
    using E = Output::Escape;
    o << "Record ";
    o.number(r.recordNumber);
    o << "\nGenerated:  ";
    o.isoTime(r.timeGenerated);
    o << "\nWritten:    ";
    o.isoTime(r.timeWritten);
    o << "\nEvent ID:   ";
    o.hex32(r.eventId);
    o << " (";
    o.number(r.eventId & 0xFFFF);
    o << ")\nType:       ";
    eventType(o, r.eventType);
    o << "\nCategory:   ";
    o.number(r.eventCategory);
    if (texts && !texts->category.isEmpty()) {
        o << " (";
        o.utf16(utf16Bytes(texts->category), E::Text);
        o << ')';
    }
    o << "\nSource:     ";
    o.utf16(r.sourceName, E::Text);
    o << "\nComputer:   ";
    o.utf16(r.computerName, E::Text);
    o << "\nUser SID:   ";
    o.sid(r.sid);
    int i = 0;
    r.forEachString([&](QByteArrayView s) {
        o.reserve(size_t(s.size()) * 3 + 32); // the label is longer than an empty string's NUL
        o << "\nString ";
        o.number(quint64(++i));
        o << (i < 10 ? ":   " : ":  ");
        o.utf16(s, E::Text);
    });
    o << "\nData:       ";
    o.hexBytes(r.data);
    if (texts) {
        o << "\nMessage:    ";
        if (texts->message.isEmpty()) {
            o << "(none: ";
            o.utf16(utf16Bytes(texts->missing), E::Text);
            o << ')';
        } else {
            writeMessageLines(o, texts->message);
        }
    }
    o << "\n\n";
}

void writeJsonStrings(Output &o, const EvtRecordView &r, Output::Escape inner)
{
    // The strings as a JSON array; inside CSV its quotes are doubled as well.
    const char *quote = inner == Output::Escape::Csv ? "\"\"" : "\"";
    o << '[';
    bool first = true;
    r.forEachString([&](QByteArrayView s) {
        if (!first)
            o << ',';
        first = false;
        o << quote;
        o.utf16(s, inner == Output::Escape::Csv ? Output::Escape::JsonInCsv : Output::Escape::Json);
        o << quote;
    });
    o << ']';
}

const char kCsvHeader[] =
    "RecordNumber,TimeGenerated,TimeWritten,EventID,EventCode,EventType,Category,Source,Computer,UserSID,"
    "Strings,Data\r\n";
const char kCsvHeaderWithTexts[] =
    "RecordNumber,TimeGenerated,TimeWritten,EventID,EventCode,EventType,Category,Source,Computer,UserSID,"
    "Strings,Data,CategoryText,Message\r\n";

void writeCsv(Output &o, const EvtRecordView &r, const RecordTexts *texts)
{
    using E = Output::Escape;
    o.number(r.recordNumber);
    o << ',';
    o.isoTime(r.timeGenerated);
    o << ',';
    o.isoTime(r.timeWritten);
    o << ',';
    o.hex32(r.eventId);
    o << ',';
    o.number(r.eventId & 0xFFFF);
    o << ',';
    eventType(o, r.eventType);
    o << ',';
    o.number(r.eventCategory);
    o << ",\"";
    o.utf16(r.sourceName, E::Csv);
    o << "\",\"";
    o.utf16(r.computerName, E::Csv);
    o << "\",";
    o.sid(r.sid);
    o << ",\"";
    writeJsonStrings(o, r, E::Csv);
    o << "\",";
    o.hexBytes(r.data);
    if (texts) {
        o << ",\"";
        o.utf16(utf16Bytes(texts->category), E::Csv);
        o << "\",\"";
        o.utf16(utf16Bytes(texts->message), E::Csv);
        o << '"';
    }
    o << "\r\n";
}

void writeJson(Output &o, const EvtRecordView &r, bool first, const RecordTexts *texts)
{
    using E = Output::Escape;
    o << (first ? "\n{\"recordNumber\":" : ",\n{\"recordNumber\":");
    o.number(r.recordNumber);
    o << ",\"timeGenerated\":\"";
    o.isoTime(r.timeGenerated);
    o << "\",\"timeWritten\":\"";
    o.isoTime(r.timeWritten);
    o << "\",\"eventId\":\"";
    o.hex32(r.eventId);
    o << "\",\"eventCode\":";
    o.number(r.eventId & 0xFFFF);
    o << ",\"eventType\":\"";
    eventType(o, r.eventType);
    o << "\",\"category\":";
    o.number(r.eventCategory);
    o << ",\"source\":\"";
    o.utf16(r.sourceName, E::Json);
    o << "\",\"computer\":\"";
    o.utf16(r.computerName, E::Json);
    o << "\",\"userSid\":\"";
    o.sid(r.sid);
    o << "\",\"strings\":";
    writeJsonStrings(o, r, E::Json);
    o << ",\"data\":\"";
    o.hexBytes(r.data);
    if (texts) {
        o << "\",\"categoryText\":\"";
        o.utf16(utf16Bytes(texts->category), E::Json);
        o << "\",\"message\":\"";
        o.utf16(utf16Bytes(texts->message), E::Json);
    }
    o << "\"}";
}

// ---- commands

void printLogHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " log <command> FILE.evt [options]\n"
      << "\n"
      << "Looks at an event log file (.evt) as Windows keeps it, from any computer.\n"
      << "\n"
      << "Commands:\n"
      << "  info     Show the file's header: sizes, offsets, record numbers, flags.\n"
      << "  export   Print every record, oldest first, as text, CSV or JSON.\n"
      << "\n"
      << "Run '" << program << " log <command> --help' for a command's options.\n";
    s.flush();
}

void printInfoHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " log info FILE.evt\n"
      << "\n"
      << "Shows the facts of the file's header: format version, file and maximum size, retention,\n"
      << "flags, where the oldest record and the end-of-file record lie, the oldest and next record\n"
      << "numbers and the number of records. A file that was not closed cleanly (DIRTY) is read\n"
      << "from its end-of-file record; 'Recovered' then says yes.\n"
      << "\n"
      << "Exit status: 0 done, 1 the file is missing or damaged or the output could not be\n"
      << "written, 2 usage error.\n";
    s.flush();
}

void printExportHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program
      << " log export FILE.evt [--format text|csv|json] [--computer NAME [--network DIR]]\n"
      << "\n"
      << "Prints every record, oldest first: record number, generated and written time (UTC,\n"
      << "ISO 8601), event ID (full, hex) and its code (low 16 bits), event type, category,\n"
      << "source, computer, user SID, insertion strings and data (hex).\n"
      << "\n"
      << "Options:\n"
      << "  --format text   Blocks of 'Name: value' lines, one block per record (default);\n"
      << "                  control characters are shown as \\r, \\n, \\t, \\u001b.\n"
      << "  --format csv    RFC 4180 CSV with a header row; Strings holds a JSON array.\n"
      << "  --format json   One JSON array of record objects.\n"
      << "  --computer NAME Add each record's category name and message text, formatted from the\n"
      << "                  message files that computer of the network folder has registered for\n"
      << "                  the record's source (the log's name is the file's name: System.evt).\n"
      << "  --network DIR   The network folder (default: $QUORVEX_NETWORK, else 'Network' beside\n"
      << "                  the program).\n"
      << "\n"
      << "A damaged record ends the export: the records before it are printed, then a message.\n"
      << "Exit status: 0 done, 1 the file is missing or damaged or the output could not be\n"
      << "written, 2 usage error.\n";
    s.flush();
}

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
    err() << program << " log " << sub << ": cannot write the output: " << sysErrorMessage(code) << '\n';
    err().flush();
    return kExitError;
}

int fileError(const QString &program, const QString &sub, const QString &path, WinError code,
              const QString &detail)
{
    err() << program << " log " << sub << ": " << path << ": " << sysErrorMessage(code);
    if (code == ERROR_EVENTLOG_FILE_CORRUPT && !detail.isEmpty())
        err() << " (" << detail << ')';
    err() << '\n';
    err().flush();
    return kExitError;
}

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
        rest &= ~bit;
    }
    if (rest)
        parts << QStringLiteral("0x%1").arg(rest, 8, 16, QChar(u'0'));
    return QStringLiteral("0x%1 (%2)")
        .arg(flags, 8, 16, QChar(u'0'))
        .arg(parts.isEmpty() ? QStringLiteral("none") : parts.join(u' '));
}

int runInfo(const QString &path, const QString &program)
{
    EvtReader reader;
    const WinError e = reader.open(path);
    if (e != ERROR_SUCCESS)
        return fileError(program, QStringLiteral("info"), path, e, reader.errorText());
    const EvtHeader &h = reader.header();
    auto hex = [](quint32 v) { return QStringLiteral("0x%1").arg(v, 8, 16, QChar(u'0')); };
    QTextStream &o = out();
    o << "File:               " << path << '\n'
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

int runExport(const QString &path, Format format, const QString &program, const QString &computer,
              const QString &network)
{
    EvtReader reader;
    const WinError e = reader.open(path);
    if (e != ERROR_SUCCESS)
        return fileError(program, QStringLiteral("export"), path, e, reader.errorText());
    std::optional<RecordTexts> texts;
    if (!computer.isEmpty()) {
        QString error;
        const auto folder = NetworkFolder::open(NetworkFolder::defaultPath(network), &error, computer);
        if (folder && !folder->machine(computer, &error))
            error = QStringLiteral("%1 (the computer whose message files format the texts)").arg(error);
        else if (folder)
            texts.emplace(networkServices(folder), QFileInfo(path).completeBaseName());
        if (!texts) {
            err() << program << " log export: " << error << '\n';
            err().flush();
            return kExitError;
        }
    }
    const RecordTexts *t = texts ? &*texts : nullptr;
    WinError end = ERROR_SUCCESS;
    WinError writeError = ERROR_SUCCESS;
    {
        Output o;
        o.reserve(sizeof kCsvHeader + 16);
        o.reserve(sizeof kCsvHeaderWithTexts);
        if (format == Format::Csv)
            o << (t ? kCsvHeaderWithTexts : kCsvHeader);
        else if (format == Format::Json)
            o << '[';
        EvtRawRecord raw;
        bool first = true;
        while (!o.writeError() && (end = reader.next(raw)) == ERROR_SUCCESS) {
            // Escapes make at most 3 bytes of each byte of names and strings (a string's quotes
            // and comma included), hex data 2; the SID, numbers and labels stay within the
            // constant. Counted part by part: in a damaged record the parts may share bytes.
            const EvtRecordView &v = raw.view;
            if (texts)
                texts->lookUp(v);
            o.reserve(3 * size_t(v.sourceName.size() + v.computerName.size() + v.strings.size()) +
                      2 * size_t(v.data.size()) + 1024 + (t ? t->outputBound() : 0));
            switch (format) {
            case Format::Text:
                writeText(o, raw.view, t);
                break;
            case Format::Csv:
                writeCsv(o, raw.view, t);
                break;
            case Format::Json:
                writeJson(o, raw.view, first, t);
                break;
            }
            first = false;
        }
        o.reserve(8);
        if (format == Format::Json)
            o << (first ? "]\n" : "\n]\n"); // still valid JSON when damage ended the walk
        o.flush();
        writeError = o.writeError();
    }
    if (writeError)
        return outputError(program, QStringLiteral("export"), writeError);
    if (end != ERROR_HANDLE_EOF)
        return fileError(program, QStringLiteral("export"), path, end, reader.errorText());
    return kExitOk;
}

bool wantsHelp(const QStringList &args)
{
    return args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"));
}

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
                value = a.mid(9);
            }
            if (value == u"text")
                format = Format::Text;
            else if (value == u"csv")
                format = Format::Csv;
            else if (value == u"json")
                format = Format::Json;
            else
                return usageError(program, sub,
                                  QStringLiteral("unknown format '%1' (text, csv or json).").arg(value));
        } else if (a.startsWith(u'-') && a.size() > 1) {
            return usageError(program, sub, QStringLiteral("unknown option '%1'.").arg(a));
        } else {
            files << a;
        }
    }
    if (files.size() != 1)
        return usageError(program, sub,
                          files.isEmpty() ? QStringLiteral("a FILE.evt is needed.")
                                          : QStringLiteral("only one FILE.evt at a time."));
    if (networkGiven && computer.isEmpty())
        return usageError(program, sub, QStringLiteral("--network goes with --computer NAME."));
    return sub == u"info" ? runInfo(files.first(), program)
                          : runExport(files.first(), format, program, computer, network);
}

} // namespace

Command logCommand()
{
    return {QStringLiteral("log"), QStringLiteral("Show the facts and records of an event log file (.evt)"),
            runLog};
}

} // namespace quorvex::cli
