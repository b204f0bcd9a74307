/*
 * Emulates the Windows service control manager for the computers of the network folder. Each
 * service is read afresh on every call, from its key below HKLM\SYSTEM\CurrentControlSet\Services
 * or, failing that, from the services list of the computer's machine.json. A service whose program
 * lies on the computer's drive is started as a detached local process, and its pid and start time
 * are kept in services/<name>.json in the computer's folder. Manager and service handles share one
 * table behind one mutex, and a service handle comes only from openService or createService on a
 * manager handle. Deleting only sets DeleteFlag; the key and its record go once the service is
 * stopped and no handle names it.
 */
#include "platform/ServiceControl.h"

#include "platform/RegFile.h"
#include "platform/RegistryService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSaveFile>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace quorvex::platform {

namespace {

// Registry path below HKLM where each service has a subkey named after it.
const QString kServicesKey = QStringLiteral("SYSTEM\\CurrentControlSet\\Services");

// The fields of /proc/<pid>/stat this file uses; the times are in kernel clock ticks.
struct ProcStat
{
    char state = 0;
    std::uint64_t cpuTicks = 0;
    std::uint64_t startTicks = 0;
};

// Gives nullopt for a pid of 0 or below, a process that is gone, or a line too short. Example: in
// "42 (a) b) S 1 …" the last ')' ends the command name, so mid(close + 2) starts at "S".
std::optional<ProcStat> readProcStat(qint64 pid)
{
    if (pid <= 0)
        return std::nullopt;
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = f.readAll();
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // fields[0] is field 3 (state); utime 14, stime 15, starttime 22.
    if (fields.size() < 20)
        return std::nullopt;
    ProcStat s;
    s.state = fields[0].isEmpty() ? 0 : fields[0][0];
    // CPU time is user plus system time in ticks; status() uses it as a checkpoint that grows
    // while a stopping process still works.
    s.cpuTicks = fields[11].toULongLong() + fields[12].toULongLong();
    // Start time since boot in ticks: together with the pid it tells the started process apart
    // from a later one that reuses the pid.
    s.startTicks = fields[19].toULongLong();
    return s;
}

// The state of a program service, kept beside the computer's other folders.
struct ProcessRecord
{
    qint64 pid = 0;
    // 0 when the start time could not be read; processAlive then checks the pid alone.
    std::uint64_t startTicks = 0;
    // Set by control() when SIGTERM is sent, so status() reports STOP_PENDING until the process
    // ends.
    bool stopRequested = false;
};

// A missing file, bad JSON or a pid of 0 or below all give nullopt, so a returned record always
// names a positive pid. The numbers are stored as JSON doubles.
std::optional<ProcessRecord> readRecord(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    ProcessRecord r;
    r.pid = qint64(o.value(QLatin1String("pid")).toDouble());
    r.startTicks = std::uint64_t(o.value(QLatin1String("startTicks")).toDouble());
    r.stopRequested = o.value(QLatin1String("stopRequested")).toBool();
    if (r.pid <= 0)
        return std::nullopt;
    return r;
}

bool writeRecord(const QString &file, const ProcessRecord &r)
{
    // Creates the services folder on first use; QSaveFile replaces the record only on commit, so a
    // reader never sees half a record.
    QDir().mkpath(QFileInfo(file).path());
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const QJsonObject o{{QStringLiteral("pid"), double(r.pid)},
                        {QStringLiteral("startTicks"), double(r.startTicks)},
                        {QStringLiteral("stopRequested"), r.stopRequested}};
    f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return f.commit();
}

// Records the code and detail as the calling thread's last error, the way every public call
// reports a failure.
WinError fail(WinError code, const QString &detail)
{
    setLastError(code, detail);
    return code;
}

// Clears the last error on success, so a detail left by an earlier failure is not read as this
// call's.
WinError ok()
{
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

} // namespace

// A zombie ('Z') or dead ('X') process counts as gone. Example: a record of pid 900 with start
// 5000 matches only while /proc/900/stat still shows 5000; a new process reusing pid 900 has
// another start time. A startTicks of 0 skips that check.
bool processAlive(qint64 pid, std::uint64_t startTicks)
{
    const auto s = readProcStat(pid);
    if (!s || s->state == 'Z' || s->state == 'X')
        return false;
    return startTicks == 0 || s->startTicks == startTicks;
}

// 0 when /proc cannot be read for the pid.
std::uint64_t processStartTicks(qint64 pid)
{
    const auto s = readProcStat(pid);
    return s ? s->startTicks : 0;
}

// The handle table and the helpers; the helpers expect the mutex to be held, and each public call
// that uses the handle table takes it first.
struct NetworkServiceControl::Private
{
    // One open handle; a manager handle has an empty service, which lookup() uses to reject a
    // handle of the wrong kind.
    struct Handle
    {
        QString machine; // the folder's name of the computer
        QString service; // empty for a manager handle
    };

    // What one service is, read afresh for every call.
    struct Entry
    {
        // True only when the registry key has an ImagePath string or a Type DWORD; otherwise the
        // entry comes from machine.json and cannot be changed or deleted, and start finds no
        // program for it.
        bool inRegistry = false;
        // DeleteFlag was nonzero: deleteService ran and purgeIfDone has not removed the key yet.
        bool marked = false;
        ServiceConfig config;
        QJsonObject described; // its machine.json entry, if any
    };

    std::shared_ptr<const NetworkFolder> folder;
    std::shared_ptr<RegistryApi> registry;
    mutable QMutex mutex;
    QHash<ScHandle, Handle> handles;
    // Handles are ++next, so the first one is 0x5C001 and none is 0.
    ScHandle next = 0x5C000;
    // Milliseconds reported as waitHint while a stop is pending; guarded by mutex.
    std::uint32_t stopWaitHint = 1000;

    // Gives ERROR_BAD_NETPATH with a detail both for a computer the folder does not know (using
    // the folder's own error text when it gives one) and for one that does not answer pings; e is
    // set on every path.
    std::shared_ptr<const MachineInfo> machine(const QString &name, WinError &e) const
    {
        QString error;
        auto m = folder->machine(name, &error);
        if (!m) {
            e = fail(ERROR_BAD_NETPATH, error.isEmpty()
                                            ? QStringLiteral("The computer %1 is not in the network "
                                                             "folder")
                                                  .arg(name)
                                            : error);
            return nullptr;
        }
        if (!m->answersPing) {
            e = fail(ERROR_BAD_NETPATH, QStringLiteral("The computer %1 does not answer").arg(m->name));
            return nullptr;
        }
        e = ERROR_SUCCESS;
        return m;
    }

    // Opens HKLM of the computer through the registry service and hands it to root, which closes
    // it when it goes; a connect error is returned unchanged.
    WinError hklm(const QString &name, RegKeyRef &root) const
    {
        RegHandle h = 0;
        const WinError e = registry->connect(name, RegRoot::LocalMachine, h);
        if (e != ERROR_SUCCESS)
            return e;
        root.reset(*registry, h);
        return ERROR_SUCCESS;
    }

    // The name is lowercased so "Spooler" and "spooler" share one file: <computer
    // folder>/services/spooler.json.
    QString stateFile(const MachineInfo &m, const QString &service) const
    {
        return m.folder + QStringLiteral("/services/") + service.toLower() + QStringLiteral(".json");
    }

    // Matches the name field of machine.json services in any case; returns an empty object when
    // none matches, and callers read that as not described.
    static QJsonObject describedService(const MachineInfo &m, const QString &name)
    {
        for (const QJsonValue &v : m.json.value(QLatin1String("services")).toArray()) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("name")).toString().compare(name, Qt::CaseInsensitive) == 0)
                return o;
        }
        return {};
    }

    // The entry of a service; false when there is none.
    bool readEntry(const MachineInfo &m, const QString &name, Entry &entry) const
    {
        // Starts from a fresh Entry so nothing of an earlier read survives; the machine.json
        // description is kept in both branches, because status() reads it.
        entry = Entry();
        entry.described = describedService(m, name);
        RegKeyRef root;
        if (hklm(m.name, root) == ERROR_SUCCESS) {
            RegHandle h = 0;
            if (registry->openKey(root.get(), kServicesKey + u'\\' + name, KEY_READ, h) == ERROR_SUCCESS) {
                const RegKeyRef key(*registry, h);
                // Reads a value as a DWORD whatever its stored type; regDwordFromData decides
                // whether the bytes make one.
                auto dword = [&](QStringView value) -> std::optional<std::uint32_t> {
                    QByteArray data;
                    std::uint32_t type = 0;
                    if (registry->queryValue(h, value, &type, &data) != ERROR_SUCCESS)
                        return std::nullopt;
                    return regDwordFromData(data);
                };
                QString image;
                const bool hasImage = readString(*registry, h, u"ImagePath", image) == ERROR_SUCCESS;
                const auto type = dword(u"Type");
                // A key without ImagePath or Type does not make a service; it falls through to
                // machine.json.
                if (hasImage || type) {
                    entry.inRegistry = true;
                    entry.config.binaryPathName = image;
                    // Missing values take defaults: own-process type, demand start and normal
                    // error control.
                    entry.config.serviceType = type.value_or(SERVICE_WIN32_OWN_PROCESS);
                    entry.config.startType = dword(u"Start").value_or(SERVICE_DEMAND_START);
                    entry.config.errorControl = dword(u"ErrorControl").value_or(SERVICE_ERROR_NORMAL);
                    entry.marked = dword(u"DeleteFlag").value_or(0) != 0;
                    readString(*registry, h, u"DisplayName", entry.config.displayName);
                    readString(*registry, h, u"ObjectName", entry.config.serviceStartName);
                    QByteArray deps;
                    std::uint32_t depType = 0;
                    if (registry->queryValue(h, u"DependOnService", &depType, &deps) == ERROR_SUCCESS)
                        entry.config.dependencies = regMultiStringFromData(deps);
                    if (entry.config.displayName.isEmpty())
                        entry.config.displayName = name;
                    return true;
                }
            }
        }
        // Neither the registry nor machine.json knows the service.
        if (entry.described.isEmpty())
            return false;
        entry.config.displayName = entry.described.value(QLatin1String("displayName")).toString(name);
        const QString start = entry.described.value(QLatin1String("startType")).toString();
        // Only "auto" and "disabled" are recognised; any other or missing text means demand start.
        // Example: "startType": "boot" gives SERVICE_DEMAND_START.
        entry.config.startType = start == u"auto"       ? SERVICE_AUTO_START
                                 : start == u"disabled" ? SERVICE_DISABLED
                                                        : SERVICE_DEMAND_START;
        for (const QJsonValue &dependency : entry.described.value(QLatin1String("dependOnService")).toArray())
            entry.config.dependencies << dependency.toString();
        // A described service has no ObjectName, so LocalSystem is reported; inRegistry stays
        // false.
        entry.config.serviceStartName = QStringLiteral("LocalSystem");
        return true;
    }

    // The computer's %SystemRoot% (C:\WINDOWS when its registry does not say).
    QString systemRoot(const MachineInfo &m) const
    {
        // The registry is asked on every call; a missing key or an empty value both lead to the
        // fallback.
        RegKeyRef root;
        QString value;
        if (hklm(m.name, root) == ERROR_SUCCESS) {
            RegHandle h = 0;
            if (registry->openKey(root.get(), u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_READ,
                                  h) == ERROR_SUCCESS) {
                const RegKeyRef key(*registry, h);
                readString(*registry, h, u"SystemRoot", value);
            }
        }
        return value.isEmpty() ? QStringLiteral("C:\\WINDOWS") : value;
    }

    // Replaces only %SystemRoot%, %windir% and %SystemDrive%, in any case; other variables stay as
    // written. The registry is asked only when the path holds a '%'. Example with root C:\WINDOWS:
    // "%SystemDrive%\App\a.exe" becomes "C:\App\a.exe", since the drive is root.left(2).
    QString expand(const MachineInfo &m, QString path) const
    {
        if (!path.contains(u'%'))
            return path;
        const QString root = systemRoot(m);
        path.replace(QStringLiteral("%SystemRoot%"), root, Qt::CaseInsensitive);
        path.replace(QStringLiteral("%windir%"), root, Qt::CaseInsensitive);
        path.replace(QStringLiteral("%SystemDrive%"), root.left(2), Qt::CaseInsensitive);
        return path;
    }

    // The program of a binary path and the arguments after it.
    static std::pair<QString, QStringList> splitImage(const QString &image)
    {
        // Quoted: the program ends at the closing quote, and an unclosed quote takes the rest.
        // Unquoted: it ends after the first ".exe" in any case, else at the first blank, else at
        // the end. Example: C:\Program Files\App\app.exe -x "a b" gives C:\Program
        // Files\App\app.exe and [-x, a b].
        QString program;
        QString rest;
        if (image.startsWith(u'"')) {
            const qsizetype close = image.indexOf(u'"', 1);
            program = image.mid(1, close < 0 ? -1 : close - 1);
            rest = close < 0 ? QString() : image.mid(close + 1);
        } else {
            const qsizetype exe = image.indexOf(QStringLiteral(".exe"), 0, Qt::CaseInsensitive);
            const qsizetype end = exe >= 0 ? exe + 4 : image.indexOf(u' ');
            program = end < 0 ? image : image.left(end);
            rest = end < 0 ? QString() : image.mid(end);
        }
        return {program, QProcess::splitCommand(rest.trimmed())};
    }

    // The file on the computer's drive that the service runs, or empty.
    QString programFile(const MachineInfo &m, const Entry &entry) const
    {
        // The image path is expanded, cut to its program and mapped onto the computer's drive
        // folder by drivePath; the result must be an existing regular file.
        if (!entry.inRegistry)
            return {};
        const QString file = folder->drivePath(m, splitImage(expand(m, entry.config.binaryPathName)).first);
        return !file.isEmpty() && QFileInfo(file).isFile() ? file : QString();
    }

    ServiceStatus status(const MachineInfo &m, const QString &name, const Entry &entry) const
    {
        // Without a live process the state stays as ServiceStatus starts it, unless machine.json
        // says running.
        ServiceStatus s;
        s.serviceType = entry.config.serviceType;
        const auto record = readRecord(stateFile(m, name));
        // A record whose process has gone, or whose pid now belongs to another process, counts as
        // no process.
        if (record && processAlive(record->pid, record->startTicks)) {
            s.processId = record->pid;
            s.controlsAccepted = SERVICE_CONTROL_STOP;
            if (record->stopRequested) {
                s.currentState = SERVICE_STOP_PENDING;
                s.waitHint = stopWaitHint;
                const auto stat = readProcStat(record->pid);
                // The checkpoint is CPU ticks + 1, so it is never 0 and grows while the stopping
                // process still runs code; it is 1 when /proc was unreadable.
                s.checkPoint = std::uint32_t(stat ? stat->cpuTicks + 1 : 1);
            } else {
                s.currentState = SERVICE_RUNNING;
            }
            return s;
        }
        // The described state applies only when no record exists, so a program that exited does
        // not fall back to machine.json's "running".
        if (!record && !entry.described.isEmpty() &&
            entry.described.value(QLatin1String("state")).toString() == u"running")
            s.currentState = SERVICE_RUNNING;
        return s;
    }

    // The state of a dependency: one the computer does not describe counts as running.
    std::uint32_t dependencyState(const MachineInfo &m, const QString &name) const
    {
        Entry entry;
        if (!readEntry(m, name, entry))
            return SERVICE_RUNNING;
        return status(m, name, entry).currentState;
    }

    // Registry subkeys of Services come first, in the hive's order, then machine.json names not
    // already present in any case. Every subkey is listed; readEntry later decides whether each is
    // a service.
    QStringList serviceNames(const MachineInfo &m) const
    {
        QStringList names;
        RegKeyRef root;
        if (hklm(m.name, root) == ERROR_SUCCESS) {
            RegHandle h = 0;
            if (registry->openKey(root.get(), kServicesKey, KEY_READ, h) == ERROR_SUCCESS) {
                const RegKeyRef key(*registry, h);
                QString sub;
                for (std::uint32_t i = 0; registry->enumKey(h, i, sub) == ERROR_SUCCESS; ++i)
                    names << sub;
            }
        }
        for (const QJsonValue &v : m.json.value(QLatin1String("services")).toArray()) {
            const QString n = v.toObject().value(QLatin1String("name")).toString();
            if (!n.isEmpty() && !names.contains(n, Qt::CaseInsensitive))
                names << n;
        }
        return names;
    }

    // Collects every service that depends on name, directly or through others, depth first: each
    // dependant is appended before its own dependants. seen holds the names already visited
    // (callers seed it with the service itself), so a dependency cycle ends and no service is
    // listed twice. Example: B needs A and C needs B gives [B, C] for A.
    void dependants(const MachineInfo &m, const QString &name, QList<DependentService> &out,
                    QStringList &seen) const
    {
        for (const QString &candidate : serviceNames(m)) {
            if (seen.contains(candidate, Qt::CaseInsensitive))
                continue;
            Entry entry;
            if (!readEntry(m, candidate, entry) ||
                !entry.config.dependencies.contains(name, Qt::CaseInsensitive))
                continue;
            seen << candidate;
            DependentService dependant;
            dependant.serviceName = candidate;
            dependant.displayName = entry.config.displayName;
            dependant.status = status(m, candidate, entry);
            out.append(dependant);
            dependants(m, candidate, out, seen);
        }
    }

    // Removes an entry marked for deletion once it is stopped and nobody holds it open.
    void purgeIfDone(const MachineInfo &m, const QString &name)
    {
        // A handle on the same computer and service, in any case, keeps the entry; closeHandle
        // erases its own handle before calling here.
        for (const Handle &h : std::as_const(handles))
            if (h.machine == m.name && h.service.compare(name, Qt::CaseInsensitive) == 0)
                return;
        Entry entry;
        // Only a service marked by deleteService and fully stopped is removed; one that is still
        // STOP_PENDING waits.
        if (!readEntry(m, name, entry) || !entry.marked ||
            status(m, name, entry).currentState != SERVICE_STOPPED)
            return;
        RegKeyRef root;
        if (hklm(m.name, root) != ERROR_SUCCESS)
            return;
        registry->deleteTree(root.get(), kServicesKey + u'\\' + name);
        registry->deleteKey(root.get(), kServicesKey + u'\\' + name);
        // The record goes too, so a service created later under the name starts without an old
        // pid.
        QFile::remove(stateFile(m, name));
    }

    // The handle's computer and service; false (and ERROR_INVALID_HANDLE) for a bad handle.
    bool lookup(ScHandle handle, bool wantService, Handle &out, std::shared_ptr<const MachineInfo> &m,
                WinError &e) const
    {
        const auto it = handles.constFind(handle);
        // A manager handle passed where a service handle is wanted, or the reverse, is rejected
        // like an unknown one.
        if (it == handles.constEnd() || it->service.isEmpty() == wantService) {
            e = fail(ERROR_INVALID_HANDLE, QStringLiteral("Not a handle of the service control manager"));
            return false;
        }
        out = *it;
        // The computer is checked again, so one removed, or no longer answering, since the handle
        // was opened gives ERROR_BAD_NETPATH.
        m = machine(out.machine, e);
        return m != nullptr;
    }

    // A service handle's computer, name and entry as they are now: where every call on a service starts.
    struct Target
    {
        Handle h;
        std::shared_ptr<const MachineInfo> m;
        Entry entry;
    };

    WinError target(ScHandle service, Target &t) const
    {
        WinError e = ERROR_SUCCESS;
        if (!lookup(service, true, t.h, t.m, e))
            return e;
        // A service removed since its handle was opened gives ERROR_SERVICE_DOES_NOT_EXIST.
        if (!readEntry(*t.m, t.h.service, t.entry))
            return fail(ERROR_SERVICE_DOES_NOT_EXIST,
                        QStringLiteral("%1 has no service \"%2\"").arg(t.m->name, t.h.service));
        return ERROR_SUCCESS;
    }

    // The service's own key in the computer's registry, opened for writing.
    WinError serviceKey(const QString &machineName, const QString &service, RegKeyRef &key) const
    {
        RegKeyRef root;
        if (const WinError re = hklm(machineName, root); re != ERROR_SUCCESS)
            return re;
        RegHandle k = 0;
        // KEY_ALL_ACCESS, since callers write values through this key.
        if (const WinError oe =
                registry->openKey(root.get(), kServicesKey + u'\\' + service, KEY_ALL_ACCESS, k);
            oe != ERROR_SUCCESS)
            return oe;
        key.reset(*registry, k);
        return ERROR_SUCCESS;
    }
};

// The registry service is shared with its other users and holds the service entries, while process
// records are plain files in the folder.
NetworkServiceControl::NetworkServiceControl(std::shared_ptr<const NetworkFolder> folder,
                                             std::shared_ptr<RegistryApi> registry)
    : d(std::make_unique<Private>())
{
    d->folder = std::move(folder);
    d->registry = std::move(registry);
}

NetworkServiceControl::~NetworkServiceControl() = default;

void NetworkServiceControl::setStopWaitHintMs(std::uint32_t ms)
{
    // Taken under the mutex, because status() reads the hint while other calls run.
    const QMutexLocker lock(&d->mutex);
    d->stopWaitHint = ms;
}

std::uint32_t NetworkServiceControl::stopWaitHintMs() const
{
    const QMutexLocker lock(&d->mutex);
    return d->stopWaitHint;
}

WinError NetworkServiceControl::openManager(QStringView machine, ScHandle &manager)
{
    manager = 0;
    const QMutexLocker lock(&d->mutex);
    QString name = NetworkFolder::normalizedName(machine);
    // A name that normalizes to empty means the folder's local computer.
    if (name.isEmpty())
        name = d->folder->localMachine();
    WinError e = ERROR_SUCCESS;
    const auto m = d->machine(name, e);
    if (!m)
        return e;
    // The service control manager answers over the same RPC as the remote registry.
    RegKeyRef root;
    // Connecting to HKLM only proves the computer's registry can be reached; root closes that key
    // on return.
    if (const WinError re = d->hklm(m->name, root); re != ERROR_SUCCESS)
        return fail(re, QStringLiteral("The service control manager of %1 cannot be reached").arg(m->name));
    manager = ++d->next;
    d->handles.insert(manager, {m->name, QString()});
    return ok();
}

WinError NetworkServiceControl::openService(ScHandle manager, QStringView name, ScHandle &service)
{
    service = 0;
    const QMutexLocker lock(&d->mutex);
    Private::Handle h;
    std::shared_ptr<const MachineInfo> m;
    WinError e = ERROR_SUCCESS;
    if (!d->lookup(manager, false, h, m, e))
        return e;
    const QString serviceName = name.toString();
    // A stopped, marked service that nobody holds is removed before the lookup, so it is not
    // opened again.
    d->purgeIfDone(*m, serviceName);
    Private::Entry entry;
    // A blank name is refused. The name is kept as the caller wrote it, and later calls compare it
    // in any case.
    if (serviceName.trimmed().isEmpty() || !d->readEntry(*m, serviceName, entry))
        return fail(ERROR_SERVICE_DOES_NOT_EXIST,
                    QStringLiteral("%1 has no service \"%2\"").arg(m->name, serviceName));
    service = ++d->next;
    d->handles.insert(service, {m->name, serviceName});
    return ok();
}

WinError NetworkServiceControl::createService(ScHandle manager, QStringView name, const ServiceConfig &config,
                                              ScHandle &service)
{
    service = 0;
    const QMutexLocker lock(&d->mutex);
    Private::Handle h;
    std::shared_ptr<const MachineInfo> m;
    WinError e = ERROR_SUCCESS;
    if (!d->lookup(manager, false, h, m, e))
        return e;
    const QString serviceName = name.toString();
    // A backslash or slash would turn the name into a path of several registry keys; names longer
    // than 256 characters are refused.
    if (serviceName.trimmed().isEmpty() || serviceName.contains(u'\\') || serviceName.contains(u'/') ||
        serviceName.size() > 256)
        return fail(ERROR_INVALID_NAME, QStringLiteral("\"%1\" is not a service name").arg(serviceName));
    // Purging first lets a marked service that has stopped and has no handles be created again at
    // once, instead of failing with ERROR_SERVICE_MARKED_FOR_DELETE.
    d->purgeIfDone(*m, serviceName);
    Private::Entry entry;
    // A name described only in machine.json also counts as existing.
    if (d->readEntry(*m, serviceName, entry))
        return fail(entry.marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS,
                    QStringLiteral("%1 already has a service \"%2\"").arg(m->name, serviceName));
    RegKeyRef root;
    if (const WinError re = d->hklm(m->name, root); re != ERROR_SUCCESS)
        return re;
    RegHandle k = 0;
    // createKey also creates missing keys above, such as Services itself in a hive that lacks it.
    if (const WinError ce =
            d->registry->createKey(root.get(), kServicesKey + u'\\' + serviceName, KEY_ALL_ACCESS, k);
        ce != ERROR_SUCCESS)
        return ce;
    const RegKeyRef key(*d->registry, k);
    // ImagePath is stored unexpanded as REG_EXPAND_SZ; an empty start name is stored as
    // LocalSystem.
    const QList<std::tuple<QString, std::uint32_t, QByteArray>> values = {
        {QStringLiteral("Type"), REG_DWORD, regDwordData(config.serviceType)},
        {QStringLiteral("Start"), REG_DWORD, regDwordData(config.startType)},
        {QStringLiteral("ErrorControl"), REG_DWORD, regDwordData(config.errorControl)},
        {QStringLiteral("ImagePath"), REG_EXPAND_SZ, regStringData(config.binaryPathName)},
        {QStringLiteral("DisplayName"), REG_SZ, regStringData(config.displayName)},
        {QStringLiteral("ObjectName"), REG_SZ,
         regStringData(config.serviceStartName.isEmpty() ? QStringLiteral("LocalSystem")
                                                         : config.serviceStartName)},
    };
    // Stops at the first failing value; the values already written stay in the key.
    for (const auto &[valueName, type, data] : values)
        if (const WinError ve = d->registry->setValue(k, valueName, type, data); ve != ERROR_SUCCESS)
            return ve;
    // DependOnService is written only when there are dependencies, so a service without any has no
    // such value.
    if (!config.dependencies.isEmpty())
        if (const WinError ve = d->registry->setValue(k, u"DependOnService", REG_MULTI_SZ,
                                                      regMultiStringData(config.dependencies));
            ve != ERROR_SUCCESS)
            return ve;
    service = ++d->next;
    d->handles.insert(service, {m->name, serviceName});
    return ok();
}

WinError NetworkServiceControl::queryConfig(ScHandle service, ServiceConfig &config)
{
    const QMutexLocker lock(&d->mutex);
    Private::Target t;
    if (const WinError e = d->target(service, t); e != ERROR_SUCCESS)
        return e;
    config = t.entry.config;
    // Unlike the stored value, the path reported here has its variables expanded.
    config.binaryPathName = d->expand(*t.m, config.binaryPathName);
    return ok();
}

WinError NetworkServiceControl::changeConfig(ScHandle service, const ServiceConfig &config)
{
    const QMutexLocker lock(&d->mutex);
    Private::Handle h;
    std::shared_ptr<const MachineInfo> m;
    WinError e = ERROR_SUCCESS;
    if (!d->lookup(service, true, h, m, e))
        return e;
    Private::Entry entry;
    // Only a registry service can be changed; a described one gives ERROR_ACCESS_DENIED.
    if (!d->readEntry(*m, h.service, entry) || !entry.inRegistry)
        return fail(ERROR_ACCESS_DENIED,
                    QStringLiteral("The service \"%1\" of %2 cannot be changed").arg(h.service, m->name));
    if (entry.marked)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE,
                    QStringLiteral("\"%1\" is marked for deletion").arg(h.service));
    RegKeyRef key;
    if (const WinError ke = d->serviceKey(m->name, h.service, key); ke != ERROR_SUCCESS)
        return ke;
    const RegHandle k = key.get();
    // Written in this order, stopping at the first failure; ObjectName and DependOnService are
    // left as they are.
    WinError ve = d->registry->setValue(k, u"ImagePath", REG_EXPAND_SZ, regStringData(config.binaryPathName));
    if (ve == ERROR_SUCCESS)
        ve = d->registry->setValue(k, u"Type", REG_DWORD, regDwordData(config.serviceType));
    if (ve == ERROR_SUCCESS)
        ve = d->registry->setValue(k, u"Start", REG_DWORD, regDwordData(config.startType));
    if (ve == ERROR_SUCCESS)
        ve = d->registry->setValue(k, u"ErrorControl", REG_DWORD, regDwordData(config.errorControl));
    if (ve == ERROR_SUCCESS)
        ve = d->registry->setValue(k, u"DisplayName", REG_SZ, regStringData(config.displayName));
    return ve == ERROR_SUCCESS ? ok() : ve;
}

WinError NetworkServiceControl::queryStatus(ScHandle service, ServiceStatus &status)
{
    const QMutexLocker lock(&d->mutex);
    Private::Target t;
    if (const WinError e = d->target(service, t); e != ERROR_SUCCESS)
        return e;
    status = d->status(*t.m, t.h.service, t.entry);
    return ok();
}

WinError NetworkServiceControl::start(ScHandle service)
{
    const QMutexLocker lock(&d->mutex);
    Private::Target t;
    if (const WinError e = d->target(service, t); e != ERROR_SUCCESS)
        return e;
    const auto &[h, m, entry] = t;
    const QString what = QStringLiteral("the service \"%1\" of %2").arg(h.service, m->name);
    // The checks run in this order, so a service that is both marked and disabled reports
    // ERROR_SERVICE_MARKED_FOR_DELETE.
    if (entry.marked)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE, what + QStringLiteral(" is marked for deletion"));
    if (entry.config.startType == SERVICE_DISABLED)
        return fail(ERROR_SERVICE_DISABLED, what + QStringLiteral(" is disabled"));
    // Any state but stopped, STOP_PENDING included, refuses a start.
    if (d->status(*m, h.service, entry).currentState != SERVICE_STOPPED)
        return fail(ERROR_SERVICE_ALREADY_RUNNING, what + QStringLiteral(" runs already"));
    // Only direct dependencies are checked, each through dependencyState, where an unknown
    // dependency counts as running.
    for (const QString &dependency : std::as_const(entry.config.dependencies))
        if (d->dependencyState(*m, dependency) != SERVICE_RUNNING)
            return fail(
                ERROR_SERVICE_DEPENDENCY_FAIL,
                QStringLiteral("%1 needs the service \"%2\", which is stopped").arg(what, dependency));
    // The program name in the details comes from the expanded path, while programFile maps that
    // path onto the drive.
    const QString image = d->expand(*m, entry.config.binaryPathName);
    const auto [program, arguments] = Private::splitImage(image);
    const QString file = d->programFile(*m, entry);
    if (file.isEmpty())
        return fail(ERROR_FILE_NOT_FOUND,
                    QStringLiteral("The program %1 of %2 is not on the computer's drive").arg(program, what));
    // A file that exists but lacks execute permission gives ERROR_BAD_EXE_FORMAT.
    if (!QFileInfo(file).isExecutable())
        return fail(ERROR_BAD_EXE_FORMAT,
                    QStringLiteral("The program %1 of %2 cannot be run").arg(program, what));
    QProcess process;
    process.setProgram(file);
    // The program learns its computer and network folder from two arguments appended after those
    // of ImagePath.
    process.setArguments(arguments + QStringList{QStringLiteral("--machine"), m->name,
                                                 QStringLiteral("--network"), d->folder->path()});
    process.setWorkingDirectory(QFileInfo(file).path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    // startDetached leaves the process running after this QProcess goes; its pid is the only link
    // kept.
    if (!process.startDetached(&pid) || pid <= 0)
        return fail(ERROR_SERVICE_NO_THREAD,
                    QStringLiteral("The program of %1 could not be started").arg(what));
    ProcessRecord record;
    record.pid = pid;
    // Read right after the start; 0 when /proc cannot be read, and later checks then use the pid
    // alone.
    record.startTicks = processStartTicks(pid);
    // Without a record the process could never be seen or stopped, so it is killed at once.
    if (!writeRecord(d->stateFile(*m, h.service), record)) {
        ::kill(pid_t(pid), SIGKILL);
        return fail(ERROR_WRITE_FAULT, QStringLiteral("The state of %1 cannot be kept").arg(what));
    }
    return ok();
}

WinError NetworkServiceControl::control(ScHandle service, std::uint32_t code, ServiceStatus &status)
{
    const QMutexLocker lock(&d->mutex);
    Private::Target t;
    if (const WinError e = d->target(service, t); e != ERROR_SUCCESS)
        return e;
    const auto &[h, m, entry] = t;
    const QString what = QStringLiteral("the service \"%1\" of %2").arg(h.service, m->name);
    status = d->status(*m, h.service, entry);
    // INTERROGATE only reports the status read above.
    if (code == SERVICE_CONTROL_INTERROGATE)
        return ok();
    if (code != SERVICE_CONTROL_STOP)
        return fail(ERROR_INVALID_SERVICE_CONTROL, what + QStringLiteral(" does not take that control"));
    if (status.currentState == SERVICE_STOPPED)
        return fail(ERROR_SERVICE_NOT_ACTIVE, what + QStringLiteral(" is not running"));
    QList<DependentService> dependants;
    QStringList seen{h.service};
    // Every dependant, direct or through others, must be stopped before this service may stop.
    d->dependants(*m, h.service, dependants, seen);
    for (const DependentService &dependant : std::as_const(dependants))
        if (dependant.status.currentState != SERVICE_STOPPED)
            return fail(ERROR_DEPENDENT_SERVICES_RUNNING,
                        QStringLiteral("%1 cannot stop while \"%2\" runs").arg(what, dependant.serviceName));
    const auto record = readRecord(d->stateFile(*m, h.service));
    // A service that runs only by machine.json has no process to signal.
    if (!record || status.processId == 0)
        return fail(ERROR_INVALID_SERVICE_CONTROL,
                    what + QStringLiteral(" has no program here and keeps the state its computer gives it"));
    // The stop flag is written before SIGTERM, so status reports STOP_PENDING while the process
    // shuts down; a service already stopping gets no second signal.
    if (status.currentState == SERVICE_RUNNING) {
        ProcessRecord stopping = *record;
        stopping.stopRequested = true;
        writeRecord(d->stateFile(*m, h.service), stopping);
        ::kill(pid_t(record->pid), SIGTERM);
    }
    // Read again so the caller sees STOP_PENDING with its wait hint and checkpoint.
    status = d->status(*m, h.service, entry);
    return ok();
}

WinError NetworkServiceControl::deleteService(ScHandle service)
{
    const QMutexLocker lock(&d->mutex);
    Private::Target t;
    if (const WinError e = d->target(service, t); e != ERROR_SUCCESS)
        return e;
    const auto &[h, m, entry] = t;
    // A described service has no key to mark.
    if (!entry.inRegistry)
        return fail(
            ERROR_ACCESS_DENIED,
            QStringLiteral("The service \"%1\" of %2 is not kept in its registry").arg(h.service, m->name));
    if (entry.marked)
        return fail(ERROR_SERVICE_MARKED_FOR_DELETE,
                    QStringLiteral("\"%1\" is marked for deletion").arg(h.service));
    RegKeyRef key;
    if (const WinError ke = d->serviceKey(m->name, h.service, key); ke != ERROR_SUCCESS)
        return ke;
    const RegHandle k = key.get();
    // Deleting only sets DeleteFlag; purgeIfDone removes the key and record once the service is
    // stopped and its last handle is closed, which is this handle at the earliest.
    if (const WinError ve = d->registry->setValue(k, u"DeleteFlag", REG_DWORD, regDwordData(1));
        ve != ERROR_SUCCESS)
        return ve;
    return ok();
}

WinError NetworkServiceControl::enumDependentServices(ScHandle service, std::uint32_t state,
                                                      QList<DependentService> &services)
{
    // Cleared first, so a failed call leaves an empty list.
    services.clear();
    const QMutexLocker lock(&d->mutex);
    Private::Handle h;
    std::shared_ptr<const MachineInfo> m;
    WinError e = ERROR_SUCCESS;
    if (!d->lookup(service, true, h, m, e))
        return e;
    QList<DependentService> all;
    QStringList seen{h.service};
    d->dependants(*m, h.service, all, seen);
    for (const DependentService &s : std::as_const(all)) {
        const bool active = s.status.currentState != SERVICE_STOPPED;
        // state is a mask: SERVICE_ACTIVE keeps running or pending services, SERVICE_INACTIVE
        // keeps stopped ones, and both together keep all; the depth-first order stays.
        if ((active && (state & SERVICE_ACTIVE)) || (!active && (state & SERVICE_INACTIVE)))
            services.append(s);
    }
    return ok();
}

WinError NetworkServiceControl::closeHandle(ScHandle handle)
{
    const QMutexLocker lock(&d->mutex);
    const auto it = d->handles.find(handle);
    if (it == d->handles.end())
        return fail(ERROR_INVALID_HANDLE, QStringLiteral("Not a handle of the service control manager"));
    const Private::Handle h = *it;
    // Erased before purging, so this handle no longer counts as holding the service.
    d->handles.erase(it);
    if (!h.service.isEmpty())
        if (const auto m = d->folder->machine(h.machine))
            d->purgeIfDone(*m, h.service);
    return ok();
}

QList<qint64> NetworkServiceControl::runningServiceProcesses() const
{
    QList<qint64> pids;
    for (const QString &name : d->folder->machineNames()) {
        const auto m = d->folder->machine(name);
        if (!m)
            continue;
        const QDir dir(m->folder + QStringLiteral("/services"));
        for (const QString &f : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
            const auto r = readRecord(dir.filePath(f));
            if (r && processAlive(r->pid, r->startTicks))
                pids << r->pid;
        }
    }
    return pids;
}

} // namespace quorvex::platform
