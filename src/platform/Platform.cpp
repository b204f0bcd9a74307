#include "platform/Platform.h"

#include "platform/Accounts.h"
#include "platform/EventLogService.h"
#include "platform/FileShares.h"
#include "platform/MessageFiles.h"
#include "platform/NetEnum.h"
#include "platform/NetManagement.h"
#include "platform/Ping.h"
#include "platform/RegistryService.h"
#include "platform/ServiceControl.h"
#include "platform/SystemInfo.h"

namespace quorvex::platform {

namespace {

PlatformServices &current()
{
    static PlatformServices services;
    return services;
}

} // namespace

PlatformServices networkServices(std::shared_ptr<const NetworkFolder> folder)
{
    PlatformServices s;
    s.network = folder;
    auto wnet = std::make_shared<NetworkWNet>(folder);
    auto registry = std::make_shared<NetworkRegistry>(folder);
    // Another program's edits of a hive are seen within a second; our own writes at once, and
    // every write starts from the newest file. A stat per key open would cost most of a lookup.
    registry->setChangeCheckInterval(std::chrono::seconds(1));
    // A weak link: the registry must not keep the network service alive past the set.
    std::weak_ptr<NetworkWNet> weakWNet = wnet;
    registry->setHasConnection([weakWNet](const QString &machine) {
        const auto w = weakWNet.lock();
        return w && w->hasConnection(machine);
    });
    s.wnet = wnet;
    s.registry = registry;
    s.eventLog = std::make_shared<NetworkEventLog>(folder);
    s.messageFiles = std::make_shared<NetworkMessageFiles>(folder);
    s.system = std::make_shared<NetworkSystemInfo>(folder);
    s.icmp = std::make_shared<NetworkIcmp>(folder);
    s.resolver = std::make_shared<NetworkResolver>(folder);
    s.services = std::make_shared<NetworkServiceControl>(folder, registry);
    s.shares = std::make_shared<NetworkFileShares>(folder);
    s.accounts = std::make_shared<NetworkAccounts>(folder);
    s.netManagement = std::make_shared<NetworkNetManagement>(folder);
    return s;
}

const PlatformServices &platform()
{
    return current();
}

void setPlatform(PlatformServices services)
{
    current() = std::move(services);
}

bool useNetworkFolder(const QString &option, QString *error, const QString &localMachine)
{
    const auto folder = NetworkFolder::open(NetworkFolder::defaultPath(option), error, localMachine);
    if (!folder)
        return false;
    setPlatform(networkServices(folder));
    return true;
}

} // namespace quorvex::platform
