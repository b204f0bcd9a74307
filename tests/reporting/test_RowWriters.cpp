/*
 * Pins down, byte for byte, what the CSV, JSON, table and record-text row writers produce. Every
 * case goes through written(), which drives a writer over an in-memory buffer in the order
 * writeHeader, writeRow for each row, then finish, and checks that the Output reports no error.
 * The csv, json and text helpers cut away everything a format puts around a single cell, so one
 * table of cell kinds can give the expected value in each format side by side. Separate tests
 * cover quoting options, JSON layouts, table column widths, labelled record text, a cell far
 * larger than the output's block, and a destination that refuses writes.
 */
#include "reporting/RowWriter.h"

#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace quorvex::reporting;

namespace {

// What a writer made of a header and rows, in memory.
QByteArray written(const std::function<std::unique_ptr<RowWriter>(Output &)> &make, const QStringList &header,
                   const std::vector<std::vector<Cell>> &rows)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        // Output and writer sit in an inner scope, so both are destroyed before the buffer's bytes
        // are taken below.
        Output out(&buffer);
        const auto writer = make(out);
        writer->writeHeader(header);
        for (const auto &row : rows)
            writer->writeRow(row);
        writer->finish();
        EXPECT_EQ(out.error(), 0);
    }
    return buffer.data();
}

QByteArray csv(const std::vector<Cell> &cells, CsvOptions options = {})
{
    QStringList header;
    // Header names run c0, c1, and so on, one per cell, so the header line needs no quoting and
    // contains no CRLF of its own.
    for (size_t i = 0; i < cells.size(); ++i)
        header << QStringLiteral("c%1").arg(i);
    const QByteArray all = written([&](Output &o) { return makeCsvWriter(o, options); }, header, {cells});
    // The header line ends at the first CRLF and the single row ends with another; for example
    // "c0\r\nabc\r\n" leaves "abc".
    return all.mid(all.indexOf("\r\n") + 2).chopped(2);
}

QByteArray json(const Cell &cell)
{
    const QByteArray all = written([](Output &o) { return makeJsonWriter(o, JsonLayout::Compact); },
                                   {QStringLiteral("v")}, {{cell}});
    // The prefix up to the key's colon is 7 bytes and the suffix after the value is 4, so only the
    // encoded value remains, for example "\"abc\"" in the plain case.
    return all.mid(7).chopped(4); // [\n{"v":…}\n]\n
}

QByteArray text(const Cell &cell)
{
    // The first column, named "#", becomes the record heading "# 1"; the second is labelled "v:"
    // and padded so that its value starts at column 12.
    const QByteArray all =
        written(makeRecordTextWriter, {QStringLiteral("#"), QStringLiteral("v")}, {{Cell::number(1), cell}});
    // Skips the heading line and the 12-byte label, then drops the two bytes written after the
    // value.
    return all.mid(QByteArray("# 1\nv:          ").size()).chopped(2);
}

const QString kQuoted = QStringLiteral("a,\"b\"");
const QString kLines = QStringLiteral("one\r\ntwo");
const QString kUnicode = QStringLiteral("\u00e4\u20ac\U0001F600");
const QString kHostile = QStringLiteral("\x1b]0;t\x07\u009b2J\u202e!");
const QString kListItems[] = {QStringLiteral("x\"y"), QStringLiteral("p,q")};
// List items are passed as the raw UTF-16 bytes of each string, so the QString array above must
// outlive these views.
const QByteArrayView kList[] = {utf16Bytes(kListItems[0]), utf16Bytes(kListItems[1])};

// One cell kind with its expected bytes in each format: csvFile and csvTerminal come from the two
// CSV option sets used in the test, json from the compact layout, and text from the record-text
// writer.
struct CellCase
{
    const char *name;
    Cell cell;
    QByteArray csvFile;     // quoted when needed
    QByteArray csvTerminal; // quoted when needed, for a terminal
    QByteArray json;
    QByteArray text;
};

class Cells : public testing::TestWithParam<CellCase>
{};

TEST_P(Cells, EachFormatWritesTheCellAsItShould)
{
    const CellCase &c = GetParam();
    EXPECT_EQ(csv({c.cell}), c.csvFile);
    // Setting the second CsvOptions field to true selects the terminal column: line breaks and
    // control or formatting characters come out as backslash escapes instead of raw bytes, as the
    // "line break" and "hostile" rows show.
    EXPECT_EQ(csv({c.cell}, {CsvOptions::Quote::WhenNeeded, true}), c.csvTerminal);
    EXPECT_EQ(json(c.cell), c.json);
    EXPECT_EQ(text(c.cell), c.text);
}

// "lines" differs from "text" only in record text, where each further line continues under the
// value column. "null" is empty in CSV and text but null in JSON, and "hex" writes bytes as
// lowercase hex. A list is itself written as JSON, which CSV then quotes, doubling the quotes
// inside; record text gives each further item its own "v 2:" label.
INSTANTIATE_TEST_SUITE_P(
    RowWriters, Cells,
    testing::Values(CellCase{"plain", Cell::text(u"abc"), "abc", "abc", "\"abc\"", "abc"},
                    CellCase{"comma and quotes", Cell::text(kQuoted), "\"a,\"\"b\"\"\"", "\"a,\"\"b\"\"\"",
                             "\"a,\\\"b\\\"\"", "a,\"b\""},
                    CellCase{"line break", Cell::text(kLines), "\"one\r\ntwo\"", "\"one\\r\\ntwo\"",
                             "\"one\\r\\ntwo\"", "one\\r\\ntwo"},
                    CellCase{"lines", Cell::lines(kLines), "\"one\r\ntwo\"", "\"one\\r\\ntwo\"",
                             "\"one\\r\\ntwo\"", "one\n            two"},
                    CellCase{"null", Cell::null(), "", "", "null", ""},
                    CellCase{"empty text", Cell::text(u""), "", "", "\"\"", ""},
                    CellCase{"unicode", Cell::text(kUnicode), kUnicode.toUtf8(), kUnicode.toUtf8(),
                             '"' + kUnicode.toUtf8() + '"', kUnicode.toUtf8()},
                    CellCase{"hostile", Cell::text(kHostile), kHostile.toUtf8(),
                             "\\u001b]0;t\\u0007\\u009b2J\\u202e!", "\"\\u001b]0;t\\u0007\\u009b2J\\u202e!\"",
                             "\\u001b]0;t\\u0007\\u009b2J\\u202e!"},
                    CellCase{"integer", Cell::number(-42), "-42", "-42", "-42", "-42"},
                    CellCase{"number", Cell::number(QByteArrayView("2.5")), "2.5", "2.5", "2.5", "2.5"},
                    CellCase{"token", Cell::token("2023-11-14T22:13:20Z"), "2023-11-14T22:13:20Z",
                             "2023-11-14T22:13:20Z", "\"2023-11-14T22:13:20Z\"", "2023-11-14T22:13:20Z"},
                    CellCase{"hex", Cell::hex(QByteArrayView("\x00\xff\x10", 3)), "00ff10", "00ff10",
                             "\"00ff10\"", "00ff10"},
                    CellCase{"list", Cell::list(kList), "\"[\"\"x\\\"\"y\"\",\"\"p,q\"\"]\"",
                             "\"[\"\"x\\\"\"y\"\",\"\"p,q\"\"]\"", "[\"x\\\"y\",\"p,q\"]",
                             "x\"y\nv 2:        p,q"}),
    [](const testing::TestParamInfo<CellCase> &param) {
        // gtest parameter names allow only letters, digits and underscores, so spaces in the case
        // names are replaced.
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST(RowWriters, CsvQuotesTextsAlwaysWhenAsked)
{
    // With Quote::Always, text cells, even empty ones, and lists are quoted, while the number and
    // the token stay bare.
    EXPECT_EQ(csv({Cell::number(7), Cell::text(u"x"), Cell::text(u""), Cell::token("t"), Cell::list({})},
                  {CsvOptions::Quote::Always, false}),
              "7,\"x\",\"\",t,\"[]\"");
    // The default options still quote a header name that contains a comma; with no rows, only the
    // header line is written.
    const QByteArray all = written([](Output &o) { return makeCsvWriter(o); },
                                   {QStringLiteral("plain"), QStringLiteral("with,comma")}, {});
    EXPECT_EQ(all, "plain,\"with,comma\"\r\n");
}

TEST(RowWriters, JsonLayouts)
{
    const QStringList header = {QStringLiteral("n"), QStringLiteral("t\"")};
    const std::vector<std::vector<Cell>> rows = {{Cell::number(7), Cell::text(u"a")},
                                                 {Cell::null(), Cell::text(u"b")}};
    // Compact puts no spaces between fields, while Spaced adds one after each colon and comma.
    // Each row goes on its own line, and the quote in the header name is escaped in the JSON key.
    EXPECT_EQ(written([](Output &o) { return makeJsonWriter(o, JsonLayout::Compact); }, header, rows),
              "[\n{\"n\":7,\"t\\\"\":\"a\"},\n{\"n\":null,\"t\\\"\":\"b\"}\n]\n");
    EXPECT_EQ(written([](Output &o) { return makeJsonWriter(o, JsonLayout::Spaced); }, header, rows),
              "[\n{\"n\": 7, \"t\\\"\": \"a\"},\n{\"n\": null, \"t\\\"\": \"b\"}\n]\n");
    // With no rows the layouts differ: compact closes the array on the same line, spaced on the
    // next.
    EXPECT_EQ(written([](Output &o) { return makeJsonWriter(o, JsonLayout::Compact); }, header, {}), "[]\n");
    EXPECT_EQ(written([](Output &o) { return makeJsonWriter(o, JsonLayout::Spaced); }, header, {}), "[\n]\n");
}

TEST(RowWriters, TableAlignsTheFirstRowsAndStreamsTheRest)
{
    const QString longValue(70, u'x');
    std::vector<std::vector<Cell>> rows = {{Cell::text(u"long value"), Cell::number(2)},
                                           {Cell::text(u"a\r\nb"), Cell::text(u"\x1b[2J")},
                                           {Cell::text(longValue), Cell::text(u"")}};
    EXPECT_EQ(written(makeTableWriter, {QStringLiteral("a"), QStringLiteral("b")}, rows).toStdString(),
              ("a" + QByteArray(59, ' ') + "  b\n" + QByteArray(60, '-') + "  ---------\n" + "long value" +
               QByteArray(50, ' ') + "  2\n" + "a b" + QByteArray(57, ' ') + "  \\u001b[2J\n" +
               longValue.toLatin1() + "  \n")
                  .toStdString());
    // Rows after the first 500 no longer change the widths.
    rows.assign(500, {Cell::text(u"x"), Cell::text(u"y")});
    // With widths fixed at 1 by the 500 short rows, this wider value is printed in full and shifts
    // its neighbour instead of re-aligning the rows already written.
    rows.push_back({Cell::text(u"wider"), Cell::text(u"z")});
    const QByteArray all = written(makeTableWriter, {QStringLiteral("h"), QStringLiteral("i")}, rows);
    EXPECT_TRUE(all.startsWith("h  i\n-  -\nx  y\n"));
    EXPECT_TRUE(all.endsWith("\nwider  z\n"));
    // No rows: the header and its rule.
    EXPECT_EQ(written(makeTableWriter, {QStringLiteral("Log")}, {}), "Log\n---\n");
}

TEST(RowWriters, RecordTextLabelsEachValue)
{
    const QString message = QStringLiteral("first\r\nsecond\r\n\r\n");
    // Eleven items make the labels reach two digits. "String 1:" through "String 9:" get three
    // spaces of padding, and "String 10:" and "String 11:" get two, so every value still starts at
    // column 12.
    std::vector<QByteArrayView> strings(11, QByteArrayView(utf16Bytes(u"s")));
    const QByteArray all =
        written(makeRecordTextWriter,
                {QStringLiteral("Record"), QStringLiteral("Type"), QStringLiteral("String"),
                 QStringLiteral("Message")},
                {{Cell::number(3), Cell::token("Error"), Cell::list(strings), Cell::lines(message)}});
    // The first column gives the heading "Record 3" without a colon. Lines of a lines-cell
    // continue after a 12-space indent, with carriage returns dropped.
    QByteArray want = "Record 3\nType:       Error";
    for (int i = 1; i <= 11; ++i)
        want += "\nString " + QByteArray::number(i) + (i < 10 ? ":   s" : ":  s");
    want += "\nMessage:    first\n            second\n\n";
    EXPECT_EQ(all, want);
}

TEST(RowWriters, ABigCellFitsTheOutput)
{
    // Far larger than the output's block: each escaped character takes six bytes.
    const QString big(1 << 20, QChar(1));
    // Two list items of the same text, so the big text appears three times in the output.
    const std::vector<QByteArrayView> items(2, utf16Bytes(big));
    const QByteArray all =
        written([](Output &o) { return makeJsonWriter(o, JsonLayout::Compact); },
                {QStringLiteral("v"), QStringLiteral("w")}, {{Cell::text(big), Cell::list(items)}});
    const QByteArray shell = "[\n{\"v\":\"\",\"w\":[\"\",\"\"]}\n]\n";
    EXPECT_EQ(all.size(), shell.size() + 3 * 6 * big.size());
    EXPECT_TRUE(all.startsWith("[\n{\"v\":\"\\u0001\\u0001"));
}

TEST(RowWriters, AFailingDestinationIsReported)
{
    QBuffer readOnly;
    // A buffer opened read-only makes every write fail, and the failure must show in out.error()
    // once finish() has run.
    readOnly.open(QIODevice::ReadOnly);
    Output out(&readOnly);
    const auto writer = makeCsvWriter(out);
    writer->writeHeader({QStringLiteral("a")});
    writer->finish();
    EXPECT_NE(out.error(), 0);
}

} // namespace
