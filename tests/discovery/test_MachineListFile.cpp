/*
 * Writes machine lists through MachineListWriter and reads them back with MachineListReader over
 * an in-memory QBuffer. The writer puts the labels first as a header, then writes each row as
 * quoted fields, each followed by a comma, ending in CR LF. Quotes are doubled, and CR, LF, '%'
 * and NUL become %c, %n, %% and %0. Text is encoded in Windows-1252, with each character the code
 * page lacks written as '?'. The reader matches file columns to the caller's labels by header
 * text, ignoring case, and returns values in label order.
 */
#include "discovery/MachineListFile.h"

#include <QBuffer>
#include <gtest/gtest.h>

using namespace quorvex::discovery;

namespace {

// The order of these labels fixes both the header written and the order of the values in each row
// read.
const QStringList kLabels{QStringLiteral("Machine"), QStringLiteral("Description")};

QByteArray written(const QList<QStringList> &rows)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    MachineListWriter writer(buffer, kLabels);
    for (const QStringList &row : rows)
        writer.writeRow(row);
    EXPECT_TRUE(writer.ok());
    return bytes;
}

QList<QStringList> read(QByteArray bytes, const QStringList &labels = kLabels)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    MachineListReader reader(buffer, labels);
    QList<QStringList> rows;
    QStringList values;
    // Reading stops at the first false from readRow, so the rows collected are all those read
    // before the end of the input.
    while (reader.readRow(values))
        rows << values;
    return rows;
}

} // namespace

// An empty value is written as nothing between two commas. The two characters U+0100 and U+1F600
// each become one '?', even though the second takes two UTF-16 units.
TEST(MachineListFileTest, WritesQuotedEscapedLinesInTheWindowsCodePage)
{
    const QByteArray bytes = written({
        {QStringLiteral("PC1"), QString()},
        {QStringLiteral("A\"B"), QStringLiteral("50% \u20ac\r\nnext\n%c") + QChar(0) + QStringLiteral("end")},
        {QStringLiteral("caf\u00e9"), QStringLiteral("\u0100\U0001F600")},
    });
    EXPECT_EQ(bytes, QByteArray("\"Machine\",\"Description\",\r\n"
                                "\"PC1\",,\r\n"
                                "\"A\"\"B\",\"50%% \x80%c%nnext%n%%c%0end\",\r\n"
                                "\"caf\xe9\",\"??\",\r\n"));
}

// Text that already looks like an escape, such as "%%" or "%n", must itself be escaped when
// written to come back unchanged.
TEST(MachineListFileTest, ReadingGivesBackWhatWasWritten)
{
    const QList<QStringList> rows{
        {QStringLiteral("PC1"), QString()},
        {QStringLiteral("\"quoted\""),
         QStringLiteral("100%% sure, \"really\"\r\n%n\r%0 ") + QChar(0) + QStringLiteral(" %")},
        {QStringLiteral("\u00c9T\u00c9"), QStringLiteral("\u20ac \u0160 \u0178 ,,")},
        {QStringLiteral("LAST"), QStringLiteral("\n")},
    };
    EXPECT_EQ(read(written(rows)), rows);
}

TEST(MachineListFileTest, HeaderMapsColumnsByLabelIgnoringCase)
{
    // Columns in another order, one unknown, a bare LF line end, unquoted and short rows.
    const QByteArray file = "\"description\",\"Other\",\"MACHINE\"\r\n"
                            "\"d1\",\"x\",\"PC1\"\n"
                            "d2,,PC2,\r\n"
                            "\"only description\"\r\n"
                            "\r\n";
    // The unknown Other column is dropped. A short row leaves the machine empty, and the blank
    // last line still yields a row of empty values.
    const QList<QStringList> expected{
        {QStringLiteral("PC1"), QStringLiteral("d1")},
        {QStringLiteral("PC2"), QStringLiteral("d2")},
        {QString(), QStringLiteral("only description")},
        {QString(), QString()},
    };
    EXPECT_EQ(read(file), expected);

    // A header without the machine column: every row lacks the name.
    EXPECT_EQ(read("\"Name\",\"Description\",\r\n\"PC1\",\"d\",\r\n"),
              (QList<QStringList>{{QString(), QStringLiteral("d")}}));
    // Neither empty input nor a header on its own yields a row.
    EXPECT_TRUE(read(QByteArray()).isEmpty());
    EXPECT_TRUE(read("\"Machine\",\"Description\",\r\n").isEmpty());
}

TEST(MachineListFileTest, EscapesAndCodePageEdges)
{
    // An unknown escape and a "%" at the end stay as they are.
    EXPECT_EQ(unescapeListValue(u"%x 100%"), QStringLiteral("%x 100%"));
    // Unescaping is a single pass, so "%%c" gives "%c" and not a carriage return.
    EXPECT_EQ(unescapeListValue(u"%%c"), QStringLiteral("%c"));
    // A trailing comma ends the line without adding a field, a quoted "" gives an empty field, and
    // an empty line gives no fields.
    EXPECT_EQ(splitListLine(u"\"a\"\"b\",,\"\","), (QStringList{"a\"b", "", ""}));
    EXPECT_EQ(splitListLine(u""), QStringList());

    // The undefined bytes of the code page read as the control characters of their number.
    QByteArray all;
    // Builds every byte value once, so the decode and encode checks cover the whole code page.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString text = fromWindows1252(all);
    EXPECT_EQ(text[0x80], QChar(0x20AC));
    EXPECT_EQ(text[0x81], QChar(0x81));
    EXPECT_EQ(text[0x9F], QChar(0x178));
    EXPECT_EQ(toWindows1252(text), all); // every byte survives the way back
    // U+0080 has no byte of its own, because byte 0x80 reads as U+20AC, so it is written as '?'.
    EXPECT_EQ(toWindows1252(u"\u0080\u2122"), QByteArray("?\x99"));
}
