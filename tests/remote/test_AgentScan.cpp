// Scans of a demo network with "Use DCOM Service" on: the agent deployed on each computer as a
// real process, the rows the same as a direct scan stores, an agent killed while its computer
// is read.
#include "RemoteFixture.h"
#include "acquisition/ScanThreads.h"
#include "foundation/LogZul.h"
#include "platform/DemoNetwork.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QSqlQuery>

#include <condition_variable>
#include <mutex>

namespace quorvex::test {
namespace {

namespace pf = quorvex::platform;
using store::TSessionDM;

// Passed to every scan thread this file starts.
constexpr int kPingMs = 200;

class AgentScanTest : public ::testing::Test
{
protected:
    // Sets up six demo machines with 300 events each, written to net and used as the platform's
    // network. Failures here are expected rather than asserted, so construction continues and the
    // test fails. Agent settings match RemoteFixture's.
    AgentScanTest()
    {
        pf::DemoNetworkOptions options;
        options.machines = 6;
        options.eventsPerMachine = 300;
        QString error;
        EXPECT_EQ(pf::writeDemoNetwork(m_dir.filePath(QStringLiteral("net")), options, &error),
                  pf::ERROR_SUCCESS)
            << error.toStdString();
        EXPECT_TRUE(pf::useNetworkFolder(m_dir.filePath(QStringLiteral("net")), &error))
            << error.toStdString();
        remote::AgentDeploymentSettings settings;
        settings.agentProgram = QStringLiteral(QUORVEX_AGENT);
        const QString folder = m_dir.filePath(QStringLiteral("secrets"));
        settings.secretStore = [folder] { return std::make_unique<pf::FileSecretStore>(folder); };
        remote::SetAgentDeploymentSettings(settings);
    }
    // Kills each agent service process still running and waits up to 30 seconds for each before
    // clearing the platform.
    ~AgentScanTest() override
    {
        const auto scm = std::dynamic_pointer_cast<pf::NetworkServiceControl>(pf::platform().services);
        for (qint64 pid : scm->runningServiceProcesses()) {
            ::kill(pid_t(pid), SIGKILL);
            QDeadlineTimer deadline(30000);
            while (pf::processAlive(pid) && !deadline.hasExpired())
                QThread::msleep(5);
        }
        pf::setPlatform({});
        remote::SetAgentDeploymentSettings({});
    }

    // Each database lives in its own subfolder. Every event log is switched on so a scan reads
    // them all, and UseDCOMSvc is bound to 1 or 0.
    QString database(const QString &name, bool useAgent)
    {
        const QString file = m_dir.filePath(name + QStringLiteral("/Quorvex.db"));
        TSessionDM ui(TSessionDM::Instance::UserInterface, file);
        ui.OpenDatabase();
        ui.OpenTables();
        ui.ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
        ui.ExecSQL(QStringLiteral("UPDATE Options SET UseDCOMSvc = ?"), {useAgent ? 1 : 0});
        return file;
    }

    static void run(acquisition::TBaseThread &thread, acquisition::EventLogAccessFactory factory)
    {
        thread.setAccessFactory(std::move(factory));
        // The end of the run handed over through std primitives too: the thread sanitizer does
        // not see QThread::wait() join, and would take the run's results for racing reads.
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        // DirectConnection runs the lambda in the scan thread as it finishes, so done is set under
        // the mutex by the finishing thread itself.
        QObject::connect(
            &thread, &QThread::finished, &thread,
            [&] {
                std::lock_guard lock(mutex);
                done = true;
                ended.notify_all();
            },
            Qt::DirectConnection);
        thread.start();
        // Waits at most 300 seconds, so a hung scan fails here instead of blocking the suite.
        ASSERT_TRUE(thread.wait(300000));
        {
            std::unique_lock lock(mutex);
            ended.wait(lock, [&] { return done; });
        }
        // A run that ends with an error message fails even if rows were stored.
        EXPECT_EQ(thread.ErrorMessage(), QString());
    }

    // Every stored event but its texts, which depend on where they were formatted.
    static QStringList rows(const QString &file, int *formatted = nullptr)
    {
        TSessionDM ui(TSessionDM::Instance::UserInterface, file);
        ui.OpenDatabase();
        QSqlQuery q = store::runStatement(
            ui.database(),
            QStringLiteral("SELECT m.MachineName, l.LogName, e.GeneratedDate, e.GeneratedTime, e.EventID, "
                           "e.EventType, e.SourceName, e.ComputerSource, e.UserSID, e._Message FROM Events e "
                           "JOIN Machines m ON m.ID = e.MachineID JOIN EventLogs l ON l.ID = e.EventLogID "
                           "ORDER BY m.MachineName, l.LogName, e.GeneratedDate, e.GeneratedTime, e.ID"));
        QStringList out;
        int withText = 0;
        while (q.next()) {
            QStringList fields;
            // The first nine fields form the row. MachineName comes first, so the kill test can
            // pick a computer's rows by the name followed by a pipe.
            for (int i = 0; i < 9; ++i)
                fields << q.value(i).toString();
            out << fields.join(u'|');
            // A message containing could not be found counts as unformatted; any other message
            // counts as formatted.
            withText += q.value(9).toString().contains(QStringLiteral("could not be found")) ? 0 : 1;
        }
        if (formatted)
            *formatted = withText;
        return out;
    }

    // Returns all machine ids, so the later update covers every computer.
    static QList<int> machineIds(const QString &file)
    {
        TSessionDM ui(TSessionDM::Instance::UserInterface, file);
        ui.OpenDatabase();
        QSqlQuery q = store::runStatement(ui.database(), QStringLiteral("SELECT ID FROM Machines"));
        QList<int> ids;
        while (q.next())
            ids << q.value(0).toInt();
        return ids;
    }

    QTemporaryDir m_dir;
};

TEST_F(AgentScanTest, UseDCOMServiceStoresTheRowsOfADirectScan)
{
    // Both scans use AgentAccessFactory; only the UseDCOMSvc option stored in each database
    // differs.
    const QString direct = database(QStringLiteral("direct"), false);
    {
        acquisition::TRefreshAllMachinesThread thread(QString(), 0, kPingMs, direct);
        run(thread, remote::AgentAccessFactory());
    }
    const QString viaAgent = database(QStringLiteral("agent"), true);
    acquisition::TRefreshAllMachinesThread thread(QString(), 0, kPingMs, viaAgent);
    run(thread, remote::AgentAccessFactory());

    int directTexts = 0;
    int agentTexts = 0;
    const QStringList expected = rows(direct, &directTexts);
    // With 300 events per machine, more than 300 rows means events from more than one computer, so
    // an empty or tiny scan cannot match by accident.
    ASSERT_GT(expected.size(), 300);
    EXPECT_EQ(rows(viaAgent, &agentTexts), expected);
    // Formatted where the message files are, the agent's texts are found at least as often.
    EXPECT_GE(agentTexts, directTexts);
    // The agent scan must have read every computer completely.
    EXPECT_EQ(thread.Summary().incomplete, 0) << thread.Summary().text().toStdString();
}

// Opens the logs through another access object; kills the agent of one computer as its second
// log is opened.
class KillingAccess final : public acquisition::TBaseEventLog
{
public:
    // The base takes the inner object's machine name, so killAgent addresses the same computer.
    KillingAccess(std::unique_ptr<acquisition::TBaseEventLog> inner, bool kill)
        : TBaseEventLog(inner->MachineName())
        , m_inner(std::move(inner))
        , m_kill(kill)
    {}
    bool Connect() override { return sync(m_inner->Connect()); }
    bool Disconnect() override { return sync(m_inner->Disconnect()); }
    bool CheckInstalledDCOMService(int a, const QString &s) override
    {
        return sync(m_inner->CheckInstalledDCOMService(a, s));
    }
    bool UninstallService(bool r, const QString &s) override { return sync(m_inner->UninstallService(r, s)); }
    bool IsServiceInstalled() override { return sync(m_inner->IsServiceInstalled()); }
    bool OpenEventLogData(const QString &log, int &count) override
    {
        // The kill happens before the second open is forwarded, so that open and every call after
        // it meet a dead agent. m_opens only counts when m_kill is set.
        if (m_kill && ++m_opens == 2)
            killAgent();
        const bool ok = m_inner->OpenEventLogData(log, count);
        // LogAbsent is copied along with the error text, so the scan sees the inner object's
        // state.
        m_logAbsent = m_inner->LogAbsent();
        return sync(ok);
    }
    bool CloseEventLogData() override { return sync(m_inner->CloseEventLogData()); }
    bool ReadEventLogRecord(std::uint32_t &n, QDateTime &t, int &id, int &type, QString &c, QString &s,
                            QString &m, QString &msg, QString &sid) override
    {
        return sync(m_inner->ReadEventLogRecord(n, t, id, type, c, s, m, msg, sid));
    }
    bool ClearEventLog(const QString &log, const QString &backup) override
    {
        return sync(m_inner->ClearEventLog(log, backup));
    }

private:
    // Every forwarded call copies the inner error text, so the scan reads the failure reason from
    // this wrapper.
    bool sync(bool result)
    {
        m_errorText = m_inner->ErrorText();
        return result;
    }
    // Gets the agent's process id from this computer's service manager and closes both handles. It
    // then sends SIGKILL and waits up to 30 seconds for the exit. A failed assertion only leaves
    // this function.
    void killAgent()
    {
        pf::ScHandle manager = 0;
        pf::ScHandle service = 0;
        auto &scm = *pf::platform().services;
        ASSERT_EQ(scm.openManager(MachineName(), manager), pf::ERROR_SUCCESS);
        ASSERT_EQ(scm.openService(manager, remote::kAgentServiceName, service), pf::ERROR_SUCCESS);
        pf::ServiceStatus status;
        scm.queryStatus(service, status);
        scm.closeHandle(service);
        scm.closeHandle(manager);
        ASSERT_GT(status.processId, 0);
        ::kill(pid_t(status.processId), SIGKILL);
        QDeadlineTimer deadline(30000);
        while (pf::processAlive(status.processId) && !deadline.hasExpired())
            QThread::msleep(5);
    }

    std::unique_ptr<acquisition::TBaseEventLog> m_inner;
    bool m_kill;
    // Counts OpenEventLogData calls on this computer.
    int m_opens = 0;
};

TEST_F(AgentScanTest, AgentKilledWhileReadingFailsOnlyItsComputerAndTheUpdateCompletesIt)
{
    const QString direct = database(QStringLiteral("direct"), false);
    {
        acquisition::TRefreshAllMachinesThread thread(QString(), 0, kPingMs, direct);
        run(thread, remote::AgentAccessFactory());
    }
    const QStringList expected = rows(direct);

    const QString viaAgent = database(QStringLiteral("agent"), true);
    QString victim;
    {
        acquisition::TRefreshAllMachinesThread thread(QString(), 0, kPingMs, viaAgent);
        run(thread,
            [&victim](const QString &machine, bool useAgent) -> std::unique_ptr<acquisition::TBaseEventLog> {
                // Only the first computer requested with useAgent becomes the victim. The lambda
                // writes victim through its reference capture, so every later call sees it set.
                const bool kill = useAgent && victim.isEmpty();
                if (kill)
                    victim = machine;
                return std::make_unique<KillingAccess>(remote::AgentAccessFactory()(machine, useAgent), kill);
            });
        ASSERT_FALSE(victim.isEmpty());
        // Its computer is the one not read completely; the switched-off and refusing computers of
        // the demo are reported as in any scan.
        EXPECT_EQ(thread.Summary().incomplete, 1) << thread.Summary().text().toStdString();
        bool victimReported = false;
        for (const acquisition::ScanProblem &p : thread.Summary().problems)
            victimReported = victimReported || p.machine == victim;
        EXPECT_TRUE(victimReported);
    }
    QStringList partial = rows(viaAgent);
    // Keeps only rows whose first field is not the victim's name.
    const auto others = [&victim](const QStringList &all) {
        QStringList out;
        for (const QString &r : all)
            if (!r.startsWith(victim + u'|'))
                out << r;
        return out;
    };
    EXPECT_EQ(others(partial), others(expected)); // the computers after it were still read
    // The victim lost rows when its agent died.
    EXPECT_LT(partial.size(), expected.size());

    // Updates every machine through fresh agents. Afterwards the rows must equal the direct scan
    // exactly, so the victim's rows that were already stored must not be stored twice.
    acquisition::TUpdateMachinesThread update(QString(), 0, kPingMs, machineIds(viaAgent), -1, viaAgent);
    run(update, remote::AgentAccessFactory());
    EXPECT_EQ(rows(viaAgent), expected); // nothing doubled, nothing missing
}

} // namespace
} // namespace quorvex::test
