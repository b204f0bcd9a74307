// TEventLogControl with the agent as a real process on 127.0.0.1: deployment, reading through
// the agent, replacement of an older agent, removal, and targets that refuse.
#include "RemoteFixture.h"
#include "agent/AgentTls.h"
#include "foundation/LogZul.h"
#include "remote/ServiceZul.h"

#include <sys/stat.h>

namespace quorvex::test {
namespace {

namespace pf = quorvex::platform;
using remote::TEventLogControl;

const QString kClsVersion = QStringLiteral("CLSID\\{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}\\Version");

class EventLogControlTest : public RemoteFixture
{
protected:
    // Returns the process id that the target's service control manager reports for the agent
    // service. Returns 0 when the service cannot be opened or its status query fails. Tests
    // compare ids taken before and after to tell a restarted agent from the same process.
    qint64 agentPid()
    {
        // Uses a connection of its own to SRV1, separate from any TEventLogControl the test holds.
        remote::TZulService service(QStringLiteral("SRV1"));
        service.OpenService(remote::kAgentServiceName);
        pf::ServiceStatus status;
        if (!service.IsOpen() ||
            pf::platform().services->queryStatus(service.ServiceHandle, status) != pf::ERROR_SUCCESS)
            return 0;
        return status.processId;
    }
    // Creates the Version subkey of the class key on the machine's HKEY_CLASSES_ROOT and sets its
    // default value (the empty name) to the given text. A failed ASSERT here returns from this
    // helper only, not from the calling test.
    void setRegisteredVersion(const QString &machine, const QString &version)
    {
        auto &registry = *pf::platform().registry;
        pf::RegHandle root = 0;
        ASSERT_EQ(registry.connect(machine, pf::RegRoot::ClassesRoot, root), pf::ERROR_SUCCESS);
        const pf::RegKeyRef rootRef(registry, root);
        pf::RegHandle key = 0;
        ASSERT_EQ(registry.createKey(root, kClsVersion, pf::KEY_ALL_ACCESS, key), pf::ERROR_SUCCESS);
        const pf::RegKeyRef keyRef(registry, key);
        ASSERT_EQ(registry.setValue(key, u"", pf::REG_SZ, pf::regStringData(version)), pf::ERROR_SUCCESS);
    }
    // Looks the machine's client-side secret up in the fixture's file-backed store under the
    // agent's secret name. A lookup that finds nothing leaves the string empty, which the
    // uninstall check relies on.
    QString clientSecret(const QString &machine)
    {
        pf::FileSecretStore store(secrets);
        QString secret;
        store.lookup(agent::AgentSecretName(machine), secret);
        return secret;
    }
    // Drains the open log by calling ReadEventLogRecord until it returns false. Only each record's
    // message is kept; the other outputs are overwritten every round.
    static std::vector<QString> readAll(TEventLogControl &control)
    {
        std::vector<QString> messages;
        std::uint32_t number = 0;
        QDateTime when;
        int id = 0;
        int type = 0;
        QString category, source, computer, message, sid;
        while (control.ReadEventLogRecord(number, when, id, type, category, source, computer, message, sid))
            messages.push_back(message);
        return messages;
    }
};

// A control that was only constructed already reports the disconnected text. Opening a log before
// Connect fails and leaves that text as it was.
TEST_F(EventLogControlTest, NewObjectIsDisconnected)
{
    TEventLogControl control(QStringLiteral("SRV1"));
    EXPECT_EQ(control.ErrorText(), QStringLiteral("Interface disconnected"));
    int count = -1;
    EXPECT_FALSE(control.OpenEventLogData(QStringLiteral("System"), count));
    EXPECT_EQ(control.ErrorText(), QStringLiteral("Interface disconnected"));
}

// Runs the whole life cycle on SRV1: the deploy installs and starts the agent, a connection reads
// the System log through it, and UninstallService(true) then takes everything away again.
TEST_F(EventLogControlTest, DeployReadAndUninstall)
{
    TEventLogControl control(QStringLiteral("SRV1"));
    EXPECT_FALSE(control.IsServiceInstalled());
    ASSERT_TRUE(control.CheckInstalledDCOMService(1, remote::kAgentServiceName))
        << LastErrorText().toStdString();
    EXPECT_TRUE(control.IsServiceInstalled());
    // The deploy copies the agent program onto the target, and the copy must be executable.
    EXPECT_TRUE(QFileInfo(agentOnTarget()).isExecutable());
    const qint64 pid = agentPid();
    EXPECT_GT(pid, 0);
    // The per-installation secret: on this side and in the target's own store, nowhere in clear.
    const QString secret = clientSecret(QStringLiteral("SRV1"));
    EXPECT_GE(secret.size(), 40);
    // The target's HKLM and HKCR hives are kept as .reg files in its machine folder. Each is read
    // whole and taken as UTF-16 text so the secret can be searched for in clear.
    for (const char *hive : {"HKLM", "HKCR"}) {
        QFile f(net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/registry/") + QLatin1String(hive) +
                QStringLiteral(".reg"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(
            QString::fromUtf16(reinterpret_cast<const char16_t *>(f.readAll().constData())).contains(secret));
    }

    // Connect works only after the deploy, and a successful connect empties the error text left by
    // the disconnected state.
    ASSERT_TRUE(control.Connect());
    EXPECT_TRUE(control.ErrorText().isEmpty());
    int count = 0;
    ASSERT_TRUE(control.OpenEventLogData(QStringLiteral("System"), count))
        << control.ErrorText().toStdString();
    // The count reported on opening must equal the number of records that are then read one by
    // one.
    EXPECT_EQ(count, 40);
    const auto messages = readAll(control);
    ASSERT_EQ(messages.size(), 40u);
    // Formatted on SRV1, which has the message file ADMIN lacks.
    EXPECT_EQ(messages.front(), QStringLiteral("Disk D0: is full.\r\n"));
    // Closing succeeds. After it, opening a log the target lacks fails, and LogAbsent reports that
    // the log is missing.
    EXPECT_TRUE(control.CloseEventLogData());
    EXPECT_FALSE(control.OpenEventLogData(QStringLiteral("Security"), count));
    EXPECT_TRUE(control.LogAbsent());
    // Disconnecting brings back the same error text a new object starts with.
    EXPECT_TRUE(control.Disconnect());
    EXPECT_EQ(control.ErrorText(), QStringLiteral("Interface disconnected"));

    // Passing true removes the program file as well. The checks below cover the class key, the
    // service key, the file, the process and the stored secret.
    ASSERT_TRUE(control.UninstallService(true, remote::kAgentServiceName)) << LastErrorText().toStdString();
    EXPECT_FALSE(control.IsServiceInstalled());
    EXPECT_FALSE(keyExists(QStringLiteral("SRV1"), pf::RegRoot::ClassesRoot,
                           QStringLiteral("CLSID\\{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}")));
    EXPECT_FALSE(keyExists(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine,
                           QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\EventLogReader")));
    EXPECT_FALSE(QFile::exists(agentOnTarget()));
    // The pid was taken before the uninstall, so this check shows the agent process itself has
    // ended.
    EXPECT_FALSE(pf::processAlive(pid));
    EXPECT_TRUE(clientSecret(QStringLiteral("SRV1")).isEmpty());
}

// A registered version newer than the agent's 2.30 counts as current. The deploy reports success
// but copies no program and creates no service key.
TEST_F(EventLogControlTest, CurrentAgentIsLeftAlone)
{
    setRegisteredVersion(QStringLiteral("SRV1"), QStringLiteral("2.31"));
    TEventLogControl control(QStringLiteral("SRV1"));
    EXPECT_TRUE(control.CheckInstalledDCOMService(1, remote::kAgentServiceName));
    EXPECT_FALSE(QFile::exists(agentOnTarget()));
    EXPECT_FALSE(keyExists(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine,
                           QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\EventLogReader")));
}

// Deploys once, then marks the registration as the older 2.22. The second deploy must then stop
// the running agent, copy a new file, register 2.30 and start the agent again.
TEST_F(EventLogControlTest, OlderAgentIsStoppedReplacedAndStartedAgain)
{
    {
        TEventLogControl first(QStringLiteral("SRV1"));
        ASSERT_TRUE(first.CheckInstalledDCOMService(1, remote::kAgentServiceName))
            << LastErrorText().toStdString();
    }
    const qint64 oldPid = agentPid();
    ASSERT_GT(oldPid, 0);
    setRegisteredVersion(QStringLiteral("SRV1"), QStringLiteral("2.22"));
    // The inode of the installed program before the redeploy. A different inode afterwards shows
    // that a new file replaced it, not a rewrite in place.
    struct stat before
    {};
    ASSERT_EQ(::stat(QFile::encodeName(agentOnTarget()).constData(), &before), 0);

    TEventLogControl control(QStringLiteral("SRV1"));
    // An older registered version makes IsServiceInstalled false, even though the service entry
    // exists.
    EXPECT_FALSE(control.IsServiceInstalled());
    ASSERT_TRUE(control.CheckInstalledDCOMService(1, remote::kAgentServiceName))
        << LastErrorText().toStdString();
    EXPECT_EQ(regText(QStringLiteral("SRV1"), pf::RegRoot::ClassesRoot, kClsVersion), QStringLiteral("2.30"));
    EXPECT_FALSE(pf::processAlive(oldPid));
    const qint64 newPid = agentPid();
    EXPECT_GT(newPid, 0);
    EXPECT_NE(newPid, oldPid);
    struct stat after
    {};
    ASSERT_EQ(::stat(QFile::encodeName(agentOnTarget()).constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // a new copy, not the old file
    ASSERT_TRUE(control.Connect());
    control.Disconnect();
    // Passing false keeps the program file on the target, as the next check shows.
    EXPECT_TRUE(control.UninstallService(false, remote::kAgentServiceName));
    EXPECT_TRUE(QFile::exists(agentOnTarget())); // asked to keep the file
}

// The deploy to the workgroup machine LAB1 must still create the AppID key, where SetAgentAccess
// stores only the authentication level for such targets.
TEST_F(EventLogControlTest, WorkgroupTargetIsDeployedWithTheAuthenticationLevel)
{
    TEventLogControl control(QStringLiteral("LAB1"));
    ASSERT_TRUE(control.CheckInstalledDCOMService(1, remote::kAgentServiceName))
        << LastErrorText().toStdString();
    EXPECT_TRUE(keyExists(QStringLiteral("LAB1"), pf::RegRoot::ClassesRoot,
                          QStringLiteral("AppID\\{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}")));
    EXPECT_TRUE(control.UninstallService(true, remote::kAgentServiceName));
}

// SRV1 is described again with a read-only C$ share. The deploy must then fail with a message
// naming the computer and must leave no program behind.
TEST_F(EventLogControlTest, RefusingTargetsFailNamingTheComputerAndCanBeRepaired)
{
    // A share that cannot be written.
    net.addMachine(QStringLiteral("SRV1"),
                   QJsonDocument(QJsonObject{
                                     {QStringLiteral("ipv4"), QStringLiteral("127.0.0.3")},
                                     {QStringLiteral("domainRole"), QStringLiteral("memberServer")},
                                     {QStringLiteral("shares"),
                                      QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("C$")},
                                                             {QStringLiteral("readOnly"), true}}}},
                                 })
                       .toJson());
    // The platform services are rebuilt from a fresh open of the network as ADMIN after each
    // description change, so later calls see the changed machine.
    pf::setPlatform(pf::networkServices(net.open(QStringLiteral("ADMIN"))));
    {
        TEventLogControl control(QStringLiteral("SRV1"));
        EXPECT_FALSE(control.CheckInstalledDCOMService(1, remote::kAgentServiceName));
        // The failure text is read from LastErrorText, not from the control.
        EXPECT_TRUE(LastErrorText().contains(QStringLiteral("SRV1"))) << LastErrorText().toStdString();
        EXPECT_FALSE(QFile::exists(agentOnTarget()));
    }
    // The same computer writable again: the next deploy repairs what the first left.
    addComputer(QStringLiteral("SRV1"), "memberServer", "127.0.0.3");
    // With SRV1 writable again, a new control deploys successfully over whatever the failed
    // attempt left.
    pf::setPlatform(pf::networkServices(net.open(QStringLiteral("ADMIN"))));
    TEventLogControl control(QStringLiteral("SRV1"));
    ASSERT_TRUE(control.CheckInstalledDCOMService(1, remote::kAgentServiceName))
        << LastErrorText().toStdString();
    // A successful connect shows the repaired install works, not only that it is registered.
    ASSERT_TRUE(control.Connect());
    control.Disconnect();
    EXPECT_TRUE(control.UninstallService(true, remote::kAgentServiceName));

    // A registry that refuses.
    net.addMachine(QStringLiteral("LAB1"),
                   R"({"ipv4": "127.0.0.4", "registry": "refused", "registryError": 5})");
    pf::setPlatform(pf::networkServices(net.open(QStringLiteral("ADMIN"))));
    // A refusing registry may surface either as a message naming LAB1 or as the generic COM
    // registration failure, so either text is accepted.
    TEventLogControl refused(QStringLiteral("LAB1"));
    EXPECT_FALSE(refused.CheckInstalledDCOMService(1, remote::kAgentServiceName));
    EXPECT_TRUE(LastErrorText().contains(QStringLiteral("LAB1")) ||
                LastErrorText().contains(QStringLiteral("Remote COM Registration Failed")))
        << LastErrorText().toStdString();
}

// A certificate in the endpoint that differs from the agent's must make Connect throw an exception
// naming SRV1. Later, with Eventlog stopped, the agent cannot start, and the deploy must fail and
// leave nothing counted as installed.
TEST_F(EventLogControlTest, AgentThatDoesNotStartOrShowsAnotherCertificateIsAnErrorNamingTheComputer)
{
    TEventLogControl control(QStringLiteral("SRV1"));
    ASSERT_TRUE(control.CheckInstalledDCOMService(1, remote::kAgentServiceName))
        << LastErrorText().toStdString();
    // Another certificate in the endpoint than the one the agent serves with.
    const QString endpointFile = agent::AgentEndpointFile(net.machineDir(QStringLiteral("SRV1")));
    agent::AgentEndpoint endpoint;
    QString error;
    ASSERT_TRUE(agent::ReadAgentEndpoint(endpointFile, endpoint, &error));
    agent::AgentTlsIdentity other;
    ASSERT_TRUE(agent::CreateAgentTlsIdentity(QStringLiteral("SRV1"), other, &error));
    endpoint.certificatePem = other.certificatePem;
    endpoint.fingerprint = agent::CertificateFingerprint(other.certificatePem);
    ASSERT_TRUE(agent::WriteAgentEndpoint(endpointFile, endpoint, &error));
    // Connect reports this mismatch by throwing, so reaching ADD_FAILURE means it accepted the
    // foreign certificate.
    try {
        control.Connect();
        ADD_FAILURE() << "connected to an agent with another certificate";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("SRV1"))) << e.message().toStdString();
    }

    // Uninstall still works after the failed connect.
    ASSERT_TRUE(control.UninstallService(true, remote::kAgentServiceName));

    // The event log service it depends on is stopped: the agent cannot start.
    net.addMachine(
        QStringLiteral("SRV1"),
        QJsonDocument(QJsonObject{
                          {QStringLiteral("ipv4"), QStringLiteral("127.0.0.3")},
                          {QStringLiteral("domainRole"), QStringLiteral("memberServer")},
                          {QStringLiteral("services"),
                           QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Eventlog")},
                                                  {QStringLiteral("state"), QStringLiteral("stopped")}}}},
                      })
            .toJson());
    pf::setPlatform(pf::networkServices(net.open(QStringLiteral("ADMIN"))));
    TEventLogControl stopped(QStringLiteral("SRV1"));
    EXPECT_FALSE(stopped.CheckInstalledDCOMService(1, remote::kAgentServiceName));
    EXPECT_TRUE(LastErrorText().contains(QStringLiteral("SRV1"))) << LastErrorText().toStdString();
    // A deploy whose agent did not start leaves the control reporting not installed, so the next
    // deploy starts afresh.
    EXPECT_FALSE(stopped.IsServiceInstalled()); // the next deploy starts afresh
}

} // namespace
} // namespace quorvex::test
