/*
 * Gives the program's ICMP echo and host-name lookups two interchangeable back ends behind IcmpApi
 * and ResolverApi. NetworkIcmp and NetworkResolver answer from a NetworkFolder's computers;
 * SystemIcmp and SystemResolver use real sockets and getaddrinfo/getnameinfo. Handles from
 * createFile are numbers from one process-wide counter and are mapped to per-handle state under a
 * mutex, so sendEcho and closeHandle only work on handles that createFile registered. Every
 * failure goes through setLastError, and an echo failure also lands in reply.status.
 */
#include "platform/Ping.h"

#include <QSysInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace quorvex::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Shared by NetworkIcmp and SystemIcmp, so no two open handles of either kind share a number; it
// starts at 1, so a handle is never 0, the value SystemIcmp::createFile leaves in h on failure.
std::atomic<std::uint64_t> g_nextIcmpHandle{1};

// Returns 0 so sendEcho can `return failEcho(...)` as its count of replies, with the status in
// both reply.status and the last error.
std::uint32_t failEcho(IcmpEchoReply &reply, std::uint32_t status, const QString &detail)
{
    reply.status = status;
    setLastError(status, detail);
    return 0;
}

// Records the error and hands the same code back, so callers can `return fail(...)`.
WinError fail(WinError code, const QString &detail)
{
    setLastError(code, detail);
    return code;
}

// The checks IcmpSendEcho makes before anything is sent: false (and the status set) when the
// request may not go.
bool echoRequestAllowed(std::uint32_t address, QByteArrayView data, IcmpEchoReply &reply)
{
    if (data.size() > kIcmpMaxData) {
        failEcho(reply, ERROR_INVALID_PARAMETER,
                 QStringLiteral("IcmpSendEcho: %1 bytes of data, at most %2 fit an echo request")
                     .arg(data.size())
                     .arg(kIcmpMaxData));
        return false;
    }
    if (address == 0 || address == 0xFFFFFFFFu) {
        failEcho(
            reply, IP_BAD_DESTINATION,
            QStringLiteral("IcmpSendEcho: %1 is not an address a computer can have").arg(ipv4Text(address)));
        return false;
    }
    return true;
}

} // namespace

std::optional<std::uint32_t> parseIPv4(QStringView text)
{
    std::uint8_t bytes[4] = {};
    int part = 0;
    int value = -1;
    for (const QChar c : text) {
        if (c == u'.') {
            // A dot with no digits before it, or a fourth dot, ends the parse.
            if (value < 0 || part == 3)
                return std::nullopt;
            bytes[part++] = static_cast<std::uint8_t>(value);
            value = -1;
        } else if (c >= u'0' && c <= u'9') {
            // value is -1 until the first digit of a part, which tells an empty part from a part
            // holding 0; the check after each digit stops overflow on long digit runs.
            value = (value < 0 ? 0 : value * 10) + (c.unicode() - u'0');
            if (value > 255)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (value < 0 || part != 3)
        return std::nullopt;
    bytes[3] = static_cast<std::uint8_t>(value);
    std::uint32_t address = 0;
    // Copying the bytes in text order makes the result network byte order on any host.
    std::memcpy(&address, bytes, 4);
    return address;
}

QString ipv4Text(std::uint32_t address)
{
    std::uint8_t b[4];
    // Reads the bytes in memory order, the reverse of parseIPv4, so ipv4Text(*parseIPv4(t)) gives
    // t back for plain dotted text.
    std::memcpy(b, &address, 4);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

// ---- NetworkIcmp ----------------------------------------------------------------------------

struct NetworkIcmp::Data
{
    std::shared_ptr<const NetworkFolder> folder;
    std::mutex mutex;
    std::condition_variable closed; // a handle went: its waits end
    // The handles createFile gave out and closeHandle has not yet removed; sendEcho waits on
    // `closed` for its own handle to leave this set.
    std::unordered_set<IcmpHandle> handles;

    // Takes the mutex because closeHandle may erase from the set on another thread.
    bool isOpen(IcmpHandle h)
    {
        std::lock_guard lock(mutex);
        return handles.count(h) != 0;
    }
};

NetworkIcmp::NetworkIcmp(std::shared_ptr<const NetworkFolder> folder)
    : d(std::make_unique<Data>())
{
    d->folder = std::move(folder);
}

NetworkIcmp::~NetworkIcmp() = default;

WinError NetworkIcmp::createFile(IcmpHandle &h)
{
    // The number is drawn from the atomic outside the lock; only the insertion needs the mutex.
    h = g_nextIcmpHandle.fetch_add(1);
    std::lock_guard lock(d->mutex);
    d->handles.insert(h);
    return ERROR_SUCCESS;
}

std::uint32_t NetworkIcmp::sendEcho(IcmpHandle h, std::uint32_t address, QByteArrayView data,
                                    std::uint32_t timeoutMs, IcmpEchoReply &reply)
{
    reply = IcmpEchoReply();
    // The reply is reset first, so every failure path returns it empty except for its status.
    if (!d->isOpen(h))
        return failEcho(reply, ERROR_INVALID_HANDLE,
                        QStringLiteral("IcmpSendEcho: the ICMP handle is not open"));
    if (!echoRequestAllowed(address, data, reply))
        return 0;

    const auto machine = d->folder ? d->folder->machineByAddress(address) : nullptr;
    // A machine answers only when its configured round-trip time fits the time-out; the answer
    // comes back at once, and roundTripMs is only reported in the reply.
    if (machine && machine->answersPing && machine->roundTripMs <= timeoutMs) {
        reply.address = address;
        reply.roundTripTime = machine->roundTripMs;
        // A fixed TTL, since no packet travels.
        reply.ttl = 128;
        reply.data = data.toByteArray();
        return 1;
    }

    // Nobody answers: the caller waits as it would for a real echo, but no longer than the
    // folder lets a dead computer hold up a scan.
    std::uint32_t waitMs = timeoutMs;
    // Example: a time-out of 4000 ms with a folder limit of 500 ms waits 500 ms and then reports
    // IP_REQ_TIMED_OUT, while the message still names the 4000 ms time-out.
    if (d->folder && d->folder->pingWaitLimitMs())
        waitMs = std::min(waitMs, *d->folder->pingWaitLimitMs());
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    bool stillOpen = true;
    {
        std::unique_lock lock(d->mutex);
        // wait_until with a predicate returns true only when this handle left the set, so a
        // notify_all for another handle's close re-checks and keeps waiting; false means the
        // deadline passed.
        stillOpen = !d->closed.wait_until(lock, deadline, [&] { return d->handles.count(h) == 0; });
    }
    if (!stillOpen)
        return failEcho(reply, ERROR_OPERATION_ABORTED,
                        QStringLiteral("IcmpSendEcho: the ICMP handle was closed while waiting for a reply"));

    QString why;
    if (!machine)
        why = QStringLiteral("no computer of the network folder has the address %1").arg(ipv4Text(address));
    else if (!machine->answersPing)
        why = QStringLiteral("%1/machine.json: %2 (%3) does not answer ping")
                  .arg(machine->folder, machine->name, ipv4Text(address));
    else
        why = QStringLiteral("%1/machine.json: %2 (%3) answers in %4 ms, later than the time-out of %5 ms")
                  .arg(machine->folder, machine->name, ipv4Text(address))
                  .arg(machine->roundTripMs)
                  .arg(timeoutMs);
    // The message tells the three causes apart (no such address, ping turned off, answer too
    // slow), each naming the machine.json to edit.
    return failEcho(reply, IP_REQ_TIMED_OUT, why);
}

WinError NetworkIcmp::closeHandle(IcmpHandle h)
{
    {
        std::lock_guard lock(d->mutex);
        // Erasing under the lock and notifying after releasing it lets the woken waiters take the
        // mutex and see the handle gone at once.
        if (d->handles.erase(h) == 0)
            return fail(ERROR_INVALID_HANDLE, QStringLiteral("IcmpCloseHandle: the ICMP handle is not open"));
    }
    d->closed.notify_all();
    return ERROR_SUCCESS;
}

// ---- NetworkResolver ------------------------------------------------------------------------

NetworkResolver::NetworkResolver(std::shared_ptr<const NetworkFolder> folder)
    : m_folder(std::move(folder))
{}

WinError NetworkResolver::hostByName(QStringView name, QList<std::uint32_t> &addresses, QString *officialName)
{
    addresses.clear();
    if (officialName)
        officialName->clear();
    // A dotted address is returned as given without consulting the folder, even when no computer
    // has it, and its text becomes the official name.
    if (const auto address = parseIPv4(name)) {
        addresses.append(*address);
        if (officialName)
            *officialName = name.toString();
        return ERROR_SUCCESS;
    }
    if (!m_folder)
        return fail(WSAHOST_NOT_FOUND, QStringLiteral("no network folder is open"));
    // Text starting with a backslash, such as "\\pc1", is refused rather than looked up as a
    // computer name.
    if (name.startsWith(u'\\'))
        return fail(WSAHOST_NOT_FOUND, QStringLiteral("\"%1\" is not a host name").arg(name.toString()));

    // A plain name is a computer's name; a dotted one its full name, whose first label is
    // usually that computer's name (else every computer's full name is compared).
    const qsizetype dot = name.indexOf(u'.');
    QString why;
    std::shared_ptr<const MachineInfo> machine = m_folder->machine(dot < 0 ? name : name.left(dot), &why);
    // Example: "pc1.lab.test" first tries the computer "pc1" and keeps it only if its full name
    // equals the whole text, ignoring case; otherwise the loop below compares every computer's
    // full name.
    if (dot >= 0 && machine && m_folder->fullName(*machine).compare(name, Qt::CaseInsensitive) != 0)
        machine = nullptr;
    if (dot >= 0 && !machine) {
        for (const QString &n : m_folder->machineNames()) {
            const auto m = m_folder->machine(n);
            if (m && m_folder->fullName(*m).compare(name, Qt::CaseInsensitive) == 0) {
                machine = m;
                break;
            }
        }
    }
    if (!machine) {
        // The computer the first label names, with a machine.json that cannot be read, says more
        // than "unknown" (its file, line and problem).
        const bool hasFolder =
            dot < 0 || m_folder->machineNames().contains(name.left(dot).toString(), Qt::CaseInsensitive);
        return fail(
            WSAHOST_NOT_FOUND,
            !why.isEmpty() && hasFolder
                ? why
                : QStringLiteral("%1: no computer is called \"%2\"").arg(m_folder->path(), name.toString()));
    }
    // The computer exists but has no address, which gethostbyname reports as WSANO_DATA rather
    // than WSAHOST_NOT_FOUND.
    if (!machine->ipv4)
        return fail(WSANO_DATA, QStringLiteral("%1/machine.json: %2 has no \"ipv4\" address")
                                    .arg(machine->folder, machine->name));
    addresses.append(*machine->ipv4);
    if (officialName)
        *officialName = m_folder->fullName(*machine);
    return ERROR_SUCCESS;
}

WinError NetworkResolver::hostByAddress(std::uint32_t address, QString &name)
{
    name.clear();
    const auto machine = m_folder ? m_folder->machineByAddress(address) : nullptr;
    if (!machine)
        return fail(
            WSAHOST_NOT_FOUND,
            QStringLiteral("no computer of the network folder has the address %1").arg(ipv4Text(address)));
    name = m_folder->fullName(*machine);
    return ERROR_SUCCESS;
}

// ---- SystemIcmp -----------------------------------------------------------------------------

namespace {

constexpr std::uint8_t kIcmpEchoReply = 0;
constexpr std::uint8_t kIcmpUnreachable = 3;
constexpr std::uint8_t kIcmpEchoRequest = 8;
constexpr std::uint8_t kIcmpTimeExceeded = 11;
constexpr int kIcmpHeaderSize = 8;

// The RFC 1071 one's-complement sum of big-endian 16-bit words; an odd last byte counts as the
// high byte of a word padded with zero. Example: a running sum of 0x1FFFE folds to 0xFFFE + 1 =
// 0xFFFF, whose complement is 0.
std::uint16_t internetChecksum(const std::uint8_t *p, std::size_t n)
{
    std::uint32_t sum = 0;
    for (; n > 1; p += 2, n -= 2)
        sum += static_cast<std::uint32_t>(p[0] << 8 | p[1]);
    if (n)
        sum += static_cast<std::uint32_t>(p[0] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t be16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// The IP header's length when `p` holds a whole IPv4 header, else 0.
int ipHeaderLength(const std::uint8_t *p, std::size_t n)
{
    if (n < 20 || (p[0] >> 4) != 4)
        return 0;
    // IHL counts 32-bit words: a first byte of 0x45 means version 4 and 5 × 4 = 20 bytes. Anything
    // under 20 or longer than the received data gives 0, which the callers treat as "skip this
    // packet".
    const int ihl = (p[0] & 0x0F) * 4;
    return ihl >= 20 && static_cast<std::size_t>(ihl) <= n ? ihl : 0;
}

// Maps ICMP time exceeded (code 0 in transit, any other code reassembly) and destination
// unreachable codes to IP_STATUS; code 1 (host) and any code not listed give
// IP_DEST_HOST_UNREACHABLE.
std::uint32_t unreachableStatus(std::uint8_t type, std::uint8_t code)
{
    if (type == kIcmpTimeExceeded)
        return code == 0 ? IP_TTL_EXPIRED_TRANSIT : IP_TTL_EXPIRED_REASSEM;
    switch (code) {
    case 0:
        return IP_DEST_NET_UNREACHABLE;
    case 2:
        return IP_DEST_PROT_UNREACHABLE;
    case 3:
        return IP_DEST_PORT_UNREACHABLE;
    case 4:
        return IP_PACKET_TOO_BIG;
    default:
        return IP_DEST_HOST_UNREACHABLE;
    }
}

// Turns a failed sendto into the IP_STATUS that goes into reply.status; any errno not listed
// becomes IP_GENERAL_FAILURE.
std::uint32_t statusFromSendErrno(int e)
{
    switch (e) {
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case EACCES:
        return IP_BAD_DESTINATION;
    case EMSGSIZE:
        return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
        return IP_NO_RESOURCES;
    default:
        return IP_GENERAL_FAILURE;
    }
}

// One open ICMP socket. A raw socket receives every ICMP packet of the host with its IP header;
// a ping socket only the replies to itself, without the header (the kernel sets the identifier).
struct IcmpSocket
{
    std::mutex mutex; // one echo at a time
    int fd = -1;
    // false for a ping (SOCK_DGRAM) socket: replies then arrive without an IP header and with the
    // identifier set by the kernel.
    bool raw = true;
    // Written into each request; replies are matched against it only on a raw socket.
    std::uint16_t identifier = 0;
    std::uint16_t sequence = 0;
    QByteArray packet;  // reused for every request
    QByteArray receive; // reused for every reply

    ~IcmpSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

struct SystemIcmp::Data
{
    std::mutex mutex;
    std::unordered_map<IcmpHandle, std::shared_ptr<IcmpSocket>> sockets;

    // Hands back a shared_ptr copy, so a closeHandle racing with sendEcho removes the map entry
    // but the socket, and its fd, stay alive until that sendEcho returns.
    std::shared_ptr<IcmpSocket> find(IcmpHandle h)
    {
        std::lock_guard lock(mutex);
        const auto it = sockets.find(h);
        return it == sockets.end() ? nullptr : it->second;
    }
};

SystemIcmp::SystemIcmp()
    : d(std::make_unique<Data>())
{}

SystemIcmp::~SystemIcmp() = default;

WinError SystemIcmp::createFile(IcmpHandle &h)
{
    h = 0;
    auto s = std::make_shared<IcmpSocket>();
    // A raw socket is tried first; only a permission error falls back to a ping socket, and any
    // other socket() error is reported as it is.
    s->fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s->fd < 0 && (errno == EPERM || errno == EACCES)) {
        s->raw = false;
        s->fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (s->fd < 0) {
        const int e = errno;
        if (e == EPERM || e == EACCES)
            return fail(ERROR_ACCESS_DENIED,
                        QStringLiteral("IcmpCreateFile: an ICMP socket needs root or CAP_NET_RAW, or a group "
                                       "within net.ipv4.ping_group_range"));
        return fail(winErrorFromErrno(e),
                    QStringLiteral("IcmpCreateFile: socket() failed: %1").arg(qt_error_string(e)));
    }
    h = g_nextIcmpHandle.fetch_add(1);
    // Mixes the process id and handle so two handles, or two processes pinging at once on raw
    // sockets, are unlikely to share an identifier; e.g. pid 1000 and handle 1 give 31001.
    s->identifier = static_cast<std::uint16_t>((static_cast<std::uint64_t>(::getpid()) * 31 + h) & 0xFFFF);
    // The first echo sends this value plus one, e.g. 258 for handle 1; the 16-bit value wraps
    // around.
    s->sequence = static_cast<std::uint16_t>(h * 257);
    // Large enough for any IPv4 datagram (at most 65535 bytes), so recvfrom never truncates a
    // reply.
    s->receive.resize(65536);
    std::lock_guard lock(d->mutex);
    d->sockets.emplace(h, std::move(s));
    return ERROR_SUCCESS;
}

std::uint32_t SystemIcmp::sendEcho(IcmpHandle h, std::uint32_t address, QByteArrayView data,
                                   std::uint32_t timeoutMs, IcmpEchoReply &reply)
{
    reply = IcmpEchoReply();
    const std::shared_ptr<IcmpSocket> s = d->find(h);
    if (!s)
        return failEcho(reply, ERROR_INVALID_HANDLE,
                        QStringLiteral("IcmpSendEcho: the ICMP handle is not open"));
    if (!echoRequestAllowed(address, data, reply))
        return 0;
    // Held through send and receive, so the echoes of one handle run one after the other and share
    // packet, receive and sequence without races.
    std::lock_guard lock(s->mutex);

    const std::uint16_t seq = ++s->sequence;
    s->packet.resize(kIcmpHeaderSize + data.size());
    auto *p = reinterpret_cast<std::uint8_t *>(s->packet.data());
    p[0] = kIcmpEchoRequest;
    p[1] = 0;
    // The checksum field must be zero while the sum is taken; the result is then stored there
    // big-endian.
    p[2] = p[3] = 0;
    p[4] = static_cast<std::uint8_t>(s->identifier >> 8);
    p[5] = static_cast<std::uint8_t>(s->identifier);
    p[6] = static_cast<std::uint8_t>(seq >> 8);
    p[7] = static_cast<std::uint8_t>(seq);
    if (!data.isEmpty())
        std::memcpy(p + kIcmpHeaderSize, data.data(), static_cast<std::size_t>(data.size()));
    const std::uint16_t sum = internetChecksum(p, static_cast<std::size_t>(s->packet.size()));
    p[2] = static_cast<std::uint8_t>(sum >> 8);
    p[3] = static_cast<std::uint8_t>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address; // both in network order
    const auto start = Clock::now();
    // The deadline and the round-trip clock both start before sendto, so the time spent sending
    // counts against the time-out.
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    if (::sendto(s->fd, p, static_cast<std::size_t>(s->packet.size()), 0,
                 reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
        const int e = errno;
        return failEcho(reply, statusFromSendErrno(e),
                        QStringLiteral("IcmpSendEcho to %1: %2").arg(ipv4Text(address), qt_error_string(e)));
    }

    auto *buf = reinterpret_cast<std::uint8_t *>(s->receive.data());
    for (;;) {
        // Rounding up keeps a remaining 0.3 ms as a 1 ms poll instead of 0. left is recomputed on
        // each pass, so EINTR and foreign packets do not stretch the total wait.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            break;
        pollfd pfd{s->fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // A poll time-out (0) or a poll error ends the wait with IP_REQ_TIMED_OUT.
        if (ready <= 0)
            break;
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // Non-blocking, so a readiness that turns out spurious loops back instead of hanging past
        // the deadline.
        const ssize_t got = ::recvfrom(s->fd, buf, static_cast<std::size_t>(s->receive.size()), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            break;
        }
        std::size_t n = static_cast<std::size_t>(got);
        const std::uint8_t *icmp = buf;
        std::uint8_t ttl = 0;
        // For a ping socket recvfrom's address is the sender; a raw socket overwrites it from the
        // IP header, and the TTL stays 0 because no header is available.
        std::uint32_t source = from.sin_addr.s_addr;
        if (s->raw) {
            const int ihl = ipHeaderLength(buf, n);
            if (ihl == 0)
                continue;
            // In an IPv4 header the TTL is byte 8 and the source address bytes 12-15.
            ttl = buf[8];
            std::memcpy(&source, buf + 12, 4);
            icmp += ihl;
            n -= static_cast<std::size_t>(ihl);
        }
        if (n < kIcmpHeaderSize)
            continue;
        // The identifier is compared only on a raw socket, because a ping socket's kernel replaces
        // it with its own.
        const bool ours = be16(icmp + 6) == seq && (!s->raw || be16(icmp + 4) == s->identifier);
        // Requiring type 0 skips the echo requests a raw socket also sees, including this one when
        // pinging the host itself; the source check drops replies from other targets.
        if (icmp[0] == kIcmpEchoReply && ours && source == address) {
            reply.address = source;
            reply.status = IP_SUCCESS;
            reply.roundTripTime = static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
            reply.ttl = ttl;
            reply.data = QByteArray(reinterpret_cast<const char *>(icmp + kIcmpHeaderSize),
                                    static_cast<qsizetype>(n - kIcmpHeaderSize));
            return 1;
        }
        // An error about our request carries its IP header and first eight bytes.
        if (s->raw && (icmp[0] == kIcmpUnreachable || icmp[0] == kIcmpTimeExceeded)) {
            // The error's payload is the original IP header followed by at least the first eight
            // bytes of our echo request, checked for length just below.
            const std::uint8_t *inner = icmp + kIcmpHeaderSize;
            const std::size_t innerSize = n - kIcmpHeaderSize;
            const int innerIhl = ipHeaderLength(inner, innerSize);
            if (innerIhl == 0 || innerSize < static_cast<std::size_t>(innerIhl) + kIcmpHeaderSize)
                continue;
            const std::uint8_t *request = inner + innerIhl;
            std::uint32_t target = 0;
            // Bytes 16-19 of that inner IP header are the destination the request went to. Errors
            // are only recognized on raw sockets; a ping socket waits for the time-out instead.
            std::memcpy(&target, inner + 16, 4);
            if (request[0] == kIcmpEchoRequest && be16(request + 4) == s->identifier &&
                be16(request + 6) == seq && target == address)
                return failEcho(reply, unreachableStatus(icmp[0], icmp[1]),
                                QStringLiteral("IcmpSendEcho to %1: %2 reports it unreachable")
                                    .arg(ipv4Text(address), ipv4Text(source)));
        }
    }
    return failEcho(
        reply, IP_REQ_TIMED_OUT,
        QStringLiteral("IcmpSendEcho: %1 did not answer within %2 ms").arg(ipv4Text(address)).arg(timeoutMs));
}

// Only the map's reference is dropped; the fd closes when the last shared_ptr goes, possibly at
// the end of a sendEcho still running on another thread.
WinError SystemIcmp::closeHandle(IcmpHandle h)
{
    std::lock_guard lock(d->mutex);
    if (d->sockets.erase(h) == 0)
        return fail(ERROR_INVALID_HANDLE, QStringLiteral("IcmpCloseHandle: the ICMP handle is not open"));
    return ERROR_SUCCESS;
}

// ---- SystemResolver -------------------------------------------------------------------------

namespace {

// Maps getaddrinfo and getnameinfo results to Winsock codes; EAI_NODATA and EAI_ADDRFAMILY exist
// only on some C libraries, hence the guards, and EAI_SYSTEM defers to the errno saved at the
// call.
WinError winErrorFromEai(int rc, int savedErrno)
{
    switch (rc) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    case EAI_MEMORY:
        return WSAENOBUFS;
    case EAI_SYSTEM:
        return winErrorFromErrno(savedErrno);
    default:
        return WSANO_RECOVERY;
    }
}

struct AddrInfoDeleter
{
    void operator()(addrinfo *p) const { freeaddrinfo(p); }
};

} // namespace

WinError SystemResolver::hostByName(QStringView name, QList<std::uint32_t> &addresses, QString *officialName)
{
    addresses.clear();
    if (officialName)
        officialName->clear();
    // An empty name resolves this computer's own host name, matching gethostbyname("").
    const QByteArray host = (name.isEmpty() ? QSysInfo::machineHostName() : name.toString()).toUtf8();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo returns each address once per type (stream, datagram,
    // raw).
    hints.ai_socktype = SOCK_STREAM; // one entry per address
    hints.ai_flags = AI_CANONNAME;
    addrinfo *raw = nullptr;
    const int rc = ::getaddrinfo(host.constData(), nullptr, &hints, &raw);
    // Saved at once because building the message or freeing the list could change errno before
    // EAI_SYSTEM is mapped.
    const int savedErrno = errno;
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    if (rc != 0) {
        const WinError code = winErrorFromEai(rc, savedErrno);
        return fail(code, QStringLiteral("cannot resolve \"%1\": %2")
                              .arg(QString::fromUtf8(host), QString::fromLocal8Bit(gai_strerror(rc))));
    }
    for (const addrinfo *ai = list.get(); ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto *sin = reinterpret_cast<const sockaddr_in *>(ai->ai_addr);
        // Duplicates are still dropped, keeping the first-seen order.
        if (!addresses.contains(sin->sin_addr.s_addr))
            addresses.append(sin->sin_addr.s_addr);
    }
    if (addresses.isEmpty())
        return fail(WSANO_DATA, QStringLiteral("\"%1\" has no IPv4 address").arg(QString::fromUtf8(host)));
    if (officialName)
        *officialName = list->ai_canonname ? QString::fromUtf8(list->ai_canonname) : QString::fromUtf8(host);
    return ERROR_SUCCESS;
}

WinError SystemResolver::hostByAddress(std::uint32_t address, QString &name)
{
    name.clear();
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    const int rc = ::getnameinfo(reinterpret_cast<const sockaddr *>(&sin), sizeof sin, host, sizeof host,
                                 nullptr, 0, NI_NAMEREQD);
    const int savedErrno = errno;
    if (rc != 0)
        return fail(winErrorFromEai(rc, savedErrno),
                    QStringLiteral("no name is known for %1: %2")
                        .arg(ipv4Text(address), QString::fromLocal8Bit(gai_strerror(rc))));
    name = QString::fromUtf8(host);
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
