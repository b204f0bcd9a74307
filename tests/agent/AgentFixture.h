// The agent as a real process on 127.0.0.1, serving SRV1 of a small network folder built in code.
//
//   SRV1 logs:   System (records of the sources Disk and Plain), Application (empty),
//                Broken (a file that is not an event log)
//   SRV1 source: Disk, EventMessageFile C:\WINDOWS\system32\disk.dll ("Disk %1 is full.")
//
// Each test gets its own folder with a copy of the agent program (so its log file,
// "<folder>/bin/quorvex-agent.Log", is the test's own) and its own secret store holding the
// per-installation secret.
#pragma once

#include "../platform/NetworkFixture.h"
#include "agent/AgentClient.h"
#include "agent/AgentEndpoint.h"
#include "agent/AgentTls.h"
#include "platform/PeMessageTable.h"
#include "platform/SecretStore.h"
#include "platform/Sid.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvex::test {

// Event id given to the 25 Disk records and key of the only message in disk.dll's table, so the
// agent can find "Disk %1 is full." for them.
inline constexpr std::uint32_t kDiskFull = 0x40001001;

// Builds one warning record from SRV1. An empty sid leaves r.sid untouched. A sid string that does
// not parse stores an empty byte array instead of failing.
inline platform::EvtRecord agentRecord(const QString &source, std::uint32_t eventId,
                                       const QStringList &strings, const QString &sid = {})
{
    // The clock is shared by every call in the process and is not reset between tests. Each record
    // therefore gets a time one higher than the record made before it, and both time fields get
    // that same value.
    static quint32 clock = 1700000000;
    platform::EvtRecord r;
    r.timeGenerated = r.timeWritten = ++clock;
    r.eventId = eventId;
    r.eventType = platform::EVENTLOG_WARNING_TYPE;
    r.sourceName = source;
    r.computerName = QStringLiteral("SRV1");
    r.strings = strings;
    if (!sid.isEmpty())
        r.sid = platform::sidFromString(sid).value_or(QByteArray());
    return r;
}

// The agent program started for SRV1; stopped (SIGTERM, then SIGKILL) when it goes.
class AgentProcess
{
public:
    // Starts the process without waiting. stdout and stderr stay apart, so waitServing consumes
    // only stdout and errors() only stderr. A program that fails to start shows up later as
    // waitServing returning false.
    AgentProcess(const QString &program, const QStringList &arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
    }
    // Stopping in the destructor ends the agent when its unique_ptr goes, including when an ASSERT
    // leaves a test early.
    ~AgentProcess() { stop(); }

    // Waits for the line saying it serves; false when it ended or said nothing.
    bool waitServing()
    {
        // Output piles up across reads because "serving" may arrive split over two chunks. Each
        // wait allows 30 s, and the stdout read here is dropped.
        QByteArray out;
        while (!out.contains("serving")) {
            if (!m_process.waitForReadyRead(30000))
                return false;
            out += m_process.readAllStandardOutput();
        }
        return true;
    }
    // Returns the exit code after a normal exit and -1 after a crash or kill. If the process has
    // already ended, it sends no signal and reports the status it ended with. The SIGTERM test
    // expects 0 here, so the agent must handle SIGTERM and exit normally.
    int stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(30000)) {
                m_process.kill();
                m_process.waitForFinished(30000);
            }
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    // Kills at once with no SIGTERM first, so the agent gets no chance to clean up. The mid-read
    // test uses this to stand for a crash.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
    // Drains the stderr buffered so far, so a second call returns only output that arrived in
    // between.
    QString errors() { return QString::fromUtf8(m_process.readAllStandardError()); }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// Everything is built in the constructor, so each TEST_F gets a fresh network folder, home folder,
// program copy and secret. Tests may still add or replace logs through net.
class AgentFixture : public ::testing::Test
{
protected:
    AgentFixture()
    {
        // ADMIN is the client side and SRV1 the machine the agent serves. Both are in domain CORP,
        // so a path such as \\ADMIN\C$ names another computer of the same network.
        net.setLocalMachine(QStringLiteral("ADMIN"));
        net.addDomain(QStringLiteral("Microsoft Windows Network"), QStringLiteral("CORP"),
                      {QStringLiteral("ADMIN"), QStringLiteral("SRV1")});
        net.addMachine(QStringLiteral("ADMIN"));
        net.addMachine(QStringLiteral("SRV1"));
        // Written to the path the registry value below points at, through SRV1's drive mapping.
        // The trailing \r\n stays in the formatted message the tests expect.
        writeDll(QStringLiteral("WINDOWS/system32/disk.dll"),
                 {{kDiskFull, QStringLiteral("Disk %1 is full.\r\n")}});
        // Only Disk is registered as a source, so Plain's record has no message table. Application
        // and Broken have keys without sources, which makes them logs SRV1 keeps.
        net.setRegistry(QStringLiteral("SRV1"), QStringLiteral("HKLM"), QStringLiteral(R"(
[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\System\Disk]
"EventMessageFile"="C:\\WINDOWS\\system32\\disk.dll"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Application]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Broken]
)"));
        // 25 Disk records, each with insertion string C0: to C24: and SID ending 1000 to 1024,
        // plus one Plain record. That makes 26, the count every System test expects, with the
        // Plain record last as number 26.
        std::vector<platform::EvtRecord> records;
        for (int i = 0; i < 25; ++i)
            records.push_back(agentRecord(QStringLiteral("Disk"), kDiskFull, {QStringLiteral("C%1:").arg(i)},
                                          QStringLiteral("S-1-5-21-1-2-3-%1").arg(1000 + i)));
        records.push_back(
            agentRecord(QStringLiteral("Plain"), 7, {QStringLiteral("x"), QStringLiteral("y")}));
        systemLog = net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), records);
        net.addLog(QStringLiteral("SRV1"), QStringLiteral("Application"), {});
        // 400 bytes of 'x' behind a registered log name give a log that exists but cannot be read.
        NetworkFixture::write(net.machineDir(QStringLiteral("SRV1")) + QStringLiteral("/logs/Broken.evt"),
                              QByteArray(400, 'x'));
        net.writeNetworkJson();

        // QUORVEX_AGENT is a string macro naming the agent program. The explicit owner permissions
        // make sure the copy is executable whatever mode the copy kept.
        QDir().mkpath(m_home.filePath(QStringLiteral("bin")));
        program = m_home.filePath(QStringLiteral("bin/quorvex-agent"));
        EXPECT_TRUE(QFile::copy(QStringLiteral(QUORVEX_AGENT), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        secrets = m_home.filePath(QStringLiteral("secrets"));
        // The secret is stored under the name the agent looks up for SRV1, in the folder later
        // passed as --secrets. The missing-secret test removes this entry.
        platform::FileSecretStore store(secrets);
        EXPECT_EQ(store.store(agent::AgentSecretName(QStringLiteral("SRV1")), QString::fromLatin1(kSecret)),
                  platform::ERROR_SUCCESS);
    }

    // ASSERT_EQ inside a void helper returns only from writeDll. The constructor goes on and the
    // test fails later with the reason printed here.
    void writeDll(const QString &relative, std::vector<platform::PeMessage> messages)
    {
        const QString file = net.driveFile(QStringLiteral("SRV1"), relative);
        QDir().mkpath(QFileInfo(file).path());
        platform::PeMessageDllSpec spec;
        spec.languages.push_back({platform::LangIdEnglishUs, std::move(messages)});
        QString reason;
        ASSERT_EQ(platform::writeMessageDll(file, spec, &reason), platform::ERROR_SUCCESS)
            << reason.toStdString();
    }

    // Extra switches such as --port or --login-timeout-ms go after the fixed ones.
    QStringList agentArguments(const QStringList &extra = {}) const
    {
        return QStringList{QStringLiteral("--machine"), QStringLiteral("SRV1"),
                           QStringLiteral("--network"), net.path(),
                           QStringLiteral("--secrets"), secrets} +
               extra;
    }

    // Starts the agent and waits until it serves.
    std::unique_ptr<AgentProcess> startAgent(const QStringList &extra = {})
    {
        // EXPECT rather than ASSERT: a failed start still returns the process with its stderr
        // printed, and the test's later checks fail on their own.
        auto process = std::make_unique<AgentProcess>(program, agentArguments(extra));
        EXPECT_TRUE(process->waitServing()) << process->errors().toStdString();
        return process;
    }

    // Re-read from the agent's endpoint file on every call, so after a restart it shows the new
    // agent's port, pid and fingerprint.
    agent::AgentEndpoint endpoint() const
    {
        agent::AgentEndpoint e;
        QString error;
        EXPECT_TRUE(agent::ReadAgentEndpoint(endpointFile(), e, &error)) << error.toStdString();
        return e;
    }
    QString endpointFile() const { return agent::AgentEndpointFile(net.machineDir(QStringLiteral("SRV1"))); }

    // Tests pass a different secret to check refusals. A failed connect is reported but the
    // connection object is still returned.
    std::unique_ptr<agent::AgentConnection> connect(const QByteArray &secret = kSecret)
    {
        auto connection = std::make_unique<agent::AgentConnection>();
        QString error;
        EXPECT_TRUE(connection->Connect(endpoint(), secret, &error)) << error.toStdString();
        return connection;
    }
    // One connection can create several parsers, and each keeps its own open table and read
    // position.
    static std::unique_ptr<agent::AgentParser> create(agent::AgentConnection &connection)
    {
        QString error;
        auto parser = connection.CreateInstance(&error);
        EXPECT_TRUE(parser) << error.toStdString();
        return parser;
    }

    // Every record left, one ReadEventLogRecord at a time.
    static std::vector<agent::AgentRecord> readSingly(agent::AgentParser &parser)
    {
        // Stops at the first result other than S_OK, so a normal end and a lost link both just end
        // the list. r is reused, and each successful read overwrites its fields before the copy.
        std::vector<agent::AgentRecord> out;
        agent::AgentRecord r;
        while (parser.ReadEventLogRecord(r.RecordNumber, r.GenerateDateTime, r.EventID, r.EventType,
                                         r.EventCategory, r.SourceName, r.ComputerName, r.Msg,
                                         r.UserID) == agent::S_OK)
            out.push_back(r);
        return out;
    }
    // The failing call that ends the loop must leave batch empty, and no batch may hold more than
    // max.
    static std::vector<agent::AgentRecord> readBatched(agent::AgentParser &parser, std::uint32_t max)
    {
        std::vector<agent::AgentRecord> out;
        std::vector<agent::AgentRecord> batch;
        while (parser.ReadEventLogRecords(max, batch) == agent::S_OK) {
            EXPECT_LE(batch.size(), max);
            out.insert(out.end(), batch.begin(), batch.end());
        }
        EXPECT_TRUE(batch.empty());
        return out;
    }

    QString agentLog() const
    {
        // The log sits beside the program copy and is read fresh on each call. Until the agent
        // writes it, the result is an empty string.
        QFile f(m_home.filePath(QStringLiteral("bin/quorvex-agent.Log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Besides being the good secret, it is checked never to show up in the agent's log.
    static constexpr char kSecret[] = "per-installation secret 7f3a";

    NetworkFixture net;
    // Removed when the fixture ends, together with the program copy, the secret store and the
    // agent log inside it.
    QTemporaryDir m_home;
    QString program;
    QString secrets;
    QString systemLog;
};

} // namespace quorvex::test
