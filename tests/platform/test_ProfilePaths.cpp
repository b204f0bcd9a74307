// The profile functions both programs export: a profile folder read from the registry of this
// computer or of another one, and its environment references expanded the way each side does it.
#include "../../apps/shared/ProfileExports.h"
#include "NetworkFixture.h"

#include "platform/Platform.h"
#include "platform/ProfilePaths.h"
#include "platform/RegistryService.h"
#include "platform/WinError.h"

#include <QStringList>
#include <gtest/gtest.h>

using namespace quorvex::platform;
using quorvex::test::NetworkFixture;

namespace {

// Converts a QString label to std::string so gtest's << can print which case failed.
std::string s(const QString &text)
{
    return text.toStdString();
}

// A REG_EXPAND_SZ value as regedit writes it.
QString hexExpand(QStringView text)
{
    QStringList parts;
    // Writes each byte of the UTF-16LE data, terminator included, as two lowercase hex digits:
    // "%P" gives 25,00,50,00 and the text ends with 00,00.
    for (char c : regStringData(text))
        parts << QString::asprintf("%02x", unsigned(static_cast<unsigned char>(c)));
    return QStringLiteral("hex(2):") + parts.join(u',');
}

// Builds the .reg section header for the ProfileList subkey named by the SID; the trailing newline
// lets a value line follow directly.
QString profileKey(const QString &sid)
{
    return QStringLiteral(
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") +
           sid + QStringLiteral("]\n");
}

class ProfilePaths : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the current services so TearDown can put them back after this test swaps in the
        // fake network.
        m_saved = platform();
        m_net.setLocalMachine(QStringLiteral("ADMIN"));
        m_net.addDomain(QStringLiteral("Microsoft Windows Network"), QStringLiteral("CORP"),
                        {QStringLiteral("ADMIN"), QStringLiteral("SRV1")});
        // ADMIN is this computer, so its profile paths expand from this environment; %PROFROOT%
        // must match ProfRoot without regard to case.
        m_net.addMachine(QStringLiteral("ADMIN"), R"({"environment": {"ProfRoot": "D:\\Users"}})");
        // Profile 1001 expands normally; 1002 names a variable ADMIN does not have, which on this
        // computer stays in the text.
        m_net.setRegistry(QStringLiteral("ADMIN"), QStringLiteral("HKLM"),
                          profileKey(QStringLiteral("S-1-5-21-1-1001")) +
                              QStringLiteral("\"ProfileImagePath\"=") + hexExpand(u"%PROFROOT%\\alice") +
                              QStringLiteral("\n\n") + profileKey(QStringLiteral("S-1-5-21-1-1002")) +
                              QStringLiteral("\"ProfileImagePath\"=\"%NOPE%\\\\carol\"\n"));
        // SRV1 gets no environment here; its variables come only from its own registry below.
        m_net.addMachine(QStringLiteral("SRV1"));
        // SystemDrive comes from SystemRoot; ProfileBase names it; profiles name ProfileBase.
        m_net.setRegistry(
            QStringLiteral("SRV1"), QStringLiteral("HKLM"),
            QStringLiteral(
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n"
                "\"SystemRoot\"=\"E:\\\\WINNT\"\n\n"
                "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment]\n"
                "\"ProfileBase\"=") +
                hexExpand(u"%SystemDrive%\\Profiles") +
                QStringLiteral("\n\"Loop\"=\"x%LOOP%\"\n\"Same\"=\"%same%\"\n\n") +
                profileKey(QStringLiteral("S-1-5-21-7-500")) + QStringLiteral("\"ProfileImagePath\"=") +
                hexExpand(u"%profilebase%\\Administrator") + QStringLiteral("\n\n") +
                profileKey(QStringLiteral("S-1-5-21-7-501")) +
                QStringLiteral("\"ProfileImagePath\"=\"%SYSTEMDRIVE%\\\\guest\"\n\n") +
                profileKey(QStringLiteral("S-1-5-21-7-1001")) +
                QStringLiteral("\"ProfileImagePath\"=\"%SystemDrive%\\\\%HomeDir%\\\\bob\"\n\n") +
                profileKey(QStringLiteral("S-1-5-21-7-1002")) + QStringLiteral("\"Other\"=\"x\"\n\n") +
                profileKey(QStringLiteral("S-1-5-21-7-1003")) +
                QStringLiteral("\"ProfileImagePath\"=\"%Loop%\"\n\n") +
                profileKey(QStringLiteral("S-1-5-21-7-1004")) +
                QStringLiteral("\"ProfileImagePath\"=\"%Same%\"\n"));
        auto folder = m_net.open();
        // If the fixture fails to open, SetUp stops here and the platform is never replaced.
        ASSERT_TRUE(folder);
        // From here on, the profile functions under test read registries and environments from the
        // fixture.
        setPlatform(networkServices(folder));
    }
    // Restores the saved services so later tests do not see the fake network.
    void TearDown() override { setPlatform(m_saved); }

    NetworkFixture m_net;
    PlatformServices m_saved;
};

} // namespace

TEST_F(ProfilePaths, ReadAndExpandOnThisAndAnotherComputer)
{
    struct Case
    {
        const char *machine;
        const char *sid;
        const char *image;     // expected profile folder
        const char *directory; // and the folder holding it
    };
    // The directory is the image path without its last part; a drive root keeps its backslash, so
    // "E:\guest" gives "E:\".
    const Case cases[] = {
        // This computer: its process environment, names without regard to case.
        {"", "S-1-5-21-1-1001", "D:\\Users\\alice", "D:\\Users"},
        // An unknown name stays as it is, as ExpandEnvironmentStrings leaves it.
        {"", "S-1-5-21-1-1002", "%NOPE%\\carol", "%NOPE%"},
        // Another computer: its own system environment, nested and in any case; "\\" added as needed.
        {"SRV1", "S-1-5-21-7-500", "E:\\Profiles\\Administrator", "E:\\Profiles"},
        {"\\\\SRV1", "S-1-5-21-7-500", "E:\\Profiles\\Administrator", "E:\\Profiles"},
        {"srv1", "S-1-5-21-7-501", "E:\\guest", "E:\\"},
    };
    for (const Case &c : cases) {
        const QString where = QStringLiteral("%1 %2").arg(QLatin1String(c.machine), QLatin1String(c.sid));
        QString image;
        QString directory;
        EXPECT_TRUE(ZulGetProfileImagePath(QLatin1String(c.machine), QLatin1String(c.sid), image))
            << s(where);
        EXPECT_EQ(image, QLatin1String(c.image)) << s(where);
        EXPECT_TRUE(ZulGetProfilesDirectory(QLatin1String(c.machine), QLatin1String(c.sid), directory))
            << s(where);
        EXPECT_EQ(directory, QLatin1String(c.directory)) << s(where);
    }
}

TEST_F(ProfilePaths, FailuresAreFalseWithTheirCode)
{
    struct Case
    {
        const char *machine;
        const char *sid;
        WinError code;
    };
    // Unlike ADMIN's 1002, an unknown name on another computer fails with ERROR_NO_TOKEN instead
    // of staying in the text.
    const Case cases[] = {
        {"SRV1", "S-1-5-21-7-9999", ERROR_FILE_NOT_FOUND}, // no such profile key
        {"", "S-1-5-21-1-9999", ERROR_FILE_NOT_FOUND},
        {"SRV1", "S-1-5-21-7-1002", ERROR_FILE_NOT_FOUND}, // key without the value
        {"SRV1", "S-1-5-21-7-1001", ERROR_NO_TOKEN},       // a name the computer does not have
        {"SRV1", "S-1-5-21-7-1003", ERROR_NO_TOKEN},       // a variable that grows by naming itself
        {"SRV1", "S-1-5-21-7-1004", ERROR_NO_TOKEN},       // one that only names itself
        {"NOSUCH", "S-1-5-21-7-500", ERROR_BAD_NETPATH},
    };
    for (const Case &c : cases) {
        const QString where = QStringLiteral("%1 %2").arg(QLatin1String(c.machine), QLatin1String(c.sid));
        // Preset so the test can show that a failing call clears its output.
        QString path = QStringLiteral("stale");
        // Cleared before each call, so the code checked below can only come from that call.
        setLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ZulGetProfileImagePath(QLatin1String(c.machine), QLatin1String(c.sid), path))
            << s(where);
        EXPECT_EQ(lastError(), c.code) << s(where);
        EXPECT_TRUE(path.isEmpty()) << s(where);
        setLastError(ERROR_SUCCESS);
        // Reuses path; only the image-path call has its output checked for being emptied.
        EXPECT_FALSE(ZulGetProfilesDirectory(QLatin1String(c.machine), QLatin1String(c.sid), path))
            << s(where);
        EXPECT_EQ(lastError(), c.code) << s(where);
    }
    QString path;
    ASSERT_FALSE(ZulGetProfileImagePath(QStringLiteral("SRV1"), QStringLiteral("S-1-5-21-7-1001"), path));
    // The error detail names the variable that could not be expanded.
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("HomeDir"))) << s(lastErrorDetail());
}

TEST_F(ProfilePaths, ExportedFunctionsFillACallersBuffer)
{
    // Large enough for every expected path, so only the explicit sizes below test truncation.
    char path[64];
    ASSERT_TRUE(::ZulGetProfileImagePath("SRV1", "S-1-5-21-7-500", path, sizeof path));
    EXPECT_STREQ(path, "E:\\Profiles\\Administrator");
    // A null machine name reads this computer, as "" does in the QString form.
    ASSERT_TRUE(::ZulGetProfilesDirectory(nullptr, "S-1-5-21-1-1001", path, sizeof path));
    EXPECT_STREQ(path, "D:\\Users");
    // Exactly the text and its NUL fit; one byte less does not, and leaves an empty text.
    ASSERT_TRUE(::ZulGetProfilesDirectory("SRV1", "S-1-5-21-7-500", path, 12));
    EXPECT_STREQ(path, "E:\\Profiles");
    EXPECT_FALSE(::ZulGetProfilesDirectory("SRV1", "S-1-5-21-7-500", path, 11));
    EXPECT_EQ(lastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_STREQ(path, "");
    // A null SID is refused before any lookup, with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(::ZulGetProfileImagePath("SRV1", nullptr, path, sizeof path));
    EXPECT_EQ(lastError(), ERROR_INVALID_PARAMETER);
    // A failed expansion reports the same ERROR_NO_TOKEN through the char buffer form as through
    // the QString form.
    EXPECT_FALSE(::ZulGetProfileImagePath("SRV1", "S-1-5-21-7-1001", path, sizeof path));
    EXPECT_EQ(lastError(), ERROR_NO_TOKEN);
}
