// "quorvex-cli network demo" as a user runs it: help, usage errors, a small network; the rights
// queries over a demo network.
#include "CliRun.h"
#include "platform/NetworkFolder.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>

using namespace quorvex::platform;

// Runs the command-line tool as a separate process through clirun::cli and checks its exit code,
// standard output and standard error for the network commands: help, usage errors, writing a demo
// network, the plain and --deep folder checks, and the machines rights and user queries answered
// from a demo folder. Every test shares the temporary root m_dir but writes into a subfolder of
// its own, so no test depends on another's run. The tests pin one pattern of exit codes: 0 for
// success, 1 for a problem found or a refused write, 2 for a usage error. Where a test needs to
// see what the demo wrote, NetworkFolder::open reads the folder back directly.
class TstNetworkCommands : public QObject
{
    Q_OBJECT

private:
    using Result = clirun::Result;
    // Only spares the test bodies the namespace: unlike the options test, it adds no arguments of
    // its own.
    static Result cli(const QStringList &args) { return clirun::cli(args); }

    // Root for every folder the tests create; QTemporaryDir deletes it with everything in it when
    // the test object is destroyed.
    QTemporaryDir m_dir;

private Q_SLOTS:
    // Each row pairs the arguments with a text that must appear in standard output; the "overall"
    // row checks that the top-level help names the network command.
    void help_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        QTest::newRow("network") << QStringList{QStringLiteral("network"), QStringLiteral("--help")}
                                 << QStringLiteral("network <command> DIR");
        QTest::newRow("demo") << QStringList{QStringLiteral("network"), QStringLiteral("demo"),
                                             QStringLiteral("--help")}
                              << QStringLiteral("--machines N");
        QTest::newRow("overall") << QStringList{QStringLiteral("--help")} << QStringLiteral("network ");
    }
    // Help is not an error: it goes to standard output with exit status 0 and leaves standard
    // error empty.
    void help()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const Result r = cli(args);
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.contains(says), qPrintable(r.out));
        QVERIFY(r.err.isEmpty());
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("says");
        // This path is named in several rows but never created: usageErrors checks after every row
        // that it still does not exist, so parsing must fail before anything is written.
        const QString dir = m_dir.filePath(QStringLiteral("never"));
        QTest::newRow("no command") << QStringList{QStringLiteral("network")} << QStringLiteral("Usage:");
        QTest::newRow("unknown command") << QStringList{QStringLiteral("network"), QStringLiteral("bogus")}
                                         << QStringLiteral("unknown command 'bogus'");
        QTest::newRow("no folder") << QStringList{QStringLiteral("network"), QStringLiteral("demo")}
                                   << QStringLiteral("a folder DIR is needed");
        QTest::newRow("two folders") << QStringList{QStringLiteral("network"), QStringLiteral("demo"), dir,
                                                    dir}
                                     << QStringLiteral("only one folder");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("network"), QStringLiteral("demo"), dir, QStringLiteral("--fast")}
            << QStringLiteral("unknown option '--fast'");
        QTest::newRow("missing value")
            << QStringList{QStringLiteral("network"), QStringLiteral("demo"), dir, QStringLiteral("--events")}
            << QStringLiteral("--events needs a value");
        // The NAME=VALUE form is parsed too, and 0 is refused as a count of machines.
        QTest::newRow("zero machines") << QStringList{QStringLiteral("network"), QStringLiteral("demo"), dir,
                                                      QStringLiteral("--machines=0")}
                                       << QStringLiteral("--machines needs a number");
        // "-3" comes as a separate argument and is still taken as the value of --seed rather than
        // as an unknown option, then refused because it is negative.
        QTest::newRow("bad seed") << QStringList{QStringLiteral("network"), QStringLiteral("demo"), dir,
                                                 QStringLiteral("--seed"), QStringLiteral("-3")}
                                  << QStringLiteral("--seed needs a whole number");
        // A slash makes the name invalid, which is checked before the folder is touched.
        QTest::newRow("bad name") << QStringList{QStringLiteral("network"), QStringLiteral("demo"), dir,
                                                 QStringLiteral("--local"), QStringLiteral("A/B")}
                                  << QStringLiteral("is not a computer name");
    }
    void usageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, says);
        const Result r = cli(args);
        // Usage errors exit with 2 and write only to standard error.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains(says), qPrintable(r.err));
        QVERIFY(r.out.isEmpty());
        // Holds for every row, including those that name a valid folder and fail on a later
        // option.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("never"))));
    }

    void smallRunThenRefusesToWriteAgain()
    {
        const QString dir = m_dir.filePath(QStringLiteral("net"));
        // Mixes both option forms: values as separate arguments (--machines 5, --seed 9) and
        // attached with "=" (--events=40).
        Result r = cli({QStringLiteral("network"), QStringLiteral("demo"), dir, QStringLiteral("--machines"),
                        QStringLiteral("5"), QStringLiteral("--events=40"), QStringLiteral("--seed"),
                        QStringLiteral("9"), QStringLiteral("--local"), QStringLiteral("deskpc")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err)); // no progress: stderr is not a terminal
        // A successful run prints exactly one summary line and nothing else.
        QCOMPARE(r.out.count(u'\n'), 1);
        QVERIFY2(r.out.startsWith(QStringLiteral("Wrote a demo network to ") + dir +
                                  QStringLiteral(": 5 computers, ")),
                 qPrintable(r.out));

        QString error;
        const auto folder = NetworkFolder::open(dir, &error);
        QVERIFY2(folder, qPrintable(error));
        // The local name was given in lower case and is stored in upper case.
        QCOMPARE(folder->localMachine(), QStringLiteral("DESKPC"));
        QCOMPARE(folder->machineNames().size(), 5);
        // An empty list from check() means the generated folder is consistent with itself.
        QVERIFY(folder->check().isEmpty());

        // Snapshot of the folder, to prove that the refused second run adds, removes and renames
        // nothing.
        const QStringList before = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        r = cli({QStringLiteral("network"), QStringLiteral("demo"), dir});
        // Writing into a folder that is not empty is a refusal at run time, so the status is 1,
        // not the usage status 2.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("is not empty")), qPrintable(r.err));
        QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);

        r = cli({QStringLiteral("network"), QStringLiteral("check"), dir});
        QCOMPARE(r.exitCode, 0);
        // The whole output is compared, so check prints nothing but this one summary line for a
        // sound folder.
        QVERIFY2(r.out == dir + QStringLiteral(": 5 computers, no problems\n"), qPrintable(r.out));
    }

    void checkListsProblemsWithTheirFiles()
    {
        const QString dir = m_dir.filePath(QStringLiteral("broken"));
        // Builds a folder by hand with three problems: network.json lists PC1 and PC2, only
        // machines/PC1 exists, and that folder is empty.
        QDir().mkpath(dir + QStringLiteral("/machines/PC1"));
        QFile json(dir + QStringLiteral("/network.json"));
        QVERIFY(json.open(QIODevice::WriteOnly));
        // The line break after "\"D\"," puts the computers list on the second line of the file,
        // which is the line the expected message names.
        json.write("{\"localMachine\": \"PC1\",\n \"providers\": [{\"name\": \"N\", \"domains\": [{\"name\": "
                   "\"D\",\n"
                   " \"computers\": [\"PC1\", \"PC2\"]}]}]}\n");
        json.close();
        Result r = cli({QStringLiteral("network"), QStringLiteral("check"), dir});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(
                     QStringLiteral("network.json line 2: computer PC2 of D has no folder machines/PC2")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("machines/PC1/logs: no event logs")), qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("machines/PC1 (no machine.json): PC1 has no \"ipv4\"")),
                 qPrintable(r.out));
        // The summary counts one computer and the three problems asserted above.
        QVERIFY2(r.out.endsWith(QStringLiteral(": 1 computers, 3 problems\n")), qPrintable(r.out));

        // A description that cannot be read is reported differently from folder problems: on
        // standard error, with the line and the JSON path of the bad field, and exit status 1.
        QVERIFY(json.open(QIODevice::WriteOnly | QIODevice::Truncate));
        json.write("{\"providers\": [\n  {\"name\": 5}]}");
        json.close();
        r = cli({QStringLiteral("network"), QStringLiteral("check"), dir});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(
                     QStringLiteral("network.json line 2 (providers[0].name): \"name\" must be a text")),
                 qPrintable(r.err));
    }

    // Pipes and devices in a folder are problems of their own, never a check that hangs.
    void checkNamesPipesAndDevicesWithoutWaiting()
    {
        // A small demo folder gives real log files to replace.
        const QString dir = m_dir.filePath(QStringLiteral("impostors"));
        QCOMPARE(cli({QStringLiteral("network"), QStringLiteral("demo"), dir, QStringLiteral("--machines"),
                      QStringLiteral("3"), QStringLiteral("--events"), QStringLiteral("10")})
                     .exitCode,
                 0);
        const QString logs = dir + QStringLiteral("/machines/ADMINPC/logs/");
        // The log is swapped for a FIFO of the same name; opening a FIFO for reading blocks until
        // a writer appears, so the check must tell its type without opening it.
        QVERIFY(QFile::remove(logs + QStringLiteral("System.evt")));
        QCOMPARE(::mkfifo(QFile::encodeName(logs + QStringLiteral("System.evt")).constData(), 0600), 0);
        // The symbolic link points to /dev/zero, which never ends when read; it is reported as a
        // device, so the check looks at what the link points to.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), logs + QStringLiteral("Zero.evt")));
        const Result r = cli({QStringLiteral("network"), QStringLiteral("check"), dir});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.out.contains(logs + QStringLiteral("System.evt: is a pipe (FIFO), not a plain file\n")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(logs + QStringLiteral("Zero.evt: is a device, not a plain file\n")),
                 qPrintable(r.out));
        // Two problems: the pipe and the device.
        QVERIFY2(r.out.endsWith(QStringLiteral(": 3 computers, 2 problems\n")), qPrintable(r.out));
    }

    // The plain check reads headers only; --deep reads every record and names the damaged one.
    void deepCheckFindsARecordDamagedInTheMiddle()
    {
        const QString dir = m_dir.filePath(QStringLiteral("torn"));
        QCOMPARE(cli({QStringLiteral("network"), QStringLiteral("demo"), dir, QStringLiteral("--machines"),
                      QStringLiteral("3"), QStringLiteral("--events"), QStringLiteral("60")})
                     .exitCode,
                 0);
        // The tool's own generated log is edited in place, so the only damage is the one byte
        // changed below.
        const QString log = dir + QStringLiteral("/machines/ADMINPC/logs/System.evt");
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        // The second record's signature is gone.
        const quint32 first = qFromLittleEndian<quint32>(bytes.constData() + 0x30);
        bytes[0x30 + first + 4] = 'X';
        // The buffer has its original length, so rewriting from the start changes that one byte
        // and keeps the file size.
        f.seek(0);
        f.write(bytes);
        f.close();

        Result r = cli({QStringLiteral("network"), QStringLiteral("check"), dir});
        // The plain check reads headers only, so damage in the middle of the file passes it.
        QCOMPARE(r.exitCode, 0);
        r = cli({QStringLiteral("network"), QStringLiteral("check"), QStringLiteral("--deep"), dir});
        QCOMPARE(r.exitCode, 1);
        // arg with base 16 prints the offset in lower-case hexadecimal without a prefix, matching
        // the "0x%1" in the text.
        QVERIFY2(r.out.startsWith(
                     log + QStringLiteral(": the record after record 1 is damaged (record at offset 0x%1: "
                                          "the record has no LfLe signature); the 1 records before it "
                                          "can be read\n")
                               .arg(0x30 + first, 0, 16)),
                 qPrintable(r.out));
        QVERIFY2(r.out.endsWith(QStringLiteral(": 3 computers, 1 problems\n")), qPrintable(r.out));
        // --deep is accepted after DIR as well as before it.
        QCOMPARE(
            cli({QStringLiteral("network"), QStringLiteral("check"), dir, QStringLiteral("--deep")}).exitCode,
            1);
    }

    // "machines rights" and "machines user" answer from the network folder as the tree's commands do.
    void rightsAndLoggedOnUser()
    {
        const QString dir = m_dir.filePath(QStringLiteral("rights"));
        // --events=0 writes no events; the rights and user queries do not need any.
        QCOMPARE(cli({QStringLiteral("network"), QStringLiteral("demo"), dir, QStringLiteral("--events=0")})
                     .exitCode,
                 0);
        // Three machines in one call: the output has two header lines, then one row per machine in
        // the order asked.
        Result r =
            cli({QStringLiteral("machines"), QStringLiteral("rights"), QStringLiteral("--network"), dir,
                 QStringLiteral("--machine"), QStringLiteral("SRV01"), QStringLiteral("--machine"),
                 QStringLiteral("LAB01"), QStringLiteral("--machine"), QStringLiteral("WS006")});
        QCOMPARE(r.exitCode, 0);
        QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        // Five lines: the two header lines and the three rows.
        QCOMPARE(lines.size(), 5);
        // simplified() collapses the column padding, so the comparison does not depend on column
        // widths.
        QVERIFY2(lines[2].simplified() == QStringLiteral("SRV01 True Microsoft Windows Network CORP"),
                 qPrintable(r.out));
        QVERIFY2(lines[3].simplified() == QStringLiteral("LAB01 False Microsoft Windows Network LAB"),
                 qPrintable(r.out));
        QVERIFY2(lines[4].simplified() == QStringLiteral("WS006 False Microsoft Windows Network CORP"),
                 qPrintable(r.out));

        r = cli({QStringLiteral("machines"), QStringLiteral("user"), QStringLiteral("--network"), dir,
                 QStringLiteral("--machine"), QStringLiteral("ADMINPC")});
        QCOMPARE(r.exitCode, 0);
        // Only the start of the SID is compared.
        QVERIFY2(r.out.startsWith(QStringLiteral(" User: sysadmin\n Domain: CORP\n SID: S-1-5-21-")),
                 qPrintable(r.out));
        // A switched-off computer: the failure text with the reason, exit status 1.
        r = cli({QStringLiteral("machines"), QStringLiteral("user"), QStringLiteral("--network"), dir,
                 QStringLiteral("--machine"), QStringLiteral("WS006")});
        // WS006 is switched off in the demo network, so the query fails with status 1 and its text
        // on standard error.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Unable to access current logged on user information!")),
                 qPrintable(r.err));
        // Without --machine the command is a usage error, status 2.
        QCOMPARE(cli({QStringLiteral("machines"), QStringLiteral("user"), QStringLiteral("--network"), dir})
                     .exitCode,
                 2);
    }
};

// Builds a main on QCoreApplication that runs the private slots in the order they are declared.
QTEST_GUILESS_MAIN(TstNetworkCommands)
#include "tst_network_commands.moc"
