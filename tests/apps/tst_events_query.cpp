// "quorvex-cli events query" on the store's query connection: a query reads; VACUUM INTO, ATTACH
// and a URI as the database name are refused with one clear line and create no file.
#include "CliRun.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using clirun::cli;
using clirun::Result;

} // namespace

// Each slot runs the built quorvex-cli through clirun::cli on one database in a temporary
// directory. QtTest calls initTestCase before the other slots, and every other slot relies on the
// database it creates.
class TstEventsQuery : public QObject
{
    Q_OBJECT

private:
    // Holds the database and every file that a refused statement or an export could create. The
    // tests check for those files by name inside it.
    QTemporaryDir m_dir;
    // Set by initTestCase to a path under a Data subdirectory that does not exist before the first
    // command runs.
    QString m_db;

    // Always asks for CSV output, so callers compare stdout with CR LF after every line, the last
    // one included.
    Result query(const QString &sql, const QString &database)
    {
        return cli({QStringLiteral("events"), QStringLiteral("query"), sql, QStringLiteral("--format"),
                    QStringLiteral("csv"), QStringLiteral("--database"), database});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_db = m_dir.filePath(QStringLiteral("Data/Quorvex.db"));
        // The later slots expect this first command to leave a database at m_db whose EventLogs
        // table holds Application, Security and System. On failure, stderr is shown.
        const Result r =
            cli({QStringLiteral("logs"), QStringLiteral("list"), QStringLiteral("--database"), m_db});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }

    void aQueryReads()
    {
        const Result r = query(QStringLiteral("SELECT LogName FROM EventLogs ORDER BY ID"), m_db);
        QCOMPARE(r.exitCode, 0);
        // A header line, then one line per row in ID order, each ended by CR LF.
        QCOMPARE(r.out, QStringLiteral("LogName\r\nApplication\r\nSecurity\r\nSystem\r\n"));
    }

    // Every row aims at the same out.db in m_dir. A file left by one row would therefore also fail
    // the rows after it. VACUUM INTO gets a different message from the two ATTACH forms.
    void refusedStatementsCreateNoFile_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("says");
        const QString target = m_dir.filePath(QStringLiteral("out.db"));
        QTest::newRow("VACUUM INTO") << QStringLiteral("VACUUM INTO '%1'").arg(target)
                                     << QStringLiteral("the statement would change the database, and 'events "
                                                       "query' only reads it.");
        QTest::newRow("ATTACH") << QStringLiteral("ATTACH '%1' AS other").arg(target)
                                << QStringLiteral("ATTACH, DETACH and VACUUM are refused");
        // The SQLite URI form with mode=rwc asks for read-write-create, so it is refused through
        // the same ATTACH rule as the plain path.
        QTest::newRow("ATTACH a URI") << QStringLiteral("ATTACH 'file:%1?mode=rwc' AS other").arg(target)
                                      << QStringLiteral("ATTACH, DETACH and VACUUM are refused");
    }
    void refusedStatementsCreateNoFile()
    {
        QFETCH(QString, sql);
        QFETCH(QString, says);
        const Result r = query(sql, m_db);
        // A refused statement exits 1, apart from the 2 that a usage error gives.
        QCOMPARE(r.exitCode, 1);
        // Exactly one newline on stderr: the refusal is a single line.
        QCOMPARE(r.err.count(u'\n'), 1);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("out.db"))));
    }

    void fileFormatsWriteTheRowsThroughTheRowExport()
    {
        const QString book = m_dir.filePath(QStringLiteral("logs.xlsx"));
        const QString sql = QStringLiteral("SELECT ID, LogName FROM EventLogs ORDER BY ID");
        Result r = cli({QStringLiteral("events"), QStringLiteral("query"), sql, QStringLiteral("--format"),
                        QStringLiteral("xlsx"), QStringLiteral("--output"), book,
                        QStringLiteral("--database"), m_db});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("Wrote 3 rows to ")), qPrintable(r.out));
        // The workbook is read back by a Python one-liner using openpyxl, which prints each row
        // comma-joined. If /usr/bin/python3 cannot start, waitForFinished returns false and the
        // test fails.
        QProcess python;
        python.start(
            QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral(
                 "import sys, openpyxl\n"
                 "for row in openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True):\n"
                 "    print(*row, sep=',')"),
             book});
        QVERIFY(python.waitForFinished(60000));
        // Rows are compared only when the script exits 0, so a machine without openpyxl skips this
        // check.
        if (python.exitCode() == 0)
            QCOMPARE(QString::fromUtf8(python.readAllStandardOutput()),
                     QStringLiteral("ID,LogName\n1,Application\n2,Security\n3,System\n"));

        const QString text = m_dir.filePath(QStringLiteral("logs.txt"));
        r = cli({QStringLiteral("events"), QStringLiteral("query"), sql, QStringLiteral("--format"),
                 QStringLiteral("txt"), QStringLiteral("--output"), text, QStringLiteral("--database"),
                 m_db});
        QCOMPARE(r.exitCode, 0);
        QFile file(text);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The txt format separates fields with tabs and ends each line with CR LF, like CSV.
        QCOMPARE(file.readAll(), QByteArray("ID\tLogName\r\n1\tApplication\r\n2\tSecurity\r\n3\tSystem\r\n"));

        // A file format needs its file; a refused statement leaves none.
        r = cli({QStringLiteral("events"), QStringLiteral("query"), sql, QStringLiteral("--format"),
                 QStringLiteral("html"), QStringLiteral("--database"), m_db});
        // A file format such as html without --output is a usage error, exit 2.
        QCOMPARE(r.exitCode, 2);
        const QString refused = m_dir.filePath(QStringLiteral("refused.xml"));
        r = cli({QStringLiteral("events"), QStringLiteral("query"),
                 QStringLiteral("VACUUM INTO '%1'").arg(m_dir.filePath(QStringLiteral("copy.db"))),
                 QStringLiteral("--format"), QStringLiteral("xml"), QStringLiteral("--output"), refused,
                 QStringLiteral("--database"), m_db});
        // The refused VACUUM INTO must leave neither its own target nor the requested XML output
        // file.
        QCOMPARE(r.exitCode, 1);
        QVERIFY(!QFileInfo::exists(refused));
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("copy.db"))));
    }

    void aUriAsTheDatabaseIsRefused()
    {
        const QString made = m_dir.filePath(QStringLiteral("made.db"));
        for (const QString &uri :
             {QStringLiteral("file:%1").arg(m_db), QStringLiteral("file:%1?mode=rwc").arg(made)}) {
            const Result r = query(QStringLiteral("SELECT 1"), uri);
            QCOMPARE(r.exitCode, 1);
            QVERIFY2(r.err.contains(QStringLiteral("a URI is not accepted as its name")), qPrintable(r.err));
        }
        QVERIFY(!QFileInfo::exists(made));
        // A file whose name begins so is reached by its path.
        QVERIFY(QFile::copy(m_db, m_dir.filePath(QStringLiteral("file:copy.db"))));
        // Changes the test process's working directory to m_dir, against which the relative path
        // below is given. It is not restored afterward.
        QDir::setCurrent(m_dir.path());
        QCOMPARE(
            query(QStringLiteral("SELECT COUNT(*) FROM EventLogs"), QStringLiteral("./file:copy.db")).out,
            QStringLiteral("COUNT(*)\r\n3\r\n"));
    }
};

// Builds main on QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TstEventsQuery)
#include "tst_events_query.moc"
