// "quorvex-cli events report": the report of a query's rows written without a display; a query
// that lacks a column the report needs is refused with the column's name, and nothing is written.
#include "ReportFixture.h"

#include <QFileInfo>
#include <QtTest>

using reportfixture::Event;
using reportfixture::run;

// Runs the CLI as a separate process against a temporary SQLite database built once in
// initTestCase. Every test slot depends on that database and on the directory staying alive for
// the whole class.
class TstEventsReport : public QObject
{
    Q_OBJECT

private:
    // Holds the database and every output file, and removes them with the object.
    QTemporaryDir m_dir;
    QString m_db;

    // Appends --database after the caller's arguments so that each run uses this class's database;
    // the executable path comes from the QUORVEX_CLI macro.
    reportfixture::Run report(const QStringList &args)
    {
        QStringList all{QStringLiteral("events"), QStringLiteral("report")};
        all << args << QStringLiteral("--database") << m_db;
        QProcess p;
        return run(QStringLiteral(QUORVEX_CLI), all);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // The two events share one computer and differ in log, type code and message, which the
        // PDF check looks for.
        m_db = m_dir.filePath(QStringLiteral("Quorvex.db"));
        // The command line asks for a database of ours: one with a Machines table.
        const QString error = reportfixture::makeDatabase(
            m_db,
            {{QStringLiteral("DC01"), QStringLiteral("System"), 1, QStringLiteral("The disk is full.")},
             {QStringLiteral("DC01"), QStringLiteral("Security"), 16, QStringLiteral("Logon failed.")}});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        {
            // The connection name "m" keeps this setup apart from the default connection. The
            // scope destroys db before removeDatabase, which Qt requires for a connection to be
            // removed cleanly.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("m"));
            db.setDatabaseName(m_db);
            QVERIFY(db.open());
            QSqlQuery(db).exec(
                QStringLiteral("CREATE TABLE Machines (ID INTEGER PRIMARY KEY, MachineName TEXT)"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("m"));
    }

    void writesTheGroupedReportAsPdf()
    {
        // Without pdftotext the PDF cannot be read back, so the test is skipped rather than
        // failed.
        if (!reportfixture::haveTool(QStringLiteral("pdftotext")))
            QSKIP("pdftotext (poppler-utils) is not installed");
        const QString pdf = m_dir.filePath(QStringLiteral("daily.pdf"));
        const auto r = report({reportfixture::kSql, QStringLiteral("--format"), QStringLiteral("pdf"),
                               QStringLiteral("--output"), pdf, QStringLiteral("--grouped"),
                               QStringLiteral("--title"), QStringLiteral("Daily Events")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // Standard output must be exactly the one-line summary with the page count and path.
        QCOMPARE(r.out, QByteArray("Wrote 1 page to " + pdf.toUtf8() + ".\n"));
        // Nothing on standard error: a cron job mails what a command says there.
        QCOMPARE(r.err, QByteArray());
        const QString text = QString::fromUtf8(
            run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")}).out);
        for (const char *expected : {"Daily Events", "DC01", "System LOG", "Security LOG", "Error",
                                     "Audit Failure", "The disk is full.", "Logon failed.", "Page 1 of 1"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
        // In the grouped layout, the computer's heading comes before its log groups.
        QVERIFY(text.indexOf(QLatin1String("DC01")) < text.indexOf(QLatin1String("System LOG")));
    }

    void aMissingColumnIsNamedAndNothingIsWritten_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("says");
        const QString noSid = QStringLiteral("SELECT ID, MachineName, EventLogName, GeneratedDate, "
                                             "GeneratedTime, EventID, EventType, EventCategory, "
                                             "SourceName, ComputerSource, Message FROM EventRows");
        QTest::newRow("UserSID") << QStringList{noSid}
                                 << QStringLiteral("does not deliver the column UserSID");
        // Relies on kSql containing exactly "MachineName, "; removing that text drops the column
        // from the query.
        const QString noMachine =
            QString(reportfixture::kSql).replace(QStringLiteral("MachineName, "), QString());
        QTest::newRow("MachineName when grouped")
            << QStringList{noMachine, QStringLiteral("--grouped")}
            << QStringLiteral("does not deliver the column MachineName");
        // A statement that writes is refused with its own message rather than one about a missing
        // column.
        QTest::newRow("a write") << QStringList{QStringLiteral("DELETE FROM EventRows")}
                                 << QStringLiteral("would change the database");
    }
    void aMissingColumnIsNamedAndNothingIsWritten()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, says);
        const QString out = m_dir.filePath(QStringLiteral("refused.txt"));
        const auto r = report(options + QStringList{QStringLiteral("--format"), QStringLiteral("txt"),
                                                    QStringLiteral("--output"), out});
        // Exit code 1 marks a refused query, apart from the usage errors with code 2 below, and no
        // output file may exist afterwards.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(says), r.err.constData());
        QVERIFY(!QFileInfo::exists(out));
        // Without --grouped the computer is not needed.
        if (QTest::currentDataTag() == QLatin1String("MachineName when grouped")) {
            const auto ungrouped = report({options.first(), QStringLiteral("--format"), QStringLiteral("txt"),
                                           QStringLiteral("--output"), out});
            QVERIFY2(ungrouped.exitCode == 0, ungrouped.err.constData());
            QVERIFY(QFile::remove(out));
        }
    }

    void usageErrors()
    {
        // An unknown format and a PDF without --output are both usage errors with exit code 2.
        QCOMPARE(report({reportfixture::kSql, QStringLiteral("--format"), QStringLiteral("doc"),
                         QStringLiteral("--output"), QStringLiteral("x")})
                     .exitCode,
                 2);
        QCOMPARE(report({reportfixture::kSql, QStringLiteral("--format"), QStringLiteral("pdf")}).exitCode,
                 2);
    }
};

QTEST_GUILESS_MAIN(TstEventsReport)
#include "tst_events_report.moc"
