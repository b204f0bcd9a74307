/*
 * Tests NetworkRegistry, which answers Win32-style registry calls (connect, openKey, queryValue,
 * enumKey, setValue, createKey, deleteKey, deleteTree, closeKey) from .reg files kept per machine
 * and hive in a NetworkFixture folder. RegistryNet builds a small domain with the local computer
 * ADMIN and a server SRV1 whose HKLM holds a Vendor tree. The helpers connected, opened and
 * stringValue make one call each and report a failure with EXPECT, so a test goes on after it.
 * Each test connects to a root, opens keys by paths relative to handles, and checks the returned
 * error codes, the hive files on disk and the count of open handles. Later tests cover files
 * edited on disk, a change-check interval, two processes writing one hive, and threads sharing one
 * NetworkRegistry.
 */
#include "platform/RegistryService.h"

#include "NetworkFixture.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <thread>

using namespace quorvex::platform;
using quorvex::test::NetworkFixture;

namespace {

// Same SID as the currentUserSid that the constructor gives ADMIN, so the CurrentUser test can put
// the user's branch under HKEY_USERS with this name.
const QString kSid = QStringLiteral("S-1-5-21-1004336348-1177238915-682003330-1104");

// ADMIN is this computer; SRV1 a reachable server with a small HKLM.
struct RegistryNet
{
    // The fixture that writes the network folder; tests add machines or rewrite hive files through
    // it after construction.
    NetworkFixture net;
    // Cached result of open(), so repeated open() calls return one folder; tests that need a view
    // with no cached state call net.open() directly.
    std::shared_ptr<const NetworkFolder> folder;

    // SRV1's HKLM script gives Vendor four values in the order default, Zeta, Alpha, Path, and the
    // subkeys beta then Alphabet, so the enumeration test can tell creation order from sorted
    // order; Alpha is dword 0000002a, which the tests read back as 42.
    RegistryNet()
    {
        net.setLocalMachine(QStringLiteral("ADMIN"));
        net.addDomain(kLanManProviderName, QStringLiteral("CORP"),
                      {QStringLiteral("ADMIN"), QStringLiteral("SRV1")});
        net.addMachine(QStringLiteral("ADMIN"),
                       R"({"currentUserSid": "S-1-5-21-1004336348-1177238915-682003330-1104"})");
        net.addMachine(QStringLiteral("SRV1"));
        net.setRegistry(QStringLiteral("SRV1"), QStringLiteral("HKLM"),
                        QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n"
                                       "@=\"default\"\n"
                                       "\"Zeta\"=\"last name, first value\"\n"
                                       "\"Alpha\"=dword:0000002a\n"
                                       "\"Path\"=hex(2):43,00,3a,00,5c,00,00,00\n"
                                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\beta]\n"
                                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Alphabet]\n"
                                       "\"X\"=\"1\"\n"
                                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Alphabet\\Deep]\n"));
    }
    // For SRV1 and HKLM this gives machineDir("SRV1") + "/registry/HKLM.reg", the file name that
    // the error details and issues are checked to contain.
    QString hiveFile(const QString &machine, const QString &hive) const
    {
        return net.machineDir(machine) + QStringLiteral("/registry/") + hive + QStringLiteral(".reg");
    }
    // Returns the raw bytes, or an empty array when the file cannot be opened; tests compare
    // snapshots of it to prove that refused calls left the file as it was.
    QByteArray hiveText(const QString &machine, const QString &hive) const
    {
        QFile f(hiveFile(machine, hive));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Opens the folder on the first call only; later calls return the same shared folder.
    std::shared_ptr<const NetworkFolder> open()
    {
        if (!folder)
            folder = net.open();
        return folder;
    }
};

// On failure the EXPECT names the machine and the returned handle stays 0, which later calls on it
// reject with ERROR_INVALID_HANDLE.
RegHandle connected(NetworkRegistry &reg, const QString &machine, RegRoot root = RegRoot::LocalMachine)
{
    RegHandle h = 0;
    EXPECT_EQ(reg.connect(machine, root, h), ERROR_SUCCESS) << machine.toStdString();
    return h;
}

// Opens with KEY_READ unless a test asks for other rights; the handle stays 0 when the open fails.
RegHandle opened(NetworkRegistry &reg, RegHandle parent, const QString &path, std::uint32_t access = KEY_READ)
{
    RegHandle h = 0;
    EXPECT_EQ(reg.openKey(parent, path, access, h), ERROR_SUCCESS) << path.toStdString();
    return h;
}

// Goes through readString, which accepts only string types, so a failure here also catches a value
// of the wrong type; the text stays empty then.
QString stringValue(NetworkRegistry &reg, RegHandle key, const QString &name)
{
    QString text;
    EXPECT_EQ(readString(reg, key, name, text), ERROR_SUCCESS) << name.toStdString();
    return text;
}

} // namespace

// Machine names are matched without regard to case or leading backslashes, and an empty name means
// the local computer; CurrentUser exists only there, so SRV1 with CurrentUser gives
// ERROR_INVALID_HANDLE.
TEST(RegistryService, ConnectAnswersEachComputerAndRootAsWindows)
{
    RegistryNet n;
    // Each machine's JSON sets one way of failing: OFF does not answer a ping, REFUSER refuses
    // with the code given in registryError, REFUSER53 refuses without a code and gets
    // ERROR_BAD_NETPATH, GUARDED needs a network connection, and BROKEN has a machine.json that
    // does not parse.
    n.net.addMachine(QStringLiteral("OFF"), R"({"answersPing": false})");
    n.net.addMachine(QStringLiteral("REFUSER"), R"({"registry": "refused", "registryError": 1722})");
    n.net.addMachine(QStringLiteral("REFUSER53"), R"({"registry": "refused"})");
    n.net.addMachine(QStringLiteral("GUARDED"), R"({"registry": "needsConnection"})");
    n.net.addMachine(QStringLiteral("BROKEN"), "{ this is not json");
    n.net.addMachine(QStringLiteral("DAMAGED"));
    // DAMAGED's HKLM file has a header and a key under no known root, so connecting to HKLM gives
    // ERROR_REGISTRY_CORRUPT with the file named, while its Users hive has no file and connects as
    // an empty hive.
    NetworkFixture::write(n.hiveFile(QStringLiteral("DAMAGED"), QStringLiteral("HKLM")),
                          "REGEDIT5\r\n[HKEY_X]\r\n");
    NetworkRegistry reg(n.open());

    const struct
    {
        const char *machine;
        RegRoot root;
        WinError expected;
        const char *detail; // a part of lastErrorDetail(), when the code needs one
    } cases[] = {
        {"", RegRoot::LocalMachine, ERROR_SUCCESS, nullptr},
        {"\\\\admin", RegRoot::CurrentUser, ERROR_SUCCESS, nullptr},
        {"", RegRoot::CurrentUser, ERROR_SUCCESS, nullptr},
        {"\\\\srv1", RegRoot::LocalMachine, ERROR_SUCCESS, nullptr},
        {"Srv1", RegRoot::ClassesRoot, ERROR_SUCCESS, nullptr},
        {"SRV1", RegRoot::Users, ERROR_SUCCESS, nullptr},
        {"SRV1", RegRoot::CurrentUser, ERROR_INVALID_HANDLE, nullptr},
        {"NOSUCH", RegRoot::LocalMachine, ERROR_BAD_NETPATH, nullptr},
        {"OFF", RegRoot::LocalMachine, ERROR_BAD_NETPATH, "OFF"},
        {"REFUSER", RegRoot::LocalMachine, RPC_S_SERVER_UNAVAILABLE, "REFUSER"},
        {"REFUSER53", RegRoot::Users, ERROR_BAD_NETPATH, "REFUSER53"},
        {"GUARDED", RegRoot::LocalMachine, ERROR_ACCESS_DENIED, "GUARDED"},
        {"BROKEN", RegRoot::LocalMachine, ERROR_BAD_NETPATH, "machine.json"},
        {"DAMAGED", RegRoot::LocalMachine, ERROR_REGISTRY_CORRUPT, "HKLM.reg"},
        {"DAMAGED", RegRoot::Users, ERROR_SUCCESS, nullptr}, // a missing file is an empty hive
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + " root " + std::to_string(int(c.root)));
        // Starting from a nonzero value lets the next check prove that connect sets the handle to
        // 0 on every failure instead of leaving it as it was.
        RegHandle h = 77;
        // Cleared before each case so the detail checked below comes from this case's connect.
        setLastError(ERROR_SUCCESS);
        EXPECT_EQ(reg.connect(QString::fromLatin1(c.machine), c.root, h), c.expected);
        EXPECT_EQ(h != 0, c.expected == ERROR_SUCCESS);
        if (c.detail) {
            EXPECT_TRUE(lastErrorDetail().contains(QLatin1String(c.detail)))
                << lastErrorDetail().toStdString();
        }
        // Closing every handle the table opened lets the count at the end of the test be 0.
        if (h) {
            EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
        }
    }

    // The computer that needs a connection lets us in once the network layer has one.
    QStringList asked;
    // After this the GUARDED computer, refused above with ERROR_ACCESS_DENIED, is let in; the
    // callback is asked with the name in upper case and without backslashes, although the call
    // passes "\\\\guarded".
    reg.setHasConnection([&asked](const QString &machine) {
        asked.append(machine);
        return true;
    });
    RegHandle h = 0;
    EXPECT_EQ(reg.connect(u"\\\\guarded", RegRoot::LocalMachine, h), ERROR_SUCCESS);
    EXPECT_EQ(asked, QStringList{QStringLiteral("GUARDED")});
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
    // Every handle made in this test has been closed by now, so none may stay counted.
    EXPECT_EQ(reg.openHandleCount(), 0);
}

TEST(RegistryService, ReadsKeysAndValuesAsTheWin32Calls)
{
    RegistryNet n;
    NetworkRegistry reg(n.open());
    const RegKeyRef root(reg, connected(reg, QStringLiteral("SRV1")));
    // The path is matched without regard to case, and a trailing backslash is accepted.
    const RegKeyRef vendor(reg, opened(reg, root.get(), QStringLiteral("software\\VENDOR\\")));

    std::uint32_t type = 0;
    QByteArray data;
    EXPECT_EQ(reg.queryValue(vendor.get(), u"alpha", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(regDwordFromData(data), 42u);
    // An empty value name reads the default value, written as @ in the .reg script.
    EXPECT_EQ(stringValue(reg, vendor.get(), QString()), QStringLiteral("default"));
    // Path is stored as hex(2), a REG_EXPAND_SZ, and stringValue returns its text without
    // expanding it.
    EXPECT_EQ(stringValue(reg, vendor.get(), QStringLiteral("Path")), QStringLiteral("C:\\"));
    EXPECT_EQ(reg.queryValue(vendor.get(), u"Missing", &type, &data), ERROR_FILE_NOT_FOUND);

    // Subkeys come sorted by upcased name, values in the order they were made.
    QStringList keys, values;
    QString name;
    // Both loops count up from 0 until the call fails, the usual way to enumerate with RegEnumKey
    // and RegEnumValue.
    for (std::uint32_t i = 0; reg.enumKey(vendor.get(), i, name) == ERROR_SUCCESS; ++i)
        keys.append(name);
    for (std::uint32_t i = 0; reg.enumValue(vendor.get(), i, name, &type, nullptr) == ERROR_SUCCESS; ++i)
        values.append(name);
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Alphabet"), QStringLiteral("beta")}));
    // The default value comes first with an empty name because it was written first, not because
    // of sorting.
    EXPECT_EQ(values, (QStringList{QString(), QStringLiteral("Zeta"), QStringLiteral("Alpha"),
                                   QStringLiteral("Path")}));
    // Index 2 is one past the two subkeys and index 4 one past the four values, so both give
    // ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(reg.enumKey(vendor.get(), 2, name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(reg.enumValue(vendor.get(), 4, name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    RegKeyInfo info;
    ASSERT_EQ(reg.queryInfo(vendor.get(), info), ERROR_SUCCESS);
    EXPECT_EQ(info.subkeyCount, 2u);
    // Name lengths are counted in characters without a NUL: 8 for Alphabet, and 5 for Alpha as the
    // longest of Zeta, Alpha and Path; the data length is in bytes, 22 characters plus a NUL
    // giving 23 UTF-16 units, 46 bytes.
    EXPECT_EQ(info.maxSubkeyNameLength, 8u);
    EXPECT_EQ(info.valueCount, 4u);
    EXPECT_EQ(info.maxValueNameLength, 5u);
    EXPECT_EQ(info.maxValueDataLength, 46u); // "last name, first value" with its NUL, UTF-16

    RegHandle h = 0;
    EXPECT_EQ(reg.openKey(root.get(), u"SOFTWARE\\Nothing", KEY_READ, h), ERROR_FILE_NOT_FOUND);
    // A doubled backslash makes an empty path part, which is not found rather than merged with its
    // neighbours; the failed opens also leave h at 0.
    EXPECT_EQ(reg.openKey(root.get(), u"SOFTWARE\\\\Vendor", KEY_READ, h), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(h, 0u);
    // Another hive of the same computer is another file: nothing of HKLM in HKCR.
    const RegKeyRef classes(reg, connected(reg, QStringLiteral("SRV1"), RegRoot::ClassesRoot));
    // ClassesRoot of SRV1 has no file, so it is an empty hive holding no SOFTWARE key.
    EXPECT_EQ(reg.openKey(classes.get(), u"SOFTWARE", KEY_READ, h), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryService, WritesNeedTheirAccessRightsAndReachTheFile)
{
    RegistryNet n;
    NetworkRegistry reg(n.open());
    const RegKeyRef root(reg, connected(reg, QStringLiteral("SRV1")));
    const RegKeyRef readOnly(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor"), KEY_READ));
    // Snapshot taken before any write, to show below that every refused call left the file
    // unchanged.
    const QByteArray before = n.hiveText(QStringLiteral("SRV1"), QStringLiteral("HKLM"));

    RegHandle h = 0;
    const QByteArray one = regDwordData(1);
    EXPECT_EQ(reg.setValue(readOnly.get(), u"New", REG_DWORD, one), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg.deleteValue(readOnly.get(), u"Alpha"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg.createKey(readOnly.get(), u"Sub", KEY_ALL_ACCESS, h), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg.deleteTree(readOnly.get(), u"beta"), ERROR_ACCESS_DENIED);
    // An empty subkey path makes deleteKey act on the handle's own key, which still needs rights
    // the read-only handle lacks.
    EXPECT_EQ(reg.deleteKey(readOnly.get(), QString()), ERROR_ACCESS_DENIED);
    // Opening what exists needs no right to create.
    bool created = true;
    // BETA matches the existing beta without regard to case, so createKey only opens it and
    // reports created as false.
    EXPECT_EQ(reg.createKey(readOnly.get(), u"BETA", KEY_READ, h, &created), ERROR_SUCCESS);
    EXPECT_FALSE(created);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
    // A handle opened with no rights at all reads nothing either.
    const RegKeyRef bare(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor"), 0));
    QString name;
    // A handle opened with access 0 is refused reads as well as writes.
    EXPECT_EQ(reg.queryValue(bare.get(), u"Alpha", nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg.enumKey(bare.get(), 0, name), ERROR_ACCESS_DENIED);
    EXPECT_EQ(n.hiveText(QStringLiteral("SRV1"), QStringLiteral("HKLM")), before);

    const RegKeyRef writable(
        reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor"), KEY_WRITE | KEY_READ));
    EXPECT_EQ(reg.setValue(writable.get(), u"New", REG_DWORD, one), ERROR_SUCCESS);
    EXPECT_EQ(reg.setValue(writable.get(), u"zeta", REG_SZ, regStringData(u"changed")), ERROR_SUCCESS);
    EXPECT_EQ(reg.deleteValue(writable.get(), u"Alpha"), ERROR_SUCCESS);
    // The second delete finds nothing, since the first one removed Alpha.
    EXPECT_EQ(reg.deleteValue(writable.get(), u"Alpha"), ERROR_FILE_NOT_FOUND);
    // createKey makes Made and Below in one call; another NetworkRegistry opens made\\below at the
    // end of this test.
    EXPECT_EQ(reg.createKey(writable.get(), u"Made\\Below", KEY_READ, h, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);

    // Names and depth as the registry limits them; a refused change leaves the file alone.
    const QByteArray written = n.hiveText(QStringLiteral("SRV1"), QStringLiteral("HKLM"));
    const struct
    {
        QString path;
        WinError expected;
    } bad[] = {
        {QStringLiteral("A\\\\B"), ERROR_INVALID_PARAMETER},
        {QString(256, u'k'), ERROR_INVALID_PARAMETER},
        {QStringLiteral("L\\").repeated(kRegMaxDepth), ERROR_BADKEY},
        // A line break in a name would split its line of the .reg file: the key would be lost
        // the next time the file is read.
        {QStringLiteral("Line\nBreak"), ERROR_INVALID_PARAMETER},
        {QStringLiteral("Made\\Return\r"), ERROR_INVALID_PARAMETER},
    };
    for (const auto &b : bad)
        EXPECT_EQ(reg.createKey(writable.get(), b.path, KEY_READ, h), b.expected) << b.path.toStdString();
    // Value names are limited to kRegMaxValueNameLength characters, and one holding a line break
    // and text shaped like a value line is refused before it can reach the file.
    for (const QString &valueName :
         {QString(kRegMaxValueNameLength + 1, u'v'), QStringLiteral("a\r\n@=dword:1")})
        EXPECT_EQ(reg.setValue(writable.get(), valueName, REG_NONE, {}), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(n.hiveText(QStringLiteral("SRV1"), QStringLiteral("HKLM")), written);

    // Another program reading the folder afresh sees every change.
    NetworkRegistry other(n.net.open());
    const RegKeyRef otherRoot(other, connected(other, QStringLiteral("SRV1")));
    const RegKeyRef vendor(other, opened(other, otherRoot.get(), QStringLiteral("SOFTWARE\\Vendor")));
    std::uint32_t type = 0;
    QByteArray data;
    EXPECT_EQ(other.queryValue(vendor.get(), u"New", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, one);
    EXPECT_EQ(stringValue(other, vendor.get(), QStringLiteral("Zeta")), QStringLiteral("changed"));
    EXPECT_EQ(other.queryValue(vendor.get(), u"Alpha", &type, &data), ERROR_FILE_NOT_FOUND);
    // The key made through Made\\Below is found by a lower-case path.
    EXPECT_EQ(other.openKey(vendor.get(), u"made\\below", KEY_READ, h), ERROR_SUCCESS);
    EXPECT_EQ(other.closeKey(h), ERROR_SUCCESS);
}

TEST(RegistryService, DeletesKeysAsWindowsAndStaleHandlesSayKeyDeleted)
{
    RegistryNet n;
    NetworkRegistry reg(n.open());
    const RegKeyRef root(reg, connected(reg, QStringLiteral("SRV1")));
    const RegKeyRef vendor(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor"), KEY_ALL_ACCESS));
    // Kept as a raw handle rather than a RegKeyRef so the test can show, after the key is deleted,
    // that closing it still succeeds.
    const RegHandle deep = opened(reg, vendor.get(), QStringLiteral("Alphabet\\Deep"));
    const RegKeyRef alphabet(reg, opened(reg, vendor.get(), QStringLiteral("Alphabet")));

    EXPECT_EQ(reg.deleteKey(vendor.get(), u"Alphabet"), ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(reg.deleteKey(vendor.get(), u"Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(reg.deleteKey(root.get(), QString()), ERROR_ACCESS_DENIED); // a root key
    // The parent's rights do not matter to RegDeleteKey.
    EXPECT_EQ(reg.deleteKey(alphabet.get(), u"deep"), ERROR_SUCCESS);
    RegKeyInfo info;
    QString name;
    // The handle to Deep stays open but every query through it now reports ERROR_KEY_DELETED.
    EXPECT_EQ(reg.queryInfo(deep, info), ERROR_KEY_DELETED);
    EXPECT_EQ(reg.closeKey(deep), ERROR_SUCCESS) << "a handle to a deleted key still closes";

    // deleteTree with a path removes the key; with none it empties the handle's key.
    EXPECT_EQ(reg.deleteTree(vendor.get(), u"ALPHABET"), ERROR_SUCCESS);
    // The alphabet handle was opened before the tree went, so it is now stale like the Deep handle
    // above.
    EXPECT_EQ(reg.queryValue(alphabet.get(), u"X", nullptr, nullptr), ERROR_KEY_DELETED);
    RegHandle h = 0;
    EXPECT_EQ(reg.openKey(vendor.get(), u"Alphabet", KEY_READ, h), ERROR_FILE_NOT_FOUND);
    // With an empty path, deleteTree removes the subkeys and values of vendor but keeps vendor
    // itself, which queryInfo still reaches.
    EXPECT_EQ(reg.deleteTree(vendor.get(), QString()), ERROR_SUCCESS);
    ASSERT_EQ(reg.queryInfo(vendor.get(), info), ERROR_SUCCESS);
    EXPECT_EQ(info.subkeyCount + info.valueCount, 0u);
    // A key made again under the same name is another key: the old handle stays stale.
    EXPECT_EQ(reg.createKey(vendor.get(), u"Alphabet", KEY_READ, h), ERROR_SUCCESS);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
    // The stale handle does not follow the new Alphabet made under the same name.
    EXPECT_EQ(reg.enumValue(alphabet.get(), 0, name, nullptr, nullptr), ERROR_KEY_DELETED);
}

TEST(RegistryService, HandlesCloseOnceAndRegKeyRefClosesThem)
{
    RegistryNet n;
    NetworkRegistry reg(n.open());
    const RegHandle root = connected(reg, QStringLiteral("SRV1"));
    RegHandle h = 0;
    // Handle 0 and the unknown handle 12345 are rejected by every call with ERROR_INVALID_HANDLE.
    EXPECT_EQ(reg.closeKey(0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.openKey(0, u"SOFTWARE", KEY_READ, h), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.queryValue(0, u"", nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.setValue(12345, u"x", REG_NONE, {}), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.closeKey(root), ERROR_SUCCESS);
    // A handle closes once; after that it is unknown to close and to open.
    EXPECT_EQ(reg.closeKey(root), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.openKey(root, u"SOFTWARE", KEY_READ, h), ERROR_INVALID_HANDLE);

    {
        RegKeyRef a(reg, connected(reg, QStringLiteral("SRV1")));
        // Moving out of a leaves it empty, so it tests false and closes nothing when destroyed.
        RegKeyRef b(std::move(a));
        EXPECT_FALSE(a);
        RegKeyRef c;
        // Move assignment hands over the one handle; the count stays at one open handle.
        c = std::move(b);
        EXPECT_EQ(reg.openHandleCount(), 1);
        c.reset(reg, connected(reg, QStringLiteral("SRV1"))); // closes the first
        EXPECT_EQ(reg.openHandleCount(), 1);
        // release gives up ownership, so the temporary RegKeyRef closes nothing and the handle
        // must be closed by hand.
        const RegHandle kept = RegKeyRef(reg, connected(reg, QStringLiteral("SRV1"))).release();
        EXPECT_EQ(reg.openHandleCount(), 2);
        EXPECT_EQ(reg.closeKey(kept), ERROR_SUCCESS);
    }
    // Leaving the block destroyed c, which closed the last handle it held.
    EXPECT_EQ(reg.openHandleCount(), 0);
}

TEST(RegistryService, ReadsTheFileAgainWhenItChangesOnDisk)
{
    RegistryNet n;
    NetworkRegistry reg(n.open());
    const RegKeyRef root(reg, connected(reg, QStringLiteral("SRV1")));
    const RegKeyRef vendor(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor")));
    // beta exists now but is missing from the file written below, so this handle goes stale.
    const RegKeyRef beta(reg, opened(reg, vendor.get(), QStringLiteral("beta")));
    const RegKeyRef software(reg, opened(reg, root.get(), QStringLiteral("software\\")));
    // The same Vendor key reached through another parent and in other case, to show that both
    // handles follow the edited file.
    const RegKeyRef vendorAgain(reg, opened(reg, software.get(), QStringLiteral("VENDOR")));
    EXPECT_EQ(stringValue(reg, vendor.get(), QStringLiteral("Zeta")),
              QStringLiteral("last name, first value"));

    // Edited by hand: the next open reads the file again and old handles find their keys by path.
    n.net.setRegistry(QStringLiteral("SRV1"), QStringLiteral("HKLM"),
                      QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n\"Zeta\"=\"edited\"\n"
                                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"));
    RegHandle h = 0;
    // SOFTWARE\\Other exists only in the edited file, so this open succeeding shows that the file
    // was read again.
    EXPECT_EQ(reg.openKey(root.get(), u"SOFTWARE\\Other", KEY_READ, h), ERROR_SUCCESS);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
    EXPECT_EQ(stringValue(reg, vendor.get(), QStringLiteral("Zeta")), QStringLiteral("edited"));
    EXPECT_EQ(stringValue(reg, vendorAgain.get(), QStringLiteral("Zeta")), QStringLiteral("edited"));
    // beta is missing from the edited file, so its old handle finds no key at its path.
    EXPECT_EQ(reg.queryValue(beta.get(), u"", nullptr, nullptr), ERROR_KEY_DELETED);

    // A write starts from the newest file, even without an open in between.
    n.net.setRegistry(
        QStringLiteral("SRV1"), QStringLiteral("HKLM"),
        QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n\"Kept\"=\"from the second edit\"\n"));
    const RegKeyRef rw(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor"), KEY_ALL_ACCESS));
    n.net.setRegistry(
        QStringLiteral("SRV1"), QStringLiteral("HKLM"),
        QStringLiteral(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n\"Kept\"=\"from the third edit, which is longer\"\n"));
    // The third edit was written with no open call after it; the setValue must still start from
    // that file, else the Kept value read next would be the second edit's.
    EXPECT_EQ(reg.setValue(rw.get(), u"Added", REG_SZ, regStringData(u"x")), ERROR_SUCCESS);
    EXPECT_EQ(stringValue(reg, rw.get(), QStringLiteral("Kept")),
              QStringLiteral("from the third edit, which is longer"));

    // A file that is no registry script refuses every request, with the file named.
    NetworkFixture::write(n.hiveFile(QStringLiteral("SRV1"), QStringLiteral("HKLM")), "garbage\r\n");
    // Every call that needs the hive reads the file again and fails, naming the file in the error
    // detail.
    EXPECT_EQ(reg.openKey(root.get(), u"SOFTWARE", KEY_READ, h), ERROR_REGISTRY_CORRUPT);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("HKLM.reg")));
    // Handles opened before the file went bad are refused too, and the refused write leaves the
    // garbage in place.
    EXPECT_EQ(reg.queryValue(rw.get(), u"Kept", nullptr, nullptr), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(reg.setValue(rw.get(), u"Added", REG_SZ, regStringData(u"y")), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(n.hiveText(QStringLiteral("SRV1"), QStringLiteral("HKLM")), QByteArray("garbage\r\n"));
}

TEST(RegistryService, ACheckIntervalDelaysHandEditsButNotWrites)
{
    RegistryNet n;
    NetworkRegistry reg(n.open());
    // With an hour between checks, reads keep using the cached hive after a hand edit.
    reg.setChangeCheckInterval(std::chrono::hours(1));
    const RegKeyRef root(reg, connected(reg, QStringLiteral("SRV1")));
    const RegKeyRef vendor(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor"), KEY_ALL_ACCESS));
    n.net.setRegistry(
        QStringLiteral("SRV1"), QStringLiteral("HKLM"),
        QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\n\"Zeta\"=\"edited by hand\"\n"));
    RegHandle h = 0;
    EXPECT_EQ(reg.openKey(root.get(), u"SOFTWARE\\Vendor\\beta", KEY_READ, h), ERROR_SUCCESS)
        << "not looked at yet";
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
    // A write reads the newest file whatever the interval, so after it Zeta shows the hand edit
    // and beta, missing from that edit, is gone.
    EXPECT_EQ(reg.setValue(vendor.get(), u"Mine", REG_DWORD, regDwordData(1)), ERROR_SUCCESS);
    EXPECT_EQ(stringValue(reg, vendor.get(), QStringLiteral("Zeta")), QStringLiteral("edited by hand"));
    EXPECT_EQ(reg.openKey(root.get(), u"SOFTWARE\\Vendor\\beta", KEY_READ, h), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryService, CurrentUserIsTheUsersBranchOfThisComputer)
{
    RegistryNet n;
    // ADMIN's HKU file holds a branch under kSid, the SID its machine JSON gives as the current
    // user.
    n.net.setRegistry(QStringLiteral("ADMIN"), QStringLiteral("HKU"),
                      QStringLiteral("[HKEY_USERS\\%1\\Software\\Quorvex]\n\"Theme\"=\"dark\"\n").arg(kSid));
    // FRESH has a SID but no branch in any hive file.
    n.net.addMachine(QStringLiteral("FRESH"), R"({"currentUserSid": "S-1-5-21-9"})");
    NetworkRegistry reg(n.open());
    {
        // The empty machine name means the local ADMIN, whose CurrentUser root is the HKEY_USERS
        // branch named by its SID.
        const RegKeyRef user(reg, connected(reg, QString(), RegRoot::CurrentUser));
        const RegKeyRef app(reg, opened(reg, user.get(), QStringLiteral("Software\\Quorvex")));
        EXPECT_EQ(stringValue(reg, app.get(), QStringLiteral("Theme")), QStringLiteral("dark"));
        // The CurrentUser root is a root key and cannot be deleted.
        EXPECT_EQ(reg.deleteKey(user.get(), QString()), ERROR_ACCESS_DENIED);
    }

    // A user without a branch yet: an empty key that has nothing, made on the first write.
    NetworkRegistry fresh(n.net.open(QStringLiteral("FRESH")));
    // Opened through FRESH, the empty machine name resolves to FRESH, and CurrentUser to a branch
    // that exists in no file yet.
    const RegKeyRef user(fresh, connected(fresh, QString(), RegRoot::CurrentUser));
    RegKeyInfo info;
    QString name;
    RegHandle h = 0;
    EXPECT_EQ(fresh.queryInfo(user.get(), info), ERROR_SUCCESS);
    EXPECT_EQ(info.subkeyCount + info.valueCount, 0u);
    EXPECT_EQ(fresh.enumKey(user.get(), 0, name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(fresh.queryValue(user.get(), u"", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(fresh.openKey(user.get(), u"Software", KEY_READ, h), ERROR_FILE_NOT_FOUND);
    // Emptying a branch that has nothing succeeds and changes nothing.
    EXPECT_EQ(fresh.deleteTree(user.get(), QString()), ERROR_SUCCESS);
    bool created = false;
    // The first write makes the branch, Software and Quorvex at once, and reports created as true.
    EXPECT_EQ(fresh.createKey(user.get(), u"Software\\Quorvex", KEY_ALL_ACCESS, h, &created), ERROR_SUCCESS);
    EXPECT_TRUE(created);
    EXPECT_EQ(fresh.setValue(h, u"Theme", REG_SZ, regStringData(u"light")), ERROR_SUCCESS);
    EXPECT_EQ(fresh.closeKey(h), ERROR_SUCCESS);
    EXPECT_EQ(fresh.enumKey(user.get(), 0, name), ERROR_SUCCESS);
    EXPECT_EQ(name, QStringLiteral("Software"));
    // The file is loaded directly, apart from any NetworkRegistry, to check that the branch is
    // saved under HKEY_USERS with the SID as its name.
    Registry onDisk;
    ASSERT_TRUE(loadRegFile(n.hiveFile(QStringLiteral("FRESH"), QStringLiteral("HKU")), onDisk).ok());
    const RegKey *saved = onDisk.findKey(u"HKEY_USERS\\S-1-5-21-9\\Software\\Quorvex");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->findValue(u"Theme")->toString(), QStringLiteral("light"));
}

TEST(RegistryService, ReadStringTakesOnlyStringValues)
{
    RegistryNet n;
    NetworkRegistry reg(n.open());
    const RegKeyRef root(reg, connected(reg, QStringLiteral("SRV1")));
    const RegKeyRef vendor(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor")));
    QString text = QStringLiteral("untouched");
    // A DWORD is refused with ERROR_UNSUPPORTED_TYPE, a missing value with ERROR_FILE_NOT_FOUND,
    // and neither failure changes text.
    EXPECT_EQ(readString(reg, vendor.get(), u"Alpha", text), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(readString(reg, vendor.get(), u"Missing", text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text, QStringLiteral("untouched"));
    EXPECT_EQ(readString(reg, vendor.get(), u"Path", text), ERROR_SUCCESS); // REG_EXPAND_SZ, unexpanded
    EXPECT_EQ(text, QStringLiteral("C:\\"));
}

TEST(RegistryService, ListsTheSkippedLinesOfTheFilesItRead)
{
    RegistryNet n;
    n.net.setRegistry(
        QStringLiteral("ADMIN"), QStringLiteral("HKLM"),
        QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"Bad\"=dword:123456789\n\"Good\"=dword:1\n"));
    NetworkRegistry reg(n.open());
    const RegKeyRef root(reg, connected(reg, QString()));
    const RegKeyRef a(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\A")));
    EXPECT_EQ(reg.queryValue(a.get(), u"Good", nullptr, nullptr), ERROR_SUCCESS);
    // The issues list the lines skipped in the files read so far, each with its path relative to
    // the folder and its line number.
    const QStringList issues = reg.issues();
    ASSERT_EQ(issues.size(), 1);
    EXPECT_TRUE(issues[0].contains(QStringLiteral("ADMIN/registry/HKLM.reg line 4")))
        << issues[0].toStdString();
}

TEST(RegistryService, TwoProcessesWritingOneHiveLoseNothing)
{
    RegistryNet n;
    n.open();
    QProcess first, second;
    const QStringList common = {n.net.path(), QStringLiteral("SRV1"), QStringLiteral("SOFTWARE\\Shared")};
    // The checks below expect each probe to leave 200 DWORD values under SOFTWARE\\Shared named
    // with its prefix and a number, each holding that number.
    first.start(QStringLiteral(QUORVEX_REGPROBE),
                common + QStringList{QStringLiteral("first"), QStringLiteral("200")});
    second.start(QStringLiteral(QUORVEX_REGPROBE),
                 common + QStringList{QStringLiteral("second"), QStringLiteral("200")});
    for (QProcess *p : {&first, &second}) {
        // Waits up to 120000 ms for each probe, and passes its standard error on when it exits
        // with a nonzero code.
        ASSERT_TRUE(p->waitForFinished(120000)) << "regprobe did not finish";
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }

    NetworkRegistry reg(n.net.open());
    const RegKeyRef root(reg, connected(reg, QStringLiteral("SRV1")));
    const RegKeyRef shared(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Shared")));
    RegKeyInfo info;
    ASSERT_EQ(reg.queryInfo(shared.get(), info), ERROR_SUCCESS);
    // 400 is 200 values from each probe; a fall short would mean one process saved the hive over
    // the other's writes.
    EXPECT_EQ(info.valueCount, 400u);
    for (const char *prefix : {"first", "second"}) {
        for (int i = 0; i < 200; ++i) {
            QByteArray data;
            ASSERT_EQ(
                reg.queryValue(shared.get(), QLatin1String(prefix) + QString::number(i), nullptr, &data),
                ERROR_SUCCESS)
                << prefix << i;
            EXPECT_EQ(regDwordFromData(data), std::uint32_t(i));
        }
    }
    // What was in the hive before stays.
    RegHandle h = 0;
    EXPECT_EQ(reg.openKey(root.get(), u"SOFTWARE\\Vendor\\Alphabet\\Deep", KEY_READ, h), ERROR_SUCCESS);
    EXPECT_EQ(reg.closeKey(h), ERROR_SUCCESS);
}

TEST(RegistryService, ThreadsShareHandlesAndHives)
{
    RegistryNet n;
    NetworkRegistry reg(n.open());
    const RegKeyRef root(reg, connected(reg, QStringLiteral("SRV1")));
    const RegKeyRef vendor(reg, opened(reg, root.get(), QStringLiteral("SOFTWARE\\Vendor"), KEY_ALL_ACCESS));
    std::atomic<int> failures{0};
    // The writer sets 40 values through the shared vendor handle while the main thread opens,
    // queries and closes keys 2000 times in the same hive.
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i) {
            if (reg.setValue(vendor.get(), QStringLiteral("W%1").arg(i), REG_DWORD,
                             regDwordData(std::uint32_t(i))) != ERROR_SUCCESS)
                ++failures;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        RegHandle h = 0;
        if (reg.openKey(root.get(), u"SOFTWARE\\Vendor", KEY_READ, h) != ERROR_SUCCESS ||
            reg.queryValue(h, u"Alpha", nullptr, nullptr) != ERROR_SUCCESS ||
            reg.queryValue(vendor.get(), u"Zeta", nullptr, nullptr) != ERROR_SUCCESS ||
            reg.closeKey(h) != ERROR_SUCCESS)
            ++failures;
    }
    writer.join();
    EXPECT_EQ(failures.load(), 0);
    RegKeyInfo info;
    ASSERT_EQ(reg.queryInfo(vendor.get(), info), ERROR_SUCCESS);
    // 44 is the four values of the Vendor script plus the writer's 40.
    EXPECT_EQ(info.valueCount, 44u);
}
