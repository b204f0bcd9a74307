/*
 * Writes one demo computer's folder tree: a machine.json description, the message DLL images its
 * role carries, its event logs as .evt or .evtx files, and three registry hives as .reg files.
 * writeMachine builds a MachineWriter whose write() runs these steps in that order and stops at
 * the first error; the logs must come before the registry because writing each log records its
 * maximum size in m_logSizes, which writeRegistry turns into MaxSize values. Every random value
 * comes from one Rng seeded from the machine plan, so a plan yields the same bytes as long as the
 * order of draws stays the same. DemoFiles creates every file exclusively and counts the files and
 * bytes it wrote.
 */
#include "platform/DemoMachineWriter.h"

#include "platform/EvtFile.h"
#include "platform/EvtxWriter.h"
#include "platform/RegFile.h"
#include "platform/Sid.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <span>
#include <string_view>
#include <unistd.h>

namespace quorvex::platform::demo {

namespace {

// Formats "path: what: system message" into error when the caller asked for one, and hands the
// code back so callers can return fail(...) directly.
WinError fail(WinError code, const QString &path, const QString &what, QString *error)
{
    if (error)
        *error = QStringLiteral("%1: %2: %3").arg(path, what, sysErrorMessage(code).trimmed());
    return code;
}

} // namespace

WinError DemoFiles::makeFolder(const QString &relative, QString *error)
{
    // create_directories makes every missing parent and reports no error for a folder that already
    // exists, so repeated calls for the same path are harmless.
    std::error_code ec;
    const QString path = m_root + u'/' + relative;
    std::filesystem::create_directories(QFile::encodeName(path).toStdString(), ec);
    if (ec)
        return fail(winErrorFromErrno(ec.value()), path, QStringLiteral("cannot create the folder"), error);
    return ERROR_SUCCESS;
}

WinError DemoFiles::write(const QString &relative, QByteArrayView bytes, QString *error)
{
    const QString path = m_root + u'/' + relative;
    // O_EXCL makes creation fail when the file exists, so each relative path can be written only
    // once per root, and writing into a root left by an earlier run fails here.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(winErrorFromErrno(errno), path, QStringLiteral("cannot create the file"), error);
    const char *p = bytes.data();
    qsizetype left = bytes.size();
    int failure = 0;
    // Loops because write may store fewer bytes than asked; an EINTR interruption retries, and a
    // zero return counts as EIO so the loop cannot spin without progress.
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
    // A close error is reported only when the writes succeeded, so the first failure's errno is
    // the one kept.
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (failure)
        return fail(winErrorFromErrno(failure), path, QStringLiteral("cannot write the file"), error);
    // The counters grow only after a complete, closed file; relaxed order is enough because they
    // are plain totals that order no other data.
    m_files.fetch_add(1, std::memory_order_relaxed);
    m_bytes.fetch_add(quint64(bytes.size()), std::memory_order_relaxed);
    return ERROR_SUCCESS;
}

QByteArray jsonBytes(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

namespace {

// Holds references to the plan, the machine plan, the DLL list and the output, which must outlive
// it, and draws every random value from m_rng in a fixed order.
class MachineWriter
{
public:
    MachineWriter(const Plan &plan, const MachinePlan &m, const std::vector<MessageDll> &dlls, DemoFiles &out,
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
        // The fixed folders come first because DemoFiles::write creates no parents; DLL subfolders
        // are made separately in writeDlls.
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
        // roundTripMs follows from the seed: seed 10 gives 1 + 10 % 4 = 3. A computer that refuses
        // registry access also gets ERROR_ACCESS_DENIED here and a stopped, disabled Remote
        // Registry in services().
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
        // Servers alternate by plan index, odd ones being database servers and even ones file and
        // backup servers; workstations get an empty comment.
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
            for (size_t u = 0; u < userNames().size(); ++u)
                add(QString::fromLatin1(userNames()[u]), kFirstUserRid + quint32(u), false);
        } else if (m_m.role == LabComputer) {
            add(QStringLiteral("labuser"), 1003, false);
        }
        return a;
    }

    QJsonArray groups() const
    {
        QJsonArray admins{m_m.name + QStringLiteral("\\Administrator")};
        QJsonArray users;
        // Lab computers stay out of the domain groups: their Administrators hold only the local
        // Administrator and their Users only the labuser account that accounts() creates.
        if (m_m.role != LabComputer) {
            admins.append(QStringLiteral("CORP\\Domain Admins"));
            users.append(QStringLiteral("CORP\\Domain Users"));
        } else {
            users.append(m_m.name + QStringLiteral("\\labuser"));
        }
        QJsonArray out{QJsonObject{{QStringLiteral("name"), QStringLiteral("Administrators")},
                                   {QStringLiteral("sid"), QStringLiteral("S-1-5-32-544")},
                                   {QStringLiteral("members"), admins}},
                       QJsonObject{{QStringLiteral("name"), QStringLiteral("Users")},
                                   {QStringLiteral("sid"), QStringLiteral("S-1-5-32-545")},
                                   {QStringLiteral("members"), users}}};
        if (m_m.role == Controller) {
            for (const QJsonValue &g : domainGroups())
                out.append(g);
        }
        return out;
    }

    // The domain's global groups. The administrator's account is a domain admin only through
    // "IT Staff"; "Helpdesk" and "Support" contain each other.
    QJsonArray domainGroups() const
    {
        // Domain Users lists every account: Administrator, sysadmin and each catalog user.
        QJsonArray everyone{QStringLiteral("Administrator"), QStringLiteral("sysadmin")};
        for (const char *name : userNames())
            everyone.append(QString::fromLatin1(name));
        QJsonArray helpdesk{QStringLiteral("sysadmin"), QStringLiteral("Support")};
        if (!userNames().empty())
            helpdesk.append(QString::fromLatin1(userNames()[0]));
        // Custom group RIDs sit 100 above sysadmin's, giving IT Staff 1203, Helpdesk 1204 and
        // Support 1205, clear of the user RIDs 1104 to 1123. Members are plain names, not SIDs, so
        // nesting resolves only by name.
        const std::pair<const char *, std::pair<quint32, QJsonArray>> groups[] = {
            {"Domain Admins", {512, QJsonArray{QStringLiteral("Administrator"), QStringLiteral("IT Staff")}}},
            {"Domain Users", {513, everyone}},
            {"Domain Guests", {514, QJsonArray{QStringLiteral("Guest")}}},
            {"IT Staff", {kAdminUserRid + 100, QJsonArray{QStringLiteral("sysadmin")}}},
            {"Helpdesk", {kAdminUserRid + 101, helpdesk}},
            {"Support", {kAdminUserRid + 102, QJsonArray{QStringLiteral("Helpdesk")}}},
        };
        QJsonArray a;
        for (const auto &[name, rest] : groups)
            a.append(
                QJsonObject{{QStringLiteral("name"), QString::fromLatin1(name)},
                            {QStringLiteral("sid"), m_plan.domainSid + u'-' + QString::number(rest.first)},
                            {QStringLiteral("type"), QStringLiteral("global")},
                            {QStringLiteral("members"), rest.second}});
        return a;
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
        // The database engine runs only on servers and the backup agent on servers and
        // controllers, matching those sources' emitsOn masks in the catalog.
        if (m_m.role == Server)
            add("DataVaultSQL", "DataVault SQL Engine", true, "auto");
        if (m_m.role == Server || m_m.role == Controller)
            add("NightShift", "NightShift Backup Agent", true, "auto");
        return a;
    }

    WinError writeDlls(QString *error)
    {
        for (const MessageDll &dll : m_dlls) {
            // dll.on is a role mask like the catalog's; a DLL whose mask lacks this role is not
            // copied, so its message texts are absent on this computer.
            if (!(dll.on & m_m.role))
                continue;
            const QString file = m_folder + QStringLiteral("/drives/C/") + dll.relativePath;
            // A DLL's relative path can name subfolders below drives/C, so its parent folder is
            // made before the file.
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
        const SourceDef *def = nullptr;
        // The source name converted once and then copied into each record.
        QString source;
        // SID bytes for the template's SidKind, empty for None.
        QByteArray sid;
        // kVariants string lists; entry v pairs with data[v], so a record's strings and data come
        // from one variant draw.
        std::vector<QStringList> strings;
        std::vector<QByteArray> data;
        // Running total of weights up to and including this choice within its log; fill() takes
        // the first choice whose total exceeds a random draw.
        int cumulativeWeight = 0;
    };
    // The number of prepared variants bounds how many distinct string sets a template shows;
    // changing it shifts every later Rng draw and so all output after the first template.
    static constexpr int kVariants = 8;

    QString pick(std::span<const char *const> pool)
    {
        // Uniform pick; the pool must be non-empty because below() needs n > 0.
        return QString::fromLatin1(pool[m_rng.below(quint32(pool.size()))]);
    }

    QString peer()
    {
        // Any computer named in the plan, this one included; the list must be non-empty.
        const auto &names = m_plan.domainComputers;
        return names[m_rng.below(quint32(names.size()))];
    }

    // Turns a pool name into one insertion string. Pools consume different numbers of draws (mac
    // three, time four, port none), so the order of pools in a template decides what every later
    // draw yields. A name matched by none of the tests below, such as "number", becomes a count
    // from 1 to 500.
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
        // 2301 is listed three times, so the wrong-password reason comes up three times in seven;
        // these "%%" strings point into the Security parameter table.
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
        // Only workstations, controllers and servers pick among the domain users; admin and lab
        // computers always name their own logged-on user.
        if (pool == "user")
            return m_m.role == Workstation || m_m.role == Controller || m_m.role == Server
                       ? QString::fromLatin1(userNames()[m_rng.below(quint32(userNames().size()))])
                       : m_user.name;
        if (pool == "domainuser")
            return user();
        if (pool == "domain")
            return m_user.domain;
        // A lab computer names itself, so its events never point at a domain computer.
        if (pool == "peer")
            return m_m.role == LabComputer ? m_m.name : peer();
        // Two-digit controller names from DC02 to DC04.
        if (pool == "peerdc")
            return QStringLiteral("DC%1").arg(m_rng.between(2, 4), 2, 10, QChar(u'0'));
        // Keeps the upper 24 bits of this computer's address and sets the low byte to a value from
        // 10 to 250.
        if (pool == "ip")
            return ipText((m_m.ipv4 & 0xFFFFFF00u) | m_rng.between(10, 250));
        if (pool == "mac")
            return QStringLiteral("00-0C-29-%1-%2-%3")
                .arg(m_rng.below(256), 2, 16, QChar(u'0'))
                .arg(m_rng.below(256), 2, 16, QChar(u'0'))
                .arg(m_rng.below(256), 2, 16, QChar(u'0'))
                .toUpper();
        // toUpper turns the hex digits upper case and also both prefixes into 0X, which the
        // replace undoes: 0x3E7 gives "(0x0,0x3E7)".
        if (pool == "logonid")
            return QStringLiteral("(0x0,0x%1)")
                .arg(m_rng.between(0x3E7, 0xFFFFFF), 0, 16)
                .toUpper()
                .replace(QStringLiteral("0X"), QStringLiteral("0x"));
        // Offsets stay lower case and eight digits wide: 0x1A2B becomes 0x00001a2b.
        if (pool == "offset")
            return QStringLiteral("0x%1").arg(m_rng.below(0x100000), 8, 16, QChar(u'0'));
        if (pool == "time")
            return QStringLiteral("%1:%2:%3 %4")
                .arg(m_rng.between(1, 12))
                .arg(m_rng.below(60), 2, 10, QChar(u'0'))
                .arg(m_rng.below(60), 2, 10, QChar(u'0'))
                .arg(m_rng.below(2) ? QStringLiteral("AM") : QStringLiteral("PM"));
        // Every date falls in the same month and year, with any day from 1 to 31.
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
        // A fixed port, so every ready event names the same one.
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
        // None gives empty bytes, a record without a SID. The parse result is dereferenced
        // unchecked, so m_user.sid must be a parseable SID string.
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
        // Collects the templates one log on this computer can emit: the source must name that log
        // and list this role in emitsOn, and a manifest provider needs a modern computer. Variants
        // are drawn in catalog order, so the order in which logs are written fixes the random
        // sequence. On a classic non-controller the System log's cumulative weights reach 50 after
        // the service events, 64 after the event log ones and 73 after the network ones.
        std::vector<Choice> choices;
        int total = 0;
        for (const SourceDef &s : sources()) {
            if (std::string_view(s.log) != log || !(s.emitsOn & m_m.role) || (s.providerGuid && !m_m.modern))
                continue;
            for (const EventTemplate &t : s.events) {
                Choice c;
                c.t = &t;
                c.def = &s;
                c.source = QString::fromLatin1(s.name);
                c.sid = sidBytes(t.sid);
                // Splitting "" yields one empty piece, which the isEmpty check skips, so templates
                // without pools get no strings.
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
                        // One to four random 32-bit words copied in host byte order, giving 4 to
                        // 16 bytes of data.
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
        // 1 KiB per event plus 64 KiB, rounded up to a 64 KiB multiple and held between 512 KiB
        // and 0xFFFF0000: 300 events need 372736 bytes, round to 393216 and are raised to 524288,
        // while 1000 events need 1089536 and round to 1114112.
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
        // Splits m_events over this role's logs by percentage, rounding down, and gives the
        // remainder to the last one. With 1001 events a non-controller gets 350, 250 and 400 + 1,
        // a controller 250, 150, 250 and 350 + 1. counts is never empty because three catalog logs
        // exist on every role.
        int left = m_events;
        std::vector<std::pair<const LogDef *, int>> counts;
        for (const LogDef &l : logs()) {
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
        // Picks by weight: with cumulative totals 30 and 40 a draw of 35 lands on the second
        // choice. choices must be non-empty, as back() and front() are read.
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
        // Kept for evtxEvent, which must run after this call for the same record.
        m_lastChoice = c;
        r.timeGenerated = time;
        // Written zero to two seconds after it was generated.
        r.timeWritten = time + m_rng.below(3);
        r.eventId = c->t->id;
        r.eventType = c->t->type;
        r.eventCategory = c->t->category;
        r.sourceName = c->source;
        r.sid = c->sid;
        r.strings = c->strings[size_t(v)];
        r.data = c->data[size_t(v)];
    }

    // The last record fill() made as Windows logs it in an .evtx file: as a classic source's, or
    // for a manifest provider with its GUID, no qualifiers and its template's named data items.
    EvtxEvent evtxEvent(const EvtRecord &r, const QString &channel) const
    {
        // A classic source's event passes through unchanged; only manifest providers are reworked
        // below, which relies on m_lastChoice describing r.
        EvtxEvent e = EvtxEvent::fromClassic(r, channel);
        if (!m_lastChoice || !m_lastChoice->def->providerGuid)
            return e;
        e.providerGuid = QString::fromLatin1(m_lastChoice->def->providerGuid);
        e.hasQualifiers = false;
        e.qualifiers = 0;
        e.keywords = 0x8000000000000000ull;
        e.classicStrings = false;
        // Names each data item by position, param1 for the first, param2 for the second and so on.
        for (size_t i = 0; i < e.data.size(); ++i)
            e.data[i].name = QStringLiteral("param%1").arg(i + 1);
        return e;
    }

    // A log of a Vista-generation computer: the same events as Windows logs them for classic
    // sources in an .evtx file, and those of manifest providers.
    WinError writeEvtxLog(const LogDef &log, int count, QString *error)
    {
        // One chunk per 40 events plus two, so 400 events use 12 chunks; that count also fixes the
        // size recorded for the registry's MaxSize.
        const quint32 slots = quint32(count / 40 + 2); // no demo record comes near 1.6 KiB
        m_logSizes.push_back({&log, kEvtxHeaderBlockSize + slots * kEvtxChunkSize});
        const std::vector<Choice> choices = choicesFor(log.name);
        EvtxWriter writer(slots);
        EvtRecord r;
        r.computerName = m_m.name;
        const qint64 start = m_plan.end - kSpan;
        const QString path =
            m_folder + QStringLiteral("/logs/") + QLatin1String(log.name) + QStringLiteral(".evtx");
        for (int k = 0; k < count; ++k) {
            // Each event's time is its even share of kSpan plus jitter smaller than slot, so it
            // stays below the next event's base and times never decrease; max(count, 1) only
            // guards the division, as the loop does not run when count is 0.
            const qint64 slot = kSpan / std::max(count, 1);
            fill(r, choices,
                 quint32(start + kSpan * k / std::max(count, 1) +
                         (slot > 1 ? m_rng.below(quint32(slot)) : 0)));
            const WinError e = writer.append(evtxEvent(r, QLatin1String(log.name)));
            // m_written counts attempts over all of this computer's logs, so the number in the
            // message is the event's position across every log, not within this one.
            ++m_written;
            if (e != ERROR_SUCCESS) {
                if (error)
                    *error = QStringLiteral("%1: cannot append event %2: %3")
                                 .arg(path)
                                 .arg(m_written)
                                 .arg(sysErrorMessage(e).trimmed());
                return e;
            }
        }
        return m_out.write(path, writer.bytes(), error);
    }

    WinError writeLog(const LogDef &log, int count, QString *error)
    {
        // Modern computers get .evtx logs and no wrapped Security log; the others get .evt files.
        if (m_m.modern)
            return writeEvtxLog(log, count, error);
        const bool wraps = wrapsLog(log.name);
        // The wrapped log gets a fixed 64 KiB so that the burst appended after the regular events
        // overruns it.
        const quint32 maxSize = wraps ? 0x10000 : maxSizeFor(count);
        m_logSizes.push_back({&log, maxSize});
        const std::vector<Choice> choices = choicesFor(log.name);
        EvtWriter writer(maxSize, 0);
        EvtRecord r;
        r.computerName = m_m.name;
        const qint64 start = m_plan.end - kSpan;
        // Regular events stop three hours before the plan's end, leaving that time for the burst.
        const qint64 span = wraps ? kSpan - 3 * 3600 : kSpan;
        const QString path =
            m_folder + QStringLiteral("/logs/") + QLatin1String(log.name) + QStringLiteral(".evt");
        // Shared by the regular loop and writeBurst so both report and count alike; m_written
        // grows even when the append fails.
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
            // If the span were 86400 seconds and count 100, slot is 864 and event 5 lands at start
            // + 4320 plus up to 863 seconds.
            const quint32 t =
                quint32(start + span * k / std::max(count, 1) + (slot > 1 ? m_rng.below(quint32(slot)) : 0));
            fill(r, choices, t);
            if (const WinError e = append())
                return e;
        }
        if (wraps) {
            // The burst begins where the regular events end.
            if (const WinError e = writeBurst(writer, r, start + span, append))
                return e;
        }
        return m_out.write(path, writer.bytes(), error);
    }

    template <typename Append>
    WinError writeBurst(EvtWriter &writer, EvtRecord &r, qint64 from, Append &&append)
    {
        // Reuses r: the id, type, category, source, system SID and empty data set here stay fixed
        // while only times and strings change.
        const EventTemplate &failed = failedLogonEvent();
        r.eventId = failed.id;
        r.eventType = failed.type;
        r.eventCategory = failed.category;
        r.sourceName = QStringLiteral("Security");
        r.sid = sidBytes(SidKind::System);
        r.data.clear();
        std::vector<QStringList> guesses;
        static const char *const names[] = {"administrator", "admin",   "root", "test",
                                            "backup",        "scanner", "sql",  "user1"};
        // The strings follow the failed-logon template's pool order: reason, bad user name,
        // domain, logon type and workstation, cycling through the eight names.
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
            // An oldest record number above 1 means the writer has dropped its first record; the
            // loop ends only once 64 records follow that point and 200 were written in all, so it
            // relies on the 64 KiB limit being overrun.
            if (writer.header().oldestRecordNumber > 1)
                ++after;
            // Each failed logon follows the previous one by 1 to 20 seconds.
            t += 1 + m_rng.below(20);
        }
        return ERROR_SUCCESS;
    }

    // ---- registry

    WinError writeRegistry(QString *error)
    {
        // Builds all keys in one in-memory Registry and writes the HKLM, HKCR and HKU roots as
        // .reg files at the end.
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
            // Each profile key is named by its SID string and also holds the binary SID, so every
            // SID listed here must parse.
            p->setValue(RegValue::binary(QStringLiteral("Sid"), *sidFromString(sid)));
            p->setValue(RegValue::dword(QStringLiteral("Flags"), 0));
        }

        // Who logged on last, where the logon screen keeps it; HKEY_USERS holds that user's branch.
        RegKey *winlogon = nt->createPath(u"Winlogon");
        winlogon->setValue(RegValue::string(QStringLiteral("DefaultUserName"), m_user.name));
        winlogon->setValue(RegValue::string(QStringLiteral("DefaultDomainName"), m_user.domain));
        key(lm + QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Authentication\\LogonUI"))
            ->setValue(RegValue::string(QStringLiteral("LastLoggedOnSAMUser"), user()));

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
        // One key per log this computer wrote, in writeLogs' order, with the MaxSize that writeLog
        // or writeEvtxLog recorded, so this must run after the logs are written.
        for (const auto &[log, maxSize] : m_logSizes) {
            RegKey *l = ev->createPath(QString::fromLatin1(log->name));
            // Vista and later keep their logs as .evtx below winevt\Logs.
            l->setValue(RegValue::expandString(
                QStringLiteral("File"),
                m_m.modern
                    ? QStringLiteral("%SystemRoot%\\System32\\Winevt\\Logs\\") +
                          QString::fromLatin1(log->name) + QStringLiteral(".evtx")
                    : QStringLiteral("%SystemRoot%\\system32\\config\\") + QString::fromLatin1(log->file)));
            l->setValue(RegValue::dword(QStringLiteral("MaxSize"), maxSize));
            l->setValue(RegValue::dword(QStringLiteral("Retention"), 0));
            QStringList names;
            for (const SourceDef &s : sources()) {
                // Filters by registeredOn, not emitsOn: the admin computer registers the database
                // source it never logs, and classic computers register the manifest provider too.
                if (std::string_view(s.log) != log->name || !(s.registeredOn & m_m.role))
                    continue;
                names << QString::fromLatin1(s.name);
                RegKey *k = l->createPath(QString::fromLatin1(s.name));
                // A manifest provider gets only ProviderGuid under the log and a Publishers key
                // whose default value is the source name; the continue skips the classic message
                // files and TypesSupported.
                if (s.providerGuid) {
                    // A manifest provider's source key only points at its registration.
                    k->setValue(RegValue::string(QStringLiteral("ProviderGuid"),
                                                 QString::fromLatin1(s.providerGuid)));
                    RegKey *p = key(
                        lm +
                        QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WINEVT\\Publishers\\") +
                        QString::fromLatin1(s.providerGuid));
                    p->setValue(RegValue::string(QString(), QString::fromLatin1(s.name)));
                    p->setValue(RegValue::expandString(QStringLiteral("ResourceFileName"),
                                                       QString::fromLatin1(s.eventFiles)));
                    p->setValue(RegValue::expandString(QStringLiteral("MessageFileName"),
                                                       QString::fromLatin1(s.eventFiles)));
                    continue;
                }
                k->setValue(RegValue::expandString(QStringLiteral("EventMessageFile"),
                                                   QString::fromLatin1(s.eventFiles)));
                if (s.categoryFile) {
                    k->setValue(RegValue::expandString(QStringLiteral("CategoryMessageFile"),
                                                       QString::fromLatin1(s.categoryFile)));
                    // CategoryCount is the number of the source's catalog category names.
                    k->setValue(
                        RegValue::dword(QStringLiteral("CategoryCount"), quint32(s.categories.size())));
                }
                if (s.parameterFile)
                    k->setValue(RegValue::expandString(QStringLiteral("ParameterMessageFile"),
                                                       QString::fromLatin1(s.parameterFile)));
                k->setValue(RegValue::dword(QStringLiteral("TypesSupported"), s.typesSupported));
            }
            // The log's own name joins Sources at the end unless a source already carries it, as
            // the Security source does, which avoids a duplicate entry.
            if (!names.contains(QString::fromLatin1(log->name)))
                names << QString::fromLatin1(log->name);
            l->setValue(RegValue::multiString(QStringLiteral("Sources"), names));
        }

        const QString hku = QStringLiteral("HKEY_USERS\\");
        RegKey *userEnv = key(hku + m_user.sid + QStringLiteral("\\Environment"));
        userEnv->setValue(
            RegValue::expandString(QStringLiteral("TEMP"), u"%USERPROFILE%\\Local Settings\\Temp"));
        userEnv->setValue(
            RegValue::expandString(QStringLiteral("TMP"), u"%USERPROFILE%\\Local Settings\\Temp"));
        // Created without values; the key only needs to exist.
        key(hku + m_user.sid + QStringLiteral("_Classes"));
        RegKey *defEnv = key(hku + QStringLiteral(".DEFAULT\\Environment"));
        defEnv->setValue(RegValue::expandString(QStringLiteral("TEMP"), u"%SystemRoot%\\TEMP"));
        defEnv->setValue(RegValue::expandString(QStringLiteral("TMP"), u"%SystemRoot%\\TEMP"));

        RegKey *txt = key(QStringLiteral("HKEY_CLASSES_ROOT\\.evt"));
        txt->setValue(RegValue::string(QString(), u"evtfile"));
        key(QStringLiteral("HKEY_CLASSES_ROOT\\evtfile"))
            ->setValue(RegValue::string(QString(), u"Event log file"));

        // Only these three roots reach a file; a key made under any other root would not be
        // written.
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
    DemoFiles &m_out;
    const int m_events;
    Rng m_rng;
    UserOf m_user;
    QString m_folder;
    // Events attempted across all logs, including one whose append failed.
    quint64 m_written = 0;
    // Filled by writeLog and writeEvtxLog, read by writeRegistry.
    std::vector<std::pair<const LogDef *, quint32>> m_logSizes;
    // Set by fill and read by evtxEvent; it points into the choices vector of the log being
    // written, which lives only while that log is written.
    const Choice *m_lastChoice = nullptr;
};

} // namespace

WinError writeMachine(const Plan &plan, const MachinePlan &m, const std::vector<MessageDll> &dlls,
                      DemoFiles &out, int events, quint64 *written, QString *error)
{
    MachineWriter writer(plan, m, dlls, out, events);
    const WinError e = writer.write(error);
    // The count is passed back even when writing failed, so the caller sees how far it got.
    if (written)
        *written = writer.eventsWritten();
    return e;
}

} // namespace quorvex::platform::demo
