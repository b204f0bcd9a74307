// Message-file lookups per second as the event reader makes them: open
// "SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>" read-only on this computer, query
// "EventMessageFile", close. Measured through the registry service over a network folder and, as
// the peer, directly on the in-memory Registry the service holds (findPath + findValue, no
// handles, no locks), over the same hive of a few thousand sources written in the same run. The
// service compares the hive file with what it read at every open (a stat); the second figure
// shows it with the file compared at most once per millisecond, as a bulk reader may choose.
//
//   bench_registry_service [--lookups N] [--sources N] [--dir FOLDER]
#include "platform/NetworkFolder.h"
#include "platform/RegFile.h"
#include "platform/RegistryService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <vector>

using namespace quorvex::platform;

namespace {

struct Timed
{
    double seconds = 0;
    quint64 lookups = 0;
    quint64 textLength = 0; // keeps the work from being optimised away, and checks both agree
    bool ok = false;
    double perSecond() const { return seconds > 0 ? double(lookups) / seconds : 0; }
};

const QString kEventLogKey = QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\EventLog\\");

// The hive of a computer with `sources` event sources spread over three logs, each with its
// message file and the values the event log service keeps beside it.
std::vector<QString> buildHive(Registry &registry, int sources)
{
    const QString logs[] = {QStringLiteral("Application"), QStringLiteral("System"),
                            QStringLiteral("Security")};
    std::vector<QString> paths;
    RegKey *root = registry.root(RegRoot::LocalMachine);
    for (int i = 0; i < sources; ++i) {
        const QString path =
            kEventLogKey + logs[i % 3] + QStringLiteral("\\Source%1").arg(i, 5, 10, QChar(u'0'));
        RegKey *key = root->createPath(path);
        key->setValue(
            RegValue::expandString(QStringLiteral("EventMessageFile"),
                                   QStringLiteral("%SystemRoot%\\System32\\msg%1.dll").arg(i % 97)));
        key->setValue(RegValue::dword(QStringLiteral("TypesSupported"), 7));
        if (i % 4 == 0)
            key->setValue(
                RegValue::expandString(QStringLiteral("CategoryMessageFile"),
                                       QStringLiteral("%SystemRoot%\\System32\\cat%1.dll").arg(i % 13)));
        paths.push_back(path);
    }
    return paths;
}

bool writeFile(const QString &file, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(file).path());
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

Timed throughService(NetworkRegistry &service, const std::vector<QString> &paths, int lookups)
{
    Timed t;
    RegHandle root = 0;
    if (service.connect(QString(), RegRoot::LocalMachine, root) != ERROR_SUCCESS)
        return t;
    const RegKeyRef rootRef(service, root);
    const QString valueName = QStringLiteral("EventMessageFile");
    QByteArray data;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lookups; ++i) {
        RegHandle key = 0;
        if (service.openKey(root, paths[std::size_t(i) % paths.size()], KEY_READ, key) != ERROR_SUCCESS)
            return t;
        const WinError e = service.queryValue(key, valueName, nullptr, &data);
        service.closeKey(key);
        if (e != ERROR_SUCCESS)
            return t;
        t.textLength += quint64(regStringFromData(data).size());
    }
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.lookups = quint64(lookups);
    t.ok = true;
    return t;
}

Timed direct(const Registry &registry, const std::vector<QString> &paths, int lookups)
{
    Timed t;
    const RegKey *root = registry.root(RegRoot::LocalMachine);
    const QString valueName = QStringLiteral("EventMessageFile");
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < lookups; ++i) {
        const RegKey *key = root->findPath(paths[std::size_t(i) % paths.size()]);
        const RegValue *value = key ? key->findValue(valueName) : nullptr;
        if (!value)
            return t;
        const QByteArray data = value->data;
        t.textLength += quint64(regStringFromData(data).size());
    }
    t.seconds = double(clock.nsecsElapsed()) / 1e9;
    t.lookups = quint64(lookups);
    t.ok = true;
    return t;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int lookups = 1000000;
    int sources = 3000;
    QString dirArg;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--lookups")
            lookups = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--sources")
            sources = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
    }
    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) +
                      QStringLiteral("/bench-registry-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_registry_service: cannot create a folder for the network\n");
        return 1;
    }

    // A network of one computer, this one, whose HKLM.reg holds the sources.
    Registry hive;
    const std::vector<QString> paths = buildHive(hive, sources);
    const QString hiveFile = tmp.filePath(QStringLiteral("machines/ADMIN/registry/HKLM.reg"));
    const QByteArray networkJson =
        R"({"localMachine": "ADMIN", "providers": [{"name": "Microsoft Windows Network",
        "domains": [{"name": "CORP", "computers": ["ADMIN"]}]}]})";
    if (!writeFile(tmp.filePath(QStringLiteral("network.json")), networkJson) ||
        !writeFile(tmp.filePath(QStringLiteral("machines/ADMIN/machine.json")), "{}") ||
        !QDir().mkpath(QFileInfo(hiveFile).path()) || saveRegFile(hiveFile, hive) != ERROR_SUCCESS) {
        std::fprintf(stderr, "bench_registry_service: cannot write the network folder in %s\n",
                     qPrintable(tmp.path()));
        return 1;
    }
    QString error;
    const auto folder = NetworkFolder::open(tmp.path(), &error);
    if (!folder) {
        std::fprintf(stderr, "bench_registry_service: %s\n", qPrintable(error));
        return 1;
    }

    // The peer reads the file as the service does, so that both look at the same tree.
    Registry peerHive;
    QElapsedTimer loadClock;
    loadClock.start();
    if (!loadRegFile(hiveFile, peerHive).ok()) {
        std::fprintf(stderr, "bench_registry_service: cannot read %s back\n", qPrintable(hiveFile));
        return 1;
    }
    const double loadSeconds = double(loadClock.nsecsElapsed()) / 1e9;

    NetworkRegistry service(folder);
    const Timed ours = throughService(service, paths, lookups);
    NetworkRegistry bulk(folder);
    bulk.setChangeCheckInterval(std::chrono::milliseconds(1));
    const Timed bulkReader = throughService(bulk, paths, lookups);
    const Timed peer = direct(peerHive, paths, lookups);
    if (!ours.ok || !bulkReader.ok || !peer.ok || ours.textLength != peer.textLength) {
        std::fprintf(stderr, "bench_registry_service: a run failed (service %d, direct %d, texts %s)\n",
                     int(ours.ok), int(peer.ok), ours.textLength == peer.textLength ? "agree" : "differ");
        return 1;
    }
    std::printf("message-file lookups/s, %d lookups over %d sources (HKLM.reg %.1f MB, read in %.0f ms):\n",
                lookups, sources, double(QFile(hiveFile).size()) / 1e6, loadSeconds * 1e3);
    std::printf("  registry service (open, query, close) %12.0f\n", ours.perSecond());
    std::printf("  the same, file compared once per ms   %12.0f\n", bulkReader.perSecond());
    std::printf("  in-memory Registry (peer)             %12.0f\n", peer.perSecond());
    std::printf("  the service gives %.0f%% of the direct lookup's rate (%.0f%% comparing once per ms)\n",
                peer.perSecond() > 0 ? 100.0 * ours.perSecond() / peer.perSecond() : 0.0,
                peer.perSecond() > 0 ? 100.0 * bulkReader.perSecond() / peer.perSecond() : 0.0);
    return 0;
}
