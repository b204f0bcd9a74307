// The Windows services the program calls, as one set: registry, event logs, message files, this
// computer's facts, network browsing and connections, ping and names. Everything above the
// platform layer reaches them through platform(), so that a program answers from a network folder
// and a test from fakes of its own.
//
// Ownership and thread safety: the services are shared objects, each safe to call from any
// thread. setPlatform() is called at start, before any other thread runs (or by a test between
// its cases); platform() may then be read from every thread.
#pragma once

#include "platform/NetworkFolder.h"

#include <QString>
#include <memory>

namespace quorvex::platform {

class EventLogApi;
class NetworkAccounts;
class NetworkFileShares;
class NetManagementApi;
class IcmpApi;
class MessageFileApi;
class RegistryApi;
class ResolverApi;
class ServiceControlApi;
class SystemInfoApi;
class WNetApi;

struct PlatformServices
{
    std::shared_ptr<const NetworkFolder> network; // null when the services are not a folder's
    std::shared_ptr<RegistryApi> registry;
    std::shared_ptr<EventLogApi> eventLog;
    std::shared_ptr<MessageFileApi> messageFiles;
    std::shared_ptr<SystemInfoApi> system;
    std::shared_ptr<WNetApi> wnet;
    std::shared_ptr<IcmpApi> icmp;
    std::shared_ptr<ResolverApi> resolver;
    std::shared_ptr<ServiceControlApi> services;
    std::shared_ptr<NetworkFileShares> shares;
    std::shared_ptr<NetworkAccounts> accounts;
    std::shared_ptr<NetManagementApi> netManagement;
};

// The services of a network folder, wired together (the registry asks the network service which
// connections exist).
PlatformServices networkServices(std::shared_ptr<const NetworkFolder> folder);

// The services in use; empty pointers until setPlatform() ran.
const PlatformServices &platform();
void setPlatform(PlatformServices services);

// Opens the network folder a program uses (NetworkFolder::defaultPath(option)) and installs its
// services. False with *error naming the folder and the problem.
bool useNetworkFolder(const QString &option, QString *error, const QString &localMachine = {});

} // namespace quorvex::platform
