/*
 * Writes the rows of a grid's SQLite query to a tab-separated text, HTML, XML or XLSX file, and
 * counts one column's values for a chart. exportRows prepares the query once to learn its result
 * fields and maps each export column to a field index. It then steps either one filtered and
 * ordered statement, or one statement per chunk of selected keys. CellReader turns each row into
 * UTF-8 CellValues, which a Writer formats. Every Writer gets header first, then any mix of group
 * and row, then commit, and nothing stands under the chosen name until commit succeeds.
 */
#include "reporting/RowExport.h"

#include "store/SqliteHandle.h"

#include "foundation/EventType.h"
#include "foundation/Exception.h"
#include "reporting/Output.h"
#include "store/QueryConnection.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <vector>
#include <xlsxwriter.h>

namespace quorvex::reporting {

namespace {

// Keys per statement when only selected rows are read: two bound values each.
constexpr qsizetype kKeysPerChunk = 400;
// The progress callback is told this often.
constexpr qint64 kProgressRows = 4096;
// The longest text a worksheet cell holds, in characters.
constexpr qsizetype kMaxCellChars = 32767;

// The message of every write failure here: the path in its native form, then the reason the device
// or library gave.
QString cannotWrite(const QString &fileName, const QString &reason)
{
    return QStringLiteral("The rows cannot be written to %1: %2. Choose a folder you can write to, with room "
                          "for the file.")
        .arg(QDir::toNativeSeparators(fileName), reason);
}

// Quotes a name as an SQL identifier and doubles any double quote inside it, so a"b becomes "a""b"
// and a field name cannot end the quoting early.
QString quoted(const QString &name)
{
    QString text = name;
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString innerSql(QString sql)
{
    // Strips trailing whitespace and semicolons until neither is left, so 'SELECT 1; ;' becomes
    // 'SELECT 1'. The query is later wrapped in parentheses as a subquery, where a closing
    // semicolon would be a syntax error.
    for (;;) {
        const QString trimmed = sql.trimmed();
        if (!trimmed.endsWith(QLatin1Char(';')))
            return trimmed;
        sql = trimmed.chopped(1);
    }
}

// Matches field names without regard to case; an empty name always gives -1, so an unset group or
// key field matches no column.
int indexOf(const QStringList &fields, const QString &field)
{
    if (field.isEmpty())
        return -1;
    for (int i = 0; i < fields.size(); ++i)
        if (fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A prepared statement, finalized with its owner.
class Statement
{
public:
    // Prepares at construction and throws with the connection's error when no statement comes
    // back, so get() on a constructed Statement is never null.
    Statement(store::QueryConnection &connection, const QString &sql)
        : m_statement(connection.prepare(sql))
    {
        if (!m_statement)
            throw Exception(QStringLiteral("The rows' query cannot run: %1.").arg(connection.error()));
    }
    // Each Statement is a local inside the function that holds its connection, so it is finalized
    // before that connection goes.
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return m_statement; }

    // Binds values in order to parameters base+1 onward, since SQLite numbers parameters from 1:
    // with base 0 the first value goes to ?1. The first bind that fails throws with the database's
    // message.
    void bind(const QVariantList &values, int base)
    {
        for (int i = 0; i < values.size(); ++i)
            if (bindValue(base + i + 1, values[i]) != SQLITE_OK)
                throw Exception(QStringLiteral("The rows' query cannot take its values: %1.")
                                    .arg(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(m_statement)))));
    }

    // The result's column names, readable from a prepared statement without stepping it.
    QStringList fields() const
    {
        QStringList names;
        for (int i = 0; i < sqlite3_column_count(m_statement); ++i)
            names << QString::fromUtf8(sqlite3_column_name(m_statement, i));
        return names;
    }

private:
    int bindValue(int index, const QVariant &value)
    {
        return store::bindSqliteValue(m_statement, index, value);
    }

    sqlite3_stmt *m_statement;
};

// The message for a step that ended with neither a row nor SQLITE_DONE, taken from the statement's
// database handle.
QString stepError(sqlite3_stmt *statement)
{
    return QStringLiteral("The rows' query failed while reading: %1.")
        .arg(QString::fromUtf8(sqlite3_errmsg(sqlite3_db_handle(statement))));
}

// ---------------------------------------------------------------------------------------------
// Cells: the text of each value as UTF-8, made once per cell for whichever format writes it.

struct CellValue
{
    // A null cell carries no text: the text writer leaves it empty (or writes "" when quoting),
    // HTML gives an empty cell, XML leaves the field out and the workbook leaves the cell blank.
    bool null = true;
    bool number = false; // an integer or real value of a number column
    double numberValue = 0;
    // Points into SQLite's column buffer or into a CellReader buffer, so it is valid only until
    // the next read or step.
    QByteArrayView text; // UTF-8, valid
};

// Tests whether every byte is below 0x80; ASCII is already valid UTF-8, so such text skips the
// repair in CellReader.
bool isAscii(QByteArrayView bytes)
{
    // Eight bytes at a time: most event texts are plain ASCII.
    const char *p = bytes.data();
    qsizetype n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        quint64 word;
        // memcpy avoids an unaligned load; if any of the eight bytes has its top bit set, the
        // masked word is non-zero.
        std::memcpy(&word, p, 8);
        if (word & 0x8080808080808080ULL)
            return false;
    }
    // The tail of fewer than eight bytes is checked one byte at a time.
    for (; n > 0; ++p, --n)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return false;
    return true;
}

// Makes each cell's text from the current row of a statement.
class CellReader
{
public:
    // Holds one buffer set per export column, sized once. read() refills them for each row, so the
    // views in the returned cells last until the next read().
    CellReader(const QList<ExportColumn> &columns, const std::vector<int> &indexes, bool joinMemoLines)
        : m_columns(columns)
        , m_indexes(indexes)
        , m_joinMemoLines(joinMemoLines)
        , m_buffers(size_t(columns.size()))
        , m_joined(size_t(columns.size()))
        , m_values(size_t(columns.size()))
    {}

    // Returns the reader's own vector, which the next call overwrites; the writer has to use it
    // before the statement steps again.
    const std::vector<CellValue> &read(sqlite3_stmt *statement)
    {
        for (size_t i = 0; i < m_values.size(); ++i)
            m_values[i] = cell(statement, i);
        return m_values;
    }

private:
    CellValue cell(sqlite3_stmt *statement, size_t i)
    {
        const int column = m_indexes[i];
        // The storage type is taken before any conversion, because the column_text call below may
        // convert a number to text.
        const int type = sqlite3_column_type(statement, column);
        CellValue value;
        if (type == SQLITE_NULL)
            return value;
        value.null = false;
        const ExportColumn::Kind kind = m_columns[qsizetype(i)].kind;
        // An event type is stored as an integer and is written as the text eventTypeText gives for
        // it.
        if (kind == ExportColumn::Kind::EventType) {
            m_buffers[i] = eventTypeText(sqlite3_column_int64(statement, column)).toLatin1();
            value.text = m_buffers[i];
            return value;
        }
        // A number column keeps both forms: numberValue for the workbook and the text for the
        // other formats. A text value in a number column stays text only.
        if (kind == ExportColumn::Kind::Number && (type == SQLITE_INTEGER || type == SQLITE_FLOAT)) {
            value.number = true;
            value.numberValue = sqlite3_column_double(statement, column);
        }
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        QByteArrayView text(bytes, sqlite3_column_bytes(statement, column));
        // All-ASCII bytes are used straight from SQLite. Other bytes go through QString and back,
        // which replaces invalid sequences, at the cost of a copy into this column's buffer.
        if (!isAscii(text)) {
            // Outside text may hold bytes that are no UTF-8: they become U+FFFD here.
            m_buffers[i] = QString::fromUtf8(text).toUtf8();
            text = m_buffers[i];
        }
        // Memo texts are joined only when that is asked for or the format is plain text, and only
        // if they hold a break, so most cells are not copied.
        if (kind == ExportColumn::Kind::Memo && m_joinMemoLines && hasLineBreak(text))
            text = joinLines(text, m_joined[i]);
        value.text = text;
        return value;
    }

    static bool hasLineBreak(QByteArrayView text)
    {
        for (const char c : text)
            if (c == '\r' || c == '\n')
                return true;
        return false;
    }

    // "a\r\nb\r\n" → "a, b": one line, the breaks that end the text left out.
    static QByteArrayView joinLines(QByteArrayView text, QByteArray &buffer)
    {
        // Trailing CR and LF bytes are dropped first, so a text that ends in a break gets no
        // trailing ', '.
        while (!text.isEmpty() && (text.back() == '\n' || text.back() == '\r'))
            text.chop(1);
        // Each byte becomes at most two (a break becomes ', '), so twice the size is enough, and
        // the buffer is then cut to what was written. CR LF counts as one break: 'a\n\nb' gives
        // 'a, , b'.
        buffer.resize(text.size() * 2);
        char *p = buffer.data();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\r' || c == '\n') {
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                    ++i;
                *p++ = ',';
                *p++ = ' ';
            } else {
                *p++ = c;
            }
        }
        buffer.truncate(p - buffer.data());
        return buffer;
    }

    // Held by reference: the columns and indexes must outlive the reader, as they do in
    // exportRows.
    const QList<ExportColumn> &m_columns;
    const std::vector<int> &m_indexes;
    bool m_joinMemoLines;
    // m_buffers holds repaired or event-type text and m_joined holds joined memo text. They are
    // kept apart because joining may read from the same column's m_buffers entry.
    std::vector<QByteArray> m_buffers;
    std::vector<QByteArray> m_joined;
    std::vector<CellValue> m_values;
};

// ---------------------------------------------------------------------------------------------
// Writers

class Writer
{
public:
    // A writer destroyed without commit leaves no new file at the chosen path: QSaveFile discards
    // its temporary file, and XlsxWriter removes the name it reserved.
    virtual ~Writer() = default;
    virtual void header(const QList<ExportColumn> &columns) = 0;
    // The text of a group line, already UTF-8, such as 'Computer: HOST1'.
    virtual void group(const QByteArray &text) = 0;
    virtual void row(const std::vector<CellValue> &cells) = 0;
    // All rows written: the file takes its name.
    virtual void commit() = 0;
};

// A file of our own writing that takes its name only when complete.
class StreamFile
{
public:
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // cancelled export keeps any earlier file at that path.
    explicit StreamFile(const QString &path)
        : m_file(path)
    {
        if (!m_file.open(QIODevice::WriteOnly))
            throw Exception(cannotWrite(path, m_file.errorString()));
        // Output buffers writes to the open file; it is created only after open succeeds.
        m_out.emplace(&m_file);
    }
    Output &out() { return *m_out; }
    void commit()
    {
        // Output is flushed and its error checked, then destroyed before QSaveFile::commit. A
        // failure at either step throws with the path.
        m_out->flush();
        if (m_out->error())
            throw Exception(cannotWrite(m_file.fileName(), m_out->errorString()));
        m_out.reset();
        if (!m_file.commit())
            throw Exception(cannotWrite(m_file.fileName(), m_file.errorString()));
    }

private:
    QSaveFile m_file;
    std::optional<Output> m_out;
};

// Room for a cell's text however each byte is escaped.
size_t room(QByteArrayView text)
{
    // Six bytes out for each byte in is the longest escape (&quot; in putMarkup; a control byte
    // becomes the three bytes of U+FFFD). The extra 16 covers quotes, the formula guard and a
    // separator. The escapers write through out.cursor() without a bounds check, so this much must
    // be reserved before each put.
    return size_t(text.size()) * 6 + 16;
}

class TextWriter final : public Writer
{
public:
    // With quoteValues, every value is wrapped in double quotes and any quote inside it is
    // doubled.
    TextWriter(const QString &path, bool quoteValues)
        : m_file(path)
        , m_quote(quoteValues)
    {}

    // Captions are tab-separated and not formula-guarded, and the line ends in CR LF like every
    // row.
    void header(const QList<ExportColumn> &columns) override
    {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const QByteArray caption = columns[i].caption.toUtf8();
            Output &out = m_file.out();
            out.reserve(room(caption));
            if (i)
                out.put('\t');
            put(caption, false);
        }
        m_file.out().write("\r\n");
    }

    // A group is one value alone on its line, guarded like text cells.
    void group(const QByteArray &text) override
    {
        m_file.out().reserve(room(text));
        put(text, true);
        m_file.out().write("\r\n");
    }

    void row(const std::vector<CellValue> &cells) override
    {
        Output &out = m_file.out();
        for (size_t i = 0; i < cells.size(); ++i) {
            out.reserve(room(cells[i].text));
            if (i)
                out.put('\t');
            // A null writes nothing, or "" when quoting, so each line keeps the same number of
            // tab-separated columns.
            if (cells[i].null) {
                if (m_quote)
                    out.put(QByteArrayView("\"\""));
                continue;
            }
            // Number cells skip the guard, so -5 stays a number, while a text '-5' or '=A1' gets a
            // leading apostrophe.
            put(cells[i].text, !cells[i].number); // a text that begins like a formula is disarmed
        }
        out.write("\r\n");
    }

    void commit() override { m_file.commit(); }

private:
    // Tabs and line breaks would end the value or the row: each becomes a space.
    void put(QByteArrayView text, bool guardFormula)
    {
        Output &out = m_file.out();
        if (m_quote)
            out.put('"');
        // A text that begins with =, + , - or @ gets an apostrophe in front, so '=SUM(A1)' is
        // written as '=SUM(A1) with an apostrophe before it and is not taken as a formula.
        if (guardFormula && !text.isEmpty() &&
            (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@'))
            out.put('\'');
        // Writes straight into the reserved space. A tab, CR or LF becomes a space so it cannot
        // end the value or the line; with quoting, a " becomes "", so He said "hi" goes out as "He
        // said ""hi""".
        char *p = out.cursor();
        for (const char c : text) {
            if (c == '\t' || c == '\r' || c == '\n') {
                *p++ = ' ';
            } else if (c == '"' && m_quote) {
                *p++ = '"';
                *p++ = '"';
            } else {
                *p++ = c;
            }
        }
        out.advance(p);
        if (m_quote)
            out.put('"');
    }

    StreamFile m_file;
    bool m_quote;
};

// Markup text: the five special characters escaped; control characters that HTML and XML may not
// hold become U+FFFD, as do the two non-characters XML forbids.
void putMarkup(Output &out, QByteArrayView text, bool lineBreaks)
{
    // Writes through the cursor in one pass, so room(text) must be reserved first. The five markup
    // characters become entities, so the text fits either element content or a double-quoted
    // attribute.
    char *p = out.cursor();
    const auto put = [&p](const char *s) {
        while (*s)
            *p++ = *s++;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '&':
            put("&amp;");
            continue;
        case '<':
            put("&lt;");
            continue;
        case '>':
            put("&gt;");
            continue;
        case '"':
            put("&quot;");
            continue;
        case '\'':
            put("&#39;");
            continue;
        case '\t':
            *p++ = c;
            continue;
        // With lineBreaks, a CR LF, a lone CR and a lone LF each give one <br>, because a CR
        // followed by LF writes nothing and leaves the break to the LF. Without lineBreaks, CR is
        // kept as &#13; and LF is written raw.
        case '\r':
            if (!lineBreaks) {
                put("&#13;"); // kept: a parser turns a raw CR LF into LF
            } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
                put("<br>"); // else the LF that follows makes the break
            }
            continue;
        case '\n':
            if (lineBreaks)
                put("<br>");
            else
                *p++ = c;
            continue;
        default:
            break;
        }
        // Any other byte below 0x20, and DEL, becomes U+FFFD, written as its three UTF-8 bytes.
        if (u < 0x20 || u == 0x7f) {
            put("\xEF\xBF\xBD");
        } else if (u == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
                   (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
            // Reached on the three-byte UTF-8 forms of U+FFFE and U+FFFF; the mask 0xFE matches
            // both final bytes. The sequence is replaced, and its two trailing bytes are skipped.
            put("\xEF\xBF\xBD");
            i += 2;
        } else {
            *p++ = c;
        }
    }
    out.advance(p);
}

// Right wins when both right and centre are set. Anything else, including no horizontal flag,
// counts as left.
QByteArray alignName(Qt::Alignment alignment)
{
    if (alignment & Qt::AlignRight)
        return "right";
    if (alignment & Qt::AlignHCenter)
        return "center";
    return "left";
}

class HtmlWriter final : public Writer
{
public:
    explicit HtmlWriter(const QString &path)
        : m_file(path)
    {}

    // Starts the whole document with a fixed style sheet, then writes one th per column with its
    // width in pixels. Each column's alignment is kept as its CSS name for every row.
    void header(const QList<ExportColumn> &columns) override
    {
        Output &out = m_file.out();
        out.write("<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta charset=\"utf-8\">\r\n<title>Rows</title>\r\n"
                  "<style>table{border-collapse:collapse}th,td{border:1px solid #999;padding:2px 4px;"
                  "vertical-align:top}th{text-align:center;background:#ddd}td.group{font-weight:bold;"
                  "background:#eee}</style>\r\n</head>\r\n<body>\r\n<table>\r\n<thead>\r\n<tr>");
        m_aligns.clear();
        for (const ExportColumn &column : columns) {
            const QByteArray caption = column.caption.toUtf8();
            out.write(QByteArray("<th style=\"width:") + QByteArray::number(column.width) + "px\">");
            out.reserve(room(caption));
            putMarkup(out, caption, false);
            out.write("</th>");
            m_aligns.push_back(alignName(column.alignment));
        }
        out.write("</tr>\r\n</thead>\r\n<tbody>\r\n");
    }

    void group(const QByteArray &text) override
    {
        Output &out = m_file.out();
        // A group row spans all columns, counted from the alignments recorded in header(), and
        // keeps its line breaks as <br>.
        out.write(QByteArray("<tr><td class=\"group\" colspan=\"") + QByteArray::number(m_aligns.size()) +
                  "\">");
        out.reserve(room(text));
        putMarkup(out, text, true);
        out.write("</td></tr>\r\n");
    }

    void row(const std::vector<CellValue> &cells) override
    {
        Output &out = m_file.out();
        out.write("<tr>");
        for (size_t i = 0; i < cells.size(); ++i) {
            // Left is the default for td, so only other alignments get a style attribute.
            if (m_aligns[i] == "left") {
                out.write("<td>");
            } else {
                out.write("<td style=\"text-align:");
                out.write(m_aligns[i]);
                out.write("\">");
            }
            out.reserve(room(cells[i].text));
            // Null cells have empty text and give an empty td; numbers are written as their text.
            putMarkup(out, cells[i].text, true);
            out.write("</td>");
        }
        out.write("</tr>\r\n");
    }

    void commit() override
    {
        // Closes the table and the document before the file takes its name.
        m_file.out().write("</tbody>\r\n</table>\r\n</body>\r\n</html>\r\n");
        m_file.commit();
    }

private:
    StreamFile m_file;
    std::vector<QByteArray> m_aligns;
};

// <Rows><Columns><Column .../></Columns><Group caption value><Row><Field name>…</Field></Row>…
class XmlWriter final : public Writer
{
public:
    explicit XmlWriter(const QString &path)
        : m_file(path)
    {}

    // Describes every column in a Columns element. The rows then follow as Row elements, inside
    // Group elements when groups are written.
    void header(const QList<ExportColumn> &columns) override
    {
        Output &out = m_file.out();
        out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Rows>\r\n  <Columns>\r\n");
        m_fields.clear();
        for (const ExportColumn &column : columns) {
            QByteArray field = column.field.toUtf8();
            const QByteArray caption = column.caption.toUtf8();
            out.write("    <Column field=\"");
            out.reserve(room(field) + room(caption));
            putMarkup(out, field, false);
            out.write("\" caption=\"");
            putMarkup(out, caption, false);
            out.write(QByteArray("\" width=\"") + QByteArray::number(column.width) + "\" align=\"" +
                      alignName(column.alignment) + "\"/>\r\n");
            // The field's name as an attribute value, escaped once for every row.
            m_fields.push_back(escaped(field));
        }
        out.write("  </Columns>\r\n");
    }

    void group(const QByteArray &text) override
    {
        Output &out = m_file.out();
        // A Group element stays open until the next group or commit; before the first group there
        // is none to close.
        if (m_inGroup)
            out.write("  </Group>\r\n");
        out.write("  <Group text=\"");
        out.reserve(room(text));
        putMarkup(out, text, false);
        out.write("\">\r\n");
        m_inGroup = true;
    }

    void row(const std::vector<CellValue> &cells) override
    {
        Output &out = m_file.out();
        // Rows inside a group are indented one level deeper.
        out.write(m_inGroup ? "    <Row>" : "  <Row>");
        for (size_t i = 0; i < cells.size(); ++i) {
            // A null field is left out of the Row, which tells it apart from an empty string,
            // which gives an empty Field.
            if (cells[i].null)
                continue;
            out.write("<Field name=\"");
            out.write(m_fields[i]);
            out.write("\">");
            out.reserve(room(cells[i].text));
            putMarkup(out, cells[i].text, false);
            out.write("</Field>");
        }
        out.write("</Row>\r\n");
    }

    void commit() override
    {
        // Closes the last open group, if any group was written.
        if (m_inGroup)
            m_file.out().write("  </Group>\r\n");
        m_file.out().write("</Rows>\r\n");
        m_file.commit();
    }

private:
    // Escapes the four characters that matter in a double-quoted attribute, once per column rather
    // than once per row.
    static QByteArray escaped(const QByteArray &text)
    {
        QByteArray result = text;
        result.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace('"', "&quot;");
        return result;
    }

    StreamFile m_file;
    std::vector<QByteArray> m_fields;
    bool m_inGroup = false;
};

// The workbook: libxlsxwriter in constant-memory mode, its rows written in order and let go of at
// once. It writes its own file, under a temporary name beside the chosen one.
class XlsxWriter final : public Writer
{
public:
    // maxSheetRows is clamped to at least 1 and to one less than the library's row limit, because
    // row 0 of each sheet holds the header.
    XlsxWriter(const QString &path, qint64 maxSheetRows)
        : m_path(path)
        , m_maxRows(std::clamp<qint64>(maxSheetRows, 1, LXW_ROW_MAX - 1))
    {
        const QFileInfo info(path);
        if (info.isDir())
            throw Exception(cannotWrite(path, QStringLiteral("it is a folder")));
        // Reserve a name in the target's folder: a folder that cannot be written fails here.
        QTemporaryFile reserve(info.absoluteDir().filePath(info.fileName() + QStringLiteral(".XXXXXX")));
        // Auto-remove is off, so the empty file keeps its name reserved after close and the
        // workbook is then written under that name. The destructor or a failed commit removes it.
        reserve.setAutoRemove(false);
        if (!reserve.open())
            throw Exception(cannotWrite(path, reserve.errorString()));
        m_temporary = reserve.fileName();
        reserve.close();
        // m_tmpDir holds the bytes that options.tmpdir points to, and it is a member for as long
        // as the workbook lives.
        m_tmpDir = QFile::encodeName(info.absolutePath());
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        // The worksheets' row files beside the result: the disk that takes the file takes them.
        options.tmpdir = m_tmpDir.data();
        // On failure the reserved file is removed here, because the destructor does not run for an
        // object whose constructor throws.
        m_workbook = workbook_new_opt(QFile::encodeName(m_temporary).constData(), &options);
        if (!m_workbook) {
            QFile::remove(m_temporary);
            throw Exception(cannotWrite(path, QStringLiteral("the workbook could not be started")));
        }
        // One bold, centred, grey format for captions and one bold format for group lines, shared
        // by every sheet.
        m_headerFormat = workbook_add_format(m_workbook);
        format_set_bold(m_headerFormat);
        format_set_align(m_headerFormat, LXW_ALIGN_CENTER);
        format_set_bg_color(m_headerFormat, 0xDDDDDD);
        m_groupFormat = workbook_add_format(m_workbook);
        format_set_bold(m_groupFormat);
    }

    ~XlsxWriter() override
    {
        // m_workbook is null after commit, so only an abandoned workbook is freed here and its
        // reserved file removed.
        if (m_workbook) {
            // Not committed: the half-made workbook goes without being written.
            lxw_workbook_free(m_workbook);
            QFile::remove(m_temporary);
        }
    }

    // Makes one format per column from its alignment, top-aligned vertically, with wrapping for
    // memo columns. The first sheet is created only once the columns are known.
    void header(const QList<ExportColumn> &columns) override
    {
        m_columns = columns;
        m_formats.clear();
        for (const ExportColumn &column : columns) {
            lxw_format *format = workbook_add_format(m_workbook);
            format_set_align(format, column.alignment & Qt::AlignRight     ? LXW_ALIGN_RIGHT
                                     : column.alignment & Qt::AlignHCenter ? LXW_ALIGN_CENTER
                                                                           : LXW_ALIGN_LEFT);
            format_set_align(format, LXW_ALIGN_VERTICAL_TOP);
            // A message keeps its lines: the row grows to show them.
            if (column.kind == ExportColumn::Kind::Memo)
                format_set_text_wrap(format);
            m_formats.push_back(format);
        }
        newSheet();
    }

    void group(const QByteArray &text) override
    {
        // A group's text goes in the first column of its own row.
        nextRow();
        check(
            worksheet_write_string(m_sheet, lxw_row_t(m_row), 0, cellText(text).constData(), m_groupFormat));
    }

    void row(const std::vector<CellValue> &cells) override
    {
        nextRow();
        // Spreadsheets do not grow a row for its wrapped lines when they open a file: a message of
        // several lines gets the height of its lines (at most 15) here, before its cells.
        int lines = 1;
        // Only non-null memo cells count. The column width in pixels divided by 8 is taken as its
        // width in characters, so a 200-pixel column wraps at 25.
        for (size_t i = 0; i < cells.size(); ++i)
            if (m_columns[qsizetype(i)].kind == ExportColumn::Kind::Memo && !cells[i].null)
                lines = std::max(lines, lineCount(cells[i].text, m_columns[qsizetype(i)].width / 8));
        if (lines > 1)
            check(worksheet_set_row(m_sheet, lxw_row_t(m_row), 15.0 * std::min(lines, 15), nullptr));
        for (size_t i = 0; i < cells.size(); ++i) {
            const CellValue &cell = cells[i];
            // Null cells and empty texts leave the cell blank; a number cell is written even when
            // its text is empty.
            if (cell.null || (cell.text.isEmpty() && !cell.number))
                continue;
            // Numbers go in as numeric cells with the column's format. Texts go through cellText,
            // which supplies the NUL terminator the library needs and caps the length.
            if (cell.number)
                check(worksheet_write_number(m_sheet, lxw_row_t(m_row), lxw_col_t(i), cell.numberValue,
                                             m_formats[i]));
            else
                check(worksheet_write_string(m_sheet, lxw_row_t(m_row), lxw_col_t(i),
                                             cellText(cell.text).constData(), m_formats[i]));
        }
    }

    void commit() override
    {
        // The last sheet's rows are checked on disk first, as happens at each change of sheet.
        checkSheetFile();
        // m_workbook is cleared before closing, so the destructor leaves this workbook alone
        // whatever workbook_close returns.
        lxw_workbook *workbook = std::exchange(m_workbook, nullptr);
        const lxw_error error = workbook_close(workbook);
        if (error != LXW_NO_ERROR) {
            QFile::remove(m_temporary);
            throw Exception(cannotWrite(m_path, QString::fromUtf8(lxw_strerror(error))));
        }
        // The finished workbook moves from its reserved name to the chosen path. If the move
        // fails, the reason is read from errno before the removal can change it.
        if (std::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_path).constData()) !=
            0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(m_temporary);
            throw Exception(cannotWrite(m_path, reason));
        }
    }

private:
    void newSheet()
    {
        // Sheets are named Sheet1, Sheet2 and so on, in order.
        ++m_sheets;
        const QByteArray name = QStringLiteral("Sheet%1").arg(m_sheets).toUtf8();
        m_sheet = workbook_add_worksheet(m_workbook, name.constData());
        if (!m_sheet)
            throw Exception(cannotWrite(m_path, QStringLiteral("a worksheet could not be added")));
        // Widths and the header first: in constant-memory mode rows are written in order.
        for (qsizetype i = 0; i < m_columns.size(); ++i)
            check(worksheet_set_column(m_sheet, lxw_col_t(i), lxw_col_t(i), double(m_columns[i].width / 8),
                                       nullptr));
        // The header is row 0 of every sheet, and data starts at row 1 through nextRow. The column
        // widths just set are pixels divided by 8 in whole characters, so 100 pixels gives 12.
        for (qsizetype i = 0; i < m_columns.size(); ++i)
            check(worksheet_write_string(m_sheet, 0, lxw_col_t(i),
                                         cellText(m_columns[i].caption.toUtf8()).constData(),
                                         m_headerFormat));
        // m_row counts the rows used on this sheet, with the header as row 0.
        m_row = 0;
    }

    void nextRow()
    {
        // A full sheet starts a new one. With a limit of 3, rows 1 to 3 fill Sheet1, and the
        // fourth row goes to row 1 of Sheet2 under a fresh header.
        if (m_row >= m_maxRows) {
            checkSheetFile();
            newSheet();
        }
        // The row file is flushed and checked at every 4096th row of a sheet, so a full disk stops
        // the export early rather than at the end.
        if (++m_row % 4096 == 0)
            checkSheetFile();
    }

    // The worksheet's rows wait in a temporary file, which libxlsxwriter writes without looking
    // at the result: a disk that fills must not leave a workbook with rows missing.
    // The lines a wrapped text takes in a column this many characters wide (roughly: bytes for
    // characters).
    static int lineCount(QByteArrayView text, int width)
    {
        // Trailing breaks add no line. Each LF-separated line of n bytes takes 1 + (n-1)/width
        // lines, so with width 10 a 25-byte line takes 3 and an empty line takes 1. Counting stops
        // at 15.
        while (!text.isEmpty() && (text.back() == '\n' || text.back() == '\r'))
            text.chop(1);
        width = std::max(width, 1);
        int lines = 0;
        qsizetype start = 0;
        while (start <= text.size() && lines < 15) {
            qsizetype end = text.indexOf('\n', start);
            if (end < 0)
                end = text.size();
            lines += 1 + int(std::max<qsizetype>(end - start - 1, 0) / width);
            start = end + 1;
        }
        return std::max(lines, 1);
    }

    void checkSheetFile()
    {
        // This is the library's temporary row file for the current sheet; there is none before the
        // first sheet exists.
        FILE *rows = m_sheet ? m_sheet->optimize_tmpfile : nullptr;
        // errno may be 0 when only the stream's error flag records the failure, and then EIO's
        // text is given as the reason.
        if (rows && (std::fflush(rows) != 0 || std::ferror(rows)))
            throw Exception(cannotWrite(m_path, QString::fromLocal8Bit(std::strerror(errno ? errno : EIO))));
    }

    // A NUL-terminated copy; a text longer than a cell holds keeps its first 32,767 characters.
    QByteArray cellText(QByteArrayView text)
    {
        m_text = text.toByteArray();
        // The byte length is checked first, since a text of at most 32,767 bytes cannot have more
        // characters. Only longer texts are decoded, cut to the limit in UTF-16 units, and
        // stripped of a high surrogate left without its pair.
        if (text.size() > kMaxCellChars) {
            QString string = QString::fromUtf8(text);
            if (string.size() > kMaxCellChars) {
                string.truncate(kMaxCellChars);
                if (string.back().isHighSurrogate())
                    string.chop(1);
                m_text = string.toUtf8();
            }
        }
        return m_text;
    }

    // Turns any library error into a write failure that names the target path.
    void check(lxw_error error)
    {
        if (error != LXW_NO_ERROR)
            throw Exception(cannotWrite(m_path, QString::fromUtf8(lxw_strerror(error))));
    }

    QString m_path;
    QString m_temporary;
    QByteArray m_tmpDir;
    qint64 m_maxRows;
    // Owned until commit hands it to workbook_close.
    lxw_workbook *m_workbook = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    lxw_format *m_headerFormat = nullptr;
    lxw_format *m_groupFormat = nullptr;
    std::vector<lxw_format *> m_formats;
    QList<ExportColumn> m_columns;
    int m_sheets = 0;
    qint64 m_row = 0;
    // The backing bytes of cellText's result, reused for every cell.
    QByteArray m_text;
};

std::unique_ptr<Writer> makeWriter(ExportFormat format, const QString &path, const ExportOptions &options)
{
    // A folder path is refused for every format before any file is opened.
    if (QFileInfo(path).isDir())
        throw Exception(cannotWrite(path, QStringLiteral("it is a folder")));
    switch (format) {
    case ExportFormat::Text:
        return std::make_unique<TextWriter>(path, options.quoteValues);
    case ExportFormat::Html:
        return std::make_unique<HtmlWriter>(path);
    case ExportFormat::Xml:
        return std::make_unique<XmlWriter>(path);
    case ExportFormat::Xlsx:
        return std::make_unique<XlsxWriter>(path, options.maxSheetRows);
    }
    // Reached only for a value outside the enumeration.
    throw Exception(QStringLiteral("Unknown file format"));
}

// ---------------------------------------------------------------------------------------------
// Reading

store::QueryConnection &openConnection(std::unique_ptr<store::QueryConnection> &connection,
                                       const QString &file)
{
    // The connection is stored in the caller's pointer so it outlives every Statement made on it.
    // Grid functions are registered on its handle before any query is prepared.
    connection = std::make_unique<store::QueryConnection>(file);
    connection->open();
    store::registerGridFunctions(connection->handle());
    return *connection;
}

// The fields of the query's result (the query is prepared, not run).
QStringList resultFields(store::QueryConnection &connection, const QString &sql)
{
    // Prepared only to read the column names; the statement is finalized on return without being
    // stepped.
    Statement statement(connection, sql);
    return statement.fields();
}

std::vector<int> columnIndexes(const QList<ExportColumn> &columns, const QStringList &fields)
{
    std::vector<int> indexes;
    QStringList missing;
    for (const ExportColumn &column : columns) {
        // Indexes follow the order of the export columns. Every missing field is collected so one
        // message names them all, such as 'does not deliver the columns Source, Time.'.
        indexes.push_back(indexOf(fields, column.field));
        if (indexes.back() < 0)
            missing << column.field;
    }
    if (!missing.isEmpty())
        throw Exception(QStringLiteral("The rows' query does not deliver the column%1 %2.")
                            .arg(missing.size() > 1 ? QStringLiteral("s") : QString(),
                                 missing.join(QStringLiteral(", "))));
    return indexes;
}

QByteArray groupText(const ExportSource &source, sqlite3_stmt *statement, int column)
{
    // The caption falls back to the field name: a field Computer with no caption and the value
    // HOST1 gives 'Computer: HOST1'.
    const QString caption = source.groupCaption.isEmpty() ? source.groupField : source.groupCaption;
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return (caption + QStringLiteral(": ") + QString::fromUtf8(text, sqlite3_column_bytes(statement, column)))
        .toUtf8();
}

} // namespace

QString exportExtension(ExportFormat format)
{
    // An unknown format gives an empty extension.
    switch (format) {
    case ExportFormat::Text:
        return QStringLiteral("txt");
    case ExportFormat::Html:
        return QStringLiteral("html");
    case ExportFormat::Xml:
        return QStringLiteral("xml");
    case ExportFormat::Xlsx:
        return QStringLiteral("xlsx");
    }
    return {};
}

QString gridRowsSql(const ExportSource &source, const QStringList &resultFields, QVariantList &params)
{
    QStringList conditions;
    // Filters with blank text, or on fields the query does not return, are skipped.
    // gridFilterCondition appends its values to params, which already hold the source's own
    // values, so the values match the order of the ? marks in the final text.
    for (const store::GridQuerySpec::Filter &filter : source.filters) {
        if (filter.text.trimmed().isEmpty() || indexOf(resultFields, filter.field) < 0)
            continue;
        conditions << store::gridFilterCondition(filter, params);
    }
    QStringList order;
    // The group field sorts first so that each group's rows come together and exportRows writes
    // each group header once.
    if (indexOf(resultFields, source.groupField) >= 0)
        order << quoted(source.groupField);
    for (const store::GridQuerySpec::Sort &sort : source.sorts) {
        if (indexOf(resultFields, sort.field) < 0)
            continue;
        order << quoted(sort.field) + (sort.caseInsensitive ? QStringLiteral(" COLLATE NOCASE") : QString()) +
                     (sort.descending ? QStringLiteral(" DESC") : QString());
    }
    // The key field is added last as a tie-breaker, but only when some order exists. Group
    // Computer, sort Time descending and key Id give ORDER BY "Computer", "Time" DESC, "Id".
    if (!order.isEmpty() && indexOf(resultFields, source.keyField) >= 0)
        order << quoted(source.keyField);
    // The grid's query becomes a subquery, so filters and order apply to its result columns by
    // name.
    QString sql = QStringLiteral("SELECT * FROM (\n%1\n) AS grid_rows").arg(innerSql(source.sql));
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (!order.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
    return sql;
}

qint64 exportRows(const ExportSource &source, ExportFormat format, const QString &path,
                  const ExportOptions &options, const ExportProgress &progress)
{
    // A blank query fails before any database is opened.
    if (source.sql.trimmed().isEmpty())
        throw Exception(QStringLiteral("There are no rows to write: the grid has no query."));
    std::unique_ptr<store::QueryConnection> connection;
    openConnection(connection, source.databaseFile);
    const QString inner = innerSql(source.sql);
    // The fields come from preparing the inner query alone. They decide which columns, filters,
    // sorts, group and key apply.
    const QStringList fields = resultFields(*connection, inner);
    QList<ExportColumn> columns = source.columns;
    // With no columns given, every result field is exported as a Number column 100 pixels wide, so
    // numeric values become numbers in a workbook while text stays text.
    if (columns.isEmpty())
        for (const QString &field : fields)
            columns.append({field, field, 100, Qt::AlignLeft, ExportColumn::Kind::Number});
    const std::vector<int> indexes = columnIndexes(columns, fields);
    // This is -1 when there is no group field or the query lacks it, and then no group lines are
    // written.
    const int groupColumn = indexOf(fields, source.groupField);
    // A selection needs the key column to find its rows.
    if (source.keys && indexOf(fields, source.keyField) < 0)
        throw Exception(QStringLiteral("The rows' query does not deliver the key column %1, by which the "
                                       "selected rows are found.")
                            .arg(source.keyField));
    // One snapshot for all statements of a selection.
    if (!connection->database().transaction())
        throw Exception(QStringLiteral("The rows cannot be read from %1.").arg(source.databaseFile));

    // The writer is made only after every check on the query, so a failed check leaves the target
    // untouched. A throw after this point destroys the writer uncommitted.
    const std::unique_ptr<Writer> writer = makeWriter(format, path, options);
    writer->header(columns);
    // Plain text always joins memo lines, so a message reads 'a, b' instead of having TextWriter
    // turn its breaks into spaces.
    CellReader cells(columns, indexes, options.joinMemoLines || format == ExportFormat::Text);
    qint64 rows = 0;
    QByteArray lastGroup;
    bool anyGroup = false;
    // Steps one statement to its end. rows, lastGroup and anyGroup carry over between the
    // statements of a selection, so a group value that continues from one chunk into the next gets
    // no second header.
    const auto writeRows = [&](sqlite3_stmt *statement) {
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (groupColumn >= 0) {
                const auto *g = reinterpret_cast<const char *>(sqlite3_column_text(statement, groupColumn));
                const QByteArrayView value(g, sqlite3_column_bytes(statement, groupColumn));
                // A header is written for the first row and at each change of the group value,
                // compared as bytes. Rows must arrive ordered by group for each group to appear
                // only once.
                if (!anyGroup || value != lastGroup) {
                    lastGroup = value.toByteArray();
                    anyGroup = true;
                    writer->group(groupText(source, statement, groupColumn));
                }
            }
            writer->row(cells.read(statement));
            // Progress is reported every 4096 rows. A false return throws ExportCancelled, and the
            // writer is never committed.
            if (++rows % kProgressRows == 0 && progress && !progress(rows))
                throw ExportCancelled();
        }
        // Anything other than SQLITE_DONE after the last row is a read error.
        if (rc != SQLITE_DONE)
            throw Exception(stepError(statement));
    };

    // Without a selection, one statement reads the whole filtered and ordered result.
    if (!source.keys) {
        QVariantList params = source.params;
        Statement statement(*connection, gridRowsSql(source, fields, params));
        statement.bind(params, 0);
        writeRows(statement.get());
    } else {
        const QList<qint64> &keys = *source.keys;
        // Keys go 400 to a statement, each bound as a (key, position) pair. 1000 keys take
        // statements of 400, 400 and 200, with at most 800 placeholders plus the query's own.
        for (qsizetype first = 0; first < keys.size(); first += kKeysPerChunk) {
            const qsizetype count = std::min(kKeysPerChunk, keys.size() - first);
            QString values;
            QVariantList bound;
            for (qsizetype i = 0; i < count; ++i) {
                values += i ? QStringLiteral(", (?, ?)") : QStringLiteral("(?, ?)");
                // The position counts within the chunk; ordering by it, and taking the chunks in
                // turn, writes rows in the order of the key list.
                bound << keys[first + i] << qint64(i);
            }
            // The query's own values follow the pairs, because the VALUES list comes before the
            // inner query in the text.
            bound += source.params;
            Statement statement(
                *connection,
                QStringLiteral("WITH quorvex_selection(k, o) AS (VALUES %1) SELECT q.* FROM "
                               "quorvex_selection JOIN (\n%2\n) AS q ON q.%3 = quorvex_selection.k "
                               "ORDER BY quorvex_selection.o")
                    .arg(values, inner, quoted(source.keyField)));
            statement.bind(bound, 0);
            writeRows(statement.get());
        }
    }
    // A final report with the full count, which need not be a multiple of 4096, and a last chance
    // to cancel before the file takes its name.
    if (progress && !progress(rows))
        throw ExportCancelled();
    writer->commit();
    // Ends the read transaction, which only held one snapshot across the statements.
    connection->database().rollback();
    return rows;
}

void exportValues(const QList<ExportColumn> &columns, const QList<QVariantList> &rows, ExportFormat format,
                  const QString &path, const ExportOptions &options)
{
    const std::unique_ptr<Writer> writer = makeWriter(format, path, options);
    writer->header(columns);
    // Cells and their UTF-8 texts are reused row by row; texts owns the bytes that each cell's
    // view points to.
    std::vector<CellValue> cells(size_t(columns.size()));
    std::vector<QByteArray> texts(size_t(columns.size()));
    for (const QVariantList &row : rows) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            // A row shorter than the columns is padded with nulls, and extra values are ignored.
            const QVariant value = i < row.size() ? row[i] : QVariant();
            CellValue &cell = cells[size_t(i)];
            cell = {};
            if (value.isNull())
                continue;
            cell.null = false;
            texts[size_t(i)] = value.toString().toUtf8();
            cell.text = texts[size_t(i)];
            // Only a number column tries the number form: '12.5' becomes a number, while 'abc'
            // stays text.
            if (columns[i].kind == ExportColumn::Kind::Number) {
                bool ok = false;
                cell.numberValue = value.toDouble(&ok);
                cell.number = ok;
            }
        }
        writer->row(cells);
    }
    writer->commit();
}

QList<ChartPoint> chartCounts(const ExportSource &source, const ExportColumn &column)
{
    if (source.sql.trimmed().isEmpty())
        throw Exception(QStringLiteral("There are no rows to chart: the grid has no query."));
    std::unique_ptr<store::QueryConnection> connection;
    openConnection(connection, source.databaseFile);
    const QStringList fields = resultFields(*connection, innerSql(source.sql));
    // The counted column must be one that the query returns.
    if (indexOf(fields, column.field) < 0)
        throw Exception(QStringLiteral("The rows' query does not deliver the column %1.").arg(column.field));
    // Group and sorts are cleared so that gridRowsSql adds no ORDER BY. Filters still apply, and
    // their values go into params.
    ExportSource unordered = source;
    unordered.groupField.clear();
    unordered.sorts.clear();
    QVariantList params = source.params;
    const QString name = quoted(column.field);
    // The filtered rows become a common table expression, grouped by the column into one result
    // row per distinct value with its count.
    const QString sql = QStringLiteral("WITH xTable AS (%1) SELECT %2, COUNT(%2) FROM xTable GROUP BY %2")
                            .arg(gridRowsSql(unordered, fields, params), name);
    Statement statement(*connection, sql);
    statement.bind(params, 0);
    QList<ChartPoint> points;
    int rc;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        ChartPoint point;
        sqlite3_stmt *s = statement.get();
        // A NULL value leaves the point's label empty, and an event type column is labelled with
        // its text.
        if (sqlite3_column_type(s, 0) != SQLITE_NULL) {
            point.label = column.kind == ExportColumn::Kind::EventType
                              ? eventTypeText(sqlite3_column_int64(s, 0))
                              : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                                  sqlite3_column_bytes(s, 0));
        }
        point.count = sqlite3_column_int64(s, 1);
        points << point;
    }
    if (rc != SQLITE_DONE)
        throw Exception(stepError(statement.get()));
    return points;
}

} // namespace quorvex::reporting
