// "quorvex-cli options list | set" as an administrator runs them on a headless installation: the
// values the Options page allows, the values it requires, and the SMTP password that only ever
// travels through standard input into the secret store.
#include "CliRun.h"
#include "store/Options.h"
#include "store/PasswordScramble.h"
#include "store/SessionDM.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Runs the tool's "options list" and "options set" commands against a new database for each test,
// adding --database to every call. Results are read back through "options list" (listed), and for
// the SMTP password directly from the store through TSessionDM and from the raw database files.
// initTestCase points the configuration, runtime and home variables into the temporary folder and
// removes the D-Bus session address, so the secret store is kept inside the test's folder; init
// makes the next numbered database. The tests pin exit status 2 for usage errors, 1 for refused
// values and 0 for success, and check that a refused set changes nothing at all.
class TstOptionsCommands : public QObject
{
    Q_OBJECT

private:
    using Result = clirun::Result;

    // args is taken by value, so appending --database never changes the caller's list; input is
    // what the tool's standard input receives.
    Result cli(QStringList args, const QByteArray &input = {}, bool closeInput = true)
    {
        args << QStringLiteral("--database") << m_database;
        return clirun::cli(args, input, !closeInput);
    }

    // The values of the list, by option.
    QMap<QString, QString> listed()
    {
        // Skips the two header lines and splits each row at its first double space: "PingTimeOut
        // 1500" gives the key "PingTimeOut" and the value "1500". A row without a double space has
        // gap -1, so left() keeps the whole row as the key and the value is empty.
        const Result r = cli({QStringLiteral("options"), QStringLiteral("list")});
        QMap<QString, QString> values;
        for (const QString &line : r.out.split(u'\n', Qt::SkipEmptyParts).mid(2)) {
            const qsizetype gap = line.indexOf(QStringLiteral("  "));
            values.insert(line.left(gap), gap < 0 ? QString() : line.mid(gap).trimmed());
        }
        return values;
    }

    QByteArray storedPassword()
    {
        // Reads the scrambled password straight from the test's database, bypassing the tool, and
        // unscrambles it with the store's key; if the read fails, the text "(unreadable)" makes a
        // later comparison fail with a visible value.
        quorvex::store::TSessionDM session(quorvex::store::TSessionDM::Instance::UserInterface, m_database);
        session.OpenDatabase();
        QByteArray scrambled;
        if (!session.EmailAuthPassword(scrambled))
            return "(unreadable)";
        return quorvex::store::ScramblePassword(scrambled, quorvex::store::scramblePasswordKey());
    }

    QByteArray databaseBytes() const
    {
        QByteArray all;
        // The main file and its "-wal" write-ahead log are searched together, so a secret that
        // reached only the log is still found; a file that is absent adds nothing.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile f(m_database + suffix);
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }

    QTemporaryDir m_home;
    QString m_database;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The encrypted file in a folder of the test's own, never a keyring of the machine.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
        // The runtime folder and the tool's home point into the test's folder too, and removing
        // the D-Bus session address leaves no session keyring to reach.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home.path()));
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("QUORVEX_HOME", QFile::encodeName(m_home.path()));
    }

    void init()
    {
        // Counts across all tests, so each gets its own folder: db1/Quorvex.db, then
        // db2/Quorvex.db, and so on; mkpath creates that folder before the tool runs.
        static int serial = 0;
        m_database = m_home.filePath(QStringLiteral("db%1/Quorvex.db").arg(++serial));
        QDir().mkpath(QFileInfo(m_database).path());
    }

    void listShowsEveryOptionWithTheValuesOfANewRow()
    {
        const QMap<QString, QString> values = listed();
        // One row per option definition, no more and no less.
        QCOMPARE(values.size(), quorvex::store::optionDefs().size());
        QCOMPARE(values.value(QStringLiteral("PingTimeOut")), QStringLiteral("1500"));
        QCOMPARE(values.value(QStringLiteral("DisplayNewAlerts")), QStringLiteral("yes"));
        QCOMPARE(values.value(QStringLiteral("AutoUpdateUpdateFreqency")), QStringLiteral("1 (minutes)"));
        QCOMPARE(values.value(QStringLiteral("EmailNewAlertsFrom")), QStringLiteral("quorvex@example.com"));
        // The password column shows a placeholder and never a value.
        QCOMPARE(values.value(QStringLiteral("EmailNewAlertsAuthPassword")), QStringLiteral("(not set)"));
    }

    void setRefusesWhatThePageRefuses_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        const QString set = QStringLiteral("set");
        // Puts "options" before each row's arguments.
        auto row = [&](const char *name, QStringList args, int code, const char *says) {
            QTest::newRow(name) << (QStringList{QStringLiteral("options")} + args) << code
                                << QString::fromUtf8(says);
        };
        row("no command", {}, 2, "Usage: ");
        row("unknown command", {QStringLiteral("get")}, 2, "unknown command 'get'");
        row("no pairs", {set}, 2, "set needs NAME VALUE pairs");
        // A name without its value is a usage error, like no pair at all.
        row("odd pairs", {set, QStringLiteral("PingTimeOut")}, 2, "set needs NAME VALUE pairs");
        row("unknown option", {set, QStringLiteral("Colour"), QStringLiteral("red")}, 2,
            "there is no option 'Colour'");
        // Names match without regard to case, so "pingtimeout" repeats PingTimeOut.
        row("twice",
            {set, QStringLiteral("PingTimeOut"), QStringLiteral("200"), QStringLiteral("pingtimeout"),
             QStringLiteral("300")},
            2, "PingTimeOut is given twice");
        // A password given as an argument is refused before any check of its value.
        row("password on the command line",
            {set, QStringLiteral("EmailNewAlertsAuthPassword"), QStringLiteral("hunter2")}, 2,
            "read from standard input only");
        // From here on the rows are refused values with status 1, not usage errors with status 2.
        row("below the range", {set, QStringLiteral("PingTimeOut"), QStringLiteral("99")}, 1,
            "from 100 to 30000, not '99'");
        row("not a number", {set, QStringLiteral("AutoUpdateUpdateInterval"), QStringLiteral("ten")}, 1,
            "from 1 to 360");
        row("not a switch", {set, QStringLiteral("UseDCOMSvc"), QStringLiteral("maybe")}, 1,
            "yes, no, true, false");
        row("not in the list", {set, QStringLiteral("EmailNewAlertsAttachmentType"), QStringLiteral("Word")},
            1, "7 (Excel)");
        row("line break in a text",
            {set, QStringLiteral("EmailNewAlertsRecipient"), QStringLiteral("a@b\nBcc: c@d")}, 1,
            "without control characters");
        row("too long", {set, QStringLiteral("EmailNewAlertsSMTPServer"), QString(81, u'x')}, 1,
            "at most 80 characters");
        row("required value missing", {set, QStringLiteral("EmailNewAlerts"), QStringLiteral("yes")}, 1,
            "Field 'EmailNewAlertsRecipient' must have a value");
        // Requirements are reported one at a time: once the recipient is given, the SMTP server is
        // the next one missing.
        row("required later in the order",
            {set, QStringLiteral("EmailNewAlerts"), QStringLiteral("yes"),
             QStringLiteral("EmailNewAlertsRecipient"), QStringLiteral("a@b.c")},
            1, "Field 'EmailNewAlertsSMTPServer' must have a value");
        row("fetch without a provider", {set, QStringLiteral("AutoUpdateFetchActive"), QStringLiteral("on")},
            1, "Field 'AutoUpdateFetchProvider' must have a value");
    }

    // A refused command changes nothing, not even the values of its pairs that were fine.
    void setRefusesWhatThePageRefuses()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        const QMap<QString, QString> before = listed();
        // A value that is fine goes with each refused one: it must not be kept either.
        const QStringList good = {QStringLiteral("DisplayNewAlerts"), QStringLiteral("no")};
        // Only rows with status 1 get the good pair; the other rows fail in parsing. Turning
        // DisplayNewAlerts to "no" (the default is yes) must not be kept when the command is
        // refused.
        const Result r = cli(exitCode == 1 ? args + good : args);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        if (exitCode == 1)
            QCOMPARE(r.err.count(u'\n'), 1);
        // The whole list must match, so DisplayNewAlerts is still "yes".
        QCOMPARE(listed(), before);
    }

    void setChangesTogetherWhatNeedsEachOther()
    {
        // Recipient, server and the switch that needs them come in one command, with the name in
        // lower case and the aliases "on" and "excel"; given together, the requirements are met.
        Result r =
            cli({QStringLiteral("options"), QStringLiteral("set"), QStringLiteral("EmailNewAlertsRecipient"),
                 QStringLiteral("ops@example.com"), QStringLiteral("EmailNewAlertsSMTPServer"),
                 QStringLiteral("mail.example.com"), QStringLiteral("emailnewalerts"), QStringLiteral("on"),
                 QStringLiteral("EmailNewAlertsAttachmentType"), QStringLiteral("excel"),
                 QStringLiteral("AutoUpdateUpdateFreqency"), QStringLiteral("2"),
                 QStringLiteral("BackupFolder"), QStringLiteral("D:\\Backups")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // The output echoes the option's canonical name and the value "yes" for "on".
        QVERIFY2(r.out.contains(QStringLiteral("EmailNewAlerts = yes\n")), qPrintable(r.out));
        QMap<QString, QString> values = listed();
        QCOMPARE(values.value(QStringLiteral("EmailNewAlerts")), QStringLiteral("yes"));
        QCOMPARE(values.value(QStringLiteral("EmailNewAlertsAttachmentType")), QStringLiteral("7 (Excel)"));
        // The value 2 is shown with "(hours)", while the default 1 is shown with "(minutes)".
        QCOMPARE(values.value(QStringLiteral("AutoUpdateUpdateFreqency")), QStringLiteral("2 (hours)"));
        QCOMPARE(values.value(QStringLiteral("BackupFolder")), QStringLiteral("D:\\Backups"));

        // Switching the agent off switches off what depends on it, as on the page.
        r = cli({QStringLiteral("options"), QStringLiteral("set"), QStringLiteral("UseDCOMSvc"),
                 QStringLiteral("yes"), QStringLiteral("UninstallDCOMSvcOnDisconnect"), QStringLiteral("yes"),
                 QStringLiteral("RemoveDCOMSvcOnUninstall"), QStringLiteral("yes")});
        QCOMPARE(r.exitCode, 0);
        // Only UseDCOMSvc is set; the two options that depend on it turn to "no" without being
        // named.
        r = cli({QStringLiteral("options"), QStringLiteral("set"), QStringLiteral("UseDCOMSvc"),
                 QStringLiteral("no")});
        QCOMPARE(r.exitCode, 0);
        values = listed();
        QCOMPARE(values.value(QStringLiteral("UninstallDCOMSvcOnDisconnect")), QStringLiteral("no"));
        QCOMPARE(values.value(QStringLiteral("RemoveDCOMSvcOnUninstall")), QStringLiteral("no"));
        // "" clears a text.
        QCOMPARE(
            cli({QStringLiteral("options"), QStringLiteral("set"), QStringLiteral("BackupFolder"), QString()})
                .exitCode,
            0);
        QCOMPARE(listed().value(QStringLiteral("BackupFolder")), QString());
    }

    // The password comes from standard input into the secret store: never into the database, the
    // output or the messages.
    void passwordGoesFromStandardInputIntoTheSecretStore()
    {
        // The secret holds non-ASCII UTF-8 bytes and spaces, which must all come through
        // unchanged.
        const QByteArray secret = "s3cr\xc3\xa9t with spaces";
        const QStringList set = {QStringLiteral("options"), QStringLiteral("set"),
                                 QStringLiteral("EmailNewAlertsAuthPassword"), QStringLiteral("-")};
        // The trailing newline ends the line and is not part of the stored password.
        Result r = cli(set, secret + "\n");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(storedPassword(), secret);
        // The list shows the store's marker, not the password.
        QCOMPARE(listed().value(QStringLiteral("EmailNewAlertsAuthPassword")),
                 QString::fromLatin1(quorvex::store::kPasswordInSecretStore));
        // The secret appears in neither the output, the messages, the database nor its write-ahead
        // log.
        QVERIFY(!r.out.toUtf8().contains(secret) && !r.err.toUtf8().contains(secret));
        QVERIFY(!databaseBytes().contains(secret));

        // Mail with authentication needs it: removing it (an empty line) is refused then.
        r = cli({QStringLiteral("options"), QStringLiteral("set"), QStringLiteral("EmailNewAlertsRecipient"),
                 QStringLiteral("a@b.c"), QStringLiteral("EmailNewAlertsSMTPServer"), QStringLiteral("smtp"),
                 QStringLiteral("EmailNewAlertsUseAuthentication"), QStringLiteral("yes"),
                 QStringLiteral("EmailNewAlertsAuthUserName"), QStringLiteral("mailer"),
                 QStringLiteral("EmailNewAlerts"), QStringLiteral("yes")});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // An empty line means removing the password, refused while authenticated mail is on; the
        // stored password stays as it was.
        r = cli(set, "\n");
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Field 'EmailNewAlertsAuthPassword' must have a value")),
                 qPrintable(r.err));
        QCOMPARE(storedPassword(), secret);
        // Without mail it may go.
        QCOMPARE(cli({QStringLiteral("options"), QStringLiteral("set"), QStringLiteral("EmailNewAlerts"),
                      QStringLiteral("no")})
                     .exitCode,
                 0);
        r = cli(set, "\n");
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(listed().value(QStringLiteral("EmailNewAlertsAuthPassword")), QStringLiteral("(not set)"));
        QCOMPARE(storedPassword(), QByteArray());

        // Nothing on standard input: refused, nothing changed.
        r = cli(set);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("no password on standard input")), qPrintable(r.err));
    }

    void aSecretFolderOthersCanWriteIsRefused()
    {
        // Made writable by everyone (0777) before the password is set, which must then be refused.
        const QString folder = m_home.filePath(QStringLiteral("config/Quorvane"));
        QVERIFY(QDir().mkpath(folder));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
        const Result r = cli({QStringLiteral("options"), QStringLiteral("set"),
                              QStringLiteral("EmailNewAlertsAuthPassword"), QStringLiteral("-")},
                             "pw\n");
        // Permissions are restored before the checks, since a failing QCOMPARE returns at once and
        // would leave the folder open to the later tests.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("can be written by other users")), qPrintable(r.err));
        // The refused store left the password unset.
        QCOMPARE(listed().value(QStringLiteral("EmailNewAlertsAuthPassword")), QStringLiteral("(not set)"));
    }
};

// Builds a main on QCoreApplication that runs the private slots in the order they are declared.
QTEST_GUILESS_MAIN(TstOptionsCommands)
#include "tst_options_commands.moc"
