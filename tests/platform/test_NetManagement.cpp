// Group listings, domain controllers and network texts of a network folder, and the account
// types its groups answer lookups with.
#include "NetworkFixture.h"

#include "platform/Accounts.h"
#include "platform/NetManagement.h"
#include "platform/Sid.h"

using namespace quorvex;
using namespace quorvex::platform;

namespace {

// One network for all tests: CORP with controller DC1, member server SRV1, the local ADMIN and an
// unreachable OFF, plus the workgroup LAB with LAB1.
class NetManagementTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        net.setLocalMachine(QStringLiteral("ADMIN"));
        net.addDomain(
            kLanManProviderName, QStringLiteral("CORP"),
            {QStringLiteral("ADMIN"), QStringLiteral("DC1"), QStringLiteral("SRV1"), QStringLiteral("OFF")});
        net.addDomain(kLanManProviderName, QStringLiteral("LAB"), {QStringLiteral("LAB1")},
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("workgroup")}});
        net.addMachine(QStringLiteral("ADMIN"), R"({"domainRole": "memberWorkstation"})");
        net.addMachine(QStringLiteral("OFF"), R"({"answersPing": false})");
        net.addMachine(QStringLiteral("LAB1"), R"({"domainRole": "standaloneWorkstation"})");
        // DC1 holds the domain accounts and groups; Domain Admins contains the group IT Staff,
        // which contains bob, so bob reaches Domain Admins only through IT Staff.
        net.addMachine(QStringLiteral("DC1"), R"({
            "domainRole": "primaryDomainController",
            "accounts": [{"name": "Administrator", "sid": "S-1-5-21-1-2-3-500"},
                         {"name": "bob", "sid": "S-1-5-21-1-2-3-1104"}],
            "groups": [
              {"name": "Administrators", "sid": "S-1-5-32-544", "members": ["CORP\\Domain Admins"]},
              {"name": "Domain Admins", "sid": "S-1-5-21-1-2-3-512", "type": "global",
               "members": ["Administrator", "IT Staff"]},
              {"name": "IT Staff", "sid": "S-1-5-21-1-2-3-1200", "type": "global", "members": ["bob"]},
              {"name": "Domain Users", "sid": "S-1-5-21-1-2-3-513", "type": "global",
               "members": ["CORP\\bob", "Administrator"]}
            ]})");
        // SRV1 has its own account local and a local Administrators group that takes in CORP's
        // Domain Admins.
        net.addMachine(QStringLiteral("SRV1"), R"({
            "domainRole": "memberServer",
            "accounts": [{"name": "local", "sid": "S-1-5-21-9-9-9-1000"}],
            "groups": [{"name": "Administrators", "sid": "S-1-5-32-544",
                        "members": ["SRV1\\local", "CORP\\Domain Admins"]}]})");
        folder = net.open();
    }

    test::NetworkFixture net;
    std::shared_ptr<const NetworkFolder> folder;
};

} // namespace

TEST_F(NetManagementTest, DomainControllerOfAComputersDomain)
{
    NetworkNetManagement api(folder);
    QString dc;
    // With no server and no domain, the local ADMIN's domain CORP is asked, giving \\DC1.
    EXPECT_EQ(api.getDCName({}, {}, dc), NERR_Success);
    EXPECT_EQ(dc, QStringLiteral("\\\\DC1"));
    // LAB1 sits in a workgroup, which has no controller; dc is emptied on failure.
    EXPECT_EQ(api.getDCName(u"\\\\LAB1", {}, dc), NERR_DCNotFound);
    EXPECT_TRUE(dc.isEmpty());
    // Naming the domain overrides the computer's own membership.
    EXPECT_EQ(api.getDCName(u"LAB1", u"corp", dc), NERR_Success);
    // OFF does not answer ping and NOWHERE is unknown; both fail as a bad path.
    EXPECT_EQ(api.getDCName(u"OFF", {}, dc), ERROR_BAD_NETPATH);
    EXPECT_EQ(api.getDCName(u"NOWHERE", {}, dc), ERROR_BAD_NETPATH);
}

TEST_F(NetManagementTest, GroupListingsNameDirectMembershipOnly)
{
    NetworkNetManagement api(folder);
    QStringList names;
    std::uint32_t total = 0;
    struct Case
    {
        const char *server;
        const char *account;
        bool global;
        WinError result;
        QStringList names;
    } const cases[] = {
        {"\\\\DC1", "bob", true, NERR_Success, {QStringLiteral("IT Staff"), QStringLiteral("Domain Users")}},
        {"\\\\DC1",
         "CORP\\bob",
         true,
         NERR_Success,
         {QStringLiteral("IT Staff"), QStringLiteral("Domain Users")}},
        {"\\\\DC1", "IT Staff", true, NERR_Success, {QStringLiteral("Domain Admins")}},
        {"\\\\DC1", "bob", false, NERR_Success, {}},
        {"\\\\DC1", "Domain Admins", false, NERR_Success, {QStringLiteral("Administrators")}},
        {"\\\\SRV1", "CORP\\Domain Admins", false, NERR_Success, {QStringLiteral("Administrators")}},
        {"\\\\SRV1", "local", false, NERR_Success, {QStringLiteral("Administrators")}},
        {"\\\\SRV1", "CORP\\bob", true, NERR_UserNotFound, {}},
        {"\\\\DC1", "nobody", true, NERR_UserNotFound, {}},
        {"\\\\OFF", "bob", true, ERROR_BAD_NETPATH, {}},
    };
    // Each case asks for global or local groups; neither follows nesting, so bob gets no local
    // group although IT Staff leads to Domain Admins and on to Administrators.
    for (const Case &c : cases) {
        const QString server = QString::fromLatin1(c.server);
        const QString account = QString::fromLatin1(c.account);
        const WinError e = c.global
                               ? api.userGetGroups(server, account, MAX_PREFERRED_LENGTH, names, total)
                               : api.userGetLocalGroups(server, account, MAX_PREFERRED_LENGTH, names, total);
        EXPECT_EQ(e, c.result) << c.server << " " << c.account;
        EXPECT_EQ(names, c.names) << c.server << " " << c.account;
    }
}

TEST_F(NetManagementTest, ALongListingAnswersItsFirstNamesEachTime)
{
    NetworkNetManagement api(folder);
    QStringList names;
    std::uint32_t total = 0;
    // One entry is a pointer and "IT Staff" with its NUL in UTF-16.
    const auto first = std::uint32_t(sizeof(void *) + 2 * 9);
    // On a 64-bit build the limit is 8 + 18 = 26 bytes, room for one entry, so Domain Users is
    // left out; a repeated call starts again from the first name.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(api.userGetGroups(u"DC1", u"bob", first, names, total), ERROR_MORE_DATA);
        EXPECT_EQ(names, QStringList{QStringLiteral("IT Staff")});
        EXPECT_EQ(total, 2u);
    }
}

TEST_F(NetManagementTest, GroupsAnswerLookupsWithTheirKind)
{
    NetworkAccounts accounts(folder);
    QByteArray sid;
    AccountName found;
    // From SRV1, Domain Admins resolves through CORP to a global group, reported as SidTypeGroup.
    ASSERT_EQ(accounts.lookupAccountName(u"SRV1", u"Domain Admins", sid, found), ERROR_SUCCESS);
    EXPECT_EQ(found.use, SidTypeGroup);
    EXPECT_EQ(found.domain, QStringLiteral("CORP"));
    EXPECT_EQ(sidToString(sid), QStringLiteral("S-1-5-21-1-2-3-512"));
    // Administrators exists on both machines and resolves as an alias under BUILTIN.
    ASSERT_EQ(accounts.lookupAccountName(u"SRV1", u"Administrators", sid, found), ERROR_SUCCESS);
    EXPECT_EQ(found.use, SidTypeAlias);
    EXPECT_EQ(found.domain, QStringLiteral("BUILTIN"));
}

TEST_F(NetManagementTest, NetworkTextsFrom2100On)
{
    NetworkNetManagement api(folder);
    QString text;
    // Only network message codes have text here; ERROR_ACCESS_DENIED and 2999 get none and return
    // false.
    ASSERT_TRUE(api.netMessage(NERR_UserNotFound, text));
    EXPECT_TRUE(text.startsWith(QStringLiteral("The user name was not found")));
    EXPECT_FALSE(api.netMessage(ERROR_ACCESS_DENIED, text));
    EXPECT_FALSE(api.netMessage(2999, text));
}
