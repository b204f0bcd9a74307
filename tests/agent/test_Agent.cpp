// The agent as a process: its methods over the wire, its refusals, and its start-up switches.
#include "AgentFixture.h"

#include "acquisition/EventRecordReader.h"
#include "agent/AgentTypeLibrary.h"
#include "agent/EventLogParserUnit.h"
#include "foundation/LogZul.h"
#include "platform/EvtFile.h"
#include "platform/Platform.h"

#include <kj/async-io.h>
#include <kj/compat/tls.h>

#include <thread>

namespace quorvex::test {
namespace {

using agent::AgentRecord;
using agent::E_FAIL;
using agent::S_OK;

// The records of SRV1's log as the agent's own table code makes them in this process.
std::vector<AgentRecord> inProcessRecords(const NetworkFixture &net, const QString &log)
{
    // Points the global platform at SRV1's view of the network folder, reads the log through
    // TEventLogParser directly, then clears the platform so later code in the process does not see
    // SRV1. The folder-open error and count are not checked.
    QString error;
    platform::setPlatform(
        platform::networkServices(platform::NetworkFolder::open(net.path(), &error, QStringLiteral("SRV1"))));
    agent::TEventLogParser parser;
    std::int32_t count = 0;
    EXPECT_EQ(parser.OpenEventLogData(log, count), S_OK);
    std::vector<AgentRecord> out;
    AgentRecord r;
    while (parser.ReadEventLogRecord(r.RecordNumber, r.GenerateDateTime, r.EventID, r.EventType,
                                     r.EventCategory, r.SourceName, r.ComputerName, r.Msg, r.UserID) == S_OK)
        out.push_back(r);
    platform::setPlatform({});
    return out;
}

// Opens a TLS connection to the agent on a thread of its own (kj keeps one event loop per
// thread), writes the bytes and reads until the agent closes the connection. True when it did.
bool agentClosesAfter(const agent::AgentEndpoint &endpoint, const QByteArray &bytes)
{
    // Only the certificate from the endpoint file is trusted, and the name given to wrapClient
    // must match it. closed is written only on the client thread and read after join.
    bool closed = false;
    std::thread client([&] {
        auto io = kj::setupAsyncIo();
        kj::TlsCertificate certificate(kj::StringPtr(endpoint.certificatePem.constData()));
        kj::TlsContext::Options options;
        options.useSystemTrustStore = false;
        options.trustedCertificates = kj::arrayPtr(&certificate, 1);
        kj::TlsContext tls(kj::mv(options));
        auto &timer = io.provider->getTimer();
        try {
            auto address =
                io.provider->getNetwork().parseAddress("127.0.0.1", endpoint.port).wait(io.waitScope);
            auto stream = tls.wrapClient(address->connect().wait(io.waitScope), agent::kAgentTlsHostName)
                              .wait(io.waitScope);
            // Nothing is sent for empty bytes. That is the silent case, where the agent should
            // close when its login time runs out.
            if (!bytes.isEmpty())
                stream->write(bytes.constData(), size_t(bytes.size())).wait(io.waitScope);
            char buffer[512];
            // Each read waits up to 60 s for at least one byte, and the data is thrown away. The
            // loop ends when a read returns 0, meaning the agent closed the stream. A time-out
            // throws instead and lands in the catch below.
            while (timer.timeoutAfter(60 * kj::SECONDS, stream->tryRead(buffer, 1, sizeof buffer))
                       .wait(io.waitScope) > 0) {
            }
            closed = true;
        } catch (const kj::Exception &e) {
            // A reset is a close too; a time-out is not.
            closed = e.getType() != kj::Exception::Type::OVERLOADED;
        }
    });
    client.join();
    return closed;
}

class AgentTest : public AgentFixture
{};

TEST_F(AgentTest, DeliversTheRecordsItsOwnComputerFormatsSinglyAndInBatches)
{
    auto process = startAgent();
    auto connection = connect();
    auto single = create(*connection);
    auto batched = create(*connection);
    // Starting at -1 means a success that fails to set count is caught.
    std::int32_t count = -1;
    ASSERT_EQ(single->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    // 25 Disk records plus the Plain one.
    EXPECT_EQ(count, 26);
    ASSERT_EQ(batched->OpenEventLogData(QStringLiteral("System"), count), S_OK);

    const std::vector<AgentRecord> one = readSingly(*single);
    ASSERT_EQ(one.size(), 26u);
    EXPECT_EQ(one.front().SourceName, QStringLiteral("Disk"));
    // Text from disk.dll with %1 replaced by the first insertion string, C0:.
    EXPECT_EQ(one.front().Msg, QStringLiteral("Disk C0: is full.\r\n"));
    // The record's binary SID comes back as text.
    EXPECT_EQ(one.front().UserID, QStringLiteral("S-1-5-21-1-2-3-1000"));
    // The fixture writes every record with EVENTLOG_WARNING_TYPE, whose value is 2.
    EXPECT_EQ(one.front().EventType, 2);
    // The records were written with kDiskFull, yet EventID is expected as 0x1001.
    EXPECT_EQ(one.front().EventID, 0x1001);
    EXPECT_EQ(one.back().RecordNumber, 26);
    // Plain has no registered source and so no table text. The message is expected to begin with
    // its insertion strings.
    EXPECT_TRUE(one.back().Msg.startsWith(QStringLiteral(" x y\r\n\r\n")));
    // Several batches, the last one short: exactly the single reads' records.
    EXPECT_EQ(readBatched(*batched, 7), one);
    // Going over the wire must change nothing compared with the same table code run in this
    // process.
    EXPECT_EQ(one, inProcessRecords(net, QStringLiteral("System")));

    // Batches of changing sizes and single reads mixed: the client reads ahead, and still hands
    // out each record once, in order.
    auto mixed = create(*connection);
    ASSERT_EQ(mixed->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    std::vector<AgentRecord> got;
    std::vector<AgentRecord> batch;
    // ASSERT_EQ inside the lambda leaves only the lambda, and the test goes on.
    const auto takeBatch = [&](std::uint32_t max) {
        ASSERT_EQ(mixed->ReadEventLogRecords(max, batch), S_OK);
        EXPECT_LE(batch.size(), max);
        got.insert(got.end(), batch.begin(), batch.end());
    };
    // The order below takes 7 + 3 + 1 + 2 + 10 = 23 records. The last takeBatch(10) gets the
    // remaining 3, so readSingly should find none left.
    takeBatch(7);
    takeBatch(3);
    // Asking for none gives one: none would look like the end.
    ASSERT_EQ(mixed->ReadEventLogRecords(0, batch), S_OK);
    ASSERT_EQ(batch.size(), 1u);
    got.push_back(batch[0]);
    AgentRecord r;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(mixed->ReadEventLogRecord(r.RecordNumber, r.GenerateDateTime, r.EventID, r.EventType,
                                            r.EventCategory, r.SourceName, r.ComputerName, r.Msg, r.UserID),
                  S_OK);
        got.push_back(r);
    }
    takeBatch(10);
    takeBatch(10);
    const std::vector<AgentRecord> rest = readSingly(*mixed);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got, one);
}

TEST_F(AgentTest, EmptyLogOpensWithNoRecordsAndReadsFailWithEmptyTexts)
{
    auto process = startAgent();
    auto connection = connect();
    auto parser = create(*connection);

    // Before any open, after an open of an empty log, and after a close: E_FAIL, texts emptied,
    // numbers untouched.
    const auto expectNoRecord = [&parser](const char *when) {
        // Sentinel values show which fields a failed read changes: the four numbers must stay and
        // the five texts must be emptied.
        AgentRecord r{-5,
                      1.5,
                      -6,
                      -7,
                      QStringLiteral("c"),
                      QStringLiteral("s"),
                      QStringLiteral("m"),
                      QStringLiteral("t"),
                      QStringLiteral("u")};
        EXPECT_EQ(parser->ReadEventLogRecord(r.RecordNumber, r.GenerateDateTime, r.EventID, r.EventType,
                                             r.EventCategory, r.SourceName, r.ComputerName, r.Msg, r.UserID),
                  E_FAIL)
            << when;
        EXPECT_EQ(r, (AgentRecord{-5, 1.5, -6, -7, {}, {}, {}, {}, {}})) << when;
        // The batch starts with one element so a failure that does not clear it is noticed.
        std::vector<AgentRecord> batch{AgentRecord{}};
        EXPECT_EQ(parser->ReadEventLogRecords(10, batch), E_FAIL) << when;
        EXPECT_TRUE(batch.empty()) << when;
    };
    expectNoRecord("before open");
    std::int32_t count = -1;
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("Application"), count), S_OK);
    EXPECT_EQ(count, 0);
    expectNoRecord("empty log");
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    // Closing drops the System table opened just before. The second close shows closing with
    // nothing open still succeeds.
    EXPECT_EQ(parser->CloseEventLogData(), S_OK);
    expectNoRecord("after close");
    EXPECT_EQ(parser->CloseEventLogData(), S_OK);
}

TEST_F(AgentTest, LogThatCannotBeOpenedFailsWithTheSystemMessage)
{
    // The reason as the reader records it in this process for the same file.
    QString error;
    // The expected text is the reason this process's own reader records for the same Broken file.
    // The agent must pass that message through unchanged.
    platform::setPlatform(
        platform::networkServices(platform::NetworkFolder::open(net.path(), &error, QStringLiteral("SRV1"))));
    ASSERT_FALSE(acquisition::ReadEventLogRecords(QString(), QStringLiteral("Broken"), {}));
    const QString expected = ThreadLastErrorText();
    platform::setPlatform({});
    ASSERT_FALSE(expected.isEmpty());

    auto process = startAgent();
    auto connection = connect();
    auto parser = create(*connection);
    // A failed open must leave count at -3.
    std::int32_t count = -3;
    EXPECT_EQ(parser->OpenEventLogData(QStringLiteral("Broken"), count), E_FAIL);
    EXPECT_EQ(count, -3);
    QString lastError;
    EXPECT_EQ(parser->GetLastError(lastError), S_OK);
    EXPECT_EQ(lastError, expected);

    // A log the computer does not keep fails too, instead of giving another log's records.
    EXPECT_EQ(parser->OpenEventLogData(QStringLiteral("Security"), count), E_FAIL);
    EXPECT_EQ(parser->GetLastError(lastError), S_OK);
    EXPECT_TRUE(lastError.contains(QStringLiteral("Security"))) << lastError.toStdString();
}

TEST_F(AgentTest, OpeningAgainGivesAFreshTable)
{
    auto process = startAgent();
    auto connection = connect();
    auto parser = create(*connection);
    std::int32_t count = 0;
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    std::vector<AgentRecord> batch;
    // Three records are consumed before the reopen. The reopen must start again at all 26, not the
    // 23 left.
    ASSERT_EQ(parser->ReadEventLogRecords(3, batch), S_OK);
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    EXPECT_EQ(count, 26);
    EXPECT_EQ(readSingly(*parser).size(), 26u);
    // Switching to the empty Application log leaves nothing from System behind.
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("Application"), count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(readSingly(*parser).empty());
}

TEST_F(AgentTest, LongSourceNameAndSidArriveCutToTheirFields)
{
    const QString source(70, u'S');
    const QString sid = QStringLiteral("S-1-5-21-1111111111-2222222222-3333333333-4000000000");
    ASSERT_GT(sid.size(), 42);
    // Adding System again replaces the fixture's 26 records, which is why exactly one record is
    // expected.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), {agentRecord(source, 9, {}, sid)});
    auto process = startAgent();
    auto connection = connect();
    auto parser = create(*connection);
    std::int32_t count = 0;
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    const std::vector<AgentRecord> records = readSingly(*parser);
    ASSERT_EQ(records.size(), 1u);
    // Source names come back cut to 60 characters and SIDs to 42.
    EXPECT_EQ(records[0].SourceName, source.left(60));
    EXPECT_EQ(records[0].UserID, sid.left(42));
}

TEST_F(AgentTest, ClearsWithAndWithoutABackupReplacingAnOldBackup)
{
    // C:\Backup\System.evt on SRV1 maps to this file. It is filled with text first so the clear
    // has to replace it.
    const QString backup = net.driveFile(QStringLiteral("SRV1"), QStringLiteral("Backup/System.evt"));
    net.writeDriveFile(QStringLiteral("SRV1"), QStringLiteral("Backup/System.evt"), "an old backup");
    auto process = startAgent();
    auto connection = connect();
    auto parser = create(*connection);
    std::int32_t count = 0;
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);

    EXPECT_EQ(parser->ClearEventLog(QStringLiteral("System"), QStringLiteral("C:\\Backup\\System.evt")),
              S_OK);
    // The backup opens as an event log and holds all 26 records, so the old text was not kept.
    platform::EvtReader reader;
    ASSERT_EQ(reader.open(backup), platform::ERROR_SUCCESS);
    int saved = 0;
    platform::EvtRawRecord raw;
    while (reader.next(raw) == platform::ERROR_SUCCESS)
        ++saved;
    EXPECT_EQ(saved, 26);
    // The open table is not touched by the clear.
    EXPECT_EQ(readSingly(*parser).size(), 26u);
    // A fresh open after the clear sees the emptied log.
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    EXPECT_EQ(count, 0);

    net.addLog(QStringLiteral("SRV1"), QStringLiteral("Application"),
               {agentRecord(QStringLiteral("Plain"), 1, {})});
    // An empty backup name clears without writing a backup.
    EXPECT_EQ(parser->ClearEventLog(QStringLiteral("Application"), QString()), S_OK);
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("Application"), count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(AgentTest, TwoClientsAtOnceHaveTablesOfTheirOwn)
{
    auto process = startAgent();
    auto first = connect();
    auto second = connect();
    auto a = create(*first);
    auto b = create(*second);
    std::int32_t count = 0;
    ASSERT_EQ(a->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    ASSERT_EQ(b->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    std::vector<AgentRecord> batch;
    // a takes records 1 to 10 and b starts at 1 on its own. a then goes on at 11, leaving 15 of 26
    // after that read.
    ASSERT_EQ(a->ReadEventLogRecords(10, batch), S_OK);
    EXPECT_EQ(batch.front().RecordNumber, 1);
    ASSERT_EQ(b->ReadEventLogRecords(1, batch), S_OK);
    EXPECT_EQ(batch.front().RecordNumber, 1);
    ASSERT_EQ(a->ReadEventLogRecords(1, batch), S_OK);
    EXPECT_EQ(batch.front().RecordNumber, 11);
    // One client's close leaves the other's table alone.
    EXPECT_EQ(b->CloseEventLogData(), S_OK);
    EXPECT_EQ(readSingly(*a).size(), 15u);
}

TEST_F(AgentTest, RefusesWrongOrMissingSecretsAndPlainTcpAndServesOnAfterwards)
{
    auto process = startAgent();
    QString error;
    agent::AgentConnection wrong;
    // A wrong secret fails with the text Access is denied.
    EXPECT_FALSE(wrong.Connect(endpoint(), "not the secret", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("Access is denied"))) << error.toStdString();
    agent::AgentConnection none;
    // An empty secret fails too. CreateInstance on the connection that was never made must also
    // fail.
    EXPECT_FALSE(none.Connect(endpoint(), QByteArray(), &error));
    EXPECT_FALSE(none.CreateInstance(&error));
    agent::AgentConnection plain;
    agent::AgentConnectOptions plainTcp;
    plainTcp.plainTcp = true;
    // The plainTcp option skips TLS. The agent logs this as no TLS handshake.
    EXPECT_FALSE(plain.Connect(endpoint(), kSecret, &error, plainTcp));

    // A certificate other than the pinned one is refused by the client.
    agent::AgentEndpoint forged = endpoint();
    agent::AgentTlsIdentity other;
    ASSERT_TRUE(agent::CreateAgentTlsIdentity(QStringLiteral("SRV1"), other, &error));
    // The fingerprint is updated to match the other certificate. The refusal then comes from the
    // agent presenting its own certificate, not from a mismatch inside the endpoint.
    forged.certificatePem = other.certificatePem;
    forged.fingerprint = agent::CertificateFingerprint(other.certificatePem);
    agent::AgentConnection pinned;
    EXPECT_FALSE(pinned.Connect(forged, kSecret, &error));

    // After all these refusals the agent still serves a correct client.
    auto good = connect();
    auto parser = create(*good);
    std::int32_t count = 0;
    EXPECT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    const QString log = agentLog();
    EXPECT_TRUE(log.contains(QStringLiteral("Agent refused a login from 127.0.0.1:"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(",wrong secret"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral(",no secret"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("no TLS handshake"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QString::fromLatin1(kSecret)));
}

TEST_F(AgentTest, BadInputClosesThatConnectionWithALogLineAndOthersGoOn)
{
    // The login time is cut to 400 ms so the silent case ends well inside the 60 s read wait in
    // agentClosesAfter.
    auto process = startAgent({QStringLiteral("--login-timeout-ms"), QStringLiteral("400")});
    auto good = connect();
    auto parser = create(*good);
    std::int32_t count = 0;
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);

    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *logLine;
    };
    // Each case sends raw bytes over TLS without logging in and names the log line the agent must
    // write before closing.
    const std::vector<Case> cases = {
        {"oversized", QByteArray("\0\0\0\0\0\0\0\x01", 8), "refused a message of 134217736 bytes"},
        {"malformed", QByteArray("\0\0\0\0\x02\0\0\0", 8) + QByteArray(16, '\xff'), "could not read"},
        {"silent", QByteArray(), "no login within the time allowed"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(agentClosesAfter(endpoint(), c.bytes)) << c.name;
        EXPECT_TRUE(agentLog().contains(QLatin1String(c.logLine))) << c.name << "\n"
                                                                   << agentLog().toStdString();
        std::vector<AgentRecord> batch;
        // After each bad connection, the first connection still reads one record, three of the 26
        // in all.
        EXPECT_EQ(parser->ReadEventLogRecords(1, batch), S_OK) << c.name;
    }

    // Log names that would leave the computer's logs.
    for (const char *name : {"..\\System", "a/b", "C:\\x\\System", ""}) {
        EXPECT_EQ(parser->OpenEventLogData(QString::fromLatin1(name), count), E_FAIL) << name;
        EXPECT_EQ(parser->ClearEventLog(QString::fromLatin1(name), QString()), E_FAIL) << name;
    }
    QString lastError;
    parser->GetLastError(lastError);
    EXPECT_TRUE(lastError.contains(QStringLiteral("empty"))) << lastError.toStdString();
    EXPECT_TRUE(agentLog().contains(QStringLiteral("holds a path separator")));

    // Backup names that leave the computer's drives: no file of the agent's host is deleted or
    // written, nor one of another computer.
    const QString hostFile = m_home.filePath(QStringLiteral("host-file.txt"));
    NetworkFixture::write(hostFile, "keep me");
    // A path on the agent's host, a share of another computer, and a C: path climbing out with ..
    // are each refused, and the host file keeps its content.
    for (const QString &backup : {hostFile, QStringLiteral("\\\\ADMIN\\C$\\System.evt"),
                                  QStringLiteral("C:\\..\\..\\..\\System.evt")})
        EXPECT_EQ(parser->ClearEventLog(QStringLiteral("System"), backup), E_FAIL) << backup.toStdString();
    QFile kept(hostFile);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    EXPECT_TRUE(agentLog().contains(QStringLiteral("is not a path on a drive of this computer")));
    // The refused clears left System whole, and a new connection and parser still work.
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    EXPECT_EQ(count, 26);
    auto another = connect();
    EXPECT_EQ(create(*another)->OpenEventLogData(QStringLiteral("System"), count), S_OK);
}

TEST_F(AgentTest, AgentKilledMidReadLeavesTheClientWithAClearFailure)
{
    auto process = startAgent();
    auto connection = connect();
    auto parser = create(*connection);
    std::int32_t count = 0;
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    std::vector<AgentRecord> batch;
    // Only 5 records are taken before the kill, but the client may already have asked for more
    // batches ahead.
    ASSERT_EQ(parser->ReadEventLogRecords(5, batch), S_OK);
    process->kill();

    // Batches the client asked for ahead may have arrived before the kill; then the failure.
    std::size_t batchesAfterKill = 0;
    // Batches that arrived before the kill are still handed out, at most kAgentReadAhead of them.
    // After that comes the failure with an empty batch.
    while (parser->ReadEventLogRecords(5, batch) == S_OK)
        ++batchesAfterKill;
    EXPECT_LE(batchesAfterKill, agent::kAgentReadAhead);
    EXPECT_TRUE(batch.empty());
    EXPECT_TRUE(parser->LinkError().contains(QStringLiteral("was lost")))
        << parser->LinkError().toStdString();
    AgentRecord r;
    EXPECT_EQ(parser->ReadEventLogRecord(r.RecordNumber, r.GenerateDateTime, r.EventID, r.EventType,
                                         r.EventCategory, r.SourceName, r.ComputerName, r.Msg, r.UserID),
              E_FAIL);
    QString lastError;
    // GetLastError itself succeeds and returns the link error text.
    EXPECT_EQ(parser->GetLastError(lastError), S_OK);
    EXPECT_EQ(lastError, parser->LinkError());
}

TEST_F(AgentTest, StopsOnSigtermAndRemovesItsEndpoint)
{
    auto process = startAgent();
    const agent::AgentEndpoint e = endpoint();
    EXPECT_EQ(e.address, QStringLiteral("127.0.0.1"));
    // The endpoint file names the running agent's pid.
    EXPECT_EQ(e.pid, process->pid());
    // A client still connected does not keep it, and learns that it went.
    auto connection = connect();
    auto parser = create(*connection);
    std::int32_t count = 0;
    ASSERT_EQ(parser->OpenEventLogData(QStringLiteral("System"), count), S_OK);
    // A client still connected does not stop SIGTERM from giving exit code 0, and the endpoint
    // file is removed on the way out.
    EXPECT_EQ(process->stop(), 0);
    EXPECT_FALSE(QFile::exists(endpointFile()));
    std::vector<AgentRecord> batch;
    EXPECT_EQ(parser->ReadEventLogRecords(100, batch), E_FAIL);
    EXPECT_FALSE(parser->LinkError().isEmpty());
    // A clean stop writes no Error line to the log.
    EXPECT_FALSE(agentLog().contains(QStringLiteral("Error,"))) << agentLog().toStdString();

    // The second start keeps the certificate the first one made.
    auto again = startAgent();
    // The fingerprint is compared after a restart, so the agent must reuse the certificate it
    // stored rather than make a new one.
    EXPECT_EQ(endpoint().fingerprint, e.fingerprint);
}

TEST_F(AgentTest, WithoutASecretTheAgentDoesNotStart)
{
    // QProcess is used directly because startAgent would wait for a serving line that never comes.
    platform::FileSecretStore(secrets).remove(agent::AgentSecretName(QStringLiteral("SRV1")));
    QProcess p;
    p.start(program, agentArguments());
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("no secret for SRV1")));
    // No endpoint file is left when the agent never served.
    EXPECT_FALSE(QFile::exists(endpointFile()));
}

TEST_F(AgentTest, APortInUseEndsTheSecondAgentAndLeavesTheFirstOneServing)
{
    auto first = startAgent();
    const agent::AgentEndpoint e = endpoint();
    QProcess second;
    // Both agents run the same program copy, so they write the same log file. The second asks for
    // the first one's port.
    second.start(program, agentArguments({QStringLiteral("--port"), QString::number(e.port)}));
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(
        agentLog().contains(QStringLiteral("Agent could not listen on 127.0.0.1 port %1").arg(e.port)))
        << agentLog().toStdString();
    // The endpoint file still names the first agent, so the second did not overwrite it.
    EXPECT_EQ(endpoint().pid, e.pid);
    auto connection = connect();
    std::int32_t count = 0;
    EXPECT_EQ(create(*connection)->OpenEventLogData(QStringLiteral("System"), count), S_OK);
}

// Returns -1 when the program does not finish within 30 s or crashes, otherwise its exit code.
int runToEnd(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    return p.exitCode();
}

TEST_F(AgentTest, RegserverRegistersAndEndsBeforeTheInstallModeTraceLine)
{
    // SRV1's registry for HKCR, re-read by the lambda on every call and empty while the file is
    // missing.
    const QString hkcr = net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/registry/HKCR.reg");
    const auto registryText = [&hkcr] {
        QFile f(hkcr);
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = f.readAll();
        // regedit writes UTF-16 with a byte order mark; read either way.
        if (bytes.startsWith("\xff\xfe"))
            return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData() + 2),
                                      (bytes.size() - 2) / 2);
        return QString::fromUtf8(bytes);
    };
    // Switches are given with either / or - and in mixed case. Registering must exit 0 before the
    // install-mode trace line is written.
    EXPECT_EQ(runToEnd(program, QStringList{QStringLiteral("/RegServer"), QStringLiteral("-FORCELOG")} +
                                    agentArguments()),
              0);
    EXPECT_FALSE(agentLog().contains(QStringLiteral("Service in install Mode"))) << agentLog().toStdString();
    EXPECT_TRUE(registryText().contains(
        QStringLiteral("CLSID\\{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}\\LocalServer32")))
        << registryText().toStdString();
    EXPECT_TRUE(
        registryText().contains(QStringLiteral("TypeLib\\{37BAE4B3-31D8-4212-A397-6075E06CDAEF}\\2.30")));

    // Unregistering removes every key holding the class id.
    EXPECT_EQ(runToEnd(program, QStringList{QStringLiteral("-unregserver")} + agentArguments()), 0);
    EXPECT_FALSE(registryText().contains(QStringLiteral("{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}")));

    // INSTALL: the trace line is written; the service entry itself is deployment's work here.
    EXPECT_EQ(runToEnd(program, QStringList{QStringLiteral("/install"), QStringLiteral("/FORCELOG")} +
                                    agentArguments()),
              1);
    EXPECT_TRUE(agentLog().contains(QStringLiteral("Trace,Service in install Mode")))
        << agentLog().toStdString();
}

TEST_F(AgentTest, TypeLibraryIsReadFromTheProgramFile)
{
    agent::TypeLibraryInfo info;
    QString error;
    // The type library is read from the copied agent program itself.
    ASSERT_TRUE(agent::ReadTypeLibraryFromFile(program, info, &error)) << error.toStdString();
    EXPECT_EQ(info.name, QStringLiteral("QuorvexAgent"));
    EXPECT_EQ(info.guid, QStringLiteral("{37BAE4B3-31D8-4212-A397-6075E06CDAEF}"));
    EXPECT_EQ(info.versionText(), QStringLiteral("2.30"));
    EXPECT_EQ(info.lcid, 0x409u);
    EXPECT_EQ(info.helpString, QStringLiteral("QuorvexAgent Library"));
    EXPECT_EQ(info.interfaceGuid, QStringLiteral("{1CC71D68-A08A-47E8-A4D9-73791CD4B833}"));
    EXPECT_EQ(info.interfaceHelpString, QStringLiteral("Dispatch interface for EventLogParser Object"));
    EXPECT_EQ(info.classGuid, QStringLiteral("{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}"));
    EXPECT_EQ(info.classHelpString, QStringLiteral("EventLogParser Object"));
    // Major and minor versions are combined as major * 100 + minor, so one comparison checks both;
    // 2 and 22 give 222.
    EXPECT_EQ(info.classMajorVersion * 100 + info.classMinorVersion, 222);
    QStringList methods;
    // Each method becomes dispid:name/parameter count, in the order the library stores them.
    for (const agent::TypeLibMethod &m : info.methods)
        methods << QStringLiteral("%1:%2/%3").arg(m.dispid).arg(m.name).arg(m.params.size());
    EXPECT_EQ(methods,
              (QStringList{QStringLiteral("1:OpenEventLogData/2"), QStringLiteral("2:CloseEventLogData/0"),
                           QStringLiteral("3:ReadEventLogRecord/9"), QStringLiteral("4:ClearEventLog/2"),
                           QStringLiteral("5:GetLastError/1")}));

    // A missing file and a file without a type library give the same error. /proc/self/exe is this
    // test program.
    EXPECT_FALSE(agent::ReadTypeLibraryFromFile(program + QStringLiteral(".gone"), info, &error));
    EXPECT_EQ(error, QStringLiteral("Type library not found"));
    EXPECT_FALSE(agent::ReadTypeLibraryFromFile(QStringLiteral("/proc/self/exe"), info, &error));
    EXPECT_EQ(error, QStringLiteral("Type library not found"));
}

} // namespace
} // namespace quorvex::test
