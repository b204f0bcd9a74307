/*
 * Implements RightsApi on the services returned by platform::platform(), fetching each service
 * afresh on every call and turning a missing one into an error code: ERROR_BAD_NETPATH for network
 * management, accounts and registry, RPC_NT_SERVER_UNAVAILABLE for the LSA query, and an empty
 * name with ERROR_FILE_NOT_FOUND for the computer name. The LSA functions are emulated:
 * LsaQueryPrimaryDomain checks the access mask itself and translates the accounts service's
 * WinError into an NTSTATUS, and LsaNtStatusToWinError maps those statuses back. Registry reads go
 * through openKey, which connects to the machine's root, opens the path for reading and hands the
 * key back in a RegKeyRef.
 */
#include "discovery/RightsApi.h"

#include "platform/Accounts.h"
#include "platform/NetManagement.h"
#include "platform/Platform.h"
#include "platform/RegistryService.h"
#include "platform/SystemInfo.h"

namespace quorvex::discovery {

using namespace platform;

namespace {

// A platform service that is not installed answers as a missing computer does.
template <class Service> Service *service(const std::shared_ptr<Service> &s)
{
    // Only the raw pointer is returned; an empty shared_ptr gives null, which each caller tests
    // before use.
    return s.get();
}

QStringView systemOf(QStringView name)
{
    // "." is passed on as an empty view, so "." and "" reach the service the same way.
    return name == u"." ? QStringView() : name;
}

} // namespace

WinError NetworkRightsApi::NetGetDCName(QStringView server, QStringView domain, QString &dcName)
{
    auto *net = service(platform::platform().netManagement);
    return net ? net->getDCName(server, domain, dcName) : ERROR_BAD_NETPATH;
}

WinError NetworkRightsApi::NetUserGetGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                            QStringList &names, std::uint32_t &totalEntries)
{
    auto *net = service(platform::platform().netManagement);
    return net ? net->userGetGroups(server, account, prefMaxLen, names, totalEntries) : ERROR_BAD_NETPATH;
}

WinError NetworkRightsApi::NetUserGetLocalGroups(QStringView server, QStringView account,
                                                 std::uint32_t prefMaxLen, QStringList &names,
                                                 std::uint32_t &totalEntries)
{
    auto *net = service(platform::platform().netManagement);
    return net ? net->userGetLocalGroups(server, account, prefMaxLen, names, totalEntries)
               : ERROR_BAD_NETPATH;
}

bool NetworkRightsApi::NetMessageText(WinError code, QString &text)
{
    auto *net = service(platform::platform().netManagement);
    return net && net->netMessage(code, text);
}

NTSTATUS NetworkRightsApi::LsaQueryPrimaryDomain(QStringView systemName, std::uint32_t access,
                                                 QString &domainName, QByteArray &domainSid)
{
    auto *accounts = service(platform::platform().accounts);
    if (!accounts)
        return RPC_NT_SERVER_UNAVAILABLE;
    // The mask is checked before the query: without POLICY_VIEW_LOCAL_INFORMATION the call fails
    // with STATUS_ACCESS_DENIED even when the service could answer.
    if (!(access & POLICY_VIEW_LOCAL_INFORMATION))
        return STATUS_ACCESS_DENIED;
    const WinError e = accounts->primaryDomain(systemOf(systemName), domainName, domainSid);
    if (e == ERROR_SUCCESS)
        return STATUS_SUCCESS;
    // Only access denied keeps its meaning; every other failure of the service is reported as the
    // RPC server being unavailable.
    return e == ERROR_ACCESS_DENIED ? STATUS_ACCESS_DENIED : RPC_NT_SERVER_UNAVAILABLE;
}

WinError NetworkRightsApi::LsaNtStatusToWinError(NTSTATUS status)
{
    switch (status) {
    case STATUS_SUCCESS:
        return ERROR_SUCCESS;
    case STATUS_ACCESS_DENIED:
        return ERROR_ACCESS_DENIED;
    case RPC_NT_SERVER_UNAVAILABLE:
        return RPC_S_SERVER_UNAVAILABLE;
    default:
        // Any status other than the three above, STATUS_FUNCTION_UNBOUND included, maps to
        // ERROR_MR_MID_NOT_FOUND.
        return ERROR_MR_MID_NOT_FOUND;
    }
}

WinError NetworkRightsApi::LookupAccountName(QStringView systemName, QStringView account, QByteArray *sid,
                                             std::uint32_t &sidSize, QString *domain,
                                             std::uint32_t &domainSize, int &use)
{
    auto *accounts = service(platform::platform().accounts);
    if (!accounts)
        return ERROR_BAD_NETPATH;
    QByteArray found;
    AccountName name;
    // The full lookup runs on every call, the size probe included, and a failure's code is
    // returned as it is.
    if (const WinError e = accounts->lookupAccountName(systemOf(systemName), account, found, name))
        return e;
    // The domain size counts a terminating character: a domain "CORP" needs 5.
    const auto neededDomain = std::uint32_t(name.domain.size() + 1);
    // A null output or too small a size sets both sizes and returns without writing sid, domain or
    // use; a second call with at least these sizes passes this test.
    if (!sid || sidSize < std::uint32_t(found.size()) || !domain || domainSize < neededDomain) {
        sidSize = std::uint32_t(found.size());
        domainSize = neededDomain;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    *sid = found;
    *domain = name.domain;
    use = name.use;
    return ERROR_SUCCESS;
}

WinError NetworkRightsApi::GetComputerName(QString &name)
{
    auto *system = service(platform::platform().system);
    name = system ? system->computerName() : QString();
    // An empty name from an installed service counts as failure too.
    return name.isEmpty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

namespace {

WinError openKey(QStringView machine, RegRoot root, QStringView path, bool view64, RegKeyRef &key)
{
    auto *registry = service(platform::platform().registry);
    if (!registry)
        return ERROR_BAD_NETPATH;
    RegHandle rootKey = 0;
    if (const WinError e = registry->connect(machine, root, rootKey))
        return e;
    // rootRef ties the root connection to this scope; only the opened subkey is passed out through
    // key.
    RegKeyRef rootRef(*registry, rootKey);
    RegHandle handle = 0;
    // KEY_WOW64_64KEY is added only for view64; otherwise the process's default registry view is
    // used.
    if (const WinError e =
            registry->openKey(rootKey, path, KEY_READ | (view64 ? KEY_WOW64_64KEY : 0), handle))
        return e;
    key.reset(*registry, handle);
    return ERROR_SUCCESS;
}

} // namespace

WinError NetworkRightsApi::RegKeyExists(QStringView machine, RegRoot root, QStringView path, bool view64)
{
    // The key is opened and dropped at once; only the result code matters.
    RegKeyRef key;
    return openKey(machine, root, path, view64, key);
}

WinError NetworkRightsApi::RegReadString(QStringView machine, RegRoot root, QStringView path, bool view64,
                                         QStringView value, QString &text)
{
    RegKeyRef key;
    if (const WinError e = openKey(machine, root, path, view64, key))
        return e;
    // The key opened above is read through the same platform registry service.
    return readString(*platform::platform().registry, key.get(), value, text);
}

} // namespace quorvex::discovery
