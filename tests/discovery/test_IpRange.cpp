/*
 * Drives EnumerateIPRange with a FakeResolver and either a RecordingChannel or a
 * SignalProgressChannel. The walk parses both address texts and visits each address of the box,
 * skipping those on the ignore list. For each address it announces a step of code 1 with the
 * dotted text, asks the resolver for a name, and appends the upper-cased first label of that name
 * to the caller's list. The channel can end the walk between two addresses, either through a stop
 * after a set count or through requestTermination.
 */
#include "discovery/IpRange.h"
#include "discovery/SocketZul.h"
#include "platform/Platform.h"

#include "../platform/NetworkFixture.h"
#include "DiscoveryFakes.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <thread>

using namespace quorvex;
using namespace quorvex::discovery;
using namespace quorvex::test;
namespace pf = quorvex::platform;

namespace {

// Builds the expected steps in the "code:text" form that RecordingChannel and the signal lambda
// record; each address step has code 1.
QStringList announced(const QStringList &addresses)
{
    QStringList out;
    for (const QString &a : addresses)
        out << "1:" + a;
    return out;
}

} // namespace

TEST(IpRangeTest, TheRangeIsABoxWalkedFirstByteOutermost)
{
    const std::tuple<const char *, const char *, QStringList> table[] = {
        {"192.168.1.10", "192.168.1.10", {"192.168.1.10"}},
        {"10.0.1.250", "10.0.2.5", {}},
        {"10.0.1.1", "10.0.3.2", {"10.0.1.1", "10.0.1.2", "10.0.2.1", "10.0.2.2", "10.0.3.1", "10.0.3.2"}},
        {"10.0.0.254", "10.0.0.255", {"10.0.0.254", "10.0.0.255"}}, // a byte that reaches 255 ends
        {"9.255.0.1", "10.255.0.1", {"9.255.0.1", "10.255.0.1"}},
        {"10.0.0.5", "10.0.0.1", {}},
    };
    for (const auto &[start, end, addresses] : table) {
        FakeResolver resolver;
        RecordingChannel channel;
        QStringList names;
        EXPECT_TRUE(EnumerateIPRange(start, end, {}, resolver, channel, names)) << start << "-" << end;
        EXPECT_EQ(channel.steps, announced(addresses)) << start << "-" << end;
        EXPECT_EQ(resolver.addressesAsked, addresses) << start << "-" << end;
        EXPECT_TRUE(names.isEmpty());
    }
}

TEST(IpRangeTest, NamesAreFirstLabelsInUpperCaseAndIgnoredAddressesAreNeitherAnnouncedNorResolved)
{
    FakeResolver resolver;
    resolver.byAddress.insert(ip("10.0.0.1"), "srv1.corp.example.com");
    resolver.byAddress.insert(ip("10.0.0.2"), "ws-2");
    resolver.byAddress.insert(ip("10.0.0.3"), "ignored.corp");
    resolver.byAddress.insert(ip("10.0.0.5"), "SRV1.other");
    resolver.byAddress.insert(ip("10.0.0.6"), ".nameless");
    RecordingChannel channel;
    QStringList names{"KEPT"};
    ASSERT_TRUE(
        EnumerateIPRange("10.0.0.1", "10.0.0.6", {"10.0.0.3", "10.0.0.04"}, resolver, channel, names));
    EXPECT_EQ(names, (QStringList{"KEPT", "SRV1", "WS-2", "SRV1"})) << "duplicates kept, nothing empty added";
    const QStringList walked{"10.0.0.1", "10.0.0.2", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
    EXPECT_EQ(channel.steps, announced(walked));
    EXPECT_EQ(resolver.addressesAsked, walked);
    EXPECT_EQ(computerNameFromHostName("a.b"), "A");
    EXPECT_EQ(computerNameFromHostName("host"), "HOST");
}

// A bad text on either side makes the call return false before any step is announced or any name
// is asked for; this includes 255.255.255.255.
TEST(IpRangeTest, BadAddressTextsGiveFalseAndWalkNothing)
{
    for (const char *bad :
         {"10.0.0.256", "10.0.0", "", "ten.0.0.1", "10.0.0.1 ", "255.255.255.255", "300.1.1.1"}) {
        FakeResolver resolver;
        RecordingChannel channel;
        QStringList names;
        EXPECT_FALSE(EnumerateIPRange(bad, "10.0.0.2", {}, resolver, channel, names)) << bad;
        EXPECT_FALSE(EnumerateIPRange("10.0.0.1", bad, {}, resolver, channel, names)) << bad;
        EXPECT_TRUE(channel.steps.isEmpty());
        EXPECT_TRUE(resolver.addressesAsked.isEmpty());
    }
}

// The channel asks to stop after its third step; the walk still returns true and ends with the
// Winsock session count it started with.
TEST(IpRangeTest, AStopRequestEndsTheWalkBetweenTwoAddresses)
{
    FakeResolver resolver;
    RecordingChannel channel;
    channel.stopAfter = 3;
    QStringList names;
    const int sessions = winsockSessions();
    EXPECT_TRUE(EnumerateIPRange("10.0.0.0", "10.0.255.255", {}, resolver, channel, names));
    EXPECT_EQ(channel.steps.size(), 3);
    EXPECT_EQ(resolver.addressesAsked.size(), 3);
    EXPECT_EQ(winsockSessions(), sessions) << "the walk's own Winsock session is stopped";
}

// The lambda runs on the main thread through a queued connection, so steps emitted by the worker
// wait in the event queue until processEvents. They still arrive in the order they were emitted.
TEST(IpRangeTest, TheSignalChannelDeliversEachStepToAWindowThreadInOrder)
{
    int argc = 1;
    char name[] = "test_discovery";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    NetworkFixture fixture;
    fixture.addDomain(pf::kLanManProviderName, "CORP", {"SRV1", "WS1"},
                      QJsonObject{{"dnsName", "corp.example.com"}});
    fixture.addMachine("SRV1", R"({"ipv4": "10.9.0.1"})");
    fixture.addMachine("WS1", R"({"ipv4": "10.9.0.3"})");
    pf::NetworkResolver resolver(fixture.open());

    SignalProgressChannel channel;
    QStringList received;
    QObject window; // lives on this (the window's) thread
    QObject::connect(
        &channel, &SignalProgressChannel::stepAnnounced, &window,
        [&](int code, const QString &text) { received << QString::number(code) + u':' + text; },
        Qt::QueuedConnection);
    QStringList names;
    bool ok = false;
    std::thread worker([&] { ok = EnumerateIPRange("10.9.0.1", "10.9.0.4", {}, resolver, channel, names); });
    worker.join();
    EXPECT_TRUE(received.isEmpty()) << "the walk never waits for the window";
    QCoreApplication::processEvents();
    EXPECT_TRUE(ok);
    EXPECT_EQ(names, (QStringList{"SRV1", "WS1"}));
    EXPECT_EQ(received, announced({"10.9.0.1", "10.9.0.2", "10.9.0.3", "10.9.0.4"}));

    // The termination request stays on the channel, so a later walk returns true at once with no
    // names.
    channel.requestTermination();
    names.clear();
    EXPECT_TRUE(EnumerateIPRange("10.9.0.1", "10.9.0.4", {}, resolver, channel, names));
    EXPECT_TRUE(names.isEmpty());
}
