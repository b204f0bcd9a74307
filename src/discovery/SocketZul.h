// Sockets for the discovery: Winsock's start and stop, host names to addresses and addresses to
// text, and the test of an IP range that the capture wizard and the range dialog make.
//
// Names are resolved through a ResolverApi: the platform's (a network folder's computers, or the
// system's resolver) unless the caller passes its own. Winsock needs no start on this system; a
// session stands for "names can be resolved": it is refused with WSASYSNOTREADY when no resolver
// is installed, so a program without a network says so at start as Windows would.
//
// Addresses are IPv4 values in network byte order: the first byte in memory is the first number
// of the dotted text.
//
// Ownership: nothing is kept between calls but the process-wide count of open sessions.
// Thread safety: every function may be called from any thread.
#pragma once

#include "platform/Ping.h"
#include "platform/WinError.h"

#include <QString>
#include <QStringView>
#include <cstdint>

namespace quorvex::discovery {

// inet_addr's answer for a text that is not an address (all bits set).
inline constexpr std::uint32_t kInaddrNone = 0xFFFFFFFFu;
// The Winsock version the program asks for (1.1).
inline constexpr std::uint16_t kWinsockVersion = 0x0101;

// inet_addr: four decimal numbers 0-255 separated by dots, else kInaddrNone.
std::uint32_t inetAddr(QStringView text);

// WSAStartup / WSACleanup. A version below 1.1 gives WSAVERNOTSUPPORTED; no resolver gives
// WSASYSNOTREADY; cleaning up without a session gives WSANOTINITIALISED.
platform::WinError startWinsock(std::uint16_t version, const platform::ResolverApi *resolver);
platform::WinError stopWinsock();
// Sessions started and not yet stopped, in the whole process.
int winsockSessions();

// One Winsock session for a scope: started by the constructor, stopped by the destructor when
// the start succeeded.
class WinsockSession
{
public:
    explicit WinsockSession(const platform::ResolverApi *resolver);
    ~WinsockSession();
    WinsockSession(const WinsockSession &) = delete;
    WinsockSession &operator=(const WinsockSession &) = delete;

    bool ok() const { return m_error == platform::ERROR_SUCCESS; }
    platform::WinError error() const { return m_error; }

private:
    platform::WinError m_error;
};

// The text of a WSAStartup failure for the start-up error line ("" for codes without one).
QString WSAStartupErrorText(platform::WinError code);

// The module's start (the programs call it once at start) and stop (at exit). A failure leaves
// the line "WSAStartup(v1.1) Failed: \"<text>\"" or "Unable to perform WSACleanup" in the log.
bool SocketZulInitialize();
void SocketZulFinalize();

// "" for kInaddrNone, else the dotted text.
QString AddressToText(std::uint32_t address);

// The first address of a host ("\\NAME" is asked as "NAME"). False with the thread's last error
// set (WSAHOST_NOT_FOUND, …) when the name is unknown.
bool ResolveHostAddress(const QString &host, std::uint32_t &address,
                        platform::ResolverApi *resolver = nullptr);
bool ResolveHostToText(const QString &host, QString &text, platform::ResolverApi *resolver = nullptr);

// True exactly when the first two bytes of start and end are equal, the third and the fourth of
// start are not above those of end, and start differs from end.
bool IsValidIPRange(std::uint32_t start, std::uint32_t end);
// The same for two address texts; false when either is not an address.
bool IsValidIPRange(QStringView start, QStringView end);

} // namespace quorvex::discovery
