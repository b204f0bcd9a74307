#include "discovery/EnumNet.h"

#include "foundation/LogZul.h"
#include "platform/Platform.h"

#include <algorithm>
#include <new>

namespace quorvex::discovery {

namespace pf = quorvex::platform;

namespace {

const QString kEnumerateContext = QStringLiteral("TZulEnumNet.InternalEnumerate");

// WNetGetLastError's two 80-byte buffers: longer texts are cut, as the call cuts them.
constexpr qsizetype kExtendedErrorChars = 79;

// A buffer larger than this is not granted to an enumeration that asks for more: no record of a
// real network needs it, and a provider that keeps asking must not hold the walk for ever.
constexpr std::uint32_t kLargestEnumBuffer = 16u * 1024u * 1024u;

// "name occurs within text", as the walk's two name rules compare: without regard to case, and
// an empty name occurs nowhere (so an unnamed container is neither hidden nor skipped).
bool occursWithin(const QString &name, QStringView text)
{
    return !name.isEmpty() && text.contains(name, Qt::CaseInsensitive);
}

QString withoutUncPrefix(const QString &remote)
{
    return remote.startsWith(u"\\\\") ? remote.mid(2) : remote;
}

// Closes an enumeration on every way out of the walk of its container.
class EnumCloser
{
public:
    EnumCloser(pf::WNetApi &api, pf::EnumHandle h)
        : m_api(api)
        , m_handle(h)
    {}
    ~EnumCloser() { m_api.closeEnum(m_handle); }
    EnumCloser(const EnumCloser &) = delete;
    EnumCloser &operator=(const EnumCloser &) = delete;

private:
    pf::WNetApi &m_api;
    pf::EnumHandle m_handle;
};

std::shared_ptr<pf::WNetApi> orPlatform(std::shared_ptr<pf::WNetApi> api)
{
    return api ? std::move(api) : pf::platform().wnet;
}

// What the walk asks for below a provider or a domain.
pf::NetResource containerResource(std::uint32_t displayType, std::uint32_t usage, const QString &remote,
                                  const QString &provider)
{
    pf::NetResource r;
    r.scope = pf::RESOURCE_GLOBALNET;
    r.type = pf::RESOURCETYPE_ANY;
    r.displayType = displayType;
    r.usage = usage;
    r.remoteName = remote;
    r.provider = provider;
    return r;
}

int countOf(const NetEntryList *list)
{
    return list ? static_cast<int>(list->size()) : 0;
}

const NetEntry &entryAt(const NetEntryList *list, int i)
{
    return list->at(static_cast<std::size_t>(i));
}

} // namespace

QString WNetErrorText(pf::WinError code, pf::WNetApi *api)
{
    switch (code) {
    case pf::ERROR_INVALID_HANDLE:
        return QStringLiteral("The handle specified by the hEnum parameter is not valid.");
    case pf::ERROR_EXTENDED_ERROR: {
        std::uint32_t extended = 0;
        QString description;
        QString provider;
        if (!api || api->getLastError(extended, description, provider) != pf::ERROR_SUCCESS)
            return QStringLiteral("WNetGetLastError failed");
        return Format(QStringLiteral("Extended Error: %s from Provider: %s"),
                      {description.left(kExtendedErrorChars), provider.left(kExtendedErrorChars)});
    }
    case pf::ERROR_NO_NETWORK:
        return QStringLiteral("The network is unavailable.");
    default:
        return pf::sysErrorMessage(code);
    }
}

// ---- TZulEnumNet -----------------------------------------------------------------------------

TZulEnumNet::TZulEnumNet(std::shared_ptr<pf::WNetApi> api)
    : m_api(orPlatform(std::move(api)))
{}

TZulEnumNet::~TZulEnumNet()
{
    Clear();
}

void TZulEnumNet::Clear()
{
    m_providers.clear();
    m_machineCount = 0;
    m_domainCount = 0;
    m_failures.clear();
}

void TZulEnumNet::Enumerate(std::uint8_t maxLevel)
{
    Clear();
    m_maxLevel = maxLevel;
    InternalEnumerate(kLevelProvider, m_providers, nullptr);
}

void TZulEnumNet::EnumerateProvider(const QString &ProviderName, std::uint8_t maxLevel)
{
    Clear();
    m_maxLevel = maxLevel;
    m_providers.push_back({ProviderName, std::make_unique<NetEntryList>()});
    const pf::NetResource parent = containerResource(pf::RESOURCEDISPLAYTYPE_NETWORK,
                                                     pf::RESOURCEUSAGE_RESERVED, QString(), ProviderName);
    int result = kEnumNothing;
    if (ProviderName.isEmpty()) {
        // An empty name would open the network root and list the providers as domains.
        m_lastError = WNetErrorText(pf::ERROR_BAD_PROVIDER, m_api.get());
        logOpenFailure(&parent);
    } else {
        result = InternalEnumerate(kLevelDomain, *m_providers.back().children, &parent);
    }
    if (result == kEnumNothing)
        m_providers.pop_back();
    else if (result == kEnumTooDeep)
        m_providers.back().children.reset();
}

void TZulEnumNet::EnumerateDomain(const QString &ProviderName, const QString &DomainName)
{
    Clear();
    m_maxLevel = kLevelMachine;
    m_providers.push_back({ProviderName, std::make_unique<NetEntryList>()});
    NetEntryList &domains = *m_providers.back().children;
    domains.push_back({DomainName, std::make_unique<NetEntryList>()});
    const pf::NetResource parent = containerResource(pf::RESOURCEDISPLAYTYPE_DOMAIN,
                                                     pf::RESOURCEUSAGE_CONTAINER, DomainName, ProviderName);
    int result = kEnumNothing;
    if (ProviderName.isEmpty() || DomainName.isEmpty()) {
        // Empty names would open the network root or a provider and list those as computers.
        m_lastError = WNetErrorText(
            ProviderName.isEmpty() ? pf::ERROR_BAD_PROVIDER : pf::ERROR_INVALID_DOMAINNAME, m_api.get());
        logOpenFailure(&parent);
    } else {
        result = InternalEnumerate(kLevelMachine, *domains.back().children, &parent);
    }
    if (result == kEnumNothing)
        domains.pop_back();
    else if (result == kEnumTooDeep)
        domains.back().children.reset();
}

void TZulEnumNet::logOpenFailure(const pf::NetResource *parent)
{
    const QString name = parent ? parent->remoteName : QStringLiteral("<RESOURCETYPE_ANY>");
    // The web client's provider cannot be browsed on most computers: its failure is no news.
    if (occursWithin(name, u"Web Client Network;"))
        return;
    m_failures << name + QStringLiteral(": ") + m_lastError;
    LogErrorFmt(QStringLiteral("\"%s\" for NetResource \"%s\""), {m_lastError, name},
                QStringLiteral("TZulEnumNet.InternalEnumerate.WNetOpenEnum"));
}

int TZulEnumNet::InternalEnumerate(int level, NetEntryList &target, const pf::NetResource *parent)
{
    int result = kEnumNothing;
    m_lastError = pf::sysErrorMessage(pf::ERROR_SUCCESS);

    pf::EnumHandle handle = 0;
    const pf::WinError opened = m_api ? m_api->openEnum(pf::RESOURCE_GLOBALNET, pf::RESOURCETYPE_ANY,
                                                        pf::RESOURCEUSAGE_CONTAINER, parent, handle)
                                      : pf::ERROR_NO_NETWORK;
    if (opened != pf::ERROR_SUCCESS) {
        m_lastError = WNetErrorText(opened, m_api.get());
        logOpenFailure(parent);
        return kEnumNothing;
    }
    const EnumCloser closer(*m_api, handle);

    try {
        // The container's one buffer; it stays while the children of its records are walked.
        std::vector<pf::NetResource> records;
        std::uint32_t bufferSize = kEnumBufferSize;
        bool grown = false; // the last call was given the size it asked for
        for (;;) {
            std::uint32_t count = kEnumRecordsPerCall;
            const std::uint32_t offered = bufferSize;
            pf::WinError status = m_api->enumResource(handle, count, records, bufferSize);
            const std::uint32_t needed = bufferSize;
            bufferSize = kEnumBufferSize;
            if (status == pf::ERROR_MORE_DATA && records.empty()) {
                // One record larger than the buffer: a larger buffer takes it, once. A provider
                // that asks again right after it got its size would never be satisfied.
                if (!grown && needed > offered && needed <= kLargestEnumBuffer) {
                    bufferSize = needed;
                    grown = true;
                    continue;
                }
                status = pf::ERROR_INSUFFICIENT_BUFFER; // never granted: an error, not an endless walk
            }
            grown = false;
            if (status == pf::ERROR_SUCCESS || status == pf::ERROR_MORE_DATA) {
                if (records.empty())
                    break; // nothing returned and nothing promised: the end
                for (const pf::NetResource &record : records) {
                    bool stop = false;
                    result = processRecord(level, target, record, result, stop);
                    if (stop)
                        return result;
                }
                continue;
            }
            if (status == pf::ERROR_NO_MORE_ITEMS)
                break;
            m_lastError = WNetErrorText(status, m_api.get());
            m_failures << (parent ? parent->remoteName : QStringLiteral("<network>")) + QStringLiteral(": ") +
                              m_lastError;
            LogErrorFmt(QStringLiteral("Error in %s = %s"), {kEnumerateContext, m_lastError});
            break;
        }
    } catch (const std::bad_alloc &e) {
        m_lastError = QString::fromLocal8Bit(e.what());
        m_failures << (parent ? parent->remoteName : QStringLiteral("<network>")) + QStringLiteral(": ") +
                          m_lastError;
        LogErrorFmt(QStringLiteral("Error in %s = %s"), {kEnumerateContext, m_lastError});
    }
    return result;
}

int TZulEnumNet::processRecord(int level, NetEntryList &target, const pf::NetResource &record, int result,
                               bool &stop)
{
    // VMware's shared-folder provider holds no computers, only the host's folders.
    if (occursWithin(record.remoteName, u"VmWare Shared Folders;"))
        return result;
    target.push_back({withoutUncPrefix(record.remoteName), nullptr});
    if (m_maxLevel < level) {
        stop = true;
        return kEnumTooDeep;
    }
    if (level >= kLevelMachine) {
        ++m_machineCount;
        return kEnumFound;
    }

    auto children = std::make_unique<NetEntryList>();
    NetEntryList &childList = *children;
    target.back().children = std::move(children);
    switch (InternalEnumerate(level + 1, childList, &record)) {
    case kEnumNothing:
        target.pop_back();
        break;
    case kEnumFound:
        result = kEnumFound;
        if (level == kLevelDomain)
            ++m_domainCount;
        break;
    case kEnumTooDeep:
        target.back().children.reset();
        result = kEnumFound;
        break;
    default:
        break;
    }
    return result;
}

bool TZulEnumNet::FindFirst(TZulEnumNetRec &rec) const
{
    if (m_providers.empty())
        return false;
    if (m_maxLevel != kLevelMachine)
        RaiseError(QStringLiteral("TZulEnumNet.FindFirst only works with Machine Level enumeration"));
    rec.ProviderIndex = 0;
    rec.Provider = m_providers.front().name;
    rec.DomainList = m_providers.front().children.get();
    if (countOf(rec.DomainList) == 0)
        return false;
    rec.DomainIndex = 0;
    rec.Domain = entryAt(rec.DomainList, 0).name;
    rec.MachineList = entryAt(rec.DomainList, 0).children.get();
    if (countOf(rec.MachineList) == 0)
        return false;
    rec.MachineIndex = 0;
    rec.Machine = entryAt(rec.MachineList, 0).name;
    return true;
}

bool TZulEnumNet::FindNext(TZulEnumNetRec &rec) const
{
    const auto nextMachine = [&rec] {
        if (rec.MachineIndex < -1 || rec.MachineIndex >= countOf(rec.MachineList) - 1)
            return false;
        ++rec.MachineIndex;
        rec.Machine = entryAt(rec.MachineList, rec.MachineIndex).name;
        return true;
    };
    // The next domain that holds a computer; `absent` when a domain without a child list comes
    // first (the tree was not walked down to the computers there).
    const auto nextDomain = [&rec, &nextMachine](bool &absent) {
        while (rec.DomainIndex >= -1 && rec.DomainIndex < countOf(rec.DomainList) - 1) {
            ++rec.DomainIndex;
            const NetEntry &domain = entryAt(rec.DomainList, rec.DomainIndex);
            rec.Domain = domain.name;
            rec.MachineList = domain.children.get();
            if (!rec.MachineList) {
                absent = true;
                return false;
            }
            rec.MachineIndex = -1;
            if (nextMachine())
                return true;
        }
        return false;
    };

    if (nextMachine())
        return true;
    bool absent = false;
    if (nextDomain(absent))
        return true;
    if (absent)
        return false;
    while (rec.ProviderIndex >= -1 && rec.ProviderIndex < ProviderCount() - 1) {
        ++rec.ProviderIndex;
        const NetEntry &provider = m_providers.at(static_cast<std::size_t>(rec.ProviderIndex));
        rec.Provider = provider.name;
        rec.DomainList = provider.children.get();
        if (!rec.DomainList)
            return false;
        rec.DomainIndex = -1;
        if (nextDomain(absent))
            return true;
        if (absent)
            return false;
    }
    return false;
}

void TZulEnumNet::FindClose(TZulEnumNetRec &rec)
{
    rec = TZulEnumNetRec();
}

// ---- TWNetStrings ----------------------------------------------------------------------------

TWNetStrings::TWNetStrings(std::shared_ptr<pf::WNetApi> api)
    : m_api(orPlatform(std::move(api)))
{}

QStringList TWNetStrings::names() const
{
    QStringList list;
    list.reserve(Count());
    for (const TWNetStringsEntry &e : m_entries)
        list.append(e.name);
    return list;
}

bool TWNetStrings::EnumerateDomainMachines(const QString &DomainName)
{
    Clear();
    if (DomainName.isEmpty()) {
        // An empty name would open the network root and list the providers as computers.
        pf::setLastError(pf::ERROR_INVALID_DOMAINNAME,
                         QStringLiteral("EnumerateDomainMachines: no domain name was given"));
        RecordLastOSError(false);
        return false;
    }
    const pf::NetResource parent =
        containerResource(pf::RESOURCEDISPLAYTYPE_DOMAIN, pf::RESOURCEUSAGE_CONTAINER, DomainName, QString());
    pf::EnumHandle handle = 0;
    const pf::WinError opened = m_api ? m_api->openEnum(pf::RESOURCE_GLOBALNET, pf::RESOURCETYPE_ANY,
                                                        pf::RESOURCEUSAGE_CONTAINER, &parent, handle)
                                      : pf::ERROR_NO_NETWORK;
    if (opened != pf::ERROR_SUCCESS) {
        if (pf::lastError() != opened)
            pf::setLastError(opened);
        RecordLastOSError(false);
        return false;
    }
    const EnumCloser closer(*m_api, handle);

    std::vector<pf::NetResource> records;
    std::uint32_t bufferSize = kEnumBufferSize;
    bool grown = false; // the last call was given the size it asked for
    for (;;) {
        std::uint32_t count = kEnumRecordsPerCall;
        const std::uint32_t offered = bufferSize;
        const pf::WinError status = m_api->enumResource(handle, count, records, bufferSize);
        if (status == pf::ERROR_NO_MORE_ITEMS)
            return true;
        if (status != pf::ERROR_SUCCESS && status != pf::ERROR_MORE_DATA)
            return false;
        if (records.empty()) {
            if (status == pf::ERROR_SUCCESS)
                return true; // nothing returned and nothing promised: the end
            // A record that no buffer we grant can take, or a provider that asks again right
            // after it got the size it asked for.
            if (grown || bufferSize <= offered || bufferSize > kLargestEnumBuffer)
                return false;
            grown = true;
            continue;
        }
        grown = false;
        for (pf::NetResource &record : records) {
            const QString &remote = record.remoteName;
            const qsizetype cut = std::max(remote.lastIndexOf(u'\\'), remote.lastIndexOf(u':'));
            QString name = remote.mid(cut + 1);
            m_entries.push_back({std::move(name), std::move(record)});
        }
    }
}

// ---- LanManProviderName ------------------------------------------------------------------------

QString readLanManProviderName(pf::WNetApi *api)
{
    // The name goes into a buffer of 260 characters; a longer one does not fit.
    constexpr qsizetype kProviderNameBuffer = 260;
    QString name;
    pf::WinError rc = api ? api->getProviderName(pf::WNNC_NET_LANMAN, name) : pf::ERROR_NO_NETWORK;
    if (rc == pf::ERROR_SUCCESS && name.size() >= kProviderNameBuffer)
        rc = pf::ERROR_MORE_DATA;
    if (rc != pf::ERROR_SUCCESS) {
        if (pf::lastError() != rc)
            pf::setLastError(rc);
        LogApiError(QStringLiteral("WNetGetProviderName"));
        return {};
    }
    return name;
}

QString LanManProviderName()
{
    static const QString name = readLanManProviderName(pf::platform().wnet.get());
    return name;
}

} // namespace quorvex::discovery
