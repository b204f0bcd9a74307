// ICMP echo (IcmpCreateFile, IcmpSendEcho, IcmpCloseHandle) and host names (gethostbyname,
// gethostbyaddr): what the scans use to see whether a computer is up and to turn a range of
// addresses into computer names.
//
// Two implementations of each interface:
//   NetworkIcmp, NetworkResolver  answer from a network folder's machine.json files. No packet is
//                                 ever sent: a computer that is down (or an address nobody has)
//                                 makes the caller wait for its time-out, shortened to the
//                                 folder's pingWaitLimitMs, on a condition wait.
//   SystemIcmp, SystemResolver    the real network: a raw ICMP socket (root or CAP_NET_RAW; else a
//                                 ping socket where the system allows one, else createFile gives
//                                 ERROR_ACCESS_DENIED), and the system resolver, IPv4 only.
//
// Addresses are IPv4 in network byte order: the first byte in memory is the first number of the
// dotted text, on any host.
//
// Thread safety: every member may be called from any thread at once. An ICMP handle may be used
// from several threads; its echoes are then sent one after the other. Closing a handle wakes a
// folder ping that is waiting on it.
#pragma once

#include "platform/NetworkFolder.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>

namespace quorvex::platform {

// IP_STATUS values of ICMP_ECHO_REPLY.Status beyond those WinError.h names (IP_REQ_TIMED_OUT,
// IP_GENERAL_FAILURE).
inline constexpr std::uint32_t IP_SUCCESS = 0;
inline constexpr std::uint32_t IP_BUF_TOO_SMALL = 11001;
inline constexpr std::uint32_t IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr std::uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr std::uint32_t IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr std::uint32_t IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr std::uint32_t IP_NO_RESOURCES = 11006;
inline constexpr std::uint32_t IP_BAD_OPTION = 11007;
inline constexpr std::uint32_t IP_HW_ERROR = 11008;
inline constexpr std::uint32_t IP_PACKET_TOO_BIG = 11009;
inline constexpr std::uint32_t IP_BAD_REQ = 11011;
inline constexpr std::uint32_t IP_BAD_ROUTE = 11012;
inline constexpr std::uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr std::uint32_t IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr std::uint32_t IP_PARAM_PROBLEM = 11015;
inline constexpr std::uint32_t IP_SOURCE_QUENCH = 11016;
inline constexpr std::uint32_t IP_OPTION_TOO_BIG = 11017;
inline constexpr std::uint32_t IP_BAD_DESTINATION = 11018;

// The largest echo payload IcmpSendEcho takes.
inline constexpr qsizetype kIcmpMaxData = 65500;

// ICMP_ECHO_REPLY.
struct IcmpEchoReply
{
    std::uint32_t address = 0; // who answered, network byte order
    std::uint32_t status = IP_SUCCESS;
    std::uint32_t roundTripTime = 0; // milliseconds
    std::uint8_t ttl = 0;
    QByteArray data; // the echoed payload
};

class IcmpApi
{
public:
    using IcmpHandle = std::uint64_t;

    virtual ~IcmpApi() = default;

    virtual WinError createFile(IcmpHandle &h) = 0;
    // One echo request to `address`: the number of replies (0 or 1). With 0, lastError() holds
    // the IP_STATUS (IP_REQ_TIMED_OUT, …) or another code (ERROR_INVALID_HANDLE, …), and
    // reply.status the same.
    virtual std::uint32_t sendEcho(IcmpHandle h, std::uint32_t address, QByteArrayView data,
                                   std::uint32_t timeoutMs, IcmpEchoReply &reply) = 0;
    virtual WinError closeHandle(IcmpHandle h) = 0;
};

class ResolverApi
{
public:
    virtual ~ResolverApi() = default;

    // gethostbyname: a host name or a dotted address ("" is this computer). The addresses in
    // network byte order; *officialName the host's full name. WSAHOST_NOT_FOUND 11001 for a name
    // nobody has, WSANO_DATA 11004 for a name without an IPv4 address.
    virtual WinError hostByName(QStringView name, QList<std::uint32_t> &addresses,
                                QString *officialName = nullptr) = 0;
    // gethostbyaddr: the host's full name. WSAHOST_NOT_FOUND 11001 when no name is known.
    virtual WinError hostByAddress(std::uint32_t address, QString &name) = 0;
};

class NetworkIcmp : public IcmpApi
{
public:
    explicit NetworkIcmp(std::shared_ptr<const NetworkFolder> folder);
    ~NetworkIcmp() override;
    NetworkIcmp(const NetworkIcmp &) = delete;
    NetworkIcmp &operator=(const NetworkIcmp &) = delete;

    WinError createFile(IcmpHandle &h) override;
    std::uint32_t sendEcho(IcmpHandle h, std::uint32_t address, QByteArrayView data, std::uint32_t timeoutMs,
                           IcmpEchoReply &reply) override;
    WinError closeHandle(IcmpHandle h) override;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

class NetworkResolver : public ResolverApi
{
public:
    explicit NetworkResolver(std::shared_ptr<const NetworkFolder> folder);

    WinError hostByName(QStringView name, QList<std::uint32_t> &addresses,
                        QString *officialName = nullptr) override;
    WinError hostByAddress(std::uint32_t address, QString &name) override;

private:
    std::shared_ptr<const NetworkFolder> m_folder;
};

class SystemIcmp : public IcmpApi
{
public:
    SystemIcmp();
    ~SystemIcmp() override;
    SystemIcmp(const SystemIcmp &) = delete;
    SystemIcmp &operator=(const SystemIcmp &) = delete;

    WinError createFile(IcmpHandle &h) override;
    std::uint32_t sendEcho(IcmpHandle h, std::uint32_t address, QByteArrayView data, std::uint32_t timeoutMs,
                           IcmpEchoReply &reply) override;
    WinError closeHandle(IcmpHandle h) override;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

class SystemResolver : public ResolverApi
{
public:
    WinError hostByName(QStringView name, QList<std::uint32_t> &addresses,
                        QString *officialName = nullptr) override;
    WinError hostByAddress(std::uint32_t address, QString &name) override;
};

// "10.0.0.2" → its address in network byte order; nullopt unless the text is four decimal
// numbers 0-255 separated by dots.
std::optional<std::uint32_t> parseIPv4(QStringView text);
// The dotted text of an address in network byte order.
QString ipv4Text(std::uint32_t address);

} // namespace quorvex::platform
