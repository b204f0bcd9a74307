/*
 * Checks how TZulEnumNet builds a tree of providers, domains and computers from a fake network
 * (FakeWNet) and from a folder-backed network (NetworkFixture). The fake's nodes, records per
 * call, open and enumeration errors, buffer demands and an onEnum hook are set per test. Each test
 * calls Enumerate, EnumerateProvider or EnumerateDomain, then checks the kept tree with describe,
 * the counters and the FindFirst/FindNext cursor. It also compares the log lines that LogCapture
 * collected and checks that no enumeration handle is left open. TWNetStrings domain listing,
 * WNetErrorText and the provider-name readers are checked the same way.
 */
#include "discovery/EnumNet.h"
#include "platform/Platform.h"

#include "../platform/NetworkFixture.h"
#include "DiscoveryFakes.h"

#include <QJsonObject>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace quorvex;
using namespace quorvex::discovery;
using namespace quorvex::test;
namespace pf = quorvex::platform;

namespace {

// "P[D[A B]]": each entry with its child list in brackets; an entry without a list stands alone.
QString describe(const NetEntryList &list)
{
    // A non-null children pointer always prints brackets, so an entry with an empty child list
    // prints as "P[]", while a null list prints just "P".
    QStringList parts;
    for (const NetEntry &e : list)
        parts << (e.children ? e.name + u'[' + describe(*e.children) + u']' : e.name);
    return parts.join(u' ');
}

// Flattens the kept tree in cursor order. An empty result means FindFirst returned false; on a
// tree with computers not at level 2, FindFirst throws instead.
QStringList cursorWalk(const TZulEnumNet &net)
{
    QStringList out;
    TZulEnumNetRec rec;
    for (bool ok = net.FindFirst(rec); ok; ok = net.FindNext(rec))
        out << rec.Provider + u'/' + rec.Domain + u'/' + rec.Machine;
    return out;
}

// Expected line when opening a named container fails. It uses the system message text, so extended
// errors are spelled out by hand in their test.
QString openLine(pf::WinError code, const QString &name)
{
    return QStringLiteral("Error,\"%1\" for NetResource \"%2\",TZulEnumNet.InternalEnumerate.WNetOpenEnum")
        .arg(pf::sysErrorMessage(code), name);
}

// Expected line when reading inside an already opened container fails, or when a caught exception
// such as bad_alloc ends the walk.
QString enumLine(const QString &text)
{
    return QStringLiteral("Error,Error in TZulEnumNet.InternalEnumerate = ") + text;
}

// readLanManProviderName on a default fake returns this name.
const QString kNet = QStringLiteral("Microsoft Windows Network");

class EnumNetTest : public ::testing::Test
{
protected:
    // A new fake for each test, shared because TZulEnumNet and TWNetStrings take ownership through
    // shared_ptr.
    std::shared_ptr<FakeWNet> m_wnet = std::make_shared<FakeWNet>();
    LogCapture m_log;
};

} // namespace

TEST_F(EnumNetTest, TheWholeNetworkKeepsOnlyBranchesWithComputersAndCountsThem)
{
    // "EMPTY", "Empty Provider" and its "NODOMAIN" hold no computers, so they are dropped. That
    // leaves 2 providers, 3 domains (CORP, LAB, WG) and 4 computers.
    m_wnet->root = node({}, {node(kNet, {node("CORP", {leaf("\\\\DC1"), leaf("\\\\WS1")}), node("EMPTY", {}),
                                         node("LAB", {leaf("\\\\PC9")})}),
                             node("Empty Provider", {node("NODOMAIN", {})}),
                             node("Other Network", {node("WG", {leaf("\\\\X")})})});
    TZulEnumNet net(m_wnet);
    // A buffer's worth of records per call and one record per call give the same tree, and a
    // second walk starts its counters again.
    for (const int perCall : {1000, 1}) {
        m_wnet->recordsPerCall = perCall;
        net.Enumerate(2);
        EXPECT_EQ(describe(net.Providers()),
                  QStringLiteral("Microsoft Windows Network[CORP[DC1 WS1] LAB[PC9]] Other Network[WG[X]]"));
        EXPECT_EQ(net.ProviderCount(), 2);
        EXPECT_EQ(net.DomainCount(), 3);
        EXPECT_EQ(net.MachineCount(), 4);
        EXPECT_EQ(cursorWalk(net), (QStringList{kNet + "/CORP/DC1", kNet + "/CORP/WS1", kNet + "/LAB/PC9",
                                                "Other Network/WG/X"}));
        // Every handle the walk opened, at every level, is closed by the time Enumerate returns.
        EXPECT_EQ(m_wnet->openHandles, 0);
    }
    EXPECT_TRUE(m_wnet->opened.contains("EMPTY")) << "empty containers are walked, then dropped";
    EXPECT_TRUE(m_log.lines().isEmpty());

    // The cursor after the last computer stays at the end; FindClose empties it.
    TZulEnumNetRec rec;
    ASSERT_TRUE(net.FindFirst(rec));
    while (net.FindNext(rec)) {
    }
    // The record still holds the last computer after FindNext fails, as the next check shows.
    EXPECT_FALSE(net.FindNext(rec));
    EXPECT_EQ(rec.Machine, "X");
    TZulEnumNet::FindClose(rec);
    EXPECT_TRUE(rec.Provider.isEmpty() && rec.Domain.isEmpty() && rec.Machine.isEmpty());
    // FindClose resets the indexes and both list pointers as well as the names.
    EXPECT_EQ(rec.ProviderIndex + rec.DomainIndex + rec.MachineIndex, 0);
    EXPECT_EQ(rec.DomainList, nullptr);
    EXPECT_EQ(rec.MachineList, nullptr);

    // Clear empties the tree and the counters but keeps the level of the last Enumerate.
    net.Clear();
    EXPECT_EQ(net.ProviderCount() + net.DomainCount() + net.MachineCount(), 0);
    EXPECT_EQ(net.MaxLevel(), 2);
}

TEST_F(EnumNetTest, VmWareSharedFoldersAndEveryPartOfItsNameAreNeitherListedNorWalked)
{
    // The provider "VMWARE SHARED FOLDERS", the domain "Shared Folders" and computers named only
    // "folders" or "ware" are all filtered out by name. The plain computers A and B stay.
    m_wnet->root =
        node({}, {node("VMWARE SHARED FOLDERS", {node("D", {leaf("\\\\HIDDEN")})}),
                  node(kNet, {node("Shared Folders", {leaf("\\\\Y")}),
                              node("CORP", {leaf("\\\\A"), leaf("folders"), leaf("ware"), leaf("\\\\B")})})});
    TZulEnumNet net(m_wnet);
    net.Enumerate(2);
    EXPECT_EQ(describe(net.Providers()), kNet + "[CORP[A B]]");
    EXPECT_EQ(net.MachineCount(), 2);
    EXPECT_EQ(net.DomainCount(), 1);
    // Filtered containers are skipped before WNetOpenEnum, not opened and then dropped.
    EXPECT_FALSE(m_wnet->opened.contains("VMWARE SHARED FOLDERS"));
    EXPECT_FALSE(m_wnet->opened.contains("Shared Folders"));
    EXPECT_TRUE(m_log.lines().isEmpty());
}

TEST_F(EnumNetTest, OnlyTwoLeadingBackslashesAreRemovedFromAComputerName)
{
    // As C++ literals these names are \\A, \B, \\\C and Z. Only an exact leading pair is removed,
    // so \B is kept whole and \\\C becomes \C.
    m_wnet->root =
        node({}, {node(kNet, {node("CORP", {leaf("\\\\A"), leaf("\\B"), leaf("\\\\\\C"), leaf("Z")})})});
    TZulEnumNet net(m_wnet);
    net.Enumerate(2);
    EXPECT_EQ(cursorWalk(net),
              (QStringList{kNet + "/CORP/A", kNet + "/CORP/\\B", kNet + "/CORP/\\C", kNet + "/CORP/Z"}));
}

TEST_F(EnumNetTest, AContainerThatCannotBeOpenedDisappearsWithALineUnlessItIsTheWebClient)
{
    // An ERROR_EXTENDED_ERROR open is logged with these two strings in place of a system message.
    m_wnet->extendedText = QStringLiteral("Server is asleep");
    m_wnet->extendedProvider = QStringLiteral("Ext Net");
    // Both Web Client providers fail without a line, whatever their case or error code. Each other
    // failure logs one line in walk order, with the nested "DOWN" after the top-level providers.
    m_wnet->root = node(
        {}, {failing(node("Web Client Network", {}), pf::ERROR_NO_NETWORK),
             failing(node("web client", {}), pf::ERROR_BAD_NETPATH),
             failing(node("Broken", {}), pf::ERROR_NO_NETWORK),
             failing(node("Ext", {}), pf::ERROR_EXTENDED_ERROR),
             failing(node("Bad", {}), pf::ERROR_INVALID_HANDLE),
             node(kNet, {failing(node("DOWN", {}), pf::ERROR_BAD_NETPATH), node("CORP", {leaf("\\\\A")})})});
    TZulEnumNet net(m_wnet);
    net.Enumerate(2);
    EXPECT_EQ(describe(net.Providers()), kNet + "[CORP[A]]");
    EXPECT_EQ(net.ProviderCount(), 1);
    EXPECT_EQ(m_wnet->openHandles, 0);
    const QString detail = QStringLiteral(",TZulEnumNet.InternalEnumerate.WNetOpenEnum");
    EXPECT_EQ(
        m_log.lines(),
        (QStringList{
            "Error,\"The network is unavailable.\" for NetResource \"Broken\"" + detail,
            "Error,\"Extended Error: Server is asleep from Provider: Ext Net\" for NetResource \"Ext\"" +
                detail,
            "Error,\"The handle specified by the hEnum parameter is not valid.\" for NetResource \"Bad\"" +
                detail,
            openLine(pf::ERROR_BAD_NETPATH, "DOWN"),
        }));

    // The network root itself.
    m_wnet->root.openError = pf::ERROR_NO_NETWORK;
    net.Enumerate(2);
    EXPECT_EQ(net.ProviderCount(), 0);
    EXPECT_EQ(m_log.lines().last(),
              "Error,\"The network is unavailable.\" for NetResource \"<RESOURCETYPE_ANY>\"" + detail);
}

TEST_F(EnumNetTest, WNetErrorTexts)
{
    // Extended text and provider are each cut to 79 characters: 100 'd's and 90 'p's both come out
    // as 79.
    m_wnet->extendedText = QString(100, u'd');
    m_wnet->extendedProvider = QString(90, u'p');
    EXPECT_EQ(WNetErrorText(pf::ERROR_EXTENDED_ERROR, m_wnet.get()),
              "Extended Error: " + QString(79, u'd') + " from Provider: " + QString(79, u'p'));
    // If reading the extended error itself fails, or no WNet is given, a fixed text replaces it.
    m_wnet->extendedResult = pf::ERROR_NO_NETWORK;
    EXPECT_EQ(WNetErrorText(pf::ERROR_EXTENDED_ERROR, m_wnet.get()), "WNetGetLastError failed");
    EXPECT_EQ(WNetErrorText(pf::ERROR_EXTENDED_ERROR, nullptr), "WNetGetLastError failed");
    EXPECT_EQ(WNetErrorText(pf::ERROR_NO_NETWORK, nullptr), "The network is unavailable.");
    EXPECT_EQ(WNetErrorText(pf::ERROR_ACCESS_DENIED, nullptr), pf::sysErrorMessage(pf::ERROR_ACCESS_DENIED));
}

TEST_F(EnumNetTest, AnErrorInTheMiddleOfAContainerKeepsWhatWasReadBeforeIt)
{
    // With one record per call, CORP gives A and B and then fails. Its parent then gives CORP and
    // LAB and fails, so LOST is never read. That keeps 3 computers in 2 domains, and CORP's line
    // is logged before the provider's.
    FakeNode corp = node("CORP", {leaf("\\\\A"), leaf("\\\\B"), leaf("\\\\C")});
    corp.enumError = pf::ERROR_UNEXP_NET_ERR;
    corp.enumErrorAfter = 2;
    FakeNode provider = node(kNet, {corp, node("LAB", {leaf("\\\\D")}), node("LOST", {leaf("\\\\E")})});
    provider.enumError = pf::ERROR_NETNAME_DELETED;
    provider.enumErrorAfter = 2;
    m_wnet->root = node({}, {provider});
    m_wnet->recordsPerCall = 1;
    TZulEnumNet net(m_wnet);
    net.Enumerate(2);
    EXPECT_EQ(describe(net.Providers()), kNet + "[CORP[A B] LAB[D]]");
    EXPECT_EQ(net.MachineCount(), 3);
    EXPECT_EQ(net.DomainCount(), 2);
    EXPECT_EQ(m_log.lines(), (QStringList{enumLine(pf::sysErrorMessage(pf::ERROR_UNEXP_NET_ERR)),
                                          enumLine(pf::sysErrorMessage(pf::ERROR_NETNAME_DELETED))}));
    EXPECT_EQ(m_wnet->openHandles, 0);
}

TEST_F(EnumNetTest, EnumerateProviderWalksOneProviderAndCountsItsDomainsWithComputers)
{
    // P has one domain with a computer and one empty. Q has only an empty domain. R cannot be
    // opened.
    m_wnet->root = node({}, {node("P", {node("D1", {leaf("\\\\A")}), node("D2", {})}),
                             node("Q", {node("E", {})}), failing(node("R", {}), pf::ERROR_NO_NETWORK)});
    TZulEnumNet net(m_wnet);
    net.EnumerateProvider("P", 2);
    EXPECT_EQ(describe(net.Providers()), "P[D1[A]]");
    EXPECT_EQ(net.DomainCount(), 1);
    EXPECT_EQ(net.MachineCount(), 1);
    EXPECT_EQ(cursorWalk(net), QStringList{"P/D1/A"});

    net.EnumerateProvider("Q", 2);
    EXPECT_EQ(net.ProviderCount(), 0) << "a provider without computers is left out";
    EXPECT_EQ(net.DomainCount(), 0);
    TZulEnumNetRec none;
    EXPECT_FALSE(net.FindFirst(none));

    // A failing open of the chosen provider logs with an empty name instead of the provider's.
    net.EnumerateProvider("R", 2);
    EXPECT_EQ(net.ProviderCount(), 0);
    EXPECT_EQ(m_log.lines(),
              QStringList{"Error,\"The network is unavailable.\" for NetResource \"\"," // no remote name
                          "TZulEnumNet.InternalEnumerate.WNetOpenEnum"});

    // Not down to the computers: a domain keeps no list (level 1), the provider none (level 0).
    net.EnumerateProvider("P", 1);
    EXPECT_EQ(describe(net.Providers()), "P[D1]");
    EXPECT_EQ(net.DomainCount() + net.MachineCount(), 0);
    net.EnumerateProvider("P", 0);
    EXPECT_EQ(describe(net.Providers()), "P");
    TZulEnumNetRec rec;
    // FindFirst both throws EErrorMessageException and writes the same message as an error line.
    try {
        net.FindFirst(rec);
        FAIL() << "FindFirst on a tree without computers must raise";
    } catch (const EErrorMessageException &e) {
        EXPECT_EQ(e.message(), "TZulEnumNet.FindFirst only works with Machine Level enumeration");
    }
    EXPECT_EQ(m_log.lines().last(), "Error,TZulEnumNet.FindFirst only works with Machine Level enumeration");
}

TEST_F(EnumNetTest, EnumerateDomainWalksOneDomainAndCountsNoDomain)
{
    // EnumerateDomain counts computers but leaves DomainCount at 0, and sets the level to 2.
    m_wnet->root = node({}, {node("P", {node("CORP", {leaf("\\\\A"), leaf("\\\\B")}), node("EMPTY", {}),
                                        failing(node("DENIED", {}), pf::ERROR_ACCESS_DENIED)})});
    TZulEnumNet net(m_wnet);
    net.EnumerateDomain("P", "CORP");
    EXPECT_EQ(describe(net.Providers()), "P[CORP[A B]]");
    EXPECT_EQ(net.DomainCount(), 0);
    EXPECT_EQ(net.MachineCount(), 2);
    EXPECT_EQ(net.MaxLevel(), 2);
    EXPECT_EQ(cursorWalk(net), (QStringList{"P/CORP/A", "P/CORP/B"}));

    // An empty domain and one that cannot be opened both keep the provider with an empty domain
    // entry. FindFirst then returns false rather than throwing, and only the denied open logs a
    // line.
    for (const char *domain : {"EMPTY", "DENIED"}) {
        net.EnumerateDomain("P", domain);
        EXPECT_EQ(describe(net.Providers()), "P[]") << domain;
        EXPECT_EQ(net.ProviderCount(), 1);
        TZulEnumNetRec rec;
        EXPECT_FALSE(net.FindFirst(rec));
    }
    EXPECT_EQ(m_log.lines(), QStringList{openLine(pf::ERROR_ACCESS_DENIED, "DENIED")});
}

TEST_F(EnumNetTest, EmptyProviderOrDomainNamesWalkNothingAndSaySo)
{
    m_wnet->root = node({}, {node("P", {node("CORP", {leaf("\\\\A")})})});
    TZulEnumNet net(m_wnet);
    // Empty names are refused before any open. An empty provider logs ERROR_BAD_PROVIDER with the
    // domain name, and an empty domain logs ERROR_INVALID_DOMAINNAME.
    net.EnumerateProvider(QString(), 2);
    EXPECT_EQ(net.ProviderCount(), 0);
    net.EnumerateDomain("P", QString());
    EXPECT_EQ(describe(net.Providers()), "P[]");
    net.EnumerateDomain(QStringLiteral(""), "CORP");
    // An empty provider name still leaves one provider entry, named "" with an empty list.
    EXPECT_EQ(describe(net.Providers()), "[]");
    EXPECT_EQ(net.MachineCount(), 0);
    EXPECT_TRUE(m_wnet->opened.isEmpty()) << "nothing is asked of the network";
    EXPECT_EQ(m_log.lines(),
              (QStringList{openLine(pf::ERROR_BAD_PROVIDER, ""), openLine(pf::ERROR_INVALID_DOMAINNAME, ""),
                           openLine(pf::ERROR_BAD_PROVIDER, "CORP")}));

    // TWNetStrings reports an empty domain through LastErrorCode, not through the log.
    TWNetStrings list(m_wnet);
    EXPECT_FALSE(list.EnumerateDomainMachines(QString()));
    EXPECT_EQ(LastErrorCode(), pf::ERROR_INVALID_DOMAINNAME);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(EnumNetTest, FindFirstOnAnEmptyTreeIsFalseWhateverTheLevel)
{
    TZulEnumNet net(m_wnet);
    TZulEnumNetRec rec;
    EXPECT_FALSE(net.FindFirst(rec)) << "never walked";
    // With nothing found, every level, even 255, makes FindFirst return false without throwing.
    for (const int level : {0, 1, 2, 3, 255}) {
        net.Enumerate(static_cast<std::uint8_t>(level));
        EXPECT_NO_THROW(EXPECT_FALSE(net.FindFirst(rec))) << level;
    }
    m_wnet->root = node({}, {node("P", {node("DOM", {leaf("\\\\A")})})});
    // Once a computer exists, only level 2 walks: level 1 and level 3 both make FindFirst throw.
    net.Enumerate(1);
    EXPECT_THROW(net.FindFirst(rec), EErrorMessageException);
    net.Enumerate(3);
    EXPECT_THROW(net.FindFirst(rec), EErrorMessageException);
}

TEST_F(EnumNetTest, ARecordLargerThanTheBufferGetsALargerOneAndAnAnswerThatNeverFitsEndsTheWalk)
{
    m_wnet->root = node({}, {node("P", {node("DOM", {leaf("\\\\A")})})});
    // The first read reports that it needs 40000 bytes; the walk retries with a buffer that size
    // and then reads normally.
    m_wnet->firstCallNeeds = 40000;
    TZulEnumNet net(m_wnet);
    net.Enumerate(2);
    EXPECT_EQ(cursorWalk(net), QStringList{"P/DOM/A"});

    m_wnet->firstCallNeeds = 0;
    // When every answer is too small, the walk ends with one ERROR_INSUFFICIENT_BUFFER line and
    // keeps nothing.
    m_wnet->neverFits = true;
    net.Enumerate(2);
    EXPECT_EQ(net.ProviderCount(), 0);
    EXPECT_EQ(m_log.lines(), QStringList{enumLine(pf::sysErrorMessage(pf::ERROR_INSUFFICIENT_BUFFER))});
    EXPECT_EQ(m_wnet->openHandles, 0);

    TWNetStrings list(m_wnet);
    // TWNetStrings gives up the same way, returning false with its handle closed.
    EXPECT_FALSE(list.EnumerateDomainMachines("DOM"));
    EXPECT_EQ(m_wnet->openHandles, 0);
}

TEST_F(EnumNetTest, AProviderThatKeepsAskingForALargerBufferIsGrantedOneAndThenGivenUp)
{
    // Each answer asks for one byte more than it was offered: without a limit the walk would call
    // again some sixteen million times before the buffer reached its largest size.
    m_wnet->root = node({}, {node("P", {node("DOM", {leaf("\\\\A")})})});
    m_wnet->neverFits = true;
    m_wnet->asksForMore = 1;
    int calls = 0;
    // Counts reads through the fake. Past the limit, reads keep failing until the fiftieth call.
    m_wnet->onEnum = [this, &calls] {
        if (++calls == 50)
            m_wnet->neverFits = false; // let an unlimited walk end, so that the test shows the count
    };
    TZulEnumNet net(m_wnet);
    net.Enumerate(2);
    // Two calls: the first answer's asked-for size is tried once, then the walk gives up.
    EXPECT_EQ(calls, 2) << "the asked-for size once, then an error";
    EXPECT_EQ(net.ProviderCount(), 0);
    EXPECT_EQ(m_log.lines(), QStringList{enumLine(pf::sysErrorMessage(pf::ERROR_INSUFFICIENT_BUFFER))});
    EXPECT_EQ(m_wnet->openHandles, 0);

    calls = 0;
    m_wnet->neverFits = true;
    TWNetStrings list(m_wnet);
    EXPECT_FALSE(list.EnumerateDomainMachines("DOM"));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(m_wnet->openHandles, 0);
}

TEST_F(EnumNetTest, RunningOutOfMemoryKeepsWhatWasFoundAndOtherExceptionsPassWithTheHandlesClosed)
{
    m_wnet->root = node({}, {node("P", {node("DOM", {leaf("\\\\A"), leaf("\\\\B")})})});
    m_wnet->recordsPerCall = 1;
    int calls = 0;
    // Calls 1 to 3 read the root, P and A; the fourth, reading B, throws.
    m_wnet->onEnum = [&calls] {
        if (++calls == 4) // root, P, D's first record, then D's second
            throw std::bad_alloc();
    };
    TZulEnumNet net(m_wnet);
    net.Enumerate(2);
    // bad_alloc is caught and logged with its what() text, and the computer read before it is
    // kept.
    EXPECT_EQ(describe(net.Providers()), "P[DOM[A]]");
    EXPECT_EQ(m_log.lines(), QStringList{enumLine(QString::fromLatin1(std::bad_alloc().what()))});
    EXPECT_EQ(m_wnet->openHandles, 0);

    // Any other exception leaves Enumerate, but only after the open handles are closed.
    m_wnet->onEnum = [] { throw std::runtime_error("log failure"); };
    EXPECT_THROW(net.Enumerate(2), std::runtime_error);
    EXPECT_EQ(m_wnet->openHandles, 0);
}

TEST_F(EnumNetTest, DomainMachinesAreNamedAfterTheLastBackslashOrColon)
{
    // Each name is cut after its last backslash or colon: \\A, x:B, \\srv\C and D become A, B, C
    // and D. Three records per call need two calls for four computers.
    FakeNode corp = node("CORP", {leaf("\\\\A"), leaf("x:B"), leaf("\\\\srv\\C"), leaf("D")});
    m_wnet->root = node({}, {node("P", {corp})});
    m_wnet->recordsPerCall = 3;
    TWNetStrings list(m_wnet);
    ASSERT_TRUE(list.EnumerateDomainMachines("CORP"));
    EXPECT_EQ(list.names(), (QStringList{"A", "B", "C", "D"}));
    // Objects keeps the full remote name and the scope of each record beside the short name.
    EXPECT_EQ(list.Objects(2).remoteName, "\\\\srv\\C");
    EXPECT_EQ(list.Objects(0).scope, pf::RESOURCE_GLOBALNET);

    corp.enumError = pf::ERROR_UNEXP_NET_ERR;
    corp.enumErrorAfter = 1;
    // corp is a copy inside node(), so the root is rebuilt to take up the new error settings.
    m_wnet->root = node({}, {node("P", {corp})});
    EXPECT_FALSE(list.EnumerateDomainMachines("CORP"));
    // A failed read returns false but keeps the names read before it.
    EXPECT_EQ(list.names(), QStringList{"A"});

    // An unknown domain returns false with an empty list and ERROR_BAD_NETPATH, and logs nothing.
    EXPECT_FALSE(list.EnumerateDomainMachines("NOWHERE"));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(LastErrorCode(), pf::ERROR_BAD_NETPATH);
    EXPECT_EQ(m_wnet->openHandles, 0);
    EXPECT_TRUE(m_log.lines().isEmpty()) << "the caller decides what to say";
}

TEST_F(EnumNetTest, TheLanManagerProviderNameIsReadOnceAndAFailureLeavesAnApiErrorLine)
{
    EXPECT_EQ(readLanManProviderName(m_wnet.get()), kNet);
    m_wnet->providerName = QString(260, u'n');
    // A 260-character name does not fit, so the read fails with ERROR_MORE_DATA, logs it and
    // returns an empty string.
    EXPECT_EQ(readLanManProviderName(m_wnet.get()), QString()) << "it does not fit 260 characters";
    m_wnet->providerNameError = pf::ERROR_NO_NETWORK;
    EXPECT_EQ(readLanManProviderName(m_wnet.get()), QString());
    EXPECT_EQ(
        m_log.lines(),
        (QStringList{"Error,API Error,WNetGetProviderName," + pf::sysErrorMessage(pf::ERROR_MORE_DATA),
                     "Error,API Error,WNetGetProviderName," + pf::sysErrorMessage(pf::ERROR_NO_NETWORK)}));

    auto wnet = std::make_shared<FakeWNet>();
    wnet->providerName = QStringLiteral("Réseau Microsoft Windows");
    pf::PlatformServices services;
    services.wnet = wnet;
    // LanManProviderName reads through the installed platform services.
    pf::setPlatform(services);
    EXPECT_EQ(LanManProviderName(), wnet->providerName);
    wnet->providerName = QStringLiteral("changed later");
    // The first value is kept, so a later change in the fake is not seen.
    EXPECT_EQ(LanManProviderName(), QStringLiteral("Réseau Microsoft Windows"));
    // Resetting the services keeps this fake from reaching later tests.
    pf::setPlatform({});
}

TEST_F(EnumNetTest, ANetworkFolderIsWalkedWithItsFailingProvidersAndDomains)
{
    NetworkFixture fixture;
    fixture.addDomain(kNet, "CORP", {"DC1", "WS1"});
    fixture.addDomain(kNet, "EMPTY", {});
    // FLAKY fails after its first computer, so only F1 is kept.
    fixture.addDomain(kNet, "FLAKY", {"F1", "F2"}, QJsonObject{{"enumError", 59}, {"enumErrorAfter", 1}});
    fixture.addDomain("Web Client Network", "WEB", {"W1"});
    // The Web Client provider fails silently, while the Broken provider fails with the same code
    // and logs a line.
    fixture.setProvider("Web Client Network", QJsonObject{{"openError", 1222}});
    fixture.addDomain("Broken Network", "B", {"B1"});
    fixture.setProvider("Broken Network", QJsonObject{{"openError", 1222}});
    for (const char *m : {"DC1", "WS1", "F1"})
        fixture.addMachine(m);
    const auto folder = fixture.open();
    ASSERT_TRUE(folder);
    auto wnet = std::make_shared<pf::NetworkWNet>(folder);

    TZulEnumNet net(wnet);
    net.Enumerate(2);
    EXPECT_EQ(describe(net.Providers()), kNet + "[CORP[DC1 WS1] FLAKY[F1]]");
    EXPECT_EQ(net.DomainCount(), 2);
    EXPECT_EQ(net.MachineCount(), 3);
    // The folder-backed network also has every enumeration closed once the walk ends.
    EXPECT_EQ(wnet->openEnumCount(), 0);
    EXPECT_EQ(m_log.lines(), (QStringList{enumLine(pf::sysErrorMessage(59)),
                                          "Error,\"The network is unavailable.\" for NetResource \"Broken "
                                          "Network\",TZulEnumNet.InternalEnumerate.WNetOpenEnum"}));

    // After a domain walk, the cursor lists only that domain's computers.
    net.EnumerateDomain(kNet, "CORP");
    EXPECT_EQ(cursorWalk(net), (QStringList{kNet + "/CORP/DC1", kNet + "/CORP/WS1"}));
    TWNetStrings list(wnet);
    ASSERT_TRUE(list.EnumerateDomainMachines("CORP"));
    EXPECT_EQ(list.names(), (QStringList{"DC1", "WS1"}));
    EXPECT_EQ(readLanManProviderName(wnet.get()), kNet);
}
