// A small network for deployment tests, built in code, with the platform of its folder in use
// and this side's secret store in the test's own folder:
//
//   ADMIN  this computer, member of CORP, account Administrator (S-1-5-21-7-8-9-500)
//   SRV1   member server of CORP; logs: System (records of Disk, whose message file only SRV1 has)
//   LAB1   standalone workstation of the workgroup LAB
//
// Each target keeps SystemRoot C:\WINDOWS, the "EventLog" service (services.exe, running) and
// the folder C:\WINDOWS\system32. Service processes started by a test are killed when it ends,
// and the test fails if one is found still running then.
#pragma once

#include "../platform/NetworkFixture.h"
#include "agent/AgentEndpoint.h"
#include "platform/PeMessageTable.h"
#include "platform/Platform.h"
#include "platform/RegistryService.h"
#include "platform/SecretStore.h"
#include "platform/ServiceControl.h"
#include "platform/Sid.h"
#include "remote/QuorvexAgentUnit.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace quorvex::test {

// One event id is shared by the 40 records on SRV1 and the message table of disk.dll, so
// formatting a record on SRV1 finds Disk %1 is full.
inline constexpr std::uint32_t kRemoteDiskFull = 0x40001001;

class RemoteFixture : public ::testing::Test
{
protected:
    // Machines, the message DLL and the log must all be in net before writeNetworkJson. The
    // platform switches to the network only after it is written and opened as ADMIN. Agent
    // settings come last and put the secret store in the test folder.
    RemoteFixture()
    {
        net.setLocalMachine(QStringLiteral("ADMIN"));
        net.addDomain(QStringLiteral("Microsoft Windows Network"), QStringLiteral("CORP"),
                      {QStringLiteral("ADMIN"), QStringLiteral("SRV1")});
        net.addDomain(QStringLiteral("Microsoft Windows Network"), QStringLiteral("LAB"),
                      {QStringLiteral("LAB1")},
                      QJsonObject{{QStringLiteral("type"), QStringLiteral("workgroup")}});
        addComputer(QStringLiteral("ADMIN"), "memberWorkstation", "127.0.0.2");
        addComputer(QStringLiteral("SRV1"), "memberServer", "127.0.0.3");
        addComputer(QStringLiteral("LAB1"), "standaloneWorkstation", "127.0.0.4");
        writeDll();
        std::vector<platform::EvtRecord> records;
        // Builds 40 warning records one second apart, starting at 1700000000. Each carries its own
        // insertion string, D0: to D39:, which fills the %1 of the message.
        for (int i = 0; i < 40; ++i) {
            platform::EvtRecord r;
            r.timeGenerated = r.timeWritten = 1700000000 + quint32(i);
            r.eventId = kRemoteDiskFull;
            r.eventType = platform::EVENTLOG_WARNING_TYPE;
            r.sourceName = QStringLiteral("Disk");
            r.computerName = QStringLiteral("SRV1");
            r.strings = {QStringLiteral("D%1:").arg(i)};
            records.push_back(r);
        }
        net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), records);
        net.writeNetworkJson();
        platform::setPlatform(platform::networkServices(net.open(QStringLiteral("ADMIN"))));
        secrets = m_home.filePath(QStringLiteral("secrets"));
        remote::AgentDeploymentSettings settings;
        settings.agentProgram = QStringLiteral(QUORVEX_AGENT);
        const QString folder = secrets;
        // The lambda holds its own copy of the folder path, so each call makes a fresh store
        // without touching the fixture.
        settings.secretStore = [folder] { return std::make_unique<platform::FileSecretStore>(folder); };
        remote::SetAgentDeploymentSettings(settings);
    }

    // Process ids are collected before killing, so the expectation reports what was still running
    // when the test ended. Each process is sent SIGKILL and waited for up to 30 seconds. The
    // platform is cleared last because the service lookup needs it.
    ~RemoteFixture() override
    {
        const auto scm =
            std::dynamic_pointer_cast<platform::NetworkServiceControl>(platform::platform().services);
        // A platform whose services are not a NetworkServiceControl yields no processes to clean
        // up.
        const QList<qint64> left = scm ? scm->runningServiceProcesses() : QList<qint64>();
        for (qint64 pid : left)
            ::kill(pid_t(pid), SIGKILL);
        for (qint64 pid : left) {
            QDeadlineTimer deadline(30000);
            while (platform::processAlive(pid) && !deadline.hasExpired())
                QThread::msleep(5);
        }
        // A test that leaves processes running on purpose sets m_expectNoneLeft to false; they are
        // killed anyway.
        if (m_expectNoneLeft) {
            EXPECT_TRUE(left.isEmpty()) << "service processes were left running";
        }
        platform::setPlatform({});
        remote::SetAgentDeploymentSettings({});
    }

    // Every computer gets the same Administrator account and SID and a running Eventlog service.
    // Its registry holds SystemRoot, the EventLog service with an expandable ImagePath, and the
    // Disk source's message file. Only SRV1 has the DLL itself.
    void addComputer(const QString &name, const char *role, const char *address)
    {
        const QJsonObject json{
            {QStringLiteral("ipv4"), QString::fromLatin1(address)},
            {QStringLiteral("domainRole"), QString::fromLatin1(role)},
            {QStringLiteral("accounts"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Administrator")},
                                    {QStringLiteral("sid"), QStringLiteral("S-1-5-21-7-8-9-500")}}}},
            {QStringLiteral("services"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Eventlog")},
                                    {QStringLiteral("displayName"), QStringLiteral("Event Log")},
                                    {QStringLiteral("state"), QStringLiteral("running")},
                                    {QStringLiteral("startType"), QStringLiteral("auto")}}}},
        };
        net.addMachine(name, QJsonDocument(json).toJson());
        // system32 must exist on each drive, since agentOnTarget looks for the agent there.
        QDir().mkpath(net.driveFile(name, QStringLiteral("WINDOWS/system32")));
        net.setRegistry(name, QStringLiteral("HKLM"),
                        QString::fromLatin1(R"(
[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion]
"SystemRoot"="C:\\WINDOWS"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog]
"DisplayName"="Event Log"
"ImagePath"=hex(2):)") + expandHex(QStringLiteral("%SystemRoot%\\system32\\services.exe")) +
                            QString::fromLatin1(R"(
"Type"=dword:00000020
"Start"=dword:00000002

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\System\Disk]
"EventMessageFile"="C:\\WINDOWS\\system32\\disk.dll"
)"));
    }

    // The hex(2) form regedit writes a REG_EXPAND_SZ value in.
    static QString expandHex(const QString &text)
    {
        // Each byte of the value's data becomes two lower-case hex digits, so a byte of 10 gives
        // 0a; the pairs are then joined by commas.
        QStringList bytes;
        for (const char c : platform::regStringData(text))
            bytes << QStringLiteral("%1").arg(quint8(c), 2, 16, QLatin1Char('0'));
        return bytes.join(u',');
    }

    void writeDll()
    {
        const QString file =
            net.driveFile(QStringLiteral("SRV1"), QStringLiteral("WINDOWS/system32/disk.dll"));
        platform::PeMessageDllSpec spec;
        spec.languages.push_back(
            {platform::LangIdEnglishUs, {{kRemoteDiskFull, QStringLiteral("Disk %1 is full.\r\n")}}});
        QString reason;
        // A failure here only leaves writeDll; the constructor goes on with the test already
        // marked failed.
        ASSERT_EQ(platform::writeMessageDll(file, spec, &reason), platform::ERROR_SUCCESS)
            << reason.toStdString();
    }

    // A shell script program in the test's folder (made runnable).
    QString script(const QString &name, const QByteArray &body)
    {
        const QString file = m_home.filePath(name);
        NetworkFixture::write(file, "#!/bin/sh\n" + body + "\n");
        // Only the owner may read, write and run the script.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file;
    }

    // A registry value of a computer as text ("" when missing), read through the platform.
    static QString regText(const QString &machine, platform::RegRoot root, const QString &key,
                           const QString &value = {})
    {
        auto &registry = *platform::platform().registry;
        platform::RegHandle r = 0;
        // Each failed step returns an empty string, so a missing machine, key or value all read as
        // empty; the readString result is ignored for the same reason.
        if (registry.connect(machine, root, r) != platform::ERROR_SUCCESS)
            return {};
        // Handles are held in RegKeyRef objects until the function returns.
        const platform::RegKeyRef rootRef(registry, r);
        platform::RegHandle k = 0;
        if (registry.openKey(r, key, platform::KEY_READ, k) != platform::ERROR_SUCCESS)
            return {};
        const platform::RegKeyRef keyRef(registry, k);
        QString text;
        platform::readString(registry, k, value, text);
        return text;
    }
    static bool keyExists(const QString &machine, platform::RegRoot root, const QString &key)
    {
        auto &registry = *platform::platform().registry;
        platform::RegHandle r = 0;
        if (registry.connect(machine, root, r) != platform::ERROR_SUCCESS)
            return false;
        const platform::RegKeyRef rootRef(registry, r);
        platform::RegHandle k = 0;
        if (registry.openKey(r, key, platform::KEY_READ, k) != platform::ERROR_SUCCESS)
            return false;
        // Only opening matters, so the key is closed at once; the root stays held by rootRef.
        registry.closeKey(k);
        return true;
    }
    QString agentOnTarget(const QString &machine = QStringLiteral("SRV1")) const
    {
        return net.driveFile(machine, QStringLiteral("WINDOWS/system32/quorvex-agent"));
    }

    // The network whose folder the platform reads once the constructor has opened it.
    NetworkFixture net;
    // Holds the secret store and scripts, and is removed together with the fixture.
    QTemporaryDir m_home;
    QString secrets;
    bool m_expectNoneLeft = true;
};

} // namespace quorvex::test
