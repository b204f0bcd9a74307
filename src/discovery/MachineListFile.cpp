/*
 * Reads and writes the machine list file. On writing, each value is escaped so that it fits on one
 * line, quoted with its inner quotes doubled, joined to the others by commas and stored as code
 * page 1252 bytes; reading undoes these steps in reverse order. The writer emits the header in its
 * constructor and then one line per row. The reader maps header labels to columns once in its
 * constructor and then reads every row through that map. Both use splitListLine and the shared
 * code page table.
 */
#include "discovery/MachineListFile.h"

#include <array>

namespace quorvex::discovery {

namespace {

// Code page 1252 from 0x80 to 0x9F; the undefined bytes keep their own number.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Characters below 0x80 and from 0xA0 to 0xFF are their own byte. A character from the table
// becomes 0x80 plus its index, so fromWindows1252 reads it back as the same character. Anything
// else, surrogates included, becomes "?".
char byteOf(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return char(c);
    for (std::size_t i = 0; i < kHighControls.size(); ++i)
        if (kHighControls[i] == c)
            return char(0x80 + i);
    return '?';
}

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

} // namespace

// The reserve is only a hint: each escape adds one extra character to the result.
QString escapeListValue(QStringView value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case u'%':
            escaped += QLatin1String("%%");
            break;
        case u'\r':
            escaped += QLatin1String("%c");
            break;
        case u'\n':
            escaped += QLatin1String("%n");
            break;
        case u'\0':
            escaped += QLatin1String("%0");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString unescapeListValue(QStringView value)
{
    QString plain;
    plain.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A "%" that is the last character has nothing to escape and is kept as it is.
        if (c != u'%' || i + 1 == value.size()) {
            plain += c;
            continue;
        }
        switch (value[i + 1].unicode()) {
        case u'%':
            plain += u'%';
            break;
        case u'c':
            plain += u'\r';
            break;
        case u'n':
            plain += u'\n';
            break;
        case u'0':
            plain += QChar(u'\0');
            break;
        default:
            // continue skips the ++i below, so the character after the "%" is read again as an
            // ordinary character: "%x" stays "%x".
            plain += c; // not an escape: the "%" and what follows stay
            continue;
        }
        ++i;
    }
    return plain;
}

QByteArray toWindows1252(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i; // one character, one "?"
        bytes += byteOf(c.unicode());
    }
    return bytes;
}

QString fromWindows1252(QByteArrayView bytes)
{
    // Each byte gives exactly one character, so the string is sized by the byte count and every
    // slot gets written.
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *out++ = (u >= 0x80 && u < 0xA0) ? QChar(kHighControls[u - 0x80]) : QChar(u);
    }
    return text;
}

QStringList splitListLine(QStringView line)
{
    QStringList fields;
    qsizetype pos = 0;
    const qsizetype size = line.size();
    // Example: "a""b",c, gives a"b and c; after the last comma pos equals size, so no third field
    // is added.
    while (pos < size) {
        QString value;
        if (line[pos] == u'"') {
            ++pos;
            while (pos < size) {
                if (line[pos] != u'"') {
                    value += line[pos++];
                } else if (pos + 1 < size && line[pos + 1] == u'"') {
                    value += u'"';
                    pos += 2;
                } else {
                    ++pos; // the closing quote
                    break;
                }
            }
        }
        // An unquoted value, or what follows a closing quote up to the comma.
        const qsizetype comma = line.indexOf(u',', pos);
        const qsizetype end = comma < 0 ? size : comma;
        value += line.mid(pos, end - pos);
        fields << value;
        if (comma < 0)
            break;
        pos = comma + 1;
    }
    return fields;
}

MachineListWriter::MachineListWriter(QIODevice &device, const QStringList &labels)
    : m_device(device)
{
    writeLine(labels, false);
}

void MachineListWriter::writeRow(const QStringList &values)
{
    writeLine(values, true);
}

// The header passes escape as false, so labels only get their quotes doubled. An empty cell writes
// nothing between its commas and reads back as empty, just like a cell that is missing.
void MachineListWriter::writeLine(const QStringList &cells, bool escape)
{
    QString line;
    for (const QString &cell : cells) {
        if (!cell.isEmpty()) {
            QString quoted = escape ? escapeListValue(cell) : cell;
            // The quotes are doubled after escaping, so that splitListLine's quote removal comes
            // first and unescaping second on reading.
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            line += u'"' + quoted + u'"';
        }
        line += u',';
    }
    const QByteArray bytes = toWindows1252(line) + kLineEnd;
    // A short write only clears m_ok; later rows are still attempted.
    if (m_device.write(bytes) != bytes.size())
        m_ok = false;
}

MachineListReader::MachineListReader(QIODevice &device, const QStringList &labels)
    : m_device(device)
    , m_columnOfField(labels.size(), -1)
{
    QString header;
    // With no header line, every field keeps -1, so hasColumn is false for all fields and each row
    // gives only empty values.
    if (!readLine(header))
        return;
    const QStringList columns = splitListLine(header);
    for (int field = 0; field < labels.size(); ++field) {
        for (int column = 0; column < columns.size(); ++column) {
            // A label that appears in several columns maps to the first of them; columns matching
            // no label are ignored.
            if (columns[column].compare(labels[field], Qt::CaseInsensitive) == 0) {
                m_columnOfField[field] = column;
                break;
            }
        }
    }
}

bool MachineListReader::readLine(QString &line)
{
    // atEnd is checked first so that a finished device is not read again.
    if (m_device.atEnd())
        return false;
    QByteArray bytes = m_device.readLine();
    if (bytes.isEmpty())
        return false; // even an empty line brings its line end: this is the end, or a read error
    if (bytes.endsWith('\n'))
        bytes.chop(bytes.endsWith(kLineEnd) ? 2 : 1);
    line = fromWindows1252(bytes);
    return true;
}

bool MachineListReader::readRow(QStringList &values)
{
    QString line;
    if (!readLine(line))
        return false;
    const QStringList cells = splitListLine(line);
    values.clear();
    // The output always holds one value per label, in label order, whatever number of cells the
    // line had.
    for (const int column : std::as_const(m_columnOfField))
        values << (column >= 0 && column < cells.size() ? unescapeListValue(cells[column]) : QString());
    return true;
}

} // namespace quorvex::discovery
