// The rights queries over the demo network: who is logged on where, and on which computers the
// admin computer's user is an administrator (through nested groups and past a cycle of groups).
#include "discovery/DomainQueries.h"
#include "foundation/LogZul.h"
#include "platform/DemoNetwork.h"
#include "platform/NetworkFolder.h"
#include "platform/Platform.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::discovery;

class NetworkRights : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        const QString dir = s_dir->filePath(QStringLiteral("net"));
        platform::DemoNetworkOptions options;
        options.machines = 12;
        options.eventsPerMachine = 0;
        QString error;
        ASSERT_EQ(platform::writeDemoNetwork(dir, options, &error), platform::ERROR_SUCCESS)
            << error.toStdString();
        const auto folder = platform::NetworkFolder::open(dir, &error);
        ASSERT_TRUE(folder) << error.toStdString();
        platform::setPlatform(platform::networkServices(folder));
    }
    static void TearDownTestSuite()
    {
        platform::setPlatform({});
        delete s_dir;
    }
    static inline QTemporaryDir *s_dir = nullptr;
    NetworkRightsApi api;
};

TEST_F(NetworkRights, LoggedOnUsers)
{
    QString user;
    QString domain;
    QString sid;
    ASSERT_TRUE(GetLoggedOnUser(api, QStringLiteral("\\\\ADMINPC"), user, domain, sid));
    EXPECT_EQ(user, QStringLiteral("sysadmin"));
    EXPECT_EQ(domain, QStringLiteral("CORP"));
    EXPECT_TRUE(sid.startsWith(QStringLiteral("S-1-5-21-")) && sid.endsWith(QStringLiteral("-1103")));
    ASSERT_TRUE(GetLoggedOnUser(api, QStringLiteral("\\\\LAB02"), user, domain, sid));
    EXPECT_EQ(domain, QStringLiteral("LAB02"));
    // The registry of LAB01 refuses connections, WS006 is switched off: each says why.
    EXPECT_FALSE(GetLoggedOnUser(api, QStringLiteral("\\\\LAB01"), user, domain, sid));
    EXPECT_EQ(LastErrorCode(), platform::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(GetLoggedOnUser(api, QStringLiteral("\\\\WS006"), user, domain, sid));
    EXPECT_EQ(LastErrorCode(), platform::ERROR_BAD_NETPATH);
    EXPECT_FALSE(GetLoggedOnUser(api, QStringLiteral("\\\\NOWHERE"), user, domain, sid));
}

TEST_F(NetworkRights, AdministratorOfTheDomainsComputersOnly)
{
    const std::pair<const char *, bool> cases[] = {
        {"ADMINPC", true}, {"DC01", true},   {"SRV01", true},  {"WS001", true},
        {"LAB01", false},  {"LAB02", false}, {"WS006", false}, {"NOWHERE", false},
    };
    for (const auto &[machine, admin] : cases)
        EXPECT_EQ(IsAdministratorOf(api, QString::fromLatin1(machine)), admin) << machine;

    QString dc = GetDomainController(api);
    EXPECT_EQ(dc, QStringLiteral("\\\\DC01"));
    // sysadmin is a domain admin only through IT Staff; Helpdesk and Support hold each other.
    QStringList groups;
    ASSERT_TRUE(GetUserGroups(api, dc, QStringLiteral("sysadmin"), groups));
    groups.sort();
    EXPECT_EQ(groups, (QStringList{QStringLiteral("Domain Users"), QStringLiteral("Helpdesk"),
                                   QStringLiteral("IT Staff")}));
    EXPECT_FALSE(CheckGroups(api, dc, QStringLiteral("Helpdesk")));
    EXPECT_TRUE(CheckGroups(api, dc, QStringLiteral("IT Staff")));
}
