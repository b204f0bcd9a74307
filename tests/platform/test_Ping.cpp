/*
 * Checks IPv4 text parsing, the simulated ICMP echo and name resolver that answer from a fixture
 * network folder, and their system counterparts against loopback only. openCorp builds one CORP
 * domain. Its machine.json files set each computer's address, round trip and whether it answers
 * ping. It can cap every echo wait through pingWaitLimitMs in network.json, and it opens the
 * folder that NetworkIcmp and NetworkResolver are built on. Each echo here runs on a handle from
 * createFile, which closeHandle ends. Failures come back both as return values and through
 * lastError() and lastErrorDetail(), which the tests read straight after the call that failed.
 */
#include "NetworkFixture.h"
#include "platform/Ping.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <thread>
#include <unistd.h>

using namespace quorvex::platform;
using quorvex::test::NetworkFixture;

namespace {

// Parses dotted text with parseIPv4 and records a failure naming the text if it is rejected. It
// then returns 0, so later checks fail on a wrong address instead of dereferencing an empty
// optional.
std::uint32_t ip(const char *text)
{
    const auto a = parseIPv4(QString::fromLatin1(text));
    EXPECT_TRUE(a) << text;
    return a.value_or(0);
}

// A 32-byte payload; every reply the tests accept must carry these same bytes back.
const QByteArray kEchoData(32, 'X');

// SRV1 answers in 7 ms, FAST in 0 ms, SLOW in 900 ms, DOWN1 not at all; NOADDR has no address.
// `pingWaitLimitMs` goes into network.json when given.
std::shared_ptr<const NetworkFolder> openCorp(NetworkFixture &net, std::optional<int> pingWaitLimitMs = {})
{
    net.setLocalMachine(QStringLiteral("ADMIN"));
    net.addDomain(kLanManProviderName, QStringLiteral("CORP"),
                  {"ADMIN", "SRV1", "FAST", "SLOW", "DOWN1", "NOADDR"},
                  QJsonObject{{"dnsName", "corp.example.com"}});
    net.addMachine(QStringLiteral("ADMIN"), R"({"ipv4": "10.0.0.1"})");
    net.addMachine(QStringLiteral("SRV1"), R"({"ipv4": "10.0.0.2", "roundTripMs": 7})");
    net.addMachine(QStringLiteral("FAST"), R"({"ipv4": "10.0.0.3", "roundTripMs": 0})");
    net.addMachine(QStringLiteral("SLOW"), R"({"ipv4": "10.0.0.4", "roundTripMs": 900})");
    net.addMachine(QStringLiteral("DOWN1"), R"({"ipv4": "10.0.0.5", "answersPing": false})");
    net.addMachine(QStringLiteral("NOADDR"));
    // WEB is left out of CORP's computer list, so it is found only through its own fqdn; the
    // resolver test expects that name back in lower case.
    net.addMachine(QStringLiteral("WEB"), R"({"ipv4": "10.0.1.80", "fqdn": "WWW.Example.Org"})");
    net.writeNetworkJson();
    // The limit is added as a top-level key to the network.json already written, before
    // NetworkFolder::open reads it, so the cap is in force from the first echo.
    if (pingWaitLimitMs) {
        const QString file = net.path() + QStringLiteral("/network.json");
        QFile in(file);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly));
        QJsonObject root = QJsonDocument::fromJson(in.readAll()).object();
        root[QStringLiteral("pingWaitLimitMs")] = *pingWaitLimitMs;
        NetworkFixture::write(file, QJsonDocument(root).toJson());
    }
    QString error;
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value; a failed open yields a null folder and the caller's checks fail next.
    auto folder = NetworkFolder::open(net.path(), &error);
    EXPECT_TRUE(folder) << error.toStdString();
    return folder;
}

} // namespace

TEST(Ping, ParsesDottedAddresses)
{
    const auto a = parseIPv4(u"10.0.1.250");
    ASSERT_TRUE(a);
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(&*a);
    EXPECT_EQ(bytes[0], 10); // network order: the first number first in memory
    EXPECT_EQ(bytes[3], 250);
    EXPECT_EQ(ipv4Text(*a), QStringLiteral("10.0.1.250"));
    EXPECT_EQ(ipv4Text(ip("0.0.0.0")), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(ipv4Text(ip("255.255.255.255")), QStringLiteral("255.255.255.255"));
    // Each bad text breaks one rule: empty, three parts, a trailing dot, an empty part, a part
    // above 255, five parts, letters, a leading space, a sign, a part of four digits.
    for (const char *bad : {"", "10.0.0", "10.0.0.1.", "10..0.1", "256.0.0.1", "1.2.3.4.5", "a.b.c.d",
                            " 1.2.3.4", "1.2.3.-4", "1.2.3.4444"})
        EXPECT_FALSE(parseIPv4(QString::fromLatin1(bad))) << bad;
}

TEST(NetworkIcmp, ReachableComputersAnswerWithTheirRoundTrip)
{
    NetworkFixture net;
    NetworkIcmp icmp(openCorp(net));
    IcmpApi::IcmpHandle h = 0;
    ASSERT_EQ(icmp.createFile(h), ERROR_SUCCESS);
    ASSERT_NE(h, 0u);

    IcmpEchoReply reply;
    // sendEcho returns the number of replies, so 1 here and 0 for every failure further down.
    ASSERT_EQ(icmp.sendEcho(h, ip("10.0.0.2"), kEchoData, 1000, reply), 1u);
    EXPECT_EQ(reply.address, ip("10.0.0.2"));
    EXPECT_EQ(reply.status, IP_SUCCESS);
    EXPECT_EQ(reply.roundTripTime, 7u);
    EXPECT_EQ(reply.data, kEchoData);

    // 0 ms is passed on as it is (the caller makes 1 of it).
    ASSERT_EQ(icmp.sendEcho(h, ip("10.0.0.3"), kEchoData, 1000, reply), 1u);
    EXPECT_EQ(reply.roundTripTime, 0u);
    EXPECT_EQ(icmp.closeHandle(h), ERROR_SUCCESS);
}

TEST(NetworkIcmp, SilentAddressesTimeOut)
{
    // The wait limit of 0 lets the long time-outs end at once; a missing cap would hang here.
    NetworkFixture net;
    NetworkIcmp icmp(openCorp(net, 0));
    IcmpApi::IcmpHandle h = 0;
    ASSERT_EQ(icmp.createFile(h), ERROR_SUCCESS);
    const struct
    {
        const char *address;
        std::uint32_t timeoutMs;
    } cases[] = {
        {"10.0.0.5", 600000},  // down
        {"10.9.9.9", 600000},  // nobody has it
        {"127.0.0.1", 600000}, // nobody in the folder either: no packet goes out
        {"10.0.0.4", 500},     // answers, but later than the caller waits
    };
    for (const auto &c : cases) {
        IcmpEchoReply reply;
        // The status starts non-zero so the check below proves sendEcho itself wrote
        // IP_REQ_TIMED_OUT into the reply.
        reply.status = 1;
        EXPECT_EQ(icmp.sendEcho(h, ip(c.address), kEchoData, c.timeoutMs, reply), 0u) << c.address;
        EXPECT_EQ(lastError(), IP_REQ_TIMED_OUT) << c.address;
        EXPECT_EQ(reply.status, IP_REQ_TIMED_OUT);
        // The detail text must name the address that got no answer, for the caller to report.
        EXPECT_TRUE(lastErrorDetail().contains(QString::fromLatin1(c.address)))
            << lastErrorDetail().toStdString();
    }
    EXPECT_EQ(icmp.closeHandle(h), ERROR_SUCCESS);

    // Without a cap a short time-out is waited for and no more.
    NetworkFixture uncapped;
    NetworkIcmp icmp2(openCorp(uncapped));
    ASSERT_EQ(icmp2.createFile(h), ERROR_SUCCESS);
    IcmpEchoReply reply;
    // With no cap the 5 ms time-out is honoured: DOWN1 never answers, so the call ends after its
    // own limit rather than the 600000 ms used above.
    EXPECT_EQ(icmp2.sendEcho(h, ip("10.0.0.5"), kEchoData, 5, reply), 0u);
    EXPECT_EQ(lastError(), IP_REQ_TIMED_OUT);
    EXPECT_EQ(icmp2.sendEcho(h, ip("10.0.0.2"), kEchoData, 5, reply), 0u); // 7 ms > 5 ms
    EXPECT_EQ(icmp2.closeHandle(h), ERROR_SUCCESS);
}

TEST(NetworkIcmp, ClosingTheHandleEndsAWait)
{
    NetworkFixture net;
    NetworkIcmp icmp(openCorp(net));
    IcmpApi::IcmpHandle h = 0;
    ASSERT_EQ(icmp.createFile(h), ERROR_SUCCESS);
    // Written on the waiter thread and read here after join; it holds the error the echo ended
    // with.
    std::atomic<WinError> code{0};
    std::thread waiter([&] {
        IcmpEchoReply reply;
        EXPECT_EQ(icmp.sendEcho(h, ip("10.0.0.5"), kEchoData, 600000, reply), 0u);
        code = lastError();
    });
    // The close races with the start of the echo; whichever wins, the 600000 ms wait must end at
    // once, or join would hang.
    EXPECT_EQ(icmp.closeHandle(h), ERROR_SUCCESS);
    waiter.join();
    // Closed while waiting, or before the echo began.
    EXPECT_TRUE(code == ERROR_OPERATION_ABORTED || code == ERROR_INVALID_HANDLE) << code;
}

TEST(NetworkIcmp, RefusesBadHandlesAndRequests)
{
    NetworkFixture net;
    // The cap of 0 keeps any case that did get as far as waiting from holding up the test.
    NetworkIcmp icmp(openCorp(net, 0));
    IcmpEchoReply reply;
    const struct
    {
        bool open;
        const char *address;
        qsizetype dataSize;
        std::uint32_t expected;
    } cases[] = {
        {false, "10.0.0.2", 32, ERROR_INVALID_HANDLE},
        {true, "0.0.0.0", 32, IP_BAD_DESTINATION},
        {true, "255.255.255.255", 32, IP_BAD_DESTINATION},
        {true, "10.0.0.2", kIcmpMaxData + 1, ERROR_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        // An unopened handle stays 0, which sendEcho rejects with ERROR_INVALID_HANDLE.
        IcmpApi::IcmpHandle h = 0;
        if (c.open) {
            ASSERT_EQ(icmp.createFile(h), ERROR_SUCCESS);
        }
        EXPECT_EQ(icmp.sendEcho(h, ip(c.address), QByteArray(c.dataSize, 'X'), 1000, reply), 0u) << c.address;
        EXPECT_EQ(lastError(), c.expected) << c.address;
        EXPECT_EQ(reply.status, c.expected);
        if (c.open) {
            EXPECT_EQ(icmp.closeHandle(h), ERROR_SUCCESS);
        }
        // A second close of an open handle, or any close of 0, is refused: a handle can be closed
        // once only.
        EXPECT_EQ(icmp.closeHandle(h), ERROR_INVALID_HANDLE);
    }
}

TEST(NetworkIcmp, ServesSeveralThreadsAtOnce)
{
    NetworkFixture net;
    // Four threads, each with its own handle, send 20 echoes to SRV1 and 20 to DOWN1 through one
    // NetworkIcmp. The cap of 0 ends DOWN1's waits at once, and 4 times 20 answers from SRV1 give
    // the 80 expected.
    NetworkIcmp icmp(openCorp(net, 0));
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            IcmpApi::IcmpHandle h = 0;
            // A failed ASSERT here only leaves this thread's lambda; the count then falls short of
            // 80.
            ASSERT_EQ(icmp.createFile(h), ERROR_SUCCESS);
            IcmpEchoReply reply;
            for (int i = 0; i < 20; ++i) {
                answered += static_cast<int>(icmp.sendEcho(h, ip("10.0.0.2"), kEchoData, 1000, reply));
                EXPECT_EQ(icmp.sendEcho(h, ip("10.0.0.5"), kEchoData, 1000, reply), 0u);
            }
            EXPECT_EQ(icmp.closeHandle(h), ERROR_SUCCESS);
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(answered, 80);
}

// Names match without regard to case, with or without the domain's DNS suffix, and the official
// name is the lower-case computer name plus dnsName. A dotted address stands for itself and the
// empty name is the local computer. A UNC prefix or a foreign domain is not found, and a known
// computer with no address gives WSANO_DATA rather than WSAHOST_NOT_FOUND.
TEST(NetworkResolver, NamesBothWays)
{
    NetworkFixture net;
    NetworkResolver resolver(openCorp(net));
    const struct
    {
        const char *name;
        WinError expected;
        const char *address;
        const char *official;
    } forward[] = {
        {"SRV1", ERROR_SUCCESS, "10.0.0.2", "srv1.corp.example.com"},
        {"srv1", ERROR_SUCCESS, "10.0.0.2", "srv1.corp.example.com"},
        {"Srv1.Corp.Example.Com", ERROR_SUCCESS, "10.0.0.2", "srv1.corp.example.com"},
        {"www.example.org", ERROR_SUCCESS, "10.0.1.80", "www.example.org"},
        {"WEB", ERROR_SUCCESS, "10.0.1.80", "www.example.org"},
        {"DOWN1", ERROR_SUCCESS, "10.0.0.5", "down1.corp.example.com"}, // names do not care about ping
        {"", ERROR_SUCCESS, "10.0.0.1", "admin.corp.example.com"},      // this computer
        {"10.7.7.7", ERROR_SUCCESS, "10.7.7.7", "10.7.7.7"},            // an address stands for itself
        {"srv1.other.example.com", WSAHOST_NOT_FOUND, nullptr, nullptr},
        {"NOBODY", WSAHOST_NOT_FOUND, nullptr, nullptr},
        {"\\\\SRV1", WSAHOST_NOT_FOUND, nullptr, nullptr},
        {"NOADDR", WSANO_DATA, nullptr, nullptr},
    };
    for (const auto &c : forward) {
        // Both outputs start with stale values so the test shows that a success replaces them and
        // a failure empties the list.
        QList<std::uint32_t> addresses{1, 2};
        QString official = QStringLiteral("stale");
        EXPECT_EQ(resolver.hostByName(QString::fromLatin1(c.name), addresses, &official), c.expected)
            << c.name;
        if (c.address) {
            EXPECT_EQ(addresses, QList<std::uint32_t>{ip(c.address)}) << c.name;
            EXPECT_EQ(official, QString::fromLatin1(c.official)) << c.name;
        } else {
            EXPECT_TRUE(addresses.isEmpty()) << c.name;
            EXPECT_EQ(lastError(), c.expected);
        }
    }

    QString name = QStringLiteral("stale");
    EXPECT_EQ(resolver.hostByAddress(ip("10.0.0.2"), name), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("srv1.corp.example.com"));
    EXPECT_EQ(resolver.hostByAddress(ip("10.0.1.80"), name), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("www.example.org"));
    // An unknown address fails and empties the name that was preset to stale.
    EXPECT_EQ(resolver.hostByAddress(ip("10.0.0.99"), name), WSAHOST_NOT_FOUND);
    EXPECT_TRUE(name.isEmpty());
}

// The real ICMP echo, to 127.0.0.1 only. As root (or with CAP_NET_RAW) it must answer; without
// the right to open an ICMP socket it must say ERROR_ACCESS_DENIED.
TEST(SystemIcmp, PingsLoopback)
{
    // The real ICMP socket may be denied to an unprivileged user; then the test only checks that
    // the refusal is ERROR_ACCESS_DENIED with no handle, and that the user is not root.
    SystemIcmp icmp;
    IcmpApi::IcmpHandle h = 0;
    const WinError rc = icmp.createFile(h);
    if (rc != ERROR_SUCCESS) {
        EXPECT_NE(::geteuid(), 0u) << "root could not open an ICMP socket: "
                                   << lastErrorDetail().toStdString();
        EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
        EXPECT_EQ(h, 0u);
        return;
    }
    const std::uint32_t loopback = ip("127.0.0.1");
    IcmpEchoReply reply;
    for (int i = 0; i < 3; ++i) { // each echo matches its own reply
        ASSERT_EQ(icmp.sendEcho(h, loopback, kEchoData, 5000, reply), 1u) << lastErrorDetail().toStdString();
        EXPECT_EQ(reply.status, IP_SUCCESS);
        EXPECT_EQ(reply.address, loopback);
        EXPECT_EQ(reply.data, kEchoData);
    }
    EXPECT_EQ(icmp.sendEcho(h, loopback, QByteArray(), 5000, reply), 1u); // no payload at all
    EXPECT_TRUE(reply.data.isEmpty());
    // Address 0 is refused with IP_BAD_DESTINATION, as NetworkIcmp does.
    EXPECT_EQ(icmp.sendEcho(h, 0, kEchoData, 5000, reply), 0u);
    EXPECT_EQ(lastError(), IP_BAD_DESTINATION);
    EXPECT_EQ(icmp.closeHandle(h), ERROR_SUCCESS);
    // After closeHandle the same handle value is refused for echoes and for a second close.
    EXPECT_EQ(icmp.sendEcho(h, loopback, kEchoData, 5000, reply), 0u);
    EXPECT_EQ(lastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(icmp.closeHandle(h), ERROR_INVALID_HANDLE);
}

// The system resolver, about 127.0.0.1 only (its names differ between machines).
TEST(SystemResolver, LoopbackBothWays)
{
    SystemResolver resolver;
    QList<std::uint32_t> addresses;
    QString official;
    // A dotted address text yields exactly that one address.
    ASSERT_EQ(resolver.hostByName(u"127.0.0.1", addresses, &official), ERROR_SUCCESS);
    EXPECT_EQ(addresses, QList<std::uint32_t>{ip("127.0.0.1")});

    QString name;
    ASSERT_EQ(resolver.hostByAddress(ip("127.0.0.1"), name), ERROR_SUCCESS)
        << lastErrorDetail().toStdString();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_NE(name, QStringLiteral("127.0.0.1")); // a name, never the number (NI_NAMEREQD)
}
