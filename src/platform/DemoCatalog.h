// The demo network's catalog, the randomness it is drawn with, and the kinds of computers: event
// sources with their event texts (our own invention), message files, categories and parameter
// strings, the logs with their shares of a computer's events, and the user names. Part of the demo
// network writer (DemoNetwork.h); nothing else uses it.
//
// Thread safety: constant data and pure functions; an Rng belongs to one thread.
#pragma once

#include "platform/EvtFile.h"

#include <QtGlobal>

#include <span>
#include <utility>

namespace quorvex::platform::demo {

// splitmix64: the same numbers on every machine.
inline quint64 mix64(quint64 x)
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
    // A manifest provider ("{GUID}"): registered under WINEVT\Publishers with eventFiles as its
    // resource and message file, its event ids without qualifiers, logged only by computers of the
    // Vista generation.
    const char *providerGuid = nullptr;
};

// The message id a manifest provider's event text has in its message file.
constexpr quint32 manifestMessageId(quint32 eventId)
{
    return 0xB0000000u | eventId;
}

struct LogDef
{
    const char *name;
    const char *file; // the file the EventLog service key names
    unsigned on;
    int share; // percent of a computer's events (the controller's shares differ)
    int controllerShare;
};

std::span<const SourceDef> sources();
std::span<const LogDef> logs();
std::span<const char *const> userNames();
// The failed logon of the Security log, which the controller's wrapped log ends with a burst of.
const EventTemplate &failedLogonEvent();

constexpr quint32 kFirstUserRid = 1104;
constexpr quint32 kAdminUserRid = 1103;

} // namespace quorvex::platform::demo
