// The domain and account queries behind "Current logged on User" and "Have I Domain Admin
// Rights": the domain role and controller, a user's groups, account SIDs and RID classes, the
// Windows version and the last logged-on user of a computer, and the administrator check.
//
// Every query records its failure in the error record (RecordError, RecordErrorText with
// ZUL_ERROR_TEXT) and answers false or an empty text; only a network management library that
// could not be bound raises (NetApiZUL). All of them run on the RightsApi given.
//
// Group nesting may contain cycles, and a long group listing repeats its first names (the calls
// take no resume handle): CheckGroups visits each group once per check, and a listing stops when
// a call adds no new name.
//
// Thread safety: plain functions; safe from any thread as the RightsApi is.
#pragma once

#include "discovery/RightsApi.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace quorvex::discovery {

// SID name uses a lookup accepts, as a bit mask over the use numbers.
inline constexpr std::uint32_t kAcceptUsers = 2;   // user accounts
inline constexpr std::uint32_t kAcceptGroups = 52; // groups, aliases and well-known groups
inline constexpr int kRidClassAdministrators = 1;

// Domain roles of GetDomainRole.
inline constexpr int kRoleWorkgroup = 0;
inline constexpr int kRoleOwnDomain = 1;
inline constexpr int kRoleDomainMember = 2;

// "\\NAME" from "NAME": backslashes in front until it starts with two; empty stays empty.
QString UncName(const QString &machine);
// The name without its leading backslashes.
QString BareName(const QString &machine);

QString LocalComputerName(RightsApi &api);
bool GetDomainRole(RightsApi &api, const QString &machine, int &role, QString &domainName);
// The controller of this computer's primary domain in UNC form; empty when there is none.
QString GetDomainController(RightsApi &api);
bool GetUserGroups(RightsApi &api, const QString &server, const QString &account, QStringList &names);
bool GetUserLocalGroups(RightsApi &api, const QString &server, const QString &account, QStringList &names);
bool FindAccountSid(RightsApi &api, const QString &server, const QString &account,
                    std::uint32_t acceptedTypes, QByteArray &sid, QString &referencedDomain);
QString SidToText(const QByteArray &sid);
// Class 0 any RID, 1 administrators (500, 512, 544), 2 users (513, 545), 3 guests (501, 514),
// 4 to 8 the RIDs 547 to 551, judged on the last sub-authority of a SID with two or more.
bool IsInRidClass(const QByteArray &sid, int ridClass);
// 2 (NT 3), 3 (NT 4), 4 (5.0), 8 (5.1), 9 (5.2), 10 (6.0), 11 (6.1), else 0.
int GetWindowsVersionCode(RightsApi &api, const QString &machine);
bool GetLastLoggedOnUser(RightsApi &api, const QString &machine, QString &user, QString &domain);
bool GetLoggedOnUser(RightsApi &api, const QString &machine, QString &user, QString &domain,
                     QString &sidText);
bool IsAdministratorOf(RightsApi &api, const QString &machine);
bool CheckGroups(RightsApi &api, const QString &server, const QString &account);

// The information dialog's text of GetLoggedOnUser, or its failure text.
QString LoggedOnUserText(bool found, const QString &user, const QString &domain, const QString &sidText);

} // namespace quorvex::discovery
