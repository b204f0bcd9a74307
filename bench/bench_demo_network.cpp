// How fast the demo network is written: time, events per second and bytes, next to the peer, a
// plain write (QFile) of the same number of bytes in the same number of files and folders, made
// in the same run. The ratio says what the generating itself costs beyond putting bytes on disk.
//
//   bench_demo_network [--machines N] [--events M] [--dir FOLDER]
#include "platform/DemoNetwork.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

using namespace quorvex::platform;

namespace {

// The same bytes in the same number of files, spread over one folder per computer.
bool plainWrite(const QString &root, const DemoNetworkSummary &like, double &seconds)
{
    const quint64 files = qMax<quint64>(like.files, 1);
    const quint64 each = like.bytes / files;
    const QByteArray block(qsizetype(qMax<quint64>(each, 1)), '\x5a');
    QElapsedTimer clock;
    clock.start();
    const quint64 perFolder = qMax<quint64>(files / quint64(qMax(like.machines, 1)), 1);
    for (quint64 i = 0; i < files; ++i) {
        const QString folder = root + QStringLiteral("/m%1").arg(i / perFolder);
        if (i % perFolder == 0 && !QDir().mkpath(folder))
            return false;
        QFile f(folder + QStringLiteral("/f%1").arg(i));
        const quint64 size = i + 1 == files ? like.bytes - each * (files - 1) : each;
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return false;
        quint64 left = size;
        while (left > 0) {
            const qint64 n = f.write(block.constData(), qint64(qMin<quint64>(left, quint64(block.size()))));
            if (n <= 0)
                return false;
            left -= quint64(n);
        }
    }
    seconds = double(clock.nsecsElapsed()) / 1e9;
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DemoNetworkOptions options;
    options.machines = 1000;
    options.eventsPerMachine = 1000;
    QString dirArg;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--machines")
            options.machines = qMax(1, args[i + 1].toInt());
        else if (args[i] == u"--events")
            options.eventsPerMachine = qMax(0, args[i + 1].toInt());
        else if (args[i] == u"--dir")
            dirArg = args[i + 1];
    }
    QTemporaryDir tmp((dirArg.isEmpty() ? QDir::tempPath() : dirArg) + QStringLiteral("/bench-demo-XXXXXX"));
    if (!tmp.isValid()) {
        std::fprintf(stderr, "bench_demo_network: cannot create a working folder\n");
        return 1;
    }
    const QString demo = tmp.filePath(QStringLiteral("demo"));
    DemoNetworkSummary summary;
    QString error;
    QElapsedTimer clock;
    clock.start();
    const WinError e = writeDemoNetwork(demo, options, &error, {}, &summary);
    const double generated = double(clock.nsecsElapsed()) / 1e9;
    if (e != ERROR_SUCCESS) {
        std::fprintf(stderr, "bench_demo_network: %s\n", qPrintable(error));
        return 1;
    }
    double plain = 0;
    if (!plainWrite(tmp.filePath(QStringLiteral("plain")), summary, plain)) {
        std::fprintf(stderr, "bench_demo_network: the plain write failed\n");
        return 1;
    }
    std::printf("demo network, %d computers x %d events: %llu events, %llu files, %.1f MB\n",
                summary.machines, options.eventsPerMachine, static_cast<unsigned long long>(summary.events),
                static_cast<unsigned long long>(summary.files), double(summary.bytes) / 1e6);
    std::printf("  generate and write          %8.2f s  %12.0f events/s  %8.1f MB/s\n", generated,
                generated > 0 ? double(summary.events) / generated : 0.0,
                generated > 0 ? double(summary.bytes) / 1e6 / generated : 0.0);
    std::printf("  plain QFile write (peer)    %8.2f s  %34.1f MB/s\n", plain,
                plain > 0 ? double(summary.bytes) / 1e6 / plain : 0.0);
    std::printf("  the demo takes %.1fx the time of the plain write\n", plain > 0 ? generated / plain : 0.0);
    return 0;
}
