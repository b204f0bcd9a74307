/*
 * Holds the fixed catalog the demo writer draws from: tables of event templates with texts,
 * insertion-string pools, SID kinds and weights; the sources that bind a table to a log, its
 * message files and the roles that register or log it; the logs with their percentage shares; and
 * the user names. Everything sits in an anonymous namespace and is reached only through the four
 * accessors at the end, which return spans or references into static arrays that live for the
 * whole run. Order matters throughout: the writer walks sources and templates in array order, so
 * reordering entries changes every generated log and every registry Sources list.
 */
#include "platform/DemoCatalog.h"

namespace quorvex::platform::demo {

namespace {

// Sets the top two bits of a message id to the informational severity, so info(7036), with 7036
// being 0x1B7C, gives 0x40001B7C; the Security and manifest-provider tables below use plain ids
// without these bits.
constexpr quint32 info(quint32 code)
{
    return 0x40000000u | code;
}
// Warning severity in the top two bits: warning(7011) gives 0x80001B63.
constexpr quint32 warning(quint32 code)
{
    return 0x80000000u | code;
}
// Both top bits set for errors: error(7000) gives 0xC0001B58.
constexpr quint32 error(quint32 code)
{
    return 0xC0000000u | code;
}

// Event types as the Windows event log API defines them; the TypesSupported masks in kSources are
// built from the same flags, 7 covering error, warning and information and 0x18 the two audit
// types.
constexpr quint16 kInfo = EVENTLOG_INFORMATION_TYPE;
constexpr quint16 kWarn = EVENTLOG_WARNING_TYPE;
constexpr quint16 kError = EVENTLOG_ERROR_TYPE;
constexpr quint16 kAuditOk = EVENTLOG_AUDIT_SUCCESS;
constexpr quint16 kAuditFail = EVENTLOG_AUDIT_FAILURE;

// Each row reads id, type, category, text, pools, SID kind, whether binary data follows, weight,
// and an optional second-file-only flag. The pool names map one to one, in order, onto %1, %2 and
// so on in the text. The weight is a relative chance among every template of the same log on one
// computer, so the state change at 30 is by far the most frequent System event.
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

// An empty pool string gives these events no insertion strings, since the writer skips the empty
// piece that splitting produces.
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

// Markers need not appear in order: in the address conflict text %1 still takes the first pool
// (ip) and %2 the second (mac).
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

// Only this table and the database one set the second-file flag, and both of their sources
// register two event message files.
const EventTemplate kFaultEvents[] = {
    {error(1000), kError, 0, "Program %1 version %2 stopped in module %3 version %4 at offset %5.",
     "program version module version offset", SidKind::None, true, 4},
    {error(1002), kError, 0, "Program %1 version %2 stopped answering and was closed.", "program version",
     SidKind::None, false, 2, true},
    {info(1001), kInfo, 0, "Fault report %1 was stored for program %2.", "number program", SidKind::None,
     false, 2, true},
};

// Category values run from 1 to 4 over the names of kDataVaultCategories, 1 being Server and 4
// Storage; the registry's CategoryCount is written from that list's size.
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

// Security ids carry no severity bits and use the audit types; categories 2 to 9 index the nine
// names of kSecurityCategories. The third row, failed logon 529, is what failedLogonEvent returns
// by index, so moving rows above it changes the burst that ends the controller's wrapped log.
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
// Keyed by number: an insertion string such as "%%2301" refers to entry 2301 here, which a reader
// resolves through the source's registered ParameterMessageFile.
const std::pair<quint32, const char *> kSecurityParameters[] = {
    {2301, "Unknown user name or wrong password."},
    {2302, "The account is disabled."},
    {2303, "The account has expired."},
    {2304, "Logon outside the allowed hours."},
    {2305, "The account is locked out."},
};

// Replication events use category 1 and defragmentation events category 3; the source emits only
// on controllers, the one role that has the Directory Service log.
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

// Plain ids, as manifest-provider events have no qualifiers; manifestMessageId turns 1001 into the
// message id 0xB00003E9.
const EventTemplate kSyncEvents[] = {
    {1001, kInfo, 0, "The file sync of %1 finished after %2 seconds.", "path seconds", SidKind::None, false,
     6},
    {1002, kWarn, 0, "The file sync of %1 skipped %2, which another program holds open.", "path module",
     SidKind::None, false, 2},
    {1003, kError, 0, "The file sync could not reach %1: %2", "peer errtext", SidKind::NetworkService, false,
     1},
};

// registeredOn and emitsOn are separate masks because a computer can hold a source's texts without
// logging its events: the database source is registered on Server and Admin but emitted on Server
// only, and the manifest provider is registered everywhere but emitted on servers and
// workstations.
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
    // A manifest provider: registered everywhere (the admin computer formats its texts), logged
    // by the Vista-generation servers and workstations.
    {"Harbor-FileSync",
     "Application",
     kEveryRole,
     Server | Workstation,
     R"(%SystemRoot%\system32\harborsync.dll)",
     nullptr,
     nullptr,
     7,
     kSyncEvents,
     {},
     {},
     "{5B3E1C7A-92D4-4F0E-B6A1-3C8D2E7F9A40}"},
};

// Both share columns sum to 100 over the logs a role has (35+25+40 and 25+15+25+35); System comes
// last because the writer hands it the remainder left by rounding down.
const LogDef kLogs[] = {
    {"Application", "AppEvent.Evt", kEveryRole, 35, 25},
    {"Directory Service", "NTDS.Evt", Controller, 0, 15},
    {"Security", "SecEvent.Evt", kEveryRole, 25, 25},
    {"System", "SysEvent.Evt", kEveryRole, 40, 35},
};

// The writer gives the name at index i the RID kFirstUserRid + i, so alice is 1104 and wendy 1123,
// just above sysadmin's 1103.
const char *const kUsers[] = {"alice",  "bob",   "carol", "dave",   "erin",   "frank", "grace",
                              "heidi",  "ivan",  "judy",  "karl",   "laura",  "oscar", "peggy",
                              "rupert", "sybil", "trent", "ursula", "victor", "wendy"};

} // namespace

// Each accessor returns a span over a static array, valid for the whole program.
std::span<const SourceDef> sources()
{
    return kSources;
}

std::span<const LogDef> logs()
{
    return kLogs;
}

std::span<const char *const> userNames()
{
    return kUsers;
}

// Index 2 is the failed logon 529; writeBurst copies its id, type and category and fills its five
// pools in the same order.
const EventTemplate &failedLogonEvent()
{
    return kSecurityEvents[2];
}

} // namespace quorvex::platform::demo
