// What quorvex-cli writes for a terminal never lets a text from an event log drive it: texts
// written by whoever can make an event (title-setting OSC, clear screen, hyperlinks, C1 CSI,
// right-to-left override) are shown escaped on a terminal, while CSV and JSON written to a pipe
// keep the data exact.
#include "CliRun.h"
#include "Terminal.h"

#include "platform/EvtFile.h"
#include "reporting/TextEscape.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorvex::platform;

namespace {

// Each entry holds a different kind of terminal control. initTestCase copies them into every field
// a command may print, so firstUnsafe fails a test as soon as any one of them reaches the output
// raw.
const QString kHostile[] = {
    QStringLiteral("\x1b]0;owned\x07title"),                                 // window title
    QStringLiteral("\x1b[2J\x1b[Hclear"),                                    // clear screen
    QStringLiteral("\x1b]8;;https://evil.example/\x1b\\link\x1b]8;;\x1b\\"), // hyperlink
    QStringLiteral("\u009b31mred"),                                          // C1 CSI
    QStringLiteral("invoice\u202Efdp.exe"),                                  // right-to-left override
};

QString hostileText()
{
    // Joins the five texts with single spaces. The CSV tests compare against this exact string, so
    // its order and separator must match what initTestCase stores in _Message.
    return QStringList(std::begin(kHostile), std::end(kHostile)).join(u' ');
}

// The first character that must not reach a terminal, apart from the line ends of the output.
QString firstUnsafe(const QByteArray &bytes)
{
    // Each CRLF pair becomes LF first, so the CR of a line end is skipped along with its LF. Any
    // other CR is still passed to isTerminalUnsafe.
    const QString text = QString::fromUtf8(bytes).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const QChar c : text)
        if (c != u'\n' && quorvex::reporting::isTerminalUnsafe(c.unicode()))
            return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QChar(u'0'));
    // An empty result means every character passed; the callers test isEmpty.
    return {};
}

} // namespace

class TstTerminalOutput : public QObject
{
    Q_OBJECT

private:
    using Result = clirun::BytesResult;
    // This is the piped run, with output captured as bytes; the tests contrast it with onTerminal.
    static Result cli(const QStringList &args) { return clirun::cliBytes(args); }

    static Result onTerminal(const QStringList &args)
    {
        // Runs the binary at the path QUORVEX_CLI with a terminal as its output and repacks the
        // exit code and streams into the same Result, so each test can loop over both runs with
        // one body.
        const TerminalRun run = runOnTerminal(QStringLiteral(QUORVEX_CLI), args);
        return {run.exitCode, run.out, run.err};
    }

    // Holds both the hostile log and the database, and removes them along with itself.
    QTemporaryDir m_dir;
    QString m_log;
    QString m_database;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A log whose name, source, computer and strings carry the hostile texts.
        m_log = m_dir.filePath(QStringLiteral("evil\x1b]0;t\x07.evt"));
        EvtWriter writer(0x10000, 0);
        EvtRecord r;
        r.timeGenerated = r.timeWritten = 1700000000;
        r.sourceName = kHostile[0];
        r.computerName = kHostile[4];
        // Every hostile text goes into the strings, while source and computer get one each; the
        // CSV and JSON tests look these values up again.
        r.strings = QStringList(std::begin(kHostile), std::end(kHostile));
        QCOMPARE(writer.append(r), ERROR_SUCCESS);
        QCOMPARE(writer.save(m_log), ERROR_SUCCESS);

        // A database whose computer, event, catalog and log names carry them.
        m_database = m_dir.filePath(QStringLiteral("Quorvex.db"));
        // "logs list" runs first on a path that does not yet exist, so the statements below find
        // the tables they write to.
        QCOMPARE(
            cli({QStringLiteral("logs"), QStringLiteral("list"), QStringLiteral("--database"), m_database})
                .exitCode,
            0);
        {
            // The named connection "fill" leaves Qt's default connection alone. The inner block
            // ends db's life before removeDatabase, which needs no live handle to that connection.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
            db.setDatabaseName(m_database);
            QVERIFY(db.open());
            QSqlQuery q(db);
            const QString h = hostileText();
            // Each pair is a statement and its positional values, bound in order by addBindValue.
            // The message adds a CRLF and a tab after the joined texts, so the tests exercise line
            // breaks inside a field as well.
            for (const auto &[sql, values] : std::initializer_list<std::pair<QString, QVariantList>>{
                     {QStringLiteral(
                          "INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, "
                          "LastUpdateDateTime) VALUES (1, 1, ?, ?, ?, '2026-01-01 00:00:00')"),
                      {kHostile[3], kHostile[1], kHostile[4]}},
                     {QStringLiteral(
                          "INSERT INTO Events (ID, EventLogID, MachineID, GeneratedDate, "
                          "GeneratedTime, EventID, EventType, SourceName, _Message, "
                          "LastUpdateDateTime) VALUES (1, 1, 1, '2026-01-01', '00:00:00', 7, 1, ?, "
                          "?, '2026-01-01 00:00:00')"),
                      {kHostile[0], h + QStringLiteral("\r\nsecond line\ttab")}},
                     {QStringLiteral("INSERT INTO AlertCatalog (ID, Description) VALUES (0, ?)"),
                      {kHostile[2]}},
                     {QStringLiteral("INSERT INTO EventAlerts (EventRowID, AlertCatalogID) VALUES (1, 0)"),
                      {}},
                     {QStringLiteral("UPDATE EventLogs SET LogName = ? WHERE ID = 1"), {kHostile[1]}}}) {
                QVERIFY(q.prepare(sql));
                for (const QVariant &v : values)
                    q.addBindValue(v);
                // On failure, the SQLite error text is shown.
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
    }

    // One row per command that prints a table or text rather than CSV or JSON. Each reads either
    // the hostile log file or the filled database.
    void tablesAndTextAreEscapedWherever_data()
    {
        QTest::addColumn<QStringList>("args");
        const QStringList db = {QStringLiteral("--database"), m_database};
        QTest::newRow("log export text")
            << QStringList{QStringLiteral("log"), QStringLiteral("export"), m_log};
        QTest::newRow("log info") << QStringList{QStringLiteral("log"), QStringLiteral("info"), m_log};
        QTest::newRow("events query table") << QStringList{QStringLiteral("events"), QStringLiteral("query"),
                                                           QStringLiteral("SELECT * FROM Events")} +
                                                   db;
        QTest::newRow("alerts list") << QStringList{QStringLiteral("alerts"), QStringLiteral("list")} + db;
        QTest::newRow("alerts list --catalog")
            << QStringList{QStringLiteral("alerts"), QStringLiteral("list"), QStringLiteral("--catalog"),
                           QStringLiteral("0")} +
                   db;
        QTest::newRow("machines list")
            << QStringList{QStringLiteral("machines"), QStringLiteral("list")} + db;
        QTest::newRow("logs list") << QStringList{QStringLiteral("logs"), QStringLiteral("list")} + db;
    }

    // Formats for people are escaped on a terminal and in a pipe alike (a pipe often ends in one).
    void tablesAndTextAreEscapedWherever()
    {
        QFETCH(QStringList, args);
        // Every command runs twice, once piped and once on a terminal, and both runs must pass the
        // same checks.
        for (const Result &r : {cli(args), onTerminal(args)}) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            // At least one escaped form must appear, which proves the hostile text was printed
            // rather than dropped. The next check proves none of it arrived raw.
            QVERIFY(r.out.contains("\\u001b") || r.out.contains("\\u009b") || r.out.contains("\\u202e"));
            QVERIFY2(firstUnsafe(r.out).isEmpty(), qPrintable(firstUnsafe(r.out)));
        }
    }

    void csvIsExactInAPipeAndEscapedOnATerminal()
    {
        const QStringList exportCsv = {QStringLiteral("log"), QStringLiteral("export"), m_log,
                                       QStringLiteral("--format=csv")};
        const QStringList queryCsv = {QStringLiteral("events"),
                                      QStringLiteral("query"),
                                      QStringLiteral("SELECT _Message FROM Events"),
                                      QStringLiteral("--format"),
                                      QStringLiteral("csv"),
                                      QStringLiteral("--database"),
                                      m_database};
        // In a pipe: the very characters of the log and of the database.
        Result r = cli(exportCsv);
        QCOMPARE(r.exitCode, 0);
        // A piped export must carry the source and computer bytes unchanged.
        QVERIFY(r.out.contains(kHostile[0].toUtf8()) && r.out.contains(kHostile[4].toUtf8()));
        r = cli(queryCsv);
        QCOMPARE(r.exitCode, 0);
        // Exact CSV: the header, a CRLF row end, and the message quoted because it contains CR LF,
        // with the embedded line break and tab kept raw.
        QCOMPARE(QString::fromUtf8(r.out),
                 QStringLiteral("_Message\r\n\"%1\r\nsecond line\ttab\"\r\n").arg(hostileText()));
        // On a terminal: escaped, the rows still one a line.
        for (const QStringList &args : {exportCsv, queryCsv}) {
            r = onTerminal(args);
            QVERIFY2(r.exitCode == 0, qPrintable(r.err));
            QVERIFY2(firstUnsafe(r.out).isEmpty(), qPrintable(firstUnsafe(r.out)));
            // Only the header and the single row may end in CRLF. The message's own CRLF must come
            // out escaped, not as a third line end.
            QCOMPARE(r.out.count("\r\n"), 2);
        }
        // The terminal form is terminalSafe of the joined texts, followed by the embedded CR, LF
        // and tab written as backslash escapes, all inside the same quotes.
        QCOMPARE(onTerminal(queryCsv).out, QByteArray("_Message\r\n\"") +
                                               quorvex::reporting::terminalSafe(hostileText()).toUtf8() +
                                               "\\r\\nsecond line\\ttab\"\r\n");
    }

    // JSON escapes the characters everywhere, and still parses back to the exact texts.
    void jsonIsEscapedAndExact()
    {
        const QStringList exportJson = {QStringLiteral("log"), QStringLiteral("export"), m_log,
                                        QStringLiteral("--format=json")};
        for (const Result &r : {cli(exportJson), onTerminal(exportJson)}) {
            QCOMPARE(r.exitCode, 0);
            QVERIFY2(firstUnsafe(r.out).isEmpty(), qPrintable(firstUnsafe(r.out)));
            // The log holds one record, so the first array element is the only one.
            const QJsonObject o = QJsonDocument::fromJson(r.out).array().at(0).toObject();
            QCOMPARE(o.value(QStringLiteral("source")).toString(), kHostile[0]);
            QCOMPARE(o.value(QStringLiteral("strings")).toVariant().toStringList(),
                     QStringList(std::begin(kHostile), std::end(kHostile)));
        }
        const Result q =
            onTerminal({QStringLiteral("events"), QStringLiteral("query"),
                        QStringLiteral("SELECT SourceName FROM Events"), QStringLiteral("--format=json"),
                        QStringLiteral("--database"), m_database});
        QVERIFY2(firstUnsafe(q.out).isEmpty(), qPrintable(firstUnsafe(q.out)));
        // The same holds for a database query written as JSON on a terminal.
        QCOMPARE(QJsonDocument::fromJson(q.out).array().at(0)[QStringLiteral("SourceName")].toString(),
                 kHostile[0]);
    }

    // Error messages quote names from the files and the database: escaped too.
    void errorMessagesAreEscaped()
    {
        // The name starts with a clear-screen sequence, and the contents are not a log, so "log
        // info" fails with exit 1 and quotes the name in its error.
        const QString damaged = m_dir.filePath(QStringLiteral("\x1b[2Jdamaged.evt"));
        QFile f(damaged);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a log");
        f.close();
        const Result r = cli({QStringLiteral("log"), QStringLiteral("info"), damaged});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("\\u001b[2Jdamaged.evt")), qPrintable(r.err));
        QVERIFY(firstUnsafe(r.err.toUtf8()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstTerminalOutput)
#include "tst_terminal_output.moc"
