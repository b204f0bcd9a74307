// The three programs as a user starts them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TstPrograms : public QObject
{
    Q_OBJECT

private:
    // The outcome of one run of a program. exitCode stays -1 when the run timed out or crashed, so
    // a test comparing it with 0, 1 or 2 fails then instead of passing by chance; out and err stay
    // empty in that case.
    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

    // Starts the program, waits up to 60 seconds for it to end and only then reads both output
    // streams whole, decoded as UTF-8. A run still going after the wait, or one ended by a crash
    // or signal, yields the default Result.
    static Result run(const QString &program, const QStringList &args)
    {
        QProcess p;
        p.start(program, args);
        Result r;
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
            return r;
        r.exitCode = p.exitCode();
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

private Q_SLOTS:
    void cliHelpAndVersion()
    {
        const Result help = run(QStringLiteral(QUORVEX_CLI), {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        // Help goes to standard output, not to the error stream.
        QVERIFY(help.out.startsWith(QStringLiteral("Usage: quorvex-cli ")));

        const Result version = run(QStringLiteral(QUORVEX_CLI), {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        // Anchored at both ends: the output is exactly one line, for example "quorvex-cli 1.2.3"
        // and its newline, with nothing after it.
        QVERIFY(QRegularExpression(QStringLiteral("^quorvex-cli \\d+\\.\\d+\\.\\d+\\n$"))
                    .match(version.out)
                    .hasMatch());
    }

    void cliUsageErrorsExitWithTwo()
    {
        // Exit status 2 marks a usage error: no command at all, or a word the program does not
        // know.
        const Result none = run(QStringLiteral(QUORVEX_CLI), {});
        QCOMPARE(none.exitCode, 2);
        QVERIFY(none.err.startsWith(QStringLiteral("Usage: ")));

        const Result unknown = run(QStringLiteral(QUORVEX_CLI), {QStringLiteral("frobnicate")});
        QCOMPARE(unknown.exitCode, 2);
        QVERIFY(unknown.err.contains(QStringLiteral("unknown command or option 'frobnicate'")));
        // The message also points the user at --help.
        QVERIFY(unknown.err.contains(QStringLiteral("--help")));
    }

    // The agent started without arguments must end by itself with status 0 within the wait of
    // run().
    void agentStartsAndExits() { QCOMPARE(run(QStringLiteral(QUORVEX_AGENT), {}).exitCode, 0); }

    // A log that cannot be written (here a folder stands where the file should be) ends the
    // program with its message and status 1, never with an abort and a core dump.
    void programsReportAnUnwritableForcedLog_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        // The command-line program gets --help so that it would end at once after setting up its
        // log; the agent needs no argument.
        QTest::newRow("cli") << QStringLiteral(QUORVEX_CLI) << QStringList{QStringLiteral("--help")};
        QTest::newRow("agent") << QStringLiteral(QUORVEX_AGENT) << QStringList{};
#ifdef QUORVEX_GUI
        // The interactive program is checked only when the build provides its path.
        QTest::newRow("gui") << QStringLiteral(QUORVEX_GUI) << QStringList{};
#endif
    }

    void programsReportAnUnwritableForcedLog()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        // The program is copied into a temporary folder so that the log path beside it can be
        // blocked without touching the build tree.
        QTemporaryDir dir;
        const QString name = QFileInfo(program).fileName();
        const QString copy = dir.filePath(name);
        QVERIFY(QFile::copy(program, copy));
        // The copy is made readable, writable and executable by its owner so that it can be
        // started.
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A folder named after the program plus ".Log" occupies the path where the log file would
        // be created.
        QVERIFY(QDir().mkpath(dir.filePath(name + QStringLiteral(".Log"))));

        const Result r = run(copy, QStringList{QStringLiteral("-FORCELOG")} + args);
        QCOMPARE(r.exitCode, 1);
        // On failure the whole error stream is printed to show what the program said instead.
        QVERIFY2(r.err.contains(QStringLiteral("LogZul CreateFile, Error: Access was denied")),
                 qPrintable(r.err));
    }

    // The interactive program opens its database once its window is shown, and a SIGTERM closes
    // the window as the user would: the placement is saved and the program ends with status 0.
    void guiStartsAndExits()
    {
#ifdef QUORVEX_GUI
        QTemporaryDir home;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The database and settings go into a temporary home, the per-user configuration folder
        // points into it as well, and the offscreen platform lets the window open without a
        // display.
        env.insert(QStringLiteral("QUORVEX_HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUORVEX_GUI), {});
        QVERIFY(p.waitForStarted());
        // The database file appearing is the sign that the window is shown; the test polls for it
        // for up to 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.filePath(QStringLiteral("Data/Quorvex.db"))), 60000);
        // On Unix terminate() sends SIGTERM.
        p.terminate();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // Settings.ini in the temporary home is where the saved placement is expected.
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("Settings.ini"))));
#else
        QSKIP("built without the interactive program");
#endif
    }
};

// The test process itself needs no GUI; the programs under test run as separate processes.
QTEST_GUILESS_MAIN(TstPrograms)
#include "tst_programs.moc"
