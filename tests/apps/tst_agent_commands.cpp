// "quorvex-cli agent": status, deploy and uninstall on a demo network, the agent a real process;
// a computer that is not there, and usage errors.
#include "CliRun.h"
#include "platform/DemoNetwork.h"
#include "platform/NetworkFolder.h"
#include "platform/ServiceControl.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using clirun::cli;

// Tests the agent commands against a four-computer demo network in m_dir. QtTest runs the slots in
// declaration order: initTestCase, deployStatusUninstall, failuresAndUsage, and cleanupTestCase
// last.
class TstAgentCommands : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // Folder of the demo network inside m_dir, set in initTestCase and passed as --network to
    // every command that needs a network.
    QString m_net;

    // The agents still running for computers of the demo network.
    QList<qint64> runningAgents() const
    {
        // A computer without a readable services/eventlogreader.json has no agent and is skipped.
        QList<qint64> pids;
        const QDir machines(m_net + QStringLiteral("/machines"));
        for (const QString &m : machines.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile f(machines.filePath(m + QStringLiteral("/services/eventlogreader.json")));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            // JSON numbers come back as doubles, so they are converted here; a missing key reads
            // as 0.
            const qint64 pid = qint64(o.value(QLatin1String("pid")).toDouble());
            // Both the pid and the recorded startTicks go to processAlive, so a pid counts only
            // together with its start time.
            if (quorvex::platform::processAlive(
                    pid, std::uint64_t(o.value(QLatin1String("startTicks")).toDouble())))
                pids << pid;
        }
        return pids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // This side's secret store: the encrypted file in the test's own folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        // Points the session bus at a path that does not exist, so the test never uses the
        // desktop's real bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        m_net = m_dir.filePath(QStringLiteral("net"));
        quorvex::platform::DemoNetworkOptions options;
        // With 4 computers of 20 events each, the network stays small; deployStatusUninstall uses
        // only DC01.
        options.machines = 4;
        options.eventsPerMachine = 20;
        QString error;
        QCOMPARE(quorvex::platform::writeDemoNetwork(m_net, options, &error),
                 quorvex::platform::ERROR_SUCCESS);
    }

    void cleanupTestCase()
    {
        // Leftover agents are killed before the check fails, so a failed run leaves no processes
        // behind.
        const QList<qint64> left = runningAgents();
        for (qint64 pid : left)
            ::kill(pid_t(pid), SIGKILL);
        QVERIFY2(left.isEmpty(), "agents were left running");
    }

    void deployStatusUninstall()
    {
        const QStringList where{QStringLiteral("--network"), m_net};
        auto r = cli(QStringList{QStringLiteral("agent"), QStringLiteral("deploy"),
                                 QStringLiteral("--machine"), QStringLiteral("DC01")} +
                     where);
        // Any install text that went to standard error is shown when the exit code is not 0.
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("DC01: Install Completed Sucessfully\n"));

        r = cli(QStringList{QStringLiteral("agent"), QStringLiteral("status"), QStringLiteral("--machine"),
                            QStringLiteral("DC01")} +
                where);
        QCOMPARE(r.exitCode, 0);
        // Only the start is compared, because the process id after "(process " changes from run to
        // run.
        QVERIFY2(
            r.out.startsWith(QStringLiteral("DC01: current agent registered, service running (process ")),
            qPrintable(r.out));
        // Only DC01 was deployed, so exactly one agent may be alive.
        QCOMPARE(runningAgents().size(), 1);

        r = cli(QStringList{QStringLiteral("agent"), QStringLiteral("uninstall"), QStringLiteral("--machine"),
                            QStringLiteral("DC01")} +
                where);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(r.out, QStringLiteral("DC01: Uninstall Completed Sucessfully\n"));
        // Uninstall must also end the agent process, not just unregister it.
        QVERIFY(runningAgents().isEmpty());
        r = cli(QStringList{QStringLiteral("agent"), QStringLiteral("status"), QStringLiteral("--machine"),
                            QStringLiteral("DC01")} +
                where);
        QCOMPARE(r.out, QStringLiteral("DC01: no current agent registered, no service\n"));
    }

    void failuresAndUsage()
    {
        auto r = cli({QStringLiteral("agent"), QStringLiteral("deploy"), QStringLiteral("--machine"),
                      QStringLiteral("NOSUCH"), QStringLiteral("--network"), m_net});
        // An unknown computer is a runtime failure (1), not a usage error.
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("Unable to Install Event Service onto Machine: \"NOSUCH\"")),
                 qPrintable(r.err));
        // Without --machine the command is a usage error: exit code 2.
        r = cli({QStringLiteral("agent"), QStringLiteral("deploy")});
        QCOMPARE(r.exitCode, 2);
        // "restart" is not an agent subcommand, so this is also exit 2.
        r = cli({QStringLiteral("agent"), QStringLiteral("restart"), QStringLiteral("--machine"),
                 QStringLiteral("X")});
        QCOMPARE(r.exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TstAgentCommands)
#include "tst_agent_commands.moc"
