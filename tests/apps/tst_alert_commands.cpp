// "quorvex-cli alerts mail | delete" and the alert mail after a scan, run as an administrator's
// cron job runs them, against a mail server on loopback (Debian's python3-aiosmtpd).
#include "../alerts/SmtpServer.h"
#include "CliRun.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

using clirun::Result;

// Runs each alert command as a cron job would, against one database in m_home and a loopback mail
// server. initTestCase builds the network, enables the logs, adds one rule and sets the mail
// options; the single test then depends on that order of steps.
class TstAlertCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Loopback SMTP server in "plain" mode; messages() returns every mail it has received so far.
    std::unique_ptr<alerttest::SmtpServer> m_server;

    QString db() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }
    QString net() const { return m_home.filePath(QStringLiteral("net")); }
    // Every command run through this wrapper works on the test's own database; input is written to
    // the program's standard input, which is how "-" passwords are given.
    Result cli(const QStringList &args, const QByteArray &input = {})
    {
        return clirun::cli(args + QStringList{QStringLiteral("--database"), db()}, input);
    }
    // Returns the first column of the first row, or -1 if the open or the query fails.
    qint64 count(const QString &sql)
    {
        qint64 n = -1;
        {
            // The inner scope destroys the QSqlDatabase handle before removeDatabase, so Qt does
            // not find the connection still in use.
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            d.setDatabaseName(db());
            if (d.open()) {
                QSqlQuery q(d);
                if (q.exec(sql) && q.next())
                    n = q.value(0).toLongLong();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        return n;
    }
    // A QVERIFY failing here returns from this helper only; the test is marked failed but goes on.
    void exec(const QString &sql)
    {
        {
            QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("write"));
            d.setDatabaseName(db());
            QVERIFY(d.open());
            QSqlQuery q(d);
            QVERIFY2(q.exec(sql), qPrintable(sql));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("write"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        // Runtime files also go under m_home, so runs from this test and from the desktop stay
        // apart.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.path()));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("QUORVEX_HOME", QFile::encodeName(m_home.path()));
        m_server = std::make_unique<alerttest::SmtpServer>(QStringLiteral("plain"));
        QVERIFY(m_server->isRunning());
        // Writing the demo network needs no database, so the wrapper's --database is skipped here.
        Result r = clirun::cli({QStringLiteral("network"), QStringLiteral("demo"), net(),
                                QStringLiteral("--machines"), QStringLiteral("3"), QStringLiteral("--events"),
                                QStringLiteral("20")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Enabling the logs creates their EventLogs rows, which the rule link below selects from.
        r = cli({QStringLiteral("logs"), QStringLiteral("enable"), QStringLiteral("Application"),
                 QStringLiteral("System")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // A rule every System event matches.
        exec(QStringLiteral(
            "INSERT INTO EventAlertCriteria (AlertName, EventIDfrom, EventIDto, MessageSearchType, "
            "LastUpdateDateTime) VALUES ('Every event', 0, 65535, 0, '2026-12-01 10:00:00')"));
        // Links the System log to rule ID 1, assuming the rule just inserted received that ID.
        exec(QStringLiteral(
            "INSERT INTO EventAlertCriteria2EventLogs SELECT ID, 1 FROM EventLogs WHERE LogName = "
            "'System'"));
        // Option names and values alternate. The port is the mail server's actual port, and "-"
        // makes the password be read from standard input.
        const QStringList options = {QStringLiteral("EmailNewAlerts"),
                                     QStringLiteral("yes"),
                                     QStringLiteral("EmailNewAlertsSMTPServer"),
                                     QStringLiteral("127.0.0.1"),
                                     QStringLiteral("EmailNewAlertsFrom"),
                                     QStringLiteral("quorvex@corp.example"),
                                     QStringLiteral("EmailNewAlertsRecipient"),
                                     QStringLiteral("admin@corp.example"),
                                     QStringLiteral("EmailNewAlertsPort"),
                                     QString::number(m_server->port()),
                                     QStringLiteral("EmailNewAlertsAttachmentType"),
                                     QStringLiteral("PDF"),
                                     QStringLiteral("EmailNewAlertsUseAuthentication"),
                                     QStringLiteral("yes"),
                                     QStringLiteral("EmailNewAlertsAuthUserName"),
                                     QStringLiteral("alerts"),
                                     QStringLiteral("EmailNewAlertsAuthPassword"),
                                     QStringLiteral("-")};
        // "secret\n" is the password fed to the "-" above.
        r = cli(QStringList{QStringLiteral("options"), QStringLiteral("set")} + options, "secret\n");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err + r.out));
    }

    // A scan with hits mails them (PDF, zipped) and keeps its catalog; "alerts mail" sends them
    // again; "alerts delete" takes the catalog with its hits.
    void scanMailsItsAlertsAndTheCatalogCommandsWork()
    {
        // refresh-all reads every computer, and the catch-all rule makes System events hit, so
        // catalog 0 gets hits and one mail.
        Result r =
            cli({QStringLiteral("scan"), QStringLiteral("refresh-all"), QStringLiteral("--network"), net()});
        QVERIFY2(r.out.contains(QStringLiteral("Mailed the alerts of catalog 0 to admin@corp.example.")),
                 qPrintable(r.out + r.err));
        auto mails = m_server->messages();
        QCOMPARE(mails.size(), 1);
        QVERIFY(mails[0].raw.contains("Subject: New Alert Events"));
        QVERIFY(mails[0].raw.contains("filename=\"Alerts.zip\""));
        const qint64 hits =
            count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0"));
        QVERIFY(hits > 0);
        // The zip is sent but not left in m_home, while the PDF stays under Attachments.
        QVERIFY(!QFile::exists(m_home.filePath(QStringLiteral("Alerts.zip"))));
        QVERIFY(QFile::exists(m_home.filePath(QStringLiteral("Attachments/Alerts.pdf"))));

        r = cli({QStringLiteral("alerts"), QStringLiteral("mail"), QStringLiteral("--catalog"),
                 QStringLiteral("0")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // Mailing catalog 0 again adds exactly one message, for two in all.
        QCOMPARE(m_server->messages().size(), 2);

        // A wrong password: said, nothing deleted.
        r = cli({QStringLiteral("options"), QStringLiteral("set"),
                 QStringLiteral("EmailNewAlertsAuthPassword"), QStringLiteral("-")},
                "wrong\n");
        // The wrong password is stored without complaint; it only fails when a mail is sent.
        QCOMPARE(r.exitCode, 0);
        r = cli({QStringLiteral("alerts"), QStringLiteral("mail"), QStringLiteral("--catalog"),
                 QStringLiteral("0")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Unable to send the email: ")), qPrintable(r.err));
        // A failed send leaves catalog 0's hits untouched.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0")), hits);

        r = cli({QStringLiteral("alerts"), QStringLiteral("delete"), QStringLiteral("--catalog"),
                 QStringLiteral("9")});
        // Catalog 9 does not exist, so delete fails with 1.
        QCOMPARE(r.exitCode, 1);
        r = cli({QStringLiteral("alerts"), QStringLiteral("delete"), QStringLiteral("--catalog"),
                 QStringLiteral("0")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts")), 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM AlertCatalog")), 0);

        // An update that finds nothing new leaves no catalog, the manual one included.
        r = cli({QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--all"),
                 QStringLiteral("--network"), net()});
        QVERIFY2(!r.out.contains(QStringLiteral("Mailed")), qPrintable(r.out));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM AlertCatalog")), 0);
        QCOMPARE(m_server->messages().size(), 2);
    }
};

// Runs without a GUI application object, since only child processes and SQL are used.
QTEST_GUILESS_MAIN(TstAlertCommands)
#include "tst_alert_commands.moc"
