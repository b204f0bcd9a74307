// The row export, the chart counts and the computer names file, each file read back by an
// independent reader: openpyxl for the workbook, xmllint and ElementTree for XML, Python's HTML
// parser, and the text split on tabs.
#include "ReportFixture.h"

#include "foundation/Exception.h"
#include "reporting/MachineNames.h"
#include "reporting/RowExport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace quorvex::reporting;

namespace {

// The interpreter is called by absolute path; tests that need a particular module check for it
// first with pythonHas and skip instead of failing.
const QString kPython = QStringLiteral("/usr/bin/python3");

// Asks the interpreter to run "import <module>" and treats exit code 0 as meaning the module is
// importable.
bool pythonHas(const QString &module)
{
    return reportfixture::run(kPython, {QStringLiteral("-c"), QStringLiteral("import ") + module}).exitCode ==
           0;
}

// Runs a Python script with the file as its argument; its standard output as JSON.
QJsonDocument pythonJson(const QString &script, const QString &file)
{
    // The script goes in through -c and the file becomes sys.argv[1]. A nonzero exit records a
    // failure with the script's stderr, but the output is still parsed. Output that is not JSON
    // gives a null document, so the test's later checks fail too.
    const reportfixture::Run r = reportfixture::run(kPython, {QStringLiteral("-c"), script, file});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return QJsonDocument::fromJson(r.out);
}

// Numbers come back from JSON as doubles, so QString::number turns openpyxl's numeric 7036 into
// "7036". A null or boolean becomes an empty string through toString.
QStringList row(const QJsonArray &array)
{
    QStringList values;
    for (const QJsonValue &v : array)
        values << (v.isDouble() ? QString::number(v.toDouble()) : v.toString());
    return values;
}

// If the open fails, a failure is recorded and an empty string is returned, so the test's
// comparisons still run and report the difference.
QString readAll(const QString &file)
{
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromUtf8(f.readAll());
}

// Each test gets a new temporary folder holding its own four-event database, so one test's files
// never reach another.
class RowExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("events.db"));
        // Each event tests a different case. The first holds CRLF-separated lines. The second
        // holds a double quote, markup characters, an ampersand, an apostrophe and a BEL control
        // character. The third starts with '=' like a spreadsheet formula. The fourth has an empty
        // message. By the tests below, types 1, 2, 4 and 8 show as Error, Warning, Information and
        // Audit Success.
        std::vector<reportfixture::Event> events{
            {QStringLiteral("PC1"), QStringLiteral("System"), 1,
             QStringLiteral("First line\r\nSecond line\r\n")},
            {QStringLiteral("PC1"), QStringLiteral("Application"), 2,
             QStringLiteral("Quote \" and <tag> & 'apos'\x07 bell")},
            {QStringLiteral("PC2"), QStringLiteral("System"), 4, QStringLiteral("=SUM(A1:A2)")},
            {QStringLiteral("PC2"), QStringLiteral("Security"), 8, QString()},
        };
        events[3].source = QStringLiteral("Security-Auditing");
        // makeDatabase returns an empty string on success, so a failure prints its error text
        // here.
        ASSERT_EQ(reportfixture::makeDatabase(m_db, events), QString());
    }

    // The four columns cover the Text, Number, EventType and Memo kinds, each with a caption, a
    // pixel width and an alignment. Keys, groups, filters and sorts keep their defaults, so every
    // row is exported.
    ExportSource source() const
    {
        ExportSource s;
        s.databaseFile = m_db;
        s.sql = reportfixture::kSql;
        s.columns = {
            {QStringLiteral("EventLogName"), QStringLiteral("Event Log"), 120, Qt::AlignLeft,
             ExportColumn::Kind::Text},
            {QStringLiteral("EventID"), QStringLiteral("Event ID"), 64, Qt::AlignRight,
             ExportColumn::Kind::Number},
            {QStringLiteral("EventType"), QStringLiteral("Type"), 124, Qt::AlignLeft,
             ExportColumn::Kind::EventType},
            {QStringLiteral("Message"), QStringLiteral("Message"), 320, Qt::AlignLeft,
             ExportColumn::Kind::Memo},
        };
        return s;
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    QString m_db;
};

// Text output uses CRLF line ends and tab separators. A memo's lines are joined with ", " and its
// trailing line end is dropped. A value starting with '=' gets an apostrophe in front. The return
// value counts data rows only, without the header.
TEST_F(RowExportTest, TextIsOneLineARowSplitOnTabsWithFormulasDisarmed)
{
    const QString file = path(QStringLiteral("rows.txt"));
    EXPECT_EQ(exportRows(source(), ExportFormat::Text, file), 4);
    // The final CRLF leaves an empty element after the split: 1 header + 4 rows + 1 empty = 6.
    const QStringList lines = readAll(file).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6); // header, four rows, the empty rest after the last line end
    EXPECT_EQ(lines[0].split(u'\t'), QStringList({"Event Log", "Event ID", "Type", "Message"}));
    EXPECT_EQ(lines[1].split(u'\t'), QStringList({"System", "7036", "Error", "First line, Second line"}));
    EXPECT_EQ(lines[2].split(u'\t').last(), QStringLiteral("Quote \" and <tag> & 'apos'\x07 bell"));
    EXPECT_EQ(lines[3].split(u'\t').last(), QStringLiteral("'=SUM(A1:A2)"));
    EXPECT_EQ(lines[4].split(u'\t'), QStringList({"Security", "7036", "Audit Success", ""}));
}

// With quoteValues, every value, the header included, is wrapped in double quotes and inner quotes
// are doubled. An empty message still appears as a pair of quotes.
TEST_F(RowExportTest, QuotedTextDoublesInnerQuotesAndKeepsEmptyValues)
{
    const QString file = path(QStringLiteral("quoted.txt"));
    ExportOptions options;
    options.quoteValues = true;
    options.joinMemoLines = true;
    exportRows(source(), ExportFormat::Text, file, options);
    const QStringList lines = readAll(file).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines[0], QStringLiteral("\"Event Log\"\t\"Event ID\"\t\"Type\"\t\"Message\""));
    EXPECT_EQ(lines[2], QStringLiteral("\"Application\"\t\"7036\"\t\"Warning\"\t\"Quote \"\" and <tag> & "
                                       "'apos'\x07 bell\""));
    EXPECT_EQ(lines[4], QStringLiteral("\"Security\"\t\"7036\"\t\"Audit Success\"\t\"\""));
}

// The keys are event IDs, and the rows come out in the order the keys are listed (4, 3, 1), with
// ID 2 left out. A "Machine: <name>" row is written whenever the group value changes. Events 4 and
// 3 both belong to PC2, so only two group rows appear. The count of 3 leaves the group rows out.
TEST_F(RowExportTest, SelectedKeysInTheirOrderWithAGroupRowBeforeEachGroup)
{
    ExportSource s = source();
    s.keys = QList<qint64>{4, 3, 1};
    s.groupField = QStringLiteral("MachineName");
    s.groupCaption = QStringLiteral("Machine");
    s.columns = s.columns.mid(0, 1);
    const QString file = path(QStringLiteral("selected.txt"));
    EXPECT_EQ(exportRows(s, ExportFormat::Text, file), 3);
    EXPECT_EQ(readAll(file).split(QStringLiteral("\r\n")),
              QStringList({"Event Log", "Machine: PC2", "Security", "System", "Machine: PC1", "System", ""}));
}

// The filter "sys" matches "System" regardless of case, so events 1 and 3 remain. The expected
// 3-before-1 order shows the sort on ID runs descending with these flags.
TEST_F(RowExportTest, AllRowsFollowTheGridsFilterAndSort)
{
    ExportSource s = source();
    s.filters = {
        {QStringLiteral("EventLogName"), QStringLiteral("sys"), quorvex::store::GridFilterKind::Text}};
    s.sorts = {{QStringLiteral("ID"), true, false}};
    s.columns = {
        {QStringLiteral("ID"), QStringLiteral("ID"), 40, Qt::AlignRight, ExportColumn::Kind::Number}};
    const QString file = path(QStringLiteral("filtered.txt"));
    EXPECT_EQ(exportRows(s, ExportFormat::Text, file), 2);
    EXPECT_EQ(readAll(file), QStringLiteral("ID\r\n3\r\n1\r\n"));
}

// maxSheetRows counts data rows only. Sheet one holds the header and three rows, and sheet two
// holds the header again and one row: 6 rows in all. The Python text() helper undoes the _xHHHH_
// escape so the BEL compares equal.
TEST_F(RowExportTest, WorkbookReadByOpenpyxlHoldsTheRowsTextsAsTextAndTheLayout)
{
    if (!pythonHas(QStringLiteral("openpyxl")))
        GTEST_SKIP() << "python3-openpyxl is not installed";
    const QString file = path(QStringLiteral("rows.xlsx"));
    ExportOptions options;
    options.maxSheetRows = 3; // the fourth row goes on a second sheet, under the header again
    EXPECT_EQ(exportRows(source(), ExportFormat::Xlsx, file, options), 4);
    const QJsonDocument doc = pythonJson(QStringLiteral(R"(
import json, re, sys, openpyxl
# Excel's escape of control characters in cell text: _xHHHH_.
def text(v):
    return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), v) if isinstance(v, str) else v
wb = openpyxl.load_workbook(sys.argv[1])
out = {"sheets": wb.sheetnames, "rows": [], "types": [], "widths": [], "header_align": None, "id_align": None}
for ws in wb.worksheets:
    for r in ws.iter_rows():
        out["rows"].append(["" if c.value is None else text(c.value) for c in r])
        out["types"].append([c.data_type for c in r])
ws = wb.worksheets[0]
out["widths"] = [ws.column_dimensions[c].width for c in "ABCD"]
out["header_align"] = ws["A1"].alignment.horizontal
out["id_align"] = ws["B2"].alignment.horizontal
out["header_bold"] = ws["A1"].font.b
print(json.dumps(out))
)"),
                                         file);
    const QJsonObject o = doc.object();
    EXPECT_EQ(o["sheets"].toArray().size(), 2);
    const QJsonArray rows = o["rows"].toArray();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(row(rows[0].toArray()), QStringList({"Event Log", "Event ID", "Type", "Message"}));
    EXPECT_EQ(row(rows[1].toArray()),
              QStringList({"System", "7036", "Error", "First line\r\nSecond line\r\n"}));
    EXPECT_EQ(row(rows[2].toArray()).last(), QStringLiteral("Quote \" and <tag> & 'apos'\x07 bell"));
    EXPECT_EQ(row(rows[3].toArray()).last(), QStringLiteral("=SUM(A1:A2)"));
    // Row 3, column 3 is the cell holding "=SUM(A1:A2)". Its type "s" means it was stored as a
    // string, not a formula.
    EXPECT_EQ(o["types"].toArray()[3].toArray()[3].toString(), QStringLiteral("s")); // text, not a formula
    // The Event ID cell must be numeric ("n"), not text.
    EXPECT_EQ(o["types"].toArray()[1].toArray()[1].toString(), QStringLiteral("n"));
    // The first row of the second sheet repeats the header.
    EXPECT_EQ(row(rows[4].toArray()), row(rows[0].toArray()));
    EXPECT_EQ(row(rows[5].toArray()).mid(0, 3), QStringList({"Security", "7036", "Audit Success"}));
    // Pixel widths / 8 (libxlsxwriter stores the character width with its padding added).
    const QJsonArray widths = o["widths"].toArray();
    // The Event Log column is 120 pixels, and 120 / 8 = 15, so with padding about 15.5. The
    // Message column is 320 / 8 = 40, so about 40.5.
    EXPECT_NEAR(widths[0].toDouble(), 15.5, 0.5);
    EXPECT_NEAR(widths[3].toDouble(), 40.5, 0.5);
    EXPECT_EQ(o["header_align"].toString(), QStringLiteral("center"));
    EXPECT_EQ(o["id_align"].toString(), QStringLiteral("right"));
    EXPECT_TRUE(o["header_bold"].toBool());
}

// The parser turns each <br> inside a cell into "\n" and collects the text of th and td cells per
// tr. That gives 5 rows: the header plus four events. Each CRLF in a memo is expected to come back
// as a line break. The BEL is expected to arrive as U+FFFD.
TEST_F(RowExportTest, HtmlReadByPythonsParserHoldsTheRowsEscaped)
{
    const QString file = path(QStringLiteral("rows.html"));
    exportRows(source(), ExportFormat::Html, file);
    const QJsonDocument doc = pythonJson(QStringLiteral(R"(
import json, sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = []; self.cell = None
    def handle_starttag(self, tag, attrs):
        if tag == "tr": self.rows.append([])
        if tag in ("td", "th"): self.cell = ""
        if tag == "br" and self.cell is not None: self.cell += "\n"
    def handle_endtag(self, tag):
        if tag in ("td", "th"): self.rows[-1].append(self.cell); self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
p = P(); p.feed(open(sys.argv[1], encoding="utf-8").read()); print(json.dumps(p.rows))
)"),
                                         file);
    const QJsonArray rows = doc.array();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(row(rows[0].toArray()), QStringList({"Event Log", "Event ID", "Type", "Message"}));
    EXPECT_EQ(row(rows[1].toArray()), QStringList({"System", "7036", "Error", "First line\nSecond line\n"}));
    EXPECT_EQ(row(rows[2].toArray()).last(), QStringLiteral("Quote \" and <tag> & 'apos'\uFFFD bell"));
}

// xmllint checks well-formedness only where it is installed, while the ElementTree read always
// runs. Its output is one list of column captions, then each Group's text followed by its rows as
// name=text pairs: 1 + 2 groups + 4 rows = 7.
TEST_F(RowExportTest, XmlIsWellFormedAndHoldsTheRows)
{
    const QString file = path(QStringLiteral("rows.xml"));
    ExportSource s = source();
    s.groupField = QStringLiteral("MachineName");
    s.groupCaption = QStringLiteral("Machine");
    exportRows(s, ExportFormat::Xml, file);
    if (reportfixture::haveTool(QStringLiteral("xmllint"))) {
        const reportfixture::Run lint =
            reportfixture::run(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file});
        EXPECT_EQ(lint.exitCode, 0) << lint.err.constData();
    }
    const QJsonDocument doc = pythonJson(QStringLiteral(R"(
import json, sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
out = [[c.get("caption") for c in root.find("Columns")]]
for g in root.findall("Group"):
    out.append([g.get("text")])
    for r in g.findall("Row"):
        out.append([f.get("name") + "=" + (f.text or "") for f in r])
print(json.dumps(out))
)"),
                                         file);
    const QJsonArray rows = doc.array();
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(row(rows[0].toArray()), QStringList({"Event Log", "Event ID", "Type", "Message"}));
    EXPECT_EQ(row(rows[1].toArray()), QStringList({"Machine: PC1"}));
    // An XML parser turns a literal carriage return into a line feed. So the "\r\n" expected here
    // can only survive if the carriage returns were written as character references.
    EXPECT_EQ(row(rows[2].toArray()), QStringList({"EventLogName=System", "EventID=7036", "EventType=Error",
                                                   "Message=First line\r\nSecond line\r\n"}));
    EXPECT_EQ(row(rows[3].toArray()).last(),
              QStringLiteral("Message=Quote \" and <tag> & 'apos'\uFFFD bell"));
    EXPECT_EQ(row(rows[4].toArray()), QStringList({"Machine: PC2"}));
    // rows[6] is PC2's Security event. Its empty message is written as no Message element, so the
    // row has three fields.
    EXPECT_EQ(row(rows[6].toArray()).size(), 3); // an empty message is no field
}

// Neither the Text nor the Xlsx format may leave a file behind when the folder does not exist.
TEST_F(RowExportTest, FailuresLeaveNothingUnderTheName)
{
    const QString missingFolder = path(QStringLiteral("no/such/folder/rows.txt"));
    for (const ExportFormat format : {ExportFormat::Text, ExportFormat::Xlsx}) {
        EXPECT_THROW(exportRows(source(), format, missingFolder), quorvex::Exception);
        EXPECT_FALSE(QFile::exists(missingFolder));
    }
    // A cancel keeps the earlier file as it was.
    const QString file = path(QStringLiteral("kept.xlsx"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("earlier");
    }
    // A progress callback that returns false cancels the export with ExportCancelled. The earlier
    // content must stay, and no file named after the target with a suffix may remain.
    EXPECT_THROW(exportRows(source(), ExportFormat::Xlsx, file, {}, [](qint64) { return false; }),
                 ExportCancelled);
    EXPECT_EQ(readAll(file), QStringLiteral("earlier"));
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("kept.xlsx.*")}, QDir::Files).size(), 0);
    // A query that fails names the reason.
    ExportSource bad = source();
    // A field that is not in the table makes the query fail. The exception message must name that
    // field, and no HTML file may be created.
    bad.columns[0].field = QStringLiteral("NoSuchColumn");
    try {
        exportRows(bad, ExportFormat::Html, path(QStringLiteral("bad.html")));
        ADD_FAILURE() << "no error";
    } catch (const quorvex::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("NoSuchColumn"))) << e.message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("bad.html"))));
}

// 3000 messages of 200 characters are about 600 KB, far over the 64 KiB file size limit. With
// SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process. Every
// format must then throw and remove its file.
TEST_F(RowExportTest, AFullDiskIsReportedForEveryFormat)
{
    // More rows than a file may grow: writes fail as on a full disk (EFBIG instead of ENOSPC).
    std::vector<reportfixture::Event> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back({QStringLiteral("PC"), QStringLiteral("System"), 4, QString(200, u'x')});
    const QString db = path(QStringLiteral("many.db"));
    ASSERT_EQ(reportfixture::makeDatabase(db, many), QString());
    ExportSource s = source();
    s.databaseFile = db;
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    for (const ExportFormat format :
         {ExportFormat::Text, ExportFormat::Html, ExportFormat::Xml, ExportFormat::Xlsx}) {
        const QString file = path(QStringLiteral("full.") + exportExtension(format));
        EXPECT_THROW(exportRows(s, format, file), quorvex::Exception)
            << exportExtension(format).toStdString();
        EXPECT_FALSE(QFile::exists(file));
    }
    // The saved limit is restored so files written later in the same process are not cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
}

// Counts group the rows by one column's displayed value. Without a filter, the log names give
// three points: Application, Security and System, with System counted twice.
TEST_F(RowExportTest, ChartCountsTheGridsRowsByOneColumn)
{
    ExportSource s = source();
    const ExportColumn log{QStringLiteral("EventLogName"), QStringLiteral("Event Log"), 100, Qt::AlignLeft,
                           ExportColumn::Kind::Text};
    QList<ChartPoint> points = chartCounts(s, log);
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].label, QStringLiteral("Application"));
    EXPECT_EQ(points[2].label, QStringLiteral("System"));
    EXPECT_EQ(points[2].count, 2);
    // Filtering on "pc2" keeps events 3 and 4. Information comes before Audit Success, so the
    // points here are not in alphabetical order of their labels.
    s.filters = {
        {QStringLiteral("MachineName"), QStringLiteral("pc2"), quorvex::store::GridFilterKind::Text}};
    const ExportColumn type{QStringLiteral("EventType"), QStringLiteral("Type"), 100, Qt::AlignLeft,
                            ExportColumn::Kind::EventType};
    points = chartCounts(s, type);
    ASSERT_EQ(points.size(), 2);
    EXPECT_EQ(points[0].label, QStringLiteral("Information"));
    EXPECT_EQ(points[1].label, QStringLiteral("Audit Success"));
    EXPECT_EQ(points[1].count, 1);
}

// The Machines table is written through a separate named connection. Its scope closes before
// removeDatabase, so no query or handle still uses the connection when it is removed.
TEST_F(RowExportTest, MachineNamesFileQuotesDescriptionsAndSkipsUnknownIds)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("machines"));
        db.setDatabaseName(m_db);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE Machines (ID INTEGER PRIMARY KEY, MachineName TEXT, "
                                          "Description TEXT)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO Machines VALUES (1, 'PC1', 'Front \"desk\" PC'), "
                                          "(2, 'PC2', NULL), (3, 'PC3', '')")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("machines"));
    const QString file = path(QStringLiteral("names"));
    // ID 9 has no row and is skipped, so the count is 3 and the rest follow the order of the list.
    // Each line ends with a trailing comma and CRLF. The names are quoted and inner quotes are
    // doubled. A NULL description and an empty one are both written as nothing between the commas.
    EXPECT_EQ(writeMachineNames(m_db, {3, 9, 1, 2}, file), 3);
    EXPECT_EQ(readAll(file), QStringLiteral("\"Machine\",\"Description\",\r\n\"PC3\",,\r\n"
                                            "\"PC1\",\"Front \"\"desk\"\" PC\",\r\n\"PC2\",,\r\n"));
    // An empty ID list still writes the header line and returns 0.
    EXPECT_EQ(writeMachineNames(m_db, {}, file), 0);
    EXPECT_EQ(readAll(file), QStringLiteral("\"Machine\",\"Description\",\r\n"));
    // A target in a folder that does not exist raises an exception.
    EXPECT_THROW(writeMachineNames(m_db, {1}, path(QStringLiteral("none/names"))), quorvex::Exception);
}

} // namespace
