#include "platform/SystemInfo.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QProcessEnvironment>
#include <QSysInfo>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace quorvex::platform {

QString SystemInfoApi::expandEnvironmentStrings(QStringView text)
{
    return platform::expandEnvironmentStrings(text,
                                              [this](QStringView name) { return environmentVariable(name); });
}

namespace {

// An ordered environment with names that compare without regard to case, as Windows keeps it.
class Environment
{
public:
    std::optional<QString> value(QStringView name) const
    {
        const qsizetype i = indexOf(name);
        return i < 0 ? std::nullopt : std::optional<QString>(m_vars[i].second);
    }
    bool contains(QStringView name) const { return indexOf(name) >= 0; }
    void set(const QString &name, const QString &value)
    {
        const qsizetype i = indexOf(name);
        if (i < 0)
            m_vars.append({name, value});
        else
            m_vars[i].second = value;
    }
    QString expand(QStringView text) const
    {
        return platform::expandEnvironmentStrings(text, [this](QStringView name) { return value(name); });
    }
    QList<std::pair<QString, QString>> take() { return std::move(m_vars); }

private:
    qsizetype indexOf(QStringView name) const
    {
        for (qsizetype i = 0; i < m_vars.size(); ++i)
            if (QStringView(m_vars[i].first).compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    QList<std::pair<QString, QString>> m_vars;
};

const QString kNtCurrentVersion =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
const QString kCurrentVersion =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
const QString kProfileList = kNtCurrentVersion + QStringLiteral("\\ProfileList");
const QString kSessionEnvironment =
    QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");

// A string value as a program reads it: REG_EXPAND_SZ expanded with the environment so far.
// Empty and non-string values count as absent.
std::optional<QString> stringValue(const RegValue *value, const Environment &env)
{
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ))
        return std::nullopt;
    QString text = value->toString();
    if (text.isEmpty())
        return std::nullopt;
    return value->type == REG_EXPAND_SZ ? env.expand(text) : text;
}

std::optional<QString> registryString(const Registry &reg, const QString &key, QStringView name,
                                      const Environment &env)
{
    const RegKey *k = reg.findKey(key);
    return k ? stringValue(k->findValue(name), env) : std::nullopt;
}

QString netBiosName(QStringView name)
{
    return name.left(kMaxComputerNameLength).toString().toUpper();
}

// The user part of "CORP\alice" (or "alice@corp").
QString userName(const QString &account)
{
    QString user = account.section(u'\\', -1);
    return user.section(u'@', 0, 0);
}

} // namespace

NetworkSystemInfo::NetworkSystemInfo(std::shared_ptr<const NetworkFolder> folder)
    : m_folder(std::move(folder))
{}

QString NetworkSystemInfo::computerName()
{
    return netBiosName(NetworkFolder::normalizedName(m_folder->localMachine()));
}

std::optional<QString> NetworkSystemInfo::environmentVariable(QStringView name)
{
    QMutexLocker lock(&m_mutex);
    loadEnvironment();
    for (const auto &[n, v] : std::as_const(m_env))
        if (QStringView(n).compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return std::nullopt;
}

QList<std::pair<QString, QString>> NetworkSystemInfo::environment()
{
    QMutexLocker lock(&m_mutex);
    loadEnvironment();
    return m_env;
}

void NetworkSystemInfo::loadEnvironment()
{
    if (m_loaded)
        return;
    m_loaded = true;

    Environment env;
    std::shared_ptr<const MachineInfo> machine;
    if (!m_folder->localMachine().isEmpty())
        machine = m_folder->machine(m_folder->localMachine());

    // machine.json's variables go in first, so that the registry's REG_EXPAND_SZ values expand
    // with them, and nothing below replaces them.
    QList<std::pair<QString, QString>> given;
    if (machine)
        given = machine->environment;
    for (const auto &[n, v] : std::as_const(given))
        env.set(n, v);
    Environment fromJson = env;
    const auto setDefault = [&](const QString &name, const QString &value) {
        if (!fromJson.contains(name))
            env.set(name, value);
    };

    Registry reg;
    if (machine) {
        const QString file = m_folder->registryFile(*machine, RegRoot::LocalMachine);
        if (!file.isEmpty() && QFileInfo::exists(file))
            loadRegFile(file, reg); // lines it cannot read are the registry service's to report
    }
    const auto regString = [&](const QString &key, QStringView value) {
        return registryString(reg, key, value, env);
    };

    setDefault(QStringLiteral("SystemRoot"),
               regString(kNtCurrentVersion, u"SystemRoot").value_or(QStringLiteral("C:\\WINDOWS")));
    const QString systemRoot = *env.value(u"SystemRoot");
    const bool rootHasDrive = systemRoot.size() >= 2 && systemRoot[1] == u':';
    setDefault(QStringLiteral("SystemDrive"),
               rootHasDrive ? systemRoot.left(2).toUpper() : QStringLiteral("C:"));
    const QString drive = *env.value(u"SystemDrive");
    setDefault(QStringLiteral("windir"), systemRoot);

    setDefault(
        QStringLiteral("ProgramFiles"),
        regString(kCurrentVersion, u"ProgramFilesDir").value_or(drive + QStringLiteral("\\Program Files")));
    setDefault(QStringLiteral("CommonProgramFiles"),
               regString(kCurrentVersion, u"CommonFilesDir")
                   .value_or(*env.value(u"ProgramFiles") + QStringLiteral("\\Common Files")));

    const QString profiles = regString(kProfileList, u"ProfilesDirectory")
                                 .value_or(drive + QStringLiteral("\\Documents and Settings"));
    setDefault(QStringLiteral("ALLUSERSPROFILE"),
               profiles + u'\\' +
                   regString(kProfileList, u"AllUsersProfile").value_or(QStringLiteral("All Users")));

    std::optional<QString> userProfile;
    if (machine && !machine->currentUserSid.isEmpty())
        userProfile = regString(kProfileList + u'\\' + machine->currentUserSid, u"ProfileImagePath");
    if (!userProfile) {
        const QString user = machine ? userName(machine->lastLoggedOnUser) : QString();
        userProfile = profiles + u'\\' + (user.isEmpty() ? QStringLiteral("Administrator") : user);
    }
    setDefault(QStringLiteral("USERPROFILE"), *userProfile);

    const QString name = computerName();
    if (!name.isEmpty()) {
        setDefault(QStringLiteral("COMPUTERNAME"), name);
        setDefault(QStringLiteral("LOGONSERVER"), QStringLiteral("\\\\") + name);
    }

    // The system-wide variables every process inherits (windir, Path, TEMP, …).
    if (const RegKey *key = reg.findKey(kSessionEnvironment)) {
        for (int i = 0; i < key->valueCount(); ++i) {
            const RegValue &v = key->value(i);
            if (v.name.isEmpty())
                continue;
            if (env.contains(v.name))
                continue; // adds variables, never replaces the ones set up above
            if (const auto text = stringValue(&v, env))
                env.set(v.name, *text);
        }
    }
    m_env = env.take();
}

QString SystemLocalInfo::computerName()
{
    return netBiosName(QStringView(QSysInfo::machineHostName()).split(u'.').front());
}

std::optional<QString> SystemLocalInfo::environmentVariable(QStringView name)
{
    if (name.isEmpty())
        return std::nullopt;
    const QString exact = name.toString();
    if (qEnvironmentVariableIsSet(exact.toLocal8Bit().constData()))
        return qEnvironmentVariable(exact.toLocal8Bit().constData());
    const QProcessEnvironment process = QProcessEnvironment::systemEnvironment();
    for (const QString &key : process.keys())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return process.value(key);

    // What Linux does not set, as a Windows XP program would find it.
    Environment defaults;
    const QString host = computerName();
    defaults.set(QStringLiteral("SystemDrive"), QStringLiteral("C:"));
    defaults.set(QStringLiteral("SystemRoot"), QStringLiteral("C:\\WINDOWS"));
    defaults.set(QStringLiteral("windir"), QStringLiteral("C:\\WINDOWS"));
    defaults.set(QStringLiteral("ProgramFiles"), QStringLiteral("C:\\Program Files"));
    defaults.set(QStringLiteral("CommonProgramFiles"), QStringLiteral("C:\\Program Files\\Common Files"));
    defaults.set(QStringLiteral("ALLUSERSPROFILE"), QStringLiteral("C:\\Documents and Settings\\All Users"));
    const QString user = qEnvironmentVariable("USER", QStringLiteral("Administrator"));
    defaults.set(QStringLiteral("USERPROFILE"), QStringLiteral("C:\\Documents and Settings\\") + user);
    defaults.set(QStringLiteral("COMPUTERNAME"), host);
    defaults.set(QStringLiteral("LOGONSERVER"), QStringLiteral("\\\\") + host);
    return defaults.value(name);
}

// ---------------------------------------------------------------------------------------------
// Time zone of this machine, from the C library's tz rules (TZ, /etc/localtime).

namespace {

struct ZoneSample
{
    bool ok = false;
    long gmtoff = 0;
    bool dst = false;
    QString name;
};

ZoneSample sampleAt(std::time_t t)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return {};
    return {true, tm.tm_gmtoff, tm.tm_isdst > 0, QString::fromLocal8Bit(tm.tm_zone ? tm.tm_zone : "")};
}

std::time_t utcTime(int year, int month0, int day)
{
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month0;
    tm.tm_mday = day;
    return timegm(&tm);
}

// tzset() for the time functions: localtime_r does not look at TZ again by itself, but tzset()
// asks the disk about /etc/localtime on every call when TZ is unset (a stat that cost a hundred
// times the conversion: 9.5 s for a million record times). So it runs when TZ changed, and
// otherwise at most once a second, which still sees a new /etc/localtime.
void refreshZone()
{
    static std::mutex mutex;
    static bool applied = false;
    static bool tzWasSet = false;
    static std::string lastTz;
    static std::chrono::steady_clock::time_point appliedAt;
    const char *tz = std::getenv("TZ");
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex);
    if (applied && (tz != nullptr) == tzWasSet && (!tz || lastTz == tz) &&
        now - appliedAt < std::chrono::seconds(1))
        return;
    tzset();
    applied = true;
    tzWasSet = tz != nullptr;
    lastTz = tz ? tz : "";
    appliedAt = now;
}

// The first instant in (from, to] whose daylight flag differs from the one at `from`.
std::time_t findChange(std::time_t from, std::time_t to)
{
    const bool before = sampleAt(from).dst;
    while (to - from > 1) {
        const std::time_t mid = from + (to - from) / 2;
        if (sampleAt(mid).dst == before)
            from = mid;
        else
            to = mid;
    }
    return to;
}

// A change at `at` in the form Windows keeps it: the local time on the clock before the change.
TimeZoneTransition transitionAt(std::time_t at, long offsetBefore)
{
    const std::time_t local = at + offsetBefore;
    std::tm tm{};
    gmtime_r(&local, &tm);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int year = tm.tm_year + 1900;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int daysInMonth = kDays[tm.tm_mon] + (tm.tm_mon == 1 && leap ? 1 : 0);
    TimeZoneTransition t;
    t.month = std::uint16_t(tm.tm_mon + 1);
    t.dayOfWeek = std::uint16_t(tm.tm_wday);
    t.occurrence = std::uint16_t(tm.tm_mday + 7 > daysInMonth ? 5 : (tm.tm_mday - 1) / 7 + 1);
    t.hour = std::uint16_t(tm.tm_hour);
    t.minute = std::uint16_t(tm.tm_min);
    t.second = std::uint16_t(tm.tm_sec);
    return t;
}

} // namespace

TimeZoneInformation machineTimeZone()
{
    refreshZone();
    TimeZoneInformation info;
    const std::time_t now = std::time(nullptr);
    const ZoneSample current = sampleAt(now);
    if (!current.ok)
        return info;
    std::tm utcNow{};
    gmtime_r(&now, &utcNow);
    const int year = utcNow.tm_year + 1900;

    // The standard and the daylight offset of this year: any daylight period of more than a
    // month shows in one of the samples at the months' starts.
    ZoneSample standard = current.dst ? ZoneSample() : current;
    ZoneSample daylight = current.dst ? current : ZoneSample();
    for (int month = 0; month < 12; ++month) {
        const ZoneSample s = sampleAt(utcTime(year, month, 1));
        if (!s.ok)
            continue;
        if (s.dst && !daylight.ok)
            daylight = s;
        else if (!s.dst && !standard.ok)
            standard = s;
    }
    if (!standard.ok) { // daylight time all year round is, to Windows, a zone's standard time
        standard = current;
        daylight = {};
    }

    info.bias = std::int32_t(-standard.gmtoff / 60);
    info.standardName = standard.name;
    if (!daylight.ok) {
        info.daylightName = standard.name;
        info.result = TIME_ZONE_ID_UNKNOWN;
        return info;
    }
    info.daylightName = daylight.name;
    info.daylightBias = std::int32_t(-(daylight.gmtoff - standard.gmtoff) / 60);
    info.result = current.dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;

    // The year's two changes, found day by day and then to the second.
    const std::time_t start = utcTime(year, 0, 1);
    const std::time_t end = utcTime(year + 1, 0, 1);
    bool dst = sampleAt(start).dst;
    for (std::time_t day = start; day < end; day += 86400) {
        const std::time_t next = std::min<std::time_t>(day + 86400, end);
        if (sampleAt(next).dst == dst)
            continue;
        const std::time_t at = findChange(day, next);
        if (dst)
            info.standardDate = transitionAt(at, daylight.gmtoff);
        else
            info.daylightDate = transitionAt(at, standard.gmtoff);
        dst = !dst;
    }
    return info;
}

int machineUtcOffsetSecondsAt(std::int64_t utcSeconds)
{
    refreshZone();
    const ZoneSample s = sampleAt(std::time_t(utcSeconds));
    return s.ok ? int(s.gmtoff) : 0;
}

} // namespace quorvex::platform
