// The network browser calls (WNetOpenEnum, WNetEnumResource, WNetCloseEnum, WNetGetLastError,
// WNetGetProviderName) and network connections (WNetAddConnection2, WNetCancelConnection2).
//
// WNetApi is the interface the network walk and the registry service are written against, so
// that tests can hand them a prepared tree. NetworkWNet answers it from a network folder:
//
//   root (no parent)  → the providers          display NETWORK, remote = provider = its name
//   a provider        → its domains/workgroups display DOMAIN,  remote = the domain's name
//   a domain          → its computers          display SERVER,  remote = "\\NAME"
//   a computer        → nothing
//
// A container's configured errors (network.json: openError, enumError after enumErrorAfter
// records, the extended error's text and provider) are answered as Windows answers them.
// Records fill the caller's buffer as WNetEnumResourceA fills it: each costs a 32-byte
// NETRESOURCEA plus every string that is not null with its terminating zero.
//
// Connections are remembered for the whole process, per network folder (two NetworkWNet objects
// over the same folder see the same connections), as Windows keeps them per logon session.
//
// Thread safety: every member may be called from any thread at once. An enumeration handle may
// be used from any thread; its calls are serialised. WNetGetLastError is per thread.
#pragma once

#include "platform/NetworkFolder.h"
#include "platform/WinError.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex::platform {

// Scope (dwScope).
inline constexpr std::uint32_t RESOURCE_CONNECTED = 0x1;
inline constexpr std::uint32_t RESOURCE_GLOBALNET = 0x2;
inline constexpr std::uint32_t RESOURCE_REMEMBERED = 0x3;
inline constexpr std::uint32_t RESOURCE_RECENT = 0x4;
inline constexpr std::uint32_t RESOURCE_CONTEXT = 0x5;

// Type (dwType).
inline constexpr std::uint32_t RESOURCETYPE_ANY = 0x0;
inline constexpr std::uint32_t RESOURCETYPE_DISK = 0x1;
inline constexpr std::uint32_t RESOURCETYPE_PRINT = 0x2;

// Usage (dwUsage).
inline constexpr std::uint32_t RESOURCEUSAGE_CONNECTABLE = 0x1;
inline constexpr std::uint32_t RESOURCEUSAGE_CONTAINER = 0x2;
inline constexpr std::uint32_t RESOURCEUSAGE_NOLOCALDEVICE = 0x4;
inline constexpr std::uint32_t RESOURCEUSAGE_SIBLING = 0x8;
inline constexpr std::uint32_t RESOURCEUSAGE_ATTACHED = 0x10;
inline constexpr std::uint32_t RESOURCEUSAGE_ALL = 0x13;
inline constexpr std::uint32_t RESOURCEUSAGE_RESERVED = 0x80000000;

// Display type (dwDisplayType).
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_GENERIC = 0x0;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_DOMAIN = 0x1;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_SERVER = 0x2;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_SHARE = 0x3;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_FILE = 0x4;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_GROUP = 0x5;
inline constexpr std::uint32_t RESOURCEDISPLAYTYPE_NETWORK = 0x6;

// WNetAddConnection2 flags.
inline constexpr std::uint32_t CONNECT_UPDATE_PROFILE = 0x1;
inline constexpr std::uint32_t CONNECT_UPDATE_RECENT = 0x2;
inline constexpr std::uint32_t CONNECT_TEMPORARY = 0x4;
inline constexpr std::uint32_t CONNECT_INTERACTIVE = 0x8;
inline constexpr std::uint32_t CONNECT_PROMPT = 0x10;
inline constexpr std::uint32_t CONNECT_REDIRECT = 0x80;
inline constexpr std::uint32_t CONNECT_CURRENT_MEDIA = 0x200;
inline constexpr std::uint32_t CONNECT_COMMANDLINE = 0x800;
inline constexpr std::uint32_t CONNECT_CMD_SAVECRED = 0x1000;

// What NETRESOURCEA takes in the caller's buffer before its strings.
inline constexpr std::uint32_t kNetResourceHeaderSize = 32;

// NETRESOURCE; a null QString stands for a null pointer (an empty one for "").
struct NetResource
{
    std::uint32_t scope = 0;
    std::uint32_t type = 0;
    std::uint32_t displayType = 0;
    std::uint32_t usage = 0;
    QString localName;
    QString remoteName;
    QString comment;
    QString provider;

    // The bytes this record takes in a WNetEnumResourceA buffer.
    std::uint32_t bufferBytes() const;
    bool operator==(const NetResource &) const = default;
};

class WNetApi
{
public:
    using EnumHandle = std::uint64_t;

    virtual ~WNetApi() = default;

    // WNetOpenEnum. `parent` null: the network root.
    virtual WinError openEnum(std::uint32_t scope, std::uint32_t type, std::uint32_t usage,
                              const NetResource *parent, EnumHandle &h) = 0;
    // WNetEnumResource: `count` in: at most this many (0xFFFFFFFF: as many as fit), out: how many
    // were put into `records` (which is cleared first). `bufferSize` in: the caller's buffer;
    // out, with ERROR_MORE_DATA and no record: what the next record needs.
    virtual WinError enumResource(EnumHandle h, std::uint32_t &count, std::vector<NetResource> &records,
                                  std::uint32_t &bufferSize) = 0;
    virtual WinError closeEnum(EnumHandle h) = 0;
    // WNetGetLastError: what the last ERROR_EXTENDED_ERROR of this thread was about.
    virtual WinError getLastError(std::uint32_t &code, QString &description, QString &providerName) = 0;
    // WNetGetProviderName for a WNNC_NET_* type.
    virtual WinError getProviderName(std::uint32_t netType, QString &name) = 0;
    // WNetAddConnection2: `resource.remoteName` is "\\NAME" or "\\NAME\share"; null password and
    // user name stand for the current user's credentials.
    virtual WinError addConnection2(const NetResource &resource, QStringView password, QStringView userName,
                                    std::uint32_t flags) = 0;
    // WNetCancelConnection2 of a remote name (or of the local device a connection redirects).
    virtual WinError cancelConnection2(QStringView name, std::uint32_t flags, bool force) = 0;
    // True when some connection to this computer ("NAME", "\\NAME", any case) exists.
    virtual bool hasConnection(QStringView machine) const = 0;
};

class NetworkWNet : public WNetApi
{
public:
    explicit NetworkWNet(std::shared_ptr<const NetworkFolder> folder);
    ~NetworkWNet() override;
    NetworkWNet(const NetworkWNet &) = delete;
    NetworkWNet &operator=(const NetworkWNet &) = delete;

    WinError openEnum(std::uint32_t scope, std::uint32_t type, std::uint32_t usage, const NetResource *parent,
                      EnumHandle &h) override;
    WinError enumResource(EnumHandle h, std::uint32_t &count, std::vector<NetResource> &records,
                          std::uint32_t &bufferSize) override;
    WinError closeEnum(EnumHandle h) override;
    WinError getLastError(std::uint32_t &code, QString &description, QString &providerName) override;
    WinError getProviderName(std::uint32_t netType, QString &name) override;
    WinError addConnection2(const NetResource &resource, QStringView password, QStringView userName,
                            std::uint32_t flags) override;
    WinError cancelConnection2(QStringView name, std::uint32_t flags, bool force) override;
    bool hasConnection(QStringView machine) const override;

    // Open enumeration handles (for tests that check that the walk closes what it opens).
    int openEnumCount() const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace quorvex::platform
