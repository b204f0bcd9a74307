// A whole demo network read through the services, as the scans will read it.
#include "NetworkFixture.h"
#include "platform/DemoNetwork.h"
#include "platform/EventLogService.h"
#include "platform/EventMessages.h"
#include "platform/EvtFile.h"
#include "platform/NetEnum.h"
#include "platform/NetworkFolder.h"
#include "platform/Ping.h"
#include "platform/Platform.h"
#include "platform/RegistryService.h"
#include "platform/SystemInfo.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace quorvex::platform;

namespace {

std::string s(const QString &text)
{
    return text.toStdString();
}

// Writes one demo network of 8 computers with 80 events each into a temporary folder, once for the
// whole suite, so every test reads the same files. The exact counts the tests expect, such as one
// computer down, depend on these options.
class DemoThroughServices : public ::testing::Test
{
protected:
    // A failed ASSERT here ends only this setup. s_dir is made on the heap and deleted in
    // TearDownTestSuite, so it lasts across all tests of the suite.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        DemoNetworkOptions options;
        options.machines = 8;
        options.eventsPerMachine = 80;
        options.seed = 7;
        QString error;
        ASSERT_EQ(writeDemoNetwork(s_dir->path(), options, &error), ERROR_SUCCESS) << s(error);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    // localMachine picks the computer the services answer as, which decides whose message files
    // are used. On a failed open the services come back empty, and tests then stop at their ASSERT
    // on p.network.
    static PlatformServices services(const QString &localMachine = {})
    {
        QString error;
        auto folder = NetworkFolder::open(s_dir->path(), &error, localMachine);
        EXPECT_TRUE(folder) << s(error);
        return folder ? networkServices(folder) : PlatformServices{};
    }

    // Every record of a log through ReadEventLog with the 4096-byte buffer the reader uses.
    static std::vector<EvtRecord> readAll(EventLogApi &api, EventLogHandle h)
    {
        std::vector<EvtRecord> records;
        // 4096 bytes to start, as the reader does. A record larger than the buffer comes back as
        // ERROR_INSUFFICIENT_BUFFER with needed set; the buffer grows to that and the read is
        // tried again.
        std::vector<char> buffer(4096);
        for (;;) {
            std::uint32_t read = 0, needed = 0;
            const WinError e = api.read(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
                                        buffer.data(), std::uint32_t(buffer.size()), read, needed);
            // ERROR_HANDLE_EOF is the normal end once every record has been read.
            if (e == ERROR_HANDLE_EOF)
                break;
            if (e == ERROR_INSUFFICIENT_BUFFER) {
                buffer.resize(needed);
                continue;
            }
            EXPECT_EQ(e, ERROR_SUCCESS);
            if (e != ERROR_SUCCESS)
                break;
            // One read may return several records back to back, each starting with its own 4-byte
            // length, so at steps from record to record until all read bytes are used. With
            // records of 0x80 and 0x90 bytes and read 0x110, at goes 0, 0x80, 0x110 and stops.
            for (std::uint32_t at = 0; at < read;) {
                std::uint32_t length = 0;
                std::memcpy(&length, buffer.data() + at, 4);
                EvtRecord r;
                EXPECT_EQ(r.decode(QByteArrayView(buffer.data() + at, length)), ERROR_SUCCESS);
                records.push_back(std::move(r));
                at += length;
            }
        }
        return records;
    }

    static QTemporaryDir *s_dir;
};

QTemporaryDir *DemoThroughServices::s_dir = nullptr;

} // namespace

// For each computer, the echo answers only if answersPing is set, and failures time out. The
// resolver gives back the folder's full name, and the address for the lower-case name. The
// registry connects only when the computer answers and does not refuse. Its logs open only when it
// answers, else with RPC_S_SERVER_UNAVAILABLE, and their record numbers run from the oldest
// without gaps.
TEST_F(DemoThroughServices, EveryComputerAnswersAsItsDescriptionSays)
{
    const PlatformServices p = services();
    ASSERT_TRUE(p.network);
    int down = 0, refusing = 0, logsRead = 0;
    for (const QString &name : p.network->machineNames()) {
        SCOPED_TRACE(s(name));
        const auto m = p.network->machine(name);
        ASSERT_TRUE(m && m->ipv4);

        IcmpHandle icmp = 0;
        ASSERT_EQ(p.icmp->createFile(icmp), ERROR_SUCCESS);
        IcmpEchoReply reply;
        const std::uint32_t replies = p.icmp->sendEcho(icmp, *m->ipv4, QByteArray(32, 'X'), 1000, reply);
        EXPECT_EQ(replies, m->answersPing ? 1u : 0u);
        if (!replies) {
            EXPECT_EQ(lastError(), IP_REQ_TIMED_OUT);
        }
        p.icmp->closeHandle(icmp);

        QString fullName;
        EXPECT_EQ(p.resolver->hostByAddress(*m->ipv4, fullName), ERROR_SUCCESS);
        EXPECT_EQ(fullName, p.network->fullName(*m));
        QList<std::uint32_t> addresses;
        EXPECT_EQ(p.resolver->hostByName(name.toLower(), addresses), ERROR_SUCCESS);
        EXPECT_EQ(addresses.value(0), *m->ipv4);

        RegHandle root = 0;
        const WinError connected =
            p.registry->connect(QStringLiteral("\\\\") + name, RegRoot::LocalMachine, root);
        // Computers that are down fail to connect too, but only those that answer and still refuse
        // are counted in refusing.
        if (!m->answersPing || m->registry == RegistryAccess::Refused) {
            EXPECT_NE(connected, ERROR_SUCCESS);
            refusing += m->answersPing;
        } else {
            ASSERT_EQ(connected, ERROR_SUCCESS);
            RegKeyRef rootRef(*p.registry, root);
            RegHandle key = 0;
            ASSERT_EQ(
                p.registry->openKey(root, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ, key),
                ERROR_SUCCESS);
            RegKeyRef keyRef(*p.registry, key);
            QString product;
            EXPECT_EQ(readString(*p.registry, key, u"ProductName", product), ERROR_SUCCESS);
            EXPECT_FALSE(product.isEmpty());
        }

        for (const QString &log : p.network->logNames(*m)) {
            EventLogHandle h = 0;
            const WinError opened = p.eventLog->open(name, log, h);
            if (!m->answersPing) {
                EXPECT_EQ(opened, RPC_S_SERVER_UNAVAILABLE);
                continue;
            }
            ASSERT_EQ(opened, ERROR_SUCCESS) << s(log);
            std::uint32_t oldest = 0, count = 0;
            EXPECT_EQ(p.eventLog->oldestRecord(h, oldest), ERROR_SUCCESS);
            EXPECT_EQ(p.eventLog->numberOfRecords(h, count), ERROR_SUCCESS);
            const auto records = readAll(*p.eventLog, h);
            // readAll must return exactly the number of records the log reports.
            ASSERT_EQ(records.size(), count) << s(log);
            for (std::uint32_t i = 0; i < count; ++i)
                EXPECT_EQ(records[i].recordNumber, oldest + i);
            EXPECT_EQ(p.eventLog->close(h), ERROR_SUCCESS);
            ++logsRead;
        }
        down += !m->answersPing;
    }
    // The demo has exactly one computer down and one that refuses the registry; the log count asks
    // for at least 21, as many as three logs on each of the seven computers that answer.
    EXPECT_EQ(down, 1);
    EXPECT_EQ(refusing, 1);
    EXPECT_GE(logsRead, 7 * 3);
}

// Walks the simulated WNet tree depth first and compares the computers found with those listed in
// the folder's providers. Level 0 lists providers, level 1 their domains, level 2 the computers,
// whose remoteName carries the two-backslash prefix that listed adds.
TEST_F(DemoThroughServices, TheNetworkWalkFindsTheListedComputers)
{
    const PlatformServices p = services();
    QSet<QString> found;
    // Depth first, as the network walk goes: providers, their domains, their computers.
    std::function<void(const NetResource *, int)> walk = [&](const NetResource *parent, int level) {
        EnumHandle h = 0;
        if (p.wnet->openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, parent, h) !=
            ERROR_SUCCESS)
            return;
        for (;;) {
            // Upper bounds per call for the number of records and bytes; the loop keeps asking
            // while ERROR_SUCCESS or ERROR_MORE_DATA comes back and stops on any other code.
            std::uint32_t count = 1000, size = 32000;
            std::vector<NetResource> records;
            const WinError e = p.wnet->enumResource(h, count, records, size);
            if (e != ERROR_SUCCESS && e != ERROR_MORE_DATA)
                break;
            for (const NetResource &r : records) {
                if (level == 2)
                    found.insert(r.remoteName);
                else
                    walk(&r, level + 1);
            }
        }
        p.wnet->closeEnum(h);
    };
    walk(nullptr, 0);
    QSet<QString> listed;
    for (const auto &provider : p.network->providers())
        for (const auto &domain : provider.domains)
            for (const QString &c : domain.computers)
                listed.insert(QStringLiteral("\\\\") + c);
    EXPECT_EQ(found, listed);
    QString lanman;
    EXPECT_EQ(p.wnet->getProviderName(WNNC_NET_LANMAN, lanman), ERROR_SUCCESS);
    EXPECT_EQ(lanman, kLanManProviderName);
}

TEST_F(DemoThroughServices, MessagesComeFromTheMessageFilesOfThisComputer)
{
    // The admin computer lacks the server-only source; the server itself has it. The server is of
    // the Vista generation: its manifest provider's texts come through the publisher registration.
    int formattedHere = 0, missingHere = 0, formattedThere = 0, manifest = 0;
    // Both passes read the same Application log of SRV01; only the local computer changes, so only
    // the message lookup differs between them.
    for (const QString &local : {QStringLiteral("ADMINPC"), QStringLiteral("SRV01")}) {
        const PlatformServices p = services(local);
        EventMessages messages(p);
        EventLogHandle h = 0;
        ASSERT_EQ(p.eventLog->open(u"SRV01", u"Application", h), ERROR_SUCCESS);
        for (const EvtRecord &r : readAll(*p.eventLog, h)) {
            // Views into r.strings, which stay alive as long as r does, through the message call.
            std::vector<QStringView> inserts(r.strings.cbegin(), r.strings.cend());
            QString text, reason;
            const WinError e =
                messages.message(u"Application", r.sourceName, r.eventId, inserts, text, &reason);
            // Records of the server-only source; on ADMINPC they must fail with a reason saying
            // the source is not registered there.
            const bool serverOnly = r.sourceName == u"NightShift Backup";
            // Counts records of the manifest provider that formatted, on either computer.
            manifest += r.sourceName == u"Harbor-FileSync" && e == ERROR_SUCCESS;
            if (local == u"SRV01" || !serverOnly) {
                EXPECT_EQ(e, ERROR_SUCCESS) << s(r.sourceName) << ": " << s(reason);
                EXPECT_FALSE(text.isEmpty());
                for (const QString &insert : r.strings)
                    if (!insert.isEmpty() && !insert.startsWith(u"%%")) {
                        EXPECT_TRUE(text.contains(insert)) << s(text) << " lacks " << s(insert);
                    }
                (local == u"SRV01" ? formattedThere : formattedHere) += e == ERROR_SUCCESS;
            } else {
                EXPECT_NE(e, ERROR_SUCCESS);
                EXPECT_TRUE(reason.contains(QStringLiteral("not registered on this computer"))) << s(reason);
                ++missingHere;
            }
        }
        p.eventLog->close(h);
    }
    EXPECT_GT(formattedHere, 0);
    EXPECT_GT(missingHere, 0);
    EXPECT_GT(manifest, 0);
    // On SRV01 every record formats, so its count equals ADMINPC's formatted and unregistered
    // records together: the same log, sorted two ways.
    EXPECT_EQ(formattedThere, formattedHere + missingHere);
}

namespace {

// A computer whose machine.json cannot be read is not simply unreachable: every answer for it
// (the name lookup a ping starts with, the registry, the event log) fails with a text naming the
// file and what is wrong, for the scan to report.
TEST(DamagedMachineFile, EveryAnswerNamesTheFileAndTheProblem)
{
    quorvex::test::NetworkFixture net;
    net.setLocalMachine(QStringLiteral("ADMIN"));
    net.addDomain(kLanManProviderName, QStringLiteral("CORP"),
                  {QStringLiteral("ADMIN"), QStringLiteral("SRV1")},
                  QJsonObject{{QStringLiteral("dnsName"), QStringLiteral("corp.example.com")}});
    net.addMachine(QStringLiteral("ADMIN"), "{\"ipv4\": \"10.0.0.1\"}");
    net.addMachine(QStringLiteral("SRV1"), "{\"ipv4\": \"10.0.0.2\",\n \"answersPing\": \"yes\"}");
    // One record so the log exists; opening it must still fail because of the damaged machine
    // file.
    net.addLog(QStringLiteral("SRV1"), QStringLiteral("System"), {EvtRecord{}});
    const auto folder = net.open();
    const PlatformServices services = networkServices(folder);
    const QString where =
        net.machineDir(QStringLiteral("SRV1")) +
        QStringLiteral("/machine.json line 2 (answersPing): \"answersPing\" must be true or false");

    QList<std::uint32_t> addresses;
    // Both the short and the full DNS name fail with WSAHOST_NOT_FOUND, each setting the same
    // detail text.
    for (const QString &name : {QStringLiteral("SRV1"), QStringLiteral("srv1.corp.example.com")}) {
        EXPECT_EQ(services.resolver->hostByName(name, addresses), WSAHOST_NOT_FOUND) << s(name);
        EXPECT_EQ(s(lastErrorDetail()), s(where)) << s(name);
    }
    RegHandle key = 0;
    EXPECT_EQ(services.registry->connect(u"\\\\SRV1", RegRoot::LocalMachine, key), ERROR_BAD_NETPATH);
    EXPECT_EQ(s(lastErrorDetail()), s(where));
    EventLogHandle log = 0;
    EXPECT_EQ(services.eventLog->open(u"SRV1", u"System", log), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_EQ(s(lastErrorDetail()), s(where));
    EXPECT_TRUE(folder->check().contains(where));
    // A name that is nobody's still says so.
    EXPECT_EQ(services.resolver->hostByName(u"nobody.corp.example.com", addresses), WSAHOST_NOT_FOUND);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("no computer is called"))) << s(lastErrorDetail());
}

// A computer without an address fails every ping, so the check says so; a switched-off one is
// meant to fail them.
TEST(DamagedMachineFile, CheckNamesComputersWithoutAnAddress)
{
    // EMPTY has a machine.json without ipv4 and BARE none at all; both are named. OFF also has no
    // ipv4 but answersPing false, so it is meant to fail pings and is not named. ADMIN has an
    // address.
    quorvex::test::NetworkFixture net;
    net.setLocalMachine(QStringLiteral("ADMIN"));
    net.addDomain(
        kLanManProviderName, QStringLiteral("CORP"),
        {QStringLiteral("ADMIN"), QStringLiteral("EMPTY"), QStringLiteral("BARE"), QStringLiteral("OFF")});
    net.addMachine(QStringLiteral("ADMIN"), "{\"ipv4\": \"10.0.0.1\"}");
    net.addMachine(QStringLiteral("EMPTY"), "{}");
    net.addMachine(QStringLiteral("BARE"), "");
    net.addMachine(QStringLiteral("OFF"), "{\"answersPing\": false}");
    const auto folder = net.open();
    const QString all = folder->check().join(u'\n');
    EXPECT_TRUE(all.contains(net.machineDir(QStringLiteral("EMPTY")) +
                             QStringLiteral("/machine.json: EMPTY has no \"ipv4\": every ping of it fails")))
        << s(all);
    EXPECT_TRUE(all.contains(net.machineDir(QStringLiteral("BARE")) +
                             QStringLiteral(" (no machine.json): BARE has no \"ipv4\"")))
        << s(all);
    EXPECT_FALSE(all.contains(QStringLiteral("OFF has no"))) << s(all);
    EXPECT_FALSE(all.contains(QStringLiteral("ADMIN has no"))) << s(all);
    QList<std::uint32_t> addresses;
    // EMPTY is a known computer without an address, so the name lookup answers WSANO_DATA rather
    // than not found.
    EXPECT_EQ(networkServices(folder).resolver->hostByName(u"EMPTY", addresses), WSANO_DATA);
}

// Headers alone pass a log damaged in the middle; reading every record finds it.
TEST(DamagedMachineFile, DeepCheckNamesTheFirstDamagedRecordOfEachLog)
{
    quorvex::test::NetworkFixture net;
    net.setLocalMachine(QStringLiteral("ADMIN"));
    net.addMachine(QStringLiteral("ADMIN"), "{\"ipv4\": \"10.0.0.1\"}");
    // Five default records whose source names all have the same length, so every record is
    // expected to have the length read from the first.
    std::vector<EvtRecord> records(5);
    for (size_t i = 0; i < records.size(); ++i)
        records[i].sourceName = QStringLiteral("Source%1").arg(i);
    const QString good = net.addLog(QStringLiteral("ADMIN"), QStringLiteral("Application"), records);
    const QString torn = net.addLog(QStringLiteral("ADMIN"), QStringLiteral("System"), records);
    QFile f(torn);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The third record's trailing length no longer matches its length.
    const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + kEvtHeaderSize);
    // Two whole records past the header is where the third starts; its trailing length is its last
    // 4 bytes, at third + length - 4. With records of 0x60 bytes the third starts 0xC0 past the
    // header, and its trailing length now reads 0x64.
    const quint32 third = kEvtHeaderSize + 2 * length;
    qToLittleEndian<quint32>(length + 4, bytes.data() + third + length - 4);
    f.seek(0);
    f.write(bytes);
    f.close();
    const auto folder = net.open();
    // The default check reads only headers, so it finds nothing wrong.
    EXPECT_TRUE(folder->check().isEmpty()) << s(folder->check().join(u'\n'));
    const QStringList deep = folder->check(NetworkFolder::CheckDepth::Records);
    // The records check reports exactly one problem: the torn log, with the offset and both
    // lengths in hex and the count of readable records before it.
    ASSERT_EQ(deep.size(), 1) << s(deep.join(u'\n'));
    EXPECT_EQ(
        s(deep.first()),
        s(torn + QStringLiteral(": the record after record 2 is damaged (record at offset 0x%1: the trailing "
                                "length 0x%2 differs from the length 0x%3); the 2 records before it can be "
                                "read")
                     .arg(QString::number(third, 16), QString::number(length + 4, 16),
                          QString::number(length, 16))));
    // The undamaged Application log is not mentioned.
    EXPECT_FALSE(deep.first().contains(good));
}

} // namespace
