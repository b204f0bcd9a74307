// The two discovery walks over a network folder, each next to a peer measured in the same run:
//
//  1. TZulEnumNet.Enumerate(2) of a network of N computers in D domains under three providers,
//     one of which cannot be opened (its error line goes to a log in the temporary folder). Peer:
//     the bare WNet walk over the same folder — open, enumerate, close, count the computers —
//     without the tree, the name rules, the pruning or the counters.
//  2. EnumerateIPRange over a box of addresses (a /16 by default) in which the network's
//     computers have their addresses, every address announced and looked up. Peer: a loop that
//     asks the same resolver about the same addresses and keeps nothing.
//
// Each measurement runs in a child process of its own with a folder object of its own (so that
// neither profits from what the other read) and reports its time, its peak resident memory
// (getrusage maxrss; a child that only opens the folder is the baseline) and the heap the walk
// still holds at its end.
//
//   bench_discovery [--computers N] [--domains N] [--range FIRST LAST] [--dir FOLDER]
#include "discovery/EnumNet.h"
#include "discovery/IpRange.h"
#include "foundation/LogZul.h"
#include "platform/NetEnum.h"
#include "platform/NetworkFolder.h"
#include "platform/Ping.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quorvex;
namespace pf = quorvex::platform;

namespace {

struct Figure
{
    double seconds = 0;
    long long items = 0; // computers found, or addresses walked
    long long names = 0; // computers named by the range walk
    long peakKb = 0;     // the child's peak resident memory (maxrss)
    long heldKb = 0;     // heap the walk still holds when it ends (its tree, its names)
    int ok = 0;
};

// Heap in use now (small blocks and mapped large ones).
long heapKb()
{
    const struct mallinfo2 m = mallinfo2();
    return long((m.uordblks + m.hblkhd) / 1024);
}

long maxRssKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Runs `work` in a child process and returns what it measured.
Figure inChild(const std::function<Figure()> &work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Figure f = work();
        const ssize_t written = write(fds[1], &f, sizeof f);
        _exit(written == static_cast<ssize_t>(sizeof f) ? 0 : 1);
    }
    close(fds[1]);
    Figure f;
    const ssize_t got = pid > 0 ? read(fds[0], &f, sizeof f) : -1;
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof f) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return f;
}

std::shared_ptr<const pf::NetworkFolder> openFolder(const QString &dir)
{
    QString error;
    auto folder = pf::NetworkFolder::open(dir, &error);
    if (!folder)
        std::fprintf(stderr, "bench_discovery: %s\n", qPrintable(error));
    return folder;
}

// The bare walk: every container opened, enumerated in 32000-byte buffers and closed.
long long rawWalk(pf::WNetApi &api, const pf::NetResource *parent, int level)
{
    pf::EnumHandle h = 0;
    if (api.openEnum(pf::RESOURCE_GLOBALNET, pf::RESOURCETYPE_ANY, pf::RESOURCEUSAGE_CONTAINER, parent, h) !=
        pf::ERROR_SUCCESS)
        return 0;
    long long computers = 0;
    std::vector<pf::NetResource> records;
    for (;;) {
        std::uint32_t count = 1000;
        std::uint32_t size = 32000;
        const pf::WinError rc = api.enumResource(h, count, records, size);
        if (rc != pf::ERROR_SUCCESS && rc != pf::ERROR_MORE_DATA)
            break;
        for (const pf::NetResource &r : records)
            computers += level == 2 ? 1 : rawWalk(api, &r, level + 1);
    }
    api.closeEnum(h);
    return computers;
}

// What a child holds with the folder open (and the resolver's index built), before any walk.
Figure openOnly(const QString &dir, bool withIndex)
{
    Figure f;
    const auto folder = openFolder(dir);
    if (!folder)
        return f;
    pf::NetworkResolver resolver(folder);
    QString warm;
    if (withIndex)
        resolver.hostByAddress(0x0100000A, warm);
    f.peakKb = maxRssKb();
    f.ok = 1;
    return f;
}

Figure walkOurs(const QString &dir)
{
    Figure f;
    const auto folder = openFolder(dir);
    if (!folder)
        return f;
    discovery::TZulEnumNet net(std::make_shared<pf::NetworkWNet>(folder));
    const long before = heapKb();
    QElapsedTimer clock;
    clock.start();
    net.Enumerate(2);
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.heldKb = heapKb() - before;
    f.peakKb = maxRssKb();
    discovery::TZulEnumNetRec rec;
    for (bool more = net.FindFirst(rec); more; more = net.FindNext(rec))
        ++f.items;
    f.ok = f.items == net.MachineCount();
    return f;
}

Figure walkPeer(const QString &dir)
{
    Figure f;
    const auto folder = openFolder(dir);
    if (!folder)
        return f;
    pf::NetworkWNet api(folder);
    const long before = heapKb();
    QElapsedTimer clock;
    clock.start();
    f.items = rawWalk(api, nullptr, 0);
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.heldKb = heapKb() - before;
    f.peakKb = maxRssKb();
    f.ok = 1;
    return f;
}

class CountingChannel : public discovery::ProgressChannel
{
public:
    long long steps = 0;
    void announceStep(int, const QString &) override { ++steps; }
    bool terminationRequested() const override { return false; }
};

// The resolver answers from an index it builds at its first question; both sides build it
// before the clock starts.
Figure rangeOurs(const QString &dir, const QString &first, const QString &last)
{
    Figure f;
    const auto folder = openFolder(dir);
    if (!folder)
        return f;
    pf::NetworkResolver resolver(folder);
    QString warm;
    resolver.hostByAddress(0x0100000A, warm);
    CountingChannel channel;
    QStringList names;
    const long before = heapKb();
    QElapsedTimer clock;
    clock.start();
    f.ok = discovery::EnumerateIPRange(first, last, {}, resolver, channel, names);
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.heldKb = heapKb() - before;
    f.peakKb = maxRssKb();
    f.items = channel.steps;
    f.names = names.size();
    return f;
}

Figure rangePeer(const QString &dir, std::uint32_t first, std::uint32_t last)
{
    Figure f;
    const auto folder = openFolder(dir);
    if (!folder)
        return f;
    pf::NetworkResolver resolver(folder);
    QString name;
    resolver.hostByAddress(0x0100000A, name);
    std::uint8_t a[4];
    std::uint8_t b[4];
    std::memcpy(a, &first, 4);
    std::memcpy(b, &last, 4);
    const long before = heapKb();
    QElapsedTimer clock;
    clock.start();
    std::uint8_t x[4];
    for (int b1 = a[0]; b1 <= b[0]; ++b1)
        for (int b2 = a[1]; b2 <= b[1]; ++b2)
            for (int b3 = a[2]; b3 <= b[2]; ++b3)
                for (int b4 = a[3]; b4 <= b[3]; ++b4) {
                    x[0] = std::uint8_t(b1);
                    x[1] = std::uint8_t(b2);
                    x[2] = std::uint8_t(b3);
                    x[3] = std::uint8_t(b4);
                    std::uint32_t address = 0;
                    std::memcpy(&address, x, 4);
                    ++f.items;
                    if (resolver.hostByAddress(address, name) == pf::ERROR_SUCCESS)
                        ++f.names;
                }
    f.seconds = double(clock.nsecsElapsed()) / 1e9;
    f.heldKb = heapKb() - before;
    f.peakKb = maxRssKb();
    f.ok = 1;
    return f;
}

bool writeFile(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// N computers in D domains: two thirds of the domains under the LAN Manager provider, the rest
// under a second provider, and a third provider (holding two more domains) that cannot be opened.
// Computer i has the address 10.1.(i / 250).(i % 250 + 1).
bool writeNetwork(const QString &dir, int computers, int domains)
{
    const QString names[] = {pf::kLanManProviderName, QStringLiteral("Second Network")};
    QJsonArray providers;
    int next = 0;
    for (int p = 0; p < 2; ++p) {
        QJsonArray list;
        const int first = p == 0 ? 0 : (domains * 2) / 3;
        const int end = p == 0 ? (domains * 2) / 3 : domains;
        for (int d = first; d < end; ++d) {
            QJsonArray members;
            const int upTo = int((long long)computers * (d + 1) / domains);
            for (; next < upTo; ++next) {
                const QString name = QStringLiteral("PC%1").arg(next, 5, 10, QLatin1Char('0'));
                members.append(name);
                const QString folder = dir + QStringLiteral("/machines/") + name;
                if (!QDir().mkpath(folder) || !writeFile(folder + QStringLiteral("/machine.json"),
                                                         QStringLiteral(R"({"ipv4": "10.1.%1.%2"})")
                                                             .arg(next / 250)
                                                             .arg(next % 250 + 1)
                                                             .toUtf8()))
                    return false;
            }
            list.append(QJsonObject{{"name", QStringLiteral("DOMAIN%1").arg(d, 3, 10, QLatin1Char('0'))},
                                    {"computers", members}});
        }
        providers.append(QJsonObject{{"name", names[p]}, {"domains", list}});
    }
    providers.append(QJsonObject{
        {"name", "Broken Network"},
        {"openError", 1222},
        {"domains", QJsonArray{QJsonObject{{"name", "LOST1"}, {"computers", QJsonArray{"PC00000"}}},
                               QJsonObject{{"name", "LOST2"}, {"computers", QJsonArray{"PC00001"}}}}}});
    const QJsonObject root{{"localMachine", "PC00000"}, {"providers", providers}};
    return writeFile(dir + QStringLiteral("/network.json"), QJsonDocument(root).toJson());
}

void print(const char *what, const Figure &f, const char *unit)
{
    std::printf("  %-50s %8.1f ms %8.0f %s/s  peak %7ld kB  holds %6ld kB\n", what, f.seconds * 1e3,
                f.seconds > 0 ? double(f.items) / f.seconds : 0.0, unit, f.peakKb, f.heldKb);
}

} // namespace

int main(int argc, char *argv[])
{
    int computers = 10000;
    int domains = 100;
    QString first = QStringLiteral("10.1.0.0");
    QString last = QStringLiteral("10.1.255.255");
    QString dirArg;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const bool hasValue = i + 1 < argc;
        const QString value = hasValue ? QString::fromLocal8Bit(argv[i + 1]) : QString();
        if (arg == u"--computers" && hasValue) {
            computers = qMax(1, value.toInt());
            ++i;
        } else if (arg == u"--domains" && hasValue) {
            domains = qMax(1, value.toInt());
            ++i;
        } else if (arg == u"--dir" && hasValue) {
            dirArg = value;
            ++i;
        } else if (arg == u"--range" && i + 2 < argc) {
            first = value;
            last = QString::fromLocal8Bit(argv[i + 2]);
            i += 2;
        }
    }
    const auto firstAddress = pf::parseIPv4(first);
    const auto lastAddress = pf::parseIPv4(last);
    if (!firstAddress || !lastAddress) {
        std::fprintf(stderr, "bench_discovery: --range needs two IPv4 addresses\n");
        return 1;
    }
    domains = qMin(domains, computers);

    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) +
                      QStringLiteral("/bench-discovery-XXXXXX"));
    QElapsedTimer writing;
    writing.start();
    // Written by a child, so that this process stays small and each measuring child starts from
    // a heap without freed pages the walk could reuse unseen.
    const Figure written = inChild([&] {
        Figure f;
        f.ok = writeNetwork(tmp.path(), computers, domains);
        return f;
    });
    if (!tmp.isValid() || !written.ok) {
        std::fprintf(stderr, "bench_discovery: cannot write the network folder\n");
        return 1;
    }
    const double writeSeconds = double(writing.nsecsElapsed()) / 1e9;
    // The failing provider's error line goes here, not beside the benchmark.
    ZulLog().SetFileName(tmp.filePath(QStringLiteral("bench.Log")));
    const QString dir = tmp.path();

    const Figure baseline = inChild([&] { return openOnly(dir, false); });
    const Figure indexed = inChild([&] { return openOnly(dir, true); });
    const Figure ours = inChild([&] { return walkOurs(dir); });
    const Figure peer = inChild([&] { return walkPeer(dir); });
    const Figure rangeWalk = inChild([&] { return rangeOurs(dir, first, last); });
    const Figure rangeLoop = inChild([&] { return rangePeer(dir, *firstAddress, *lastAddress); });
    if (!baseline.ok || !indexed.ok || !ours.ok || !peer.ok || ours.items != peer.items ||
        ours.items != computers || !rangeWalk.ok || !rangeLoop.ok || rangeWalk.items != rangeLoop.items ||
        rangeWalk.names != rangeLoop.names) {
        std::fprintf(
            stderr,
            "bench_discovery: a run failed or the two sides disagree (walk %lld/%lld of %d computers, "
            "range %lld/%lld addresses, %lld/%lld names)\n",
            ours.items, peer.items, computers, rangeWalk.items, rangeLoop.items, rangeWalk.names,
            rangeLoop.names);
        return 1;
    }

    std::printf("network walk: %d computers in %d domains under 3 providers, one failing (folder written in "
                "%.1f s)\n",
                computers, domains, writeSeconds);
    std::printf("  (a process with the folder open peaks at %ld kB)\n", baseline.peakKb);
    print("TZulEnumNet.Enumerate(2)", ours, "computers");
    print("bare WNet walk (peer)", peer, "computers");
    std::printf("  the walk takes %.2fx the bare walk's time\n",
                peer.seconds > 0 ? ours.seconds / peer.seconds : 0.0);
    std::printf("IP range walk %s - %s: %lld addresses, %lld named\n", qPrintable(first), qPrintable(last),
                rangeWalk.items, rangeWalk.names);
    std::printf("  (a process with the folder open and its address index built peaks at %ld kB)\n",
                indexed.peakKb);
    print("EnumerateIPRange", rangeWalk, "addresses");
    print("bare reverse lookups of the same addresses (peer)", rangeLoop, "addresses");
    std::printf("  the walk takes %.2fx the bare loop's time\n",
                rangeLoop.seconds > 0 ? rangeWalk.seconds / rangeLoop.seconds : 0.0);
    return 0;
}
