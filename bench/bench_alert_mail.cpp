// The alert mail of a large catalog as the window sends it: the request read on the main thread,
// then the attachment built, zipped and sent by the mail job on a worker thread while the main
// thread runs its event loop. Prints the time of each step and the longest the main thread went
// without running its loop (a 1 ms timer's largest gap), next to the same loop left idle for as
// long in the same run. The mail goes to a server on loopback (Debian's python3-aiosmtpd).
//
//   bench_alert_mail [--hits N] [--kind K]     (K: 1 text, 2 PDF (default), 3 HTML, 4 RTF, 5 JPEG)
#include "../tests/alerts/AlertFixture.h"
#include "../tests/alerts/SmtpServer.h"

#include "alerts/AlertMail.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>

using namespace quorvex;

namespace {

// Runs the loop until done() says so, with a 1 ms timer; the largest gap between its ticks in ms.
double loopWithTimer(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(1);
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
        if (done())
            loop.quit();
    });
    tick.start();
    loop.exec();
    return double(worst) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int hits = 100000;
    int kind = 2;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == u"--hits")
            hits = args[i + 1].toInt();
        else if (args[i] == u"--kind")
            kind = args[i + 1].toInt();
    }

    alerttest::SmtpServer server(QStringLiteral("plain"));
    if (!server.isRunning()) {
        std::fprintf(stderr, "bench_alert_mail: the mail server did not start\n");
        return 1;
    }
    alerttest::AlertDatabase db;
    QElapsedTimer setup;
    setup.start();
    db.addCatalog(1, hits);
    db.setMail(true, server.port(), kind);
    std::printf("catalog of %d hits stored in %.1f s\n", hits, double(setup.elapsed()) / 1000);

    // The window's sequence: the request on the main thread, the job on a worker.
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> stepAt[3] = {0, 0, 0};
    std::atomic<bool> finished{false};
    alerts::AlertMailJob::Outcome outcome = alerts::AlertMailJob::Outcome::Failed;
    std::unique_ptr<alerts::AlertMailJob> job;
    QThread *thread = nullptr;
    qint64 archiveSize = 0;
    double requestMs = 0;
    const double mailStall = loopWithTimer([&] {
        if (!job) {
            QElapsedTimer request;
            request.start();
            job = std::make_unique<alerts::AlertMailJob>(alerts::alertMailRequest(*db.session, 1));
            requestMs = double(request.nsecsElapsed()) / 1e6;
            job->onStep = [&](alerts::AlertMailJob::Step step) {
                stepAt[int(step)] = clock.nsecsElapsed();
                if (step == alerts::AlertMailJob::Step::Sending)
                    archiveSize = QFileInfo(alerts::alertsArchivePath()).size();
            };
            thread = QThread::create([&] {
                outcome = job->run();
                finished = true;
            });
            thread->start();
        }
        return finished.load();
    });
    const qint64 end = clock.nsecsElapsed();
    thread->wait();
    delete thread;
    if (outcome != alerts::AlertMailJob::Outcome::Sent || server.messages().size() != 1) {
        std::fprintf(stderr, "bench_alert_mail: the mail was not sent: %s\n", qPrintable(job->error()));
        return 1;
    }
    const double total = double(end) / 1e9;
    const double build = double(stepAt[1] - stepAt[0]) / 1e9;
    const double zip = double(stepAt[2] - stepAt[1]) / 1e9;
    const double send = double(end - stepAt[2]) / 1e9;

    // The peer: the same loop, idle, for as long.
    QElapsedTimer idleClock;
    idleClock.start();
    const double idleStall = loopWithTimer([&] { return idleClock.nsecsElapsed() >= end; });

    std::printf("alert mail of %d hits, attachment kind %d: build %.2f s, zip %.2f s, send %.2f s "
                "(archive %.1f MB), total %.2f s\n",
                hits, kind, build, zip, send, double(archiveSize) / 1e6, total);
    std::printf(
        "longest main-thread stall: %.1f ms while mailing (reading the settings and the password: %.1f ms), "
        "%.1f ms in an idle loop of the same length (goal: under 50 ms)\n",
        mailStall, requestMs, idleStall);
    return 0;
}
