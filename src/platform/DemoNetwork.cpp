/*
 * Writes a demo network into a new or empty folder. It checks the counts, the local computer name
 * and the folder, makes the plan, and writes the machines folder, network.json and the message
 * DLLs once, stopping at the first step that fails. Each computer's folder is then written by the
 * calling thread and at most one helper thread, both taking indices from a shared atomic counter.
 * Once one computer fails, no new computer is started, the first failure is returned, and the
 * summary is still filled.
 */
#include "platform/DemoNetwork.h"

#include "platform/DemoMachineWriter.h"
#include "platform/DemoMessageDlls.h"
#include "platform/DemoPlan.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvex::platform {

using namespace demo;

namespace {

// Sets both *error (when given) and the thread's last error, so callers can use either.
WinError fail(WinError code, const QString &message, QString *error)
{
    if (error)
        *error = message;
    setLastError(code, message);
    return code;
}

// Accepts 1 to 15 ASCII letters, digits, '-' or '_': "WS-01" passes, a 16-character name or one
// with a non-ASCII letter fails.
bool isNetBiosName(const QString &name)
{
    if (name.isEmpty() || name.size() > 15)
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'-' && c != u'_')
            return false;
    }
    return true;
}

} // namespace

WinError writeDemoNetwork(const QString &dir, const DemoNetworkOptions &options, QString *error,
                          std::function<void(int done, int total)> progress, DemoNetworkSummary *summary)
{
    if (options.machines < 1 || options.machines > 100000)
        return fail(ERROR_INVALID_PARAMETER,
                    QStringLiteral("The number of computers must lie between 1 and 100000, not %1.")
                        .arg(options.machines),
                    error);
    if (options.eventsPerMachine < 0 || options.eventsPerMachine > 10000000)
        return fail(
            ERROR_INVALID_PARAMETER,
            QStringLiteral("The number of events per computer must lie between 0 and 10000000, not %1.")
                .arg(options.eventsPerMachine),
            error);
    if (!isNetBiosName(options.localMachine))
        return fail(ERROR_INVALID_NAME,
                    QStringLiteral("\"%1\" is not a computer name: 1 to 15 letters, digits, '-' or '_'.")
                        .arg(options.localMachine),
                    error);

    const QFileInfo info(dir);
    if (info.exists() && !info.isDir())
        return fail(ERROR_DIRECTORY, QStringLiteral("%1 is a file, not a folder.").arg(dir), error);
    // A missing folder is accepted; hidden and system entries make an existing folder count as not
    // empty.
    if (info.exists() &&
        !QDir(dir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return fail(
            ERROR_DIR_NOT_EMPTY,
            QStringLiteral("%1 is not empty; a demo network is written only into a new or empty folder.")
                .arg(dir),
            error);

    const Plan plan = makePlan(options);
    for (const MachinePlan &m : plan.machines) {
        // Each later computer is compared only with the first computer of the plan.
        if (m.index > 0 && m.name == plan.machines.front().name)
            return fail(
                ERROR_INVALID_NAME,
                QStringLiteral("\"%1\" is the name of another computer of the demo network.").arg(m.name),
                error);
    }

    DemoFiles out(QDir(dir).absolutePath());
    QString why;
    // Each step runs only after the one before succeeded, so why holds the reason of the first
    // failure.
    WinError e = out.makeFolder(QStringLiteral("machines"), &why);
    if (e == ERROR_SUCCESS)
        e = out.write(QStringLiteral("network.json"), networkJson(plan), &why);
    std::vector<MessageDll> dlls;
    if (e == ERROR_SUCCESS)
        e = buildDlls(dlls, &why);
    if (e != ERROR_SUCCESS)
        return fail(e, why, error);

    // Each computer depends only on its own seed, so two threads taking computers in turn give
    // the same files as one.
    QMutex mutex;
    std::atomic<int> nextMachine{0};
    std::atomic<bool> failed{false};
    std::atomic<quint64> events{0};
    int done = 0;
    WinError firstError = ERROR_SUCCESS;
    QString firstWhy;
    const int total = int(plan.machines.size());
    auto work = [&]() {
        for (;;) {
            // fetch_add gives each index to exactly one thread; an index past the end or a
            // recorded failure ends that thread's loop.
            const int i = nextMachine.fetch_add(1);
            if (i >= total || failed.load())
                return;
            QString machineWhy;
            quint64 written = 0;
            const WinError me = writeMachine(plan, plan.machines[size_t(i)], dlls, out,
                                             options.eventsPerMachine, &written, &machineWhy);
            // Events written before a failure are counted too.
            events.fetch_add(written);
            // The mutex serializes the progress callback and guards done and the first error, so
            // progress sees done rise by one each call.
            QMutexLocker lock(&mutex);
            if (me != ERROR_SUCCESS) {
                // exchange lets only the first failing computer record its code and reason.
                if (!failed.exchange(true)) {
                    firstError = me;
                    firstWhy = machineWhy;
                }
                return;
            }
            ++done;
            if (progress)
                progress(done, total);
        }
    };
    std::thread helper;
    // hardware_concurrency may report 0 when unknown, in which case no helper starts.
    if (total > 1 && std::thread::hardware_concurrency() > 1)
        helper = std::thread(work);
    work();
    if (helper.joinable())
        helper.join();

    // machines is the planned count, even when a failure stopped the writing early.
    if (summary) {
        summary->machines = total;
        summary->events = events.load();
        summary->files = out.files();
        summary->bytes = out.bytes();
    }
    if (failed.load())
        return fail(firstError, firstWhy, error);
    // Clears the last error left by earlier calls.
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
