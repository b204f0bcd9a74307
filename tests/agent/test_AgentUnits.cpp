// The agent's parts that need no process: switches, the deferred start, log names, dates, the
// secret comparison and the endpoint file.
#include "agent/AgentEndpoint.h"
#include "agent/AgentTls.h"
#include "agent/EventLogParserUnit.h"
#include "agent/W2K3ServiceFixZul.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace quorvex::agent {
namespace {

// Each row gives the arguments and the two expected answers. REGSERVER must be a whole argument
// after "/" or "-", in any case, so a bare "regserver" and "/regserverx" both miss. Install mode
// is expected for REGSERVER, and for UNINSTALL even after other arguments, but not for FORCELOG or
// an empty list.
TEST(AgentSwitches, AreFoundWithEitherIntroducerInAnyCase)
{
    struct Case
    {
        QStringList arguments;
        bool regServer;
        bool installMode;
    };
    const std::vector<Case> cases = {
        {{QStringLiteral("/regserver")}, true, true},
        {{QStringLiteral("-RegServer")}, true, true},
        {{QStringLiteral("--machine"), QStringLiteral("A"), QStringLiteral("/UNINSTALL")}, false, true},
        {{QStringLiteral("regserver")}, false, false},
        {{QStringLiteral("/regserverx")}, false, false},
        {{QStringLiteral("-FORCELOG")}, false, false},
        {{}, false, false},
    };
    for (const Case &c : cases) {
        // The joined arguments are streamed as the failure text, so a failing row names itself.
        EXPECT_EQ(IsSwitchPresent(c.arguments, QStringLiteral("REGSERVER")), c.regServer)
            << c.arguments.join(u' ').toStdString();
        EXPECT_EQ(InInstallMode(c.arguments), c.installMode) << c.arguments.join(u' ').toStdString();
    }
}

TEST(AgentStartUp, ServiceModeInitialisesOnceAtTheFirstIdleMoment)
{
    // The initialised flag is shared state, so it is reset here and again at the end to keep other
    // tests from seeing it.
    ResetServiceInitialized();
    int initialised = 0;
    // Counts its calls and returns nullopt, meaning no exit code, so the program would keep
    // running.
    const auto initialize = [&initialised]() -> std::optional<int> {
        ++initialised;
        return std::nullopt;
    };
    // Outside install mode nothing may run yet: no call, no exit code, and the flag still false.
    EXPECT_FALSE(InitializeServiceProgram({QStringLiteral("--machine"), QStringLiteral("A")}, initialize));
    EXPECT_EQ(initialised, 0);
    EXPECT_FALSE(ServiceInitialized());
    // Three idle moments must give exactly one call, because the later ones find the flag already
    // set; each is expected to return false.
    for (int idle = 0; idle < 3; ++idle)
        EXPECT_FALSE(DeferredInitialize(initialize));
    EXPECT_EQ(initialised, 1);

    // Install mode: at once, and the exit code of REGSERVER ends the program there.
    ResetServiceInitialized();
    initialised = 0;
    EXPECT_EQ(InitializeServiceProgram({QStringLiteral("/regserver")},
                                       [&initialised]() -> std::optional<int> {
                                           ++initialised;
                                           return 0;
                                       }),
              std::optional<int>(0));
    EXPECT_EQ(initialised, 1);
    // Install mode already set the flag, so a later idle moment must not call the initializer
    // again.
    EXPECT_FALSE(DeferredInitialize(initialize));
    EXPECT_EQ(initialised, 1);
    // Cleared so the flag does not carry into the next test.
    ResetServiceInitialized();
}

TEST(AgentLogNames, ThoseThatWouldLeaveTheLogsAreRefused)
{
    // Spaces, hyphens, dots and digits are allowed, and an empty result means no problem. Empty or
    // blank names are refused, as are names holding a path separator, a drive, "..", or a newline.
    for (const char *good : {"System", "Application", "Directory Service", "My-Log.2"})
        EXPECT_TRUE(LogNameProblem(QString::fromLatin1(good)).isEmpty()) << good;
    for (const char *bad : {"", "  ", "a/b", "..\\System", "C:\\x", "..", "Sys\ntem"})
        EXPECT_FALSE(LogNameProblem(QString::fromLatin1(bad)).isEmpty()) << bad;
    // A name that would write a line of its own into the log is refused without being quoted.
    const QString forged = QStringLiteral("a/b\r\nError,forged line");
    // The refusal text must not hold the newline or the whole 300-character name, so it cannot add
    // a line of its own or carry the long value.
    EXPECT_FALSE(LogNameProblem(forged).contains(u'\n'));
    EXPECT_FALSE(LogNameProblem(QString(300, u'x')).contains(QString(300, u'x')));
}

TEST(AgentDates, AreDaysSince1899December30OfTheLocalClock)
{
    // 06:00 is a quarter of a day, so 1899-12-30 06:00 gives 0.25; 1900-01-01 is two days later
    // and gives 2.0.
    EXPECT_DOUBLE_EQ(ToOleDateTime(QDateTime(QDate(1899, 12, 30), QTime(6, 0), Qt::UTC)), 0.25);
    EXPECT_DOUBLE_EQ(ToOleDateTime(QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC)), 2.0);
    // The clock fields count, not the instant: 10:30 at +02:00 is 10:30.
    const QDateTime local(QDate(2026, 12, 14), QTime(10, 30), Qt::OffsetFromUTC, 7200);
    // The round trip must give back the same date and wall-clock time. Comparing only date() and
    // time() ignores whatever offset the result carries.
    const QDateTime back = FromOleDateTime(ToOleDateTime(local));
    EXPECT_EQ(back.date(), local.date());
    EXPECT_EQ(back.time(), local.time());
}

TEST(AgentSecrets, CompareEqualOnlyWhenTheSame)
{
    EXPECT_TRUE(SecretsEqual("abc", "abc"));
    EXPECT_FALSE(SecretsEqual("abc", "abd"));
    EXPECT_FALSE(SecretsEqual("abc", "abcd"));
    // Two empty secrets must not match, so a secret that was never set never compares equal.
    EXPECT_FALSE(SecretsEqual("", ""));
}

TEST(AgentEndpointFile, RoundTripsAndRefusesACertificateThatIsNotPinned)
{
    QTemporaryDir dir;
    AgentTlsIdentity identity;
    QString error;
    ASSERT_TRUE(CreateAgentTlsIdentity(QStringLiteral("SRV1"), identity, &error)) << error.toStdString();
    // The fields in order are machine, address, port 4711, pid 99, the fingerprint of the
    // certificate and the certificate itself.
    AgentEndpoint written{QStringLiteral("SRV1"),
                          QStringLiteral("127.0.0.1"),
                          4711,
                          99,
                          CertificateFingerprint(identity.certificatePem),
                          identity.certificatePem};
    EXPECT_TRUE(written.fingerprint.startsWith(QStringLiteral("SHA256:")));
    const QString file = AgentEndpointFile(dir.path());
    ASSERT_TRUE(WriteAgentEndpoint(file, written, &error)) << error.toStdString();
    AgentEndpoint read;
    ASSERT_TRUE(ReadAgentEndpoint(file, read, &error)) << error.toStdString();
    EXPECT_EQ(read.port, 4711);
    EXPECT_EQ(read.pid, 99);
    EXPECT_EQ(read.fingerprint, written.fingerprint);

    AgentTlsIdentity other;
    ASSERT_TRUE(CreateAgentTlsIdentity(QStringLiteral("SRV1"), other, &error));
    // A second identity for the same machine has a different certificate. Written beside the old
    // fingerprint, it must fail the pin check on reading.
    written.certificatePem = other.certificatePem;
    ASSERT_TRUE(WriteAgentEndpoint(file, written, &error));
    EXPECT_FALSE(ReadAgentEndpoint(file, read, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not match"))) << error.toStdString();
    // A missing file must fail with a hint that the agent may not be running.
    EXPECT_FALSE(ReadAgentEndpoint(dir.filePath(QStringLiteral("none.json")), read, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("is the agent running"))) << error.toStdString();
}

} // namespace
} // namespace quorvex::agent
