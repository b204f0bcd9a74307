/*
 * Emulates the Winsock entry points the discovery uses on top of the platform resolver and IPv4
 * helpers. A process-wide atomic count stands for open sessions: startWinsock raises it after
 * checking the version and that a resolver exists, stopWinsock lowers it but never below zero, and
 * WinsockSession pairs the two over a scope. Names are resolved through the resolver the caller
 * gives or else the platform's, and failures are reported both by the return value and through the
 * platform's last error.
 */
#include "discovery/SocketZul.h"

#include "foundation/LogZul.h"
#include "platform/Platform.h"

#include <atomic>
#include <cstring>

namespace quorvex::discovery {

namespace pf = quorvex::platform;

namespace {

// Sessions started and not yet stopped; only startWinsock and stopWinsock change it.
std::atomic<int> g_sessions{0};

// Byte n (1 to 4, as in the dotted text) of an address in network byte order.
int addressByte(std::uint32_t address, int n)
{
    std::uint8_t b[4];
    std::memcpy(b, &address, 4);
    return b[n - 1];
}

pf::ResolverApi *orPlatform(pf::ResolverApi *resolver)
{
    return resolver ? resolver : pf::platform().resolver.get();
}

} // namespace

std::uint32_t inetAddr(QStringView text)
{
    return pf::parseIPv4(text).value_or(kInaddrNone);
}

pf::WinError startWinsock(std::uint16_t version, const pf::ResolverApi *resolver)
{
    // The low byte is the major version and the high byte the minor, as in MAKEWORD: 0x0101 is
    // 1.1, and 0x0002 is 2.0.
    const int major = version & 0xFF;
    const int minor = version >> 8;
    // Anything below 1.1 is refused, e.g. 0x0001 (1.0); 1.1, 2.0 and above pass.
    if (major < 1 || (major == 1 && minor < 1)) {
        pf::setLastError(
            pf::WSAVERNOTSUPPORTED,
            QStringLiteral("WSAStartup: Windows Sockets %1.%2 is older than 1.1").arg(major).arg(minor));
        return pf::WSAVERNOTSUPPORTED;
    }
    if (!resolver) {
        pf::setLastError(pf::WSASYSNOTREADY, QStringLiteral("WSAStartup: no name service is installed"));
        return pf::WSASYSNOTREADY;
    }
    ++g_sessions;
    return pf::ERROR_SUCCESS;
}

pf::WinError stopWinsock()
{
    int open = g_sessions.load();
    // Decrements only while the count is positive; compare_exchange_weak reloads open when it
    // fails, so a concurrent change is retried rather than lost.
    while (open > 0 && !g_sessions.compare_exchange_weak(open, open - 1)) {
    }
    // open is the count seen just before the successful decrement, or 0 or less when there was
    // nothing to stop.
    if (open <= 0) {
        pf::setLastError(pf::WSANOTINITIALISED,
                         QStringLiteral("WSACleanup: no Windows Sockets session is open"));
        return pf::WSANOTINITIALISED;
    }
    return pf::ERROR_SUCCESS;
}

int winsockSessions()
{
    return g_sessions.load();
}

WinsockSession::WinsockSession(const pf::ResolverApi *resolver)
    : m_error(startWinsock(kWinsockVersion, resolver))
{}

WinsockSession::~WinsockSession()
{
    // A failed start raised nothing, so only a successful one is undone.
    if (ok())
        stopWinsock();
}

QString WSAStartupErrorText(pf::WinError code)
{
    switch (code) {
    case pf::WSAEFAULT:
        return QStringLiteral("The lpWSAData is not a valid pointer.");
    case 10036: // WSAEINPROGRESS
        return QStringLiteral("A blocking Windows Sockets 1.1 operation is in progress.");
    case 10067: // WSAEPROCLIM
        return QStringLiteral(
            "Limit on the number of tasks supported by the Windows Sockets implementation has "
            "been reached.");
    case pf::WSASYSNOTREADY:
        return QStringLiteral("Indicates that the underlying network subsystem is not ready for network "
                              "communication.");
    case pf::WSAVERNOTSUPPORTED:
        return QStringLiteral("The version of Windows Sockets support requested is not provided by this "
                              "particular Windows Sockets implementation.");
    // Codes without a text give an empty string, so the log line then shows empty quotes.
    default:
        return {};
    }
}

bool SocketZulInitialize()
{
    const pf::WinError rc = startWinsock(kWinsockVersion, pf::platform().resolver.get());
    if (rc == pf::ERROR_SUCCESS)
        return true;
    LogError(Format(QStringLiteral("WSAStartup(v1.1) Failed: \"%s\""), {WSAStartupErrorText(rc)}));
    return false;
}

void SocketZulFinalize()
{
    if (stopWinsock() != pf::ERROR_SUCCESS)
        LogError(QStringLiteral("Unable to perform WSACleanup"));
}

QString AddressToText(std::uint32_t address)
{
    return address == kInaddrNone ? QString() : pf::ipv4Text(address);
}

bool ResolveHostAddress(const QString &host, std::uint32_t &address, pf::ResolverApi *resolver)
{
    resolver = orPlatform(resolver);
    // Only a leading "\\" is removed, so "\\HOST" is asked as "HOST" and any other name is passed
    // as it is.
    const QStringView name = host.startsWith(u"\\\\") ? QStringView(host).mid(2) : QStringView(host);
    if (!resolver) {
        pf::setLastError(pf::WSANOTINITIALISED, QStringLiteral("no name service is installed"));
        return false;
    }
    QList<std::uint32_t> addresses;
    pf::WinError rc = resolver->hostByName(name, addresses);
    // A success with no addresses becomes WSANO_DATA, so the caller never reads from an empty
    // list.
    if (rc == pf::ERROR_SUCCESS && addresses.isEmpty())
        rc = pf::WSANO_DATA;
    if (rc != pf::ERROR_SUCCESS) {
        // The last error is set only when the resolver has not already left this code, so a
        // message it stored with that code is not replaced.
        if (pf::lastError() != rc)
            pf::setLastError(rc);
        return false;
    }
    // When a host has several addresses, only the first is kept.
    address = addresses.constFirst();
    return true;
}

bool ResolveHostToText(const QString &host, QString &text, pf::ResolverApi *resolver)
{
    text.clear();
    std::uint32_t address = 0;
    if (!ResolveHostAddress(host, address, resolver))
        return false;
    text = AddressToText(address);
    // AddressToText is empty only for kInaddrNone, the all-ones address.
    if (text.isEmpty()) {
        // The broadcast address names no host: say so rather than leave an older error behind.
        pf::setLastError(
            pf::ERROR_HOST_UNREACHABLE,
            QStringLiteral("\"%1\" resolves to 255.255.255.255, which is no host's address").arg(host));
        return false;
    }
    return true;
}

bool IsValidIPRange(std::uint32_t start, std::uint32_t end)
{
    return addressByte(start, 1) == addressByte(end, 1) && addressByte(start, 2) == addressByte(end, 2) &&
           addressByte(start, 3) <= addressByte(end, 3) && addressByte(start, 4) <= addressByte(end, 4) &&
           start != end;
}

bool IsValidIPRange(QStringView start, QStringView end)
{
    const auto s = pf::parseIPv4(start);
    const auto e = pf::parseIPv4(end);
    // A text that does not parse makes the range invalid.
    return s && e && IsValidIPRange(*s, *e);
}

} // namespace quorvex::discovery
