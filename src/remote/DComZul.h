// The DCOM side of the agent's registration: client security initialisation, the AppID
// permission writer, and the agent's access settings on a target computer (permissions for a
// domain member, "AuthenticationLevel" = 1 for a workgroup computer).
//
// Threads: any thread; nothing is kept between calls.
#pragma once

#include <QString>
#include <QStringList>

namespace quorvex::remote {

// COM's client security for the calling thread. The agent protocol authenticates with the
// per-installation secret and TLS instead, so there is nothing to set up; kept so that callers
// read as the connection order requires.
void InitializeClientSecurity();

// Writes a descriptor (allowed and denied names with COM_RIGHTS_EXECUTE, the owner and the
// well-known group) as "AccessPermission" (bit 0 of which) and "LaunchPermission" (bit 1) under
// HKCR\AppID\<appId> of the computer. False when the descriptor cannot be built or a value
// cannot be written.
bool SetAppIDPermissions(const QString &machine, const QString &appId, const QStringList &allowedNames,
                         int groupIndex, const QString &ownerName, int which, const QStringList &deniedNames);
bool SetAppIDPermissions(const QString &machine, const QString &appId, const QString &allowedName,
                         int groupIndex, const QString &ownerName, int which, const QString &deniedName);

// The agent's DCOM access settings for its AppID on a computer, with a well-known account index.
bool SetAgentAccess(const QString &machine, const QString &appId, int accountIndex);

} // namespace quorvex::remote
