// The facts a program asks about the computer it runs on: its name (GetComputerName), its process
// environment (GetEnvironmentVariable, ExpandEnvironmentStrings) and its time zone
// (GetTimeZoneInformation, and the offset in force at a given instant).
//
// SystemInfoApi is the interface the rest of the program calls, so that tests can fake it.
// NetworkSystemInfo answers for "this computer" of a network folder (its name, and the
// environment a program started there would have, from its registry and machine.json);
// SystemLocalInfo answers from this Linux machine itself, for programs run without a network
// folder. The time zone is always the real one of this Linux machine (TZ and the tz database),
// because record times are shown on this machine's clock.
//
// Ownership and thread safety: the objects own their caches; every function may be called from
// any thread at once. The time functions read TZ on each call (tests change it); changing TZ
// while another thread asks is the caller's race, as with the C library.
#pragma once

#include "platform/NetworkFolder.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace quorvex::platform {

// GetTimeZoneInformation's return values.
inline constexpr std::uint32_t TIME_ZONE_ID_UNKNOWN = 0;
inline constexpr std::uint32_t TIME_ZONE_ID_STANDARD = 1;
inline constexpr std::uint32_t TIME_ZONE_ID_DAYLIGHT = 2;
inline constexpr std::uint32_t TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The longest NetBIOS computer name (MAX_COMPUTERNAME_LENGTH).
inline constexpr int kMaxComputerNameLength = 15;

// A transition of the zone in the form Windows keeps it (SYSTEMTIME with wYear 0): the month, the
// weekday (0 = Sunday), its occurrence in the month (1-4, 5 = the last) and the local time of day
// at which the change happens. All zero when the zone has no daylight saving time.
struct TimeZoneTransition
{
    std::uint16_t month = 0; // 1-12
    std::uint16_t dayOfWeek = 0;
    std::uint16_t occurrence = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;

    friend bool operator==(const TimeZoneTransition &, const TimeZoneTransition &) = default;
};

// TIME_ZONE_INFORMATION plus the function's return value. Biases are minutes with
// UTC = local time + bias (so Central Europe has bias -60 and daylight bias -60).
struct TimeZoneInformation
{
    std::int32_t bias = 0;
    QString standardName;            // the zone's abbreviation as the tz rules name it ("CET", "UTC")
    TimeZoneTransition standardDate; // when daylight time ends
    std::int32_t standardBias = 0;
    QString daylightName;            // "CEST"; the standard name when the zone has no daylight time
    TimeZoneTransition daylightDate; // when daylight time starts
    std::int32_t daylightBias = 0;
    std::uint32_t result = TIME_ZONE_ID_INVALID; // TIME_ZONE_ID_*

    // The bias in force now, as the event reader applies it to record times.
    std::int32_t currentBias() const
    {
        if (result == TIME_ZONE_ID_DAYLIGHT)
            return bias + daylightBias;
        if (result == TIME_ZONE_ID_STANDARD)
            return bias + standardBias;
        return result == TIME_ZONE_ID_UNKNOWN ? bias : 0;
    }
};

class SystemInfoApi
{
public:
    virtual ~SystemInfoApi() = default;

    // GetComputerName: the NetBIOS name, upper case, at most 15 characters; empty when unknown.
    virtual QString computerName() = 0;
    // GetEnvironmentVariable; names compare without regard to case. nullopt: not set.
    virtual std::optional<QString> environmentVariable(QStringView name) = 0;
    // ExpandEnvironmentStrings over environmentVariable(): "%NAME%" becomes the value; a name
    // that is not set keeps its % signs; values are not expanded again.
    virtual QString expandEnvironmentStrings(QStringView text);
    // GetTimeZoneInformation of this Linux machine, now.
    virtual TimeZoneInformation timeZone() = 0;
    // Seconds to add to a UTC time to get the local time at that instant (east positive: 3600
    // for a winter date in Central Europe, 7200 for a summer one), by the real tz rules.
    virtual int utcOffsetSecondsAt(std::int64_t utcSeconds) = 0;
};

// The time functions of this Linux machine, shared by both implementations.
TimeZoneInformation machineTimeZone();
int machineUtcOffsetSecondsAt(std::int64_t utcSeconds);

// ExpandEnvironmentStrings with any lookup (what SystemInfoApi::expandEnvironmentStrings uses).
template <typename Lookup> QString expandEnvironmentStrings(QStringView text, Lookup &&lookup)
{
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype open = text.indexOf(u'%', i);
        if (open < 0) {
            out += text.mid(i);
            break;
        }
        out += text.mid(i, open - i);
        const qsizetype close = text.indexOf(u'%', open + 1);
        if (close < 0) {
            out += text.mid(open);
            break;
        }
        const std::optional<QString> value =
            close > open + 1 ? lookup(text.mid(open + 1, close - open - 1)) : std::optional<QString>();
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // Windows keeps the unknown name with its opening sign and lets the closing sign
            // start the next name ("%X%SystemRoot%" still expands SystemRoot).
            out += text.mid(open, close - open);
            i = close;
        }
    }
    return out;
}

// "this computer" of a network folder.
class NetworkSystemInfo : public SystemInfoApi
{
public:
    explicit NetworkSystemInfo(std::shared_ptr<const NetworkFolder> folder);

    QString computerName() override;
    // The variables of a program started on that computer: SystemDrive, SystemRoot, windir,
    // ALLUSERSPROFILE, ProgramFiles, CommonProgramFiles, USERPROFILE, COMPUTERNAME, LOGONSERVER
    // from its HKLM registry (Windows XP defaults where it is silent), machine.json's
    // "environment", which wins over all of them, and the further variables of
    // "SYSTEM\CurrentControlSet\Control\Session Manager\Environment" (TEMP, Path, …).
    // Read once, on the first question.
    std::optional<QString> environmentVariable(QStringView name) override;
    TimeZoneInformation timeZone() override { return machineTimeZone(); }
    int utcOffsetSecondsAt(std::int64_t utcSeconds) override { return machineUtcOffsetSecondsAt(utcSeconds); }

    // The whole environment, in the order the variables were set.
    QList<std::pair<QString, QString>> environment();

private:
    void loadEnvironment();

    std::shared_ptr<const NetworkFolder> m_folder;
    QMutex m_mutex;
    bool m_loaded = false;
    QList<std::pair<QString, QString>> m_env;
};

// This Linux machine itself: the host name (its first label, upper case) and the process
// environment, with the same Windows defaults for the variables Linux does not set.
class SystemLocalInfo : public SystemInfoApi
{
public:
    QString computerName() override;
    std::optional<QString> environmentVariable(QStringView name) override;
    TimeZoneInformation timeZone() override { return machineTimeZone(); }
    int utcOffsetSecondsAt(std::int64_t utcSeconds) override { return machineUtcOffsetSecondsAt(utcSeconds); }
};

} // namespace quorvex::platform
