#include "platform/DemoNetwork.h"

#include "platform/EvtFile.h"
#include "platform/NetworkFolder.h"
#include "platform/PeMessageTable.h"
#include "platform/RegFile.h"
#include "platform/Sid.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <span>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvex::platform {

namespace {

// ---- randomness: splitmix64, the same numbers on every machine

quint64 mix64(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class Rng
{
public:
    explicit Rng(quint64 seed)
        : m_state(seed)
    {}
    quint64 next()
    {
        m_state += 0x9E3779B97F4A7C15ull;
        quint64 x = m_state;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    // 0 … n-1 (n > 0).
    quint32 below(quint32 n) { return quint32((next() >> 32) * n >> 32); }
    quint32 between(quint32 lo, quint32 hi) { return lo + below(hi - lo + 1); }

private:
    quint64 m_state;
};

// ---- the catalog of event sources: our own texts

enum Role : unsigned {
    Controller = 1,
    Server = 2,
    Admin = 4,
    Workstation = 8,
    LabComputer = 16,
};
constexpr unsigned kEveryRole = Controller | Server | Admin | Workstation | LabComputer;

enum class SidKind : quint8 {
    None,
    System,
    LocalService,
    NetworkService,
    User,
};

constexpr quint32 info(quint32 code)
{
    return 0x40000000u | code;
}
constexpr quint32 warning(quint32 code)
{
    return 0x80000000u | code;
}
constexpr quint32 error(quint32 code)
{
    return 0xC0000000u | code;
}

struct EventTemplate
{
    quint32 id;
    quint16 type;
    quint16 category;
    const char *text;
    const char *args; // the pools of its insertion strings, in order, separated by blanks
    SidKind sid;
    bool data;
    int weight;
    bool secondFileOnly = false; // missing from the first of two event message files
};

struct SourceDef
{
    const char *name;
    const char *log;
    unsigned registeredOn;
    unsigned emitsOn;
    const char *eventFiles; // as registered: one path or "a.dll;b.dll"
    const char *categoryFile;
    const char *parameterFile;
    quint32 typesSupported;
    std::span<const EventTemplate> events;
    std::span<const char *const> categories;
    std::span<const std::pair<quint32, const char *>> parameters;
};

constexpr quint16 kInfo = EVENTLOG_INFORMATION_TYPE;
constexpr quint16 kWarn = EVENTLOG_WARNING_TYPE;
constexpr quint16 kError = EVENTLOG_ERROR_TYPE;
constexpr quint16 kAuditOk = EVENTLOG_AUDIT_SUCCESS;
constexpr quint16 kAuditFail = EVENTLOG_AUDIT_FAILURE;

const EventTemplate kServiceEvents[] = {
    {info(7036), kInfo, 0, "The %1 service is now %2.", "service state", SidKind::None, false, 30},
    {info(7035), kInfo, 0, "The %1 service was sent a %2 request.", "service control", SidKind::User, false,
     10},
    {error(7000), kError, 0, "The %1 service could not start:%n%2", "service errtext", SidKind::None, false,
     3},
    {error(7031), kError, 0,
     "The %1 service stopped without warning; this has happened %2 time(s). It will be restarted in %3 "
     "milliseconds.",
     "service number ms", SidKind::None, true, 2},
    {warning(7011), kWarn, 0, "The %1 service did not answer a %2 request within %3 milliseconds.",
     "service control ms", SidKind::None, false, 3},
    {info(7040), kInfo, 0, "The start type of the %1 service changed from %2 to %3.",
     "service starttype starttype", SidKind::System, false, 2},
};

const EventTemplate kEventLogEvents[] = {
    {info(6005), kInfo, 0, "The event log service started.", "", SidKind::None, false, 3},
    {info(6006), kInfo, 0, "The event log service stopped.", "", SidKind::None, false, 3},
    {error(6008), kError, 0, "The last shutdown at %1 on %2 came without warning.", "time date",
     SidKind::None, true, 1},
    {info(6009), kInfo, 0, "Operating system %1, version %2, build %3, is starting.",
     "osname osversion osbuild", SidKind::None, false, 3},
    {info(6013), kInfo, 0, "This computer has been running for %1 seconds.", "uptime", SidKind::None, false,
     4},
};

const EventTemplate kNetLinkEvents[] = {
    {info(4201), kInfo, 0, "The network adapter %1 is connected.", "adapter", SidKind::None, false, 4},
    {warning(4202), kWarn, 0, "The network adapter %1 lost its connection.", "adapter", SidKind::None, false,
     2},
    {warning(4199), kWarn, 0, "Another device (%2) claims the address %1; this computer gave the address up.",
     "ip mac", SidKind::None, true, 1},
    {error(4311), kError, 0, "The lease of address %1 from server %2 could not be renewed: %3.",
     "ip peer errcode", SidKind::NetworkService, true, 2},
};

const EventTemplate kUserenvEvents[] = {
    {info(1000), kInfo, 0, "The policy settings of %1 were applied in %2 milliseconds.", "domainuser ms",
     SidKind::User, false, 8},
    {warning(1517), kWarn, 0,
     "The registry of %1 stayed loaded after the logoff because a program still held it.", "domainuser",
     SidKind::System, false, 3},
    {error(1030), kError, 0, "The policy settings could not be read from %1 (%2); policy processing stopped.",
     "peer errcode", SidKind::System, false, 2},
    {info(1704), kInfo, 0, "The security settings were applied.", "", SidKind::None, false, 3},
};

const EventTemplate kFaultEvents[] = {
    {error(1000), kError, 0, "Program %1 version %2 stopped in module %3 version %4 at offset %5.",
     "program version module version offset", SidKind::None, true, 4},
    {error(1002), kError, 0, "Program %1 version %2 stopped answering and was closed.", "program version",
     SidKind::None, false, 2, true},
    {info(1001), kInfo, 0, "Fault report %1 was stored for program %2.", "number program", SidKind::None,
     false, 2, true},
};

const EventTemplate kDataVaultEvents[] = {
    {info(17126), kInfo, 1, "DataVault is ready for client connections on port %1.", "port", SidKind::None,
     false, 3},
    {info(18454), kInfo, 2, "Login of user '%1' succeeded; connection from %2.", "user ip", SidKind::None,
     false, 10},
    {warning(18456), kWarn, 2, "Login of user '%1' failed: %2 Connection from %3.", "baduser loginreason ip",
     SidKind::None, true, 3},
    {info(18264), kInfo, 3, "Database %1 was backed up to %2 (%3 pages).", "db path number", SidKind::None,
     false, 3, true},
    {error(9002), kError, 4, "The transaction log of database %1 is full.", "db", SidKind::None, true, 1,
     true},
    {warning(833), kWarn, 4, "%1 reads of file %2 took longer than %3 seconds.", "number path seconds",
     SidKind::None, false, 2},
};
const char *const kDataVaultCategories[] = {"Server", "Logon", "Backup", "Storage"};

const EventTemplate kBackupEvents[] = {
    {info(100), kInfo, 0, "Backup job '%1' started.", "job", SidKind::System, false, 4},
    {info(101), kInfo, 0, "Backup job '%1' finished: %2 files, %3 MB written to %4.", "job number size media",
     SidKind::System, false, 4},
    {warning(102), kWarn, 0, "Backup job '%1' skipped %2 files that were in use.", "job number",
     SidKind::System, false, 2},
    {error(103), kError, 0, "Backup job '%1' failed: medium %2 is write-protected.", "job media",
     SidKind::System, true, 1},
};

const EventTemplate kSecurityEvents[] = {
    {528, kAuditOk, 2,
     "Logon succeeded:%n%tUser: %1%n%tDomain: %2%n%tLogon ID: %3%n%tLogon type: %4%n%tWorkstation: %5",
     "user domain logonid logontype peer", SidKind::User, false, 12},
    {538, kAuditOk, 2, "User logged off:%n%tUser: %1%n%tDomain: %2%n%tLogon ID: %3%n%tLogon type: %4",
     "user domain logonid logontype", SidKind::User, false, 10},
    {529, kAuditFail, 2,
     "Logon failed:%n%tReason: %1%n%tUser: %2%n%tDomain: %3%n%tLogon type: %4%n%tWorkstation: %5",
     "reason baduser domain logontype peer", SidKind::System, false, 3},
    {576, kAuditOk, 4, "Special privileges given to a new logon:%n%tUser: %1%n%tDomain: %2%n%tPrivileges: %3",
     "user domain privilege", SidKind::User, false, 4},
    {612, kAuditOk, 6, "The audit policy changed:%n%tNew policy: %1%n%tChanged by: %2", "policy domainuser",
     SidKind::System, false, 1},
    {680, kAuditOk, 9, "Account used for logon by %1:%n%tAccount: %2%n%tWorkstation: %3", "package user peer",
     SidKind::System, false, 3},
    {644, kAuditFail, 7, "User account locked out:%n%tAccount: %1%n%tCaller computer: %2", "user peer",
     SidKind::System, false, 1},
};
const char *const kSecurityCategories[] = {
    "System Event",      "Logon/Logoff",  "Object Access",      "Privilege Use",
    "Detailed Tracking", "Policy Change", "Account Management", "Directory Service Access",
    "Account Logon"};
const std::pair<quint32, const char *> kSecurityParameters[] = {
    {2301, "Unknown user name or wrong password."},
    {2302, "The account is disabled."},
    {2303, "The account has expired."},
    {2304, "Logon outside the allowed hours."},
    {2305, "The account is locked out."},
};

const EventTemplate kReplicationEvents[] = {
    {info(1394), kInfo, 1, "Replication of naming context %1 from %2 completed.", "nc peerdc",
     SidKind::System, false, 6},
    {warning(1925), kWarn, 2, "A replication link for %1 to %2 could not be set up: %3", "nc peerdc errcode",
     SidKind::System, true, 2},
    {info(700), kInfo, 3, "Online defragmentation of the directory database started.", "", SidKind::None,
     false, 2},
    {info(701), kInfo, 3, "Online defragmentation finished; %1 KB of free space remain.", "size",
     SidKind::None, false, 2},
    {error(2042), kError, 1, "No replication with %1 for %2 days; deleted objects may come back.",
     "peerdc days", SidKind::System, false, 1},
};
const char *const kReplicationCategories[] = {"Replication", "Knowledge Consistency", "Garbage Collection"};

const SourceDef kSources[] = {
    {"Service Control Manager",
     "System",
     kEveryRole,
     kEveryRole,
     R"(%SystemRoot%\system32\svcctlmsg.dll)",
     nullptr,
     nullptr,
     7,
     kServiceEvents,
     {},
     {}},
    {"EventLog",
     "System",
     kEveryRole,
     kEveryRole,
     R"(%SystemRoot%\system32\evtsvcmsg.dll)",
     nullptr,
     nullptr,
     7,
     kEventLogEvents,
     {},
     {}},
    {"NetLink",
     "System",
     kEveryRole,
     kEveryRole,
     R"(%SystemRoot%\system32\netlinkmsg.dll)",
     nullptr,
     nullptr,
     7,
     kNetLinkEvents,
     {},
     {}},
    {"Userenv",
     "Application",
     kEveryRole,
     kEveryRole,
     R"(%SystemRoot%\system32\userenvmsg.dll)",
     nullptr,
     nullptr,
     7,
     kUserenvEvents,
     {},
     {}},
    {"Program Fault Monitor",
     "Application",
     kEveryRole,
     kEveryRole,
     R"(%SystemRoot%\system32\faultmsg.dll;%SystemRoot%\system32\faultext.dll)",
     nullptr,
     nullptr,
     7,
     kFaultEvents,
     {},
     {}},
    // Installed with the client tools on the admin computer too, so its texts are there.
    {"DataVaultSQL",
     "Application",
     Server | Admin,
     Server,
     R"(C:\Program Files\DataVault\Binn\dvevents.dll;%SystemRoot%\system32\dvcommon.dll)",
     R"(%SystemRoot%\system32\dvcommon.dll)",
     nullptr,
     7,
     kDataVaultEvents,
     kDataVaultCategories,
     {}},
    // Only on the servers: the admin computer reading their logs directly lacks its texts.
    {"NightShift Backup",
     "Application",
     Controller | Server,
     Controller | Server,
     R"(C:\Program Files\NightShift\nsbackmsg.dll)",
     nullptr,
     nullptr,
     7,
     kBackupEvents,
     {},
     {}},
    {"Security", "Security", kEveryRole, kEveryRole, R"(%SystemRoot%\system32\secauditmsg.dll)",
     R"(%SystemRoot%\system32\secauditmsg.dll)", R"(%SystemRoot%\system32\secparams.dll)", 0x18,
     kSecurityEvents, kSecurityCategories, kSecurityParameters},
    {"Directory Replication",
     "Directory Service",
     Controller,
     Controller,
     R"(%SystemRoot%\system32\dirrepmsg.dll)",
     R"(%SystemRoot%\system32\dirrepmsg.dll)",
     nullptr,
     7,
     kReplicationEvents,
     kReplicationCategories,
     {}},
};

struct LogDef
{
    const char *name;
    const char *file; // the file the EventLog service key names
    unsigned on;
    int share; // percent of a computer's events (the controller's shares differ)
    int controllerShare;
};

const LogDef kLogs[] = {
    {"Application", "AppEvent.Evt", kEveryRole, 35, 25},
    {"Directory Service", "NTDS.Evt", Controller, 0, 15},
    {"Security", "SecEvent.Evt", kEveryRole, 25, 25},
    {"System", "SysEvent.Evt", kEveryRole, 40, 35},
};

const char *const kUsers[] = {"alice",  "bob",   "carol", "dave",   "erin",   "frank", "grace",
                              "heidi",  "ivan",  "judy",  "karl",   "laura",  "oscar", "peggy",
                              "rupert", "sybil", "trent", "ursula", "victor", "wendy"};
constexpr quint32 kFirstUserRid = 1104;
constexpr quint32 kAdminUserRid = 1103;

// ---- the plan of the network

struct MachinePlan
{
    QString name;
    Role role = Workstation;
    int index = 0; // in the plan (the admin computer is 0)
    quint32 ipv4 = 0;
    bool down = false;
    bool refuses = false;
    quint64 seed = 0;
};

struct Plan
{
    std::vector<MachinePlan> machines;
    QString domainSid; // "S-1-5-21-a-b-c"
    qint64 end = 0;    // the newest event's time
    std::vector<QString> controllers;
    std::vector<QString> domainComputers;
};

constexpr qint64 kEpoch = 1793491200; // 2026-11-01T00:00:00Z
constexpr qint64 kSpan = 60 * 86400;

QString numbered(const char *prefix, int n, int width)
{
    return QString::fromLatin1(prefix) + QString::number(n).rightJustified(width, u'0');
}

Plan makePlan(const DemoNetworkOptions &o)
{
    Plan plan;
    Rng rng(mix64(o.seed));
    plan.domainSid = QStringLiteral("S-1-5-21-%1-%2-%3")
                         .arg(rng.between(100000000, 4000000000u))
                         .arg(rng.between(100000000, 4000000000u))
                         .arg(rng.between(100000000, 4000000000u));
    plan.end = kEpoch - qint64(o.seed % 97) * 3600 - qint64(rng.below(3600));

    int rest = o.machines - 1;
    const int controllers = std::min(rest, 1);
    rest -= controllers;
    const int servers = std::min(rest, std::max(1, o.machines / 6));
    rest -= servers;
    const int lab = std::min(rest, std::max(1, 2 + o.machines / 20));
    rest -= lab;
    const int workstations = rest;
    const int width = std::max(2, int(QString::number(o.machines).size()));

    auto add = [&](const QString &name, Role role) {
        MachinePlan m;
        m.name = name;
        m.role = role;
        m.index = int(plan.machines.size());
        m.seed = mix64(o.seed * 0x100000001B3ull + quint64(m.index) + 1);
        // 10.0.0.10 and up: one /24 for a network of up to 240 computers, the next ones after it.
        const quint32 host = quint32(m.index);
        m.ipv4 = (10u << 24) | ((host / 240) << 8) | (10 + host % 240);
        plan.machines.push_back(m);
    };
    add(o.localMachine.toUpper(), Admin);
    for (int i = 1; i <= controllers; ++i)
        add(numbered("DC", i, 2), Controller);
    for (int i = 1; i <= servers; ++i)
        add(numbered("SRV", i, 2), Server);
    for (int i = 1; i <= lab; ++i)
        add(numbered("LAB", i, 2), LabComputer);
    for (int i = 1; i <= workstations; ++i)
        add(numbered("WS", i, std::max(3, width)), Workstation);

    for (MachinePlan &m : plan.machines) {
        if (m.role == Controller)
            plan.controllers.push_back(m.name);
        if (m.role != LabComputer)
            plan.domainComputers.push_back(m.name);
    }
    // The first workgroup computer refuses remote registry connections; the last workstation
    // (or, without workstations, the last of two or more workgroup computers) is switched off.
    MachinePlan *firstLab = nullptr;
    MachinePlan *lastLab = nullptr;
    MachinePlan *lastWorkstation = nullptr;
    for (MachinePlan &m : plan.machines) {
        if (m.role == LabComputer) {
            if (!firstLab)
                firstLab = &m;
            lastLab = &m;
        }
        if (m.role == Workstation)
            lastWorkstation = &m;
    }
    if (firstLab)
        firstLab->refuses = true;
    if (lastWorkstation)
        lastWorkstation->down = true;
    else if (lastLab && lastLab != firstLab)
        lastLab->down = true;
    return plan;
}

QString ipText(quint32 ip)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

// The computer's own SID prefix (its local accounts): a workgroup computer has only these.
QString machineSid(const MachinePlan &m)
{
    Rng rng(m.seed ^ 0x5A5A5A5Aull);
    return QStringLiteral("S-1-5-21-%1-%2-%3")
        .arg(rng.between(100000000, 4000000000u))
        .arg(rng.between(100000000, 4000000000u))
        .arg(rng.between(100000000, 4000000000u));
}

struct UserOf
{
    QString domain;
    QString name;
    QString sid;
};

UserOf userOf(const Plan &plan, const MachinePlan &m)
{
    switch (m.role) {
    case Admin:
        return {QStringLiteral("CORP"), QStringLiteral("sysadmin"),
                plan.domainSid + u'-' + QString::number(kAdminUserRid)};
    case Controller:
    case Server:
        return {QStringLiteral("CORP"), QStringLiteral("Administrator"),
                plan.domainSid + QStringLiteral("-500")};
    case LabComputer:
        return {m.name, QStringLiteral("labuser"), machineSid(m) + QStringLiteral("-1003")};
    case Workstation:
        break;
    }
    const int u = m.index % int(std::size(kUsers));
    return {QStringLiteral("CORP"), QString::fromLatin1(kUsers[u]),
            plan.domainSid + u'-' + QString::number(kFirstUserRid + quint32(u))};
}

struct OsFacts
{
    const char *name;
    const char *version;
    quint32 build;
    const char *servicePack;
};

OsFacts osOf(const MachinePlan &m)
{
    if (m.role == Controller || m.role == Server)
        return {"Windows Server 2003", "5.2", 3790, "Service Pack 2"};
    if (m.role == Workstation && m.index % 5 == 4)
        return {"Windows 2000 Professional", "5.0", 2195, "Service Pack 4"};
    return {"Windows XP Professional", "5.1", 2600, "Service Pack 3"};
}

const char *roleName(Role r)
{
    switch (r) {
    case Controller:
        return "primaryDomainController";
    case Server:
        return "memberServer";
    case LabComputer:
        return "standaloneWorkstation";
    case Admin:
    case Workstation:
        break;
    }
    return "memberWorkstation";
}

// ---- message DLLs, built once

// "%SystemRoot%\system32\x.dll" → "WINDOWS/system32/x.dll" below the drive C: folder.
QString driveRelative(QStringView windowsPath)
{
    QString p = windowsPath.toString();
    if (p.startsWith(u"%SystemRoot%\\", Qt::CaseInsensitive))
        p = QStringLiteral("WINDOWS\\") + p.mid(13);
    else if (p.startsWith(u"C:\\", Qt::CaseInsensitive))
        p = p.mid(3);
    return p.replace(u'\\', u'/');
}

struct MessageDll
{
    QString relativePath; // below drives/C
    QByteArray image;
    unsigned on = 0; // roles whose computers have the file
};

WinError buildDlls(std::vector<MessageDll> &dlls, QString *error)
{
    std::map<QString, std::pair<unsigned, std::map<quint32, QString>>> files;
    auto add = [&](const char *path, unsigned on, quint32 id, const QString &text) {
        auto &f = files[QString::fromLatin1(path)];
        f.first |= on;
        f.second[id] = text;
    };
    for (const SourceDef &s : kSources) {
        const QStringList paths = QString::fromLatin1(s.eventFiles).split(u';');
        for (int i = 0; i < paths.size(); ++i) {
            const QByteArray path = paths[i].toLatin1();
            for (const EventTemplate &t : s.events) {
                if (i == 0 && paths.size() > 1 && t.secondFileOnly)
                    continue;
                add(path.constData(), s.registeredOn, t.id,
                    QString::fromLatin1(t.text) + QStringLiteral("\r\n"));
            }
        }
        for (size_t c = 0; c < s.categories.size(); ++c)
            add(s.categoryFile, s.registeredOn, quint32(c + 1),
                QString::fromLatin1(s.categories[c]) + QStringLiteral("\r\n"));
        for (const auto &[id, text] : s.parameters)
            add(s.parameterFile, s.registeredOn, id, QString::fromLatin1(text) + QStringLiteral("\r\n"));
    }
    for (const auto &[path, content] : files) {
        PeMessageDllSpec spec;
        spec.machine = PeMachine::I386;
        PeMessageLanguage lang;
        for (const auto &[id, text] : content.second)
            lang.messages.push_back({id, text});
        spec.languages.push_back(std::move(lang));
        MessageDll dll;
        dll.relativePath = driveRelative(path);
        dll.on = content.first;
        QString reason;
        const WinError e = buildMessageDll(spec, dll.image, &reason);
        if (e != ERROR_SUCCESS) {
            if (error)
                *error = QStringLiteral("%1: %2").arg(path, reason);
            return e;
        }
        dlls.push_back(std::move(dll));
    }
    return ERROR_SUCCESS;
}

// ---- files

// Plain writes: a demo folder is new and nobody reads it while it is made, so there is no
// need for the flush and rename that the services' writes make.
class Output
{
public:
    explicit Output(const QString &root)
        : m_root(root)
    {}

    WinError makeFolder(const QString &relative, QString *error)
    {
        std::error_code ec;
        const QString path = m_root + u'/' + relative;
        std::filesystem::create_directories(QFile::encodeName(path).toStdString(), ec);
        if (ec)
            return fail(winErrorFromErrno(ec.value()), path, QStringLiteral("cannot create the folder"),
                        error);
        return ERROR_SUCCESS;
    }

    WinError write(const QString &relative, QByteArrayView bytes, QString *error)
    {
        const QString path = m_root + u'/' + relative;
        const int fd =
            ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return fail(winErrorFromErrno(errno), path, QStringLiteral("cannot create the file"), error);
        const char *p = bytes.data();
        qsizetype left = bytes.size();
        int failure = 0;
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failure = n < 0 ? errno : EIO;
                break;
            }
            p += n;
            left -= n;
        }
        if (::close(fd) != 0 && !failure)
            failure = errno;
        if (failure)
            return fail(winErrorFromErrno(failure), path, QStringLiteral("cannot write the file"), error);
        m_files.fetch_add(1, std::memory_order_relaxed);
        m_bytes.fetch_add(quint64(bytes.size()), std::memory_order_relaxed);
        return ERROR_SUCCESS;
    }

    quint64 files() const { return m_files.load(); }
    quint64 bytes() const { return m_bytes.load(); }

private:
    static WinError fail(WinError code, const QString &path, const QString &what, QString *error)
    {
        if (error)
            *error = QStringLiteral("%1: %2: %3").arg(path, what, sysErrorMessage(code).trimmed());
        return code;
    }

    QString m_root;
    std::atomic<quint64> m_files{0};
    std::atomic<quint64> m_bytes{0};
};

QByteArray jsonBytes(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

// ---- one computer

class MachineWriter
{
public:
    MachineWriter(const Plan &plan, const MachinePlan &m, const std::vector<MessageDll> &dlls, Output &out,
                  int events)
        : m_plan(plan)
        , m_m(m)
        , m_dlls(dlls)
        , m_out(out)
        , m_events(events)
        , m_rng(m.seed)
        , m_user(userOf(plan, m))
        , m_folder(QStringLiteral("machines/") + m.name)
    {}

    WinError write(QString *error)
    {
        for (const char *sub : {"registry", "logs", "drives/C/WINDOWS/system32", "drives/C/Program Files"}) {
            if (const WinError e = m_out.makeFolder(m_folder + u'/' + QLatin1String(sub), error))
                return e;
        }
        if (const WinError e =
                m_out.write(m_folder + QStringLiteral("/machine.json"), jsonBytes(machineJson()), error))
            return e;
        if (const WinError e = writeDlls(error))
            return e;
        if (const WinError e = writeLogs(error))
            return e;
        return writeRegistry(error);
    }

    quint64 eventsWritten() const { return m_written; }

private:
    QString user() const { return m_user.domain + u'\\' + m_user.name; }

    QJsonObject machineJson() const
    {
        const OsFacts os = osOf(m_m);
        QJsonObject o;
        o[QStringLiteral("ipv4")] = ipText(m_m.ipv4);
        o[QStringLiteral("fqdn")] =
            m_m.name.toLower() + (m_m.role == LabComputer ? QStringLiteral(".lab.example.com")
                                                          : QStringLiteral(".corp.example.com"));
        o[QStringLiteral("comment")] = comment();
        o[QStringLiteral("answersPing")] = !m_m.down;
        o[QStringLiteral("roundTripMs")] = int(1 + m_m.seed % 4);
        o[QStringLiteral("registry")] = m_m.refuses ? QStringLiteral("refused") : QStringLiteral("reachable");
        if (m_m.refuses)
            o[QStringLiteral("registryError")] = int(ERROR_ACCESS_DENIED);
        o[QStringLiteral("os")] =
            QJsonObject{{QStringLiteral("name"), QString::fromLatin1(os.name)},
                        {QStringLiteral("version"), QString::fromLatin1(os.version)},
                        {QStringLiteral("build"), int(os.build)},
                        {QStringLiteral("servicePack"), QString::fromLatin1(os.servicePack)}};
        o[QStringLiteral("domainRole")] = QString::fromLatin1(roleName(m_m.role));
        o[QStringLiteral("lastLoggedOnUser")] = user();
        o[QStringLiteral("currentUserSid")] = m_user.sid;
        const QString profile = QStringLiteral("C:\\Documents and Settings\\") + m_user.name;
        o[QStringLiteral("environment")] =
            QJsonObject{{QStringLiteral("COMPUTERNAME"), m_m.name},
                        {QStringLiteral("SystemRoot"), QStringLiteral("C:\\WINDOWS")},
                        {QStringLiteral("TEMP"), profile + QStringLiteral("\\Local Settings\\Temp")},
                        {QStringLiteral("USERDOMAIN"), m_user.domain},
                        {QStringLiteral("USERNAME"), m_user.name},
                        {QStringLiteral("USERPROFILE"), profile}};
        o[QStringLiteral("accounts")] = accounts();
        o[QStringLiteral("groups")] = groups();
        o[QStringLiteral("services")] = services();
        return o;
    }

    QString comment() const
    {
        switch (m_m.role) {
        case Controller:
            return QStringLiteral("Domain controller");
        case Server:
            return m_m.index % 2 ? QStringLiteral("Database server")
                                 : QStringLiteral("File and backup server");
        case Admin:
            return QStringLiteral("Administrator's desk");
        case LabComputer:
            return QStringLiteral("Test bench");
        case Workstation:
            break;
        }
        return QString();
    }

    QJsonArray accounts() const
    {
        // A controller keeps the domain's accounts; other computers their own.
        const QString prefix = m_m.role == Controller ? m_plan.domainSid : machineSid(m_m);
        QJsonArray a;
        auto add = [&](const QString &name, quint32 rid, bool disabled) {
            a.append(QJsonObject{{QStringLiteral("name"), name},
                                 {QStringLiteral("sid"), prefix + u'-' + QString::number(rid)},
                                 {QStringLiteral("disabled"), disabled}});
        };
        add(QStringLiteral("Administrator"), 500, false);
        add(QStringLiteral("Guest"), 501, true);
        if (m_m.role == Controller) {
            add(QStringLiteral("krbtgt"), 502, true);
            add(QStringLiteral("sysadmin"), kAdminUserRid, false);
            for (size_t u = 0; u < std::size(kUsers); ++u)
                add(QString::fromLatin1(kUsers[u]), kFirstUserRid + quint32(u), false);
        } else if (m_m.role == LabComputer) {
            add(QStringLiteral("labuser"), 1003, false);
        }
        return a;
    }

    QJsonArray groups() const
    {
        QJsonArray admins{m_m.name + QStringLiteral("\\Administrator")};
        QJsonArray users;
        if (m_m.role != LabComputer) {
            admins.append(QStringLiteral("CORP\\Domain Admins"));
            users.append(QStringLiteral("CORP\\Domain Users"));
        } else {
            users.append(m_m.name + QStringLiteral("\\labuser"));
        }
        return QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Administrators")},
                                      {QStringLiteral("sid"), QStringLiteral("S-1-5-32-544")},
                                      {QStringLiteral("members"), admins}},
                          QJsonObject{{QStringLiteral("name"), QStringLiteral("Users")},
                                      {QStringLiteral("sid"), QStringLiteral("S-1-5-32-545")},
                                      {QStringLiteral("members"), users}}};
    }

    QJsonArray services() const
    {
        QJsonArray a;
        auto add = [&](const char *name, const char *display, bool running, const char *start) {
            a.append(QJsonObject{
                {QStringLiteral("name"), QString::fromLatin1(name)},
                {QStringLiteral("displayName"), QString::fromLatin1(display)},
                {QStringLiteral("state"), running ? QStringLiteral("running") : QStringLiteral("stopped")},
                {QStringLiteral("startType"), QString::fromLatin1(start)}});
        };
        add("Eventlog", "Event Log", true, "auto");
        add("LanmanServer", "Server", true, "auto");
        add("RemoteRegistry", "Remote Registry", !m_m.refuses, m_m.refuses ? "disabled" : "auto");
        if (m_m.role == Server)
            add("DataVaultSQL", "DataVault SQL Engine", true, "auto");
        if (m_m.role == Server || m_m.role == Controller)
            add("NightShift", "NightShift Backup Agent", true, "auto");
        return a;
    }

    WinError writeDlls(QString *error)
    {
        for (const MessageDll &dll : m_dlls) {
            if (!(dll.on & m_m.role))
                continue;
            const QString file = m_folder + QStringLiteral("/drives/C/") + dll.relativePath;
            if (const WinError e = m_out.makeFolder(QFileInfo(file).path(), error))
                return e;
            if (const WinError e = m_out.write(file, dll.image, error))
                return e;
        }
        return ERROR_SUCCESS;
    }

    // ---- events

    // One event kind as this computer writes it: the record's shared parts and a few
    // prepared sets of insertion strings and data, so that writing an event allocates nothing.
    struct Choice
    {
        const EventTemplate *t = nullptr;
        QString source;
        QByteArray sid;
        std::vector<QStringList> strings;
        std::vector<QByteArray> data;
        int cumulativeWeight = 0;
    };
    static constexpr int kVariants = 8;

    QString pick(std::span<const char *const> pool)
    {
        return QString::fromLatin1(pool[m_rng.below(quint32(pool.size()))]);
    }

    QString peer()
    {
        const auto &names = m_plan.domainComputers;
        return names[m_rng.below(quint32(names.size()))];
    }

    QString arg(std::string_view pool)
    {
        static const char *const services[] = {"Print Queue",        "Time Keeper",      "Remote Registry",
                                               "Disk Indexer",       "Update Courier",   "Network Locator",
                                               "Backup Relay Agent", "Help Desk Helper", "Wireless Setup"};
        static const char *const states[] = {"running", "stopped", "paused"};
        static const char *const controls[] = {"start", "stop", "pause", "continue"};
        static const char *const errtexts[] = {
            "The logon name or password is wrong.", "The program file is missing.",
            "The service did not answer in time.", "A service it depends on is not running."};
        static const char *const starttypes[] = {"automatic", "on demand", "disabled"};
        static const char *const adapters[] = {"Gigabit Ethernet Adapter #1", "Fast Ethernet Adapter",
                                               "Virtual Network Bridge"};
        static const char *const errcodes[] = {"0x80070005", "0x8007045b", "0x800704cf", "0x80072ee2"};
        static const char *const programs[] = {"ledger.exe",   "mailpump.exe", "reportgen.exe",
                                               "scanview.exe", "planner.exe",  "dvconsole.exe"};
        static const char *const versions[] = {"2.4.1.17", "5.1.2600.5512", "3.0.0.412", "11.2.7.0"};
        static const char *const modules[] = {"ledgercore.dll", "msgfmt.dll", "gridview.dll", "netpipe.dll"};
        static const char *const dbs[] = {"Inventory", "Payroll", "Tickets", "Assets"};
        static const char *const paths[] = {R"(D:\Backup\nightly)", R"(E:\Dumps)", R"(D:\Data\inventory.mdf)",
                                            R"(\\SRV01\Archive\db)"};
        static const char *const loginreasons[] = {"the password is wrong.", "the database is not available.",
                                                   "the account is disabled."};
        static const char *const baddies[] = {"administrator", "admin", "test", "backup", "guest", "root"};
        static const char *const jobs[] = {"Nightly full", "Hourly files", "Weekly archive", "Mail store"};
        static const char *const media[] = {"VOL-0017", "VOL-0023", "TAPE-A4", "DISK-POOL-2"};
        static const char *const reasons[] = {"%%2301", "%%2301", "%%2301", "%%2302",
                                              "%%2303", "%%2304", "%%2305"};
        static const char *const logontypes[] = {"2", "3", "3", "5", "7", "10"};
        static const char *const privileges[] = {"SeBackupPrivilege", "SeSecurityPrivilege",
                                                 "SeDebugPrivilege", "SeTakeOwnershipPrivilege"};
        static const char *const policies[] = {"Logon/Logoff: success and failure",
                                               "Account Management: success", "Object Access: failure"};
        static const char *const packages[] = {"KERBEROS", "NTLM"};
        static const char *const ncs[] = {"DC=corp,DC=example,DC=com",
                                          "CN=Configuration,DC=corp,DC=example,DC=com",
                                          "CN=Schema,CN=Configuration,DC=corp,DC=example,DC=com"};
        static const char *const ms[] = {"30000", "60000", "120000"};
        const OsFacts os = osOf(m_m);

        if (pool == "service")
            return pick(services);
        if (pool == "state")
            return pick(states);
        if (pool == "control")
            return pick(controls);
        if (pool == "errtext")
            return pick(errtexts);
        if (pool == "starttype")
            return pick(starttypes);
        if (pool == "adapter")
            return pick(adapters);
        if (pool == "errcode")
            return pick(errcodes);
        if (pool == "program")
            return pick(programs);
        if (pool == "version")
            return pick(versions);
        if (pool == "module")
            return pick(modules);
        if (pool == "db")
            return pick(dbs);
        if (pool == "path")
            return pick(paths);
        if (pool == "loginreason")
            return pick(loginreasons);
        if (pool == "baduser")
            return pick(baddies);
        if (pool == "job")
            return pick(jobs);
        if (pool == "media")
            return pick(media);
        if (pool == "reason")
            return pick(reasons);
        if (pool == "logontype")
            return pick(logontypes);
        if (pool == "privilege")
            return pick(privileges);
        if (pool == "policy")
            return pick(policies);
        if (pool == "package")
            return pick(packages);
        if (pool == "nc")
            return pick(ncs);
        if (pool == "ms")
            return pick(ms);
        if (pool == "user")
            return m_m.role == Workstation || m_m.role == Controller || m_m.role == Server
                       ? QString::fromLatin1(kUsers[m_rng.below(std::size(kUsers))])
                       : m_user.name;
        if (pool == "domainuser")
            return user();
        if (pool == "domain")
            return m_user.domain;
        if (pool == "peer")
            return m_m.role == LabComputer ? m_m.name : peer();
        if (pool == "peerdc")
            return QStringLiteral("DC%1").arg(m_rng.between(2, 4), 2, 10, QChar(u'0'));
        if (pool == "ip")
            return ipText((m_m.ipv4 & 0xFFFFFF00u) | m_rng.between(10, 250));
        if (pool == "mac")
            return QStringLiteral("00-0C-29-%1-%2-%3")
                .arg(m_rng.below(256), 2, 16, QChar(u'0'))
                .arg(m_rng.below(256), 2, 16, QChar(u'0'))
                .arg(m_rng.below(256), 2, 16, QChar(u'0'))
                .toUpper();
        if (pool == "logonid")
            return QStringLiteral("(0x0,0x%1)")
                .arg(m_rng.between(0x3E7, 0xFFFFFF), 0, 16)
                .toUpper()
                .replace(QStringLiteral("0X"), QStringLiteral("0x"));
        if (pool == "offset")
            return QStringLiteral("0x%1").arg(m_rng.below(0x100000), 8, 16, QChar(u'0'));
        if (pool == "time")
            return QStringLiteral("%1:%2:%3 %4")
                .arg(m_rng.between(1, 12))
                .arg(m_rng.below(60), 2, 10, QChar(u'0'))
                .arg(m_rng.below(60), 2, 10, QChar(u'0'))
                .arg(m_rng.below(2) ? QStringLiteral("AM") : QStringLiteral("PM"));
        if (pool == "date")
            return QStringLiteral("10/%1/2026").arg(m_rng.between(1, 31));
        if (pool == "osname")
            return QString::fromLatin1(os.name);
        if (pool == "osversion")
            return QString::fromLatin1(os.version);
        if (pool == "osbuild")
            return QString::number(os.build);
        if (pool == "uptime")
            return QString::number(m_rng.between(600, 5000000));
        if (pool == "port")
            return QStringLiteral("4022");
        if (pool == "seconds")
            return QString::number(m_rng.between(15, 90));
        if (pool == "days")
            return QString::number(m_rng.between(60, 180));
        if (pool == "size")
            return QString::number(m_rng.between(64, 250000));
        return QString::number(m_rng.between(1, 500)); // "number"
    }

    QByteArray sidBytes(SidKind kind) const
    {
        switch (kind) {
        case SidKind::None:
            break;
        case SidKind::System:
            return *sidFromString(u"S-1-5-18");
        case SidKind::LocalService:
            return *sidFromString(u"S-1-5-19");
        case SidKind::NetworkService:
            return *sidFromString(u"S-1-5-20");
        case SidKind::User:
            return *sidFromString(m_user.sid);
        }
        return QByteArray();
    }

    std::vector<Choice> choicesFor(const char *log)
    {
        std::vector<Choice> choices;
        int total = 0;
        for (const SourceDef &s : kSources) {
            if (std::string_view(s.log) != log || !(s.emitsOn & m_m.role))
                continue;
            for (const EventTemplate &t : s.events) {
                Choice c;
                c.t = &t;
                c.source = QString::fromLatin1(s.name);
                c.sid = sidBytes(t.sid);
                const QList<QByteArray> pools = QByteArray(t.args).split(' ');
                for (int v = 0; v < kVariants; ++v) {
                    QStringList strings;
                    for (const QByteArray &p : pools) {
                        if (!p.isEmpty())
                            strings << arg(std::string_view(p.data(), size_t(p.size())));
                    }
                    c.strings.push_back(strings);
                    QByteArray data;
                    if (t.data) {
                        const int words = int(m_rng.between(1, 4));
                        for (int w = 0; w < words; ++w) {
                            const quint32 x = quint32(m_rng.next());
                            data.append(reinterpret_cast<const char *>(&x), 4);
                        }
                    }
                    c.data.push_back(data);
                }
                total += t.weight;
                c.cumulativeWeight = total;
                choices.push_back(std::move(c));
            }
        }
        return choices;
    }

    static quint32 maxSizeFor(int events)
    {
        // Room for every record without wrapping: no record of the demo comes near 1 KiB.
        const quint64 need = quint64(events) * 1024 + 0x10000;
        const quint64 rounded = (need + 0xFFFF) / 0x10000 * 0x10000;
        return quint32(std::clamp<quint64>(rounded, 0x80000, 0xFFFF0000u));
    }

    // The controller's Security log is small and has wrapped: a burst of failed logons in the
    // last hours overran it.
    bool wrapsLog(const char *log) const
    {
        return m_m.role == Controller && std::string_view(log) == "Security";
    }

    WinError writeLogs(QString *error)
    {
        int left = m_events;
        std::vector<std::pair<const LogDef *, int>> counts;
        for (const LogDef &l : kLogs) {
            if (!(l.on & m_m.role))
                continue;
            const int share = m_m.role == Controller ? l.controllerShare : l.share;
            const int n = int(qint64(m_events) * share / 100);
            counts.push_back({&l, n});
            left -= n;
        }
        counts.back().second += left; // System takes what rounding left over
        for (const auto &[log, n] : counts) {
            if (const WinError e = writeLog(*log, n, error))
                return e;
        }
        return ERROR_SUCCESS;
    }

    void fill(EvtRecord &r, const std::vector<Choice> &choices, quint32 time)
    {
        const int total = choices.back().cumulativeWeight;
        const int x = int(m_rng.below(quint32(total)));
        const Choice *c = &choices.front();
        for (const Choice &candidate : choices) {
            if (x < candidate.cumulativeWeight) {
                c = &candidate;
                break;
            }
        }
        const int v = int(m_rng.below(kVariants));
        r.timeGenerated = time;
        r.timeWritten = time + m_rng.below(3);
        r.eventId = c->t->id;
        r.eventType = c->t->type;
        r.eventCategory = c->t->category;
        r.sourceName = c->source;
        r.sid = c->sid;
        r.strings = c->strings[size_t(v)];
        r.data = c->data[size_t(v)];
    }

    WinError writeLog(const LogDef &log, int count, QString *error)
    {
        const bool wraps = wrapsLog(log.name);
        const quint32 maxSize = wraps ? 0x10000 : maxSizeFor(count);
        m_logSizes.push_back({&log, maxSize});
        const std::vector<Choice> choices = choicesFor(log.name);
        EvtWriter writer(maxSize, 0);
        EvtRecord r;
        r.computerName = m_m.name;
        const qint64 start = m_plan.end - kSpan;
        const qint64 span = wraps ? kSpan - 3 * 3600 : kSpan;
        const QString path =
            m_folder + QStringLiteral("/logs/") + QLatin1String(log.name) + QStringLiteral(".evt");
        auto append = [&]() -> WinError {
            const WinError e = writer.append(r);
            if (e != ERROR_SUCCESS && error)
                *error = QStringLiteral("%1: cannot append event %2: %3")
                             .arg(path)
                             .arg(m_written + 1)
                             .arg(sysErrorMessage(e).trimmed());
            ++m_written;
            return e;
        };
        for (int k = 0; k < count; ++k) {
            // Spread evenly with a little jitter, never going back in time.
            const qint64 slot = span / std::max(count, 1);
            const quint32 t =
                quint32(start + span * k / std::max(count, 1) + (slot > 1 ? m_rng.below(quint32(slot)) : 0));
            fill(r, choices, t);
            if (const WinError e = append())
                return e;
        }
        if (wraps) {
            if (const WinError e = writeBurst(writer, r, start + span, append))
                return e;
        }
        return m_out.write(path, writer.bytes(), error);
    }

    template <typename Append>
    WinError writeBurst(EvtWriter &writer, EvtRecord &r, qint64 from, Append &&append)
    {
        const EventTemplate &failed = kSecurityEvents[2];
        r.eventId = failed.id;
        r.eventType = failed.type;
        r.eventCategory = failed.category;
        r.sourceName = QStringLiteral("Security");
        r.sid = sidBytes(SidKind::System);
        r.data.clear();
        std::vector<QStringList> guesses;
        static const char *const names[] = {"administrator", "admin",   "root", "test",
                                            "backup",        "scanner", "sql",  "user1"};
        for (const char *n : names)
            guesses.push_back({QStringLiteral("%%2301"), QString::fromLatin1(n), QStringLiteral("CORP"),
                               QStringLiteral("3"), QStringLiteral("UNKNOWN-PC")});
        qint64 t = from;
        int after = 0;
        // Until the oldest records have given way, and as many again.
        for (int k = 0; after < 64 || k < 200; ++k) {
            r.timeGenerated = quint32(t);
            r.timeWritten = quint32(t);
            r.strings = guesses[size_t(k) % guesses.size()];
            if (const WinError e = append())
                return e;
            if (writer.header().oldestRecordNumber > 1)
                ++after;
            t += 1 + m_rng.below(20);
        }
        return ERROR_SUCCESS;
    }

    // ---- registry

    WinError writeRegistry(QString *error)
    {
        Registry reg;
        const OsFacts os = osOf(m_m);
        const QString lm = QStringLiteral("HKEY_LOCAL_MACHINE\\");
        auto key = [&](const QString &path) { return reg.createKey(path); };

        RegKey *nt = key(lm + QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));
        nt->setValue(RegValue::string(QStringLiteral("SystemRoot"), u"C:\\WINDOWS"));
        nt->setValue(RegValue::string(QStringLiteral("CurrentVersion"), QString::fromLatin1(os.version)));
        nt->setValue(RegValue::string(QStringLiteral("CurrentBuildNumber"), QString::number(os.build)));
        nt->setValue(RegValue::string(QStringLiteral("ProductName"), QString::fromLatin1(os.name)));
        nt->setValue(RegValue::string(QStringLiteral("CSDVersion"), QString::fromLatin1(os.servicePack)));
        nt->setValue(RegValue::string(QStringLiteral("RegisteredOrganization"), u"Example Corp"));
        RegKey *profiles = nt->createPath(u"ProfileList");
        profiles->setValue(RegValue::expandString(QStringLiteral("ProfilesDirectory"),
                                                  u"%SystemDrive%\\Documents and Settings"));
        const std::pair<QString, QString> profileList[] = {
            {QStringLiteral("S-1-5-18"), QStringLiteral("%SystemRoot%\\system32\\config\\systemprofile")},
            {QStringLiteral("S-1-5-19"),
             QStringLiteral("%SystemDrive%\\Documents and Settings\\LocalService")},
            {QStringLiteral("S-1-5-20"),
             QStringLiteral("%SystemDrive%\\Documents and Settings\\NetworkService")},
            {m_user.sid, QStringLiteral("%SystemDrive%\\Documents and Settings\\") + m_user.name},
        };
        for (const auto &[sid, dir] : profileList) {
            RegKey *p = profiles->createPath(sid);
            p->setValue(RegValue::expandString(QStringLiteral("ProfileImagePath"), dir));
            p->setValue(RegValue::binary(QStringLiteral("Sid"), *sidFromString(sid)));
            p->setValue(RegValue::dword(QStringLiteral("Flags"), 0));
        }

        RegKey *cv = key(lm + QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"));
        cv->setValue(RegValue::string(QStringLiteral("ProgramFilesDir"), u"C:\\Program Files"));
        cv->setValue(RegValue::string(QStringLiteral("CommonFilesDir"), u"C:\\Program Files\\Common Files"));

        RegKey *env =
            key(lm + QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"));
        env->setValue(RegValue::expandString(QStringLiteral("ComSpec"), u"%SystemRoot%\\system32\\cmd.exe"));
        env->setValue(RegValue::string(QStringLiteral("OS"), u"Windows_NT"));
        env->setValue(RegValue::expandString(
            QStringLiteral("Path"), u"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem"));
        env->setValue(RegValue::string(QStringLiteral("PROCESSOR_ARCHITECTURE"), u"x86"));
        env->setValue(RegValue::expandString(QStringLiteral("TEMP"), u"%SystemRoot%\\TEMP"));
        env->setValue(RegValue::expandString(QStringLiteral("TMP"), u"%SystemRoot%\\TEMP"));
        env->setValue(RegValue::expandString(QStringLiteral("windir"), u"%SystemRoot%"));

        RegKey *ev = key(lm + QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\EventLog"));
        ev->setValue(RegValue::string(QStringLiteral("DisplayName"), u"Event Log"));
        ev->setValue(
            RegValue::expandString(QStringLiteral("ImagePath"), u"%SystemRoot%\\system32\\services.exe"));
        ev->setValue(RegValue::string(QStringLiteral("ObjectName"), u"LocalSystem"));
        ev->setValue(RegValue::dword(QStringLiteral("Start"), 2));
        ev->setValue(RegValue::dword(QStringLiteral("Type"), 0x20));
        for (const auto &[log, maxSize] : m_logSizes) {
            RegKey *l = ev->createPath(QString::fromLatin1(log->name));
            l->setValue(RegValue::expandString(QStringLiteral("File"),
                                               QStringLiteral("%SystemRoot%\\system32\\config\\") +
                                                   QString::fromLatin1(log->file)));
            l->setValue(RegValue::dword(QStringLiteral("MaxSize"), maxSize));
            l->setValue(RegValue::dword(QStringLiteral("Retention"), 0));
            QStringList sources;
            for (const SourceDef &s : kSources) {
                if (std::string_view(s.log) != log->name || !(s.registeredOn & m_m.role))
                    continue;
                sources << QString::fromLatin1(s.name);
                RegKey *k = l->createPath(QString::fromLatin1(s.name));
                k->setValue(RegValue::expandString(QStringLiteral("EventMessageFile"),
                                                   QString::fromLatin1(s.eventFiles)));
                if (s.categoryFile) {
                    k->setValue(RegValue::expandString(QStringLiteral("CategoryMessageFile"),
                                                       QString::fromLatin1(s.categoryFile)));
                    k->setValue(
                        RegValue::dword(QStringLiteral("CategoryCount"), quint32(s.categories.size())));
                }
                if (s.parameterFile)
                    k->setValue(RegValue::expandString(QStringLiteral("ParameterMessageFile"),
                                                       QString::fromLatin1(s.parameterFile)));
                k->setValue(RegValue::dword(QStringLiteral("TypesSupported"), s.typesSupported));
            }
            if (!sources.contains(QString::fromLatin1(log->name)))
                sources << QString::fromLatin1(log->name);
            l->setValue(RegValue::multiString(QStringLiteral("Sources"), sources));
        }

        const QString hku = QStringLiteral("HKEY_USERS\\");
        RegKey *userEnv = key(hku + m_user.sid + QStringLiteral("\\Environment"));
        userEnv->setValue(
            RegValue::expandString(QStringLiteral("TEMP"), u"%USERPROFILE%\\Local Settings\\Temp"));
        userEnv->setValue(
            RegValue::expandString(QStringLiteral("TMP"), u"%USERPROFILE%\\Local Settings\\Temp"));
        RegKey *defEnv = key(hku + QStringLiteral(".DEFAULT\\Environment"));
        defEnv->setValue(RegValue::expandString(QStringLiteral("TEMP"), u"%SystemRoot%\\TEMP"));
        defEnv->setValue(RegValue::expandString(QStringLiteral("TMP"), u"%SystemRoot%\\TEMP"));

        RegKey *txt = key(QStringLiteral("HKEY_CLASSES_ROOT\\.evt"));
        txt->setValue(RegValue::string(QString(), u"evtfile"));
        key(QStringLiteral("HKEY_CLASSES_ROOT\\evtfile"))
            ->setValue(RegValue::string(QString(), u"Event log file"));

        const std::pair<RegRoot, const char *> hives[] = {
            {RegRoot::LocalMachine, "HKLM"}, {RegRoot::ClassesRoot, "HKCR"}, {RegRoot::Users, "HKU"}};
        for (const auto &[root, file] : hives) {
            const QString path =
                m_folder + QStringLiteral("/registry/") + QLatin1String(file) + QStringLiteral(".reg");
            if (const WinError e = m_out.write(path, writeRegFile(*reg.root(root)), error))
                return e;
        }
        return ERROR_SUCCESS;
    }

    const Plan &m_plan;
    const MachinePlan &m_m;
    const std::vector<MessageDll> &m_dlls;
    Output &m_out;
    const int m_events;
    Rng m_rng;
    UserOf m_user;
    QString m_folder;
    quint64 m_written = 0;
    std::vector<std::pair<const LogDef *, quint32>> m_logSizes;
};

// ---- network.json

QByteArray networkJson(const Plan &plan, const DemoNetworkOptions &o)
{
    QJsonArray corp;
    QJsonArray lab;
    // Listed as a browser lists them: the controller, the servers, then the rest.
    for (const MachinePlan &m : plan.machines) {
        if (m.role == Controller || m.role == Server)
            corp.append(m.name);
    }
    for (const MachinePlan &m : plan.machines) {
        if (m.role == Admin || m.role == Workstation)
            corp.append(m.name);
        if (m.role == LabComputer)
            lab.append(m.name);
    }
    QJsonArray domains{QJsonObject{{QStringLiteral("name"), QStringLiteral("CORP")},
                                   {QStringLiteral("type"), QStringLiteral("domain")},
                                   {QStringLiteral("dnsName"), QStringLiteral("corp.example.com")},
                                   {QStringLiteral("comment"), QStringLiteral("Head office")},
                                   {QStringLiteral("computers"), corp}}};
    if (!lab.isEmpty())
        domains.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("LAB")},
                                   {QStringLiteral("type"), QStringLiteral("workgroup")},
                                   {QStringLiteral("comment"), QStringLiteral("Test benches")},
                                   {QStringLiteral("computers"), lab}});
    const QJsonArray providers{
        QJsonObject{{QStringLiteral("name"), kLanManProviderName},
                    {QStringLiteral("netType"), qint64(WNNC_NET_LANMAN)},
                    {QStringLiteral("domains"), domains}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Web Client Network")},
                    {QStringLiteral("netType"), qint64(WNNC_NET_DAV)},
                    {QStringLiteral("unavailable"), true},
                    {QStringLiteral("domains"), QJsonArray()}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Remote Drive Redirector")},
                    {QStringLiteral("netType"), qint64(WNNC_NET_RDR2SAMPLE)},
                    {QStringLiteral("comment"), QStringLiteral("Installed, with nothing to show")},
                    {QStringLiteral("domains"), QJsonArray()}},
    };
    Q_UNUSED(o);
    return jsonBytes(QJsonObject{{QStringLiteral("localMachine"), plan.machines.front().name},
                                 {QStringLiteral("pingWaitLimitMs"), 250},
                                 {QStringLiteral("providers"), providers}});
}

WinError fail(WinError code, const QString &message, QString *error)
{
    if (error)
        *error = message;
    setLastError(code, message);
    return code;
}

bool isNetBiosName(const QString &name)
{
    if (name.isEmpty() || name.size() > 15)
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            return false;
    }
    return true;
}

} // namespace

WinError writeDemoNetwork(const QString &dir, const DemoNetworkOptions &options, QString *error,
                          std::function<void(int done, int total)> progress, DemoNetworkSummary *summary)
{
    if (options.machines < 1 || options.machines > 100000)
        return fail(ERROR_INVALID_PARAMETER,
                    QStringLiteral("The number of computers must lie between 1 and 100000, not %1.")
                        .arg(options.machines),
                    error);
    if (options.eventsPerMachine < 0 || options.eventsPerMachine > 10000000)
        return fail(
            ERROR_INVALID_PARAMETER,
            QStringLiteral("The number of events per computer must lie between 0 and 10000000, not %1.")
                .arg(options.eventsPerMachine),
            error);
    if (!isNetBiosName(options.localMachine))
        return fail(ERROR_INVALID_NAME,
                    QStringLiteral("\"%1\" is not a computer name: 1 to 15 letters, digits, '-' or '_'.")
                        .arg(options.localMachine),
                    error);

    const QFileInfo info(dir);
    if (info.exists() && !info.isDir())
        return fail(ERROR_DIRECTORY, QStringLiteral("%1 is a file, not a folder.").arg(dir), error);
    if (info.exists() &&
        !QDir(dir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return fail(
            ERROR_DIR_NOT_EMPTY,
            QStringLiteral("%1 is not empty; a demo network is written only into a new or empty folder.")
                .arg(dir),
            error);

    const Plan plan = makePlan(options);
    for (const MachinePlan &m : plan.machines) {
        if (m.index > 0 && m.name == plan.machines.front().name)
            return fail(
                ERROR_INVALID_NAME,
                QStringLiteral("\"%1\" is the name of another computer of the demo network.").arg(m.name),
                error);
    }

    Output out(QDir(dir).absolutePath());
    QString why;
    WinError e = out.makeFolder(QStringLiteral("machines"), &why);
    if (e == ERROR_SUCCESS)
        e = out.write(QStringLiteral("network.json"), networkJson(plan, options), &why);
    std::vector<MessageDll> dlls;
    if (e == ERROR_SUCCESS)
        e = buildDlls(dlls, &why);
    if (e != ERROR_SUCCESS)
        return fail(e, why, error);

    // Each computer depends only on its own seed, so two threads taking computers in turn give
    // the same files as one.
    QMutex mutex;
    std::atomic<int> nextMachine{0};
    std::atomic<bool> failed{false};
    std::atomic<quint64> events{0};
    int done = 0;
    WinError firstError = ERROR_SUCCESS;
    QString firstWhy;
    const int total = int(plan.machines.size());
    auto work = [&]() {
        for (;;) {
            const int i = nextMachine.fetch_add(1);
            if (i >= total || failed.load())
                return;
            MachineWriter writer(plan, plan.machines[size_t(i)], dlls, out, options.eventsPerMachine);
            QString machineWhy;
            const WinError me = writer.write(&machineWhy);
            events.fetch_add(writer.eventsWritten());
            QMutexLocker lock(&mutex);
            if (me != ERROR_SUCCESS) {
                if (!failed.exchange(true)) {
                    firstError = me;
                    firstWhy = machineWhy;
                }
                return;
            }
            ++done;
            if (progress)
                progress(done, total);
        }
    };
    std::thread helper;
    if (total > 1 && std::thread::hardware_concurrency() > 1)
        helper = std::thread(work);
    work();
    if (helper.joinable())
        helper.join();

    if (summary) {
        summary->machines = total;
        summary->events = events.load();
        summary->files = out.files();
        summary->bytes = out.bytes();
    }
    if (failed.load())
        return fail(firstError, firstWhy, error);
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
