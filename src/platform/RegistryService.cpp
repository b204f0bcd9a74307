#include "platform/RegistryService.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::platform {

namespace {

// What tells that a file changed on disk: a rename gives a new inode, a write a new size or time.
struct FileStamp
{
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;

    bool operator==(const FileStamp &) const = default;
};

FileStamp stampOf(const QByteArray &nativePath)
{
    FileStamp s;
    struct stat st = {};
    if (::stat(nativePath.constData(), &st) != 0)
        return s;
    s.exists = true;
    s.device = std::uint64_t(st.st_dev);
    s.inode = std::uint64_t(st.st_ino);
    s.size = std::int64_t(st.st_size);
    s.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    s.ctimeNs = std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
    return s;
}

// The folder keeps no security descriptors: every right asked for is granted, with the generic
// rights mapped as the registry maps them.
std::uint32_t grantedAccess(std::uint32_t desired)
{
    std::uint32_t granted =
        desired & ~(GENERIC_ALL | GENERIC_EXECUTE | GENERIC_WRITE | GENERIC_READ | MAXIMUM_ALLOWED);
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        granted |= KEY_ALL_ACCESS;
    if (desired & (GENERIC_READ | GENERIC_EXECUTE))
        granted |= KEY_READ;
    if (desired & GENERIC_WRITE)
        granted |= KEY_WRITE;
    return granted;
}

bool hasAccess(std::uint32_t granted, std::uint32_t needed)
{
    return (granted & needed) == needed;
}

WinError fail(WinError code)
{
    setLastError(code);
    return code;
}

WinError fail(WinError code, const QString &detail)
{
    setLastError(code, detail);
    return code;
}

// One hive file of one computer, read into memory and shared by every handle into it.
struct Hive
{
    QString file;
    QByteArray nativeFile;
    QString lockFile;

    // One writer of this process at a time; the file lock orders the processes.
    QMutex writeMutex;

    mutable std::shared_mutex lock; // guards everything below
    Registry registry;
    std::uint64_t generation = 0; // a new Registry (with new key ids) each time the file is read
    FileStamp stamp;
    std::atomic<bool> loaded{false};          // false also after a failed save: memory is ahead of the file
    std::atomic<std::int64_t> lastCheckNs{0}; // when the file was last compared (steady clock)
    WinError loadError = ERROR_SUCCESS;
    QString loadDetail;
    QList<RegIssue> issues;
    // The count of writes in the lock file that the copy in memory matches (none known yet).
    std::uint64_t writeCount = ~std::uint64_t(0);
};

// Reads the hive file; the caller holds the exclusive lock. A missing or empty file is an empty
// hive; a file that is not a registry script leaves the hive refusing every request.
void loadHive(Hive &hive, const FileStamp &stamp)
{
    Registry fresh;
    WinError error = ERROR_SUCCESS;
    QString detail;
    QList<RegIssue> issues;
    if (stamp.exists && stamp.size > 0) {
        RegReadResult result = loadRegFile(hive.file, fresh);
        if (result.error == ERROR_INVALID_DATA) {
            error = ERROR_REGISTRY_CORRUPT;
            detail = QStringLiteral("%1 is not a registry script: %2").arg(hive.file, result.reason);
        } else if (result.error != ERROR_SUCCESS && result.error != ERROR_FILE_NOT_FOUND) {
            error = result.error;
            detail = result.reason;
        } else {
            issues = std::move(result.issues);
        }
        if (error != ERROR_SUCCESS)
            fresh = Registry();
    }
    hive.registry = std::move(fresh);
    hive.issues = std::move(issues);
    hive.loadError = error;
    hive.loadDetail = detail;
    hive.stamp = stamp;
    hive.loaded = true;
    ++hive.generation;
}

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Reads the hive again when its file changed since it was read. With an interval, the file is
// compared at most once per interval: a stat is most of the cost of an open.
void refreshHive(Hive &hive, std::int64_t intervalNs)
{
    if (intervalNs > 0 && hive.loaded) {
        const std::int64_t t = steadyNs();
        if (t - hive.lastCheckNs.load(std::memory_order_relaxed) < intervalNs)
            return;
        hive.lastCheckNs.store(t, std::memory_order_relaxed);
    }
    const FileStamp now = stampOf(hive.nativeFile);
    {
        std::shared_lock lock(hive.lock);
        if (hive.loaded && now == hive.stamp)
            return;
    }
    std::unique_lock lock(hive.lock);
    if (!(hive.loaded && now == hive.stamp))
        loadHive(hive, now);
}

// The exclusive lock of a hive file between processes (flock on registry/.HKLM.reg.lock). The
// lock file also counts the writes, so that a writer notices every change another process made
// even when the file's size and time happen to look the same.
class HiveFileLock
{
public:
    HiveFileLock() = default;
    ~HiveFileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    HiveFileLock(const HiveFileLock &) = delete;
    HiveFileLock &operator=(const HiveFileLock &) = delete;

    WinError lock(const QString &lockFile)
    {
        QDir().mkpath(QFileInfo(lockFile).path());
        const QByteArray native = QFile::encodeName(lockFile);
        m_fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0)
            return winErrorFromErrno(errno);
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR)
                return winErrorFromErrno(errno);
        }
        return ERROR_SUCCESS;
    }

    std::uint64_t writeCount() const
    {
        char text[24] = {};
        const ssize_t n = ::pread(m_fd, text, sizeof text - 1, 0);
        if (n <= 0)
            return 0;
        return QByteArray(text, int(n)).trimmed().toULongLong();
    }

    void setWriteCount(std::uint64_t count) const
    {
        const QByteArray text = QByteArray::number(qulonglong(count)) + '\n';
        if (::pwrite(m_fd, text.constData(), std::size_t(text.size()), 0) == ssize_t(text.size()))
            (void)::ftruncate(m_fd, text.size());
    }

private:
    int m_fd = -1;
};

// An open key. The key id is a cache for the hive generation it was found in; after the hive
// was read again the key is found again by its path.
struct KeyHandle
{
    std::shared_ptr<Hive> hive;
    QString path; // "HKEY_LOCAL_MACHINE\SOFTWARE\X"; empty for a HKEY_CURRENT_USER without a user
    std::uint32_t access = 0;
    // HKEY_CURRENT_USER: a missing key reads as an empty one and is made on the first write.
    bool userRoot = false;
    mutable std::atomic<std::uint64_t> keyId{0};
    mutable std::atomic<std::uint64_t> generation{~std::uint64_t(0)};
};

// The key a handle stands for; nullptr with ERROR_SUCCESS for an empty HKEY_CURRENT_USER. The
// caller holds the hive's lock (shared or exclusive).
WinError resolveKey(const KeyHandle &handle, RegKey *&key)
{
    const Hive &hive = *handle.hive;
    key = nullptr;
    if (hive.loadError != ERROR_SUCCESS)
        return fail(hive.loadError, hive.loadDetail);
    if (handle.generation.load(std::memory_order_acquire) == hive.generation) {
        key = hive.registry.keyById(handle.keyId.load(std::memory_order_relaxed));
        if (key)
            return ERROR_SUCCESS;
        if (!handle.userRoot)
            return fail(ERROR_KEY_DELETED);
    }
    if (!handle.path.isEmpty())
        key = hive.registry.findKey(handle.path);
    if (key) {
        // Every thread that gets here under the same generation stores the same pair.
        handle.keyId.store(key->id(), std::memory_order_relaxed);
        handle.generation.store(hive.generation, std::memory_order_release);
        return ERROR_SUCCESS;
    }
    return handle.userRoot ? ERROR_SUCCESS : fail(ERROR_KEY_DELETED);
}

// What a write did: its result, and whether the hive must be saved.
struct Change
{
    WinError error = ERROR_SUCCESS;
    bool changed = false;
};

// A key found under a hive lock, to be turned into a handle after the lock is released.
struct FoundKey
{
    QString path;
    std::uint64_t id = 0;
    std::uint64_t generation = 0;
};

// The key `subKey` names below a handle's key: its path is the parent's path and the name as the
// caller gave it (names match without regard to case), one allocation rather than a walk up.
FoundKey foundKey(const Hive &hive, const KeyHandle &parent, QStringView subKey, const RegKey &key)
{
    FoundKey found{parent.path, key.id(), hive.generation};
    if (subKey.endsWith(u'\\'))
        subKey.chop(1); // as the lookup ignores it, so that the path stays one a lookup finds
    if (!subKey.isEmpty()) {
        found.path.reserve(parent.path.size() + 1 + subKey.size());
        found.path += u'\\';
        found.path += subKey;
    }
    return found;
}

// A .reg file holds one key or value per line and has no escape for a line break, so a name
// with one would be cut in two when the file is read again (and the key or value lost).
bool hasLineBreak(QStringView name)
{
    return name.contains(u'\n') || name.contains(u'\r');
}

WinError refuseLineBreak(QStringView name)
{
    return fail(ERROR_INVALID_PARAMETER,
                QStringLiteral("the name \"%1\" holds a line break, which a registry file cannot keep")
                    .arg(name.toString().replace(u'\r', u' ').replace(u'\n', u' ')));
}

// Removes every subkey and value of a key, keeping the key.
bool emptyKey(RegKey &key)
{
    const bool hadAny = key.subkeyCount() > 0 || key.valueCount() > 0;
    while (key.subkeyCount() > 0) {
        const QString name = key.subkey(0)->name();
        key.deleteSubkey(name);
    }
    while (key.valueCount() > 0) {
        const QString name = key.value(0).name;
        key.deleteValue(name);
    }
    return hadAny;
}

} // namespace

// ---- RegKeyRef and readString

RegKeyRef &RegKeyRef::operator=(RegKeyRef &&other) noexcept
{
    if (this != &other) {
        reset();
        m_api = other.m_api;
        m_key = other.release();
    }
    return *this;
}

RegHandle RegKeyRef::release()
{
    const RegHandle key = m_key;
    m_key = 0;
    return key;
}

void RegKeyRef::reset()
{
    if (m_api && m_key != 0)
        m_api->closeKey(m_key);
    m_key = 0;
}

void RegKeyRef::reset(RegistryApi &api, RegHandle key)
{
    reset();
    m_api = &api;
    m_key = key;
}

WinError readString(RegistryApi &api, RegHandle key, QStringView name, QString &text)
{
    std::uint32_t type = REG_NONE;
    QByteArray data;
    const WinError error = api.queryValue(key, name, &type, &data);
    if (error != ERROR_SUCCESS)
        return error;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return fail(ERROR_UNSUPPORTED_TYPE);
    text = regStringFromData(data);
    return ERROR_SUCCESS;
}

// ---- NetworkRegistry

struct NetworkRegistry::Private
{
    std::shared_ptr<const NetworkFolder> folder;

    QMutex hivesMutex;
    std::map<QString, std::shared_ptr<Hive>> hives; // by computer folder and root

    mutable QMutex handlesMutex;
    QHash<RegHandle, std::shared_ptr<const KeyHandle>> handles;
    RegHandle nextHandle = 1;

    QMutex connectionMutex;
    std::function<bool(const QString &)> hasConnection;

    std::atomic<std::int64_t> checkIntervalNs{0};

    std::shared_ptr<Hive> hive(const MachineInfo &machine, RegRoot root)
    {
        const QString id = machine.folder + u'|' + QString::number(int(root));
        QMutexLocker locker(&hivesMutex);
        auto &slot = hives[id];
        if (!slot) {
            slot = std::make_shared<Hive>();
            slot->file = folder->registryFile(machine, root);
            slot->nativeFile = QFile::encodeName(slot->file);
            const QFileInfo info(slot->file);
            slot->lockFile = info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".lock");
        }
        return slot;
    }

    std::shared_ptr<const KeyHandle> handle(RegHandle key) const
    {
        QMutexLocker locker(&handlesMutex);
        return handles.value(key);
    }

    RegHandle addHandle(std::shared_ptr<const KeyHandle> handle)
    {
        QMutexLocker locker(&handlesMutex);
        const RegHandle key = nextHandle++;
        handles.insert(key, std::move(handle));
        return key;
    }

    RegHandle addHandle(const KeyHandle &like, FoundKey found, std::uint32_t access, bool userRoot)
    {
        auto handle = std::make_shared<KeyHandle>();
        handle->hive = like.hive;
        handle->path = std::move(found.path);
        handle->access = access;
        handle->userRoot = userRoot;
        handle->keyId.store(found.id);
        handle->generation.store(found.generation);
        return addHandle(std::move(handle));
    }

    // Reads the newest file under the file lock, applies the change and saves the whole hive.
    template <typename Apply> WinError write(Hive &hive, Apply &&apply)
    {
        QMutexLocker writer(&hive.writeMutex);
        HiveFileLock fileLock;
        if (const WinError error = fileLock.lock(hive.lockFile); error != ERROR_SUCCESS)
            return fail(error,
                        QStringLiteral("%1: cannot take the lock of the registry file").arg(hive.lockFile));
        std::unique_lock lock(hive.lock);
        const FileStamp now = stampOf(hive.nativeFile);
        const std::uint64_t count = fileLock.writeCount();
        if (!hive.loaded || now != hive.stamp || count != hive.writeCount)
            loadHive(hive, now);
        hive.writeCount = count;
        if (hive.loadError != ERROR_SUCCESS)
            return fail(hive.loadError, hive.loadDetail);

        const Change change = apply();
        if (change.changed) {
            QDir().mkpath(QFileInfo(hive.file).path());
            if (const WinError error = saveRegFile(hive.file, hive.registry); error != ERROR_SUCCESS) {
                // Memory is ahead of the file now: read the file again at the next request.
                hive.loaded = false;
                return fail(error,
                            QStringLiteral("%1: the registry file could not be written").arg(hive.file));
            }
            hive.stamp = stampOf(hive.nativeFile);
            fileLock.setWriteCount(count + 1);
            hive.writeCount = count + 1;
        }
        return change.error == ERROR_SUCCESS ? ERROR_SUCCESS : fail(change.error);
    }
};

NetworkRegistry::NetworkRegistry(std::shared_ptr<const NetworkFolder> folder)
    : d(std::make_unique<Private>())
{
    d->folder = std::move(folder);
}

NetworkRegistry::~NetworkRegistry() = default;

void NetworkRegistry::setHasConnection(std::function<bool(const QString &machine)> hasConnection)
{
    QMutexLocker locker(&d->connectionMutex);
    d->hasConnection = std::move(hasConnection);
}

WinError NetworkRegistry::connect(QStringView machine, RegRoot root, RegHandle &key)
{
    key = 0;
    const bool local = d->folder->isLocal(machine);
    const QString name = local ? d->folder->localMachine() : NetworkFolder::normalizedName(machine);
    QString error;
    const auto info = name.isEmpty() ? nullptr : d->folder->machine(name, &error);
    if (!info)
        return error.isEmpty() ? fail(ERROR_BAD_NETPATH) : fail(ERROR_BAD_NETPATH, error);
    if (root == RegRoot::CurrentConfig || (root == RegRoot::CurrentUser && !local))
        return fail(ERROR_INVALID_HANDLE);
    if (!local) {
        if (!info->answersPing)
            return fail(ERROR_BAD_NETPATH, QStringLiteral("%1 is switched off").arg(info->name));
        if (info->registry == RegistryAccess::Refused) {
            const WinError refusal =
                info->registryError != ERROR_SUCCESS ? info->registryError : ERROR_BAD_NETPATH;
            return fail(refusal, QStringLiteral("%1 refuses remote registry connections").arg(info->name));
        }
        if (info->registry == RegistryAccess::NeedsConnection) {
            std::function<bool(const QString &)> hasConnection;
            {
                QMutexLocker locker(&d->connectionMutex);
                hasConnection = d->hasConnection;
            }
            if (!hasConnection || !hasConnection(info->name))
                return fail(
                    ERROR_ACCESS_DENIED,
                    QStringLiteral("%1 lets only connected users reach its registry").arg(info->name));
        }
    }

    const bool user = root == RegRoot::CurrentUser;
    auto handle = std::make_shared<KeyHandle>();
    handle->hive = d->hive(*info, user ? RegRoot::Users : root);
    handle->access = KEY_ALL_ACCESS;
    handle->userRoot = user;
    refreshHive(*handle->hive, d->checkIntervalNs.load(std::memory_order_relaxed));
    {
        const Hive &hive = *handle->hive;
        std::shared_lock lock(hive.lock);
        if (hive.loadError != ERROR_SUCCESS)
            return fail(hive.loadError, hive.loadDetail);
        if (user) {
            if (!info->currentUserSid.isEmpty())
                handle->path = regRootName(RegRoot::Users) + u'\\' + info->currentUserSid;
        } else {
            handle->path = regRootName(root);
        }
        // A HKEY_CURRENT_USER that does not exist yet is found by its path later.
        if (const RegKey *found = handle->path.isEmpty() ? nullptr : hive.registry.findKey(handle->path)) {
            handle->keyId.store(found->id());
            handle->generation.store(hive.generation);
        }
    }
    key = d->addHandle(std::move(handle));
    return ERROR_SUCCESS;
}

WinError NetworkRegistry::openKey(RegHandle parent, QStringView subKey, std::uint32_t access, RegHandle &key)
{
    key = 0;
    const auto p = d->handle(parent);
    if (!p)
        return fail(ERROR_INVALID_HANDLE);
    refreshHive(*p->hive, d->checkIntervalNs.load(std::memory_order_relaxed));
    FoundKey found;
    bool userRoot = false;
    {
        std::shared_lock lock(p->hive->lock);
        RegKey *parentKey = nullptr;
        if (const WinError error = resolveKey(*p, parentKey); error != ERROR_SUCCESS)
            return error;
        if (!parentKey) {
            // The empty HKEY_CURRENT_USER opens again as itself and has nothing below it.
            if (!subKey.isEmpty())
                return fail(ERROR_FILE_NOT_FOUND);
            key = d->addHandle(*p, {p->path, 0, ~std::uint64_t(0)}, grantedAccess(access), true);
            return ERROR_SUCCESS;
        }
        const RegKey *k = parentKey->findPath(subKey);
        if (!k)
            return fail(ERROR_FILE_NOT_FOUND);
        found = foundKey(*p->hive, *p, subKey, *k);
        userRoot = p->userRoot && k == parentKey;
    }
    key = d->addHandle(*p, std::move(found), grantedAccess(access), userRoot);
    return ERROR_SUCCESS;
}

WinError NetworkRegistry::createKey(RegHandle parent, QStringView subKey, std::uint32_t access,
                                    RegHandle &key, bool *created)
{
    key = 0;
    if (created)
        *created = false;
    const auto p = d->handle(parent);
    if (!p)
        return fail(ERROR_INVALID_HANDLE);
    if (hasLineBreak(subKey))
        return refuseLineBreak(subKey);
    Hive &hive = *p->hive;
    refreshHive(hive, d->checkIntervalNs.load(std::memory_order_relaxed));
    FoundKey found;
    bool userRoot = false;
    bool exists = false;
    {
        std::shared_lock lock(hive.lock);
        RegKey *parentKey = nullptr;
        if (const WinError error = resolveKey(*p, parentKey); error != ERROR_SUCCESS)
            return error;
        if (const RegKey *k = parentKey ? parentKey->findPath(subKey) : nullptr) {
            found = foundKey(hive, *p, subKey, *k);
            userRoot = p->userRoot && k == parentKey;
            exists = true;
        }
    }
    if (!exists) {
        if (!hasAccess(p->access, KEY_CREATE_SUB_KEY))
            return fail(ERROR_ACCESS_DENIED);
        bool made = false;
        const WinError error = d->write(hive, [&]() -> Change {
            RegKey *parentKey = nullptr;
            if (const WinError e = resolveKey(*p, parentKey); e != ERROR_SUCCESS)
                return {e};
            Change change;
            if (!parentKey) {
                if (p->path.isEmpty())
                    return {ERROR_ACCESS_DENIED};
                WinError e = ERROR_SUCCESS;
                parentKey = hive.registry.createKey(p->path, &change.changed, &e);
                if (!parentKey)
                    return {e};
            }
            WinError e = ERROR_SUCCESS;
            const RegKey *k = parentKey->createPath(subKey, &made, &e);
            change.changed = change.changed || made;
            if (!k) {
                change.error = e;
                return change;
            }
            found = foundKey(hive, *p, subKey, *k);
            userRoot = p->userRoot && k == parentKey;
            return change;
        });
        if (error != ERROR_SUCCESS)
            return error;
        if (created)
            *created = made;
    }
    key = d->addHandle(*p, std::move(found), grantedAccess(access), userRoot);
    return ERROR_SUCCESS;
}

WinError NetworkRegistry::deleteKey(RegHandle parent, QStringView subKey)
{
    const auto p = d->handle(parent);
    if (!p)
        return fail(ERROR_INVALID_HANDLE);
    if (subKey.isEmpty() && !hasAccess(p->access, DELETE))
        return fail(ERROR_ACCESS_DENIED);
    return d->write(*p->hive, [&]() -> Change {
        RegKey *parentKey = nullptr;
        if (const WinError e = resolveKey(*p, parentKey); e != ERROR_SUCCESS)
            return {e};
        RegKey *k = parentKey ? parentKey->findPath(subKey) : nullptr;
        if (!k)
            return {ERROR_FILE_NOT_FOUND};
        if (k->isRoot() || (p->userRoot && k == parentKey) || k->subkeyCount() > 0)
            return {ERROR_ACCESS_DENIED};
        const QString name = k->name();
        k->parent()->deleteSubkey(name);
        return {ERROR_SUCCESS, true};
    });
}

WinError NetworkRegistry::deleteTree(RegHandle parent, QStringView subKey)
{
    const auto p = d->handle(parent);
    if (!p)
        return fail(ERROR_INVALID_HANDLE);
    if (!hasAccess(p->access, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE))
        return fail(ERROR_ACCESS_DENIED);
    return d->write(*p->hive, [&]() -> Change {
        RegKey *parentKey = nullptr;
        if (const WinError e = resolveKey(*p, parentKey); e != ERROR_SUCCESS)
            return {e};
        if (!parentKey)
            return {subKey.isEmpty() ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND};
        RegKey *k = parentKey->findPath(subKey);
        if (!k)
            return {ERROR_FILE_NOT_FOUND};
        if (subKey.isEmpty())
            return {ERROR_SUCCESS, emptyKey(*k)};
        if (k->isRoot() || (p->userRoot && k == parentKey))
            return {ERROR_ACCESS_DENIED};
        const QString name = k->name();
        k->parent()->deleteSubkey(name);
        return {ERROR_SUCCESS, true};
    });
}

WinError NetworkRegistry::queryValue(RegHandle key, QStringView name, std::uint32_t *type, QByteArray *data)
{
    const auto h = d->handle(key);
    if (!h)
        return fail(ERROR_INVALID_HANDLE);
    if (!hasAccess(h->access, KEY_QUERY_VALUE))
        return fail(ERROR_ACCESS_DENIED);
    std::shared_lock lock(h->hive->lock);
    RegKey *k = nullptr;
    if (const WinError error = resolveKey(*h, k); error != ERROR_SUCCESS)
        return error;
    const RegValue *value = k ? k->findValue(name) : nullptr;
    if (!value)
        return fail(ERROR_FILE_NOT_FOUND);
    if (type)
        *type = value->type;
    if (data)
        *data = value->data;
    return ERROR_SUCCESS;
}

WinError NetworkRegistry::setValue(RegHandle key, QStringView name, std::uint32_t type, QByteArrayView data)
{
    const auto h = d->handle(key);
    if (!h)
        return fail(ERROR_INVALID_HANDLE);
    if (!hasAccess(h->access, KEY_SET_VALUE))
        return fail(ERROR_ACCESS_DENIED);
    if (name.size() > kRegMaxValueNameLength)
        return fail(ERROR_INVALID_PARAMETER);
    if (hasLineBreak(name))
        return refuseLineBreak(name);
    Hive &hive = *h->hive;
    return d->write(hive, [&]() -> Change {
        RegKey *k = nullptr;
        if (const WinError e = resolveKey(*h, k); e != ERROR_SUCCESS)
            return {e};
        if (!k) {
            if (h->path.isEmpty())
                return {ERROR_ACCESS_DENIED};
            WinError e = ERROR_SUCCESS;
            k = hive.registry.createKey(h->path, nullptr, &e);
            if (!k)
                return {e};
        }
        k->setValue(name.toString(), type, data.toByteArray());
        return {ERROR_SUCCESS, true};
    });
}

WinError NetworkRegistry::deleteValue(RegHandle key, QStringView name)
{
    const auto h = d->handle(key);
    if (!h)
        return fail(ERROR_INVALID_HANDLE);
    if (!hasAccess(h->access, KEY_SET_VALUE))
        return fail(ERROR_ACCESS_DENIED);
    return d->write(*h->hive, [&]() -> Change {
        RegKey *k = nullptr;
        if (const WinError e = resolveKey(*h, k); e != ERROR_SUCCESS)
            return {e};
        if (!k || !k->deleteValue(name))
            return {ERROR_FILE_NOT_FOUND};
        return {ERROR_SUCCESS, true};
    });
}

WinError NetworkRegistry::enumKey(RegHandle key, std::uint32_t index, QString &name)
{
    const auto h = d->handle(key);
    if (!h)
        return fail(ERROR_INVALID_HANDLE);
    if (!hasAccess(h->access, KEY_ENUMERATE_SUB_KEYS))
        return fail(ERROR_ACCESS_DENIED);
    std::shared_lock lock(h->hive->lock);
    RegKey *k = nullptr;
    if (const WinError error = resolveKey(*h, k); error != ERROR_SUCCESS)
        return error;
    if (!k || index >= std::uint32_t(k->subkeyCount()))
        return fail(ERROR_NO_MORE_ITEMS);
    name = k->subkey(int(index))->name();
    return ERROR_SUCCESS;
}

WinError NetworkRegistry::enumValue(RegHandle key, std::uint32_t index, QString &name, std::uint32_t *type,
                                    QByteArray *data)
{
    const auto h = d->handle(key);
    if (!h)
        return fail(ERROR_INVALID_HANDLE);
    if (!hasAccess(h->access, KEY_QUERY_VALUE))
        return fail(ERROR_ACCESS_DENIED);
    std::shared_lock lock(h->hive->lock);
    RegKey *k = nullptr;
    if (const WinError error = resolveKey(*h, k); error != ERROR_SUCCESS)
        return error;
    if (!k || index >= std::uint32_t(k->valueCount()))
        return fail(ERROR_NO_MORE_ITEMS);
    const RegValue &value = k->value(int(index));
    name = value.name;
    if (type)
        *type = value.type;
    if (data)
        *data = value.data;
    return ERROR_SUCCESS;
}

WinError NetworkRegistry::queryInfo(RegHandle key, RegKeyInfo &info)
{
    info = {};
    const auto h = d->handle(key);
    if (!h)
        return fail(ERROR_INVALID_HANDLE);
    if (!hasAccess(h->access, KEY_QUERY_VALUE))
        return fail(ERROR_ACCESS_DENIED);
    std::shared_lock lock(h->hive->lock);
    RegKey *k = nullptr;
    if (const WinError error = resolveKey(*h, k); error != ERROR_SUCCESS)
        return error;
    if (!k)
        return ERROR_SUCCESS;
    info.subkeyCount = std::uint32_t(k->subkeyCount());
    for (int i = 0; i < k->subkeyCount(); ++i)
        info.maxSubkeyNameLength =
            std::max(info.maxSubkeyNameLength, std::uint32_t(k->subkey(i)->name().size()));
    info.valueCount = std::uint32_t(k->valueCount());
    for (int i = 0; i < k->valueCount(); ++i) {
        const RegValue &value = k->value(i);
        info.maxValueNameLength = std::max(info.maxValueNameLength, std::uint32_t(value.name.size()));
        info.maxValueDataLength = std::max(info.maxValueDataLength, std::uint32_t(value.data.size()));
    }
    return ERROR_SUCCESS;
}

WinError NetworkRegistry::closeKey(RegHandle key)
{
    std::shared_ptr<const KeyHandle> handle;
    {
        QMutexLocker locker(&d->handlesMutex);
        handle = d->handles.take(key);
    }
    return handle ? ERROR_SUCCESS : fail(ERROR_INVALID_HANDLE);
}

QStringList NetworkRegistry::issues() const
{
    std::vector<std::shared_ptr<Hive>> hives;
    {
        QMutexLocker locker(&d->hivesMutex);
        for (const auto &entry : d->hives)
            hives.push_back(entry.second);
    }
    QStringList lines;
    for (const auto &hive : hives) {
        std::shared_lock lock(hive->lock);
        for (const RegIssue &issue : hive->issues)
            lines.append(issue.toString(hive->file));
    }
    return lines;
}

void NetworkRegistry::setChangeCheckInterval(std::chrono::nanoseconds interval)
{
    d->checkIntervalNs.store(std::max<std::int64_t>(0, interval.count()), std::memory_order_relaxed);
}

int NetworkRegistry::openHandleCount() const
{
    QMutexLocker locker(&d->handlesMutex);
    return int(d->handles.size());
}

} // namespace quorvex::platform
