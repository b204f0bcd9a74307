/*
 * Checks the ICMP and socket helpers through fakes. PingTest gives Ping a FakeResolver that maps
 * names to addresses and a FakeIcmp that holds a round trip per address. Each test then reads what
 * the fakes were asked and what LastErrorCode and LastErrorText recorded. The other tests cover
 * status texts, parsing and formatting of addresses, name resolution with a leading double
 * backslash stripped, range validity and the counted Winsock sessions. Tests that install services
 * with pf::setPlatform reset them to empty before they end, so no platform leaks into the next
 * test.
 */
#include "discovery/IcmpZul.h"
#include "discovery/SocketZul.h"
#include "platform/Platform.h"

#include "../platform/NetworkFixture.h"
#include "DiscoveryFakes.h"

#include <gtest/gtest.h>

using namespace quorvex;
using namespace quorvex::discovery;
using namespace quorvex::test;
namespace pf = quorvex::platform;

namespace {

// Gives each test a fresh pair of fakes and log capture, so sentTo, namesAsked and the log lines
// hold only that test's calls.
class PingTest : public ::testing::Test
{
protected:
    PingTest()
    {
        m_resolver.byName.insert("SRV1", ip("10.0.0.2"));
        m_resolver.byName.insert("BCAST", 0xFFFFFFFFu);
        m_icmp.roundTrip.insert(ip("10.0.0.2"), 0);
        m_icmp.roundTrip.insert(ip("10.0.0.3"), 7);
    }
    // Clears any services a test installed, so the platform from
    // ThePlatformsServicesAnswerTheShortForm cannot reach later tests.
    ~PingTest() override { pf::setPlatform({}); }

    bool ping(const QString &host)
    {
        // The 12345 preset shows whether Ping wrote the round trip at all; 500 is the timeout
        // later read back from lastTimeout.
        m_roundTrip = 12345;
        return Ping(m_icmp, m_resolver, host, m_roundTrip, 500);
    }

    FakeIcmp m_icmp;
    FakeResolver m_resolver;
    std::uint32_t m_roundTrip = 0;
    // Tests expect this to stay empty: Ping records failures as the last error and does not log
    // them.
    LogCapture m_log;
};

} // namespace

TEST(IcmpStatusTextTest, EveryStatusHasItsTextAndAnyOtherCodeItsNumber)
{
    // Known statuses map to fixed texts; any other code, such as 11000 and 11022 just outside the
    // range or 6, formats as "ICMP error #<code>".
    const std::pair<std::uint32_t, const char *> table[] = {
        {0, "No error"},
        {11001, "Buffer too small"},
        {11002, "Destination network unreachable"},
        {11003, "Destination host unreachable"},
        {11004, "Destination protocol unreachable"},
        {11005, "Destination port unreachable"},
        {11006, "No resources"},
        {11007, "Bad option"},
        {11008, "Hardware error"},
        {11009, "Packet too big"},
        {11010, "Request timed out"},
        {11011, "Bad request"},
        {11012, "Bad route"},
        {11013, "TTL expired in transit"},
        {11014, "TTL expired in reassembly"},
        {11015, "Parameter problem"},
        {11016, "Source quench"},
        {11017, "Option too big"},
        {11018, "Bad Destination"},
        {11019, "Address deleted"},
        {11020, "Spec MTU change"},
        {11021, "MTU change"},
        {11050, "General failure"},
        {11255, "Pending"},
        {11000, "ICMP error #11000"},
        {11022, "ICMP error #11022"},
        {6, "ICMP error #6"},
    };
    // Streaming the code names the failing row in the test output.
    for (const auto &[code, text] : table)
        EXPECT_EQ(IcmpStatusText(code), QString::fromLatin1(text)) << code;
}

TEST_F(PingTest, AHostThatAnswersIsReachedUnderItsNameAloneAndARoundTripOf0Reports1)
{
    // The C++ literal holds two backslashes; Ping strips them and asks the resolver only for
    // "SRV1". A measured 0 is reported as 1, the echo carries 32 'X' bytes, and the timeout
    // reaches the ICMP call unchanged.
    ASSERT_TRUE(ping("\\\\SRV1"));
    EXPECT_EQ(m_roundTrip, 1u);
    EXPECT_EQ(m_resolver.namesAsked, QStringList{"SRV1"});
    EXPECT_EQ(m_icmp.sentTo, QStringList{"10.0.0.2"});
    EXPECT_EQ(m_icmp.lastData, QByteArray(32, 'X'));
    EXPECT_EQ(m_icmp.lastTimeout, 500u);

    // A dotted address is used directly, so namesAsked keeps its single entry from the first ping.
    ASSERT_TRUE(ping("10.0.0.3"));
    EXPECT_EQ(m_roundTrip, 7u);
    EXPECT_EQ(m_resolver.namesAsked.size(), 1) << "an address is not looked up";
    // Zero after two pings means each ICMP handle that was opened was closed again.
    EXPECT_EQ(m_icmp.openHandles, 0);
    EXPECT_TRUE(m_log.lines().isEmpty()) << "the OK trace line needs FORCELOG";
}

// Each failure returns false and leaves its code and text for LastErrorCode and LastErrorText,
// with nothing written to the log.
TEST_F(PingTest, EveryFailureIsFalseWithItsReasonRecordedButNotShown)
{
    struct Case
    {
        const char *host;
        std::uint32_t status;
        std::uint32_t code;
        QString text;
    };
    // ICMP statuses are recorded as ZUL_ERROR_TEXT with the status text. Resolution failures keep
    // the system code and its sysErrorMessage. The "\\SRV1" literal holds one backslash, which
    // stays part of the name, so the lookup fails.
    const Case cases[] = {
        {"10.0.0.9", pf::IP_REQ_TIMED_OUT, ZUL_ERROR_TEXT, "Request timed out"},
        {"10.0.0.9", pf::IP_DEST_HOST_UNREACHABLE, ZUL_ERROR_TEXT, "Destination host unreachable"},
        {"10.0.0.9", pf::ERROR_INVALID_HANDLE, ZUL_ERROR_TEXT, "ICMP error #6"},
        {"NOBODY", 0, pf::WSAHOST_NOT_FOUND, pf::sysErrorMessage(pf::WSAHOST_NOT_FOUND)},
        {"BCAST", 0, pf::ERROR_HOST_UNREACHABLE, pf::sysErrorMessage(pf::ERROR_HOST_UNREACHABLE)},
        {"\\SRV1", 0, pf::WSAHOST_NOT_FOUND, pf::sysErrorMessage(pf::WSAHOST_NOT_FOUND)},
    };
    // failStatus stays set for the name cases too, but those fail before any echo is sent.
    for (const Case &c : cases) {
        m_icmp.failStatus = c.status;
        EXPECT_FALSE(ping(c.host)) << c.host;
        EXPECT_EQ(LastErrorCode(), c.code) << c.host;
        EXPECT_EQ(LastErrorText(), c.text) << c.host;
    }
    // Only the three ICMP status cases reach the sender; the three resolution failures send
    // nothing.
    EXPECT_EQ(m_icmp.sentTo, (QStringList{"10.0.0.9", "10.0.0.9", "10.0.0.9"}));

    // When opening the handle fails, its code is passed through unchanged and no handle stays
    // open.
    m_icmp.createError = pf::ERROR_ACCESS_DENIED;
    EXPECT_FALSE(ping("SRV1"));
    EXPECT_EQ(LastErrorCode(), pf::ERROR_ACCESS_DENIED);
    EXPECT_EQ(m_icmp.openHandles, 0);
    EXPECT_TRUE(m_log.lines().isEmpty());
}

// The overloads without a resolver or ICMP argument use the services installed by pf::setPlatform.
// Lowercase "srv1" still resolves, and DOWN, which does not answer, times out within 1 ms.
TEST_F(PingTest, ThePlatformsServicesAnswerTheShortForm)
{
    NetworkFixture fixture;
    fixture.addDomain(pf::kLanManProviderName, "CORP", {"SRV1", "DOWN"});
    fixture.addMachine("SRV1", R"({"ipv4": "10.0.0.2", "roundTripMs": 0})");
    fixture.addMachine("DOWN", R"({"ipv4": "10.0.0.3", "answersPing": false})");
    pf::setPlatform(pf::networkServices(fixture.open()));

    std::uint32_t roundTrip = 0;
    EXPECT_TRUE(Ping("\\\\srv1", roundTrip, 1000));
    EXPECT_EQ(roundTrip, 1u);
    EXPECT_TRUE(Ping("10.0.0.2", 1000));
    EXPECT_FALSE(Ping("DOWN", 1));
    EXPECT_EQ(LastErrorText(), "Request timed out");

    // With no services installed, Ping fails with ERROR_NOT_SUPPORTED instead of trying the
    // network.
    pf::setPlatform({});
    EXPECT_FALSE(Ping("10.0.0.2", 1000));
    EXPECT_EQ(LastErrorCode(), pf::ERROR_NOT_SUPPORTED);
}

TEST(SocketZulTest, AddressesAndTheirTexts)
{
    // kInaddrNone formats as an empty text, while 0 is a real address. inetAddr accepts only four
    // decimal parts of 0 to 255, with no spaces, signs or empty parts.
    EXPECT_EQ(AddressToText(kInaddrNone), QString());
    EXPECT_EQ(AddressToText(ip("10.1.2.3")), "10.1.2.3");
    EXPECT_EQ(AddressToText(0), "0.0.0.0");
    EXPECT_EQ(inetAddr(u"192.168.1.10"), ip("192.168.1.10"));
    for (const char *bad :
         {"10.0.0.256", "10.0.0", "10.0.0.1.2", "", " 10.0.0.1", "a.b.c.d", "10..0.1", "-1.0.0.0"})
        EXPECT_EQ(inetAddr(QString::fromLatin1(bad)), kInaddrNone) << bad;

    FakeResolver resolver;
    resolver.byName.insert("SRV1", ip("10.0.0.2"));
    std::uint32_t address = 0;
    // As with Ping, a leading double backslash is stripped before the lookup.
    ASSERT_TRUE(ResolveHostAddress("\\\\SRV1", address, &resolver));
    EXPECT_EQ(address, ip("10.0.0.2"));
    QString text;
    ASSERT_TRUE(ResolveHostToText("srv1", text, &resolver));
    EXPECT_EQ(text, "10.0.0.2");
    // On failure, the text is cleared and the resolver's error is left in pf::lastError.
    EXPECT_FALSE(ResolveHostToText("\\SRV1", text, &resolver)) << "one backslash is part of the name";
    EXPECT_EQ(text, QString());
    EXPECT_EQ(pf::lastError(), pf::WSAHOST_NOT_FOUND);
    // Names are passed on with their case as given and only the double backslash removed.
    EXPECT_EQ(resolver.namesAsked, (QStringList{"SRV1", "srv1", "\\SRV1"}));
}

TEST(SocketZulTest, AnIPRangeIsValidOnlyAsABoxWithinOneSlash16)
{
    const std::tuple<const char *, const char *, bool> table[] = {
        {"192.168.1.10", "192.168.1.10", false}, // one address is no range
        {"192.168.1.10", "192.168.1.11", true},  {"10.0.1.1", "10.0.3.2", true},
        {"10.0.1.250", "10.0.2.5", false}, // the fourth byte would run backwards
        {"10.0.2.1", "10.0.1.1", false},         {"10.0.1.1", "10.1.1.1", false},
        {"10.0.1.1", "11.0.1.1", false},         {"10.0.0.0", "10.0.255.255", true},
        {"10.0.0.1", "10.0.0.256", false}, // not an address
        {"10.0.0.1", "10.0.0", false},
    };
    for (const auto &[start, end, valid] : table)
        EXPECT_EQ(IsValidIPRange(QString::fromLatin1(start), QString::fromLatin1(end)), valid)
            << start << "-" << end;
    // The numeric overload follows the same rule as the text overload.
    EXPECT_FALSE(IsValidIPRange(ip("10.0.0.1"), ip("10.0.0.1")));
    EXPECT_TRUE(IsValidIPRange(ip("10.0.0.1"), ip("10.0.0.2")));
}

// WSAStartupErrorText has a text for each listed failure and gives an empty text for an unknown
// code such as 10093.
TEST(SocketZulTest, WinsockStartsOnlyWithANameServiceAndItsFailuresHaveTheirTexts)
{
    LogCapture log;
    const std::pair<pf::WinError, const char *> texts[] = {
        {10014, "The lpWSAData is not a valid pointer."},
        {10036, "A blocking Windows Sockets 1.1 operation is in progress."},
        {10067,
         "Limit on the number of tasks supported by the Windows Sockets implementation has been reached."},
        {10091, "Indicates that the underlying network subsystem is not ready for network communication."},
        {10092, "The version of Windows Sockets support requested is not provided by this particular Windows "
                "Sockets implementation."},
        {10093, ""},
    };
    for (const auto &[code, text] : texts)
        EXPECT_EQ(WSAStartupErrorText(code), QString::fromLatin1(text)) << code;

    FakeResolver resolver;
    // The count is compared relative to its starting value, because other tests in the same
    // program may already hold sessions.
    const int before = winsockSessions();
    // A version other than kWinsockVersion is refused, and so is a start without a resolver.
    EXPECT_EQ(startWinsock(0x0001, &resolver), pf::WSAVERNOTSUPPORTED);
    EXPECT_EQ(startWinsock(kWinsockVersion, nullptr), pf::WSASYSNOTREADY);
    {
        const WinsockSession session(&resolver);
        EXPECT_TRUE(session.ok());
        EXPECT_EQ(winsockSessions(), before + 1);
    }
    EXPECT_EQ(winsockSessions(), before);

    // With no services, SocketZulInitialize fails and logs the WSAStartup line. If no session was
    // running, the following finalize also logs the cleanup failure, which is why the expected log
    // depends on before.
    pf::setPlatform({});
    EXPECT_FALSE(SocketZulInitialize());
    if (before == 0)
        SocketZulFinalize(); // nothing to stop
    // A platform that has only a resolver is enough for Winsock to start.
    auto services = pf::PlatformServices();
    services.resolver = std::make_shared<FakeResolver>();
    pf::setPlatform(services);
    EXPECT_TRUE(SocketZulInitialize());
    SocketZulFinalize();
    pf::setPlatform({});
    EXPECT_EQ(winsockSessions(), before);
    QStringList expected{
        "Error,WSAStartup(v1.1) Failed: \"Indicates that the underlying network subsystem is "
        "not ready for network communication.\""};
    if (before == 0)
        expected << "Error,Unable to perform WSACleanup";
    EXPECT_EQ(log.lines(), expected);
}
