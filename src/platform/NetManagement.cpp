/*
 * Answers the domain-controller and group-membership queries from the network folder's machines.
 * getDCName and groupsOf both resolve the server the same way: leading backslashes are stripped,
 * an empty name means the folder's local machine, and a machine that is missing or does not answer
 * ping gives ERROR_BAD_NETPATH. Both group queries go through groupsOf. It first checks the
 * account with NetworkAccounts, then lists the groups in the machine's JSON that name it directly,
 * and cuts the list to the preferred length.
 */
#include "platform/NetManagement.h"

#include "platform/Accounts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quorvex::platform {

namespace {

bool isController(const MachineInfo &m)
{
    return m.domainRole == u"primaryDomainController" || m.domainRole == u"backupDomainController";
}

// Strips every leading backslash, so "\\SRV" becomes "SRV". A string of only backslashes becomes
// empty, which callers treat as the local machine.
QString strippedServer(QStringView server)
{
    qsizetype i = 0;
    while (i < server.size() && server[i] == u'\\')
        ++i;
    return server.mid(i).toString();
}

struct SplitName
{
    QString domain;
    QString name;
};

// Splits at the first backslash: "CORP\ann" gives domain "CORP" and name "ann". Text with no
// backslash gives an empty domain.
SplitName splitName(const QString &text)
{
    const qsizetype slash = text.indexOf(u'\\');
    if (slash < 0)
        return {QString(), text};
    return {text.left(slash), text.mid(slash + 1)};
}

// Whether a "members" entry of a group kept under `ownDomain` names the account asked for.
bool namesAccount(const SplitName &member, const SplitName &asked, const QString &ownDomain)
{
    if (member.name.compare(asked.name, Qt::CaseInsensitive) != 0)
        return false;
    // An account asked for without a domain matches a member of that name from any domain.
    if (asked.domain.isEmpty())
        return true;
    // A member listed without a domain belongs to the domain the group is kept under.
    const QString memberDomain = member.domain.isEmpty() ? ownDomain : member.domain;
    return memberDomain.compare(asked.domain, Qt::CaseInsensitive) == 0;
}

} // namespace

NetworkNetManagement::NetworkNetManagement(std::shared_ptr<const NetworkFolder> folder)
    : m_folder(std::move(folder))
{}

WinError NetworkNetManagement::getDCName(QStringView server, QStringView domain, QString &dcName)
{
    dcName.clear();
    const QString name = strippedServer(server);
    const auto m = m_folder->machine(name.isEmpty() ? m_folder->localMachine() : name);
    if (!m || !m->answersPing)
        return ERROR_BAD_NETPATH;
    const NetDomain *d = nullptr;
    if (domain.isEmpty()) {
        d = m_folder->domainOf(m->name);
        // A standalone computer has no primary domain, even if the folder places it in one.
        if (m->domainRole.startsWith(QStringLiteral("standalone")))
            d = nullptr;
    } else {
        // When providers share a domain name, the first match in provider order is kept.
        for (const NetProvider &p : m_folder->providers()) {
            for (const NetDomain &candidate : p.domains) {
                if (!d && candidate.name.compare(domain, Qt::CaseInsensitive) == 0)
                    d = &candidate;
            }
        }
    }
    if (!d || d->workgroup)
        return NERR_DCNotFound;
    // The first controller in the domain's computer list wins, so the list order decides the
    // answer.
    for (const QString &computer : d->computers) {
        const auto c = m_folder->machine(computer);
        if (c && isController(*c)) {
            dcName = QStringLiteral("\\\\") + c->name;
            return NERR_Success;
        }
    }
    return NERR_DCNotFound;
}

WinError NetworkNetManagement::userGetGroups(QStringView server, QStringView account,
                                             std::uint32_t prefMaxLen, QStringList &names,
                                             std::uint32_t &totalEntries)
{
    return groupsOf(server, account, true, prefMaxLen, names, totalEntries);
}

WinError NetworkNetManagement::userGetLocalGroups(QStringView server, QStringView account,
                                                  std::uint32_t prefMaxLen, QStringList &names,
                                                  std::uint32_t &totalEntries)
{
    return groupsOf(server, account, false, prefMaxLen, names, totalEntries);
}

WinError NetworkNetManagement::groupsOf(QStringView server, QStringView account, bool global,
                                        std::uint32_t prefMaxLen, QStringList &names,
                                        std::uint32_t &totalEntries)
{
    names.clear();
    totalEntries = 0;
    const QString serverName = strippedServer(server);
    const auto m = m_folder->machine(serverName.isEmpty() ? m_folder->localMachine() : serverName);
    if (!m || !m->answersPing)
        return ERROR_BAD_NETPATH;
    const bool controller = isController(*m);
    const NetDomain *domain = m_folder->domainOf(m->name);
    // A controller's accounts belong to its domain; any other computer's accounts belong to the
    // computer itself.
    const QString ownDomain = controller && domain ? domain->name : m->name;
    const SplitName asked = splitName(account.toString());

    // A computer's global groups can only be asked about for its own accounts; its local groups
    // also hold the domain's.
    QByteArray sid;
    AccountName found;
    NetworkAccounts accounts(m_folder);
    // The lookup runs on this machine, so local groups can match domain accounts. Global groups
    // need the account's domain to equal ownDomain.
    if (accounts.lookupAccountName(m->name, account, sid, found) != ERROR_SUCCESS ||
        (global && found.domain.compare(ownDomain, Qt::CaseInsensitive) != 0))
        return NERR_UserNotFound;

    QStringList all;
    for (const QJsonValue &v : m->json.value(QLatin1String("groups")).toArray()) {
        const QJsonObject g = v.toObject();
        if (isGlobalGroup(g) != global)
            continue;
        for (const QJsonValue &member : g.value(QLatin1String("members")).toArray()) {
            if (namesAccount(splitName(member.toString()), asked, ownDomain)) {
                all << g.value(QLatin1String("name")).toString();
                break;
            }
        }
    }
    // The total counts every match, including names that do not fit.
    totalEntries = std::uint32_t(all.size());
    std::uint64_t used = 0;
    for (const QString &name : std::as_const(all)) {
        // With 8-byte pointers, "Users" costs 8 + 2*6 = 20 bytes. With prefMaxLen 30, a second
        // name of that size brings the sum to 40, so only one name is returned.
        used += sizeof(void *) + 2 * (std::uint64_t(name.size()) + 1);
        if (prefMaxLen != MAX_PREFERRED_LENGTH && used > prefMaxLen)
            return ERROR_MORE_DATA;
        names << name;
    }
    return NERR_Success;
}

bool NetworkNetManagement::netMessage(WinError code, QString &text) const
{
    // Codes below 2100 give false even when a system text exists.
    if (code < 2100 || !hasSystemMessage(code))
        return false;
    text = systemMessage(code);
    return true;
}

} // namespace quorvex::platform
