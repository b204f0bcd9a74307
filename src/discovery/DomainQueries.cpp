/*
 * Answers domain and account questions about a computer by chaining registry reads, LSA and
 * network management calls and account-name lookups, all through the RightsApi given. Each failure
 * is written to the error record and ends its query with false, 0 or an empty text.
 * IsAdministratorOf strings the others together: it reads this computer's last logged-on user,
 * requires the machine to be a domain member, finds the controller and the user's SID there, and
 * then walks the user's groups recursively on the machine and on the controller. listGroups and
 * checkGroups bound the walks, because listings can repeat pages and group nesting can loop.
 */
#include "discovery/DomainQueries.h"

#include "discovery/NetApiZul.h"
#include "foundation/LogZul.h"
#include "platform/Accounts.h"
#include "platform/Sid.h"

#include <algorithm>

namespace quorvex::discovery {

using namespace platform;

namespace {

// Shared by GetWindowsVersionCode, the Winlogon path and the LogonUI error text, so all three name
// the same key.
const QString kWindowsNtCurrentVersion = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");

// Every failure text of this file reaches the error record this one way, tagged ZUL_ERROR_TEXT.
void recordText(const QString &text)
{
    RecordErrorText(text, false, ZUL_ERROR_TEXT);
}

// The 64-bit view when the computer has one.
bool has64BitView(RightsApi &api, const QString &machine)
{
    // The probe itself is made without the 64-bit view; its answer becomes the view argument of
    // GetLastLoggedOnUser's later reads.
    return api.RegKeyExists(machine, RegRoot::LocalMachine, u"Software\\Wow6432Node", false) == ERROR_SUCCESS;
}

using ListCall = WinError (NetApiZUL::*)(QStringView, QStringView, std::uint32_t, QStringList &,
                                         std::uint32_t &);

// Calls the given NetApiZUL member again and again, merging each page into names without
// case-insensitive duplicates. Only the first call's total is the target, and names already in the
// list count toward it. Example: total 5, first page adds 3 (3 < 5, so it calls again), second
// page repeats them (added 0), so it returns true with 3 names.
bool listGroups(RightsApi &api, ListCall call, const QString &server, const QString &account,
                QStringList &names)
{
    NetApiZUL net(api);
    // "SRV" becomes "\\SRV"; an empty server stays empty.
    const QString unc = UncName(server);
    std::uint32_t wanted = 0;
    bool first = true;
    for (;;) {
        QStringList page;
        std::uint32_t total = 0;
        const WinError e = (net.*call)(unc, account, kGroupListPreferredLength, page, total);
        // ERROR_MORE_DATA only marks a partial page, so its names are still merged.
        if (e != NERR_Success && e != ERROR_MORE_DATA) {
            recordText(NetErrorText(api, e));
            return false;
        }
        if (first)
            wanted = total;
        first = false;
        int added = 0;
        for (const QString &name : std::as_const(page)) {
            if (!names.contains(name, Qt::CaseInsensitive)) {
                names << name;
                ++added;
            }
        }
        // Without a resume handle a repeated call may answer the same names forever.
        if (std::uint32_t(names.size()) >= wanted || added == 0)
            return true;
    }
}

// The first call has no buffers and must answer ERROR_INSUFFICIENT_BUFFER to report the SID size;
// any other answer, even success, fails this attempt. Only attempt 3 records that error, so
// earlier attempts fail quietly when a later one may still succeed.
bool lookupOnce(RightsApi &api, int number, const QString &system, const QString &account,
                std::uint32_t acceptedTypes, QByteArray &sid, QString &domain)
{
    std::uint32_t sidSize = 0;
    std::uint32_t domainSize = 0;
    int use = 0;
    WinError e = api.LookupAccountName(system, account, nullptr, sidSize, nullptr, domainSize, use);
    if (e != ERROR_INSUFFICIENT_BUFFER) {
        if (number == 3)
            RecordError(e, false);
        return false;
    }
    // The domain buffer is offered at a fixed 1024 characters, whatever size the first call
    // reported.
    domainSize = 1024;
    QByteArray found;
    QString foundDomain;
    e = api.LookupAccountName(system, account, &found, sidSize, &foundDomain, domainSize, use);
    if (e != ERROR_SUCCESS) {
        RecordError(e, false);
        return false;
    }
    // use is a bit index into acceptedTypes. kAcceptUsers (2) has only bit 1 set, so only use 1
    // passes. Uses outside 0 to 31 are rejected before the shift, which would be undefined for a
    // 32-bit value.
    if (use < 0 || use > 31 || !((acceptedTypes >> use) & 1)) {
        recordText(QStringLiteral("LookupAccountNamev%1 returned the wrong type of SID").arg(number));
        return false;
    }
    // The outputs are written only on success, so a failed attempt leaves the caller's SID and
    // domain as they were.
    sid = found;
    domain = foundDomain;
    return true;
}

// Depth-first over the account's local and global groups, sorted case-insensitively so the order
// is fixed. It answers true at the first group whose SID is in the administrators class, or whose
// own nested groups lead to one.
bool checkGroups(RightsApi &api, const QString &server, const QString &account, QSet<QString> &visited)
{
    QStringList names;
    GetUserLocalGroups(api, server, account, names);
    GetUserGroups(api, server, account, names);
    names.sort(Qt::CaseInsensitive);
    for (const QString &group : std::as_const(names)) {
        // A group reached again (a cycle, or through two ways) has been judged already.
        const QString key = group.toCaseFolded();
        if (visited.contains(key))
            continue;
        visited.insert(key);
        QByteArray sid;
        QString domain;
        // A group whose SID cannot be found is skipped but stays visited, so it is not looked up
        // again.
        if (!FindAccountSid(api, server, group, kAcceptGroups, sid, domain))
            continue;
        if (IsInRidClass(sid, kRidClassAdministrators))
            return true;
        if (checkGroups(api, server, group, visited))
            return true;
    }
    return false;
}

} // namespace

QString UncName(const QString &machine)
{
    QString name = machine;
    while (!name.isEmpty() && !name.startsWith(QStringLiteral("\\\\")))
        name.prepend(u'\\');
    return name;
}

QString BareName(const QString &machine)
{
    qsizetype i = 0;
    while (i < machine.size() && machine.at(i) == u'\\')
        ++i;
    return machine.mid(i);
}

QString LocalComputerName(RightsApi &api)
{
    QString name;
    if (const WinError e = api.GetComputerName(name)) {
        RecordError(e, false);
        return QString();
    }
    return name.left(260);
}

// Role and name are reset first, so a failure leaves a workgroup with no name.
bool GetDomainRole(RightsApi &api, const QString &machine, int &role, QString &domainName)
{
    role = kRoleWorkgroup;
    domainName.clear();
    LsaApiZul lsa(api);
    QByteArray domainSid;
    const NTSTATUS status =
        lsa.LsaQueryPrimaryDomain(BareName(machine), POLICY_VIEW_LOCAL_INFORMATION, domainName, domainSid);
    if (status != STATUS_SUCCESS) {
        RecordError(lsa.LsaNtStatusToWinError(status), false);
        LogLastError(machine);
        return false;
    }
    const QString self = machine.isEmpty() ? LocalComputerName(api) : BareName(machine);
    // A domain SID means a domain member. With no SID, a domain name equal to the computer's own
    // name (e.g. machine "\\PC1", name "PC1") gives kRoleOwnDomain; anything else stays a
    // workgroup.
    if (!domainSid.isEmpty())
        role = kRoleDomainMember;
    else if (!domainName.isEmpty() && domainName.compare(self, Qt::CaseInsensitive) == 0)
        role = kRoleOwnDomain;
    return true;
}

QString GetDomainController(RightsApi &api)
{
    NetApiZUL net(api);
    QString dc;
    // Empty server and domain ask about this computer's primary domain; the answer is turned into
    // UNC form.
    if (const WinError e = net.NetGetDCName({}, {}, dc)) {
        recordText(NetErrorText(api, e));
        return QString();
    }
    return UncName(dc);
}

bool GetUserGroups(RightsApi &api, const QString &server, const QString &account, QStringList &names)
{
    return listGroups(api, &NetApiZUL::NetUserGetGroups, server, account, names);
}

bool GetUserLocalGroups(RightsApi &api, const QString &server, const QString &account, QStringList &names)
{
    return listGroups(api, &NetApiZUL::NetUserGetLocalGroups, server, account, names);
}

// An empty or "." server means this computer, resolved to its name. Three lookups are tried in
// order, and the first that succeeds with an accepted use wins. For server "\\SRV" and account
// "bob": "bob" at SRV, then "SRV\bob" at ".", then "SRV\bob" at SRV.
bool FindAccountSid(RightsApi &api, const QString &server, const QString &account,
                    std::uint32_t acceptedTypes, QByteArray &sid, QString &referencedDomain)
{
    QString name = BareName(server);
    if (name.isEmpty() || name == u".") {
        name = LocalComputerName(api);
        if (name.isEmpty())
            return false;
    }
    const QString qualified = name + u'\\' + account;
    return lookupOnce(api, 1, name, account, acceptedTypes, sid, referencedDomain) ||
           lookupOnce(api, 2, QStringLiteral("."), qualified, acceptedTypes, sid, referencedDomain) ||
           lookupOnce(api, 3, name, qualified, acceptedTypes, sid, referencedDomain);
}

QString SidToText(const QByteArray &sid)
{
    if (!isValidSid(sid)) {
        recordText(QStringLiteral("Invalid SID Structure"));
        return QString();
    }
    return sidToString(sid);
}

bool IsInRidClass(const QByteArray &sid, int ridClass)
{
    // Byte 1 of a binary SID is its sub-authority count.
    if (!isValidSid(sid) || quint8(sid.at(1)) < 2) {
        recordText(QStringLiteral("SID does not contain the miminum required sub authorities."));
        return false;
    }
    // The last four bytes are the last sub-authority, little-endian: bytes F4 01 00 00 give 500.
    const qsizetype at = sid.size() - 4;
    const quint32 rid = quint32(quint8(sid.at(at))) | quint32(quint8(sid.at(at + 1))) << 8 |
                        quint32(quint8(sid.at(at + 2))) << 16 | quint32(quint8(sid.at(at + 3))) << 24;
    switch (ridClass) {
    case 0:
        return true;
    case 1:
        return rid == 500 || rid == 512 || rid == 544;
    case 2:
        return rid == 513 || rid == 545;
    case 3:
        return rid == 501 || rid == 514;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        // 543 + class maps class 4 to 547 and class 8 to 551.
        return rid == quint32(543 + ridClass);
    default:
        return false;
    }
}

int GetWindowsVersionCode(RightsApi &api, const QString &machine)
{
    QString version;
    if (const WinError e = api.RegReadString(machine, RegRoot::LocalMachine, kWindowsNtCurrentVersion, false,
                                             u"CurrentVersion", version)) {
        RecordError(e, false);
        return 0;
    }
    // Missing or non-numeric parts read as 0: "6.1" gives 6 and 1, so 11; "6" gives 6 and 0, so
    // 10. A failed read also answers 0, the same as an unknown version.
    const QStringList parts = version.trimmed().split(u'.');
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    switch (major) {
    case 3:
        return 2;
    case 4:
        return 3;
    case 5:
        return minor == 0 ? 4 : minor == 1 ? 8 : minor == 2 ? 9 : 0;
    case 6:
        return minor == 0 ? 10 : minor == 1 ? 11 : 0;
    default:
        return 0;
    }
}

bool GetLastLoggedOnUser(RightsApi &api, const QString &machine, QString &user, QString &domain)
{
    // The outputs are cleared first, so no failure path leaves earlier values in them.
    user.clear();
    domain.clear();
    const QString bare = BareName(machine);
    const bool view64 = has64BitView(api, bare);
    const int code = GetWindowsVersionCode(api, bare);
    if (code == 10 || code == 11) {
        const QString logonUi =
            QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI");
        if (api.RegKeyExists(bare, RegRoot::LocalMachine, logonUi, view64) != ERROR_SUCCESS) {
            recordText(QStringLiteral("The registry key \"%1\\%2\" cannot be opened or does not exist.")
                           .arg(kWindowsNtCurrentVersion,
                                QStringLiteral("..\\Windows\\CurrentVersion\\Authentication\\LogonUI")));
            return false;
        }
        QString samUser;
        if (api.RegReadString(bare, RegRoot::LocalMachine, logonUi, view64, u"LastLoggedOnSAMUser",
                              samUser) != ERROR_SUCCESS) {
            recordText(QStringLiteral("The Registry Value \"%1\\%2\" does not exist")
                           .arg(logonUi, QStringLiteral("LastLoggedOnSAMUser")));
            return false;
        }
        // The value is split at the first backslash: "CORP\bob" gives domain "CORP" and user
        // "bob". Without a backslash the whole value is the user and the domain is empty.
        const qsizetype slash = samUser.indexOf(u'\\');
        domain = slash < 0 ? QString() : samUser.left(slash);
        user = slash < 0 ? samUser : samUser.mid(slash + 1);
        return !user.isEmpty();
    }
    const QString winlogon = kWindowsNtCurrentVersion + QStringLiteral("\\Winlogon");
    const WinError userRead =
        api.RegReadString(bare, RegRoot::LocalMachine, winlogon, view64, u"DefaultUserName", user);
    const WinError domainRead =
        api.RegReadString(bare, RegRoot::LocalMachine, winlogon, view64, u"DefaultDomainName", domain);
    // A failed read clears its value, so no partial text survives.
    if (userRead)
        user.clear();
    if (domainRead)
        domain.clear();
    // A registry that cannot be read at all says so rather than that the values are missing.
    for (const WinError e : {userRead, domainRead}) {
        if (e && e != ERROR_FILE_NOT_FOUND) {
            RecordError(e, false);
            return false;
        }
    }
    // Either value missing fails the whole query, even when the other was read.
    if (userRead || domainRead) {
        recordText(QStringLiteral("No Default User/Domain name available."));
        return false;
    }
    return true;
}

// The account is looked up on the domain read from the registry, not on the machine. Its SID text
// must then exist as a key under the users root: the bare SID for version code 3, the SID plus
// "_Classes" otherwise.
bool GetLoggedOnUser(RightsApi &api, const QString &machine, QString &user, QString &domain, QString &sidText)
{
    sidText.clear();
    if (!GetLastLoggedOnUser(api, machine, user, domain))
        return false;
    QByteArray sid;
    QString referenced;
    if (!FindAccountSid(api, domain, user, kAcceptUsers, sid, referenced))
        return false;
    sidText = SidToText(sid);
    if (sidText.isEmpty())
        return false;
    // The user's branch is loaded while the user is logged on.
    const QString bare = BareName(machine);
    const QString key =
        GetWindowsVersionCode(api, bare) == 3 ? sidText : sidText + QStringLiteral("_Classes");
    if (const WinError e = api.RegKeyExists(bare, RegRoot::Users, key, false)) {
        RecordError(e, false);
        return false;
    }
    return true;
}

bool CheckGroups(RightsApi &api, const QString &server, const QString &account)
{
    // A fresh visited set per call, so IsAdministratorOf's two checks each walk their groups in
    // full.
    QSet<QString> visited;
    return checkGroups(api, server, account, visited);
}

bool IsAdministratorOf(RightsApi &api, const QString &machine)
{
    QString user;
    QString userDomain;
    if (!GetLastLoggedOnUser(api, QString(), user, userDomain))
        return false;
    int role = kRoleWorkgroup;
    QString domainName;
    if (!GetDomainRole(api, machine, role, domainName) || role != kRoleDomainMember)
        return false;
    const QString controller = GetDomainController(api);
    if (controller.isEmpty())
        return false;
    QByteArray sid;
    QString referenced;
    if (!FindAccountSid(api, controller, user, kAcceptUsers, sid, referenced))
        return false;
    if (IsInRidClass(sid, kRidClassAdministrators))
        return true;
    return CheckGroups(api, machine, referenced + u'\\' + user) || CheckGroups(api, controller, user);
}

QString LoggedOnUserText(bool found, const QString &user, const QString &domain, const QString &sidText)
{
    if (!found)
        return QStringLiteral("Unable to access current logged on user information!");
    // For user "bob" and domain "CORP" this gives " User: bob", " Domain: CORP" and " SID: "
    // followed by the SID text, each on its own line.
    return QStringLiteral(" User: %1%2 Domain: %3%4 SID: %5")
        .arg(user, QStringLiteral("\n"), domain, QStringLiteral("\n"), sidText);
}

} // namespace quorvex::discovery
