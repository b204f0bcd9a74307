// Capture through the agent next to direct capture, in one run: a demo network of --machines
// computers with --events events each (spread over their logs) is written, the agent is deployed
// on every computer (copy through the admin share, registration, service start, each waited for
// until the agent serves), and the whole network is refreshed twice into new databases with the
// same scan thread: once reading directly (texts from this computer's message files), once with
// "Use DCOM Service" on (each computer's agent formats its own texts and hands them over in
// batches). Figures: the deployment's seconds (and per computer), and events stored per second by
// each scan with their ratio. The agents are removed at the end.
//
//   bench_agent_scan [--machines N] [--events M] [--dir FOLDER]
#include "acquisition/ScanThreads.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "platform/SecretStore.h"
#include "platform/ServiceControl.h"
#include "remote/QuorvexAgentUnit.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>

using namespace quorvex;

namespace {

constexpr int kPingMs = 200;

QString prepareDatabase(const QString &file, bool useAgent)
{
    store::TSessionDM ui(store::TSessionDM::Instance::UserInterface, file);
    ui.OpenDatabase();
    ui.OpenTables();
    ui.ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
    ui.ExecSQL(QStringLiteral("UPDATE Options SET UseDCOMSvc = ?"), {useAgent ? 1 : 0});
    return file;
}

qint64 storedEvents(const QString &file)
{
    store::TSessionDM ui(store::TSessionDM::Instance::UserInterface, file);
    ui.OpenDatabase();
    return ui.QueryInteger(QStringLiteral("SELECT COUNT(*) FROM Events"));
}

// Seconds of one refresh of the whole network into the database.
double scan(const QString &file)
{
    acquisition::TRefreshAllMachinesThread thread(QString(), 0, kPingMs, file);
    thread.setAccessFactory(remote::AgentAccessFactory());
    QElapsedTimer clock;
    clock.start();
    thread.start();
    thread.wait();
    const double s = double(clock.nsecsElapsed()) / 1e9;
    if (!thread.ErrorMessage().isEmpty())
        std::fprintf(stderr, "scan failed: %s\n", qPrintable(thread.ErrorMessage()));
    if (thread.Summary().incomplete > 0)
        std::fprintf(stderr, "%s\n", qPrintable(thread.Summary().text()));
    return s;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int machines = 20;
    int events = 60000;
    QString dir;
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--machines")
            machines = args[i + 1].toInt();
        else if (args[i] == u"--events")
            events = args[i + 1].toInt();
        else if (args[i] == u"--dir")
            dir = args[i + 1];
    }
    QTemporaryDir temporary(dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/bench_agent_scan-XXXXXX")
                                          : dir + QStringLiteral("/bench_agent_scan-XXXXXX"));
    const QString net = temporary.filePath(QStringLiteral("net"));
    platform::DemoNetworkOptions options;
    options.machines = machines;
    options.eventsPerMachine = events;
    QString error;
    if (platform::writeDemoNetwork(net, options, &error) != platform::ERROR_SUCCESS ||
        !platform::useNetworkFolder(net, &error)) {
        std::fprintf(stderr, "demo network: %s\n", qPrintable(error));
        return 1;
    }
    remote::AgentDeploymentSettings settings;
    settings.agentProgram = QStringLiteral(QUORVEX_AGENT);
    const QString secrets = temporary.filePath(QStringLiteral("secrets"));
    settings.secretStore = [secrets] { return std::make_unique<platform::FileSecretStore>(secrets); };
    remote::SetAgentDeploymentSettings(settings);

    // The deployment of every computer that answers.
    QStringList targets;
    for (const QString &name : platform::platform().network->machineNames()) {
        const auto m = platform::platform().network->machine(name);
        if (m && m->answersPing && m->registry == platform::RegistryAccess::Reachable)
            targets << name;
    }
    QElapsedTimer clock;
    clock.start();
    int deployed = 0;
    for (const QString &name : std::as_const(targets)) {
        remote::TEventLogControl control(name);
        if (control.CheckInstalledDCOMService(1, remote::kAgentServiceName))
            ++deployed;
        else
            std::fprintf(stderr, "%s: deployment failed\n", qPrintable(name));
    }
    const double deploySeconds = double(clock.nsecsElapsed()) / 1e9;

    const QString directDb = prepareDatabase(temporary.filePath(QStringLiteral("direct/Quorvex.db")), false);
    const QString agentDb = prepareDatabase(temporary.filePath(QStringLiteral("agent/Quorvex.db")), true);
    const double directSeconds = scan(directDb);
    const double agentSeconds = scan(agentDb);
    const qint64 directEvents = storedEvents(directDb);
    const qint64 agentEvents = storedEvents(agentDb);

    for (const QString &name : std::as_const(targets))
        remote::TEventLogControl(name).UninstallService(true, remote::kAgentServiceName);
    const auto scm =
        std::dynamic_pointer_cast<platform::NetworkServiceControl>(platform::platform().services);
    for (qint64 pid : scm->runningServiceProcesses())
        ::kill(pid_t(pid), SIGKILL);

    const double directRate = directEvents / std::max(directSeconds, 1e-9);
    const double agentRate = agentEvents / std::max(agentSeconds, 1e-9);
    std::printf("demo network: %d computers, %d events each\n", machines, events);
    std::printf("deployment of %d computers (copy, registration, start until serving): %.2f s, %.3f s each\n",
                deployed, deploySeconds, deploySeconds / std::max(deployed, 1));
    std::printf("direct scan:           %lld events in %.2f s = %.0f events/s\n",
                static_cast<long long>(directEvents), directSeconds, directRate);
    std::printf("\"Use DCOM Service\":   %lld events in %.2f s = %.0f events/s\n",
                static_cast<long long>(agentEvents), agentSeconds, agentRate);
    std::printf("ratio agent / direct:  %.2f\n", agentRate / std::max(directRate, 1e-9));
    return deployed == targets.size() && agentEvents == directEvents ? 0 : 1;
}
