/*
 * Tests NetworkFolder, the reader that turns a directory into a simulated network: network.json
 * lists providers, domains and computers, and each machines/NAME folder holds a machine.json,
 * event logs, registry files and drive contents. NetworkFolder::open parses network.json and fails
 * with a message naming file, line and JSON path, while a bad machine.json does not stop open but
 * makes only that computer unreadable. Lookups ignore case and leading backslashes and return
 * shared MachineInfo objects. Further tests cover path mapping into drives, the check report and
 * the default folder location.
 */
#include "NetworkFixture.h"
#include "platform/NetworkFolder.h"

#include <QDir>
#include <gtest/gtest.h>

#include <thread>

#include <sys/stat.h>

using namespace quorvex::platform;
using quorvex::test::NetworkFixture;

namespace {

// Converts to std::string so gtest can print Qt strings in failure messages.
std::string s(const QString &text)
{
    return text.toStdString();
}

// A network with a domain, a workgroup and a computer listed without a folder.
std::shared_ptr<const NetworkFolder> smallNetwork(NetworkFixture &net)
{
    // Given in lower case; the folder reports it as ADMIN.
    net.setLocalMachine(QStringLiteral("admin"));
    // SRV1 is written with leading backslashes here and is stored as plain SRV1.
    net.addDomain(kLanManProviderName, QStringLiteral("CORP"),
                  {QStringLiteral("ADMIN"), QStringLiteral("\\\\SRV1")},
                  QJsonObject{{QStringLiteral("dnsName"), QStringLiteral("Corp.Example.com")}});
    // ADMIN is listed here too: its domain is the first listing, CORP.
    net.addDomain(kLanManProviderName, QStringLiteral("LAB"),
                  {QStringLiteral("PC9"), QStringLiteral("GONE"), QStringLiteral("admin")},
                  QJsonObject{{QStringLiteral("type"), QStringLiteral("workgroup")}});
    // A provider with no domains, marked unavailable; it appears with ERROR_NO_NETWORK as its open
    // error.
    net.setProvider(QStringLiteral("Web Client Network"), QJsonObject{{QStringLiteral("unavailable"), true}});
    net.addMachine(QStringLiteral("ADMIN"));
    // SRV1 sets most machine.json keys; the test below checks how each one is read.
    net.addMachine(QStringLiteral("SRV1"), R"({
        "ipv4": "10.0.0.2",
        "answersPing": true,
        "roundTripMs": 7,
        "registry": "needsConnection",
        "os": {"name": "Windows Server 2003", "version": "5.2", "build": 3790},
        "domainRole": "memberServer",
        "currentUserSid": "S-1-5-21-1-2-3-1001",
        "environment": {"USERPROFILE": "C:\\Documents and Settings\\alice"}
    })");
    // PC9's full name comes from its own fqdn, since LAB has no DNS name.
    net.addMachine(QStringLiteral("PC9"),
                   R"({"ipv4": "10.0.1.9", "fqdn": "PC9.Lab.Example.com", "answersPing": false})");
    return net.open();
}

} // namespace

TEST(NetworkFolder, ReadsProvidersDomainsAndComputersInFileOrder)
{
    NetworkFixture net;
    const auto folder = smallNetwork(net);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->localMachine(), QStringLiteral("ADMIN"));
    // Two providers: the LanMan one from addDomain and the unavailable Web Client.
    ASSERT_EQ(folder->providers().size(), 2);
    const NetProvider &lanman = folder->providers()[0];
    EXPECT_EQ(lanman.name, kLanManProviderName);
    EXPECT_EQ(lanman.netType, WNNC_NET_LANMAN);
    ASSERT_EQ(lanman.domains.size(), 2);
    EXPECT_EQ(lanman.domains[0].computers, (QStringList{QStringLiteral("ADMIN"), QStringLiteral("SRV1")}));
    EXPECT_FALSE(lanman.domains[0].workgroup);
    EXPECT_TRUE(lanman.domains[1].workgroup);
    // Each domain carries the line it was declared on; LAB comes after CORP.
    EXPECT_GT(lanman.domains[1].line, lanman.domains[0].line);
    EXPECT_EQ(folder->providers()[1].errors.openError, ERROR_NO_NETWORK);
    // Only computers with a folder are named, alphabetically rather than in addMachine order; GONE
    // has none.
    EXPECT_EQ(folder->machineNames(),
              (QStringList{QStringLiteral("ADMIN"), QStringLiteral("PC9"), QStringLiteral("SRV1")}));
}

TEST(NetworkFolder, FindsComputersWithoutRegardToCaseOrBackslashes)
{
    NetworkFixture net;
    const auto folder = smallNetwork(net);
    ASSERT_TRUE(folder);
    const auto srv = folder->machine(u"\\\\srv1");
    ASSERT_TRUE(srv);
    // Both spellings return the same shared object, not two copies.
    EXPECT_EQ(srv, folder->machine(u"SRV1"));
    EXPECT_EQ(srv->name, QStringLiteral("SRV1"));
    // An empty name means the local machine.
    EXPECT_EQ(folder->machine(u"")->name, QStringLiteral("ADMIN"));
    EXPECT_TRUE(folder->isLocal(u"\\\\Admin"));
    EXPECT_TRUE(folder->isLocal(u""));
    EXPECT_FALSE(folder->isLocal(u"SRV1"));

    QString error;
    // An unknown name returns null and writes a message naming it into the optional error string.
    EXPECT_FALSE(folder->machine(u"NOBODY", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("NOBODY"))) << s(error);
    EXPECT_FALSE(folder->machine(u"GONE")); // listed, but no folder: unknown
    // domainOf works from the listings alone, so GONE still has a domain.
    EXPECT_EQ(folder->domainOf(u"gone")->name, QStringLiteral("LAB"));
    EXPECT_EQ(folder->domainOf(u"Admin")->name, QStringLiteral("CORP"));
}

TEST(NetworkFolder, ReadsMachineDescriptions)
{
    NetworkFixture net;
    const auto folder = smallNetwork(net);
    ASSERT_TRUE(folder);
    const auto srv = folder->machine(u"SRV1");
    ASSERT_TRUE(srv && srv->described);
    ASSERT_TRUE(srv->ipv4);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&*srv->ipv4);
    EXPECT_EQ(bytes[0], 10); // network byte order: first number first
    EXPECT_EQ(bytes[3], 2);
    EXPECT_EQ(srv->roundTripMs, 7u);
    EXPECT_EQ(srv->registry, RegistryAccess::NeedsConnection);
    EXPECT_EQ(srv->osBuild, 3790u);
    EXPECT_EQ(srv->domainRole, QStringLiteral("memberServer"));
    ASSERT_EQ(srv->environment.size(), 1);
    EXPECT_EQ(srv->environment[0].second, QStringLiteral("C:\\Documents and Settings\\alice"));

    const auto admin = folder->machine(u"ADMIN"); // "{}": every default
    // Defaults: pings are answered, there is no address, and the registry is reachable.
    EXPECT_TRUE(admin->answersPing);
    EXPECT_FALSE(admin->ipv4);
    EXPECT_EQ(admin->registry, RegistryAccess::Reachable);

    // Full names are lower case: the computer name joined to its domain's dnsName, as for SRV1 and
    // ADMIN.
    EXPECT_EQ(folder->fullName(*srv), QStringLiteral("srv1.corp.example.com"));
    EXPECT_EQ(folder->fullName(*folder->machine(u"PC9")), QStringLiteral("pc9.lab.example.com"));
    EXPECT_EQ(folder->fullName(*admin), QStringLiteral("admin.corp.example.com"));
    // Lookup by address finds SRV1; an address no machine has gives null.
    EXPECT_EQ(folder->machineByAddress(*srv->ipv4), srv);
    EXPECT_FALSE(folder->machineByAddress(0x01020304));
}

TEST(NetworkFolder, BadNetworkFilesNameFileLineAndProblem)
{
    struct Case
    {
        const char *json;
        const char *expected; // part of the message, after the file name
    };
    // Each bad network.json must fail open with a message that starts with the folder path and
    // contains the expected part, giving line and JSON path where one is known.
    const Case cases[] = {
        {"{\n  \"providers\": [\n    {\"name\": \"A\",,}\n  ]\n}", "network.json line 3: not valid JSON"},
        {"[1, 2]", "must hold one JSON object"},
        {"{\n \"providers\": {}\n}", "line 2 (providers): \"providers\" must be a list"},
        {"{\"providers\": [\n {\"comment\": \"x\"}\n]}", "line 2 (providers[0]): \"name\" is missing"},
        {"{\"providers\": [\n {\"name\": \"\"}\n]}", "\"name\" must not be empty"},
        {"{\"providers\": [{\"name\": \"P\",\n \"domain\": []}]}",
         "line 2 (providers[0].domain): unknown key \"domain\""},
        {"{\"providers\": [{\"name\": \"P\", \"domains\": [\n {\"name\": \"D\", \"type\": \"forest\"}]}]}",
         "\"type\" must be \"domain\" or \"workgroup\""},
        {"{\"providers\": [{\"name\": \"P\", \"domains\": [{\"name\": \"D\", \"computers\": "
         "[\n\"A\",\n\"B/C\"]}]}]}",
         "line 3 (providers[0].domains[0].computers[1]): a computer must be a name"},
        {"{\"providers\": [{\"name\": \"P\", \"openError\": -5}]}", "\"openError\" must be a whole number"},
        {"{\"localMachine\": 7}", "\"localMachine\" must be a text"},
    };
    for (const Case &c : cases) {
        NetworkFixture net;
        NetworkFixture::write(net.path() + QStringLiteral("/network.json"), c.json);
        QString error;
        EXPECT_FALSE(NetworkFolder::open(net.path(), &error)) << c.json;
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << c.json << "\n  gave: " << s(error);
        EXPECT_TRUE(error.startsWith(net.path())) << s(error);
    }

    NetworkFixture net;
    QString error;
    // An empty folder has no network.json.
    EXPECT_FALSE(NetworkFolder::open(net.path(), &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("network.json: the file does not exist"))) << s(error);
    // A pipe would make the read wait for ever.
    ASSERT_EQ(::mkfifo(QFile::encodeName(net.path() + QStringLiteral("/network.json")).constData(), 0600), 0);
    EXPECT_FALSE(NetworkFolder::open(net.path(), &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("network.json: is a pipe (FIFO), not a plain file")))
        << s(error);
    QFile::remove(net.path() + QStringLiteral("/network.json"));
    // A folder that does not exist fails as well.
    EXPECT_FALSE(NetworkFolder::open(net.path() + QStringLiteral("/missing"), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not exist"))) << s(error);
}

TEST(NetworkFolder, BadMachineFilesMakeThatComputerUnreadableOnly)
{
    struct Case
    {
        const char *json;
        const char *expected;
    };
    // Bad machine.json contents; each case writes one of them for B only.
    const Case cases[] = {
        {"{\n\"ipv4\": \"10.0.0.256\"\n}", "line 2 (ipv4): \"ipv4\" must be an address"},
        {"{\"ipv4\": \"10.0.0\"}", "\"ipv4\" must be an address"},
        {"{\n\n\"registry\": \"maybe\"}", "line 3 (registry): \"registry\" must be \"reachable\""},
        {"{\"answersPing\": \"yes\"}", "\"answersPing\" must be true or false"},
        {"{\"currentUserSid\": \"S-1-x\"}", "is not a SID"},
        {"{\"os\": \"XP\"}", "\"os\" must be an object"},
        {"{\"domainRole\": \"king\"}", "\"domainRole\" must be one of"},
        {"{\"environment\": {\"A\": 1}}", "an environment variable needs"},
        {"{\"ping\": true}", "unknown key \"ping\""},
        {"{\"roundTripMs\": 1.5}", "\"roundTripMs\" must be a whole number"},
        {"not json", "line 1: not valid JSON"},
    };
    for (const Case &c : cases) {
        NetworkFixture net;
        net.setLocalMachine(QStringLiteral("A"));
        net.addMachine(QStringLiteral("A"));
        net.addMachine(QStringLiteral("B"), c.json);
        const auto folder = net.open();
        ASSERT_TRUE(folder);
        QString error;
        // B is looked up in lower case; the failure message names machines/B/machine.json and the
        // problem.
        EXPECT_FALSE(folder->machine(u"b", &error)) << c.json;
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << c.json << "\n  gave: " << s(error);
        EXPECT_TRUE(error.contains(QStringLiteral("machines/B/machine.json"))) << s(error);
        EXPECT_TRUE(folder->machine(u"A")); // the others stay usable
        // check() reports the same message as the failed lookup.
        EXPECT_TRUE(folder->check().contains(error));
    }
}

TEST(NetworkFolder, FindsLogsAndRegistryFilesWithoutRegardToCase)
{
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("A"));
    net.addMachine(QStringLiteral("A"));
    net.addLog(QStringLiteral("A"), QStringLiteral("System"), {});
    net.addLog(QStringLiteral("A"), QStringLiteral("Directory Service"), {});
    NetworkFixture::write(net.machineDir(QStringLiteral("A")) + QStringLiteral("/registry/hklm.reg"), "x");
    const auto folder = net.open();
    const auto a = folder->machine(u"A");
    // Log names match in any case and map to the file as written, Name.evt under logs.
    EXPECT_TRUE(folder->logFile(*a, u"SYSTEM").endsWith(QStringLiteral("/logs/System.evt")));
    EXPECT_TRUE(folder->logFile(*a, u"directory service").endsWith(QStringLiteral("/Directory Service.evt")));
    EXPECT_TRUE(folder->logFile(*a, u"Application").isEmpty());
    // A name that climbs out of the logs folder is refused.
    EXPECT_TRUE(folder->logFile(*a, u"../A/logs/System").isEmpty());
    // logNames lists the logs without extension, sorted.
    EXPECT_EQ(folder->logNames(*a),
              (QStringList{QStringLiteral("Directory Service"), QStringLiteral("System")}));
    EXPECT_TRUE(
        folder->registryFile(*a, RegRoot::LocalMachine).endsWith(QStringLiteral("/registry/hklm.reg")));
    EXPECT_TRUE(folder->registryFile(*a, RegRoot::Users).endsWith(QStringLiteral("/registry/HKU.reg")));
    EXPECT_TRUE(folder->registryFile(*a, RegRoot::CurrentUser).isEmpty());
}

TEST(NetworkFolder, MapsWindowsPathsIntoTheComputersDrives)
{
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("A"));
    net.addDomain(kLanManProviderName, QStringLiteral("CORP"), {QStringLiteral("A")},
                  QJsonObject{{QStringLiteral("dnsName"), QStringLiteral("corp.example.com")}});
    net.addMachine(QStringLiteral("A"));
    // Only this spelling exists on disk; the cases below reach it with other letter case and
    // separators.
    net.writeDriveFile(QStringLiteral("A"), QStringLiteral("Windows/system32/EvtMsg.dll"), "MZ");
    const auto folder = net.open();
    const auto a = folder->machine(u"A");
    const QString drive = net.machineDir(QStringLiteral("A")) + QStringLiteral("/drives/C");
    struct Case
    {
        const char16_t *path;
        QString expected;
    };
    // Drive paths, UNC paths to the computer's own C$ share by short or DNS name, and paths that
    // must map to nothing.
    const Case cases[] = {
        {u"C:\\WINDOWS\\System32\\evtmsg.DLL", drive + QStringLiteral("/Windows/system32/EvtMsg.dll")},
        {u"c:/windows/system32/evtmsg.dll", drive + QStringLiteral("/Windows/system32/EvtMsg.dll")},
        {u"C:\\WINDOWS\\.\\System32\\\\New\\Sub.dll",
         drive + QStringLiteral("/Windows/system32/New/Sub.dll")},
        {u"\\\\A\\C$\\Windows\\x.txt", drive + QStringLiteral("/Windows/x.txt")},
        {u"\\\\a.corp.example.com\\c$\\x", drive + QStringLiteral("/x")},
        {u"C:\\", drive},
        {u"D:\\Backup\\System.evt",
         net.machineDir(QStringLiteral("A")) + QStringLiteral("/drives/D/Backup/System.evt")},
        {u"\\\\B\\C$\\x", QString()},    // another computer's share
        {u"\\\\A\\share\\x", QString()}, // not an administrative share
        {u"C:\\Windows\\..\\..\\x", QString()},
        {u"C:relative.dll", QString()},
        {u"system32\\x.dll", QString()},
        {u"/etc/passwd", QString()},
    };
    // An empty result means the path is refused; existing parts are matched regardless of case,
    // while new parts such as New/Sub.dll keep the given spelling.
    for (const Case &c : cases)
        EXPECT_EQ(s(folder->drivePath(*a, QStringView(c.path))), s(c.expected))
            << s(QString::fromUtf16(c.path));

    // A link inside a drive may not lead out of it: message files are read and backups written
    // through these paths.
    const QString outside = net.path() + QStringLiteral("/outside");
    // Three links are made: a directory and a file that lead outside the drive, and one that
    // points within it.
    QDir().mkpath(outside);
    NetworkFixture::write(outside + QStringLiteral("/secret.txt"), "x");
    ASSERT_TRUE(QFile::link(outside, drive + QStringLiteral("/Windows/Linked")));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), drive + QStringLiteral("/file.lnk")));
    ASSERT_TRUE(QFile::link(drive + QStringLiteral("/Windows/system32"), drive + QStringLiteral("/sys")));
    // Every route through an outside link is refused, whether the target exists or would be new,
    // and so is the link itself.
    for (const char16_t *path : {u"C:\\Windows\\Linked\\secret.txt", u"C:\\Windows\\Linked\\new.evt",
                                 u"C:\\Windows\\Linked", u"C:\\file.lnk"})
        EXPECT_EQ(s(folder->drivePath(*a, QStringView(path))), "") << s(QString::fromUtf16(path));
    // A link that stays on the drive is followed.
    EXPECT_EQ(folder->drivePath(*a, u"C:\\SYS\\evtmsg.dll"), drive + QStringLiteral("/sys/EvtMsg.dll"));
}

TEST(NetworkFolder, CheckListsEveryProblemOfTheFolder)
{
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("ADMIN"));
    net.addDomain(kLanManProviderName, QStringLiteral("CORP"),
                  {QStringLiteral("A"), QStringLiteral("GHOST")});
    net.addMachine(QStringLiteral("A"));
    net.setRegistry(QStringLiteral("A"), QStringLiteral("HKLM"),
                    QStringLiteral("[HKEY_LOCAL_MACHINE\\X]\r\nbroken line\r\n"));
    // B has a good log and a folder where a log file should be.
    net.addMachine(QStringLiteral("B"));
    net.addLog(QStringLiteral("B"), QStringLiteral("System"), {});
    // A directory bearing a log file's name; check reports it, but not B's good System.evt.
    QDir().mkpath(net.machineDir(QStringLiteral("B")) + QStringLiteral("/logs/Security.evt"));
    const auto folder = net.open();
    // check gathers every problem in one list; joined, it is searched for each expected message.
    const QString all = folder->check().join(u'\n');
    EXPECT_TRUE(all.contains(QStringLiteral("\"localMachine\" ADMIN has no folder"))) << s(all);
    EXPECT_TRUE(all.contains(QStringLiteral("computer GHOST of CORP has no folder machines/GHOST")))
        << s(all);
    EXPECT_TRUE(all.contains(QStringLiteral("HKLM.reg line 4"))) << s(all);
    EXPECT_TRUE(all.contains(QStringLiteral("machines/A/logs: no event logs"))) << s(all);
    EXPECT_TRUE(all.contains(QStringLiteral("machines/B/logs/Security.evt"))) << s(all);
    EXPECT_FALSE(all.contains(QStringLiteral("machines/B/logs/System.evt"))) << s(all);
}

TEST(NetworkFolder, ComputersAreReadOnceWhateverTheThreads)
{
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("M0"));
    for (int i = 0; i < 20; ++i)
        net.addMachine(QStringLiteral("M%1").arg(i),
                       QStringLiteral("{\"ipv4\": \"10.0.0.%1\"}").arg(i + 1).toUtf8());
    const auto folder = net.open();
    // Each of four threads looks up all twenty machines by lower-case name, then M7 by its
    // address.
    std::vector<std::shared_ptr<const MachineInfo>> seen[4];
    std::vector<std::thread> threads;
    for (auto &list : seen)
        threads.emplace_back([&folder, &list] {
            for (int i = 0; i < 20; ++i)
                list.push_back(folder->machine(QStringLiteral("m%1").arg(i)));
            list.push_back(folder->machineByAddress(*folder->machine(u"M7")->ipv4));
        });
    for (auto &t : threads)
        t.join();
    // Identical pointer lists show that each computer was built once and shared, whichever thread
    // asked first.
    for (const auto &list : seen)
        EXPECT_EQ(list, seen[0]);
    EXPECT_EQ(seen[0].back()->name, QStringLiteral("M7"));
}

TEST(NetworkFolder, DefaultPathFollowsOptionThenEnvironmentThenProgramFolder)
{
    // The variable is saved and restored so that other tests see the environment unchanged.
    const QByteArray saved = qgetenv("QUORVEX_NETWORK");
    qunsetenv("QUORVEX_NETWORK");
    // Without the variable, the default ends in a Network folder.
    EXPECT_TRUE(NetworkFolder::defaultPath().endsWith(QStringLiteral("/Network")));
    qputenv("QUORVEX_NETWORK", "/srv/net");
    EXPECT_EQ(NetworkFolder::defaultPath(), QStringLiteral("/srv/net"));
    // An explicit path wins over the environment.
    EXPECT_EQ(NetworkFolder::defaultPath(QStringLiteral("/opt/x")), QStringLiteral("/opt/x"));
    if (saved.isNull())
        qunsetenv("QUORVEX_NETWORK");
    else
        qputenv("QUORVEX_NETWORK", saved);
}
