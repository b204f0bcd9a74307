// Ping: one ICMP echo request to a computer, as the scans make it before they read a computer's
// logs, and the texts of the ICMP status codes.
//
// Ping never raises: a computer that does not answer, an unknown name or a failing ICMP service
// give false, and the process's error record (LogZul.h) then holds the reason, not shown: the
// status text with the code 0xE0020001 when the echo went unanswered, else the system's code.
// It uses the platform's ICMP and resolver services unless given its own.
//
// Ownership: an ICMP handle lives for one ping and is closed on every way out.
// Thread safety: every function may be called from any thread; each ping has its own ICMP handle.
#pragma once

#include "platform/Ping.h"

#include <QString>
#include <cstdint>

namespace quorvex::discovery {

// The echo request: 32 bytes, each the letter X.
inline constexpr int kPingDataSize = 32;

// True when the host (a dotted address, a name or "\\NAME") answered within timeoutMs; then
// roundTripMs holds the reply's round trip, at least 1.
bool Ping(const QString &host, std::uint32_t &roundTripMs, std::uint32_t timeoutMs);
// The scan threads' form, without the round trip.
bool Ping(const QString &host, std::uint32_t timeoutMs);
// The same over given services.
bool Ping(platform::IcmpApi &icmp, platform::ResolverApi &resolver, const QString &host,
          std::uint32_t &roundTripMs, std::uint32_t timeoutMs);

// "Request timed out" and the other IP_STATUS texts; "ICMP error #<code>" for any other code.
QString IcmpStatusText(std::uint32_t code);

} // namespace quorvex::discovery
