// The event report: what it prints of each event, its selection rule, the devices it returns to,
// where its pages break, and every export read back by a tool that is not ours.
#include "ReportFixture.h"

#include "foundation/Exception.h"
#include "reporting/EventRowStream.h"
#include "reporting/ReportExport.h"
#include "reporting/ZulPpReport.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

using namespace quorvex::reporting;
using reportfixture::Event;

namespace {

class FakeGrid : public TZulPpReport::Grid
{
public:
    QList<qint64> keys;
    QList<qint64> selectedKeys() const override { return keys; }
};

// Two computers, two logs each, one event of each type the report knows and two it does not.
std::vector<Event> smallSet()
{
    // Builds an Event with the default source and event ID 7036.
    const auto e = [](const char *m, const char *l, QVariant type, const char *message) {
        return Event{QString::fromLatin1(m), QString::fromLatin1(l), type, QString::fromUtf8(message)};
    };
    // IDs follow this order. ID 3 is type 2 (Warning), ID 4 is type 3 and ID 8 has the text type
    // "x"; the type tests below rely on these. The CR LF message and the accented one check line
    // breaks and UTF-8.
    return {e("SERVER1", "Application", 4, "The service entered the running state."),
            e("SERVER1", "Application", 1, "Disk full on C:\r\nRetry later."),
            e("SERVER1", "System", 2, "Time sync failed: 3 tries."),
            e("SERVER1", "System", 3, "An event of type three."),
            e("WKS7", "Security", 8, "Logon of CORP\\alice succeeded."),
            e("WKS7", "Security", 16, "Logon of CORP\\mallory failed."),
            e("WKS7", "System", 0, "Ümlaut Größe façade — done."),
            e("WKS7", "System", QStringLiteral("x"), "Not a number as its type.")};
}

QString readText(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The texts each event must show in any export, in order of the rows.
QStringList fieldsOf(int id, const Event &e)
{
    // The first three fields are generated by makeDatabase from the ID. Only the message's first
    // line is required, since exports may put its other lines apart from the rest.
    return {QStringLiteral("Category%1").arg(id),
            QStringLiteral("HOST%1").arg(id),
            QStringLiteral("S-1-5-21-%1").arg(id),
            QString::number(e.eventId),
            e.source,
            e.message.split(QRegularExpression(QStringLiteral("[\r\n]+"))).first()};
}

// Whether every field of every event shows in text, each event after the one before.
::testing::AssertionResult showsEveryEvent(const QString &text, const std::vector<Event> &events)
{
    qsizetype at = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const int id = int(i) + 1;
        // The search starts at the previous event's start, so events must appear in ID order.
        // Eight events keep "Category1" from matching a two-digit ID.
        const qsizetype start = text.indexOf(QStringLiteral("Category%1").arg(id), at);
        if (start < 0)
            return ::testing::AssertionFailure() << "event " << id << " is missing or out of order";
        for (const QString &field : fieldsOf(id, events[i]))
            if (!text.mid(start - 400, 1200).contains(field))
                return ::testing::AssertionFailure()
                       << "event " << id << " lacks '" << field.toStdString() << "'";
        // at stays on this event's start rather than past its fields, so the next event may share
        // the window.
        at = start;
    }
    return ::testing::AssertionSuccess();
}

class EventReportTest : public ::testing::Test
{
protected:
    // Each test gets a fresh folder and database of smallSet(). Only rbAdvEventData receives the
    // grid; PrintSelectedOnlyNeedsAGrid relies on rbEventData having none.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("events.db"));
        ASSERT_EQ(reportfixture::makeDatabase(m_db, m_events), QString());
        m_dm.plEventData = {m_db, reportfixture::kSql, {}};
        m_dm.rbAdvEventData.setTitle(QStringLiteral("Event Data Report"));
        m_dm.rbAdvEventData.setGrid(&m_grid);
    }

    QString path(const QString &name) const { return m_dir.filePath(name); }

    // The text export of the report as it stands.
    QString textReport(TZulPpReport &report)
    {
        // A counter in each name keeps successive exports in one test from overwriting each other.
        // Kind 0 is text.
        const QString file = path(QStringLiteral("report-%1.txt").arg(++m_exports));
        m_export.ExportToFile(0, report, file);
        return readText(file);
    }

    QTemporaryDir m_dir;
    QString m_db;
    std::vector<Event> m_events = smallSet();
    TReportingDM m_dm;
    TPsRBExportDM m_export;
    FakeGrid m_grid;
    int m_exports = 0;
};

} // namespace

TEST(EventTypeText, NamesTheKnownTypesAndNothingElse)
{
    // Only the six listed codes have names. Other numbers, text and empty input give empty text,
    // and surrounding spaces are ignored (" 4 ").
    const std::pair<const char *, const char *> cases[] = {{"0", "Success"},
                                                           {"1", "Error"},
                                                           {"2", "Warning"},
                                                           {"4", "Information"},
                                                           {"8", "Audit Success"},
                                                           {"16", "Audit Failure"},
                                                           {"3", ""},
                                                           {"32", ""},
                                                           {"-1", ""},
                                                           {"abc", ""},
                                                           {"", ""},
                                                           {" 4 ", "Information"}};
    for (const auto &[value, text] : cases)
        EXPECT_EQ(EventTypeToStr(QString::fromLatin1(value)), QString::fromLatin1(text)) << value;
    EXPECT_EQ(logGroupText(QStringLiteral("System")), QStringLiteral("System LOG"));
    EXPECT_EQ(ExportExtension(3), QStringLiteral(".rtf"));
    // Kind 5 is past the known kinds and gives no extension.
    EXPECT_EQ(ExportExtension(5), QString());
}

TEST_F(EventReportTest, ReportSelectedPrintsThoseRowsInSelectionOrderAndTheNextReportPrintsAll)
{
    TZulPpReport &report = m_dm.rbAdvEventData;
    // ID 7 is WKS7/System, ID 2 is SERVER1/Application and ID 5 is WKS7/Security. Groups follow
    // the selection order, so WKS7 heads a group twice.
    m_grid.keys = {7, 2, 5};
    report.setPrintSelectedOnly(true);
    const QString selected = textReport(report);
    // The export itself clears the flag.
    EXPECT_FALSE(report.PrintSelectedOnly());
    // Exactly the three, in the order they were selected, each under its computer and log.
    const QStringList categories = [&] {
        QStringList found;
        // Collects every category number in the order it appears.
        for (const auto &m : QRegularExpression(QStringLiteral("Category(\\d+)")).globalMatch(selected))
            found << m.captured(1);
        return found;
    }();
    EXPECT_EQ(categories, (QStringList{QStringLiteral("7"), QStringLiteral("2"), QStringLiteral("5")}));
    const QStringList groups = {QStringLiteral("WKS7"),    QStringLiteral("System LOG"),
                                QStringLiteral("SERVER1"), QStringLiteral("Application LOG"),
                                QStringLiteral("WKS7"),    QStringLiteral("Security LOG")};
    qsizetype at = 0;
    for (const QString &g : groups) {
        at = selected.indexOf(g, at);
        ASSERT_GE(at, 0) << g.toStdString() << "\n" << selected.toStdString();
        // Moving one past each match makes a repeated name such as WKS7 appear again later.
        ++at;
    }

    // No flag is set this time, so all eight events print.
    const QString all = textReport(report);
    EXPECT_TRUE(showsEveryEvent(all, m_events));
}

TEST_F(EventReportTest, PrintSelectedOnlyNeedsAGrid)
{
    TZulPpReport &report = m_dm.rbEventData;
    // Setting the value the flag already has throws nothing, even without a grid.
    report.setPrintSelectedOnly(false); // the value it has: nothing happens
    try {
        report.setPrintSelectedOnly(true);
        FAIL() << "no exception";
    } catch (const quorvex::Exception &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("A Grid must be assinged for the PrintSelectedOnly property to work"));
    }
    EXPECT_FALSE(report.PrintSelectedOnly());
}

TEST_F(EventReportTest, ASecondPrintDuringAJobIsRefusedAndTheJobGoesOn)
{
    // A preview keeps events flowing; a print started meanwhile must not take over the job.
    TZulPpReport &report = m_dm.rbAdvEventData;
    QString refusal;
    // The device is static and runs inside the job. It starts a nested print, records the refusal,
    // then sets jobPages to 1, so the outer print returns 1.
    TZulPpReport::setInteractiveDevice([&](TZulPpReport &r, TZulPpReport::DeviceType) {
        try {
            r.print();
        } catch (const quorvex::Exception &e) {
            refusal = e.message();
        }
        r.jobPages = 1;
    });
    m_grid.keys = {4};
    report.setPrintSelectedOnly(true);
    EXPECT_EQ(report.print(), 1);
    // Reset, because the device is shared by every report and later tests must use the default.
    TZulPpReport::setInteractiveDevice({});
    EXPECT_TRUE(refusal.startsWith(QStringLiteral("The report is being printed or exported already")))
        << refusal.toStdString();
    EXPECT_FALSE(report.PrintSelectedOnly());
    // The outer job still clears the flag, so the next export prints everything.
    EXPECT_TRUE(showsEveryEvent(textReport(report), m_events));
}

TEST_F(EventReportTest, TypeThreePrintsEmptyAndALogHeadsItsGroupWithLog)
{
    // rbEventData groups by log alone.
    const QString text = textReport(m_dm.rbEventData);
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    const auto fieldLineOf = [&](int id) {
        // The line before the one with the event's category.
        for (qsizetype i = 1; i < lines.size(); ++i)
            if (lines.at(i).contains(QStringLiteral("Category%1 ").arg(id)))
                return lines.at(i - 1);
        return QString();
    };
    // The first field shown is the event ID: the type prints nothing.
    EXPECT_TRUE(fieldLineOf(4).trimmed().startsWith(QStringLiteral("7036 "))) << fieldLineOf(4).toStdString();
    EXPECT_TRUE(fieldLineOf(8).trimmed().startsWith(QStringLiteral("7036 "))) << fieldLineOf(8).toStdString();
    // Type 2 prints its name as the first field.
    EXPECT_TRUE(fieldLineOf(3).trimmed().startsWith(QStringLiteral("Warning")));
    // A log header is printed as its own line, indented by two spaces.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\n  System LOG\r\n")));
    // Grouped by log only: no computer heads a group.
    EXPECT_FALSE(text.contains(QStringLiteral("\r\nSERVER1\r\n")));
}

TEST_F(EventReportTest, AnExportLeavesTheNextPrintOnThePreview)
{
    TZulPpReport &report = m_dm.rbAdvEventData;
    // TextFileName must survive every export unchanged.
    report.setTextFileName(QStringLiteral("before.txt"));
    for (int kind = 0; kind <= 4; ++kind) {
        m_export.ExportToFile(kind, report, path(QStringLiteral("kind%1").arg(kind) + ExportExtension(kind)));
        EXPECT_EQ(report.deviceType(), TZulPpReport::DeviceType::Screen) << kind;
        EXPECT_EQ(report.TextFileName(), QStringLiteral("before.txt"));
    }
    // A failing export restores them as well.
    EXPECT_THROW(m_export.ExportToFile(1, report, path(QStringLiteral("no/such/folder/r.pdf"))),
                 quorvex::Exception);
    EXPECT_EQ(report.deviceType(), TZulPpReport::DeviceType::Screen);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("no/such/folder/r.pdf"))));
}

TEST_F(EventReportTest, ACancelledExportLeavesNoFile)
{
    // Cancelled while the pages are counted, and while they are drawn.
    TZulPpReport &report = m_dm.rbAdvEventData;
    for (const bool whileDrawing : {false, true}) {
        // Returning false cancels. With whileDrawing false, the first call cancels while pages are
        // counted. With true, calls pass while pageCount is 0, so the cancel comes once the count
        // is known, during drawing.
        report.Progress = [whileDrawing](int, int pageCount) {
            return whileDrawing ? pageCount == 0 : false;
        };
        // Kinds 1 (PDF) and 4 (JPEG).
        for (const int kind : {1, 4}) {
            const QString file = path(QStringLiteral("cancelled") + ExportExtension(kind));
            EXPECT_THROW(m_export.ExportToFile(kind, report, file), ReportCancelled);
            EXPECT_FALSE(QFileInfo::exists(file));
        }
    }
    report.Progress = {};
    // Nothing named cancelled* may remain, hidden files included.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("cancelled*")}, QDir::Files | QDir::Hidden).size(),
              0);
}

TEST_F(EventReportTest, AQueryWithoutAColumnIsNamed)
{
    // This query leaves out EventCategory and Message. The error must name both.
    m_dm.plEventData.sql =
        QStringLiteral("SELECT ID, MachineName, EventLogName, GeneratedDate, GeneratedTime, "
                       "EventID, EventType, SourceName, ComputerSource, UserSID FROM EventRows");
    try {
        textReport(m_dm.rbAdvEventData);
        FAIL() << "no exception";
    } catch (const quorvex::Exception &e) {
        EXPECT_TRUE(
            e.message().contains(QStringLiteral("does not deliver the columns EventCategory, Message")))
            << e.message().toStdString();
    }
    // A statement that delivers no columns also throws.
    m_dm.plEventData.sql = QStringLiteral("DELETE FROM EventRows");
    EXPECT_THROW(textReport(m_dm.rbAdvEventData), quorvex::Exception);
    m_dm.plEventData.sql = reportfixture::kSql;
    // Restoring the query shows that the report prints normally again after the errors.
    EXPECT_TRUE(showsEveryEvent(textReport(m_dm.rbAdvEventData), m_events));
}

TEST_F(EventReportTest, PdfReadsBackWithPdftotext)
{
    if (!reportfixture::haveTool(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const QString pdf = path(QStringLiteral("r.pdf"));
    m_export.ExportToFile(1, m_dm.rbAdvEventData, pdf);
    const auto r = reportfixture::run(QStringLiteral("pdftotext"),
                                      {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString text = QString::fromUtf8(r.out);
    EXPECT_TRUE(showsEveryEvent(text, m_events)) << text.toStdString();
    for (const char *expected : {"Event Data Report", "Audit Failure", "Security LOG", "Page 1 of 1",
                                 "Generated Date", "User Security Identifier", "Ümlaut Größe façade"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
    const auto info = reportfixture::run(QStringLiteral("pdfinfo"), {pdf});
    // pdfinfo must report the letter page size.
    EXPECT_TRUE(info.out.contains("612 x 792 pts (letter)")) << info.out.toStdString();
}

TEST_F(EventReportTest, HtmlReadsBackWithAnHtmlParserAndLibreOffice)
{
    const QString html = path(QStringLiteral("h.html"));
    m_export.ExportToFile(2, m_dm.rbAdvEventData, html);
    // Python's own HTML parser: the generator and the text of the cells.
    const QString script =
        QStringLiteral("import sys, html.parser\n"
                       "class P(html.parser.HTMLParser):\n"
                       "  def __init__(s): super().__init__(); s.cells=[]; s.gen=None; s.inCell=False\n"
                       "  def handle_starttag(s, t, a):\n"
                       "    a=dict(a)\n"
                       "    if t=='meta' and a.get('name')=='generator': s.gen=a.get('content')\n"
                       "    if t in ('td','th'): s.inCell=True; s.cells.append('')\n"
                       "    if t=='br' and s.inCell: s.cells[-1]+='\\n'\n"
                       "  def handle_endtag(s, t):\n"
                       "    if t in ('td','th'): s.inCell=False\n"
                       "  def handle_data(s, d):\n"
                       "    if s.inCell: s.cells[-1]+=d\n"
                       "p=P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n"
                       "print(p.gen); print('\\x1e'.join(p.cells))\n");
    // Python is run by fixed path. If it is absent, the exit code is -1 and the assertion below
    // fails.
    const auto r =
        reportfixture::run(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, html});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString out = QString::fromUtf8(r.out);
    // The first printed line is the generator meta content, which must equal reportCreator().
    EXPECT_TRUE(out.startsWith(reportCreator() + u'\n')) << out.toStdString();
    // section(…, 1) drops the generator line and chopped(1) drops print's final newline. The rest
    // splits on the separator the script joined the cells with.
    const QStringList cells = out.section(u'\n', 1).chopped(1).split(QChar(0x1e));
    // Every event's message cell holds its message exactly (line breaks as breaks).
    for (const Event &e : m_events)
        EXPECT_TRUE(cells.contains(QString(e.message).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))))
            << e.message.toStdString();
    EXPECT_TRUE(cells.contains(QStringLiteral("Audit Success")));
    EXPECT_TRUE(cells.contains(QStringLiteral("WKS7")));

    // The parser checks above run even without LibreOffice; the skip affects only the conversion.
    if (!reportfixture::haveTool(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
    EXPECT_TRUE(showsEveryEvent(reportfixture::libreOfficeText(html, m_dir.path()), m_events));
}

TEST_F(EventReportTest, RtfReadsBackWithLibreOffice)
{
    const QString rtf = path(QStringLiteral("w.rtf"));
    m_export.ExportToFile(3, m_dm.rbAdvEventData, rtf);
    const QString raw = readText(rtf);
    EXPECT_TRUE(raw.startsWith(QStringLiteral("{\\rtf1")));
    // Braces must balance once escaped braces are left out.
    EXPECT_EQ(raw.count(u'{') - raw.count(QStringLiteral("\\{")),
              raw.count(u'}') - raw.count(QStringLiteral("\\}")));
    if (!reportfixture::haveTool(QStringLiteral("soffice")))
        GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) is not installed";
    const QString text = reportfixture::libreOfficeText(rtf, m_dir.path());
    EXPECT_TRUE(showsEveryEvent(text, m_events)) << text.toStdString();
    for (const char *expected :
         {"Event Data Report", "SERVER1", "Application LOG", "Audit Failure", "Ümlaut Größe façade"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected;
}

TEST_F(EventReportTest, JpegIsOneProgressive24BitImageAPage)
{
    // Enough events for three pages.
    std::vector<Event> many;
    for (int i = 0; i < 24; ++i)
        many.push_back(
            {QStringLiteral("SERVER1"), QStringLiteral("System"), 4, QStringLiteral("Event %1").arg(i)});
    const QString db = path(QStringLiteral("many.db"));
    ASSERT_EQ(reportfixture::makeDatabase(db, many), QString());
    m_dm.plEventData.databaseFile = db;
    const QString jpeg = path(QStringLiteral("page.jpeg"));
    // The first page keeps the given name. Later pages get _2, _3 before the extension.
    m_export.ExportToFile(4, m_dm.rbAdvEventData, jpeg);
    const QStringList names{jpeg, path(QStringLiteral("page_2.jpeg")), path(QStringLiteral("page_3.jpeg"))};
    for (const QString &name : names) {
        const auto r = reportfixture::run(QStringLiteral("file"), {QStringLiteral("-b"), name});
        const QString kind = QString::fromUtf8(r.out);
        EXPECT_TRUE(kind.startsWith(QStringLiteral("JPEG image data"))) << kind.toStdString();
        EXPECT_TRUE(kind.contains(QStringLiteral("progressive"))) << kind.toStdString();
        EXPECT_TRUE(kind.contains(QStringLiteral("816x1056"))) << kind.toStdString();
        EXPECT_TRUE(kind.contains(QStringLiteral("components 3"))) << kind.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("page_4.jpeg"))));
    // Exactly three files with .jpeg in the name: no extra page and no leftover file.
    EXPECT_EQ(QDir(m_dir.path()).entryList({QStringLiteral("*.jpeg*")}, QDir::Files).size(), 3);
}

// Pages of a report over these events, laid out without drawing.
std::vector<Page> pagesOf(const QString &db, ReportLayout layout)
{
    // The layout decides the grouping. The stream must be opened before the paginator reads it.
    EventRowStream rows({db, reportfixture::kSql, {}}, layout);
    rows.open();
    ReportSettings settings;
    settings.layout = layout;
    const ReportMetrics metrics;
    ReportPaginator paginator(rows, settings, metrics);
    std::vector<Page> pages;
    Page page;
    // nextPage fills page and returns false after the last one.
    while (paginator.nextPage(page))
        pages.push_back(page);
    return pages;
}

TEST_F(EventReportTest, AGroupHeaderIsNeverLeftAloneAtAPagesFoot)
{
    // Groups of one to three events with messages of one to nine lines: headers land at every
    // height of the page somewhere in the report.
    std::vector<Event> events;
    // Group g holds g % 3 + 1 events, and the machine changes every two groups. Messages have (g *
    // 7 + i) % 9 + 1 lines, so g = 1, i = 0 gives 8 lines.
    for (int g = 0; g < 60; ++g)
        for (int i = 0; i <= g % 3; ++i)
            events.push_back({QStringLiteral("PC%1").arg(g / 2), QStringLiteral("Log%1").arg(g), 4,
                              QStringLiteral("line\n").repeated((g * 7 + i) % 9 + 1)});
    const QString db = path(QStringLiteral("groups.db"));
    ASSERT_EQ(reportfixture::makeDatabase(db, events), QString());
    const std::vector<Page> pages = pagesOf(db, ReportLayout::rbAdvEventData);
    ASSERT_GT(pages.size(), 5u);
    size_t details = 0;
    for (const Page &page : pages) {
        const auto &bands = page.bands;
        // Every page ends with its footer band.
        ASSERT_EQ(bands.back().kind, PlacedBand::Kind::PageFooter);
        for (size_t i = 0; i + 1 < bands.size(); ++i) {
            const PlacedBand &b = bands[i];
            if (b.kind == PlacedBand::Kind::MachineHeader) {
                EXPECT_EQ(bands[i + 1].kind, PlacedBand::Kind::LogHeader) << "page " << page.number;
            }
            if (b.kind == PlacedBand::Kind::LogHeader) {
                EXPECT_EQ(bands[i + 1].kind, PlacedBand::Kind::Detail) << "page " << page.number;
            }
            if (b.kind == PlacedBand::Kind::Detail) {
                ++details;
                // Kept on one page, above the footer.
                EXPECT_TRUE(b.firstPart && b.lastPart);
                // The 1e-9 allows for floating-point rounding when the band touches the footer.
                EXPECT_LE(b.top + b.height, bands.back().top + 1e-9) << "page " << page.number;
            }
        }
    }
    // Each event appears exactly once as a whole detail band.
    EXPECT_EQ(details, events.size());
}

TEST_F(EventReportTest, AHugeMessageOrControlCharactersGiveCorrectPages)
{
    QString huge;
    // Words are added until the text passes 100000 characters, then THEEND marks the end.
    for (int i = 0; huge.size() < 100000; ++i)
        huge += QStringLiteral("word%1 ").arg(i);
    huge += QStringLiteral("THEEND");
    QString controls = QStringLiteral("bell\a esc\x1b[31m nul");
    // NUL is appended as a QChar, so it sits inside the message.
    controls += QChar(0);
    controls += QStringLiteral(" tab\tform\f del\x7f end");
    const std::vector<Event> events{
        {QStringLiteral("A"), QStringLiteral("System"), 1, controls},
        {QStringLiteral("A"), QStringLiteral("System"), 1, huge},
        {QStringLiteral("A"), QStringLiteral("System"), 1, QStringLiteral("after")}};
    const QString db = path(QStringLiteral("huge.db"));
    ASSERT_EQ(reportfixture::makeDatabase(db, events), QString());
    // The long message goes on over pages, each of its lines placed once.
    const std::vector<Page> pages = pagesOf(db, ReportLayout::rbEventData);
    int lines = 0, expectedLines = 0;
    for (const Page &page : pages)
        for (const PlacedBand &b : page.bands)
            if (b.kind == PlacedBand::Kind::Detail && page.rows.at(size_t(b.row))->first.message == huge) {
                // Each part must start where the previous part ended, so no line is placed twice
                // or skipped.
                EXPECT_EQ(b.firstLine, lines);
                lines += b.lineCount;
                expectedLines = int(page.rows.at(size_t(b.row))->second.lines.size());
                EXPECT_LE(b.top + b.height, page.bands.back().top + 1e-9);
            }
    EXPECT_GT(lines, 500);
    EXPECT_EQ(lines, expectedLines);

    m_dm.plEventData.databaseFile = db;
    const QString pdf = path(QStringLiteral("huge.pdf"));
    m_export.ExportToFile(1, m_dm.rbEventData, pdf);
    if (!reportfixture::haveTool(QStringLiteral("pdftotext")))
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    const auto r = reportfixture::run(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    const QString text = QString::fromUtf8(r.out);
    for (const char *expected : {"word0 ", "word9000", "THEEND", "after", "bell", "end"})
        EXPECT_TRUE(text.contains(QString::fromLatin1(expected))) << expected;
    // ESC must not survive into the PDF text.
    EXPECT_FALSE(text.contains(QChar(0x1b)));
    // Each control character reads back as one mark, not as itself.
    const QString html = path(QStringLiteral("huge.html"));
    m_export.ExportToFile(2, m_dm.rbEventData, html);
    EXPECT_TRUE(readText(html).contains(
        QString::fromUtf8("bell\xEF\xBF\xBD esc\xEF\xBF\xBD[31m nul\xEF\xBF\xBD tab")));
}

// A page of the report drawn at a low resolution.
QImage pageImage(const std::function<void(QPainter &, double)> &draw)
{
    // 30 dpi keeps the images small. The size is the page's millimetres converted to inches, times
    // dpi, rounded.
    constexpr double dpi = 30;
    QImage image(int(kPageWidthMm / 25.4 * dpi + 0.5), int(kPageHeightMm / 25.4 * dpi + 0.5),
                 QImage::Format_RGB32);
    // Dots per metre carry the same 30 dpi, for painting code that reads the device's resolution.
    const int dotsPerMeter = int(dpi / 0.0254 + 0.5);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    // An RGB32 image starts uninitialised. Filling it makes two drawings of the same page compare
    // equal.
    image.fill(Qt::white);
    QPainter painter(&image);
    draw(painter, dpi);
    return image;
}

TEST_F(EventReportTest, APageDrawnOnItsOwnIsThePageDrawnInSequence)
{
    // Groups, and a message that goes on over three pages: each page drawn alone, last first,
    // must be the page the sequential rendering drew.
    std::vector<Event> events;
    for (int i = 0; i < 30; ++i)
        events.push_back(
            {QStringLiteral("PC%1").arg(i / 7), QStringLiteral("Log%1").arg(i / 3), 4,
             i == 12 ? QStringLiteral("long line\n").repeated(150) : QStringLiteral("short %1").arg(i)});
    const QString db = path(QStringLiteral("index.db"));
    ASSERT_EQ(reportfixture::makeDatabase(db, events), QString());
    ReportSettings settings;
    settings.layout = ReportLayout::rbAdvEventData;

    std::vector<QImage> sequential;
    {
        EventRowStream rows({db, reportfixture::kSql, {}}, settings.layout);
        rows.open();
        const ReportMetrics metrics;
        ReportPaginator paginator(rows, settings, metrics);
        std::vector<Page> pages;
        Page page;
        while (paginator.nextPage(page))
            pages.push_back(page);
        // Each page is painted knowing the total page count, as the footer needs it.
        ReportPainter painter(settings, metrics);
        for (const Page &p : pages)
            sequential.push_back(
                pageImage([&](QPainter &q, double dpi) { painter.paint(q, dpi, p, int(pages.size())); }));
    }
    auto rows = std::make_unique<EventRowStream>(EventData{db, reportfixture::kSql, {}}, settings.layout);
    rows->open();
    // The index owns the row stream from here on.
    ReportPageIndex index(std::move(rows), settings);
    ASSERT_EQ(index.pageCount(), int(sequential.size()));
    ASSERT_GT(index.pageCount(), 5);
    // Last page first, so drawing a page cannot depend on pages drawn before it.
    for (int number = index.pageCount(); number >= 1; --number)
        EXPECT_TRUE(pageImage([&](QPainter &q, double dpi) { index.drawPage(number, q, dpi); }) ==
                    sequential[size_t(number - 1)])
            << "page " << number;
}

TEST_F(EventReportTest, AFolderThatCannotBeWrittenIsAClearError)
{
    // A folder that is a file, one that does not exist, and (when not root) one without write access.
    QFile plain(path(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A folder path that is really a plain file, and a folder that does not exist.
    QStringList folders{plain.fileName(), path(QStringLiteral("missing"))};
    const QString locked = path(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // Owner read and execute only. Root ignores these permissions, so the folder is tested only
    // for other users.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0)
        folders << locked;
    for (const QString &folder : folders)
        for (int kind = 0; kind <= 4; ++kind) {
            const QString file = folder + QStringLiteral("/r") + ExportExtension(kind);
            try {
                m_export.ExportToFile(kind, m_dm.rbAdvEventData, file);
                ADD_FAILURE() << "no exception for kind " << kind;
            } catch (const quorvex::Exception &e) {
                EXPECT_TRUE(e.message().startsWith(QStringLiteral("The report cannot be written to")))
                    << e.message().toStdString();
            }
        }
    // The failed exports left nothing in the locked folder and did not create the missing one.
    EXPECT_TRUE(QDir(locked).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing"))));
}

TEST_F(EventReportTest, ADiskThatFillsLeavesNothingUnderTheName)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small disk (tmpfs) needs root";
    const QString disk = path(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    // A 64 KiB tmpfs; 400 events with eightfold messages fill it.
    if (::mount("tmpfs", disk.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    // Unmounts when the test leaves this scope, including after a failed assertion.
    struct Unmount
    {
        QByteArray at;
        ~Unmount() { ::umount(at.constData()); }
    } unmount{disk.toLocal8Bit()};
    std::vector<Event> events;
    for (int i = 0; i < 400; ++i)
        events.push_back({QStringLiteral("A"), QStringLiteral("System"), 4,
                          QStringLiteral("message %1 ").arg(i).repeated(8)});
    const QString db = path(QStringLiteral("fill.db"));
    ASSERT_EQ(reportfixture::makeDatabase(db, events), QString());
    m_dm.plEventData.databaseFile = db;
    for (int kind = 0; kind <= 4; ++kind) {
        const QString file = disk + QStringLiteral("/r") + ExportExtension(kind);
        try {
            m_export.ExportToFile(kind, m_dm.rbAdvEventData, file);
            ADD_FAILURE() << "no exception for kind " << kind;
        } catch (const quorvex::Exception &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("cannot be written")))
                << e.message().toStdString();
        }
        // After each failed kind, no file may remain on the disk, hidden ones included.
        EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden).join(u' '), QString()) << kind;
    }
}

int main(int argc, char **argv)
{
    // Set before QGuiApplication is built, so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
