// The domain, account and rights queries over prepared answers: UNC names, RID classes, the
// three account lookups, group listings and their paging, nested groups and cycles, the last
// logged-on user by Windows version, and the administrator check.
#include "discovery/DomainQueries.h"
#include "discovery/NetApiZul.h"
#include "foundation/LogZul.h"
#include "platform/Accounts.h"
#include "platform/Sid.h"

#include <QHash>
#include <QMap>
#include <gtest/gtest.h>

#include <set>

using namespace quorvex;
using namespace quorvex::discovery;
using namespace quorvex::platform;

namespace {

// Turns SID text into the binary SID the queries take; the tests pass only texts they write as
// valid SIDs.
QByteArray sidOf(const char *text)
{
    return *sidFromString(QString::fromLatin1(text));
}

// What the fake's account lookup answers for one name: SID text, domain name and SID type, which
// is a user by default.
struct Account
{
    QString sid;
    QString domain;
    int use = SidTypeUser;
};

// A domain CORP with the controller DC1 and the member SRV1; the admin computer ADMIN is a
// member too. Everything is a table a test changes before it asks.
class FakeRightsApi : public RightsApi
{
public:
    // The name of this computer, used wherever a system or machine argument is empty.
    QString localName = QStringLiteral("ADMIN");
    // NetGetDCName hands out dc together with dcError, so a test makes the controller lookup fail
    // by setting dcError alone.
    QString dc = QStringLiteral("\\\\DC1");
    WinError dcError = NERR_Success;
    // Primary domain by computer (upper case bare name): name and SID text ("" for none).
    QHash<QString, std::pair<QString, QString>> primary;
    // Any nonzero status here makes LsaQueryPrimaryDomain fail with that status before the primary
    // table is read.
    NTSTATUS lsaStatus = STATUS_SUCCESS;
    // Accounts by "SYSTEM|NAME" (upper case; SYSTEM "." is this computer).
    QHash<QString, Account> accounts;
    // Groups by "\\SERVER|ACCOUNT" (upper case), global and local.
    QHash<QString, QStringList> globalGroups;
    QHash<QString, QStringList> localGroups;
    // Registry values by "MACHINE|ROOT|PATH" (upper case) → value name → text.
    QHash<QString, QMap<QString, QString>> registry;
    // Functions listed here report themselves as not bound.
    std::set<ApiFunction> unbound;
    // Whether the netmsg message texts count as loaded.
    bool netmsg = true;
    // Paging: names handed out per call (0: all); `resume` hands out the next ones each call.
    int pageSize = 0;
    bool resume = false;

    // Counters for the checks. Each listing call adds one to groupCalls and its server to
    // serversAsked, and each account lookup adds its key to lookups.
    int groupCalls = 0;
    QStringList serversAsked;
    QStringList lookups;

    // The default setup makes ADMIN and SRV1 members of CORP under one domain SID. It also gives
    // this computer version 5.1 and the logon values bob and CORP, and lets the controller DC1
    // find bob with RID 1104.
    FakeRightsApi()
    {
        primary.insert(QStringLiteral("ADMIN"), {QStringLiteral("CORP"), QStringLiteral("S-1-5-21-1-2-3")});
        primary.insert(QStringLiteral("SRV1"), {QStringLiteral("CORP"), QStringLiteral("S-1-5-21-1-2-3")});
        setValue(QString(), RegRoot::LocalMachine,
                 QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                 QStringLiteral("CurrentVersion"), QStringLiteral("5.1"));
        setWinlogon(QString(), QStringLiteral("bob"), QStringLiteral("CORP"));
        addAccount(QStringLiteral("DC1"), QStringLiteral("bob"), QStringLiteral("S-1-5-21-1-2-3-1104"));
    }

    void addAccount(const QString &system, const QString &name, const QString &sid, int use = SidTypeUser,
                    const QString &domain = QStringLiteral("CORP"))
    {
        // Stored under "SYSTEM|NAME" in upper case, the same key LookupAccountName builds from its
        // arguments.
        accounts.insert(key(system, name), {sid, domain, use});
    }
    void setValue(const QString &machine, RegRoot root, const QString &path, const QString &name,
                  const QString &text)
    {
        registry[regKey(machine, root, path)].insert(name, text);
    }
    void setWinlogon(const QString &machine, const QString &user, const QString &domain)
    {
        const QString path = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon");
        setValue(machine, RegRoot::LocalMachine, path, QStringLiteral("DefaultUserName"), user);
        setValue(machine, RegRoot::LocalMachine, path, QStringLiteral("DefaultDomainName"), domain);
    }

    // Joins two names with a bar in upper case; for example key(u"\\\\DC1", u"bob") gives
    // "\\\\DC1|BOB", the form the listing calls look up.
    static QString key(QStringView a, QStringView b)
    {
        return (a.toString() + u'|' + b.toString()).toUpper();
    }
    QString regKey(const QString &machine, RegRoot root, const QString &path) const
    {
        // An empty machine stands for this computer. Other names go through BareName both when
        // values are stored and when they are read, so setup and queries meet on one key.
        const QString m = machine.isEmpty() ? localName : BareName(machine);
        return QStringLiteral("%1|%2|%3").arg(m).arg(int(root)).arg(path).toUpper();
    }

    bool isBound(ApiFunction f) const override { return !unbound.contains(f); }
    bool netMessagesLoaded() const override { return netmsg; }

    WinError NetGetDCName(QStringView, QStringView, QString &dcName) override
    {
        dcName = dc;
        return dcError;
    }
    // Hands out one page per call. With 7 names, pageSize 3 and resume on, the calls return names
    // 0–2 and 3–5 with ERROR_MORE_DATA, then name 6 with NERR_Success, and total is 7 each time.
    // With resume off, every call returns names 0–2 with ERROR_MORE_DATA. An unknown server and
    // account gives NERR_UserNotFound and leaves names and total as they were.
    WinError list(const QHash<QString, QStringList> &table, QStringView server, QStringView account,
                  QStringList &names, std::uint32_t &total)
    {
        ++groupCalls;
        serversAsked << server.toString();
        const auto it = table.find(key(server, account));
        if (it == table.end())
            return NERR_UserNotFound;
        total = std::uint32_t(it->size());
        const int from = resume ? m_handedOut : 0;
        const int count = pageSize ? std::min(pageSize, int(it->size()) - from) : int(it->size());
        names = it->mid(from, count);
        // m_handedOut carries over from call to call and across both tables; nothing resets it.
        m_handedOut = from + count;
        return from + count < it->size() ? ERROR_MORE_DATA : NERR_Success;
    }
    WinError NetUserGetGroups(QStringView server, QStringView account, std::uint32_t, QStringList &names,
                              std::uint32_t &total) override
    {
        return list(globalGroups, server, account, names, total);
    }
    WinError NetUserGetLocalGroups(QStringView server, QStringView account, std::uint32_t, QStringList &names,
                                   std::uint32_t &total) override
    {
        return list(localGroups, server, account, names, total);
    }
    // Only NERR_UserNotFound has a text, which ends in a blank and a line break; every other code
    // reports no text.
    bool NetMessageText(WinError code, QString &text) override
    {
        if (code != NERR_UserNotFound)
            return false;
        text = QStringLiteral("The user name could not be found. \r\n");
        return true;
    }
    NTSTATUS LsaQueryPrimaryDomain(QStringView system, std::uint32_t, QString &name, QByteArray &sid) override
    {
        if (lsaStatus)
            return lsaStatus;
        // A computer missing from primary gets an empty name, and an empty SID text gives empty
        // SID bytes.
        const auto p = primary.value((system.isEmpty() ? localName : system.toString()).toUpper());
        name = p.first;
        sid = p.second.isEmpty() ? QByteArray() : *sidFromString(p.second);
        return STATUS_SUCCESS;
    }
    WinError LsaNtStatusToWinError(NTSTATUS status) override
    {
        // Only RPC_NT_SERVER_UNAVAILABLE gets its own code; every other status becomes
        // ERROR_ACCESS_DENIED.
        return status == RPC_NT_SERVER_UNAVAILABLE ? RPC_S_SERVER_UNAVAILABLE : ERROR_ACCESS_DENIED;
    }
    // Works in two steps: without a SID buffer it reports the size with ERROR_INSUFFICIENT_BUFFER,
    // and with one it fills SID, domain and type. Every call is logged, so a lookup that succeeds
    // appears twice in lookups, while one that finds nothing appears once and returns
    // ERROR_NONE_MAPPED.
    WinError LookupAccountName(QStringView system, QStringView account, QByteArray *sid,
                               std::uint32_t &sidSize, QString *domain, std::uint32_t &, int &use) override
    {
        lookups << key(system, account);
        const auto it = accounts.find(key(system, account));
        if (it == accounts.end())
            return ERROR_NONE_MAPPED;
        const QByteArray bytes = *sidFromString(it->sid);
        if (!sid) {
            sidSize = std::uint32_t(bytes.size());
            return ERROR_INSUFFICIENT_BUFFER;
        }
        *sid = bytes;
        *domain = it->domain;
        use = it->use;
        return ERROR_SUCCESS;
    }
    WinError GetComputerName(QString &name) override
    {
        name = localName;
        return ERROR_SUCCESS;
    }
    WinError RegKeyExists(QStringView machine, RegRoot root, QStringView path, bool) override
    {
        // A key exists once any value is stored under it or once it is inserted empty, as the
        // logged-on user test does for the Users branch.
        return registry.contains(regKey(machine.toString(), root, path.toString())) ? ERROR_SUCCESS
                                                                                    : ERROR_FILE_NOT_FOUND;
    }
    WinError RegReadString(QStringView machine, RegRoot root, QStringView path, bool, QStringView value,
                           QString &text) override
    {
        const auto it = registry.find(regKey(machine.toString(), root, path.toString()));
        // A missing key and a missing value both give ERROR_FILE_NOT_FOUND.
        if (it == registry.end() || !it->contains(value.toString()))
            return ERROR_FILE_NOT_FOUND;
        text = it->value(value.toString());
        return ERROR_SUCCESS;
    }

private:
    // Position of the next name to hand out when resume is on.
    int m_handedOut = 0;
};

} // namespace

TEST(DomainQueries, UncNamePutsTwoBackslashesBeforeBareNames)
{
    // Zero, one or two leading backslashes all end up as two, and an empty name stays empty.
    const std::pair<const char *, const char *> cases[] = {
        {"SRV1", "\\\\SRV1"}, {"\\SRV1", "\\\\SRV1"}, {"\\\\SRV1", "\\\\SRV1"}, {"", ""}};
    for (const auto &[in, out] : cases)
        EXPECT_EQ(UncName(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;

    // The group listings hand the server over in that form.
    FakeRightsApi api;
    // One listing gets the bare name and the other the UNC name, yet both reach the fake as
    // "\\\\SRV1".
    QStringList names;
    GetUserGroups(api, QStringLiteral("SRV1"), QStringLiteral("bob"), names);
    GetUserLocalGroups(api, QStringLiteral("\\\\SRV1"), QStringLiteral("bob"), names);
    EXPECT_EQ(api.serversAsked, (QStringList{QStringLiteral("\\\\SRV1"), QStringLiteral("\\\\SRV1")}));
}

// In this table, class 1 holds S-1-5-32-544 and the domain RIDs 512 and 500 but not 513. Class 2
// holds 513 and S-1-5-32-545, class 3 holds 501, class 4 holds S-1-5-32-547, and class 8 holds
// S-1-5-32-551 but not 550. Class 0 takes the domain RID 1104 but not S-1-5-18, which class 1 does
// not hold either.
TEST(DomainQueries, RidClasses)
{
    struct Case
    {
        const char *sid;
        int ridClass;
        bool in;
    } const cases[] = {
        {"S-1-5-32-544", 1, true},        {"S-1-5-21-7-8-9-512", 1, true},  {"S-1-5-21-7-8-9-500", 1, true},
        {"S-1-5-21-7-8-9-513", 1, false}, {"S-1-5-21-7-8-9-513", 2, true},  {"S-1-5-32-545", 2, true},
        {"S-1-5-21-7-8-9-501", 3, true},  {"S-1-5-32-547", 4, true},        {"S-1-5-32-551", 8, true},
        {"S-1-5-32-550", 8, false},       {"S-1-5-21-7-8-9-1104", 0, true}, {"S-1-5-18", 0, false},
        {"S-1-5-18", 1, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(IsInRidClass(sidOf(c.sid), c.ridClass), c.in) << c.sid << " class " << c.ridClass;
    // A SID with too few sub authorities is checked only through the recorded error text; its
    // return value is not used.
    IsInRidClass(sidOf("S-1-5-32"), 1);
    EXPECT_EQ(LastErrorText(), QStringLiteral("SID does not contain the miminum required sub authorities."));
}

TEST(DomainQueries, FindAccountSidTriesThreeLookupsAndChecksTheType)
{
    FakeRightsApi api;
    QByteArray sid;
    QString domain;
    // Known only to this computer under the server's name: the second lookup finds it.
    api.addAccount(QStringLiteral("."), QStringLiteral("SRV1\\carol"), QStringLiteral("S-1-5-21-4-5-6-1000"));
    // The bare name SRV1 serves as system, so "SRV1|CAROL" misses first. ".|SRV1\CAROL" is then
    // logged twice, once for the size call and once for the data call.
    ASSERT_TRUE(
        FindAccountSid(api, QStringLiteral("\\\\SRV1"), QStringLiteral("carol"), kAcceptUsers, sid, domain));
    EXPECT_EQ(sidToString(sid), QStringLiteral("S-1-5-21-4-5-6-1000"));
    // Each lookup that answers asks for the sizes first.
    EXPECT_EQ(api.lookups, (QStringList{QStringLiteral("SRV1|CAROL"), QStringLiteral(".|SRV1\\CAROL"),
                                        QStringLiteral(".|SRV1\\CAROL")}));

    // A group where a user is wanted is refused, with the text of the lookup that found it.
    api.lookups.clear();
    // Staff is stored only under "SRV1|SRV1\STAFF", so the first two lookups miss and the third is
    // logged twice, four keys in all. The alias type then fails kAcceptUsers.
    api.addAccount(QStringLiteral("SRV1"), QStringLiteral("SRV1\\Staff"),
                   QStringLiteral("S-1-5-21-4-5-6-1001"), SidTypeAlias);
    EXPECT_FALSE(
        FindAccountSid(api, QStringLiteral("SRV1"), QStringLiteral("Staff"), kAcceptUsers, sid, domain));
    EXPECT_EQ(api.lookups.size(), 4);
    EXPECT_EQ(LastErrorText(), QStringLiteral("LookupAccountNamev3 returned the wrong type of SID"));
    // The same alias passes when groups are wanted.
    EXPECT_TRUE(
        FindAccountSid(api, QStringLiteral("SRV1"), QStringLiteral("Staff"), kAcceptGroups, sid, domain));

    // An account nobody has fails, recording the third lookup's error; "." is this computer.
    EXPECT_FALSE(
        FindAccountSid(api, QStringLiteral("."), QStringLiteral("nobody"), kAcceptUsers, sid, domain));
    // The third lookup puts this computer's name, ADMIN, in place of "." both as system and as
    // prefix, giving "ADMIN|ADMIN\NOBODY".
    EXPECT_EQ(LastErrorCode(), ERROR_NONE_MAPPED);
    EXPECT_EQ(api.lookups.last(), QStringLiteral("ADMIN|ADMIN\\NOBODY"));
}

// Seven groups on DC1 for bob, handed out in pages of three.
TEST(DomainQueries, GroupListingsCollectPagesAndStopWhenACallAddsNothing)
{
    FakeRightsApi api;
    QStringList many;
    for (int i = 0; i < 7; ++i)
        many << QStringLiteral("Group %1").arg(i);
    api.globalGroups.insert(FakeRightsApi::key(u"\\\\DC1", u"bob"), many);
    api.pageSize = 3;

    // Pages that go on are collected until the total is reached.
    api.resume = true;
    QStringList names;
    ASSERT_TRUE(GetUserGroups(api, QStringLiteral("DC1"), QStringLiteral("bob"), names));
    EXPECT_EQ(names, many);
    // Three pages of 3, 3 and 1 names reach the total of 7.
    EXPECT_EQ(api.groupCalls, 3);

    // The same first page again (no resume handle) ends the listing instead of looping.
    api.resume = false;
    api.groupCalls = 0;
    names.clear();
    ASSERT_TRUE(GetUserGroups(api, QStringLiteral("DC1"), QStringLiteral("bob"), names));
    EXPECT_EQ(names, many.mid(0, 3));
    // The second call hands back Group 0 to Group 2 again, so two calls leave only those three
    // names.
    EXPECT_EQ(api.groupCalls, 2);

    // A failure records netmsg's text without its trailing blanks and full stop.
    EXPECT_FALSE(GetUserGroups(api, QStringLiteral("DC1"), QStringLiteral("nobody"), names));
    EXPECT_EQ(LastErrorText(), QStringLiteral("The user name could not be found"));
    // The recorded code is ZUL_ERROR_TEXT rather than NERR_UserNotFound, and the fake's text loses
    // its line break as well.
    EXPECT_EQ(LastErrorCode(), ZUL_ERROR_TEXT);
    // With netmsg not loaded, NERR_UserNotFound gets a fixed text naming the library, while
    // ERROR_ACCESS_DENIED still gets the system message text.
    api.netmsg = false;
    EXPECT_EQ(NetErrorText(api, NERR_UserNotFound), QStringLiteral("Unable to Load \"netmsg.dll\""));
    EXPECT_EQ(NetErrorText(api, ERROR_ACCESS_DENIED), sysErrorMessage(ERROR_ACCESS_DENIED));
}

// An unbound listing function raises EErrorMessageException instead of returning false.
TEST(DomainQueries, UnboundFunctions)
{
    FakeRightsApi api;
    api.unbound.insert(ApiFunction::NetUserGetGroups);
    QStringList names;
    try {
        GetUserGroups(api, QStringLiteral("DC1"), QStringLiteral("bob"), names);
        FAIL() << "no exception";
    } catch (const EErrorMessageException &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Cannot load library \"netapi32.dll\" or linked libraries"));
    }
    // Assigning replaces the set, so NetUserGetGroups is bound again and only the policy function
    // is unbound.
    api.unbound = {ApiFunction::LsaQueryInformationPolicy};
    QString name;
    QByteArray sid;
    // With the policy function unbound, the LsaApiZul wrapper returns 0xFFFF, and GetDomainRole
    // then reports failure.
    EXPECT_EQ(LsaApiZul(api).LsaQueryPrimaryDomain(QString(), POLICY_VIEW_LOCAL_INFORMATION, name, sid),
              0xFFFFu);
    int role = -1;
    EXPECT_FALSE(GetDomainRole(api, QStringLiteral("SRV1"), role, name));
}

// SRV1 has a domain name and SID and gives 2; LAB1 has the name LAB without a SID and gives 0.
// SOLO has the name "solo" without a SID and gives 1, and a UNC name works like a bare one.
TEST(DomainQueries, DomainRoles)
{
    FakeRightsApi api;
    api.primary.insert(QStringLiteral("LAB1"), {QStringLiteral("LAB"), QString()});
    api.primary.insert(QStringLiteral("SOLO"), {QStringLiteral("solo"), QString()});
    const std::pair<const char *, int> cases[] = {{"SRV1", 2}, {"\\\\LAB1", 0}, {"SOLO", 1}};
    for (const auto &[machine, expected] : cases) {
        int role = -1;
        QString domain;
        ASSERT_TRUE(GetDomainRole(api, QString::fromLatin1(machine), role, domain));
        EXPECT_EQ(role, expected) << machine;
    }
    // The status goes through LsaNtStatusToWinError, so the recorded code is
    // RPC_S_SERVER_UNAVAILABLE.
    api.lsaStatus = RPC_NT_SERVER_UNAVAILABLE;
    int role = -1;
    QString domain;
    EXPECT_FALSE(GetDomainRole(api, QStringLiteral("OFF"), role, domain));
    EXPECT_EQ(LastErrorCode(), RPC_S_SERVER_UNAVAILABLE);
}

// Versions 6.0 and 6.1 read LastLoggedOnSAMUser under LogonUI and split "CORP\samuser" into user
// and domain. Versions 5.1 and 6.2 read DefaultUserName and DefaultDomainName under Winlogon, and
// either way the domain is CORP.
TEST(DomainQueries, LastLoggedOnUserByWindowsVersion)
{
    FakeRightsApi api;
    const QString nt = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    const QString logonUi =
        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI");
    api.setWinlogon(QStringLiteral("WS1"), QStringLiteral("winlogonuser"), QStringLiteral("CORP"));
    api.setValue(QStringLiteral("WS1"), RegRoot::LocalMachine, logonUi, QStringLiteral("LastLoggedOnSAMUser"),
                 QStringLiteral("CORP\\samuser"));
    const std::pair<const char *, const char *> cases[] = {
        {"5.1", "winlogonuser"}, {"6.0", "samuser"}, {"6.1", "samuser"}, {"6.2", "winlogonuser"}};
    for (const auto &[version, expected] : cases) {
        api.setValue(QStringLiteral("WS1"), RegRoot::LocalMachine, nt, QStringLiteral("CurrentVersion"),
                     QString::fromLatin1(version));
        QString user;
        QString domain;
        ASSERT_TRUE(GetLastLoggedOnUser(api, QStringLiteral("\\\\WS1"), user, domain)) << version;
        EXPECT_EQ(user, QString::fromLatin1(expected)) << version;
        EXPECT_EQ(domain, QStringLiteral("CORP"));
    }
    // After the loop WS1 reports version 6.2, for which the version code is 0.
    EXPECT_EQ(GetWindowsVersionCode(api, QStringLiteral("WS1")), 0);

    // A computer without the Winlogon values: empty names and the text.
    api.registry.remove(
        api.regKey(QStringLiteral("WS1"), RegRoot::LocalMachine, nt + QStringLiteral("\\Winlogon")));
    // user starts as "x" to show that a failure empties it.
    QString user = QStringLiteral("x");
    QString domain;
    EXPECT_FALSE(GetLastLoggedOnUser(api, QStringLiteral("WS1"), user, domain));
    EXPECT_TRUE(user.isEmpty());
    EXPECT_EQ(LastErrorText(), QStringLiteral("No Default User/Domain name available."));
}

// The account lookup alone gives bob's SID. GetLoggedOnUser still fails until the Users root of
// ADMIN holds a key named after that SID with "_Classes", and an empty value map is enough.
TEST(DomainQueries, LoggedOnUserNeedsTheUsersBranch)
{
    FakeRightsApi api;
    api.addAccount(QStringLiteral("."), QStringLiteral("CORP\\bob"), QStringLiteral("S-1-5-21-1-2-3-1104"));
    QString user;
    QString domain;
    QString sid;
    EXPECT_FALSE(GetLoggedOnUser(api, QStringLiteral("\\\\ADMIN"), user, domain, sid));
    api.registry.insert(
        api.regKey(QStringLiteral("ADMIN"), RegRoot::Users, QStringLiteral("S-1-5-21-1-2-3-1104_Classes")),
        {});
    ASSERT_TRUE(GetLoggedOnUser(api, QStringLiteral("\\\\ADMIN"), user, domain, sid));
    EXPECT_EQ(LoggedOnUserText(true, user, domain, sid),
              QStringLiteral(" User: bob\n Domain: CORP\n SID: S-1-5-21-1-2-3-1104"));
    EXPECT_EQ(LoggedOnUserText(false, {}, {}, {}),
              QStringLiteral("Unable to access current logged on user information!"));
}

// Every case uses the admin computer ADMIN as a member of CORP, with controller DC1 and bob as the
// user.
TEST(DomainQueries, AdministratorCheck)
{
    // RID 500 needs no group lookup.
    {
        FakeRightsApi api;
        // This replaces bob's default RID 1104 with 500, and groupCalls stays at 0.
        api.addAccount(QStringLiteral("DC1"), QStringLiteral("bob"), QStringLiteral("S-1-5-21-1-2-3-500"));
        EXPECT_TRUE(IsAdministratorOf(api, QStringLiteral("SRV1")));
        EXPECT_EQ(api.groupCalls, 0);
    }
    // Membership through a nested group counts: bob → IT Staff → Domain Admins.
    FakeRightsApi api;
    // bob's global groups on DC1 lead to IT Staff, whose own groups lead to Domain Admins with RID
    // 512, a RID that class 1 holds.
    api.globalGroups.insert(FakeRightsApi::key(u"\\\\DC1", u"bob"), {QStringLiteral("IT Staff")});
    api.globalGroups.insert(FakeRightsApi::key(u"\\\\DC1", u"IT Staff"), {QStringLiteral("Domain Admins")});
    api.addAccount(QStringLiteral("DC1"), QStringLiteral("IT Staff"), QStringLiteral("S-1-5-21-1-2-3-1200"),
                   SidTypeGroup);
    api.addAccount(QStringLiteral("DC1"), QStringLiteral("Domain Admins"),
                   QStringLiteral("S-1-5-21-1-2-3-512"), SidTypeGroup);
    EXPECT_TRUE(IsAdministratorOf(api, QStringLiteral("SRV1")));
    // The machine is asked first, with the domain's name before the user's.
    EXPECT_EQ(api.serversAsked.first(), QStringLiteral("\\\\SRV1"));

    // A cycle of groups ends with false.
    api.globalGroups.insert(FakeRightsApi::key(u"\\\\DC1", u"bob"), {QStringLiteral("Helpdesk")});
    api.globalGroups.insert(FakeRightsApi::key(u"\\\\DC1", u"Helpdesk"), {QStringLiteral("Support")});
    api.globalGroups.insert(FakeRightsApi::key(u"\\\\DC1", u"Support"), {QStringLiteral("Helpdesk")});
    api.addAccount(QStringLiteral("DC1"), QStringLiteral("Helpdesk"), QStringLiteral("S-1-5-21-1-2-3-1201"),
                   SidTypeGroup);
    api.addAccount(QStringLiteral("DC1"), QStringLiteral("Support"), QStringLiteral("S-1-5-21-1-2-3-1202"),
                   SidTypeGroup);
    // Replacing bob's groups cuts the IT Staff path. Helpdesk and Support list each other, and the
    // bound of 20 calls shows that the walk stops instead of looping.
    api.groupCalls = 0;
    EXPECT_FALSE(IsAdministratorOf(api, QStringLiteral("SRV1")));
    EXPECT_LT(api.groupCalls, 20);

    // A local group of the machine that is the built-in administrators group counts.
    api.localGroups.insert(FakeRightsApi::key(u"\\\\SRV1", u"CORP\\bob"), {QStringLiteral("Administrators")});
    // The local groups are keyed by "CORP\bob" on \\SRV1, and SRV1 answers Administrators with
    // S-1-5-32-544 in the domain BUILTIN.
    api.addAccount(QStringLiteral("SRV1"), QStringLiteral("Administrators"), QStringLiteral("S-1-5-32-544"),
                   SidTypeAlias, QStringLiteral("BUILTIN"));
    EXPECT_TRUE(IsAdministratorOf(api, QStringLiteral("SRV1")));

    // Outside a domain, or without a controller, every computer is false.
    api.primary.insert(QStringLiteral("ADMIN"), {QStringLiteral("WORKGROUP"), QString()});
    // Both changes are made before the check: ADMIN moves to a workgroup without a SID, and the
    // controller lookup fails.
    api.dcError = NERR_DCNotFound;
    EXPECT_FALSE(IsAdministratorOf(api, QStringLiteral("SRV1")));
    api.dcError = NERR_Success;
    // The controller lookup works again, but SRV1 now sits in LAB without a SID instead of CORP,
    // and the answer is still false.
    api.primary.insert(QStringLiteral("SRV1"), {QStringLiteral("LAB"), QString()});
    EXPECT_FALSE(IsAdministratorOf(api, QStringLiteral("SRV1")));
}
