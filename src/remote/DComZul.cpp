/*
 * Writes DCOM access settings for an AppID key in the classes root of a local or remote computer's
 * registry. openAppIdKey() decides whether the computer is local, connects, and creates or opens
 * the key. SetAppIDPermissions() builds a self-relative descriptor and writes it as either or both
 * permission values. SetAgentAccess() picks between two paths. A domain member gets permissions
 * for a well-known account. Any other computer only gets an authentication level value. Registry
 * failures are stored as the thread's last error.
 */
#include "remote/DComZul.h"

#include "foundation/LogZul.h"
#include "platform/Platform.h"
#include "platform/RegFile.h"
#include "platform/RegistryService.h"
#include "platform/WinError.h"
#include "remote/SecurityZul.h"

namespace quorvex::remote {

namespace pf = quorvex::platform;

namespace {

// Opens (creating) HKCR\AppID\<appId> of the computer.
pf::WinError openAppIdKey(const QString &machine, const QString &appId, pf::RegKeyRef &key)
{
    // Without a registry service there is nothing to connect to, so the function reports
    // ERROR_CALL_NOT_IMPLEMENTED.
    const auto &registry = pf::platform().registry;
    if (!registry)
        return pf::ERROR_CALL_NOT_IMPLEMENTED;
    const auto &network = pf::platform().network;
    // An empty name, or one that the network service says is this computer, connects to the local
    // registry with an empty machine name. A missing network service makes every non-empty name
    // count as remote.
    const bool local = machine.isEmpty() || (network && network->isLocal(machine));
    pf::RegHandle root = 0;
    pf::WinError e = registry->connect(local ? QString() : machine, pf::RegRoot::ClassesRoot, root);
    if (e != pf::ERROR_SUCCESS)
        return e;
    // Holds the connected root in a RegKeyRef for the rest of this call, while the subkey handle
    // is handed to the caller's key.
    const pf::RegKeyRef rootRef(*registry, root);
    pf::RegHandle h = 0;
    e = registry->createKey(root, QStringLiteral("AppID\\") + appId, pf::KEY_ALL_ACCESS, h);
    // key is only reset on success. On failure the caller's key is left as it was and the error is
    // returned.
    if (e == pf::ERROR_SUCCESS)
        key.reset(*registry, h);
    return e;
}

} // namespace

// Has an empty body, so it can be called any number of times in any order.
void InitializeClientSecurity() {}

bool SetAppIDPermissions(const QString &machine, const QString &appId, const QStringList &allowedNames,
                         int groupIndex, const QString &ownerName, int which, const QStringList &deniedNames)
{
    TSelfRelativeSecurityDescriptorBuilder builder;
    for (const QString &name : allowedNames)
        builder.AddAllowed(name, COM_RIGHTS_EXECUTE);
    for (const QString &name : deniedNames)
        builder.AddDenied(name, COM_RIGHTS_EXECUTE);
    builder.SetOwner(ownerName);
    builder.SetGroup(groupIndex);
    QByteArray descriptor;
    // A descriptor that cannot be built returns false before the registry is touched and without
    // setting the last error.
    if (!builder.Build(descriptor))
        return false;
    pf::RegKeyRef key;
    pf::WinError e = openAppIdKey(machine, appId, key);
    // If the key cannot be opened, neither value is written and that error falls through to the
    // failure path. If which has neither bit set, the key is still created and the call returns
    // true.
    if (e == pf::ERROR_SUCCESS && (which & 1))
        e = pf::platform().registry->setValue(key.get(), u"AccessPermission", pf::REG_BINARY, descriptor);
    // The second value is written only after the first succeeded, so a failure can leave
    // AccessPermission written without LaunchPermission.
    if (e == pf::ERROR_SUCCESS && (which & 2))
        e = pf::platform().registry->setValue(key.get(), u"LaunchPermission", pf::REG_BINARY, descriptor);
    if (e != pf::ERROR_SUCCESS) {
        pf::setLastError(e);
        return false;
    }
    return true;
}

bool SetAppIDPermissions(const QString &machine, const QString &appId, const QString &allowedName,
                         int groupIndex, const QString &ownerName, int which, const QString &deniedName)
{
    // An empty name becomes an empty list, so no allowed or denied entry is added for it.
    return SetAppIDPermissions(
        machine, appId, allowedName.isEmpty() ? QStringList() : QStringList{allowedName}, groupIndex,
        ownerName, which, deniedName.isEmpty() ? QStringList() : QStringList{deniedName});
}

bool SetAgentAccess(const QString &machine, const QString &appId, int accountIndex)
{
    bool ok = false;
    if (IsDomainMember(machine)) {
        LogTraceFmt(QStringLiteral("%s is part of Domain"), {machine});
        QString name;
        QString domain;
        ok = GetWellKnownAccountName(QString(), accountIndex, name, domain) &&
             SetAppIDPermissions(machine, appId, name, 1, QStringLiteral("ADMINISTRATOR"), 3, QString());
    } else {
        LogTraceFmt(QStringLiteral("%s is part of Workgroup"), {machine});
        pf::RegKeyRef key;
        pf::WinError e = openAppIdKey(machine, appId, key);
        if (e == pf::ERROR_SUCCESS)
            e = pf::platform().registry->setValue(key.get(), u"AuthenticationLevel", pf::REG_DWORD,
                                                  pf::regDwordData(1)); // RPC_C_AUTHN_LEVEL_NONE
        if (e != pf::ERROR_SUCCESS)
            pf::setLastError(e);
        ok = e == pf::ERROR_SUCCESS;
    }
    // Records the thread's last error for either branch. In the domain branch this is whatever the
    // failed call left there.
    if (!ok)
        RecordLastOSError(true);
    return ok;
}

} // namespace quorvex::remote
