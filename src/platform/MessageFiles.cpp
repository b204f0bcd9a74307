/*
 * Implements LoadLibrary-style message-file loading over a network folder. A Windows path is
 * resolved to a file in the folder of the local computer, and the file's message table is read
 * through PeMessageTable. Numbered handles are then handed out for it. Data keeps three maps under
 * one mutex: names as asked for mapped to files, files mapped to the version last read with its
 * stamp, and handles mapped to modules with reference counts. loadLibraryAsDatafile fills these
 * maps and freeLibrary drops references. formatMessage and manifestMessageId copy a module's table
 * under the lock and work on the copy outside it. Files are read without the lock, and stamps
 * taken before and after the read decide whether the result is cached.
 */
#include "platform/MessageFiles.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <sys/stat.h>

namespace quorvex::platform {

namespace {

// What tells one version of a file from the next: a replaced file has a new inode, a rewritten
// one a new time or size.
struct FileStamp
{
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;

    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

std::optional<FileStamp> stampOf(const QString &file)
{
    struct stat st
    {};
    // A failed stat, a directory or any other non-regular file gives no stamp, so callers treat
    // the path as holding no file.
    if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // Seconds and nanoseconds are folded into one count, e.g. 5 s and 250 ns give 5000000250.
    return FileStamp{std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// An entry of the files map. `handle` stays nonzero only while a module of this exact version is
// loaded, so loading the unchanged file again reuses that handle instead of making a new one.
struct CachedFile
{
    FileStamp stamp;
    PeMessageTable table;
    ModuleHandle handle = 0; // the loaded module of this version, 0 when none is loaded
    std::chrono::steady_clock::time_point checkedAt; // when the stamp was last compared
};

// `references` counts loads not yet freed. `file` is cleared once a newer version replaces this
// one in the cache, so freeLibrary no longer touches the cache for it.
struct Module
{
    PeMessageTable table;
    QString file;
    std::uint64_t references = 0;
};

// Bounds of the caches: far above the message files of any real computer, so they only keep a
// program that loads endless distinct names from growing without end.
constexpr qsizetype kMaxCachedFiles = 1024;
constexpr qsizetype kMaxResolvedNames = 4096;

// Sets the thread's last error and returns a message that carries only the code.
FormattedMessage failure(WinError code)
{
    setLastError(code);
    FormattedMessage m;
    m.error = code;
    return m;
}

} // namespace

struct NetworkMessageFiles::Data
{
    std::shared_ptr<const NetworkFolder> folder;
    NetworkSystemInfo system;
    std::chrono::steady_clock::duration recheckAfter;

    QMutex mutex;
    // The lookup is done once even when it finds no machine; the null result is kept too, so
    // resolvePath keeps answering empty for this object.
    bool machineLooked = false;
    std::shared_ptr<const MachineInfo> machine;
    QHash<QString, QString> resolved;    // upper-cased name as asked for → file
    QHash<QString, CachedFile> files;    // file → the version read last
    QHash<ModuleHandle, Module> modules; // loaded handles
    // Grows by 0x10000 for each module and is never lowered, which keeps handles unique for the
    // object's life.
    ModuleHandle lastHandle = 0;
    std::uint64_t reads = 0;

    Data(std::shared_ptr<const NetworkFolder> f, std::chrono::milliseconds recheck)
        : folder(std::move(f))
        , system(folder)
        , recheckAfter(recheck)
    {}

    std::shared_ptr<const MachineInfo> localMachine()
    {
        QMutexLocker lock(&mutex);
        if (!machineLooked) {
            machineLooked = true;
            if (!folder->localMachine().isEmpty())
                machine = folder->machine(folder->localMachine());
        }
        return machine;
    }

    // Under the lock: a new handle for a file version whose table was read.
    ModuleHandle addModule(const QString &file, CachedFile &cached)
    {
        // Handles look like the addresses of data-file mappings (64 KB apart, low bit set); they
        // are never reused within one object, so a stale handle cannot reach another module.
        lastHandle += 0x10000;
        // The first handle is 0x10001 and the second 0x20001. A new module starts with one
        // reference, for the load that made it.
        const ModuleHandle h = lastHandle | 1;
        modules.insert(h, Module{cached.table, file, 1});
        cached.handle = h;
        return h;
    }

    // Only entries without a loaded handle are dropped, and only once the map passes
    // kMaxCachedFiles. Entries still in use stay, so a cached handle keeps its file entry and the
    // map may stay above the bound while many files are loaded.
    void trimFiles()
    {
        if (files.size() <= kMaxCachedFiles)
            return;
        for (auto it = files.begin(); it != files.end();)
            it = it->handle == 0 ? files.erase(it) : std::next(it);
    }

    template <typename Format>
    FormattedMessage format(std::uint32_t flags, ModuleHandle module, std::uint32_t messageId,
                            std::uint16_t langId, Format &&formatText);
};

NetworkMessageFiles::NetworkMessageFiles(std::shared_ptr<const NetworkFolder> folder,
                                         std::chrono::milliseconds recheckAfter)
    : d(std::make_unique<Data>(std::move(folder), recheckAfter))
{}

NetworkMessageFiles::~NetworkMessageFiles() = default;

QString NetworkMessageFiles::resolvePath(QStringView fileName)
{
    // Traces: "netmsg" gives nameStart 0, gains ".dll" and is searched under SystemRoot. "file."
    // loses its dot and is searched with no extension. "C:\dir\" has nameStart equal to the length
    // and yields empty.
    QString path = fileName.trimmed().toString();
    path.replace(u'/', u'\\');
    if (path.isEmpty())
        return {};
    // LoadLibrary adds ".dll" to a name without an extension; a trailing dot says "none".
    const qsizetype nameStart = std::max(path.lastIndexOf(u'\\'), path.lastIndexOf(u':')) + 1;
    if (nameStart >= path.size())
        return {}; // a folder or a drive, no file name
    if (path.endsWith(u'.'))
        path.chop(1);
    else if (path.indexOf(u'.', nameStart) < 0)
        path += QStringLiteral(".dll");

    const auto machine = d->localMachine();
    if (!machine)
        return {};

    QStringList candidates;
    // A bare name is tried in system32, then system, then SystemRoot itself, and the first hit
    // wins.
    if (nameStart == 0) {
        const QString root =
            d->system.environmentVariable(u"SystemRoot").value_or(QStringLiteral("C:\\WINDOWS"));
        candidates = {root + QStringLiteral("\\system32\\") + path,
                      root + QStringLiteral("\\system\\") + path, root + u'\\' + path};
    } else if (splitDrivePath(path)) {
        candidates = {path}; // drivePath refuses another computer's share
    }
    for (const QString &candidate : std::as_const(candidates)) {
        const QString file = d->folder->drivePath(*machine, candidate);
        // A candidate counts only when it maps into the folder and stats as a regular file.
        if (!file.isEmpty() && stampOf(file))
            return file;
    }
    return {};
}

// Runs in stages: first the resolved name within recheckAfter, taken straight from the cache; then
// a stat of the known file, with the name resolved again if that fails; then the stamp compared
// against the cached version; and only then a read from disk.
WinError NetworkMessageFiles::loadLibraryAsDatafile(QStringView fileName, ModuleHandle &module)
{
    module = 0;
    // The cache key is the trimmed, upper-cased name, so " netmsg.dll" and "NETMSG.DLL" share one
    // entry.
    const QString key = fileName.trimmed().toString().toUpper();
    const auto now = std::chrono::steady_clock::now();
    QString file;

    // Maps a table's read error to the load result: ERROR_ACCESS_DENIED stays as it is and
    // ERROR_FILE_NOT_FOUND becomes ERROR_MOD_NOT_FOUND. Any other table error, such as a missing
    // message table, still loads and surfaces later when formatting.
    const auto fromCache = [&](CachedFile &cached) -> WinError {
        const WinError e = cached.table.error();
        if (e == ERROR_BAD_EXE_FORMAT) {
            setLastError(e, file + QStringLiteral(": not a Windows image: ") + cached.table.errorReason());
            return e;
        }
        if (e == ERROR_ACCESS_DENIED || e == ERROR_FILE_NOT_FOUND) {
            const WinError code = e == ERROR_ACCESS_DENIED ? e : ERROR_MOD_NOT_FOUND;
            setLastError(code, file + QStringLiteral(": cannot be read: ") + cached.table.errorReason());
            return code;
        }
        if (cached.handle != 0) {
            ++d->modules[cached.handle].references;
            module = cached.handle;
        } else {
            module = d->addModule(file, cached);
        }
        return ERROR_SUCCESS;
    };

    {
        // The common case of the event reader: a name loaded a moment ago.
        QMutexLocker lock(&d->mutex);
        const auto r = d->resolved.constFind(key);
        if (r != d->resolved.constEnd()) {
            file = *r;
            const auto it = d->files.find(file);
            // Inside the recheck window the disk is not asked at all. With the default 2 s, a file
            // checked 1.5 s ago is served from the cache without a stat.
            if (it != d->files.end() && now - it->checkedAt < d->recheckAfter)
                return fromCache(*it);
        }
    }

    // A file that was resolved before but has since vanished is resolved again, since another
    // candidate may now hold the name.
    std::optional<FileStamp> stamp = file.isEmpty() ? std::nullopt : stampOf(file);
    if (!stamp) {
        file = resolvePath(fileName);
        stamp = file.isEmpty() ? std::nullopt : stampOf(file);
        QMutexLocker lock(&d->mutex);
        if (!stamp) {
            d->resolved.remove(key);
            const QString computer = d->system.computerName();
            setLastError(ERROR_MOD_NOT_FOUND,
                         fileName.toString() + QStringLiteral(": no such file on ") +
                             (computer.isEmpty() ? QStringLiteral("this computer (the network names none)")
                                                 : computer));
            return ERROR_MOD_NOT_FOUND;
        }
        // The whole map is cleared rather than one entry; later loads simply resolve their names
        // again.
        if (d->resolved.size() >= kMaxResolvedNames)
            d->resolved.clear();
        d->resolved.insert(key, file);
    }

    {
        QMutexLocker lock(&d->mutex);
        auto it = d->files.find(file);
        // Refreshing checkedAt starts a new recheck window for this file.
        if (it != d->files.end() && it->stamp == *stamp) {
            it->checkedAt = now;
            return fromCache(*it);
        }
    }

    // Read outside the lock: other threads keep formatting meanwhile.
    PeMessageTable table = PeMessageTable::load(file);
    // This stamp, taken after the read, is compared with the one taken before it to tell whether
    // the file changed during the read.
    const std::optional<FileStamp> after = stampOf(file);

    QMutexLocker lock(&d->mutex);
    ++d->reads;
    auto it = d->files.find(file);
    // When another thread cached the same version during this read, its entry wins and this read
    // is dropped; it still counts in `reads`.
    if (it != d->files.end() && it->stamp == *stamp)
        return fromCache(*it); // another thread read the same version first
    const WinError readError = table.error();
    if (after != stamp || readError == ERROR_ACCESS_DENIED || readError == ERROR_FILE_NOT_FOUND) {
        // Replaced while being read, or not readable now: hand out what was read, keep nothing.
        CachedFile once{*stamp, std::move(table), 0, now};
        return fromCache(once);
    }
    if (it != d->files.end() && it->handle != 0)
        d->modules[it->handle].file.clear(); // the old version's module lives on, uncached
    // Inserting replaces the older version's entry; any module of that version keeps its own table
    // through Module.
    CachedFile &cached = d->files.insert(file, CachedFile{*stamp, std::move(table), 0, now}).value();
    const WinError e = fromCache(cached);
    // Trimming runs after fromCache, so the new entry already holds a handle and is never the one
    // removed.
    d->trimFiles();
    return e;
}

// The last reference removes the module and clears the cache entry's handle, so the next load of
// that file makes a fresh handle. Because handles are never reused, freeing the same handle again
// gives ERROR_INVALID_HANDLE.
WinError NetworkMessageFiles::freeLibrary(ModuleHandle module)
{
    QMutexLocker lock(&d->mutex);
    auto it = d->modules.find(module);
    if (module == 0 || it == d->modules.end()) {
        setLastError(ERROR_INVALID_HANDLE);
        return ERROR_INVALID_HANDLE;
    }
    if (--it->references == 0) {
        auto cached = d->files.find(it->file);
        if (cached != d->files.end() && cached->handle == module)
            cached->handle = 0;
        d->modules.erase(it);
    }
    return ERROR_SUCCESS;
}

WinError NetworkMessageFiles::manifestMessageId(ModuleHandle module, const QUuid &provider,
                                                std::uint16_t eventId, int version, std::uint32_t &messageId)
{
    PeMessageTable table;
    {
        QMutexLocker lock(&d->mutex);
        auto it = d->modules.find(module);
        if (module == 0 || it == d->modules.end()) {
            setLastError(ERROR_INVALID_HANDLE);
            return ERROR_INVALID_HANDLE;
        }
        // The table is copied under the lock so the lookup runs without holding it, and a
        // concurrent freeLibrary cannot remove it mid-use.
        table = it->table;
    }
    if (const WinError e = table.manifestError()) {
        setLastError(e);
        return e;
    }
    const WevtEvent *event = findWevtEvent(table.manifestProviders(), provider, eventId, version);
    // A provider or event that is absent, and an event without a message, both give
    // ERROR_MR_MID_NOT_FOUND.
    if (!event || event->messageId == kWevtNoMessage) {
        setLastError(ERROR_MR_MID_NOT_FOUND);
        return ERROR_MR_MID_NOT_FOUND;
    }
    messageId = event->messageId;
    return ERROR_SUCCESS;
}

template <typename Format>
FormattedMessage NetworkMessageFiles::Data::format(std::uint32_t flags, ModuleHandle module,
                                                   std::uint32_t messageId, std::uint16_t langId,
                                                   Format &&formatText)
{
    const bool fromModule = flags & FORMAT_MESSAGE_FROM_HMODULE;
    const bool fromSystem = flags & FORMAT_MESSAGE_FROM_SYSTEM;
    // FROM_STRING is refused even when a module or system source is also given.
    if ((flags & FORMAT_MESSAGE_FROM_STRING) || (!fromModule && !fromSystem))
        return failure(ERROR_INVALID_PARAMETER);

    // Kept so a module-only failure reports the module's own code. With FROM_HMODULE|FROM_SYSTEM
    // and an id found only in the system table, the module lookup fails and the system text is
    // returned instead.
    WinError moduleError = ERROR_MR_MID_NOT_FOUND;
    if (fromModule) {
        PeMessageTable table;
        {
            QMutexLocker lock(&mutex);
            auto it = modules.find(module);
            if (module == 0 || it == modules.end())
                return failure(ERROR_INVALID_HANDLE);
            table = it->table;
        }
        // One buffer per thread for the raw text: an event read formats millions of messages.
        thread_local QString text;
        moduleError = table.lookup(messageId, langId, text);
        if (moduleError == ERROR_SUCCESS) {
            FormattedMessage m = formatText(QStringView(text));
            // A formatting failure sets the last error but the message is still returned with its
            // code.
            if (!m.ok())
                setLastError(m.error);
            return m;
        }
    }
    if (fromSystem && hasSystemMessage(messageId)) {
        FormattedMessage m = formatText(QStringView(systemMessage(messageId)));
        if (!m.ok())
            setLastError(m.error);
        return m;
    }
    // Without FROM_HMODULE, moduleError stays ERROR_MR_MID_NOT_FOUND, which is the code when the
    // system table lacks the id.
    return failure(moduleError);
}

FormattedMessage NetworkMessageFiles::formatMessage(std::uint32_t flags, ModuleHandle module,
                                                    std::uint32_t messageId, std::uint16_t langId,
                                                    std::span<const QStringView> arguments,
                                                    std::uint32_t bufferSize)
{
    // `arguments` is captured by reference; this is sound because format calls the lambda before
    // returning.
    return d->format(flags, module, messageId, langId, [&](QStringView text) {
        return platform::formatMessage(text, flags, arguments, bufferSize);
    });
}

FormattedMessage NetworkMessageFiles::formatMessage(std::uint32_t flags, ModuleHandle module,
                                                    std::uint32_t messageId, std::uint16_t langId,
                                                    std::uint32_t bufferSize)
{
    return d->format(flags, module, messageId, langId, [&](QStringView text) {
        // The null QStringList pointer selects the formatMessage overload that takes no argument
        // array.
        return platform::formatMessage(text, flags, static_cast<const QStringList *>(nullptr), bufferSize);
    });
}

// Counts every finished read from disk, including reads later dropped because another thread got
// there first or the file changed.
std::uint64_t NetworkMessageFiles::fileReads() const
{
    QMutexLocker lock(&d->mutex);
    return d->reads;
}

} // namespace quorvex::platform
