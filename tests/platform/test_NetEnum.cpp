/*
 * Tests the emulated WNet enumeration and connection calls of NetworkWNet against networks built
 * with NetworkFixture. Each test fills a fixture with providers, domains and machine folders,
 * opens it, and hands the resulting folder to one or more NetworkWNet objects. The walk helper
 * drives the open, enumerate, close sequence as a browsing client does and gathers every record,
 * so tests can compare names, statuses and counts. Handles come from openEnum, are read with
 * enumResource and must be passed to closeEnum, which several tests confirm by expecting
 * openEnumCount to be zero at the end.
 */
#include "NetworkFixture.h"
#include "platform/NetEnum.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <thread>

using namespace quorvex::platform;
using quorvex::test::NetworkFixture;

namespace {

const QString kLanMan = kLanManProviderName;
// Name of the second provider in buildCorp; it is given net type WNNC_NET_DAV there, so
// getProviderName can find it by type.
const QString kWebClient = QStringLiteral("Web Client Network");

// What the network walk does with a container: 1000 records, 32000 bytes, until the status is
// neither 0 nor ERROR_MORE_DATA.
struct Walk
{
    // Result of openEnum; when it fails walk returns at once, so endStatus keeps its ERROR_SUCCESS
    // default and records stays empty.
    WinError openStatus = ERROR_SUCCESS;
    // Status of the enumResource call that ended the loop, for example ERROR_NO_MORE_ITEMS after a
    // full listing, or an error configured in the fixture.
    WinError endStatus = ERROR_SUCCESS;
    // Every record from calls that answered ERROR_SUCCESS or ERROR_MORE_DATA, in the order the
    // handle handed them out.
    std::vector<NetResource> records;
};

// Opens a global container enumeration under parent (null means the network root), then asks for
// batches until a status other than success or more-data comes back. A batch returned with that
// final status is dropped. Once the open has succeeded the handle is closed before returning,
// which keeps openEnumCount balanced.
Walk walk(WNetApi &net, const NetResource *parent)
{
    Walk w;
    EnumHandle h = 0;
    w.openStatus = net.openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, parent, h);
    if (w.openStatus != ERROR_SUCCESS)
        return w;
    // A successful open must hand out a handle other than zero, since enumResource and closeEnum
    // reject 0 as invalid.
    EXPECT_NE(h, 0u);
    std::vector<NetResource> batch;
    for (;;) {
        // Both values are in-out: enumResource overwrites count with the records delivered and
        // size with the bytes needed, so they are reset before every call.
        std::uint32_t count = 1000;
        std::uint32_t size = 32000;
        w.endStatus = net.enumResource(h, count, batch, size);
        // The returned count must agree with the vector on every call, including zero on the final
        // one.
        EXPECT_EQ(count, batch.size());
        if (w.endStatus != ERROR_SUCCESS && w.endStatus != ERROR_MORE_DATA)
            break;
        w.records.insert(w.records.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(net.closeEnum(h), ERROR_SUCCESS);
    return w;
}

// Collects each record's remoteName in order, for compact list comparisons.
QStringList remoteNames(const std::vector<NetResource> &records)
{
    QStringList names;
    for (const auto &r : records)
        names << r.remoteName;
    return names;
}

// Builds a parent record for openEnum with only scope, display type, usage, remote name and
// provider set; an empty provider means no provider is named.
NetResource container(const QString &remote, const QString &provider = {},
                      std::uint32_t display = RESOURCEDISPLAYTYPE_DOMAIN)
{
    NetResource r;
    r.scope = RESOURCE_GLOBALNET;
    r.displayType = display;
    r.usage = RESOURCEUSAGE_CONTAINER;
    r.remoteName = remote;
    r.provider = provider;
    return r;
}

// CORP (three computers, one of them unlisted under machines/), a workgroup, and a second
// provider of another type.
void buildCorp(NetworkFixture &net)
{
    net.setLocalMachine(QStringLiteral("ADMIN"));
    // GHOST is listed in CORP but never gets addMachine, so it shows up in listings yet cannot be
    // opened or connected to.
    net.addDomain(kLanMan, QStringLiteral("CORP"), {"DC1", "SRV1", "GHOST"},
                  QJsonObject{{"comment", "Head office"}});
    net.addDomain(kLanMan, QStringLiteral("WORKGROUP"), {"ADMIN"});
    net.setProvider(kLanMan, QJsonObject{{"comment", "LAN"}});
    net.addDomain(kWebClient, QStringLiteral("WEBDAV"), {});
    // Only Web Client Network gets an explicit netType; the LanMan provider is set up without one.
    net.setProvider(kWebClient, QJsonObject{{"netType", static_cast<qint64>(WNNC_NET_DAV)}});
    net.addMachine(QStringLiteral("DC1"), R"({"comment": "Domain controller"})");
    net.addMachine(QStringLiteral("SRV1"));
    net.addMachine(QStringLiteral("ADMIN"));
    // DOWN1 has a machine folder but sits in no domain listing and does not answer ping, so
    // opening it or connecting to it fails.
    net.addMachine(QStringLiteral("DOWN1"), R"({"answersPing": false})");
}

} // namespace

TEST(NetEnum, WalksProvidersDomainsAndComputers)
{
    NetworkFixture fixture;
    buildCorp(fixture);
    NetworkWNet net(fixture.open());

    // From the root the walk yields one container per provider, two here, in the order buildCorp
    // created them.
    const Walk root = walk(net, nullptr);
    ASSERT_EQ(root.endStatus, ERROR_NO_MORE_ITEMS);
    ASSERT_EQ(root.records.size(), 2u);
    const NetResource &lan = root.records[0];
    // A provider record has no path of its own: remoteName and provider both carry the provider
    // name, the empty slot is the local name, and the comment comes from setProvider.
    EXPECT_EQ(lan,
              (NetResource{RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEDISPLAYTYPE_NETWORK,
                           RESOURCEUSAGE_CONTAINER, QString(), kLanMan, QStringLiteral("LAN"), kLanMan}));
    // QString equality treats null and empty as equal, so the null local name is checked
    // separately.
    EXPECT_TRUE(lan.localName.isNull());
    EXPECT_EQ(root.records[1].remoteName, kWebClient);

    // The provider record itself, as the walk hands it back, opens the provider.
    const Walk domains = walk(net, &lan);
    EXPECT_EQ(domains.endStatus, ERROR_NO_MORE_ITEMS);
    // CORP and WORKGROUP in the order addDomain listed them; WEBDAV belongs to the other provider
    // and is absent.
    EXPECT_EQ(remoteNames(domains.records), QStringList({"CORP", "WORKGROUP"}));
    EXPECT_EQ(domains.records[0].displayType, RESOURCEDISPLAYTYPE_DOMAIN);
    EXPECT_EQ(domains.records[0].comment, QStringLiteral("Head office"));
    EXPECT_EQ(domains.records[0].provider, kLanMan);

    // A provider named only as provider (EnumerateProvider's parent).
    NetResource byProvider = container(QString(), kLanMan, RESOURCEDISPLAYTYPE_NETWORK);
    byProvider.usage = RESOURCEUSAGE_RESERVED;
    EXPECT_EQ(remoteNames(walk(net, &byProvider).records), QStringList({"CORP", "WORKGROUP"}));

    // Computers in network order, the unlisted one too; its comment from machine.json.
    const Walk computers = walk(net, &domains.records[0]);
    EXPECT_EQ(computers.endStatus, ERROR_NO_MORE_ITEMS);
    // Computer names come back with a leading double backslash, in the order of the domain
    // listing.
    EXPECT_EQ(remoteNames(computers.records), QStringList({"\\\\DC1", "\\\\SRV1", "\\\\GHOST"}));
    // A computer is reported with the server display type yet still as a container, so a client
    // may try to open it.
    EXPECT_EQ(computers.records[0].displayType, RESOURCEDISPLAYTYPE_SERVER);
    EXPECT_EQ(computers.records[0].usage, RESOURCEUSAGE_CONTAINER);
    EXPECT_EQ(computers.records[0].comment, QStringLiteral("Domain controller"));
    EXPECT_EQ(computers.records[0].provider, kLanMan);

    // A domain without provider is searched in every provider (EnumerateDomainMachines), any case.
    const NetResource noProvider = container(QStringLiteral("corp"));
    // Lower-case corp with no provider still matches CORP, giving DC1, SRV1 and GHOST.
    EXPECT_EQ(remoteNames(walk(net, &noProvider).records).size(), 3);

    // A computer holds nothing; an empty domain ends at once.
    const Walk dc1 = walk(net, &computers.records[0]);
    // Opening a computer succeeds; its first read ends the walk with ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(dc1.openStatus, ERROR_SUCCESS);
    EXPECT_EQ(dc1.endStatus, ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(dc1.records.empty());
    const NetResource webdav = container(QStringLiteral("WEBDAV"), kWebClient);
    // WEBDAV was added with no computers, so the walk ends on the first read.
    EXPECT_EQ(walk(net, &webdav).endStatus, ERROR_NO_MORE_ITEMS);
    // Zero shows that every handle opened by the walks above was closed again.
    EXPECT_EQ(net.openEnumCount(), 0);
}

TEST(NetEnum, UnknownContainersFailAtOpen)
{
    NetworkFixture fixture;
    buildCorp(fixture);
    NetworkWNet net(fixture.open());
    // Each parent must be refused by openEnum itself, not by a later read.
    const struct
    {
        NetResource parent;
        WinError expected;
    } cases[] = {
        {container(QStringLiteral("NODOMAIN")), ERROR_BAD_NETPATH},
        {container(QStringLiteral("WEBDAV"), kLanMan), ERROR_BAD_NETPATH}, // in the other provider
        {container(QStringLiteral("CORP"), QStringLiteral("No Such Provider")), ERROR_BAD_PROVIDER},
        {container(QStringLiteral("\\\\NOBODY")), ERROR_BAD_NETPATH},
        {container(QStringLiteral("\\\\GHOST")), ERROR_BAD_NETPATH}, // listed, but has no folder
        {container(QStringLiteral("\\\\DOWN1")), ERROR_BAD_NETPATH},
    };
    for (const auto &c : cases) {
        // A value other than zero shows that a failed open resets the handle to 0.
        EnumHandle h = 77;
        EXPECT_EQ(net.openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, &c.parent, h),
                  c.expected)
            << c.parent.remoteName.toStdString();
        EXPECT_EQ(h, 0u);
        // A failed open also sets the thread's last error to the same code and leaves some detail
        // text.
        EXPECT_EQ(lastError(), c.expected);
        EXPECT_FALSE(lastErrorDetail().isEmpty());
    }
    EXPECT_EQ(net.openEnumCount(), 0);
}

TEST(NetEnum, FillsTheBufferAsWindowsDoes)
{
    NetworkFixture fixture;
    // Four computers whose names grow by one character each, so each record needs one byte more
    // than the one before.
    fixture.addDomain(kLanMan, QStringLiteral("D"), {"A1", "B22", "C333", "D4444"});
    NetworkWNet net(fixture.open());
    const NetResource domain = container(QStringLiteral("D"));
    EnumHandle h = 0;
    ASSERT_EQ(net.openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, &domain, h),
              ERROR_SUCCESS);

    // "\\A1": 32 + 5 (remote) + 1 (empty comment) + 26 (provider) bytes.
    const std::uint32_t a1Bytes = 32 + 5 + 1 + static_cast<std::uint32_t>(kLanMan.size()) + 1;
    std::vector<NetResource> records;
    std::uint32_t count = 1000;
    // One byte short of the first record: nothing is delivered, count drops to 0, and size is
    // raised to exactly a1Bytes, the amount needed.
    std::uint32_t size = a1Bytes - 1;
    EXPECT_EQ(net.enumResource(h, count, records, size), ERROR_MORE_DATA);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(size, a1Bytes);
    EXPECT_TRUE(records.empty());

    // Exactly room for the first: it comes, nothing more; the one refused before was not lost.
    count = 1000;
    size = a1Bytes + 32 + 6 + 1 + 26 - 1; // the second ("\\B22") misses by one byte
    // With room for A1 but not B22 the call succeeds with one record instead of failing, and B22
    // waits for the next call.
    ASSERT_EQ(net.enumResource(h, count, records, size), ERROR_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(records[0].remoteName, QStringLiteral("\\\\A1"));
    // bufferBytes reports the same size the fill rule counted, tying the record's own measure to
    // the limit used above.
    EXPECT_EQ(records[0].bufferBytes(), a1Bytes);

    // The count limits too.
    count = 2;
    size = 32000;
    ASSERT_EQ(net.enumResource(h, count, records, size), ERROR_SUCCESS);
    EXPECT_EQ(remoteNames(records), QStringList({"\\\\B22", "\\\\C333"}));
    // 0xFFFFFFFF asks for as many as fit; only D4444 is left, so one record comes back.
    count = 0xFFFFFFFF;
    ASSERT_EQ(net.enumResource(h, count, records, size), ERROR_SUCCESS);
    EXPECT_EQ(remoteNames(records), QStringList({"\\\\D4444"}));
    count = 1000;
    // After the last record every further read reports ERROR_NO_MORE_ITEMS with count 0, until the
    // handle is closed.
    EXPECT_EQ(net.enumResource(h, count, records, size), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(count, 0u);
    // The assignment expression passes count itself by reference, so resetting it inline still
    // lets enumResource write back into it.
    EXPECT_EQ(net.enumResource(h, count = 1000, records, size), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(net.closeEnum(h), ERROR_SUCCESS);
}

TEST(NetEnum, HandlesAndArgumentsAreCheckedLikeWindows)
{
    NetworkFixture fixture;
    buildCorp(fixture);
    NetworkWNet net(fixture.open());
    NetworkWNet other(fixture.open());
    std::vector<NetResource> records;
    std::uint32_t count = 10;
    std::uint32_t size = 32000;
    // Handle 0 is refused both for reading and for closing.
    EXPECT_EQ(net.enumResource(0, count, records, size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(net.closeEnum(0), ERROR_INVALID_HANDLE);

    EnumHandle h = 0;
    ASSERT_EQ(net.openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, nullptr, h),
              ERROR_SUCCESS);
    // Handles belong to one NetworkWNet object: the same number is unknown to another object over
    // the same folder.
    EXPECT_EQ(other.enumResource(h, count, records, size), ERROR_INVALID_HANDLE); // another object's
    // Asking for zero records is an invalid parameter, not an empty success; the handle stays open
    // and is closed next.
    EXPECT_EQ(net.enumResource(h, count = 0, records, size), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(net.closeEnum(h), ERROR_SUCCESS);
    // A closed handle is forgotten: closing it again or reading from it gives
    // ERROR_INVALID_HANDLE.
    EXPECT_EQ(net.closeEnum(h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(net.enumResource(h, count = 10, records, size), ERROR_INVALID_HANDLE);

    // A scope or type outside the accepted values is refused at open as an invalid parameter.
    EXPECT_EQ(net.openEnum(9, RESOURCETYPE_ANY, 0, nullptr, h), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(net.openEnum(RESOURCE_GLOBALNET, 7, 0, nullptr, h), ERROR_INVALID_PARAMETER);
    // Every entry of the tree is a container: connectable ones alone are none.
    ASSERT_EQ(net.openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_DISK, RESOURCEUSAGE_CONNECTABLE, nullptr, h),
              ERROR_SUCCESS);
    EXPECT_EQ(net.enumResource(h, count = 10, records, size), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(net.closeEnum(h), ERROR_SUCCESS);
    EXPECT_EQ(net.openEnumCount(), 0);
}

TEST(NetEnum, ContainerErrorsAreAnsweredWhereConfigured)
{
    NetworkFixture fixture;
    fixture.addDomain(kLanMan, QStringLiteral("GOOD"), {"A"});
    // BROKEN yields two computers, then fails with its configured error, which the test expects as
    // ERROR_UNEXP_NET_ERR.
    fixture.addDomain(kLanMan, QStringLiteral("BROKEN"), {"B1", "B2", "B3", "B4"},
                      QJsonObject{{"enumError", 59}, {"enumErrorAfter", 2}});
    // LOCKED fails at open; the walk below expects ERROR_ACCESS_DENIED.
    fixture.addDomain(kLanMan, QStringLiteral("LOCKED"), {"C"}, QJsonObject{{"openError", 5}});
    // EXT fails at open with ERROR_EXTENDED_ERROR, and its text and provider are what getLastError
    // reports afterwards.
    fixture.addDomain(kLanMan, QStringLiteral("EXT"), {"E"},
                      QJsonObject{{"openError", 1208},
                                  {"extendedErrorText", "Browser service is not running"},
                                  {"extendedErrorProvider", "NetWare Services"}});
    // EXTLATE opens fine but fails on the first read, since enumErrorAfter is 0.
    fixture.addDomain(kLanMan, QStringLiteral("EXTLATE"), {"F"},
                      QJsonObject{{"enumError", 1208}, {"enumErrorAfter", 0}, {"extendedErrorText", "Late"}});
    fixture.addDomain(QStringLiteral("Dead Provider"), QStringLiteral("GONE"), {"X"});
    // The provider's open error covers both the provider itself and every domain under it.
    fixture.setProvider(
        QStringLiteral("Dead Provider"),
        QJsonObject{{"openError", 1222}, {"netType", static_cast<qint64>(WNNC_NET_RDR2SAMPLE)}});
    NetworkWNet net(fixture.open());

    // The unavailable provider is listed at the root but cannot be opened, nor its domains.
    EXPECT_EQ(remoteNames(walk(net, nullptr).records), QStringList({kLanMan, "Dead Provider"}));
    const NetResource dead = container(QStringLiteral("Dead Provider"), QStringLiteral("Dead Provider"),
                                       RESOURCEDISPLAYTYPE_NETWORK);
    EXPECT_EQ(walk(net, &dead).openStatus, ERROR_NO_NETWORK);
    const NetResource gone = container(QStringLiteral("GONE"));
    EXPECT_EQ(walk(net, &gone).openStatus, ERROR_NO_NETWORK);

    const NetResource locked = container(QStringLiteral("LOCKED"));
    EXPECT_EQ(walk(net, &locked).openStatus, ERROR_ACCESS_DENIED);

    // An error in the middle keeps what came before it; it stays the answer.
    const NetResource broken = container(QStringLiteral("BROKEN"));
    EnumHandle h = 0;
    ASSERT_EQ(net.openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, &broken, h),
              ERROR_SUCCESS);
    std::vector<NetResource> records;
    std::uint32_t count = 1000;
    std::uint32_t size = 32000;
    // The first read stops at the two records before the error and reports success.
    ASSERT_EQ(net.enumResource(h, count, records, size), ERROR_SUCCESS);
    EXPECT_EQ(remoteNames(records), QStringList({"\\\\B1", "\\\\B2"}));
    // From then on each read repeats the same error with count 0; nothing beyond B2 is ever
    // delivered.
    EXPECT_EQ(net.enumResource(h, count = 1000, records, size), ERROR_UNEXP_NET_ERR);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(net.enumResource(h, count = 1000, records, size), ERROR_UNEXP_NET_ERR);
    EXPECT_EQ(net.closeEnum(h), ERROR_SUCCESS);

    // ERROR_EXTENDED_ERROR: WNetGetLastError tells what it was, on this thread only.
    const NetResource ext = container(QStringLiteral("EXT"), kLanMan);
    // After the failed open, this thread's getLastError holds the extended code, text and
    // provider.
    EXPECT_EQ(walk(net, &ext).openStatus, ERROR_EXTENDED_ERROR);
    std::uint32_t code = 0;
    QString text, provider;
    ASSERT_EQ(net.getLastError(code, text, provider), ERROR_SUCCESS);
    EXPECT_EQ(code, ERROR_EXTENDED_ERROR);
    EXPECT_EQ(text, QStringLiteral("Browser service is not running"));
    EXPECT_EQ(provider, QStringLiteral("NetWare Services"));
    // A fresh thread has no extended error: code, text and provider are overwritten from the
    // values preset here to success and empty strings.
    std::thread([&] {
        std::uint32_t c = 1;
        QString t = QStringLiteral("x"), p = QStringLiteral("x");
        EXPECT_EQ(net.getLastError(c, t, p), ERROR_SUCCESS);
        EXPECT_EQ(c, ERROR_SUCCESS);
        EXPECT_TRUE(t.isEmpty());
        EXPECT_TRUE(p.isEmpty());
    }).join();

    const NetResource extLate = container(QStringLiteral("EXTLATE"));
    const Walk late = walk(net, &extLate);
    EXPECT_EQ(late.openStatus, ERROR_SUCCESS);
    // The extended error can also come from a read; records stays empty because the only batch
    // failed.
    EXPECT_EQ(late.endStatus, ERROR_EXTENDED_ERROR);
    EXPECT_TRUE(late.records.empty());
    // getLastError now holds EXTLATE's text, replacing the EXT details on this thread.
    ASSERT_EQ(net.getLastError(code, text, provider), ERROR_SUCCESS);
    EXPECT_EQ(text, QStringLiteral("Late"));
}

TEST(NetEnum, ProviderNamesByType)
{
    NetworkFixture fixture;
    buildCorp(fixture);
    NetworkWNet net(fixture.open());
    QString name;
    // Providers are found by net type; the LanMan provider was given no netType, yet it answers
    // WNNC_NET_LANMAN.
    EXPECT_EQ(net.getProviderName(WNNC_NET_LANMAN, name), ERROR_SUCCESS);
    EXPECT_EQ(name, kLanManProviderName);
    EXPECT_EQ(net.getProviderName(WNNC_NET_DAV, name), ERROR_SUCCESS);
    EXPECT_EQ(name, kWebClient);
    // No provider has type WNNC_NET_RDR2SAMPLE here, so the call fails and clears name.
    EXPECT_EQ(net.getProviderName(WNNC_NET_RDR2SAMPLE, name), ERROR_NO_NETWORK);
    EXPECT_TRUE(name.isEmpty());

    // The name is the one the network's records carry (a German Windows says
    // "Microsoft Windows-Netzwerk"), so that a walk comparing the two finds its provider.
    NetworkFixture renamed;
    // The only provider has another name and no netType; it is still reported for WNNC_NET_LANMAN,
    // while WNNC_NET_DAV finds nothing.
    renamed.addDomain(QStringLiteral("Microsoft Windows-Netzwerk"), QStringLiteral("CORP"), {"A"});
    NetworkWNet net2(renamed.open());
    EXPECT_EQ(net2.getProviderName(WNNC_NET_LANMAN, name), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("Microsoft Windows-Netzwerk"));
    EXPECT_EQ(net2.getProviderName(WNNC_NET_DAV, name), ERROR_NO_NETWORK);
}

TEST(NetEnum, ConnectionsAreRememberedPerNetworkFolder)
{
    NetworkFixture fixture;
    buildCorp(fixture);
    const auto folder = fixture.open();
    NetworkWNet net(folder);
    NetworkWNet registryView(folder); // another service over the same folder
    // A second fixture with the same layout but its own folder, to show that connections do not
    // carry across folders.
    NetworkFixture elsewhere;
    buildCorp(elsewhere);
    NetworkWNet otherNetwork(elsewhere.open());

    NetResource ipc;
    ipc.type = RESOURCETYPE_ANY;
    ipc.remoteName = QStringLiteral("\\\\SRV1\\IPC$");
    // Before connecting, the server has no connection and cancelling reports ERROR_NOT_CONNECTED.
    EXPECT_FALSE(net.hasConnection(u"SRV1"));
    EXPECT_EQ(net.cancelConnection2(ipc.remoteName, 0, true), ERROR_NOT_CONNECTED);
    ASSERT_EQ(net.addConnection2(ipc, QStringView(), QStringView(), 0), ERROR_SUCCESS);
    EXPECT_EQ(net.addConnection2(ipc, QStringView(), QStringView(), 0), ERROR_SUCCESS); // again: still one
    // hasConnection matches by computer, ignoring case and leading backslashes, and sees
    // connections made through any NetworkWNet on the same folder.
    EXPECT_TRUE(net.hasConnection(u"srv1"));
    EXPECT_TRUE(registryView.hasConnection(u"\\\\SRV1"));
    EXPECT_FALSE(registryView.hasConnection(u"DC1"));
    EXPECT_FALSE(otherNetwork.hasConnection(u"SRV1"));

    // The connections are listed as Windows lists connected resources.
    EnumHandle h = 0;
    // RESOURCE_CONNECTED enumerates the remembered connections; the doubled add above yields one
    // record.
    ASSERT_EQ(registryView.openEnum(RESOURCE_CONNECTED, RESOURCETYPE_ANY, 0, nullptr, h), ERROR_SUCCESS);
    std::vector<NetResource> records;
    std::uint32_t count = 100;
    std::uint32_t size = 32000;
    ASSERT_EQ(registryView.enumResource(h, count, records, size), ERROR_SUCCESS);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].remoteName, ipc.remoteName);
    EXPECT_EQ(records[0].scope, RESOURCE_CONNECTED);
    EXPECT_EQ(registryView.closeEnum(h), ERROR_SUCCESS);

    // Cancelling by remote name ignores case; the other network never had this connection.
    EXPECT_EQ(otherNetwork.cancelConnection2(u"\\\\SRV1\\IPC$", 0, false), ERROR_NOT_CONNECTED);
    EXPECT_EQ(registryView.cancelConnection2(u"\\\\srv1\\ipc$", 0, false), ERROR_SUCCESS);
    // After the cancel through registryView, net sees the connection gone too.
    EXPECT_FALSE(net.hasConnection(u"SRV1"));
    EXPECT_EQ(net.cancelConnection2(ipc.remoteName, 0, false), ERROR_NOT_CONNECTED);

    // A whole computer ("net use \\NAME") and a drive letter work as on Windows.
    NetResource server;
    server.remoteName = QStringLiteral("\\\\DC1");
    NetResource drive;
    drive.type = RESOURCETYPE_DISK;
    drive.localName = QStringLiteral("Z:");
    drive.remoteName = QStringLiteral("\\\\ADMIN\\C$");
    // A bare server name connects the whole computer; credentials and CONNECT_TEMPORARY are
    // accepted.
    EXPECT_EQ(net.addConnection2(server, u"secret", u"CORP\\admin", CONNECT_TEMPORARY), ERROR_SUCCESS);
    // A drive mapping to ADMIN's C$ counts as a connection to ADMIN and can be cancelled by its
    // local name in any case.
    EXPECT_EQ(net.addConnection2(drive, QStringView(), QStringView(), CONNECT_UPDATE_PROFILE), ERROR_SUCCESS);
    EXPECT_TRUE(net.hasConnection(u"dc1"));
    EXPECT_TRUE(net.hasConnection(u"ADMIN"));
    EXPECT_EQ(net.cancelConnection2(u"z:", 0, false), ERROR_SUCCESS);
    EXPECT_EQ(net.cancelConnection2(u"\\\\DC1", 0, false), ERROR_SUCCESS);

    const struct
    {
        const char *remote;
        WinError expected;
    } refused[] = {
        {"\\\\NOBODY\\IPC$", ERROR_BAD_NETPATH},
        {"\\\\GHOST\\IPC$", ERROR_BAD_NETPATH},
        {"\\\\DOWN1\\IPC$", ERROR_BAD_NETPATH},
        {"SRV1", ERROR_BAD_NET_NAME},
        {"\\\\SRV1\\", ERROR_BAD_NET_NAME},
        {"\\\\", ERROR_BAD_NET_NAME},
        {"", ERROR_BAD_NET_NAME},
    };
    // Unknown, folderless or silent computers fail with ERROR_BAD_NETPATH; names with no leading
    // backslashes, an empty share or nothing at all fail with ERROR_BAD_NET_NAME.
    for (const auto &c : refused) {
        NetResource r;
        r.remoteName = QString::fromLatin1(c.remote);
        EXPECT_EQ(net.addConnection2(r, QStringView(), QStringView(), 0), c.expected) << c.remote;
    }
    // No refused attempt leaves a connection behind.
    EXPECT_FALSE(net.hasConnection(u"DOWN1"));
    EXPECT_FALSE(net.hasConnection(u"SRV1"));
}

TEST(NetEnum, ServesSeveralThreadsAtOnce)
{
    NetworkFixture fixture;
    QStringList names;
    // PC000 to PC039: the zero padding keeps the names in sorted order, which the final comparison
    // relies on.
    for (int i = 0; i < 40; ++i)
        names << QStringLiteral("PC%1").arg(i, 3, 10, QLatin1Char('0'));
    fixture.addDomain(kLanMan, QStringLiteral("BIG"), names);
    for (const QString &n : names)
        fixture.addMachine(n, QStringLiteral(R"({"comment": "%1 desk"})").arg(n).toUtf8());
    NetworkWNet net(fixture.open());
    const NetResource big = container(QStringLiteral("BIG"));

    // Two threads share one handle: between them they get every computer exactly once.
    EnumHandle shared = 0;
    ASSERT_EQ(net.openEnum(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONTAINER, &big, shared),
              ERROR_SUCCESS);
    // One list per thread, so the reader threads never write to the same list.
    QStringList seen[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            std::vector<NetResource> records;
            for (;;) {
                // Batches of three force many interleaved calls on the shared handle.
                std::uint32_t count = 3;
                std::uint32_t size = 32000;
                // Any status but success ends a reader, normally ERROR_NO_MORE_ITEMS once the two
                // threads have taken everything.
                if (net.enumResource(shared, count, records, size) != ERROR_SUCCESS)
                    break;
                for (const auto &r : records)
                    seen[t] << r.remoteName.mid(2);
            }
        });
    }
    // Meanwhile other threads walk with handles of their own and connect.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            // A handle of its own lists all 40 computers even while the shared handle is drained
            // at the same time.
            EXPECT_EQ(walk(net, &big).records.size(), 40u);
            NetResource r;
            // Threads 0 and 1 connect to PC000 and PC001, so their connections never collide.
            r.remoteName = QStringLiteral("\\\\PC%1\\IPC$").arg(t, 3, 10, QLatin1Char('0'));
            EXPECT_EQ(net.addConnection2(r, QStringView(), QStringView(), 0), ERROR_SUCCESS);
            // mid(2, 5) cuts out the five-letter computer name, such as PC000.
            EXPECT_TRUE(net.hasConnection(r.remoteName.mid(2, 5)));
            EXPECT_EQ(net.cancelConnection2(r.remoteName, 0, false), ERROR_SUCCESS);
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(net.closeEnum(shared), ERROR_SUCCESS);
    // Joined and sorted, the two lists must equal names exactly: no computer is missed or handed
    // out twice.
    QStringList all = seen[0] + seen[1];
    all.sort();
    EXPECT_EQ(all, names);
}
