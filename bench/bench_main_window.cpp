// The main window at scale, offscreen. Two figures, each next to a peer measured in the same run:
// - building the computer tree of --computers stored computers (in --domains domains of one
//   provider): the window's RebuildComputerTree, which reads providers and domains only and
//   leaves each domain's computers until it is expanded; the peer is a plain QTreeWidget filled
//   with every stored computer's name under its domain (what a tree without lazy loading costs).
//   Expanding one domain (reading its computers) is shown as well.
// - responsiveness during a scan of a demo network of --machines computers with --events events
//   each: a 5 ms timer on the main thread records the longest gap between its ticks while the scan
//   thread posts its progress and step reports; the peers are the same timer over the same time
//   with no scan running, and during the same scan run on a thread whose reports nobody receives
//   (what the scan's own load on the machine costs the main thread).
// - the main thread's longest stall while the window counts the events of the whole list
//   ("Events: %d") and while it deletes one domain's computers with their events, both on the
//   tree's worker thread; the peers are the same count and the same deletion run on the main
//   thread, as the window did them before (their duration is the window's stall).
//
//   bench_main_window [--computers N] [--domains D] [--machines M] [--events E] [--stored S]
#include "MainThreadGaps.h"

#include "acquisition/ScanThreads.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/StatusPanes.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "store/SessionDM.h"
#include "ui/ComputerTreePane.h"
#include "ui/MachineTreeList.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvex;

namespace {

int intArg(const QStringList &args, const char *name, int fallback)
{
    const int at = int(args.indexOf(QLatin1String(name)));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

double medianMs(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void storeComputers(store::TSessionDM &session, int computers, int domains)
{
    session.database().transaction();
    QSqlQuery insert(session.database());
    insert.prepare(QStringLiteral("INSERT INTO Machines (Status, AutoUpdate, ProviderName, DomainName, "
                                  "MachineName, LastUpdateDateTime) VALUES (?, 0, ?, ?, ?, ?)"));
    const QString now = QStringLiteral("2026-01-01 00:00:00");
    for (int i = 0; i < computers; ++i) {
        insert.addBindValue(i % 7 == 0 ? 0 : 1);
        insert.addBindValue(QStringLiteral("Microsoft Windows Network"));
        insert.addBindValue(QStringLiteral("DOMAIN%1").arg(i % domains, 3, 10, QLatin1Char('0')));
        insert.addBindValue(QStringLiteral("PC%1").arg(i, 6, 10, QLatin1Char('0')));
        insert.addBindValue(now);
        insert.exec();
    }
    session.database().commit();
}

// `events` rows spread over the stored computers, in one transaction.
void storeEvents(store::TSessionDM &session, int events)
{
    const QList<int> ids = session.ListMachineIDs();
    session.database().transaction();
    QSqlQuery insert(session.database());
    insert.prepare(QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, "
                                  "EventID, EventType, SourceName, LastUpdateDateTime) VALUES (1, ?, "
                                  "'2026-01-01', '10:00:00', ?, 4, 'Service Control Manager', "
                                  "'2026-01-01 10:00:00')"));
    for (int i = 0; i < events; ++i) {
        insert.bindValue(0, ids.at(i % ids.size()));
        insert.bindValue(1, 7000 + i % 50);
        if (!insert.exec()) {
            std::fprintf(stderr, "bench_main_window: %s\n", qPrintable(insert.lastError().text()));
            std::exit(1);
        }
    }
    session.database().commit();
}

// The peer: every computer's name in a plain tree, read with one query.
double fillPlainTree(store::TSessionDM &session)
{
    QTreeWidget plain;
    QElapsedTimer clock;
    clock.start();
    plain.setUpdatesEnabled(false);
    QSqlQuery rows(session.database());
    rows.setForwardOnly(true);
    rows.exec(QStringLiteral("SELECT ProviderName, DomainName, MachineName FROM Machines "
                             "ORDER BY ProviderName, DomainName, MachineName"));
    QTreeWidgetItem *provider = nullptr;
    QTreeWidgetItem *domain = nullptr;
    QList<QTreeWidgetItem *> top;
    while (rows.next()) {
        if (!provider || provider->text(0) != rows.value(0).toString()) {
            provider = new QTreeWidgetItem({rows.value(0).toString()});
            top << provider;
            domain = nullptr;
        }
        if (!domain || domain->text(0) != rows.value(1).toString())
            domain = new QTreeWidgetItem(provider, {rows.value(1).toString()});
        new QTreeWidgetItem(domain, {rows.value(2).toString()});
    }
    plain.addTopLevelItems(top);
    plain.setUpdatesEnabled(true);
    return clock.nsecsElapsed() / 1e6;
}

using benchgaps::Gaps;
using benchgaps::measureGaps;

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("QUORVEX_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int computers = intArg(args, "--computers", 10000);
    const int domains = std::max(1, intArg(args, "--domains", 20));
    const int machines = intArg(args, "--machines", 12);
    const int events = intArg(args, "--events", 300);
    const int storedEvents = intArg(args, "--stored", 1000000);
    gui::RegIni_Path = QStringLiteral("Software");

    QString error;
    platform::DemoNetworkOptions options;
    options.machines = machines;
    options.eventsPerMachine = events;
    if (platform::writeDemoNetwork(home.filePath(QStringLiteral("net")), options, &error) !=
        platform::ERROR_SUCCESS) {
        std::fprintf(stderr, "bench_main_window: %s\n", qPrintable(error));
        return 1;
    }
    auto folder = platform::NetworkFolder::open(home.filePath(QStringLiteral("net")), &error);
    if (!folder) {
        std::fprintf(stderr, "bench_main_window: %s\n", qPrintable(error));
        return 1;
    }
    platform::setPlatform(platform::networkServices(folder));

    store::TSessionDM session(store::TSessionDM::Instance::UserInterface,
                              home.filePath(QStringLiteral("Data/Quorvex.db")));
    session.OpenDatabase();
    session.OpenTables();
    storeComputers(session, computers, domains);
    ui::TMainForm form(session);
    form.show();
    while (!form.databaseOpen())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    std::vector<double> ours;
    std::vector<double> peer;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        form.RebuildComputerTree();
        QCoreApplication::processEvents(); // the view lays out the new rows
        ours.push_back(clock.nsecsElapsed() / 1e6);
        peer.push_back(fillPlainTree(session));
    }
    QTreeWidgetItem *firstDomain = form.MachineTreeList()->topLevelItem(0)->child(0);
    QElapsedTimer expand;
    expand.start();
    firstDomain->setExpanded(true);
    QCoreApplication::processEvents();
    const double expandMs = expand.nsecsElapsed() / 1e6;
    std::printf("tree of %d computers in %d domains: RebuildComputerTree %.1f ms (median of 5), "
                "plain QTreeWidget of every name %.1f ms (%.1fx); expanding one domain of %d: %.1f ms\n",
                computers, domains, medianMs(ours), medianMs(peer),
                medianMs(peer) / std::max(0.001, medianMs(ours)), firstDomain->childCount(), expandMs);

    // Counting and deleting on the worker, against doing it on the main thread.
    storeEvents(session, storedEvents);
    form.MachineTreeList()->clearSelection();
    const auto counting = [&form] {
        return form.CancelPane()->caption() == QStringLiteral("Events: \u2026");
    };
    form.RebuildComputerTree();
    const Gaps countGaps = measureGaps(counting, 0);
    QElapsedTimer syncCount;
    syncCount.start();
    const qint64 counted = session.CountEvents();
    const double syncCountMs = syncCount.nsecsElapsed() / 1e6;
    gui::TZulMsgDialog::setShownHook([](gui::TZulMsgDialog &dialog) { dialog.button(gui::mrYes)->click(); });
    QTreeWidgetItem *provider = form.MachineTreeList()->topLevelItem(0);
    const QString providerName = provider->text(0);
    const QString peerDomain = provider->child(1)->text(0); // the tree is rebuilt after the deletion
    form.MachineTreeList()->clearSelection();
    provider->child(0)->setSelected(true);
    QCoreApplication::processEvents();
    const qint64 before = session.CountEvents();
    form.action(QStringLiteral("aiMachineTreeDeleteSelection"))->trigger();
    const Gaps deleteGaps = measureGaps([&form] { return form.ComputerPane()->isDeleting(); }, 0);
    const qint64 deleted = before - session.CountEvents();
    QList<int> peerIds;
    QSqlQuery peerRows = session.QueryMachines(providerName, peerDomain);
    while (peerRows.next())
        peerIds << peerRows.value(0).toInt();
    QElapsedTimer syncDelete;
    syncDelete.start();
    session.DeleteMachinesById(peerIds);
    const double syncDeleteMs = syncDelete.nsecsElapsed() / 1e6;
    std::printf(
        "counting %lld events: longest main-thread stall %.1f ms (worker), peer: counting on the main "
        "thread %.1f ms; deleting %d computers with %lld events: longest stall %.1f ms (worker), peer: "
        "deleting %lld computers on the main thread %.1f ms\n",
        static_cast<long long>(counted), countGaps.longestMs, syncCountMs, computers / domains,
        static_cast<long long>(deleted), deleteGaps.longestMs, static_cast<long long>(peerIds.size()),
        syncDeleteMs);
    gui::TZulMsgDialog::setShownHook({});

    // Responsiveness: the demo network replaces the stored computers.
    session.DeleteAllMachines();
    session.ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
    form.RebuildComputerTree();
    bool done = false;
    QObject::connect(&form, &ui::TMainForm::scanCompleted, &form, [&done] { done = true; });
    QElapsedTimer scanClock;
    scanClock.start();
    form.action(QStringLiteral("aiRefreshAll"))->trigger();
    if (!form.IsBusy()) {
        std::fprintf(stderr, "bench_main_window: the scan did not start\n");
        return 1;
    }
    int reports = 0;
    QObject::connect(form.activeThread(), &acquisition::TBaseThread::progress, &form,
                     [&reports] { ++reports; });
    QObject::connect(form.activeThread(), &acquisition::TBaseThread::step, &form, [&reports] { ++reports; });
    const Gaps during = measureGaps([&done] { return !done; }, 0);
    const qint64 scanMs = scanClock.elapsed();
    const Gaps idle = measureGaps([] { return false; }, int(std::max<qint64>(scanMs, 200)));
    const qint64 stored = session.QueryInteger(QStringLiteral("SELECT count(*) FROM Events"));
    // The same scan once more on a thread nobody listens to: what the machine's own load costs.
    acquisition::TRefreshAllMachinesThread bare(
        session.dataExtension(), 0, int(session.tbOptions().value(QStringLiteral("PingTimeOut")).toInt()),
        session.connection().databaseFile());
    bare.start();
    const Gaps unheard = measureGaps([&bare] { return !bare.isFinished(); }, 0);
    bare.wait();
    if (!bare.ErrorMessage().isEmpty())
        std::fprintf(stderr, "bench_main_window: the peer scan failed: %s\n",
                     qPrintable(bare.ErrorMessage()));
    std::printf(
        "scan of %d computers (%lld events stored, %d progress and step reports) in %lld ms: longest "
        "gap between 5 ms timer ticks %.1f ms (ending at %.0f ms; %d ticks); peers: idle over the same "
        "time %.1f ms (%d ticks), the same scan with nobody receiving its reports %.1f ms (%d ticks)\n",
        machines, static_cast<long long>(stored), reports, static_cast<long long>(scanMs), during.longestMs,
        during.longestEndsAtMs, during.ticks, idle.longestMs, idle.ticks, unheard.longestMs, unheard.ticks);
    return 0;
}
