// The machine list file: the text file through which lists of computer names and descriptions are
// exported and imported (the add-computers dialog reads and writes it; the export of the computer
// names writes the same layout, so such a file can be imported again).
//
// Layout: single-byte Windows code page 1252 text, lines ended by CR LF. The first line holds the
// display labels of the fields, each in double quotes, each followed by a comma:
//   "Machine","Description",
// Every further line is one row in the same layout; an empty value is written as nothing between
// the commas. Before quoting, "%" becomes "%%", CR "%c", LF "%n" and a zero character "%0", so a
// row never spans lines. Reading maps the header's columns to fields by label without regard to
// case, ignores columns of no field and undoes quotes and escapes.
//
// Ownership and thread safety: reader and writer work on a device the caller owns and keeps open;
// each belongs to one thread.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

namespace quorvex::discovery {

// The escapes of a value and their undoing; an unknown "%x" and a "%" at the end stay as they are.
QString escapeListValue(QStringView value);
QString unescapeListValue(QStringView value);

// Code page 1252 (Western European Windows): characters it lacks are written as "?". Bytes
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which it leaves undefined, read as the control characters of
// the same number, as Windows reads them.
QByteArray toWindows1252(QStringView text);
QString fromWindows1252(QByteArrayView bytes);

// The fields of a line, with the quotes removed ("" inside quotes gives one); the comma after the
// last value ends the line without adding a field. No escapes are undone here.
QStringList splitListLine(QStringView line);

class MachineListWriter
{
public:
    // Writes the header line of these labels at once.
    MachineListWriter(QIODevice &device, const QStringList &labels);

    // One row; values in the order of the labels.
    void writeRow(const QStringList &values);
    // False once a write to the device failed.
    bool ok() const { return m_ok; }

private:
    void writeLine(const QStringList &cells, bool escape);

    QIODevice &m_device;
    bool m_ok = true;
};

class MachineListReader
{
public:
    // Reads the header line; labels are the display labels of the fields to fill.
    MachineListReader(QIODevice &device, const QStringList &labels);

    // Whether the header has a column for the field of that label.
    bool hasColumn(int field) const { return m_columnOfField.value(field, -1) >= 0; }
    // The next row's values in the order of the labels (empty for a field without a column);
    // false at the end of the file.
    bool readRow(QStringList &values);

private:
    bool readLine(QString &line);

    QIODevice &m_device;
    QList<int> m_columnOfField; // -1: no column
};

} // namespace quorvex::discovery
