// The walk of the network's resource tree: network providers at the top, their domains and
// workgroups below, the computers of each domain at the bottom.
//
// TZulEnumNet builds a three-level tree of names for the whole network, one provider or one
// domain, drops every branch that holds no computer, counts what it found and hands the computers
// out one at a time (FindFirst / FindNext). TWNetStrings is the flat list of one domain's
// computers. LanManProviderName() is the name of the LAN Manager provider, read once.
//
// Both walk through the WNetApi they were given (by default the platform's), so that they run
// against a network folder or a prepared tree alike. A failing provider or domain contributes
// nothing; its failure goes to the log as an "Error" line, never to the caller as an exception.
//
// Ownership: the tree owns every child list; a TZulEnumNetRec only points into it and is valid
// until the next enumeration or Clear. Thread safety: an instance belongs to one thread at a time
// (each scan thread makes its own); LanManProviderName() may be called from any thread.
#pragma once

#include "platform/NetEnum.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvex::discovery {

// One entry of the tree: a provider, a domain or a computer name. `children` is the owned child
// list of a provider (its domains) or of a domain (its computers); null when the entry has none
// (a computer, or a container whose children lie beyond the walk's deepest level).
struct NetEntry;
using NetEntryList = std::vector<NetEntry>;
struct NetEntry
{
    QString name;
    std::unique_ptr<NetEntryList> children;
};

// The cursor of FindFirst / FindNext; the lists are the tree's, not owned.
struct TZulEnumNetRec
{
    QString Provider;
    QString Domain;
    QString Machine; // without leading backslashes
    std::int32_t ProviderIndex = 0;
    std::int32_t DomainIndex = 0;
    std::int32_t MachineIndex = 0;
    const NetEntryList *DomainList = nullptr;
    const NetEntryList *MachineList = nullptr;
};

// Levels of the tree.
inline constexpr int kLevelProvider = 0;
inline constexpr int kLevelDomain = 1;
inline constexpr int kLevelMachine = 2;

// What InternalEnumerate found below a container.
inline constexpr int kEnumNothing = 0; // no computer
inline constexpr int kEnumFound = 1;   // at least one computer
inline constexpr int kEnumTooDeep = 3; // entries exist, but below the deepest level walked

// Records asked for per WNetEnumResource call, and the buffer they must fit.
inline constexpr std::uint32_t kEnumRecordsPerCall = 1000;
inline constexpr std::uint32_t kEnumBufferSize = 32000;

class TZulEnumNet
{
public:
    explicit TZulEnumNet(std::shared_ptr<platform::WNetApi> api = {});
    ~TZulEnumNet();
    TZulEnumNet(const TZulEnumNet &) = delete;
    TZulEnumNet &operator=(const TZulEnumNet &) = delete;

    // The whole network, from the providers down to `maxLevel` (2: the computers).
    void Enumerate(std::uint8_t maxLevel);
    // One provider's domains (and, with maxLevel 2, their computers). A provider without a
    // computer is left out; an empty name is refused like a provider that cannot be opened.
    void EnumerateProvider(const QString &ProviderName, std::uint8_t maxLevel);
    // One domain's computers, under a provider entry of that name. A domain without computers is
    // left out (the provider stays, empty); an empty name is refused like a domain that cannot be
    // opened.
    void EnumerateDomain(const QString &ProviderName, const QString &DomainName);

    // The first computer of the tree; false when there is none. Raises EErrorMessageException
    // when the tree is not empty and was not walked down to the computers (MaxLevel ≠ 2).
    bool FindFirst(TZulEnumNetRec &rec) const;
    bool FindNext(TZulEnumNetRec &rec) const;
    static void FindClose(TZulEnumNetRec &rec);

    int ProviderCount() const { return static_cast<int>(m_providers.size()); }
    std::int32_t DomainCount() const { return m_domainCount; }
    std::int32_t MachineCount() const { return m_machineCount; }
    const NetEntryList &Providers() const { return m_providers; }
    const QString &LastError() const { return m_lastError; }
    // Every container the last walk could not read completely, as "<name>: <error>" (the web
    // client's provider, which cannot be browsed on most computers, left out). Empty after a walk
    // that read everything.
    const QStringList &Failures() const { return m_failures; }
    std::uint8_t MaxLevel() const { return m_maxLevel; }

    // Empties the tree, the counters and the failures; MaxLevel and LastError stay.
    void Clear();

    // Walks the container `parent` (null: the network root) at `level` into `target`:
    // kEnumNothing, kEnumFound or kEnumTooDeep.
    int InternalEnumerate(int level, NetEntryList &target, const platform::NetResource *parent);

private:
    int processRecord(int level, NetEntryList &target, const platform::NetResource &record, int result,
                      bool &stop);
    void logOpenFailure(const platform::NetResource *parent);

    std::shared_ptr<platform::WNetApi> m_api;
    NetEntryList m_providers;
    std::int32_t m_machineCount = 0;
    std::int32_t m_domainCount = 0;
    QString m_lastError;
    QStringList m_failures;
    std::uint8_t m_maxLevel = 0;
};

// A computer of a domain with the resource record it came from.
struct TWNetStringsEntry
{
    QString name;
    platform::NetResource resource;
};

class TWNetStrings
{
public:
    explicit TWNetStrings(std::shared_ptr<platform::WNetApi> api = {});

    // Fills the list with the computers of the domain: each name is the part of the remote name
    // after its last backslash or colon. True when the walk ended without error; on failure
    // the error record holds the reason (not shown). An empty domain name is refused (1212).
    bool EnumerateDomainMachines(const QString &DomainName);

    int Count() const { return static_cast<int>(m_entries.size()); }
    const QString &Strings(int i) const { return m_entries.at(static_cast<std::size_t>(i)).name; }
    const platform::NetResource &Objects(int i) const
    {
        return m_entries.at(static_cast<std::size_t>(i)).resource;
    }
    QStringList names() const;
    void Clear() { m_entries.clear(); }

private:
    std::shared_ptr<platform::WNetApi> m_api;
    std::vector<TWNetStringsEntry> m_entries;
};

// The WNet error text of a code: the fixed texts of 6 and 1222, the provider's own text for
// 1208 (asked from `api`), the system text otherwise.
QString WNetErrorText(platform::WinError code, platform::WNetApi *api);

// The name the network reports for the LAN Manager provider (WNNC_NET_LANMAN), read once from
// the platform's WNetApi on first use (the programs call it at start, before other threads run).
// Empty when it could not be read; the failure then leaves an "API Error" line in the log.
QString LanManProviderName();
// The reading itself, for a given interface: what LanManProviderName() does once.
QString readLanManProviderName(platform::WNetApi *api);

} // namespace quorvex::discovery
