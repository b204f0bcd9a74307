// The agent's COM registration on a target computer's HKEY_CLASSES_ROOT, its DCOM access
// settings and the security descriptor they hold.
#include "RemoteFixture.h"
#include "foundation/LogZul.h"
#include "remote/DComZul.h"
#include "remote/SecurityZul.h"
#include "remote/TypeLibZul.h"

#include <QHash>

namespace quorvex::test {
namespace {

namespace pf = quorvex::platform;

// Passes every call on and writes down, in order, each key created (with its value, when one is
// set) under HKEY_CLASSES_ROOT: "key|value name|data".
class RecordingRegistry final : public pf::RegistryApi
{
public:
    // Forwards every call to the wrapped registry and returns its result unchanged.
    explicit RecordingRegistry(std::shared_ptr<pf::RegistryApi> inner)
        : m_inner(std::move(inner))
    {}
    // One entry per key created beneath a tracked key, in order of creation, holding the subkey
    // text as passed. Each REG_SZ value set on any tracked key appends "|name|data" to the newest
    // entry, whichever tracked key it was set on.
    QStringList writes;

    // A successful HKEY_CLASSES_ROOT connection is tracked with an empty path, so keys created
    // directly under it are recorded. Connections to other roots are not tracked.
    pf::WinError connect(QStringView machine, pf::RegRoot root, pf::RegHandle &key) override
    {
        const pf::WinError e = m_inner->connect(machine, root, key);
        if (e == pf::ERROR_SUCCESS && root == pf::RegRoot::ClassesRoot)
            m_paths.insert(key, QString());
        return e;
    }
    pf::WinError openKey(pf::RegHandle parent, QStringView subKey, std::uint32_t access,
                         pf::RegHandle &key) override
    {
        return m_inner->openKey(parent, subKey, access, key);
    }
    pf::WinError createKey(pf::RegHandle parent, QStringView subKey, std::uint32_t access, pf::RegHandle &key,
                           bool *created = nullptr) override
    {
        // Only successful creations under a tracked parent are recorded. The new handle is tracked
        // in turn, so a nested creation is recorded too, by its name relative to that parent.
        const pf::WinError e = m_inner->createKey(parent, subKey, access, key, created);
        if (e == pf::ERROR_SUCCESS && m_paths.contains(parent)) {
            m_paths.insert(key, subKey.toString());
            writes << subKey.toString();
        }
        return e;
    }
    pf::WinError deleteKey(pf::RegHandle parent, QStringView subKey) override
    {
        return m_inner->deleteKey(parent, subKey);
    }
    pf::WinError deleteTree(pf::RegHandle parent, QStringView subKey) override
    {
        return m_inner->deleteTree(parent, subKey);
    }
    pf::WinError queryValue(pf::RegHandle key, QStringView name, std::uint32_t *type,
                            QByteArray *data) override
    {
        return m_inner->queryValue(key, name, type, data);
    }
    pf::WinError setValue(pf::RegHandle key, QStringView name, std::uint32_t type,
                          QByteArrayView data) override
    {
        // Only REG_SZ values are recorded, so binary and DWORD values do not appear. A value set
        // before any key was recorded is dropped, because there is no entry to append it to.
        if (m_paths.contains(key) && !writes.isEmpty() && type == pf::REG_SZ)
            writes.last() += u'|' + name.toString() + u'|' + pf::regStringFromData(data);
        return m_inner->setValue(key, name, type, data);
    }
    pf::WinError deleteValue(pf::RegHandle key, QStringView name) override
    {
        return m_inner->deleteValue(key, name);
    }
    pf::WinError enumKey(pf::RegHandle key, std::uint32_t index, QString &name) override
    {
        return m_inner->enumKey(key, index, name);
    }
    pf::WinError enumValue(pf::RegHandle key, std::uint32_t index, QString &name, std::uint32_t *type,
                           QByteArray *data) override
    {
        return m_inner->enumValue(key, index, name, type, data);
    }
    pf::WinError queryInfo(pf::RegHandle key, pf::RegKeyInfo &info) override
    {
        return m_inner->queryInfo(key, info);
    }
    pf::WinError closeKey(pf::RegHandle key) override
    {
        // The handle is untracked before it is closed, so a later handle with the same value is
        // not taken for a tracked key.
        m_paths.remove(key);
        return m_inner->closeKey(key);
    }

private:
    std::shared_ptr<pf::RegistryApi> m_inner;
    // Maps each tracked handle to the subkey text it was created with, or to an empty string for
    // the root.
    QHash<pf::RegHandle, QString> m_paths;
};

// Keys under HKEY_CLASSES_ROOT that the registration writes and the removal must delete.
const QString kLib = QStringLiteral("TypeLib\\{37BAE4B3-31D8-4212-A397-6075E06CDAEF}");
const QString kItf = QStringLiteral("Interface\\{1CC71D68-A08A-47E8-A4D9-73791CD4B833}");
const QString kCls = QStringLiteral("CLSID\\{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}");
const QString kApp = QStringLiteral("AppId\\{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}");
const QString kAppFile = QStringLiteral("AppId\\quorvex-agent");

class TypeLibZulTest : public RemoteFixture
{
protected:
    // Puts a recording wrapper around the current registry, installs the changed services as the
    // platform, and returns the wrapper. Every later registry call in the test then goes through
    // it.
    std::shared_ptr<RecordingRegistry> record()
    {
        pf::PlatformServices services = pf::platform();
        auto recording = std::make_shared<RecordingRegistry>(services.registry);
        services.registry = recording;
        pf::setPlatform(services);
        return recording;
    }
};

TEST_F(TypeLibZulTest, RegistrationWritesEveryKeyInOrderAndRemovalTakesThemAway)
{
    const auto recording = record();
    remote::TCOMServiceRegistration registration(QStringLiteral("SRV1"), QStringLiteral("EventLogReader"));
    // With false, Load reads the type library from the program and writes the registration to
    // SRV1's HKEY_CLASSES_ROOT.
    ASSERT_TRUE(registration.Load(QStringLiteral(QUORVEX_AGENT), false));
    const QString marshaler = QStringLiteral("{00020424-0000-0000-C000-000000000046}");
    const QString guid = QStringLiteral("{37BAE4B3-31D8-4212-A397-6075E06CDAEF}");
    const QString clsid = QStringLiteral("{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}");
    // An empty name between the bars is the key's default value. For example,
    // "\\2.30||QuorvexAgent Library" is the default value of the 2.30 key, and the 1033 key gets
    // no value at all. kCls appears a second time because the class key is created again before
    // its AppID value is set.
    const QStringList expected = {
        kLib,
        kLib + QStringLiteral("\\2.30||QuorvexAgent Library"),
        kLib + QStringLiteral("\\2.30\\1033"),
        kLib + QStringLiteral("\\2.30\\1033\\Win32||C:\\WINDOWS\\System32\\quorvex-agent"),
        kLib + QStringLiteral("\\2.30\\Flags||0"),
        kLib + QStringLiteral("\\2.30\\HelpDir||C:\\WINDOWS\\System32"),
        kItf + QStringLiteral("||IEventLogParser"),
        kItf + QStringLiteral("\\ProxyStubCLSID||") + marshaler,
        kItf + QStringLiteral("\\ProxyStubCLSID32||") + marshaler,
        kItf + QStringLiteral("\\TypeLib||") + guid,
        kItf + QStringLiteral("\\TypeLib|Version|2.30"),
        kCls + QStringLiteral("||EventLogParser"),
        kCls + QStringLiteral("\\ProgID||QuorvexAgent.EventLogParser.2"),
        kCls + QStringLiteral("\\VersionIndependentProgID||QuorvexAgent.EventLogParser"),
        kCls + QStringLiteral("\\Version||2.30"),
        kCls + QStringLiteral("\\TypeLib||") + guid,
        kCls + QStringLiteral("|AppID|") + clsid,
        kCls + QStringLiteral("\\LocalServer32||C:\\WINDOWS\\System32\\quorvex-agent"),
        kApp + QStringLiteral("|LocalService|EventLogReader"),
        kAppFile + QStringLiteral("||QuorvexAgent Library"),
        kAppFile + QStringLiteral("|AppId|") + clsid,
        kApp + QStringLiteral("||QuorvexAgent Library"),
    };
    EXPECT_EQ(recording->writes, expected);
    EXPECT_EQ(regText(QStringLiteral("SRV1"), pf::RegRoot::ClassesRoot, kCls + QStringLiteral("\\Version")),
              QStringLiteral("2.30"));
    // Only the target's registry changed.
    EXPECT_FALSE(keyExists(QStringLiteral("ADMIN"), pf::RegRoot::ClassesRoot, kCls));

    remote::TCOMServiceRegistration removal(QStringLiteral("SRV1"), QStringLiteral("EventLogReader"));
    // Passing true to Load removes the registration instead of writing it.
    ASSERT_TRUE(removal.Load(QStringLiteral(QUORVEX_AGENT), true));
    for (const QString &key : {kLib, kItf, kCls, kApp, kAppFile})
        EXPECT_FALSE(keyExists(QStringLiteral("SRV1"), pf::RegRoot::ClassesRoot, key)) << key.toStdString();
    // Removing what is gone already succeeds.
    remote::TCOMServiceRegistration again(QStringLiteral("SRV1"), QStringLiteral("EventLogReader"));
    EXPECT_TRUE(again.Load(QStringLiteral(QUORVEX_AGENT), true));
}

// A path with no file fails by throwing the exception with a fixed message, not by returning
// false.
TEST_F(TypeLibZulTest, MissingProgramRaisesTypeLibraryNotFound)
{
    remote::TCOMServiceRegistration registration(QStringLiteral("SRV1"), QStringLiteral("EventLogReader"));
    try {
        registration.Load(m_home.filePath(QStringLiteral("nothing-here")), false);
        FAIL() << "no exception";
    } catch (const EErrorMessageException &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Type library not found"));
    }
}

// On the domain member SRV1, SetAgentAccess stores one binary descriptor as both AccessPermission
// and LaunchPermission and sets no AuthenticationLevel.
TEST_F(TypeLibZulTest, DomainMemberGetsPermissionsThatDecodeBack)
{
    ASSERT_TRUE(remote::SetAgentAccess(QStringLiteral("SRV1"),
                                       QStringLiteral("{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}"), 1));
    auto &registry = *pf::platform().registry;
    pf::RegHandle root = 0;
    ASSERT_EQ(registry.connect(u"SRV1", pf::RegRoot::ClassesRoot, root), pf::ERROR_SUCCESS);
    const pf::RegKeyRef rootRef(registry, root);
    pf::RegHandle key = 0;
    ASSERT_EQ(registry.openKey(root, QStringLiteral("AppID\\{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}"),
                               pf::KEY_READ, key),
              pf::ERROR_SUCCESS);
    const pf::RegKeyRef keyRef(registry, key);
    QByteArray access;
    QByteArray launch;
    std::uint32_t type = 0;
    ASSERT_EQ(registry.queryValue(key, u"AccessPermission", &type, &access), pf::ERROR_SUCCESS);
    EXPECT_EQ(type, pf::REG_BINARY);
    ASSERT_EQ(registry.queryValue(key, u"LaunchPermission", &type, &launch), pf::ERROR_SUCCESS);
    EXPECT_EQ(access, launch);
    EXPECT_EQ(registry.queryValue(key, u"AuthenticationLevel", &type, nullptr), pf::ERROR_FILE_NOT_FOUND);

    // The decoder returns an empty result for bytes it cannot parse, so the ASSERT stops the test
    // before any field is read.
    const auto sd = remote::DecodeSelfRelativeSecurityDescriptor(access);
    ASSERT_TRUE(sd);
    EXPECT_EQ(sd->revision, 1);
    EXPECT_EQ(sd->control, remote::SE_SELF_RELATIVE | remote::SE_DACL_PRESENT | remote::SE_OWNER_DEFAULTED |
                               remote::SE_GROUP_DEFAULTED);
    EXPECT_EQ(sd->owner, QStringLiteral("S-1-5-21-7-8-9-500")); // ADMINISTRATOR of this computer
    EXPECT_EQ(sd->group, QStringLiteral("S-1-5-32-544"));
    EXPECT_EQ(sd->aclRevision, 2);
    EXPECT_EQ(sd->aclSize, 16 + 16); // one name: 16 bytes and its 16-byte SID
    ASSERT_EQ(sd->aces.size(), 1);
    EXPECT_EQ(sd->aces[0].type, remote::ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(sd->aces[0].flags, 0);
    EXPECT_EQ(sd->aces[0].mask, remote::COM_RIGHTS_EXECUTE);
    EXPECT_EQ(sd->aces[0].sid, QStringLiteral("S-1-5-32-544"));
    // Header, DACL, owner, group: nothing else in the bytes.
    EXPECT_EQ(access.size(), 20 + 32 + 28 + 16);
}

// On the workgroup machine LAB1, only an AuthenticationLevel DWORD equal to the level passed, here
// 1, is written, and neither permission value exists.
TEST_F(TypeLibZulTest, WorkgroupComputerGetsOnlyTheAuthenticationLevel)
{
    const QString appKey = QStringLiteral("AppID\\{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}");
    ASSERT_TRUE(remote::SetAgentAccess(QStringLiteral("LAB1"),
                                       QStringLiteral("{D1ABBBBE-90F2-42AA-AF25-E93E9E92FFD7}"), 1));
    auto &registry = *pf::platform().registry;
    pf::RegHandle root = 0;
    ASSERT_EQ(registry.connect(u"LAB1", pf::RegRoot::ClassesRoot, root), pf::ERROR_SUCCESS);
    const pf::RegKeyRef rootRef(registry, root);
    pf::RegHandle key = 0;
    ASSERT_EQ(registry.openKey(root, appKey, pf::KEY_READ, key), pf::ERROR_SUCCESS);
    const pf::RegKeyRef keyRef(registry, key);
    QByteArray data;
    std::uint32_t type = 0;
    ASSERT_EQ(registry.queryValue(key, u"AuthenticationLevel", &type, &data), pf::ERROR_SUCCESS);
    EXPECT_EQ(type, pf::REG_DWORD);
    EXPECT_EQ(pf::regDwordFromData(data), 1u);
    EXPECT_EQ(registry.queryValue(key, u"AccessPermission", &type, &data), pf::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registry.queryValue(key, u"LaunchPermission", &type, &data), pf::ERROR_FILE_NOT_FOUND);
}

// Build fails while no entries have been added. Names compare without regard to case, so
// "administrators" after "Administrators" is refused, and an unknown name is refused too. Entries
// keep the order they were added in, and with no owner given the decoded owner is empty.
TEST_F(TypeLibZulTest, BuilderRefusesANameTwiceAndBuildsNothingWithoutNames)
{
    remote::TSelfRelativeSecurityDescriptorBuilder builder;
    QByteArray descriptor;
    EXPECT_FALSE(builder.Build(descriptor));
    EXPECT_TRUE(builder.AddAllowed(QStringLiteral("Administrators"), 1));
    EXPECT_FALSE(builder.AddAllowed(QStringLiteral("administrators"), 1));
    EXPECT_FALSE(builder.AddAllowed(QStringLiteral("Nobody Known"), 1));
    EXPECT_TRUE(builder.AddDenied(QStringLiteral("Everyone"), 1));
    ASSERT_TRUE(builder.Build(descriptor));
    const auto sd = remote::DecodeSelfRelativeSecurityDescriptor(descriptor);
    ASSERT_TRUE(sd);
    EXPECT_TRUE(sd->owner.isEmpty());
    ASSERT_EQ(sd->aces.size(), 2);
    EXPECT_EQ(sd->aces[1].type, remote::ACCESS_DENIED_ACE_TYPE);
    EXPECT_EQ(sd->aces[1].sid, QStringLiteral("S-1-1-0"));
}

// Parts compare as numbers, so "2.4" is below "2.30" because 4 < 30. Only four parts count, so
// "2.30.0.0.9" equals "2.30". A non-numeric part ranks below 2 here, and an empty text gives no
// result.
TEST(DottedVersion, ComparesUpToFourNumericParts)
{
    const struct
    {
        const char *a;
        const char *b;
        std::optional<int> order;
    } cases[] = {
        {"2.30", "2.30", 0},     {"2.31", "2.30", 1},  {"2.4", "2.30", -1},       {"3", "2.30", 1},
        {"2.30.0.1", "2.30", 1}, {"x.30", "2.30", -1}, {"2.30.0.0.9", "2.30", 0}, {"", "2.30", std::nullopt},
    };
    for (const auto &c : cases) {
        auto order = remote::CompareDottedVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
        // Only the sign of the comparison matters, so each result is reduced to -1, 0 or 1, while
        // an empty result passes through unchanged.
        if (order)
            order = *order < 0 ? -1 : *order > 0 ? 1 : 0;
        EXPECT_EQ(order, c.order) << c.a;
    }
}

} // namespace
} // namespace quorvex::test
