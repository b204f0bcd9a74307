// Account lookups and the local security policy of the computers of a network folder
// (LookupAccountName, LookupAccountSid, LsaQueryInformationPolicy for the primary domain).
//
// A computer's accounts and groups are machine.json's "accounts" and "groups" lists
// ({"name": "Administrator", "sid": "S-1-5-21-…-500"}); the well-known accounts (Everyone,
// BUILTIN\Administrators, Users, Guests, Power Users, Account Operators, Server Operators, Print
// Operators, Backup Operators, SYSTEM) answer on every computer. A domain member also finds the
// accounts of its domain's controller, under the domain's name. Names match without regard to
// case, as "NAME" or "DOMAIN\NAME".
//
// Whether a computer is a domain member: its machine.json "domainRole" (member and controller
// roles are, standalone roles are not); without one, whether network.json lists it under a domain
// rather than a workgroup.
//
// A group is a local group (SidTypeAlias) unless it has "type": "global", a domain's global group
// (SidTypeGroup, kept by the controller and found by every member). "members" lists the
// accounts and groups in it by name ("alice", "CORP\\Domain Admins"): NetworkNetManagement
// answers group listings from it.
//
// Results are Windows codes: ERROR_NONE_MAPPED for a name or SID nobody has, ERROR_BAD_NETPATH
// for a computer that is not there, ERROR_INVALID_SID. Thread safety: any thread.
#pragma once

#include "platform/NetworkFolder.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <memory>

namespace quorvex::platform {

inline constexpr int SidTypeUser = 1;
inline constexpr int SidTypeGroup = 2;
inline constexpr int SidTypeDomain = 3;
inline constexpr int SidTypeAlias = 4;
inline constexpr int SidTypeWellKnownGroup = 5;

// A machine.json "groups" entry that is a domain's global group.
bool isGlobalGroup(const QJsonObject &group);

struct AccountName
{
    QString name;
    QString domain; // the computer's name, the domain's, "BUILTIN" or "NT AUTHORITY"; empty for Everyone
    int use = 0;    // SidType…
};

class NetworkAccounts
{
public:
    explicit NetworkAccounts(std::shared_ptr<const NetworkFolder> folder);

    // systemName empty: this computer.
    WinError lookupAccountName(QStringView systemName, QStringView accountName, QByteArray &sid,
                               AccountName &found);
    WinError lookupAccountSid(QStringView systemName, const QByteArray &sid, AccountName &found);
    // The primary domain of a computer: its name and SID, both empty for a workgroup computer.
    WinError primaryDomain(QStringView systemName, QString &domainName, QByteArray &domainSid);

private:
    std::shared_ptr<const NetworkFolder> m_folder;
};

} // namespace quorvex::platform
