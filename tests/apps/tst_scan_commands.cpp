// "quorvex-cli scan", "logs", "machines", "events" and "alerts" as a user runs them: help, usage
// errors, bad input that leaves nothing half-written, scans of a demo network checked against its
// log files, Ctrl+C and SIGTERM, and a scan or an update killed outright at random points that the
// next update completes with every record stored exactly once.
#include "ScanTestSupport.h"
#include "platform/EvtFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <map>
#include <tuple>

using namespace quorvex::platform;
using namespace scantest;

namespace {

// Appends `count` records to a log file: the first of the same second as its newest record,
// then three a second. The number appended, or -1.
qint64 growLog(const QString &file, int count)
{
    // The log is read once to its end only to find its newest record; a file that cannot be opened
    // or holds no record gives -1.
    EvtReader reader;
    if (reader.open(file) != ERROR_SUCCESS)
        return -1;
    EvtRecord last;
    bool any = false;
    // Each successful read overwrites last, so after the loop it holds the final record read.
    while (reader.readNext(last) == ERROR_SUCCESS)
        any = true;
    reader.close();
    EvtWriter writer;
    // The writer loads the whole file, takes the appended records and writes everything back with
    // save().
    if (!any || writer.load(file) != ERROR_SUCCESS)
        return -1;
    // Every appended record copies the newest one and changes only its times and strings.
    EvtRecord r = last;
    for (int i = 0; i < count; ++i) {
        // (i + 2) / 3 gives 0 for i = 0, 1 for i = 1 to 3 and 2 for i = 4 to 6: the first new
        // record shares the newest second, then each later second gets three records.
        r.timeGenerated = r.timeWritten = last.timeGenerated + quint32((i + 2) / 3);
        // A distinct string for each appended record keeps them from being identical to one
        // another.
        r.strings = QStringList{QStringLiteral("grown %1").arg(i)};
        if (writer.append(r) != ERROR_SUCCESS)
            return -1;
    }
    // Nothing counts as appended unless the save succeeds; a failed append has already returned -1
    // without saving.
    return writer.save(file) == ERROR_SUCCESS ? count : -1;
}

} // namespace

class TstScanCommands : public QObject
{
    Q_OBJECT

private:
    // One temporary folder for the whole test case: the demo networks and each test's database
    // folder live in it and go away when the object is destroyed.
    QTemporaryDir m_dir;
    // Path of the demo network built by initTestCase and read by most tests.
    QString m_net;

    // Gives <temporary folder>/<name>/Quorvex.db without creating anything, so tests can check
    // that a command did not create the folder.
    QString db(const QString &name) const { return m_dir.filePath(name + QStringLiteral("/Quorvex.db")); }

private Q_SLOTS:
    void initTestCase()
    {
        // Without the temporary folder no test can run.
        QVERIFY(m_dir.isValid());
        m_net = m_dir.filePath(QStringLiteral("net"));
        // Built once before any test slot runs; each test then scans it into its own database.
        const Result r = cli({QStringLiteral("network"), QStringLiteral("demo"), m_net,
                              QStringLiteral("--machines"), QStringLiteral("8"), QStringLiteral("--events"),
                              QStringLiteral("150"), QStringLiteral("--modern"),
                              QStringLiteral("0")}); // the checks count the records of .evt files
        // Every later test needs this network, so the case stops here with the program's error.
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    }

    void help_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        // Each row names the command line and a phrase its help must contain.
        const auto row = [](const char *name, QStringList args, const char *says) {
            QTest::newRow(name) << args << QString::fromLatin1(says);
        };
        row("scan", {QStringLiteral("scan"), QStringLiteral("--help")}, "Ctrl+C (or SIGTERM) stops the scan");
        row("refresh-all", {QStringLiteral("scan"), QStringLiteral("refresh-all"), QStringLiteral("--help")},
            "refresh-all [--database FILE]");
        row("refresh", {QStringLiteral("scan"), QStringLiteral("refresh"), QStringLiteral("-h")},
            "--provider P [--domain D]");
        row("fetch-new", {QStringLiteral("scan"), QStringLiteral("fetch-new"), QStringLiteral("--help")},
            "not in the database yet");
        row("update", {QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--help")},
            "--age DAYS");
        row("ip-range", {QStringLiteral("scan"), QStringLiteral("ip-range"), QStringLiteral("--help")},
            "--ignore A...");
        row("logs", {QStringLiteral("logs"), QStringLiteral("--help")}, "enable NAME...");
        row("machines", {QStringLiteral("machines"), QStringLiteral("--help")}, "--provider P");
        row("events", {QStringLiteral("events"), QStringLiteral("--help")}, "read-only");
        row("alerts", {QStringLiteral("alerts"), QStringLiteral("--help")}, "--catalog ID");
        // The overall help must list the machines command among the others.
        row("overall", {QStringLiteral("--help")}, "machines ");
    }
    void help()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const Result r = cli(args);
        QCOMPARE(r.exitCode, 0);
        // Help goes only to standard output; on failure the output is printed to show what was
        // written instead.
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
        QVERIFY(r.err.isEmpty());
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        // Every row gets --database pointing into a "never" folder; the test then checks that this
        // folder never appears, so each mistake must be found before any database is opened.
        const QString d = db(QStringLiteral("never"));
        const auto row = [&d](const char *name, QStringList args, const char *says) {
            // args is taken by value, so appending the option changes only this row's copy.
            QTest::newRow(name) << (args << QStringLiteral("--database") << d) << QString::fromLatin1(says);
        };
        const QString scan = QStringLiteral("scan");
        row("unknown scan", {scan, QStringLiteral("everything")}, "unknown command 'everything'");
        row("no provider", {scan, QStringLiteral("refresh")}, "--provider is needed");
        row("no domain",
            {scan, QStringLiteral("fetch-new"), QStringLiteral("--provider"), QStringLiteral("P")},
            "--domain is needed");
        // update needs exactly one way to choose computers: none and two both fail with the same
        // message.
        row("update without choice", {scan, QStringLiteral("update")}, "one of --machine, --all or --auto");
        row("update two choices",
            {scan, QStringLiteral("update"), QStringLiteral("--all"), QStringLiteral("--auto")},
            "one of --machine, --all or --auto");
        // A negative age is refused as not being a number of days.
        row("bad age", {scan, QStringLiteral("update"), QStringLiteral("--all"), QStringLiteral("--age=-2")},
            "--age needs a number of days");
        row("age with auto",
            {scan, QStringLiteral("update"), QStringLiteral("--auto"), QStringLiteral("--age=3")},
            "--age does not go with --auto");
        // --all belongs to update and is unknown to refresh-all.
        row("foreign option", {scan, QStringLiteral("refresh-all"), QStringLiteral("--all")},
            "unknown option '--all'");
        const QStringList range = {scan,
                                   QStringLiteral("ip-range"),
                                   QStringLiteral("--provider"),
                                   QStringLiteral("P"),
                                   QStringLiteral("--domain"),
                                   QStringLiteral("D")};
        // --from given without --to.
        row("range without end", range + QStringList{QStringLiteral("--from"), QStringLiteral("10.0.0.1")},
            "--from and --to are needed");
        // An address needs four parts and each part at most 255; the same check applies to
        // --ignore.
        row("range address short",
            range + QStringList{QStringLiteral("--from"), QStringLiteral("10.0.0"), QStringLiteral("--to"),
                                QStringLiteral("10.0.0.9")},
            "'10.0.0' is not an IPv4 address");
        row("range address over 255",
            range + QStringList{QStringLiteral("--from=10.0.0.1"), QStringLiteral("--to=10.0.0.256")},
            "'10.0.0.256' is not an IPv4 address");
        row("range ignore typed wrong",
            range + QStringList{QStringLiteral("--from=10.0.0.1"), QStringLiteral("--to=10.0.0.9"),
                                QStringLiteral("--ignore"), QStringLiteral("10.0.0.x")},
            "'10.0.0.x' is not an IPv4 address");
        // add takes exactly one name, while enable needs at least one.
        row("logs add two",
            {QStringLiteral("logs"), QStringLiteral("add"), QStringLiteral("A"), QStringLiteral("B")},
            "add needs one log name");
        row("logs enable none", {QStringLiteral("logs"), QStringLiteral("enable")}, "enable needs the names");
        row("events format",
            {QStringLiteral("events"), QStringLiteral("query"), QStringLiteral("SELECT 1"),
             QStringLiteral("--format=yaml")},
            "--format is table, csv, json, xlsx, html, xml or txt");
        row("alerts catalog",
            {QStringLiteral("alerts"), QStringLiteral("list"), QStringLiteral("--catalog=x")},
            "--catalog needs a catalog ID");
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const Result r = cli(args);
        // Usage errors end with status 2, a single line on the error stream and nothing on
        // standard output.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QCOMPARE(r.err.count(u'\n'), 1);
        QVERIFY(r.out.isEmpty());
        // The folder of the database named in every row must not exist afterwards.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never"))));
    }

    void badInputIsOneLineAndWritesNothing()
    {
        // A network folder that does not exist: no database is created.
        const QString none = db(QStringLiteral("nonet"));
        // A network folder that does not exist is an input error with status 1, not a usage error.
        Result r = cli({QStringLiteral("scan"), QStringLiteral("refresh-all"), QStringLiteral("--network"),
                        m_dir.filePath(QStringLiteral("missing")), QStringLiteral("--database"), none});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err.count(u'\n'), 1);
        QVERIFY2(r.err.contains(QStringLiteral("does not exist")), qPrintable(r.err));
        // The check looks at the database's folder, so not even the folder may have been created.
        QVERIFY(!QFileInfo::exists(QFileInfo(none).path()));

        // A database file that is not a database stays as it was.
        const QString junk = db(QStringLiteral("junk"));
        QVERIFY(QDir().mkpath(QFileInfo(junk).path()));
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' form a file that is not an SQLite database.
        f.write(QByteArray(4096, 'x'));
        f.close();
        // A scan, a log listing and a computer listing all refuse the file with one line and
        // status 1.
        for (const QStringList &args : {QStringList{QStringLiteral("scan"), QStringLiteral("refresh-all"),
                                                    QStringLiteral("--network"), m_net},
                                        QStringList{QStringLiteral("logs"), QStringLiteral("list")},
                                        QStringList{QStringLiteral("machines"), QStringLiteral("list")}}) {
            r = cli(args + QStringList{QStringLiteral("--database"), junk});
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(r.err.count(u'\n'), 1);
            QVERIFY(r.out.isEmpty());
        }
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file keeps every byte, and no other file, such as an SQLite journal, is left beside
        // it.
        QCOMPARE(f.readAll(), QByteArray(4096, 'x'));
        QCOMPARE(QDir(QFileInfo(junk).path()).entryList(QDir::Files),
                 QStringList{QStringLiteral("Quorvex.db")});

        // An unknown log among known ones changes none of them.
        const QString d = db(QStringLiteral("logs"));
        // System is named before the unknown log, yet it must not be enabled: all names are
        // checked before any is changed.
        r = cli({QStringLiteral("logs"), QStringLiteral("enable"), QStringLiteral("System"),
                 QStringLiteral("Bogus"), QStringLiteral("--database"), d});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, QStringLiteral("quorvex-cli logs: there is no log 'Bogus'.\n"));
        r = cli({QStringLiteral("logs"), QStringLiteral("delete"), QStringLiteral("Bogus"),
                 QStringLiteral("--database"), d});
        QCOMPARE(r.exitCode, 1);
        r = cli({QStringLiteral("logs"), QStringLiteral("list"), QStringLiteral("--database"), d});
        // All three logs listed still show " no", so neither the enable nor the delete changed
        // them.
        QCOMPARE(r.out.count(QStringLiteral(" no\n")), 3);

        // An update of a computer that is not in the database writes no alert catalog either.
        const QStringList catalogs = {QStringLiteral("events"), QStringLiteral("query"),
                                      QStringLiteral("SELECT COUNT(*) FROM AlertCatalog"),
                                      QStringLiteral("--database"), d};
        // The catalog count is compared as printed output before and after the failed update.
        const QString catalogsBefore = cli(catalogs).out;
        r = cli({QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--machine"),
                 QStringLiteral("NOPE"), QStringLiteral("--network"), m_net, QStringLiteral("--database"),
                 d});
        // The message names the computer exactly as typed.
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err,
                 QStringLiteral("quorvex-cli scan update: the computer 'NOPE' is not in the database.\n"));
        QCOMPARE(cli(catalogs).out, catalogsBefore);
        // A listing from a database that was never created is refused, not answered with an empty
        // list.
        r = cli({QStringLiteral("machines"), QStringLiteral("list"), QStringLiteral("--database"),
                 db(QStringLiteral("nothing"))});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("there is no database here")), qPrintable(r.err));

        // An update reads only stored computers: a database path typed wrong is not created.
        const QString typo = db(QStringLiteral("typo"));
        // Each of the three update forms must refuse a missing database with the same message and
        // leave its folder uncreated.
        for (const QStringList &which :
             {QStringList{QStringLiteral("--machine"), QStringLiteral("PC1")},
              QStringList{QStringLiteral("--all")}, QStringList{QStringLiteral("--auto")}}) {
            r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("update")} + which +
                    QStringList{QStringLiteral("--network"), m_net, QStringLiteral("--database"), typo});
            // The message carries the database path as given on the command line.
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(r.err, QStringLiteral("quorvex-cli scan update: %1: there is no database here (run a "
                                           "scan first).\n")
                                .arg(typo));
            QVERIFY(r.out.isEmpty());
            QVERIFY(!QFileInfo::exists(QFileInfo(typo).path()));
        }
    }

    void anIpRangeTypedWrongIsRefusedAndTheDomainKeepsItsComputers()
    {
        const QString d = db(QStringLiteral("range"));
        const QStringList opt = {QStringLiteral("--network"), m_net, QStringLiteral("--database"), d};
        // With System active the refresh below stores events, so storedCounts has something to
        // compare.
        QCOMPARE(cli({QStringLiteral("logs"), QStringLiteral("enable"), QStringLiteral("System"),
                      QStringLiteral("--database"), d})
                     .exitCode,
                 0);
        // The provider and domain options are shared by the refresh and every ip-range attempt
        // below.
        const QStringList domain = {QStringLiteral("--provider"), QStringLiteral("Microsoft Windows Network"),
                                    QStringLiteral("--domain"), QStringLiteral("LAB")};
        Result r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("refresh")} + domain + opt);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        QString duplicates;
        // Snapshot of what the refresh stored; every refused range below must leave it equal.
        const auto before = storedCounts(d, &duplicates);
        QVERIFY(!before.empty());
        const QStringList list = {QStringLiteral("machines"), QStringLiteral("list"),
                                  QStringLiteral("--database"), d};
        // The computer list is kept as text to compare after each refused range.
        const QString machines = cli(list).out;
        QCOMPARE(machines.count(QStringLiteral("LAB")), 2 + 2); // the domain and the name of each

        // Reversed, across an octet, and the one address the walk cannot reach.
        for (const auto &[from, to, says] :
             {std::tuple{"10.0.0.50", "10.0.0.1", "is not a range the walk can cover"},
              std::tuple{"10.0.0.250", "10.0.1.5", "is not a range the walk can cover"},
              std::tuple{"10.0.0.1", "255.255.255.255", "cannot be walked"}}) {
            r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("ip-range")} + domain +
                    QStringList{QStringLiteral("--from"), QString::fromLatin1(from), QStringLiteral("--to"),
                                QString::fromLatin1(to)} +
                    opt);
            // Refused as a usage error with status 2, on one line and with nothing on standard
            // output.
            QCOMPARE(r.exitCode, 2);
            QCOMPARE(r.err.count(u'\n'), 1);
            QVERIFY2(r.err.contains(QString::fromLatin1(says)), qPrintable(r.err));
            QVERIFY(r.out.isEmpty());
            // The counts and the computer list must match those from before, so a refused range
            // removes nothing from the domain.
            QVERIFY(storedCounts(d, &duplicates) == before);
            QCOMPARE(cli(list).out, machines);
        }
    }

    void ipRangeAddressesTypedWithLeadingZerosMeanTheSameAddresses()
    {
        // No active log: the computers are only listed.
        const QString d = db(QStringLiteral("zeros"));
        const Result r = cli(
            {QStringLiteral("scan"), QStringLiteral("ip-range"), QStringLiteral("--provider"),
             QStringLiteral("Microsoft Windows Network"), QStringLiteral("--domain"), QStringLiteral("RANGE"),
             QStringLiteral("--from"), QStringLiteral("10.0.0.010"), QStringLiteral("--to"),
             QStringLiteral("010.0.0.12"), QStringLiteral("--ignore"), QStringLiteral("10.0.0.011"),
             QStringLiteral("--network"), m_net, QStringLiteral("--database"), d});
        // The run succeeds although no log is active.
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QVERIFY2(r.out.startsWith(QStringLiteral("Building Microsoft Windows Network Network Information\n")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("Processing Machine: 10.0.0.10 pinging")), qPrintable(r.out));
        // The ignored address must not appear anywhere in the output.
        QVERIFY2(!r.out.contains(QStringLiteral("10.0.0.11")), qPrintable(r.out));
        const QString listed =
            cli({QStringLiteral("machines"), QStringLiteral("list"), QStringLiteral("--database"), d}).out;
        // The names found at the walked addresses are stored in the domain; DC01 must not be.
        QVERIFY2(listed.contains(QStringLiteral("ADMINPC")) && listed.contains(QStringLiteral("SRV01")),
                 qPrintable(listed));
        QVERIFY2(!listed.contains(QStringLiteral("DC01")), qPrintable(listed));
    }

    void aRunEndsWithWhatItFoundOrTheErrorAsTheWindowShowsIt()
    {
        const QString d = db(QStringLiteral("ends"));
        const QStringList opt = {QStringLiteral("--network"), m_net, QStringLiteral("--database"), d};
        // fetch-new for a domain the demo network does not have.
        Result r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("fetch-new"),
                                   QStringLiteral("--provider"), QStringLiteral("Microsoft Windows Network"),
                                   QStringLiteral("--domain"), QStringLiteral("NOWHERE")} +
                       opt);
        // A domain the network does not know cannot be listed: no success, and nothing else said.
        QCOMPARE(r.exitCode, 1);
        // The summary reports zero computers and lists the domain as not read completely; only its
        // beginning is checked.
        QVERIFY2(
            r.out.startsWith(QStringLiteral("Done: 0 of 0 computers scanned.\nNot read completely:\n  The "
                                            "computers of domain NOWHERE could not be listed: ")),
            qPrintable(r.out));

        // A database that refuses the refresh's first step (deleting the stored computers).
        const QString name = QStringLiteral("tst-scan-trigger");
        {
            // A separate named connection prepares the database; it is opened and closed inside
            // the block so no QSqlDatabase copy is alive when removeDatabase runs below.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(d);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // One stored computer, then a trigger that aborts every DELETE on Machines with its
            // own message.
            QVERIFY(q.exec(
                QStringLiteral("INSERT INTO Machines (Status, ProviderName, DomainName, MachineName, "
                               "LastUpdateDateTime) VALUES (1, 'P', 'D', 'KEPT', '2026-01-01 00:00:00')")));
            QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER KeepMachines BEFORE DELETE ON Machines BEGIN "
                                          "SELECT RAISE(ABORT, 'the computers are kept'); END")));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("refresh-all")} + opt);
        // The refresh fails with status 1 because its delete is aborted.
        QCOMPARE(r.exitCode, 1);
        // After the notice that no log is active, the error as one line.
        const QString last = r.err.section(u'\n', -2, -2);
        // Exactly two lines: the notice that no log is active and the error, whose quoted text
        // must carry the trigger's message.
        QVERIFY2(
            r.err.startsWith(QStringLiteral("No event log is active: the scan will only list computers")) &&
                last.startsWith(QStringLiteral("quorvex-cli scan refresh-all: The following error occurred "
                                               "during processing: \"")) &&
                last.contains(QStringLiteral("the computers are kept")) && last.endsWith(u'"') &&
                r.err.count(u'\n') == 2,
            qPrintable(r.err));
    }

    void logsCommandsChangeWhatIsScanned()
    {
        const QString d = db(QStringLiteral("logcmds"));
        const QStringList opt = {QStringLiteral("--database"), d};
        // Adds a log not among the three the database starts with.
        QCOMPARE(cli(QStringList{QStringLiteral("logs"), QStringLiteral("add"),
                                 QStringLiteral("Directory Service")} +
                     opt)
                     .exitCode,
                 0);
        // Log names are compared without regard to case, so the lower-case name counts as the same
        // log.
        Result r = cli(
            QStringList{QStringLiteral("logs"), QStringLiteral("add"), QStringLiteral("directory service")} +
            opt);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("is there already")), qPrintable(r.err));
        // enable takes several names, and "system" matches System regardless of case.
        QCOMPARE(cli(QStringList{QStringLiteral("logs"), QStringLiteral("enable"), QStringLiteral("system"),
                                 QStringLiteral("Security")} +
                     opt)
                     .exitCode,
                 0);
        QCOMPARE(
            cli(QStringList{QStringLiteral("logs"), QStringLiteral("disable"), QStringLiteral("Security")} +
                opt)
                .exitCode,
            0);
        r = cli(QStringList{QStringLiteral("logs"), QStringLiteral("list")} + opt);
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        // Two leading lines, then one line per log in the order Application, Security, System,
        // Directory Service, each ending with whether it is active.
        QCOMPARE(lines.size(), 6);
        QVERIFY(lines[2].startsWith(QStringLiteral("Application")) &&
                lines[2].endsWith(QStringLiteral("no")));
        // Security was enabled and then disabled again, so only System and the added log are
        // active.
        QVERIFY(lines[3].startsWith(QStringLiteral("Security")) && lines[3].endsWith(QStringLiteral("no")));
        QVERIFY(lines[4].startsWith(QStringLiteral("System")) && lines[4].endsWith(QStringLiteral("yes")));
        QVERIFY(lines[5].startsWith(QStringLiteral("Directory Service")) &&
                lines[5].endsWith(QStringLiteral("yes")));

        // The scan reads exactly the active logs; deleting a log takes its events with it.
        r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("refresh-all"),
                            QStringLiteral("--network"), m_net} +
                opt);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        // The expected records come only from the two active logs; records of the other two must
        // not be stored.
        verifyExactly(d, logRecords(m_net, {QStringLiteral("System"), QStringLiteral("Directory Service")}),
                      true);
        QCOMPARE(cli(QStringList{QStringLiteral("logs"), QStringLiteral("delete"),
                                 QStringLiteral("Directory Service")} +
                     opt)
                     .exitCode,
                 0);
        // After the added log is deleted, no event with an EventLogID above 3 may remain.
        r = cli(QStringList{QStringLiteral("events"), QStringLiteral("query"),
                            QStringLiteral("SELECT COUNT(*) FROM Events WHERE EventLogID > 3"),
                            QStringLiteral("--format=csv")} +
                opt);
        // The csv output is a header line and the value, each ended by CRLF.
        QCOMPARE(r.out, QStringLiteral("COUNT(*)\r\n0\r\n"));
    }

    void scansOfADemoNetworkHoldEveryRecordOnce()
    {
        const QString d = db(QStringLiteral("scans"));
        const QStringList opt = {QStringLiteral("--network"), m_net, QStringLiteral("--database"), d};
        const QStringList logs = {QStringLiteral("Application"), QStringLiteral("Security"),
                                  QStringLiteral("System")};
        QCOMPARE(cli(QStringList{QStringLiteral("logs"), QStringLiteral("enable")} + logs +
                     QStringList{QStringLiteral("--database"), d})
                     .exitCode,
                 0);
        // Every record of the three logs across the demo network, the expected content once all
        // domains are scanned.
        const auto expected = logRecords(m_net, logs);

        // A domain first, then fetch-new adds only the rest of it, then update stores nothing twice.
        Result r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("refresh"),
                                   QStringLiteral("--provider"), QStringLiteral("Microsoft Windows Network"),
                                   QStringLiteral("--domain"), QStringLiteral("LAB")} +
                       opt);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        // Each step of a scan is one line on standard output naming the computer and the log being
        // read.
        QVERIFY2(r.out.contains(QStringLiteral("Processing Machine: LAB02 reading System Event Log...\n")),
                 qPrintable(r.out));
        // Both LAB computers were reached.
        QVERIFY2(r.out.contains(QStringLiteral("Done: 2 of 2 computers scanned.\n")), qPrintable(r.out));
        QVERIFY(r.err.isEmpty()); // no bar: stderr is not a terminal
        // verifyExactly is called with false here, after only the LAB domain, and with true once
        // every domain has been scanned.
        verifyExactly(d, expected, false);

        // fetch-new adds only CORP computers not yet stored; LAB02, stored above, must not be read
        // again.
        r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("fetch-new"), QStringLiteral("--provider"),
                            QStringLiteral("Microsoft Windows Network"), QStringLiteral("--domain"),
                            QStringLiteral("CORP")} +
                opt);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        QVERIFY(!r.out.contains(QStringLiteral("LAB02")));
        // An update of every stored computer after fetch-new must add no record twice.
        r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--all")} + opt);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        verifyExactly(d, expected, true);
        // Computer names match regardless of case: lab02 finds LAB02.
        r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--machine"),
                            QStringLiteral("lab02"), QStringLiteral("DC01")} +
                opt);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        QVERIFY2(r.out.contains(QStringLiteral("Done: 2 of 2 computers scanned.\n")), qPrintable(r.out));
        // A second update of the same computers stores nothing new.
        verifyExactly(d, expected, true);

        // As in the window: a run without hits leaves no catalog, the automatic update's own
        // catalog included (there are no rules here).
        r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--auto")} +
                opt);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        // The listing shows neither the catalog of a manual retrieval nor the one named after the
        // automatic update.
        r = cli({QStringLiteral("alerts"), QStringLiteral("list"), QStringLiteral("--database"), d});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(!r.out.contains(QStringLiteral("Manual Event Retrieval")), qPrintable(r.out));
        QVERIFY2(!r.out.contains(QStringLiteral("Auto-Update on ")), qPrintable(r.out));

        // The domain filter ignores case as well; the listing has four lines, two of them LAB01
        // and LAB02.
        r = cli({QStringLiteral("machines"), QStringLiteral("list"), QStringLiteral("--domain"),
                 QStringLiteral("lab"), QStringLiteral("--database"), d});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.count(u'\n'), 4);
        QVERIFY(r.out.contains(QStringLiteral("LAB01")) && r.out.contains(QStringLiteral("LAB02")));

        // An IP range whose addresses have no names is walked and stores nothing.
        r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("ip-range"), QStringLiteral("--provider"),
                            QStringLiteral("Microsoft Windows Network"), QStringLiteral("--domain"),
                            QStringLiteral("CORP"), QStringLiteral("--from"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--to"), QStringLiteral("127.0.0.1"),
                            QStringLiteral("--fetch-new")} +
                opt);
        // Either status is accepted; what matters is that the stored records stay exactly as
        // before.
        QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(r.err));
        verifyExactly(d, expected, true);
    }

    void queriesAreReadOnlyAndFormatted()
    {
        // Reuses the database filled by scansOfADemoNetworkHoldEveryRecordOnce, so it relies on
        // that slot running first, which QtTest does in declaration order.
        const QString d = db(QStringLiteral("scans"));
        const QStringList opt = {QStringLiteral("--database"), d};
        const auto query = [&opt](const QString &sql, const QString &format) {
            return cli(QStringList{QStringLiteral("events"), QStringLiteral("query"), sql,
                                   QStringLiteral("--format"), format} +
                       opt);
        };
        const QString count = QStringLiteral("SELECT COUNT(*) AS n FROM Events");
        const Result before = query(count, QStringLiteral("csv"));
        // The count is kept as csv output to compare once the refused statements have run.
        QCOMPARE(before.exitCode, 0);
        for (const QString &sql : {QStringLiteral("DELETE FROM Events"), QStringLiteral("DROP TABLE Events"),
                                   QStringLiteral("UPDATE EventLogs SET isActive = 0"),
                                   QStringLiteral("PRAGMA query_only = OFF; DELETE FROM Events")}) {
            const Result r = query(sql, QStringLiteral("table"));
            // Each refused statement ends with status 1; on failure the statement is printed.
            QVERIFY2(r.exitCode == 1, qPrintable(sql));
            QCOMPARE(r.err.count(u'\n'), 1);
            if (!sql.startsWith(QLatin1String("PRAGMA")))
                QVERIFY2(r.err.endsWith(QStringLiteral("the statement would change the database, and 'events "
                                                       "query' only reads it.\n")),
                         qPrintable(r.err));
        }
        // The event count matches the one from before, so none of the statements changed anything.
        QCOMPARE(query(count, QStringLiteral("csv")).out, before.out);

        Result r = query(QStringLiteral("SELECT 7 AS n, 'a,\"b\"' AS t, NULL AS z"), QStringLiteral("csv"));
        // CSV: a field holding a comma or quote is quoted with inner quotes doubled, NULL is an
        // empty field, and lines end with CRLF.
        QCOMPARE(r.out, QStringLiteral("n,t,z\r\n7,\"a,\"\"b\"\"\",\r\n"));
        r = query(QStringLiteral("SELECT 7 AS n, 'a\"b' AS t, NULL AS z"), QStringLiteral("json"));
        // JSON: an array with one object per line, the quote escaped with a backslash and NULL
        // written as null.
        QCOMPARE(r.out, QStringLiteral("[\n{\"n\": 7, \"t\": \"a\\\"b\", \"z\": null}\n]\n"));
        r = query(QStringLiteral("SELECT 'long value' AS a, 2 AS b"), QStringLiteral("table"));
        // Table: each column is as wide as its widest value, "long value" being 10 characters,
        // with two spaces between columns and a row of dashes under the names.
        QCOMPARE(r.out, QStringLiteral("a           b\n----------  -\nlong value  2\n"));
        r = query(QStringLiteral("SELECT * FROM NoSuchTable"), QStringLiteral("table"));
        QCOMPARE(r.exitCode, 1);
        // SQLite's own error text reaches the error stream.
        QVERIFY2(r.err.contains(QStringLiteral("no such table")), qPrintable(r.err));
    }

    void aSignalStopsAtTheNextCommitAndTheNextRunsCompleteIt_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void aSignalStopsAtTheNextCommitAndTheNextRunsCompleteIt()
    {
        QFETCH(int, signal);
        // A database per signal, so the two rows share no stored data.
        const QString d = db(QStringLiteral("interrupt%1").arg(signal));
        const QStringList logs = {QStringLiteral("Application"), QStringLiteral("System")};
        const QStringList opt = {QStringLiteral("--network"), m_net, QStringLiteral("--database"), d};
        QCOMPARE(cli(QStringList{QStringLiteral("logs"), QStringLiteral("enable")} + logs +
                     QStringList{QStringLiteral("--database"), d})
                     .exitCode,
                 0);
        QProcess p;
        // Started without waiting so that a signal can be sent while it scans.
        p.start(QStringLiteral(QUORVEX_CLI),
                QStringList{QStringLiteral("scan"), QStringLiteral("refresh-all")} + opt);
        QVERIFY(p.waitForStarted());
        QByteArray seen;
        // Standard output is read until " reading " shows that a log is being read; 60 seconds
        // without new output end the loop and fail the check below.
        while (!seen.contains(" reading ") && p.waitForReadyRead(60000))
            seen += p.readAllStandardOutput();
        QVERIFY2(seen.contains(" reading "), seen.constData());
        ::kill(pid_t(p.processId()), signal);
        // Up to 60 seconds for the run to reach its next commit and stop.
        QVERIFY(p.waitForFinished(60000));
        seen += p.readAllStandardOutput();
        // A clean stop is a normal end of the run; its status says whether a computer it reached
        // was not read.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // The error stream is left empty; the stopped run is judged by its exit status and
        // standard output.
        Result stopped{p.exitCode(), QString::fromUtf8(seen), {}};
        QVERIFY2(readAllReachable(stopped), seen.constData());
        // The program announces the stop before finishing its commit.
        QVERIFY2(seen.contains("Stopping at the next commit...\n"), seen.constData());
        const QRegularExpression summary(QStringLiteral("Stopped after (\\d+) of (\\d+) computers\\.\n"));
        const QRegularExpressionMatch m = summary.match(QString::fromUtf8(seen));
        QVERIFY2(m.hasMatch(), seen.constData());
        // The stop came before every computer was reached, e.g. "Stopped after 3 of 8 computers."
        // with 3 < 8.
        QVERIFY2(m.captured(1).toInt() < m.captured(2).toInt(), seen.constData());

        // An update completes the computers it stored, a fetch adds the ones it did not reach:
        // every record once.
        Result r =
            cli(QStringList{QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--all")} + opt);
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        for (const QString &domain : {QStringLiteral("CORP"), QStringLiteral("LAB")}) {
            r = cli(QStringList{QStringLiteral("scan"), QStringLiteral("fetch-new"),
                                QStringLiteral("--provider"), QStringLiteral("Microsoft Windows Network"),
                                QStringLiteral("--domain"), domain} +
                    opt);
            QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        }
        // Only after both steps must the database hold each record of the two logs exactly once.
        verifyExactly(d, logRecords(m_net, logs), true);
    }

    void killedScanThenUpdateHoldsEveryRecordExactlyOnce()
    {
        const QString net = m_dir.filePath(QStringLiteral("bignet"));
        // A larger network with a fixed seed; sanitized builds use 10 computers and 900 events
        // instead of 20 and 3000.
        Result r =
            cli({QStringLiteral("network"), QStringLiteral("demo"), net, QStringLiteral("--machines"),
                 QString::number(kSanitized ? 10 : 20), QStringLiteral("--events"),
                 QString::number(kSanitized ? 900 : 3000), QStringLiteral("--seed"), QStringLiteral("5"),
                 QStringLiteral("--modern"), QStringLiteral("0")}); // the checks count .evt records
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QString d = db(QStringLiteral("crash"));
        const QStringList logs = {QStringLiteral("Application"), QStringLiteral("Security"),
                                  QStringLiteral("System")};
        QCOMPARE(cli(QStringList{QStringLiteral("logs"), QStringLiteral("enable")} + logs +
                     QStringList{QStringLiteral("--database"), d})
                     .exitCode,
                 0);
        const auto expected = logRecords(net, logs);
        // The seed is random on each run and printed, so the kill points of a failing run can be
        // traced back.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        for (int round = 0; round < 3; ++round) {
            // Killed after a random number of step lines: between two computers, while
            // connecting, or in the middle of a log's transactions.
            const int steps = random.bounded(3, kSanitized ? 45 : 90);
            QProcess p;
            p.start(QStringLiteral(QUORVEX_CLI),
                    {QStringLiteral("scan"), QStringLiteral("refresh-all"), QStringLiteral("--network"), net,
                     QStringLiteral("--database"), d});
            QVERIFY(p.waitForStarted());
            QByteArray seen;
            // Reading stops once enough lines arrived, the process ended, or 60 seconds passed
            // without output.
            while (seen.count('\n') < steps && p.state() == QProcess::Running && p.waitForReadyRead(60000))
                seen += p.readAllStandardOutput();
            // A scan that ended before the chosen number of lines fails here, with the last 500
            // bytes of its output shown.
            QVERIFY2(seen.count('\n') >= steps, seen.right(500).constData());
            ::kill(pid_t(p.processId()), SIGKILL);
            QVERIFY(p.waitForFinished(60000));
            // A process ended by SIGKILL is reported as a crash, not a normal exit.
            QCOMPARE(p.exitStatus(), QProcess::CrashExit);

            r = cli({QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--all"),
                     QStringLiteral("--network"), net, QStringLiteral("--database"), d});
            QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
            // The check runs after every round on the same database, not only at the end.
            verifyExactly(d, expected, false);
            // The round and step count are printed only when a check in this round failed, to
            // place the kill.
            if (QTest::currentTestFailed())
                qInfo("round %d, killed after %d steps", round, steps);
        }

        // Updates killed in turn, on a smaller network whose computers are all stored: the logs grow
        // (a record of the newest stored second first; two logs by more than a commit's rows, three
        // records a second, so that an update commits in the middle of a second) and the update is
        // killed once a random number of the new events is committed. The next update must store
        // exactly the rest.
        const QString small = m_dir.filePath(QStringLiteral("updnet"));
        // 6 computers, 1200 events and seed 7: a smaller network whose logs are grown in each
        // round below.
        r = cli({QStringLiteral("network"), QStringLiteral("demo"), small, QStringLiteral("--machines"),
                 QStringLiteral("6"), QStringLiteral("--events"), QStringLiteral("1200"),
                 QStringLiteral("--seed"), QStringLiteral("7"), QStringLiteral("--modern"),
                 QStringLiteral("0")}); // .evt logs, grown below
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        // A database of its own, apart from the one the killed scans used.
        const QString u = db(QStringLiteral("crash-update"));
        QCOMPARE(cli(QStringList{QStringLiteral("logs"), QStringLiteral("enable")} + logs +
                     QStringList{QStringLiteral("--database"), u})
                     .exitCode,
                 0);
        // A complete scan first, so every computer is stored before the logs grow.
        r = cli({QStringLiteral("scan"), QStringLiteral("refresh-all"), QStringLiteral("--network"), small,
                 QStringLiteral("--database"), u});
        QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
        // grown maps each (computer, log) pair to its record count and is raised as the logs grow.
        auto grown = logRecords(small, logs);
        verifyExactly(u, grown, true);
        const QString watch = QStringLiteral("tst-scan-watch");
        {
            // A second connection reads the event count while the update runs in another process.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), watch);
            db.setDatabaseName(u);
            QVERIFY(db.open());
            QSqlQuery events(db);
            // Returns -1 if the count cannot be read; finish() ends the query so the connection
            // keeps no statement open between reads.
            const auto stored = [&events] {
                const bool ok = events.exec(QStringLiteral("SELECT COUNT(*) FROM Events")) && events.next();
                const qint64 n = ok ? events.value(0).toLongLong() : -1;
                events.finish();
                return n;
            };
            // Sanitized builds run two rounds, others three; each round grows the logs again.
            for (int round = 0; round < (kSanitized ? 2 : 3); ++round) {
                // added sums the records appended to all logs in this round.
                qint64 added = 0;
                int index = 0;
                for (auto &[key, count] : grown) {
                    // The log file of one entry: machines/<computer>/logs/<log>.evt under the
                    // network folder.
                    const QString file = small + QStringLiteral("/machines/") + key.first +
                                         QStringLiteral("/logs/") + key.second + QStringLiteral(".evt");
                    // The first two entries in the map's key order get 2100 records each, every
                    // other entry 3.
                    const qint64 n = growLog(file, index++ < 2 ? 2100 : 3);
                    QVERIFY2(n > 0, qPrintable(file));
                    // The entry's expected count grows by what was appended, so verifyExactly
                    // below expects the new records too.
                    count += n;
                    added += n;
                }
                const qint64 before = stored();
                // killAt lies from before to before + added − 1; with, say, two logs at 2100 and
                // sixteen at 3, added is 4248 and the kill comes after 0 to 4247 new events.
                const qint64 killAt = before + random.bounded(added);
                // killWhen gets the update's arguments and a condition on the stored count; its
                // value is reported below as whether the update was killed or had already ended.
                const std::optional<bool> ran = clirun::killWhen(
                    {QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--all"),
                     QStringLiteral("--network"), small, QStringLiteral("--database"), u},
                    [&] { return stored() >= killAt; });
                // An empty result fails the test.
                QVERIFY(ran);
                const bool killed = *ran;
                // Printed each round: how many events were added, where the kill was aimed and how
                // many were stored when it came.
                qInfo("update round %d: %lld new events, kill at %lld, killed: %s after %lld of them", round,
                      added, killAt - before, killed ? "yes" : "no (it had ended)", stored() - before);

                // The next update must store exactly the records the killed one left out, none
                // twice.
                r = cli({QStringLiteral("scan"), QStringLiteral("update"), QStringLiteral("--all"),
                         QStringLiteral("--network"), small, QStringLiteral("--database"), u});
                QVERIFY2(readAllReachable(r), qPrintable(r.out + r.err));
                verifyExactly(u, grown, true);
            }
        }
        // Called after the block, once db and events are destroyed.
        QSqlDatabase::removeDatabase(watch);
    }
};

// The test process runs without a GUI application; the programs under test are separate processes.
QTEST_GUILESS_MAIN(TstScanCommands)
#include "tst_scan_commands.moc"
