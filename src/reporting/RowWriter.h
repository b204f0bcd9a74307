// Streaming row writers: what an export, a query result or a listing is written through, in
// text (labelled blocks), aligned tables, CSV or JSON. A writer gets the column names, then one
// row at a time, then finish(); it never holds all rows (the table keeps only the first rows it
// sizes its columns by), so a result of millions of rows streams.
//
// A row is a list of cells, one per column; a cell only views its value, which must live until
// writeRow() returns. Cells are typed so that each format writes them as it should: numbers
// unquoted in JSON, texts escaped for where they go, binary data as hex, lists as JSON arrays.
//
// Ownership: a writer borrows its Output. Thread safety: one thread at a time.
#pragma once

#include "reporting/Output.h"
#include "reporting/TextEscape.h"

#include <QByteArrayView>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <span>

namespace quorvex::reporting {

struct Cell
{
    enum class Kind : quint8 {
        Null,    // no value
        Integer, // a whole number
        Number,  // any other number, as ASCII text ("2.5")
        Token,   // ASCII of the program's own making that needs no escaping (a time, a SID): a JSON string
        Text,    // text from outside, UTF-16LE
        Lines,   // text whose CR LF line breaks a text layout shows as lines under one another
        Hex,     // binary data, written as lower-case hex digits
        List,    // a list of UTF-16LE texts: a JSON array in CSV and JSON, numbered lines in text
    };
    Kind kind = Kind::Null;
    qint64 integer = 0;
    QByteArrayView bytes;
    std::span<const QByteArrayView> items;

    static Cell null() { return {}; }
    static Cell number(qint64 value) { return {Kind::Integer, value, {}, {}}; }
    static Cell number(QByteArrayView ascii) { return {Kind::Number, 0, ascii, {}}; }
    static Cell token(QByteArrayView ascii) { return {Kind::Token, 0, ascii, {}}; }
    static Cell text(QStringView text) { return {Kind::Text, 0, utf16Bytes(text), {}}; }
    static Cell utf16(QByteArrayView utf16le) { return {Kind::Text, 0, utf16le, {}}; }
    static Cell lines(QStringView text) { return {Kind::Lines, 0, utf16Bytes(text), {}}; }
    static Cell hex(QByteArrayView binary) { return {Kind::Hex, 0, binary, {}}; }
    static Cell list(std::span<const QByteArrayView> utf16le) { return {Kind::List, 0, {}, utf16le}; }
};

class RowWriter
{
public:
    explicit RowWriter(Output &out)
        : m_out(out)
    {}
    virtual ~RowWriter() = default;
    RowWriter(const RowWriter &) = delete;
    RowWriter &operator=(const RowWriter &) = delete;

    // The column names, once, before the first row.
    virtual void writeHeader(const QStringList &columns) = 0;
    // One row: a cell for each column, in the order of the header.
    virtual void writeRow(std::span<const Cell> cells) = 0;
    // After the last row (also after none); flushes the output.
    virtual void finish() = 0;

protected:
    Output &m_out;
};

// CSV (RFC 4180): a header row, fields separated by commas, rows ending with CR LF. Numbers,
// tokens and hex are never quoted; texts are quoted always or only when they hold a comma, a
// quote or a line break; a null is an empty field; a list is a JSON array in a quoted field.
// For a terminal, control and bidirectional characters inside fields are shown escaped.
struct CsvOptions
{
    enum class Quote {
        Always,
        WhenNeeded
    };
    Quote textQuotes = Quote::WhenNeeded;
    bool forTerminal = false;
};
std::unique_ptr<RowWriter> makeCsvWriter(Output &out, const CsvOptions &options = {});

// One JSON array of objects keyed by the column names, one object a line:
//   Compact: [\n{"a":1,"b":"x"},\n{…}\n]\n   and []\n without rows
//   Spaced:  [\n{"a": 1, "b": "x"},\n{…}\n]\n and [\n]\n without rows
// Characters that could drive a terminal are always \u-escaped, so the output is safe anywhere
// and its data exact.
enum class JsonLayout {
    Compact,
    Spaced
};
std::unique_ptr<RowWriter> makeJsonWriter(Output &out, JsonLayout layout);

// Aligned columns for a terminal: the header, a rule of dashes, then the rows, columns two
// spaces apart and padded to the widest value of the header and the first 500 rows (at most 60
// characters; longer values run on), the last column unpadded. Line breaks in values become
// spaces; other unsafe characters are shown escaped.
std::unique_ptr<RowWriter> makeTableWriter(Output &out);

// Labelled blocks, one a row, for reading on a terminal:
//   <first column's name> <value>
//   <name>:     <value>            (the label padded to 12 characters, at least two spaces)
//   <name> 1:   <first item>       (a list, one line per item)
//   <name>:     <first line>       (lines: each further line indented by 12 spaces, trailing
//               <second line>       blank lines left out)
// and an empty line after each block. Unsafe characters are shown escaped.
std::unique_ptr<RowWriter> makeRecordTextWriter(Output &out);

} // namespace quorvex::reporting
