// The demo network: the same seed gives the same bytes, and the folder holds what the services
// and the walk expect (providers, computers, logs readable with their message files).
#include "PeerTools.h"
#include "platform/DemoNetwork.h"
#include "platform/EvtFile.h"
#include "platform/NetworkFolder.h"
#include "platform/PeMessageTable.h"
#include "platform/RegFile.h"
#include "platform/Sid.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace quorvex::platform;

namespace {

// Maps each file under root, hidden files and subfolders included, to its bytes, keyed by its path
// relative to root (e.g. "machines/DC01/machine.json"). Two trees written to different temporary
// folders can then be compared file by file. A file that fails to open adds a test failure but
// still gets an entry.
std::map<QString, QByteArray> readTree(const QString &root)
{
    std::map<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        files[QDir(root).relativeFilePath(path)] = f.readAll();
    }
    return files;
}

// Writes a demo network with these machine and event counts and this seed. A failure is reported
// with the writer's error text, and the code is still returned so that callers can ASSERT on it
// and stop.
WinError write(const QString &dir, int machines, int events, quint64 seed)
{
    DemoNetworkOptions o;
    o.machines = machines;
    o.eventsPerMachine = events;
    o.seed = seed;
    o.modernComputers = 0; // .evt logs only: the checks below read them as such
    QString error;
    const WinError e = writeDemoNetwork(dir, o, &error);
    EXPECT_EQ(e, ERROR_SUCCESS) << error.toStdString();
    return e;
}

// The demo's network, written once for the tests that only read it.
class DemoNetworkFolder : public ::testing::Test
{
protected:
    // Events per machine in the shared folder. The log test expects each machine other than DC01
    // to hold exactly this many records across its unwrapped logs.
    static constexpr int kEvents = 150;

    // Runs once before the suite's tests and writes 12 machines with kEvents events each, seed 5.
    // s_dir is a raw pointer so the folder lives until TearDownTestSuite deletes it, and
    // QTemporaryDir's destructor then removes it.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_EQ(write(s_dir->path(), 12, kEvents, 5), ERROR_SUCCESS);
        QString error;
        s_folder = NetworkFolder::open(s_dir->path(), &error);
        ASSERT_TRUE(s_folder) << error.toStdString();
    }
    static void TearDownTestSuite()
    {
        // The opened folder is released first, and only then is s_dir deleted, which removes the
        // files on disk.
        s_folder.reset();
        delete s_dir;
    }

    static QTemporaryDir *s_dir;
    static std::shared_ptr<const NetworkFolder> s_folder;
};
// Out-of-class definitions of the statics. Both start empty and are set only in SetUpTestSuite.
QTemporaryDir *DemoNetworkFolder::s_dir = nullptr;
std::shared_ptr<const NetworkFolder> DemoNetworkFolder::s_folder;

// A registry value's Windows paths, one per ';', with %SystemRoot% as the computer has it.
QStringList windowsPaths(const RegKey &source, QStringView value)
{
    // A missing value gives an empty list. A present but empty value gives one empty string,
    // because split keeps empty parts.
    const RegValue *v = source.findValue(value);
    if (!v)
        return {};
    EXPECT_EQ(v->type, REG_EXPAND_SZ) << value.toString().toStdString();
    QString text = v->toString();
    // E.g. "%SystemRoot%\system32\a.dll;%systemroot%\b.dll" becomes "C:\WINDOWS\system32\a.dll"
    // and "C:\WINDOWS\b.dll". The match ignores case, so the lowercase spelling is replaced too.
    text.replace(QStringLiteral("%SystemRoot%"), QStringLiteral("C:\\WINDOWS"), Qt::CaseInsensitive);
    return text.split(u';');
}

} // namespace

// Writes three networks of 7 machines and 80 events each: a and b with seed 42, c with seed 43.
TEST(DemoNetwork, SameSeedGivesTheSameBytesAnotherSeedDiffers)
{
    QTemporaryDir a, b, c;
    ASSERT_EQ(write(a.path(), 7, 80, 42), ERROR_SUCCESS);
    ASSERT_EQ(write(b.path(), 7, 80, 42), ERROR_SUCCESS);
    ASSERT_EQ(write(c.path(), 7, 80, 43), ERROR_SUCCESS);
    const auto first = readTree(a.path());
    const auto second = readTree(b.path());
    const auto other = readTree(c.path());
    // Requires more than 50 files, so that the byte comparison below covers a real tree and is not
    // vacuous.
    ASSERT_GT(first.size(), 50u);
    ASSERT_EQ(first.size(), second.size());
    for (const auto &[path, bytes] : first) {
        ASSERT_TRUE(second.count(path)) << path.toStdString();
        EXPECT_TRUE(second.at(path) == bytes) << path.toStdString();
    }
    int differing = 0;
    for (const auto &[path, bytes] : first)
        differing += other.count(path) && other.at(path) != bytes;
    EXPECT_GT(differing, 20);
}

TEST(DemoNetwork, RefusesFoldersThatHoldAnythingAndBadOptions)
{
    QTemporaryDir dir;
    // A single hidden file makes the folder count as not empty. The writer must refuse with
    // ERROR_DIR_NOT_EMPTY, name the folder in its error, and leave .keep as the only entry.
    const QString hidden = dir.filePath(QStringLiteral(".keep"));
    QFile f(hidden);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();
    QString error;
    EXPECT_EQ(writeDemoNetwork(dir.path(), {}, &error), ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(error.contains(dir.path())) << error.toStdString();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral(".keep")});
    // Passing the file itself instead of a folder gives ERROR_DIRECTORY.
    EXPECT_EQ(writeDemoNetwork(hidden, {}, &error), ERROR_DIRECTORY);

    struct Case
    {
        int machines;
        int events;
        const char *local;
        WinError code;
    };
    // Each case breaks one option: zero machines, negative events, an empty local name, a name
    // holding a backslash, or a generated computer's name. "dc01" is lowercase yet must still
    // clash, so the name check ignores case.
    const Case cases[] = {{0, 10, "ADMINPC", ERROR_INVALID_PARAMETER},
                          {3, -1, "ADMINPC", ERROR_INVALID_PARAMETER},
                          {3, 10, "", ERROR_INVALID_NAME},
                          {3, 10, "BAD\\NAME", ERROR_INVALID_NAME},
                          {3, 10, "dc01", ERROR_INVALID_NAME}}; // another computer's name
    for (const Case &c : cases) {
        DemoNetworkOptions o;
        o.machines = c.machines;
        o.eventsPerMachine = c.events;
        o.localMachine = QString::fromLatin1(c.local);
        const QString target = dir.filePath(QStringLiteral("new"));
        EXPECT_EQ(writeDemoNetwork(target, o, &error), c.code) << c.local << ' ' << c.machines;
        // A refused call must not create the target folder, so no partial network is left behind.
        EXPECT_FALSE(QFileInfo::exists(target));
    }

    // An empty folder is taken, and the smallest network is the admin computer alone.
    QTemporaryDir empty;
    DemoNetworkOptions one;
    one.machines = 1;
    one.eventsPerMachine = 0;
    DemoNetworkSummary summary;
    // The summary must report 1 machine and 0 events, and the result must open as a network
    // folder.
    EXPECT_EQ(writeDemoNetwork(empty.path(), one, &error, {}, &summary), ERROR_SUCCESS)
        << error.toStdString();
    EXPECT_EQ(summary.machines, 1);
    EXPECT_EQ(summary.events, 0u);
    EXPECT_TRUE(NetworkFolder::open(empty.path(), &error)) << error.toStdString();
}

TEST_F(DemoNetworkFolder, NetworkJsonHoldsTheProvidersDomainsAndComputers)
{
    // check() returns a list of complaints, and it must be empty. On failure the complaints are
    // printed one per line.
    EXPECT_TRUE(s_folder->check().isEmpty()) << s_folder->check().join(u'\n').toStdString();
    EXPECT_EQ(s_folder->localMachine(), QStringLiteral("ADMINPC"));
    const QList<NetProvider> &providers = s_folder->providers();
    // Provider 0 is LanMan with corp (a domain with a DNS name) and lab (a workgroup). Provider 1
    // fails to open with ERROR_NO_NETWORK. Provider 2 has another net type and no domains.
    ASSERT_EQ(providers.size(), 3);
    EXPECT_EQ(providers[0].name, kLanManProviderName);
    ASSERT_EQ(providers[0].domains.size(), 2);
    const NetDomain &corp = providers[0].domains[0];
    const NetDomain &lab = providers[0].domains[1];
    EXPECT_FALSE(corp.workgroup);
    EXPECT_EQ(corp.dnsName, QStringLiteral("corp.example.com"));
    for (const char *name : {"DC01", "SRV01", "SRV02", "ADMINPC", "WS001"})
        EXPECT_TRUE(corp.computers.contains(QLatin1String(name))) << name;
    EXPECT_TRUE(lab.workgroup);
    EXPECT_FALSE(lab.computers.isEmpty());
    EXPECT_EQ(providers[1].errors.openError, ERROR_NO_NETWORK);
    EXPECT_NE(providers[2].netType, WNNC_NET_LANMAN);
    EXPECT_TRUE(providers[2].domains.isEmpty());

    // The two domains' computers, sorted, must equal machineNames() exactly, 12 names in all.
    QStringList listed = corp.computers + lab.computers;
    listed.sort();
    EXPECT_EQ(listed, s_folder->machineNames());
    ASSERT_EQ(listed.size(), 12);

    int down = 0, refusing = 0;
    std::set<quint32> addresses;
    for (const QString &name : listed) {
        QString error;
        const auto m = s_folder->machine(name, &error);
        ASSERT_TRUE(m && m->described) << error.toStdString();
        ASSERT_TRUE(m->ipv4);
        // Network byte order: 10, 0, 0 are the first three bytes in memory.
        EXPECT_EQ(*m->ipv4 & 0xFFFFFFu, 0x00000Au) << "10.0.0.x: " << name.toStdString();
        addresses.insert(*m->ipv4);
        EXPECT_FALSE(m->fqdn.isEmpty());
        // Across the 12 machines, exactly one must not answer ping, exactly one must refuse
        // registry access, and all 12 addresses must be distinct.
        down += !m->answersPing;
        refusing += m->registry == RegistryAccess::Refused;
        EXPECT_TRUE(sidFromString(m->currentUserSid)) << m->currentUserSid.toStdString();
    }
    EXPECT_EQ(addresses.size(), 12u);
    EXPECT_EQ(down, 1);
    EXPECT_EQ(refusing, 1);
    EXPECT_EQ(s_folder->machine(u"DC01")->domainRole, QStringLiteral("primaryDomainController"));
}

TEST_F(DemoNetworkFolder, RegistryHoldsWhatTheServicesRead)
{
    const auto admin = s_folder->machine(u"ADMINPC");
    // All three hives load into one Registry, so keys below are looked up by paths that start with
    // HKLM or HKU.
    Registry reg;
    for (RegRoot root : {RegRoot::LocalMachine, RegRoot::Users, RegRoot::ClassesRoot}) {
        const RegReadResult r = loadRegFile(s_folder->registryFile(*admin, root), reg);
        ASSERT_TRUE(r.ok()) << r.reason.toStdString();
        EXPECT_TRUE(r.issues.isEmpty());
    }
    struct Want
    {
        const char *key;
        const char *value;
        const char *data;
    };
    // Data is compared as stored, so REG_EXPAND_SZ text such as "%SystemRoot%" is expected
    // unexpanded.
    const Want wants[] = {
        {R"(HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion)", "SystemRoot", R"(C:\WINDOWS)"},
        {R"(HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion)", "CurrentBuildNumber", "2600"},
        {R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion)", "ProgramFilesDir", R"(C:\Program Files)"},
        {R"(HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment)", "windir", "%SystemRoot%"},
        {R"(HKLM\SYSTEM\CurrentControlSet\Services\EventLog)", "ImagePath",
         R"(%SystemRoot%\system32\services.exe)"},
    };
    for (const Want &w : wants) {
        const RegKey *k = reg.findKey(QString::fromLatin1(w.key));
        ASSERT_TRUE(k) << w.key;
        const RegValue *v = k->findValue(QString::fromLatin1(w.value));
        ASSERT_TRUE(v) << w.value;
        EXPECT_EQ(v->toString(), QString::fromLatin1(w.data));
    }
    // The profile key and the per-user Environment key are both found through machine.json's
    // currentUserSid, which ties that SID to the registry.
    const RegKey *profile =
        reg.findKey(QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") +
                    admin->currentUserSid);
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->findValue(u"ProfileImagePath"));
    const RegKey *env =
        reg.findKey(QStringLiteral("HKU\\") + admin->currentUserSid + QStringLiteral("\\Environment"));
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->findValue(u"TEMP") && env->findValue(u"TMP"));
}

TEST_F(DemoNetworkFolder, LogsAreReadableAndEveryEventHasItsMessageFiles)
{
    // wrapped counts logs across the whole network that carry the wrap flag. lackedInFirstFile
    // counts events whose text is absent from the first of several message files.
    int wrapped = 0;
    int lackedInFirstFile = 0;
    std::set<QString> sourcesOnServers;
    std::set<QString> sourcesOnAdmin;
    for (const QString &name : s_folder->machineNames()) {
        const auto m = s_folder->machine(name);
        QStringList logs = s_folder->logNames(*m);
        QStringList want{QStringLiteral("Application"), QStringLiteral("Security"), QStringLiteral("System")};
        // Log names come back in alphabetical order, so DC01's extra "Directory Service" log is
        // expected second.
        if (name == u"DC01")
            want.insert(1, QStringLiteral("Directory Service"));
        EXPECT_EQ(logs, want) << name.toStdString();

        Registry reg;
        ASSERT_TRUE(loadRegFile(s_folder->registryFile(*m, RegRoot::LocalMachine), reg).ok());
        std::map<QString, PeMessageTable> tables;
        // Caches each message DLL by its Windows path for this machine, so each file is loaded
        // once. A file that fails to load is reported on its first use.
        auto table = [&](const QString &windowsPath) -> const PeMessageTable & {
            auto it = tables.find(windowsPath);
            if (it == tables.end()) {
                const QString file = s_folder->drivePath(*m, windowsPath);
                it = tables.emplace(windowsPath, PeMessageTable::load(file)).first;
                EXPECT_TRUE(it->second.isValid()) << file.toStdString();
            }
            return it->second;
        };
        // True when the DLL has a text for this ID in language 0.
        auto has = [&](const QString &path, quint32 id) {
            QString text;
            return table(path).lookup(id, 0, text) == ERROR_SUCCESS;
        };

        quint64 records = 0;
        for (const QString &log : logs) {
            EvtReader reader;
            ASSERT_EQ(reader.open(s_folder->logFile(*m, log)), ERROR_SUCCESS)
                << reader.errorText().toStdString();
            // A wrapped log has overwritten its first records, so its oldest record number must
            // exceed 1.
            const bool isWrapped = reader.header().flags & ELF_LOGFILE_HEADER_WRAP;
            if (isWrapped) {
                ++wrapped;
                EXPECT_GT(reader.header().oldestRecordNumber, 1u);
            }
            const RegKey *logKey =
                reg.findKey(QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + log);
            ASSERT_TRUE(logKey) << log.toStdString();
            // The log's MaxSize registry value must equal the maxSize in the file header.
            EXPECT_EQ(logKey->findValue(u"MaxSize")->toDword(), reader.header().maxSize);
            EvtRecord r;
            quint32 previous = 0;
            quint32 count = 0;
            WinError e;
            // Records come out in order of time, so timeGenerated never decreases. Reading stops
            // with ERROR_HANDLE_EOF, which is checked after the loop.
            while ((e = reader.readNext(r)) == ERROR_SUCCESS) {
                ++count;
                EXPECT_GE(r.timeGenerated, previous);
                previous = r.timeGenerated;
                EXPECT_EQ(r.computerName, name);
                EXPECT_TRUE(r.sid.isEmpty() || isValidSid(r.sid));
                // The top two bits of the event ID select the expected type. E.g. 0xC0000010 >> 30
                // is 3, so the record must be EVENTLOG_ERROR_TYPE. Outside Security, severity 0 is
                // not allowed. Security records must instead be audit success or audit failure.
                const quint32 severity = r.eventId >> 30;
                if (log != u"Security") {
                    const quint16 types[] = {EVENTLOG_SUCCESS, EVENTLOG_INFORMATION_TYPE,
                                             EVENTLOG_WARNING_TYPE, EVENTLOG_ERROR_TYPE};
                    EXPECT_EQ(r.eventType, types[severity]) << Qt::hex << r.eventId;
                    EXPECT_NE(severity, 0u);
                } else {
                    EXPECT_TRUE(r.eventType == EVENTLOG_AUDIT_SUCCESS ||
                                r.eventType == EVENTLOG_AUDIT_FAILURE);
                }
                if (m->domainRole == u"memberServer")
                    sourcesOnServers.insert(r.sourceName);
                if (name == u"ADMINPC")
                    sourcesOnAdmin.insert(r.sourceName);

                // Each record's source must be a subkey of the log's key in this same machine's
                // registry.
                const RegKey *source = logKey->findSubkey(r.sourceName);
                ASSERT_TRUE(source) << name.toStdString() << ' ' << r.sourceName.toStdString();
                const QStringList files = windowsPaths(*source, u"EventMessageFile");
                ASSERT_FALSE(files.isEmpty());
                // The event passes if any file in the ';' list has its ID.
                bool found = false;
                for (const QString &file : files)
                    found = found || has(file, r.eventId);
                EXPECT_TRUE(found) << r.sourceName.toStdString() << ' ' << Qt::hex << r.eventId;
                // Counts events with several files whose ID is missing from the first one. At
                // least one such event must occur, which proves lookup has to go on to later
                // files.
                lackedInFirstFile += files.size() > 1 && !has(files.first(), r.eventId);
                // A nonzero category needs exactly one category file. It must not exceed
                // CategoryCount, which reads as 0 when the value is missing, and it must have a
                // text in that file.
                if (r.eventCategory) {
                    const QStringList categories = windowsPaths(*source, u"CategoryMessageFile");
                    ASSERT_EQ(categories.size(), 1) << r.sourceName.toStdString();
                    EXPECT_LE(r.eventCategory, source->findValue(u"CategoryCount")->toDword().value_or(0));
                    EXPECT_TRUE(has(categories.first(), r.eventCategory));
                }
                for (const QString &s : r.strings) {
                    // An insert string such as "%%1234" refers to parameter message 1234 in the
                    // source's single ParameterMessageFile.
                    if (s.startsWith(QStringLiteral("%%"))) {
                        const QStringList parameters = windowsPaths(*source, u"ParameterMessageFile");
                        ASSERT_EQ(parameters.size(), 1);
                        EXPECT_TRUE(has(parameters.first(), s.mid(2).toUInt()));
                    }
                }
            }
            EXPECT_EQ(e, ERROR_HANDLE_EOF);
            // Every record counted in the header must have been read back.
            EXPECT_EQ(count, reader.header().recordCount());
            // Wrapped logs have dropped records, so they are left out of the per-machine total.
            if (!isWrapped)
                records += count;
        }
        // DC01 is left out. Every other machine's unwrapped logs must hold exactly kEvents
        // records.
        if (name != u"DC01") {
            EXPECT_EQ(records, quint64(kEvents)) << name.toStdString();
        }
    }
    // Exactly one log in the whole network wraps.
    EXPECT_EQ(wrapped, 1);
    EXPECT_GT(lackedInFirstFile, 0);

    // The backup source writes on the servers but is unknown on the admin computer, so reading a
    // server's log from there lacks its texts.
    EXPECT_TRUE(sourcesOnServers.count(QStringLiteral("NightShift Backup")));
    EXPECT_FALSE(sourcesOnAdmin.count(QStringLiteral("NightShift Backup")));
    Registry adminReg;
    ASSERT_TRUE(
        loadRegFile(s_folder->registryFile(*s_folder->machine(u"ADMINPC"), RegRoot::LocalMachine), adminReg)
            .ok());
    EXPECT_FALSE(adminReg.findKey(
        u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\NightShift Backup"));
    EXPECT_TRUE(
        adminReg.findKey(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\DataVaultSQL"));
}

TEST_F(DemoNetworkFolder, PeerToolsReadTheLogsAndTheMessageDlls)
{
    // libevt cannot follow a ring tail padded with 0x27 words, so the wrapped log is left to our reader.
    const auto dc = s_folder->machine(u"DC01");
    // For each unwrapped DC01 log, evtexport must exit 0 and print one "Event number" per record
    // in the header's count. Each of those records must name DC01 as its computer.
    for (const QString &name : s_folder->logNames(*dc)) {
        const QString log = s_folder->logFile(*dc, name);
        EvtReader reader;
        ASSERT_EQ(reader.open(log), ERROR_SUCCESS);
        if (reader.header().flags & ELF_LOGFILE_HEADER_WRAP)
            continue;
        const quorvex::test::ToolResult exported = quorvex::test::runTool(
            quorvex::test::requireTool(QStringLiteral("evtexport"), "libevt-utils"), {log});
        ASSERT_EQ(exported.exitCode, 0) << exported.err.toStdString();
        EXPECT_EQ(quint32(exported.out.count("Event number")), reader.header().recordCount())
            << name.toStdString();
        EXPECT_EQ(exported.out.count("Computer name\t\t\t: DC01\n"), exported.out.count("Event number"));
    }

    // For each path argument, the script prints True when the DLL's resource directory has a type
    // with id 11. Any pefile error makes the script exit nonzero.
    const QString script = QStringLiteral("import pefile, sys\n"
                                          "for path in sys.argv[1:]:\n"
                                          "    pe = pefile.PE(path)\n"
                                          "    types = [e.id for e in pe.DIRECTORY_ENTRY_RESOURCE.entries]\n"
                                          "    print(11 in types)\n");
    QStringList args{QStringLiteral("-c"), script};
    QDirIterator it(s_dir->filePath(QStringLiteral("machines/DC01/drives")), {QStringLiteral("*.dll")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        args << it.next();
    // The arguments begin with "-c" and the script, so more than 8 means at least 7 DLLs were
    // found.
    ASSERT_GT(args.size(), 8);
    const quorvex::test::ToolResult pe = quorvex::test::runTool(quorvex::test::debianPython(), args);
    ASSERT_EQ(pe.exitCode, 0) << pe.err.toStdString();
    // Expects one "True" line per DLL, that is, the argument count minus the two leading
    // arguments.
    EXPECT_EQ(pe.out.count("True\n"), args.size() - 2) << pe.out.toStdString();
}
