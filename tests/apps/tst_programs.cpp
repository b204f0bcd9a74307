// The three programs as a user starts them.
#include <QProcess>
#include <QtTest>

class TstPrograms : public QObject
{
    Q_OBJECT

private:
    struct Result
    {
        int exitCode = -1;
        QString out;
        QString err;
    };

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
        QVERIFY(help.out.startsWith(QStringLiteral("Usage: quorvex-cli ")));

        const Result version = run(QStringLiteral(QUORVEX_CLI), {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        QVERIFY(QRegularExpression(QStringLiteral("^quorvex-cli \\d+\\.\\d+\\.\\d+\\n$"))
                    .match(version.out)
                    .hasMatch());
    }

    void cliUsageErrorsExitWithTwo()
    {
        const Result none = run(QStringLiteral(QUORVEX_CLI), {});
        QCOMPARE(none.exitCode, 2);
        QVERIFY(none.err.startsWith(QStringLiteral("Usage: ")));

        const Result unknown = run(QStringLiteral(QUORVEX_CLI), {QStringLiteral("frobnicate")});
        QCOMPARE(unknown.exitCode, 2);
        QVERIFY(unknown.err.contains(QStringLiteral("unknown command or option 'frobnicate'")));
        QVERIFY(unknown.err.contains(QStringLiteral("--help")));
    }

    void agentStartsAndExits() { QCOMPARE(run(QStringLiteral(QUORVEX_AGENT), {}).exitCode, 0); }

    void guiStartsAndExits()
    {
#ifdef QUORVEX_GUI
        QCOMPARE(run(QStringLiteral(QUORVEX_GUI), {}).exitCode, 0);
#else
        QSKIP("built without the interactive program");
#endif
    }
};

QTEST_GUILESS_MAIN(TstPrograms)
#include "tst_programs.moc"
