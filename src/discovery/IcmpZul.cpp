/*
 * Sends one ICMP echo to a host and records why it failed in the process's error record. The
 * address comes from the host text itself or, failing that, from a name lookup. An ICMP handle is
 * then opened and held by a scope guard that closes it at the end of the ping's inner block, and
 * one echo of a fixed payload is sent. The two shorter Ping forms fetch the platform's services
 * and pass the call to the full form. IcmpStatusText supplies the text recorded for an echo that
 * fails.
 */
#include "discovery/IcmpZul.h"

#include "discovery/SocketZul.h"
#include "foundation/LogZul.h"
#include "platform/Platform.h"

#include <QByteArray>

namespace quorvex::discovery {

namespace pf = quorvex::platform;

namespace {

// Closes the ICMP handle on every way out of a ping.
class IcmpHandleCloser
{
public:
    // Holds the interface by reference, so the IcmpApi must outlive the closer.
    IcmpHandleCloser(pf::IcmpApi &api, pf::IcmpHandle h)
        : m_api(api)
        , m_handle(h)
    {}
    ~IcmpHandleCloser() { m_api.closeHandle(m_handle); }
    IcmpHandleCloser(const IcmpHandleCloser &) = delete;
    IcmpHandleCloser &operator=(const IcmpHandleCloser &) = delete;

private:
    pf::IcmpApi &m_api;
    pf::IcmpHandle m_handle;
};

// The address to ping: the host itself when it is a dotted address, else what its name resolves
// to. False with the error recorded (not shown) when there is none.
bool targetAddress(pf::ResolverApi &resolver, const QString &host, std::uint32_t &address)
{
    // A dotted address needs no lookup; only when inetAddr refuses the text is the name resolved,
    // and the resolved text must then parse as an address as well.
    address = inetAddr(host);
    if (address != kInaddrNone)
        return true;
    QString text;
    if (!ResolveHostToText(host, text, &resolver)) {
        RecordLastOSError(false);
        return false;
    }
    address = inetAddr(text);
    // The resolver answered with a text that is not a dotted address; the ping is refused as host
    // unreachable.
    if (address == kInaddrNone) {
        RecordError(pf::ERROR_HOST_UNREACHABLE, false);
        return false;
    }
    return true;
}

} // namespace

bool Ping(pf::IcmpApi &icmp, pf::ResolverApi &resolver, const QString &host, std::uint32_t &roundTripMs,
          std::uint32_t timeoutMs)
{
    QString statusText;
    std::uint32_t address = 0;
    if (!targetAddress(resolver, host, address))
        return false;

    pf::IcmpHandle handle = 0;
    // The handle is opened only after the address is known, so an unknown name never opens one.
    if (icmp.createFile(handle) != pf::ERROR_SUCCESS) {
        RecordLastOSError(false);
        return false;
    }
    bool reached = false;
    {
        // The closer lives in this inner block, so the handle is already closed when the error is
        // recorded below the block.
        const IcmpHandleCloser closer(icmp, handle);
        // A function-local static: it is built once and then shared by every later ping on every
        // thread.
        static const QByteArray request(kPingDataSize, 'X');
        pf::IcmpEchoReply reply;
        // Only a result of exactly 1 counts as an answer; zero or any other count takes the
        // failure path.
        if (icmp.sendEcho(handle, address, request, timeoutMs, reply) == 1) {
            // The reply's status is not looked at: an answer is an answer.
            LogTrace(QStringLiteral("IcmpSendEcho returned OK"));
            // A round trip of 0 is reported as 1, so an answered ping never yields 0: a reply
            // timed at 0 gives 1, and one at 15 gives 15.
            roundTripMs = reply.roundTripTime == 0 ? 1 : reply.roundTripTime;
            reached = true;
        } else {
            // The error code is read here, before the closer's closeHandle runs at the end of the
            // block.
            statusText = IcmpStatusText(pf::lastError());
        }
    }
    // statusText stays empty after a success, so only a failed echo is recorded.
    if (!statusText.isEmpty())
        RecordErrorText(statusText, false, ZUL_ERROR_TEXT);
    return reached;
}

bool Ping(const QString &host, std::uint32_t &roundTripMs, std::uint32_t timeoutMs)
{
    const pf::PlatformServices &services = pf::platform();
    // A missing service is set as the last error and then recorded, so the caller reads the same
    // kind of record as for any other failure.
    if (!services.icmp || !services.resolver) {
        pf::setLastError(pf::ERROR_NOT_SUPPORTED,
                         QStringLiteral("Ping: no ICMP or name service is installed"));
        RecordLastOSError(false);
        return false;
    }
    return Ping(*services.icmp, *services.resolver, host, roundTripMs, timeoutMs);
}

bool Ping(const QString &host, std::uint32_t timeoutMs)
{
    std::uint32_t roundTripMs = 0;
    return Ping(host, roundTripMs, timeoutMs);
}

QString IcmpStatusText(std::uint32_t code)
{
    switch (code) {
    case 0:
        return QStringLiteral("No error");
    case 11001:
        return QStringLiteral("Buffer too small");
    case 11002:
        return QStringLiteral("Destination network unreachable");
    case 11003:
        return QStringLiteral("Destination host unreachable");
    case 11004:
        return QStringLiteral("Destination protocol unreachable");
    case 11005:
        return QStringLiteral("Destination port unreachable");
    case 11006:
        return QStringLiteral("No resources");
    case 11007:
        return QStringLiteral("Bad option");
    case 11008:
        return QStringLiteral("Hardware error");
    case 11009:
        return QStringLiteral("Packet too big");
    case 11010:
        return QStringLiteral("Request timed out");
    case 11011:
        return QStringLiteral("Bad request");
    case 11012:
        return QStringLiteral("Bad route");
    case 11013:
        return QStringLiteral("TTL expired in transit");
    case 11014:
        return QStringLiteral("TTL expired in reassembly");
    case 11015:
        return QStringLiteral("Parameter problem");
    case 11016:
        return QStringLiteral("Source quench");
    case 11017:
        return QStringLiteral("Option too big");
    case 11018:
        return QStringLiteral("Bad Destination");
    case 11019:
        return QStringLiteral("Address deleted");
    case 11020:
        return QStringLiteral("Spec MTU change");
    case 11021:
        return QStringLiteral("MTU change");
    case 11050:
        return QStringLiteral("General failure");
    case 11255:
        return QStringLiteral("Pending");
    default:
        // The cast to a signed 32-bit value makes any code above 0x7FFFFFFF print as a negative
        // number.
        return Format(QStringLiteral("ICMP error #%d"), {static_cast<std::int32_t>(code)});
    }
}

} // namespace quorvex::discovery
