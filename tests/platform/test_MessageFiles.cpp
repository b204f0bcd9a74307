/*
 * Tests a simulated Windows network layer in three groups: loading message DLLs as data files and
 * formatting their messages, the environment, computer name and time zone of a machine, and the
 * lookup of event texts from a source's registered message files. The MessageFiles fixture builds
 * a network on which ADMIN is the local machine. writeDll creates DLL images on a machine's drive,
 * files() creates the NetworkMessageFiles object on first use, and load and format wrap its calls
 * so that a failure is reported at once. The SystemInfo tests build their own fixture, and the
 * time zone tests change the process's TZ through TzGuard.
 */
#include "platform/EventMessages.h"
#include "platform/MessageFiles.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"

#include "NetworkFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

using namespace quorvex::platform;
using quorvex::test::NetworkFixture;

namespace {

// The flag sets passed to format: the module's table alone, or the module's table with the system
// table behind it.
constexpr std::uint32_t kModule = FORMAT_MESSAGE_FROM_HMODULE;
constexpr std::uint32_t kModuleSystem = FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr std::uint32_t kError = 0xC0000064; // severity "error", facility 0, code 100

// Builds a two-language spec. US English has ids 1, kError and 0x40000010, and German has only id
// 1. Tests use these to reach found, missing-id and missing-language cases. diskText replaces only
// the English text of id 1, so a rewritten DLL can be told apart by what it formats.
PeMessageDllSpec sampleSpec(const QString &diskText = QStringLiteral("Disk %1 is full on %2.\r\n"))
{
    PeMessageDllSpec spec;
    spec.languages.push_back({LangIdEnglishUs,
                              {{1, diskText},
                               {kError, QStringLiteral("The service %1 failed.\r\n")},
                               {0x40000010, QStringLiteral("No inserts here.\r\n")}}});
    spec.languages.push_back({LangIdGerman, {{1, QStringLiteral("Datenträger %1 auf %2 ist voll.\r\n")}}});
    return spec;
}

// A .reg REG_EXPAND_SZ value as regedit writes it.
QString hexExpand(QStringView text)
{
    // Formats each byte of the registry data as two lowercase hex digits and joins them with
    // commas after the "hex(2):" prefix. The result can be spliced into the .reg text as the
    // right-hand side of a value.
    const QByteArray bytes = regStringData(text);
    QStringList parts;
    for (char c : bytes)
        parts << QString::asprintf("%02x", unsigned(static_cast<unsigned char>(c)));
    return QStringLiteral("hex(2):") + parts.join(u',');
}

// The resource type of the image's first resource changed from message table to string table:
// a valid DLL that has no message table.
QByteArray withoutMessageTable(QByteArray image)
{
    // Reads little-endian fields of the image in place, at absolute byte offsets.
    const auto u16 = [&](qsizetype at) { return qFromLittleEndian<quint16>(image.constData() + at); };
    const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(image.constData() + at); };
    // Follows the PE/COFF layout. The offset at 0x3C gives the PE header, and the optional header
    // starts 24 bytes after it. A PE32+ magic (0x20B) moves the data directories from 96 to 112
    // bytes into that header.
    const quint32 pe = u32(0x3C);
    const quint32 dataDirs = pe + 24 + (u16(pe + 24) == 0x20B ? 112 : 96);
    // Each data directory entry is 8 bytes and the resource directory is the third, so this is its
    // RVA.
    const quint32 rva = u32(dataDirs + 2 * 8);
    // The section table follows the optional header, whose size is stored at pe + 20, and the
    // section count is stored at pe + 6.
    const quint32 sections = pe + 24 + u16(pe + 20);
    for (int i = 0; i < u16(pe + 6); ++i) {
        const quint32 s = sections + quint32(i) * 40;
        const quint32 va = u32(s + 12);
        // A section contains the RVA if the RVA falls between its virtual address and that address
        // plus the larger of its virtual and raw sizes. That RVA is then mapped to a file offset
        // through the section's raw data pointer at s + 20.
        if (rva >= va && rva < va + std::max(u32(s + 8), u32(s + 16))) {
            const quint32 dir = rva - va + u32(s + 20);
            // Skips the 16-byte directory header and the named entries (count at dir + 12, 8 bytes
            // each) to reach the first id entry. Its id is overwritten with 6, so the image is
            // still a valid DLL but no longer carries the message table type.
            const quint32 entry = dir + 16 + u16(dir + 12) * 8u;
            qToLittleEndian<quint32>(6, image.data() + entry);
            return image;
        }
    }
    // Reached only if no section holds the resource RVA; the image is then returned unchanged.
    ADD_FAILURE() << "no resource section";
    return image;
}

// A network whose "this computer" is ADMIN, with its message files written by each test.
class MessageFiles : public ::testing::Test
{
protected:
    // ADMIN and SRV1 both exist and share the CORP domain, so remote paths to SRV1 resolve to a
    // real machine and fail only because it is not this computer.
    MessageFiles()
    {
        net.setLocalMachine(QStringLiteral("ADMIN"));
        net.addDomain(kLanManProviderName, QStringLiteral("CORP"),
                      {QStringLiteral("ADMIN"), QStringLiteral("SRV1")});
        net.addMachine(QStringLiteral("ADMIN"));
        net.addMachine(QStringLiteral("SRV1"));
    }

    // Writes the built image onto the given machine's drive, creating parent folders first. It
    // returns the host path so tests can replace or delete the file later.
    QString writeDll(const QString &relative, const PeMessageDllSpec &spec = sampleSpec(),
                     const QString &machine = QStringLiteral("ADMIN"), QChar drive = u'C')
    {
        const QString file = net.driveFile(machine, relative, drive);
        QDir().mkpath(QFileInfo(file).path());
        QString reason;
        EXPECT_EQ(writeMessageDll(file, spec, &reason), ERROR_SUCCESS) << reason.toStdString();
        return file;
    }

    // Created on first use so that a test can change recheckAfter before the object exists.
    // Changes made after the first call to files(), load or format have no effect.
    NetworkMessageFiles &files()
    {
        if (!m_files)
            m_files = std::make_unique<NetworkMessageFiles>(net.open(), recheckAfter);
        return *m_files;
    }

    // Returns the handle even when loading fails, in which case it is 0 and both expectations
    // report it.
    ModuleHandle load(const QString &name)
    {
        ModuleHandle h = 0;
        EXPECT_EQ(files().loadLibraryAsDatafile(name, h), ERROR_SUCCESS) << name.toStdString();
        EXPECT_NE(h, 0u);
        return h;
    }

    // FORMAT_MESSAGE_ARGUMENT_ARRAY is always added. The views point into args, which lives until
    // formatMessage returns. lang 0 and bufferSize 0 are the values the succeeding cases use.
    FormattedMessage format(ModuleHandle h, std::uint32_t id, QStringList args = {},
                            std::uint32_t flags = kModule, std::uint16_t lang = 0,
                            std::uint32_t bufferSize = 0)
    {
        std::vector<QStringView> views(args.begin(), args.end());
        return files().formatMessage(flags | FORMAT_MESSAGE_ARGUMENT_ARRAY, h, id, lang, views, bufferSize);
    }

    NetworkFixture net;
    std::chrono::milliseconds recheckAfter = std::chrono::seconds(2);

private:
    std::unique_ptr<NetworkMessageFiles> m_files;
};

} // namespace

TEST_F(MessageFiles, FormatsByFullIdLanguageAndInserts)
{
    writeDll(QStringLiteral("WINDOWS/system32/app.dll"));
    const ModuleHandle h = load(QStringLiteral("C:\\WINDOWS\\system32\\app.dll"));
    const QStringList args{QStringLiteral("D:"), QStringLiteral("SRV1")};

    FormattedMessage m = format(h, 1, args);
    EXPECT_EQ(m.text, QStringLiteral("Disk D: is full on SRV1.\r\n"));
    // count is the length of the formatted text: 26 characters for "Disk D: is full on SRV1.\r\n".
    EXPECT_EQ(m.count, std::uint32_t(m.text.size()));
    EXPECT_EQ(format(h, 1, args, kModule, LangIdGerman).text,
              QStringLiteral("Datenträger D: auf SRV1 ist voll.\r\n"));
    EXPECT_EQ(format(h, kError, {QStringLiteral("Spooler")}).text,
              QStringLiteral("The service Spooler failed.\r\n"));
    EXPECT_EQ(format(h, 0x40000010).text, QStringLiteral("No inserts here.\r\n"));

    // The id is the whole 32 bits: its low word alone is another message.
    EXPECT_EQ(format(h, kError & 0xFFFF).error, ERROR_MR_MID_NOT_FOUND);
    // 0x040C is neither of the two languages in sampleSpec, so the id exists but not in that
    // language.
    EXPECT_EQ(format(h, 1, args, kModule, 0x040C).error, ERROR_RESOURCE_LANG_NOT_FOUND);
    // A buffer of 10 cannot hold the 26-character result.
    EXPECT_EQ(format(h, 1, args, kModule, 0, 10).error, ERROR_INSUFFICIENT_BUFFER);

    // Without arguments an insert fails, unless inserts are ignored.
    EXPECT_EQ(files().formatMessage(kModule, h, 1, 0, 0).error, ERROR_INVALID_PARAMETER);
    // With inserts ignored, no arguments are needed and %1 and %2 stay in the text as written.
    m = files().formatMessage(kModule | FORMAT_MESSAGE_IGNORE_INSERTS, h, 1, 0, 0);
    EXPECT_EQ(m.text, QStringLiteral("Disk %1 is full on %2.\r\n"));
    EXPECT_EQ(files().freeLibrary(h), ERROR_SUCCESS);
}

TEST_F(MessageFiles, SystemTableAnswersWhatTheModuleLacks)
{
    writeDll(QStringLiteral("WINDOWS/system32/app.dll"));
    QByteArray image;
    ASSERT_EQ(buildMessageDll(sampleSpec(), image), ERROR_SUCCESS);
    net.writeDriveFile(QStringLiteral("ADMIN"), QStringLiteral("WINDOWS/system32/plain.dll"),
                       withoutMessageTable(image));

    const ModuleHandle h = load(QStringLiteral("app.dll"));
    // The module has no entry for this id, and without the system flag nothing else is searched.
    EXPECT_EQ(format(h, ERROR_FILE_NOT_FOUND).error, ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(format(h, ERROR_FILE_NOT_FOUND, {}, kModuleSystem).text, systemMessage(ERROR_FILE_NOT_FOUND));
    // Id 1 also exists in the system table, but the module's own text comes first when both
    // sources are allowed.
    EXPECT_EQ(format(h, 1, {QStringLiteral("a"), QStringLiteral("b")}, kModuleSystem).text,
              QStringLiteral("Disk a is full on b.\r\n"));
    // An id found in neither the module nor the system table still fails with both flags set.
    EXPECT_EQ(format(h, 0x00012345, {}, kModuleSystem).error, ERROR_MR_MID_NOT_FOUND);
    // Handle 0 is accepted when only the system table is asked for.
    EXPECT_EQ(format(0, ERROR_ACCESS_DENIED, {}, FORMAT_MESSAGE_FROM_SYSTEM).text,
              systemMessage(ERROR_ACCESS_DENIED));

    // A DLL without a message table loads; formatting from it gives the table's code.
    const ModuleHandle plain = load(QStringLiteral("plain.dll"));
    // The loaded module answers with the resource-type code rather than a missing-id code, because
    // it has no message table at all.
    EXPECT_EQ(format(plain, 1).error, ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(format(plain, ERROR_ACCESS_DENIED, {}, kModuleSystem).text, systemMessage(ERROR_ACCESS_DENIED));
}

TEST_F(MessageFiles, FailuresGiveTheWindowsCodes)
{
    writeDll(QStringLiteral("WINDOWS/system32/app.dll"));
    writeDll(QStringLiteral("WINDOWS/system32/.dll")); // what a folder name with ".dll" added would find
    writeDll(QStringLiteral("WINDOWS/system32/remote.dll"), sampleSpec(), QStringLiteral("SRV1"));
    // Text that does not start with an MZ header is not an image. cut.dll starts with MZ but is
    // cut off after 72 bytes, so both fail as bad formats rather than as missing files.
    net.writeDriveFile(QStringLiteral("ADMIN"), QStringLiteral("WINDOWS/system32/text.dll"),
                       "just some text");
    net.writeDriveFile(QStringLiteral("ADMIN"), QStringLiteral("WINDOWS/system32/cut.dll"),
                       QByteArray("MZ", 2) + QByteArray(70, '\0'));

    // Each load must fail with the given code, reset the preset handle of 123 to 0, and leave the
    // same code as the last error.
    const struct
    {
        const char *path;
        WinError error;
    } cases[] = {
        {"C:\\WINDOWS\\system32\\missing.dll", ERROR_MOD_NOT_FOUND},
        {"D:\\WINDOWS\\system32\\app.dll", ERROR_MOD_NOT_FOUND},
        {"system32\\app.dll", ERROR_MOD_NOT_FOUND}, // relative
        {"\\\\SRV1\\C$\\WINDOWS\\system32\\remote.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\WINDOWS\\system32\\..\\..\\..\\x.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\WINDOWS\\system32", ERROR_MOD_NOT_FOUND}, // a folder
        {"C:\\WINDOWS\\system32\\", ERROR_MOD_NOT_FOUND},
        {"", ERROR_MOD_NOT_FOUND},
        {"C:\\WINDOWS\\system32\\text.dll", ERROR_BAD_EXE_FORMAT},
        {"cut.dll", ERROR_BAD_EXE_FORMAT},
    };
    for (const auto &c : cases) {
        ModuleHandle h = 123;
        EXPECT_EQ(files().loadLibraryAsDatafile(QString::fromUtf8(c.path), h), c.error) << c.path;
        EXPECT_EQ(h, 0u) << c.path;
        EXPECT_EQ(lastError(), c.error) << c.path;
    }
    ModuleHandle h = 0;
    // The detail text of the last error names the file that failed, here the bare name that
    // resolves to the text file.
    files().loadLibraryAsDatafile(QStringLiteral("text.dll"), h);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("text.dll"))) << lastErrorDetail().toStdString();

    // Handles: 0, unknown and freed ones are invalid everywhere.
    const ModuleHandle app = load(QStringLiteral("app.dll"));
    EXPECT_EQ(files().freeLibrary(0), ERROR_INVALID_HANDLE);
    // app + 2 is a value that no load returned, so it counts as unknown.
    EXPECT_EQ(files().freeLibrary(app + 2), ERROR_INVALID_HANDLE);
    EXPECT_EQ(format(0, 1).error, ERROR_INVALID_HANDLE);
    EXPECT_EQ(files().freeLibrary(app), ERROR_SUCCESS);
    // The first free drops the only reference, so a second free of the same handle fails.
    EXPECT_EQ(files().freeLibrary(app), ERROR_INVALID_HANDLE);
    EXPECT_EQ(format(app, 0x40000010).error, ERROR_INVALID_HANDLE);

    // A source flag is needed, and strings are not this interface's business.
    const ModuleHandle again = load(QStringLiteral("app.dll"));
    // flags 0 names neither a module nor the system table as the source.
    EXPECT_EQ(format(again, 0x40000010, {}, 0).error, ERROR_INVALID_PARAMETER);
    EXPECT_EQ(format(again, 0x40000010, {}, kModule | FORMAT_MESSAGE_FROM_STRING).error,
              ERROR_INVALID_PARAMETER);
}

TEST_F(MessageFiles, FindsBareNamesAndExpandedPathsOfThisComputer)
{
    // SystemRoot from the registry decides where a bare name is searched.
    net.setRegistry(QStringLiteral("ADMIN"), QStringLiteral("HKLM"),
                    QStringLiteral("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
                                   "\"SystemRoot\"=\"D:\\\\WINNT\"\r\n"));
    // The bare name is looked up in System32 under the registry's SystemRoot on drive D.
    // legacy.dll sits directly in SystemRoot and is still found by its bare name.
    writeDll(QStringLiteral("WINNT/System32/NetMsg.dll"), sampleSpec(), QStringLiteral("ADMIN"), u'D');
    writeDll(QStringLiteral("WINNT/legacy.dll"), sampleSpec(QStringLiteral("Legacy %1.\r\n")),
             QStringLiteral("ADMIN"), u'D');
    NetworkSystemInfo system(net.open());

    const ModuleHandle first = load(QStringLiteral("netmsg.dll"));
    // The lookup ignores case and surrounding spaces, adds ".dll" when there is no extension, and
    // resolves expanded variables and the local machine's D$ share. Each spelling must give the
    // same handle as the first load.
    for (const QString &name : {QStringLiteral("NETMSG"), QStringLiteral("  netmsg.dll  "),
                                system.expandEnvironmentStrings(u"%SystemRoot%\\system32\\netmsg.dll"),
                                system.expandEnvironmentStrings(u"%systemdrive%/winnt/SYSTEM32/netmsg.dll"),
                                QStringLiteral("\\\\admin\\D$\\WINNT\\system32\\netmsg.dll")}) {
        ModuleHandle h = 0;
        EXPECT_EQ(files().loadLibraryAsDatafile(name, h), ERROR_SUCCESS) << name.toStdString();
        EXPECT_EQ(h, first) << name.toStdString(); // one file, one module
    }
    // legacy.dll's message 1 has only %1, so the second argument is passed but unused.
    EXPECT_EQ(format(load(QStringLiteral("legacy.dll")), 1, {QStringLiteral("x"), QStringLiteral("y")}).text,
              QStringLiteral("Legacy x.\r\n"));
    ModuleHandle h = 0;
    // A trailing dot counts as an explicit empty extension, so ".dll" is not added and nothing is
    // found.
    EXPECT_EQ(files().loadLibraryAsDatafile(QStringLiteral("netmsg."), h),
              ERROR_MOD_NOT_FOUND); // "no extension"
}

TEST_F(MessageFiles, CacheSharesReadsAndSeesReplacedFiles)
{
    // Must be set before files() is first called, because the fixture passes it to the object it
    // creates.
    recheckAfter = std::chrono::milliseconds(0); // every load asks the disk whether the file changed
    const QString file = writeDll(QStringLiteral("WINDOWS/system32/app.dll"));
    const QString path = QStringLiteral("C:\\WINDOWS\\system32\\app.dll");
    const QStringList args{QStringLiteral("C:"), QStringLiteral("ADMIN")};

    // The event reader's pattern: load, format, free for every record.
    for (int i = 0; i < 50; ++i) {
        const ModuleHandle h = load(path);
        ASSERT_TRUE(format(h, 1, args).ok());
        ASSERT_EQ(files().freeLibrary(h), ERROR_SUCCESS);
    }
    // Fifty load/free cycles of one unchanged file read it from disk only once.
    EXPECT_EQ(files().fileReads(), 1u);

    // Handles count references.
    const ModuleHandle a = load(path);
    // Loading an already-loaded file returns the same handle and adds a reference.
    EXPECT_EQ(load(path), a);
    EXPECT_EQ(files().freeLibrary(a), ERROR_SUCCESS);
    // After one of its two references is freed, the handle still formats.
    EXPECT_TRUE(format(a, 1, args).ok());

    // A replaced file is read again; the module loaded before keeps its old table.
    writeDll(QStringLiteral("WINDOWS/system32/app.dll"), sampleSpec(QStringLiteral("New %1 %2.\r\n")));
    const ModuleHandle b = load(path);
    // The new content gets its own handle while the old handle stays live, which is why both are
    // freed below.
    EXPECT_NE(b, a);
    EXPECT_EQ(files().fileReads(), 2u);
    EXPECT_EQ(format(b, 1, args).text, QStringLiteral("New C: ADMIN.\r\n"));
    EXPECT_EQ(format(a, 1, args).text, QStringLiteral("Disk C: is full on ADMIN.\r\n"));
    EXPECT_EQ(files().freeLibrary(a), ERROR_SUCCESS);
    EXPECT_EQ(files().freeLibrary(b), ERROR_SUCCESS);

    // A file that went away is not served from the cache.
    ASSERT_TRUE(QFile::remove(file));
    ModuleHandle h = 0;
    // With recheckAfter at 0, the removal is noticed on the next load.
    EXPECT_EQ(files().loadLibraryAsDatafile(path, h), ERROR_MOD_NOT_FOUND);
}

TEST_F(MessageFiles, ThreadsLoadFormatAndFreeAtOnce)
{
    writeDll(QStringLiteral("WINDOWS/system32/a.dll"));
    writeDll(QStringLiteral("WINDOWS/system32/b.dll"), sampleSpec(QStringLiteral("B %1 %2.\r\n")));
    NetworkMessageFiles &mf = files();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // Odd threads use a.dll with the default text and even threads use b.dll. Each of the 4
    // threads makes 200 load/format/free cycles with no locking of its own.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const QString name = t % 2 ? QStringLiteral("a.dll") : QStringLiteral("b.dll");
            const QString expected =
                t % 2 ? QStringLiteral("Disk 1 is full on 2.\r\n") : QStringLiteral("B 1 2.\r\n");
            const QString one = QStringLiteral("1"), two = QStringLiteral("2");
            // The views refer to one and two, which outlive every formatMessage call in the loop.
            const QStringView args[] = {one, two};
            for (int i = 0; i < 200; ++i) {
                ModuleHandle h = 0;
                if (mf.loadLibraryAsDatafile(name, h) != ERROR_SUCCESS ||
                    mf.formatMessage(kModule, h, 1, 0, args, 0).text != expected ||
                    mf.freeLibrary(h) != ERROR_SUCCESS)
                    ++failures;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_LE(mf.fileReads(), 4u); // two files; a race may read one twice, never per record
}

// ---------------------------------------------------------------------------------------------

TEST(SystemInfo, EnvironmentComesFromRegistryMachineJsonAndDefaults)
{
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("admin"));
    net.addDomain(kLanManProviderName, QStringLiteral("CORP"),
                  {QStringLiteral("ADMIN"), QStringLiteral("WS1")});
    // The machine's JSON gives the current user's SID, which selects the ProfileList subkey below,
    // and environment values that override the registry.
    net.addMachine(QStringLiteral("ADMIN"), R"({"currentUserSid": "S-1-5-21-1-2-3-1001",
        "environment": {"ProgramFiles": "F:\\Apps", "Extra": "x"}})");
    net.setRegistry(
        QStringLiteral("ADMIN"), QStringLiteral("HKLM"),
        QStringLiteral(
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\r\n"
            "\"SystemRoot\"=\"d:\\\\WINNT\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList]\r\n"
            "\"ProfilesDirectory\"=%1\r\n\"AllUsersProfile\"=\"Everyone\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\"
            "S-1-5-21-1-2-3-1001]\r\n\"ProfileImagePath\"=%2\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\r\n"
            "\"ProgramFilesDir\"=\"D:\\\\Programme\"\r\n\"CommonFilesDir\"=\"D:"
            "\\\\Programme\\\\Gemeinsam\"\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment]\r\n"
            "\"TEMP\"=%3\r\n\"SystemRoot\"=\"ignored\"\r\n\"Extra\"=\"ignored too\"\r\n")
            .arg(hexExpand(u"%SystemDrive%\\Profiles"), hexExpand(u"%SystemDrive%\\Profiles\\bob"),
                 hexExpand(u"%SystemRoot%\\TEMP")));
    net.addMachine(QStringLiteral("WS1"), R"({"lastLoggedOnUser": "CORP\\alice"})");

    NetworkSystemInfo admin(net.open());
    // The local machine was set as "admin" but is reported in upper case.
    EXPECT_EQ(admin.computerName(), QStringLiteral("ADMIN"));
    // Names are looked up case-insensitively. SYSTEMDRIVE takes the drive of SystemRoot in upper
    // case. ALLUSERSPROFILE joins ProfilesDirectory with AllUsersProfile. The Session Manager
    // values for SystemRoot and Extra lose to the CurrentVersion key and to machine.json.
    const std::pair<const char16_t *, const char16_t *> expected[] = {
        {u"SystemRoot", u"d:\\WINNT"},
        {u"SYSTEMDRIVE", u"D:"},
        {u"windir", u"d:\\WINNT"},
        {u"ProgramFiles", u"F:\\Apps"}, // machine.json wins
        {u"CommonProgramFiles", u"D:\\Programme\\Gemeinsam"},
        {u"ALLUSERSPROFILE", u"D:\\Profiles\\Everyone"},
        {u"USERPROFILE", u"D:\\Profiles\\bob"},
        {u"computername", u"ADMIN"},
        {u"LOGONSERVER", u"\\\\ADMIN"},
        {u"TEMP", u"d:\\WINNT\\TEMP"},
        {u"Extra", u"x"},
    };
    for (const auto &[name, value] : expected)
        EXPECT_EQ(admin.environmentVariable(name), QString::fromUtf16(value))
            << QString::fromUtf16(name).toStdString();
    EXPECT_EQ(admin.environmentVariable(u"NoSuchVariable"), std::nullopt);
    EXPECT_EQ(admin.environmentVariable(u""), std::nullopt);

    // Without registry or variables: what Windows XP sets up.
    NetworkSystemInfo ws(net.open(QStringLiteral("\\\\ws1")));
    EXPECT_EQ(ws.computerName(), QStringLiteral("WS1"));
    const std::pair<const char16_t *, const char16_t *> defaults[] = {
        {u"SystemDrive", u"C:"},
        {u"SystemRoot", u"C:\\WINDOWS"},
        {u"ProgramFiles", u"C:\\Program Files"},
        {u"CommonProgramFiles", u"C:\\Program Files\\Common Files"},
        {u"ALLUSERSPROFILE", u"C:\\Documents and Settings\\All Users"},
        {u"USERPROFILE", u"C:\\Documents and Settings\\alice"},
        {u"COMPUTERNAME", u"WS1"},
    };
    for (const auto &[name, value] : defaults)
        EXPECT_EQ(ws.environmentVariable(name), QString::fromUtf16(value))
            << QString::fromUtf16(name).toStdString();
}

TEST(SystemInfo, ExpandEnvironmentStringsKeepsUnknownNames)
{
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("ADMIN"));
    net.addMachine(QStringLiteral("ADMIN"), R"({"environment": {"A": "%B%", "B": "b"}})");
    NetworkSystemInfo system(net.open());
    // Only a %name% pair that names a known variable is replaced. Unknown names, lone percent
    // signs and an empty pair are kept, and a value that itself contains %B% is not expanded a
    // second time.
    const std::pair<const char16_t *, const char16_t *> cases[] = {
        {u"%SystemRoot%\\system32\\netmsg.dll", u"C:\\WINDOWS\\system32\\netmsg.dll"},
        {u"%systemroot%;%ProgramFiles%\\x", u"C:\\WINDOWS;C:\\Program Files\\x"},
        {u"%NOSUCH%\\x.dll", u"%NOSUCH%\\x.dll"},
        {u"100% sure", u"100% sure"},
        {u"%%", u"%%"},
        {u"%A%", u"%B%"}, // a value is not expanded again
        {u"", u""},
        {u"no variables", u"no variables"},
    };
    for (const auto &[text, result] : cases)
        EXPECT_EQ(system.expandEnvironmentStrings(QString::fromUtf16(text)), QString::fromUtf16(result))
            << QString::fromUtf16(text).toStdString();
}

TEST(SystemInfo, ComputerNameIsTheNetBiosName)
{
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("workstation-of-the-lab"));
    net.addMachine(QStringLiteral("WORKSTATION-OF-THE-LAB"));
    // The reported name is the first 15 characters of the machine name, in upper case.
    EXPECT_EQ(NetworkSystemInfo(net.open()).computerName(), QStringLiteral("WORKSTATION-OF-"));

    SystemLocalInfo local;
    // The local computer name is derived from the host name's first dot-separated label, cut to 15
    // characters and upper-cased.
    const QString host = QSysInfo::machineHostName().section(u'.', 0, 0).left(15).toUpper();
    EXPECT_EQ(local.computerName(), host);
    // COMPUTERNAME falls back to the derived name when the process has no such variable. Lookup is
    // case-insensitive, so "path" finds PATH.
    EXPECT_EQ(local.environmentVariable(u"COMPUTERNAME"), qEnvironmentVariable("COMPUTERNAME", host));
    EXPECT_EQ(local.environmentVariable(u"path"), qEnvironmentVariable("PATH"));
    EXPECT_EQ(local.expandEnvironmentStrings(u"%NoSuchVariableHere%"),
              QStringLiteral("%NoSuchVariableHere%"));
}

namespace {

// Sets TZ for one test and puts the old value back.
class TzGuard
{
public:
    explicit TzGuard(const char *tz)
    {
        // Records whether TZ was set at all, so the destructor can tell an empty value from an
        // absent one.
        if (const char *old = std::getenv("TZ")) {
            m_old = old;
            m_hadOld = true;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TzGuard()
    {
        if (m_hadOld)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

// Seconds since the epoch for a UTC calendar time, with the hour defaulting to noon. timegm reads
// the fields as UTC, not local time.
std::int64_t utc(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}

} // namespace

TEST(SystemInfo, TimeZoneFollowsThisMachinesRules)
{
    // bias is in minutes west of UTC, so CET at UTC+1 has -60. The transitions hold the POSIX
    // rule's month, weekday and week of the month, with an hour of 2 unless the rule gives "/3".
    // Zones without daylight time have empty transitions and a daylight bias of 0.
    const struct
    {
        const char *tz;
        std::int32_t bias;
        std::int32_t daylightBias;
        const char *standardName;
        const char *daylightName;
        TimeZoneTransition daylightDate;
        TimeZoneTransition standardDate;
    } zones[] = {
        {"UTC0", 0, 0, "UTC", "UTC", {}, {}},
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, "CET", "CEST", {3, 0, 5, 2, 0, 0}, {10, 0, 5, 3, 0, 0}},
        {"EST5EDT,M3.2.0,M11.1.0", 300, -60, "EST", "EDT", {3, 0, 2, 2, 0, 0}, {11, 0, 1, 2, 0, 0}},
        // Southern hemisphere: daylight time spans the turn of the year.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, "AEST", "AEDT", {10, 0, 1, 2, 0, 0}, {4, 0, 1, 3, 0, 0}},
        {"<+0530>-5:30", -330, 0, "+0530", "+0530", {}, {}},
    };
    SystemLocalInfo local;
    for (const auto &z : zones) {
        SCOPED_TRACE(z.tz);
        TzGuard guard(z.tz);
        const TimeZoneInformation info = local.timeZone();
        EXPECT_EQ(info.bias, z.bias);
        EXPECT_EQ(info.standardBias, 0);
        EXPECT_EQ(info.daylightBias, z.daylightBias);
        EXPECT_EQ(info.standardName, QString::fromLatin1(z.standardName));
        EXPECT_EQ(info.daylightName, QString::fromLatin1(z.daylightName));
        EXPECT_EQ(info.daylightDate, z.daylightDate);
        EXPECT_EQ(info.standardDate, z.standardDate);

        // Which of the two is in force now, and the bias the reader applies, agree with the clock.
        const int nowOffset = local.utcOffsetSecondsAt(std::time(nullptr));
        // currentBias is in minutes west, so minus 60 times it gives seconds east. For example,
        // CET in winter gives -(-60) * 60 = 3600.
        EXPECT_EQ(-info.currentBias() * 60, nowOffset);
        // A zone with no daylight bias reports UNKNOWN. Otherwise the result is STANDARD when the
        // clock's offset equals the standard one, for example 3600 for CET, and DAYLIGHT
        // otherwise.
        if (z.daylightBias == 0)
            EXPECT_EQ(info.result, TIME_ZONE_ID_UNKNOWN);
        else
            EXPECT_EQ(info.result, nowOffset == -z.bias * 60 ? TIME_ZONE_ID_STANDARD : TIME_ZONE_ID_DAYLIGHT);
    }
}

TEST(SystemInfo, OffsetIsTheOneInForceAtThatInstant)
{
    // In 2024 CET switches at 01:00 UTC on 31 March and on 27 October (02:00 and 03:00 local). The
    // March pair brackets the change by one second, and the October instant is the first second
    // back on +1h. AEST in January is in daylight time at 11 hours (39600).
    const struct
    {
        const char *tz;
        std::int64_t at;
        int offset;
    } cases[] = {
        {"UTC0", utc(2024, 7, 1), 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 1, 15), 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 7, 1), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 3, 31, 0, 59, 59), 3600}, // the second before the change
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 3, 31, 1, 0, 0), 7200},
        {"CET-1CEST,M3.5.0,M10.5.0/3", utc(2024, 10, 27, 1, 0, 0), 3600},
        {"Europe/Berlin", utc(2005, 8, 1), 7200}, // the tz database, with an older date
        {"Europe/Berlin", utc(2005, 12, 1), 3600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2024, 1, 15), 39600},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", utc(2024, 7, 1), 36000},
    };
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("ADMIN"));
    net.addMachine(QStringLiteral("ADMIN"));
    // A network machine's offsets follow the TZ of this process, which each case sets through the
    // guard.
    NetworkSystemInfo system(net.open());
    for (const auto &c : cases) {
        TzGuard guard(c.tz);
        EXPECT_EQ(system.utcOffsetSecondsAt(c.at), c.offset) << c.tz << " at " << c.at;
    }
}

// Ids and categories are small numbers that the system table has too: a source's second message
// file is searched before the system table, and a category is never a system text.
TEST_F(MessageFiles, EventTextsComeFromEveryFileOfTheSourceBeforeTheSystemTable)
{
    PeMessageDllSpec first, second;
    first.languages.push_back({LangIdEnglishUs, {{1, QStringLiteral("Disks\r\n")}}});
    second.languages.push_back(
        {LangIdEnglishUs, {{ERROR_ACCESS_DENIED, QStringLiteral("Door %1 stays shut.\r\n")}}});
    writeDll(QStringLiteral("first.dll"), first);
    writeDll(QStringLiteral("second.dll"), second);
    net.setRegistry(QStringLiteral("ADMIN"), QStringLiteral("HKLM"),
                    QStringLiteral("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\"
                                   "Application\\Gate]\r\n"
                                   "\"EventMessageFile\"=\"C:\\\\first.dll;C:\\\\second.dll\"\r\n"
                                   "\"CategoryMessageFile\"=\"C:\\\\first.dll\"\r\n"));
    EventMessages messages(networkServices(net.open()));

    const QString door = QStringLiteral("north");
    const QStringView inserts[] = {door};
    QString text, reason;
    // Message 5 is missing from first.dll, so it is found in second.dll, the next file in
    // EventMessageFile, and not in the system table.
    EXPECT_EQ(messages.message(u"Application", u"Gate", ERROR_ACCESS_DENIED, inserts, text, &reason),
              ERROR_SUCCESS)
        << reason.toStdString();
    EXPECT_EQ(text, QStringLiteral("Door north stays shut.\r\n"));

    EXPECT_EQ(messages.category(u"Application", u"Gate", 1, text), ERROR_SUCCESS);
    // The category text comes back without the trailing "\r\n" stored in the table.
    EXPECT_EQ(text, QStringLiteral("Disks"));
    // first.dll has no category 2, and the call fails with an empty text instead of falling back
    // to the system table.
    EXPECT_EQ(messages.category(u"Application", u"Gate", ERROR_FILE_NOT_FOUND, text), ERROR_MR_MID_NOT_FOUND);
    EXPECT_TRUE(text.isEmpty()) << text.toStdString();
}

// "%%n" in a formatted message (usually from an insert) names a text of the source's parameter
// file, or of the system table when the source has none, as the event viewer shows it.
TEST_F(MessageFiles, EventTextsTakeParameterTextsForDoublePercentNumbers)
{
    PeMessageDllSpec audit, parameters;
    // %n in the message gives the "\r\n" that ends each expected text.
    audit.languages.push_back({LangIdEnglishUs, {{529, QStringLiteral("Logon failed: %1 (%2)%n")}}});
    parameters.languages.push_back({LangIdEnglishUs, {{2301, QStringLiteral("Wrong password.\r\n")}}});
    writeDll(QStringLiteral("audit.dll"), audit);
    writeDll(QStringLiteral("params.dll"), parameters);
    const QString key = QStringLiteral("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\"
                                       "Security\\%1]\r\n\"EventMessageFile\"=\"C:\\\\audit.dll\"\r\n");
    net.setRegistry(QStringLiteral("ADMIN"), QStringLiteral("HKLM"),
                    key.arg(QStringLiteral("Audit")) +
                        QStringLiteral("\"ParameterMessageFile\"=\"C:\\\\params.dll\"\r\n\r\n") +
                        key.arg(QStringLiteral("Plain")));
    EventMessages messages(networkServices(net.open()));

    // In the Audit cases, %%2301 becomes the parameter file's text without its line break. %%9999
    // is not in the file and %% has no number, so both stay as written, and so does a number too
    // long for 32 bits. Plain has no parameter file, so %%5 is taken from the system table and
    // %%2301 stays as written.
    const struct
    {
        const char16_t *source;
        const char16_t *first;
        const char16_t *second;
        QString text;
    } cases[] = {
        {u"Audit", u"%%2301", u"bob", QStringLiteral("Logon failed: Wrong password. (bob)\r\n")},
        {u"Audit", u"%%9999", u"%%", QStringLiteral("Logon failed: %%9999 (%%)\r\n")},
        {u"Audit", u"%%99999999999999999999", u"x",
         QStringLiteral("Logon failed: %%99999999999999999999 (x)\r\n")},
        {u"Plain", u"%%5", u"%%2301", QStringLiteral("Logon failed: Access was denied. (%%2301)\r\n")},
    };
    for (const auto &c : cases) {
        const QStringView inserts[] = {c.first, c.second};
        QString text, reason;
        EXPECT_EQ(messages.message(u"Security", c.source, 529, inserts, text, &reason), ERROR_SUCCESS)
            << reason.toStdString();
        EXPECT_EQ(text, c.text) << QString::fromUtf16(c.first).toStdString();
    }
}
