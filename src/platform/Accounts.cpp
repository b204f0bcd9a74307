/*
 * Answers account lookups for the computers of a NetworkFolder. For the computer asked about,
 * accountsOf builds a flat list of SID strings with their names. The list holds the fixed
 * well-known accounts first, then the computer's own accounts and groups, then, for a domain
 * member, the accounts of the first controller listed in the domain. lookupAccountName and
 * lookupAccountSid each scan that list, take the first match, and record the result with
 * setLastError. primaryDomain decides membership from the domain role and from network.json. It
 * takes the domain SID from a controller's first account.
 */
#include "platform/Accounts.h"

#include "platform/Sid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>

namespace quorvex::platform {

namespace {

struct Known
{
    const char *sid;
    const char *domain;
    const char *name;
    int use;
};

// These entries come first in every list, so a lookup by name finds one of them before any JSON
// account of the same name.
constexpr Known kWellKnown[] = {
    {"S-1-1-0", "", "Everyone", SidTypeWellKnownGroup},
    {"S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
    {"S-1-5-32-544", "BUILTIN", "Administrators", SidTypeAlias},
    {"S-1-5-32-545", "BUILTIN", "Users", SidTypeAlias},
    {"S-1-5-32-546", "BUILTIN", "Guests", SidTypeAlias},
    {"S-1-5-32-547", "BUILTIN", "Power Users", SidTypeAlias},
    {"S-1-5-32-548", "BUILTIN", "Account Operators", SidTypeAlias},
    {"S-1-5-32-549", "BUILTIN", "Server Operators", SidTypeAlias},
    {"S-1-5-32-550", "BUILTIN", "Print Operators", SidTypeAlias},
    {"S-1-5-32-551", "BUILTIN", "Backup Operators", SidTypeAlias},
};

struct Account
{
    QString sid;
    AccountName name;
};

bool isController(const MachineInfo &m)
{
    // Only these two exact role strings count. Every other role, and an empty role, is not a
    // controller.
    return m.domainRole == u"primaryDomainController" || m.domainRole == u"backupDomainController";
}

} // namespace

bool isGlobalGroup(const QJsonObject &group)
{
    return group.value(QLatin1String("type")).toString() == u"global";
}

namespace {

// The domain's SID: an account SID without its last part.
QString domainSidOf(const QString &accountSid)
{
    // "S-1-5-21-1-2-3-500" gives "S-1-5-21-1-2-3". A SID with no dash, or with its only dash
    // first, gives an empty string.
    const qsizetype dash = accountSid.lastIndexOf(u'-');
    return dash > 0 ? accountSid.left(dash) : QString();
}

} // namespace

NetworkAccounts::NetworkAccounts(std::shared_ptr<const NetworkFolder> folder)
    : m_folder(std::move(folder))
{}

namespace {

QList<Account> accountsOf(const NetworkFolder &folder, const MachineInfo &m)
{
    QList<Account> out;
    // The list is rebuilt on every lookup, so changes in the folder show up at once.
    for (const Known &k : kWellKnown)
        out.append({QString::fromLatin1(k.sid),
                    {QString::fromLatin1(k.name), QString::fromLatin1(k.domain), k.use}});
    auto addList = [&](const MachineInfo &owner, const QString &domain, const char *list, int use,
                       bool skipBuiltin, bool globalOnly = false) {
        for (const QJsonValue &v : owner.json.value(QLatin1String(list)).toArray()) {
            const QJsonObject o = v.toObject();
            const QString sid = o.value(QLatin1String("sid")).toString();
            // BUILTIN groups (S-1-5-32-…) in the JSON are skipped because the table already
            // supplies them. Accounts are never filtered this way.
            if (sid.isEmpty() || (skipBuiltin && sid.startsWith(QStringLiteral("S-1-5-32-"))))
                continue;
            if (globalOnly && !isGlobalGroup(o))
                continue;
            // A group is a local group (alias) unless it says it is a domain's global group.
            const int kind = use == SidTypeAlias && isGlobalGroup(o) ? SidTypeGroup : use;
            out.append({sid, {o.value(QLatin1String("name")).toString(), domain, kind}});
        }
    };
    const NetDomain *domain = folder.domainOf(m.name);
    const bool controller = isController(m);
    // A controller's accounts are its domain's.
    const QString ownDomain = controller && domain ? domain->name : m.name;
    addList(m, ownDomain, "accounts", SidTypeUser, false);
    addList(m, ownDomain, "groups", SidTypeAlias, true);
    // For a member, the controller supplies all of its accounts but only its global groups. The
    // first controller found among the domain's computers is used, and the loop stops there.
    if (!controller && domain && !domain->workgroup) {
        for (const QString &name : domain->computers) {
            const auto other = folder.machine(name);
            if (other && isController(*other)) {
                addList(*other, domain->name, "accounts", SidTypeUser, false);
                addList(*other, domain->name, "groups", SidTypeAlias, true, true);
                break;
            }
        }
    }
    return out;
}

} // namespace

WinError NetworkAccounts::lookupAccountName(QStringView systemName, QStringView accountName, QByteArray &sid,
                                            AccountName &found)
{
    // An empty systemName means the folder's local machine. An unknown name gives
    // ERROR_BAD_NETPATH.
    const auto m = m_folder->machine(systemName.isEmpty() ? m_folder->localMachine() : systemName.toString());
    if (!m) {
        setLastError(ERROR_BAD_NETPATH);
        return ERROR_BAD_NETPATH;
    }
    QString domainPart;
    QString namePart = accountName.toString();
    // "CORP\alice" splits into domain "CORP" and name "alice". Without a backslash the domain is
    // left empty and any domain matches.
    if (const qsizetype slash = namePart.indexOf(u'\\'); slash >= 0) {
        domainPart = namePart.left(slash);
        namePart = namePart.mid(slash + 1);
    }
    for (const Account &a : accountsOf(*m_folder, *m)) {
        if (a.name.name.compare(namePart, Qt::CaseInsensitive) != 0)
            continue;
        if (!domainPart.isEmpty() && a.name.domain.compare(domainPart, Qt::CaseInsensitive) != 0)
            continue;
        // An entry whose SID text does not parse is skipped, and the search goes on to later
        // entries.
        const auto bytes = sidFromString(a.sid);
        if (!bytes)
            continue;
        sid = *bytes;
        found = a.name;
        setLastError(ERROR_SUCCESS);
        return ERROR_SUCCESS;
    }
    setLastError(ERROR_NONE_MAPPED,
                 QStringLiteral("No account \"%1\" is known on %2").arg(accountName.toString(), m->name));
    return ERROR_NONE_MAPPED;
}

WinError NetworkAccounts::lookupAccountSid(QStringView systemName, const QByteArray &sid, AccountName &found)
{
    // A malformed SID is rejected before the computer is looked up.
    if (!isValidSid(sid)) {
        setLastError(ERROR_INVALID_SID);
        return ERROR_INVALID_SID;
    }
    const auto m = m_folder->machine(systemName.isEmpty() ? m_folder->localMachine() : systemName.toString());
    if (!m) {
        setLastError(ERROR_BAD_NETPATH);
        return ERROR_BAD_NETPATH;
    }
    // The comparison is an exact string match against the JSON text.
    const QString text = sidToString(sid);
    for (const Account &a : accountsOf(*m_folder, *m)) {
        if (a.sid == text) {
            found = a.name;
            setLastError(ERROR_SUCCESS);
            return ERROR_SUCCESS;
        }
    }
    setLastError(ERROR_NONE_MAPPED, QStringLiteral("No account has the SID %1 on %2").arg(text, m->name));
    return ERROR_NONE_MAPPED;
}

WinError NetworkAccounts::primaryDomain(QStringView systemName, QString &domainName, QByteArray &domainSid)
{
    domainName.clear();
    domainSid.clear();
    const auto m = m_folder->machine(systemName.isEmpty() ? m_folder->localMachine() : systemName.toString());
    // A computer that does not answer ping is treated the same as one that is absent.
    if (!m || !m->answersPing) {
        setLastError(ERROR_BAD_NETPATH);
        return ERROR_BAD_NETPATH;
    }
    const NetDomain *domain = m_folder->domainOf(m->name);
    bool member = domain && !domain->workgroup;
    // An explicit role overrides network.json. A role starting with "standalone" means not a
    // member. Any other non-empty role means a member whenever a domain lists the computer, even a
    // workgroup. An empty role falls back to the workgroup test.
    if (m->domainRole.startsWith(QStringLiteral("standalone")))
        member = false;
    else if (!m->domainRole.isEmpty())
        member = domain != nullptr;
    if (!member) {
        // A non-member succeeds with both outputs left empty, because they were cleared at the
        // start.
        setLastError(ERROR_SUCCESS);
        return ERROR_SUCCESS;
    }
    domainName = domain->name;
    // The domain's SID is that of its controller's accounts.
    for (const QString &name : domain->computers) {
        const auto other = m_folder->machine(name);
        if (!other || !isController(*other))
            continue;
        const QJsonArray accounts = other->json.value(QLatin1String("accounts")).toArray();
        if (!accounts.isEmpty())
            domainSid =
                sidFromString(domainSidOf(accounts.first().toObject().value(QLatin1String("sid")).toString()))
                    .value_or(QByteArray());
        // Only the first controller found is looked at. If its first account has no usable SID,
        // the fixed SID below is used.
        break;
    }
    // A domain whose controller the folder does not describe still has a SID.
    if (domainSid.isEmpty())
        domainSid = *sidFromString(QStringLiteral("S-1-5-21-0-0-0"));
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
