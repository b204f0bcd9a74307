/*
 * Emulates WNet enumeration and network connections over a network folder's tree, in which
 * providers hold domains and domains list computer names. openEnum resolves a parent resource into
 * an Enumeration, recording its kind, container pointers and record count, and stores it under a
 * handle. enumResource then builds records one at a time through recordAt, stopping at the
 * caller's count, its buffer room or the container's configured enumeration error; closeEnum drops
 * the handle. Connections live in one process-wide table keyed by the folder path and guarded by
 * its own mutex. That table is read and written by addConnection2, cancelConnection2,
 * hasConnection and the connected and remembered scopes of openEnum.
 */
#include "platform/NetEnum.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <unordered_map>

namespace quorvex::platform {

namespace {

// WNetGetLastError's answer, per thread as Windows keeps it.
struct ExtendedError
{
    std::uint32_t code = ERROR_SUCCESS;
    QString description;
    QString provider;
};
// Written only for ERROR_EXTENDED_ERROR and never cleared here, so getLastError reports this
// thread's latest extended error, or the defaults.
thread_local ExtendedError t_extendedError;

std::uint32_t stringBytes(const QString &s)
{
    // Counts the characters plus one for the terminator, so "PC" takes 3. A null string takes
    // nothing and an empty one takes 1, which is why recordAt replaces null comments with "".
    return s.isNull() ? 0 : static_cast<std::uint32_t>(s.size()) + 1;
}

bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// "\\NAME\share\x" → "NAME"; empty when the text is not a UNC name.
QStringView uncServer(QStringView remote)
{
    // "\\PC" gives "PC", "\\PC\share" gives "PC", and "\\" gives an empty view.
    if (!remote.startsWith(u"\\\\"))
        return {};
    QStringView rest = remote.mid(2);
    const qsizetype slash = rest.indexOf(u'\\');
    return slash < 0 ? rest : rest.left(slash);
}

// A network connection of this process: per network folder, as Windows keeps them per logon.
struct Connection
{
    // The network folder's path; connections made through another folder are invisible to this
    // one.
    QString folder;
    QString remoteName;
    // Kept in normalizedName form so hasConnection can compare computers directly.
    QString server; // normalised
    QString localName;
    std::uint32_t flags = 0;
};

struct ConnectionTable
{
    std::mutex mutex;
    std::vector<Connection> connections;
};

ConnectionTable &connectionTable()
{
    // A function-local static, so every NetworkWNet in the process shares this one table.
    static ConnectionTable table;
    return table;
}

// One counter serves every NetworkWNet object; it starts at 1 so a handle of 0 is never handed
// out.
std::atomic<std::uint64_t> g_nextEnumHandle{1};

// What an open enumeration walks: the children of one container of the folder's tree, made one
// record at a time as the caller asks (a domain of ten thousand computers reads each computer's
// machine.json only when its record is handed out), or a fixed list (the connections).
struct Enumeration
{
    enum class Kind {
        Providers,
        Domains,
        Computers,
        List,
        Nothing
    };

    // Serialises enumResource calls on one handle so position advances consistently.
    std::mutex mutex;
    Kind kind = Kind::Nothing;
    const NetProvider *provider = nullptr;
    const NetDomain *domain = nullptr;
    // Points into the provider's or domain's data in the folder. It is set only for Domains and
    // Computers and stays null for the other kinds.
    const NetContainerErrors *errors = nullptr; // the container's enumError, if any
    std::vector<NetResource> list;
    int size = 0;
    // Index of the next record to hand out; it only grows.
    int position = 0;
};

} // namespace

std::uint32_t NetResource::bufferBytes() const
{
    return kNetResourceHeaderSize + stringBytes(localName) + stringBytes(remoteName) + stringBytes(comment) +
           stringBytes(provider);
}

struct NetworkWNet::Data
{
    std::shared_ptr<const NetworkFolder> folder;
    mutable std::mutex mutex; // guards `enumerations`
    std::unordered_map<EnumHandle, std::shared_ptr<Enumeration>> enumerations;

    // Returns a shared_ptr, so an enumeration closed by another thread stays alive until the
    // current call finishes with it.
    std::shared_ptr<Enumeration> find(EnumHandle h) const
    {
        std::lock_guard lock(mutex);
        const auto it = enumerations.find(h);
        return it == enumerations.end() ? nullptr : it->second;
    }

    const NetProvider *providerNamed(QStringView name) const
    {
        for (const NetProvider &p : folder->providers())
            if (sameName(p.name, name))
                return &p;
        return nullptr;
    }

    // The first domain of that name, in one provider or (provider null) in every provider.
    const NetDomain *domainNamed(QStringView name, const NetProvider *in, const NetProvider **owner) const
    {
        for (const NetProvider &p : folder->providers()) {
            if (in && &p != in)
                continue;
            for (const NetDomain &dm : p.domains) {
                if (sameName(dm.name, name)) {
                    *owner = &p;
                    return &dm;
                }
            }
        }
        return nullptr;
    }

    WinError resolveParent(const NetResource &parent, Enumeration &e) const;
    WinError openFailure(WinError code, const NetContainerErrors &errors, const QString &what) const;
    NetResource recordAt(const Enumeration &e, int i) const;
};

namespace {

WinError fail(WinError code, const QString &detail)
{
    setLastError(code, detail);
    return code;
}

// Only ERROR_EXTENDED_ERROR is stored; any other code leaves the previous extended error in place.
void rememberExtendedError(WinError code, const NetContainerErrors &errors)
{
    if (code != ERROR_EXTENDED_ERROR)
        return;
    t_extendedError.code = code;
    t_extendedError.description = errors.extendedErrorText;
    t_extendedError.provider = errors.extendedErrorProvider;
}

} // namespace

WinError NetworkWNet::Data::openFailure(WinError code, const NetContainerErrors &errors,
                                        const QString &what) const
{
    rememberExtendedError(code, errors);
    return fail(code, QStringLiteral("%1/network.json: %2 answers with error %3 when it is opened")
                          .arg(folder->path(), what)
                          .arg(code));
}

// Finds the container a parent resource names, as the walk passes them: a provider by its name
// (as remote name or provider), a domain by its remote name (within the given provider, or the
// first of that name in any provider), a computer by "\\NAME".
WinError NetworkWNet::Data::resolveParent(const NetResource &parent, Enumeration &e) const
{
    const NetProvider *inProvider = nullptr;
    // A named provider that does not exist fails before the remote name is looked at.
    if (!parent.provider.isEmpty()) {
        inProvider = providerNamed(parent.provider);
        if (!inProvider)
            return fail(ERROR_BAD_PROVIDER,
                        QStringLiteral("%1/network.json: there is no network provider \"%2\"")
                            .arg(folder->path(), parent.provider));
    }

    const QString &remote = parent.remoteName;
    if (remote.isEmpty()) {
        // An empty remote name lists the providers when no provider is named, or otherwise that
        // provider's domains.
        if (!inProvider) {
            e.kind = Enumeration::Kind::Providers;
            e.size = static_cast<int>(folder->providers().size());
            return ERROR_SUCCESS;
        }
        e.kind = Enumeration::Kind::Domains;
        e.provider = inProvider;
    } else if (remote.startsWith(u"\\\\")) {
        const QStringView server = uncServer(remote);
        QString why;
        // A UNC parent must name an existing computer that answers ping; its enumeration is then
        // always empty.
        const auto machine = server.isEmpty() ? nullptr : folder->machine(server, &why);
        if (!machine)
            return fail(ERROR_BAD_NETPATH,
                        why.isEmpty()
                            ? QStringLiteral("%1: no computer \"%2\" (it has no folder under machines/)")
                                  .arg(folder->path(), server.toString())
                            : why);
        if (!machine->answersPing)
            return fail(ERROR_BAD_NETPATH,
                        QStringLiteral("%1/machine.json: %2 is down").arg(machine->folder, machine->name));
        // A computer's shares are not part of the tree: it has nothing below it.
        e.kind = Enumeration::Kind::Nothing;
        return ERROR_SUCCESS;
    } else {
        // A plain name may be a provider or a domain. With displayType DOMAIN, domains are
        // searched first even when a provider has that name. Otherwise a provider of that name
        // wins, and domains are searched only when no provider matches. When a provider was given,
        // the name counts as a provider only if it is that provider's name.
        const bool domainFirst = parent.displayType == RESOURCEDISPLAYTYPE_DOMAIN;
        const NetProvider *asProvider =
            inProvider ? (sameName(inProvider->name, remote) ? inProvider : nullptr) : providerNamed(remote);
        const NetProvider *owner = nullptr;
        const NetDomain *domain =
            (domainFirst || !asProvider) ? domainNamed(remote, inProvider, &owner) : nullptr;
        if (domain) {
            e.kind = Enumeration::Kind::Computers;
            e.provider = owner;
            e.domain = domain;
        } else if (asProvider) {
            e.kind = Enumeration::Kind::Domains;
            e.provider = asProvider;
        } else {
            return fail(
                ERROR_BAD_NETPATH,
                QStringLiteral("%1/network.json: there is no domain or workgroup \"%2\"%3")
                    .arg(folder->path(), remote,
                         inProvider ? QStringLiteral(" in \"%1\"").arg(inProvider->name) : QString()));
        }
    }

    // A provider that is unavailable answers for its domains too.
    const NetContainerErrors &pe = e.provider->errors;
    if (pe.openError != ERROR_SUCCESS)
        return openFailure(pe.openError, pe, QStringLiteral("provider \"%1\"").arg(e.provider->name));
    if (e.kind == Enumeration::Kind::Domains) {
        e.errors = &pe;
        e.size = static_cast<int>(e.provider->domains.size());
        return ERROR_SUCCESS;
    }
    const NetContainerErrors &de = e.domain->errors;
    if (de.openError != ERROR_SUCCESS)
        return openFailure(de.openError, de, QStringLiteral("domain \"%1\"").arg(e.domain->name));
    e.errors = &de;
    e.size = static_cast<int>(e.domain->computers.size());
    return ERROR_SUCCESS;
}

NetResource NetworkWNet::Data::recordAt(const Enumeration &e, int i) const
{
    // Every record of the tree is a container of global scope; only the display type, names and
    // provider differ by kind.
    NetResource r;
    r.scope = RESOURCE_GLOBALNET;
    r.type = RESOURCETYPE_ANY;
    r.usage = RESOURCEUSAGE_CONTAINER;
    switch (e.kind) {
    case Enumeration::Kind::Providers: {
        const NetProvider &p = folder->providers().at(i);
        r.displayType = RESOURCEDISPLAYTYPE_NETWORK;
        r.remoteName = p.name;
        r.comment = p.comment.isNull() ? QStringLiteral("") : p.comment;
        r.provider = p.name;
        break;
    }
    case Enumeration::Kind::Domains: {
        const NetDomain &dm = e.provider->domains.at(i);
        r.displayType = RESOURCEDISPLAYTYPE_DOMAIN;
        r.remoteName = dm.name;
        r.comment = dm.comment.isNull() ? QStringLiteral("") : dm.comment;
        r.provider = e.provider->name;
        break;
    }
    case Enumeration::Kind::Computers: {
        const QString &name = e.domain->computers.at(i);
        r.displayType = RESOURCEDISPLAYTYPE_SERVER;
        r.remoteName = QStringLiteral("\\\\") + name;
        // A computer the browser lists but whose machine.json is missing or broken still shows.
        const auto machine = folder->machine(name);
        r.comment = machine && !machine->comment.isNull() ? machine->comment : QStringLiteral("");
        r.provider = e.provider->name;
        break;
    }
    case Enumeration::Kind::List:
        // Connection lists are built at open, so their records are returned exactly as stored.
        return e.list.at(i);
    case Enumeration::Kind::Nothing:
        break;
    }
    return r;
}

NetworkWNet::NetworkWNet(std::shared_ptr<const NetworkFolder> folder)
    : d(std::make_unique<Data>())
{
    d->folder = std::move(folder);
}

NetworkWNet::~NetworkWNet() = default;

// Checks the type, then dispatches on scope; only RESOURCE_GLOBALNET walks the folder's tree.
WinError NetworkWNet::openEnum(std::uint32_t scope, std::uint32_t type, std::uint32_t usage,
                               const NetResource *parent, EnumHandle &h)
{
    h = 0;
    if (type > RESOURCETYPE_PRINT)
        return fail(ERROR_INVALID_PARAMETER,
                    QStringLiteral("WNetOpenEnum: unknown resource type %1").arg(type));
    auto e = std::make_shared<Enumeration>();
    switch (scope) {
    case RESOURCE_GLOBALNET: {
        if (!d->folder)
            return fail(ERROR_NO_NETWORK, QStringLiteral("no network folder is open"));
        // A null parent becomes a default resource with an empty provider and remote name, which
        // resolves to the list of providers.
        NetResource root;
        if (const WinError rc = d->resolveParent(parent ? *parent : root, *e); rc != ERROR_SUCCESS)
            return rc;
        // Every entry of the tree is a container: asking for connectable resources alone finds none.
        if ((usage & RESOURCEUSAGE_ALL) != 0 && (usage & RESOURCEUSAGE_CONTAINER) == 0)
            e->kind = Enumeration::Kind::Nothing;
        break;
    }
    case RESOURCE_CONNECTED:
    case RESOURCE_REMEMBERED: {
        if (parent)
            return fail(ERROR_INVALID_PARAMETER,
                        QStringLiteral("WNetOpenEnum: only the whole network has a parent resource"));
        // The list is a snapshot taken at open; later adds or cancels do not change an open
        // enumeration.
        e->kind = Enumeration::Kind::List;
        const QString path = d->folder ? d->folder->path() : QString();
        ConnectionTable &table = connectionTable();
        std::lock_guard lock(table.mutex);
        for (const Connection &c : table.connections) {
            // The remembered scope keeps only connections made with CONNECT_UPDATE_PROFILE; the
            // connected scope keeps every connection of this folder.
            if (c.folder != path || (scope == RESOURCE_REMEMBERED && !(c.flags & CONNECT_UPDATE_PROFILE)))
                continue;
            NetResource r;
            r.scope = scope;
            r.type = RESOURCETYPE_DISK;
            r.displayType = RESOURCEDISPLAYTYPE_SHARE;
            r.usage = RESOURCEUSAGE_CONNECTABLE;
            r.localName = c.localName.isEmpty() ? QString() : c.localName;
            r.remoteName = c.remoteName;
            r.provider = kLanManProviderName;
            e->list.push_back(std::move(r));
        }
        e->size = static_cast<int>(e->list.size());
        break;
    }
    case RESOURCE_CONTEXT:
        return fail(ERROR_NOT_SUPPORTED, QStringLiteral("WNetOpenEnum: the network neighbourhood of this "
                                                        "computer is not kept in a network folder"));
    default:
        return fail(ERROR_INVALID_PARAMETER, QStringLiteral("WNetOpenEnum: unknown scope %1").arg(scope));
    }

    // The handle is taken only after every check passes, so a failed open consumes none.
    h = g_nextEnumHandle.fetch_add(1);
    std::lock_guard lock(d->mutex);
    d->enumerations.emplace(h, std::move(e));
    return ERROR_SUCCESS;
}

WinError NetworkWNet::enumResource(EnumHandle h, std::uint32_t &count, std::vector<NetResource> &records,
                                   std::uint32_t &bufferSize)
{
    records.clear();
    const std::shared_ptr<Enumeration> e = d->find(h);
    // An unknown handle is checked before count, and count is reset to 0 only in that case.
    if (!e) {
        count = 0;
        return fail(ERROR_INVALID_HANDLE,
                    QStringLiteral("WNetEnumResource: the enumeration handle is not open"));
    }
    if (count == 0) {
        return fail(ERROR_INVALID_PARAMETER,
                    QStringLiteral("WNetEnumResource: room for no record was asked for"));
    }
    std::lock_guard lock(e->mutex);
    const bool failsLater = e->errors && e->errors->enumError != ERROR_SUCCESS;
    // With enumErrorAfter 3, 10 entries and count 5, the first call returns 3 records and the next
    // returns enumError. A negative value clamps to 0, so the first call fails.
    const int errorAt = failsLater ? std::max(0, e->errors->enumErrorAfter) : INT_MAX;
    const int size = e->kind == Enumeration::Kind::Nothing ? 0 : e->size;

    std::uint32_t given = 0;
    std::uint32_t used = 0;
    while (given < count && e->position < errorAt && e->position < size) {
        NetResource r = d->recordAt(*e, e->position);
        const std::uint32_t need = r.bufferBytes();
        // When the first record does not fit, ERROR_MORE_DATA reports its size and position does
        // not advance. When a later record does not fit, the call stops with the records that fit.
        // used never exceeds bufferSize, so the subtraction cannot wrap.
        if (need > bufferSize - used) {
            if (given == 0) {
                count = 0;
                bufferSize = need;
                return ERROR_MORE_DATA;
            }
            break;
        }
        used += need;
        records.push_back(std::move(r));
        ++e->position;
        ++given;
    }
    count = given;
    if (given > 0)
        return ERROR_SUCCESS;
    // The error is returned only from a call that gave no records, so entries before it are always
    // delivered first. Because position stays put, every later call returns the same error.
    if (e->position >= errorAt) {
        const WinError code = e->errors->enumError;
        rememberExtendedError(code, *e->errors);
        const QString what = e->kind == Enumeration::Kind::Computers
                                 ? QStringLiteral("domain \"%1\"").arg(e->domain->name)
                                 : QStringLiteral("provider \"%1\"").arg(e->provider->name);
        return fail(code, QStringLiteral("%1/network.json: %2 answers with error %3 after %4 entries")
                              .arg(d->folder->path(), what)
                              .arg(code)
                              .arg(errorAt));
    }
    return ERROR_NO_MORE_ITEMS;
}

WinError NetworkWNet::closeEnum(EnumHandle h)
{
    // Erasing drops the map's reference; a call already holding the enumeration finishes with it.
    std::lock_guard lock(d->mutex);
    if (d->enumerations.erase(h) == 0)
        return fail(ERROR_INVALID_HANDLE,
                    QStringLiteral("WNetCloseEnum: the enumeration handle is not open"));
    return ERROR_SUCCESS;
}

int NetworkWNet::openEnumCount() const
{
    std::lock_guard lock(d->mutex);
    return static_cast<int>(d->enumerations.size());
}

WinError NetworkWNet::getLastError(std::uint32_t &code, QString &description, QString &providerName)
{
    // Always succeeds and reports the values of the calling thread.
    code = t_extendedError.code;
    description = t_extendedError.description;
    providerName = t_extendedError.provider;
    return ERROR_SUCCESS;
}

WinError NetworkWNet::getProviderName(std::uint32_t netType, QString &name)
{
    name.clear();
    if (d->folder) {
        // The first provider whose netType matches wins. Without a folder, or with no match, the
        // call gives ERROR_NO_NETWORK.
        for (const NetProvider &p : d->folder->providers()) {
            if (p.netType == netType) {
                name = p.name;
                return ERROR_SUCCESS;
            }
        }
    }
    return fail(ERROR_NO_NETWORK, QStringLiteral("%1/network.json: no network provider of type 0x%2")
                                      .arg(d->folder ? d->folder->path() : QString())
                                      .arg(netType, 8, 16, QLatin1Char('0')));
}

WinError NetworkWNet::addConnection2(const NetResource &resource, QStringView password, QStringView userName,
                                     std::uint32_t flags)
{
    // Credentials are not checked: a network folder keeps no passwords.
    Q_UNUSED(password);
    Q_UNUSED(userName);
    if (resource.type > RESOURCETYPE_PRINT)
        return fail(ERROR_INVALID_PARAMETER,
                    QStringLiteral("WNetAddConnection2: unknown resource type %1").arg(resource.type));
    const QString &remote = resource.remoteName;
    const QStringView server = uncServer(remote);
    // For "\\PC\C$", server "PC" gives shareStart 5 and share "C$". "\\PC\" is rejected,
    // "\\PC\C$\dir" is rejected for its extra backslash, and "\\PC" passes with no share.
    const qsizetype shareStart = 2 + server.size() + 1;
    const bool badShare = remote.size() > shareStart - 1 && remote.size() <= shareStart; // "\\NAME\"
    if (server.isEmpty() || badShare || remote.mid(shareStart).contains(u'\\'))
        return fail(
            ERROR_BAD_NET_NAME,
            QStringLiteral("WNetAddConnection2: \"%1\" is not a \\\\computer\\share name").arg(remote));
    if (!d->folder)
        return fail(ERROR_NO_NETWORK, QStringLiteral("no network folder is open"));
    QString why;
    const auto machine = d->folder->machine(server, &why);
    if (!machine)
        return fail(ERROR_BAD_NETPATH,
                    why.isEmpty()
                        ? QStringLiteral("%1: no computer \"%2\" (it has no folder under machines/)")
                              .arg(d->folder->path(), server.toString())
                        : why);
    if (!machine->answersPing)
        return fail(ERROR_BAD_NETPATH,
                    QStringLiteral("%1/machine.json: %2 is down").arg(machine->folder, machine->name));

    ConnectionTable &table = connectionTable();
    std::lock_guard lock(table.mutex);
    const QString &path = d->folder->path();
    // The same remote name in the same folder, compared case-insensitively, updates flags and
    // local name in place rather than adding a duplicate.
    for (Connection &c : table.connections) {
        if (c.folder == path && sameName(c.remoteName, remote)) {
            c.flags = flags;
            c.localName = resource.localName;
            return ERROR_SUCCESS;
        }
    }
    table.connections.push_back(
        {path, remote, NetworkFolder::normalizedName(server), resource.localName, flags});
    return ERROR_SUCCESS;
}

WinError NetworkWNet::cancelConnection2(QStringView name, std::uint32_t flags, bool force)
{
    // No files are open over a connection here, so `force` changes nothing.
    Q_UNUSED(flags);
    Q_UNUSED(force);
    const QString path = d->folder ? d->folder->path() : QString();
    ConnectionTable &table = connectionTable();
    std::lock_guard lock(table.mutex);
    auto &list = table.connections;
    // Matches on the remote name or on a non-empty local name; only the first match is removed.
    const auto it = std::find_if(list.begin(), list.end(), [&](const Connection &c) {
        return c.folder == path &&
               (sameName(c.remoteName, name) || (!c.localName.isEmpty() && sameName(c.localName, name)));
    });
    if (it == list.end())
        return fail(ERROR_NOT_CONNECTED,
                    QStringLiteral("WNetCancelConnection2: \"%1\" is not connected").arg(name.toString()));
    list.erase(it);
    return ERROR_SUCCESS;
}

// Server names are compared in normalised form, so a connection to any share of the computer
// counts.
bool NetworkWNet::hasConnection(QStringView machine) const
{
    if (!d->folder)
        return false;
    const QString server = NetworkFolder::normalizedName(machine);
    const QString &path = d->folder->path();
    ConnectionTable &table = connectionTable();
    std::lock_guard lock(table.mutex);
    return std::any_of(table.connections.begin(), table.connections.end(),
                       [&](const Connection &c) { return c.folder == path && sameName(c.server, server); });
}

} // namespace quorvex::platform
