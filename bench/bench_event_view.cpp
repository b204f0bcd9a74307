// The main window's event view at scale, offscreen: --events events stored over --computers
// computers, one of which holds --focused of them. Focusing that computer in the tree runs the
// built-in filter for it; the figures are the time until its first rows are shown, until the whole
// result is known, and the main thread's longest stall meanwhile (a 5 ms timer). Peers in the same
// run: the same timer over the same time with nothing running, and reading the same rows with one
// query on the main thread (what a view that loads its rows there would stall).
//
//   bench_event_view [--events N] [--computers C] [--focused F]
#include "MainThreadGaps.h"

#include "foundation/gui/BaseForms.h"
#include "foundation/gui/ZulDbGrid.h"
#include "store/SessionDM.h"
#include "ui/EventDataPage.h"
#include "ui/MachineTreeList.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvex;

namespace {

// Returns the integer after the flag; if the flag is absent or is the last argument, the fallback
// is used. A value that isn't a number reads as 0 through QString::toInt.
int intArg(const QStringList &args, const char *name, int fallback)
{
    const int at = int(args.indexOf(QLatin1String(name)));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

// Takes the values by copy, so sorting leaves the caller's vector untouched. It picks index
// size/2, which is the upper middle for an even count, and it needs a non-empty vector.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Returns whether the query ran; on failure the driver's error text goes to stderr so callers can
// just stop.
bool exec(QSqlQuery &query)
{
    if (query.exec())
        return true;
    std::fprintf(stderr, "bench_event_view: %s\n", qPrintable(query.lastError().text()));
    return false;
}

// Computers PC000000… in 4 domains; the first two hold `focused` events each, the others share
// the rest. Three logs, a message per event, in one transaction.
bool storeEvents(store::TSessionDM &session, int events, int computers, int focused)
{
    QSqlDatabase db = session.database();
    // All machines and events go in under one transaction, which is committed at the end.
    db.transaction();
    QSqlQuery machine(db);
    machine.prepare(
        QStringLiteral("INSERT INTO Machines (Status, AutoUpdate, ProviderName, DomainName, "
                       "MachineName, LastUpdateDateTime) VALUES (1, 0, ?, ?, ?, '2026-01-01 00:00:00')"));
    // Machines are named PC000000 upward, zero-padded to six digits, and spread round-robin over
    // DOMAIN0..DOMAIN3; i = 5 gives PC000005 in DOMAIN1.
    for (int i = 0; i < computers; ++i) {
        machine.addBindValue(QStringLiteral("Microsoft Windows Network"));
        machine.addBindValue(QStringLiteral("DOMAIN%1").arg(i % 4));
        machine.addBindValue(QStringLiteral("PC%1").arg(i, 6, 10, QLatin1Char('0')));
        if (!exec(machine))
            return false;
    }
    // `owner` below is used as a position in this list.
    const QList<int> ids = session.ListMachineIDs();
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, "
                       "EventType, EventCategory, SourceName, ComputerSource, _Message, UserSID, "
                       "LastUpdateDateTime) VALUES (?, ?, ?, ?, ?, ?, 'None', ?, ?, ?, "
                       "'S-1-5-18', '2026-01-01 10:00:00')"));
    for (int i = 0; i < events; ++i) {
        // The first 2*focused events alternate between positions 0 and 1, so each gets `focused`.
        // The rest cycle over positions 2..computers-1. Example with focused=3, computers=5:
        // i=0..5 give 0,1,0,1,0,1, then i=6,7,8 give 2,3,4. The max keeps the modulus at least 1.
        const int owner = i < 2 * focused ? i % 2 : 2 + (i % std::max(1, computers - 2));
        // Log IDs cycle 1, 2, 3.
        insert.bindValue(0, 1 + i % 3);
        // Clamped to the last ID in case the list holds fewer machines than positions.
        insert.bindValue(1, ids.at(std::min<int>(owner, int(ids.size()) - 1)));
        // Months 1..12 and days 1..28, so every generated date exists; i = 30 gives 2026-07-03.
        insert.bindValue(2, QStringLiteral("2026-%1-%2")
                                .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                .arg(1 + i % 28, 2, 10, QLatin1Char('0')));
        // Hours i%24, minutes i%60, seconds i/60%60; i = 125 gives 05:05:02.
        insert.bindValue(3, QStringLiteral("%1:%2:%3")
                                .arg(i % 24, 2, 10, QLatin1Char('0'))
                                .arg(i % 60, 2, 10, QLatin1Char('0'))
                                .arg(i / 60 % 60, 2, 10, QLatin1Char('0')));
        insert.bindValue(4, 7000 + i % 50);
        // Event types cycle through the bit values 1, 2 and 4.
        insert.bindValue(5, 1 << (i % 3));
        insert.bindValue(6, QStringLiteral("Service Control Manager"));
        // Formatted from the owner position, in the same style as the machine names.
        insert.bindValue(7, QStringLiteral("PC%1").arg(owner, 6, 10, QLatin1Char('0')));
        insert.bindValue(8, QStringLiteral("The service entered the running state (%1).").arg(i));
        if (!exec(insert))
            return false;
    }
    return db.commit();
}

// Scans top-level items and their children as domains. Each domain's machines are loaded before
// its children are searched, so domains visited before the match are all populated. Returns the
// first machine whose first column equals `name`, or nullptr.
QTreeWidgetItem *machineNode(ui::MachineTreeList &tree, const QString &name)
{
    for (int p = 0; p < tree.topLevelItemCount(); ++p)
        for (int d = 0; d < tree.topLevelItem(p)->childCount(); ++d) {
            QTreeWidgetItem *domain = tree.topLevelItem(p)->child(d);
            tree.LoadDomainMachines(domain);
            for (int m = 0; m < domain->childCount(); ++m)
                if (domain->child(m)->text(0) == name)
                    return domain->child(m);
        }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    // Unless the caller already chose a Qt platform, the offscreen one is used, so the bench runs
    // without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The temporary directory stands in as both home and config location, so a run neither reads
    // nor writes the user's settings; it is deleted when `home` goes out of scope at the end of
    // main.
    QTemporaryDir home;
    qputenv("QUORVEX_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toLocal8Bit());
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int events = intArg(args, "--events", 1000000);
    // At least three computers, so positions 2 and up exist to take the events that the two
    // focused computers don't hold.
    const int computers = std::max(3, intArg(args, "--computers", 200));
    // Capped at half the events so the two focused computers together never need more than exist;
    // with --events 1000 and the default 50000, focused becomes 500.
    const int focused = std::min(intArg(args, "--focused", 50000), events / 2);
    gui::RegIni_Path = QStringLiteral("Software");
    // Any application exception prints its text and ends the process with status 1, so a failure
    // cannot leave the wait loop below spinning forever.
    gui::setApplicationExceptionHandler([](QWidget *, const QString &text) {
        std::fprintf(stderr, "bench_event_view: %s\n", qPrintable(text));
        std::exit(1);
    });

    store::TSessionDM session(store::TSessionDM::Instance::UserInterface,
                              home.filePath(QStringLiteral("Data/Quorvex.db")));
    session.OpenDatabase();
    session.OpenTables();
    if (!storeEvents(session, events, computers, focused))
        return 1;
    ui::TMainForm form(session);
    form.resize(1280, 900);
    form.show();
    // Blocks until the form reports its database open, waking at least every 50 ms to check again.
    while (!form.databaseOpen())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    gui::TZulDbGrid &grid = *form.DataPage()->Grid();
    // Both focused computers are looked up once; rounds alternate between them, so each round
    // moves the current tree item to a different computer than the round before.
    QTreeWidgetItem *nodes[2] = {machineNode(*form.MachineTreeList(), QStringLiteral("PC000000")),
                                 machineNode(*form.MachineTreeList(), QStringLiteral("PC000001"))};
    if (!nodes[0] || !nodes[1]) {
        std::fprintf(stderr, "bench_event_view: the focused computers are not in the tree\n");
        return 1;
    }

    std::vector<double> firstRows, whole, stalls, idleStalls, peerMs;
    qint64 shown = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        double firstAt = -1;
        bool loaded = false;
        // Keeps only the first pageLoaded after which row 0 holds a record; a page that arrives
        // empty does not count as first rows shown.
        auto firstRow = QObject::connect(grid.model(), &gui::GridModel::pageLoaded, &app, [&] {
            if (firstAt < 0 && !grid.model()->record(0).isEmpty())
                firstAt = clock.nsecsElapsed() / 1e6;
        });
        // The loaded signal carries the total row count; `shown` keeps the value from the last
        // round for the printout.
        auto done = QObject::connect(&grid, &gui::TZulDbGrid::loaded, &app, [&](qint64 rows) {
            loaded = true;
            shown = rows;
        });
        clock.start();
        form.MachineTreeList()->setCurrentItem(nodes[round % 2]);
        // The predicate stays true until both the whole result and the first rows have been seen,
        // and the longest main-thread gap is taken over that span.
        const benchgaps::Gaps gaps = benchgaps::measureGaps([&] { return !loaded || firstAt < 0; }, 0);
        // The elapsed time covers both conditions, so it is the later of first rows and the whole
        // result.
        const double wholeMs = clock.nsecsElapsed() / 1e6;
        // Both lambdas capture this round's locals by reference, so they are disconnected before
        // those locals go out of scope at the end of the iteration.
        QObject::disconnect(firstRow);
        QObject::disconnect(done);
        const benchgaps::Gaps idle =
            benchgaps::measureGaps([] { return false; }, int(std::max(wholeMs, 50.0)));
        firstRows.push_back(firstAt);
        whole.push_back(wholeMs);
        stalls.push_back(gaps.longestMs);
        idleStalls.push_back(idle.longestMs);

        // The peer: the same rows read with one query on the main thread.
        QElapsedTimer peer;
        peer.start();
        QSqlQuery rows(session.database());
        rows.setForwardOnly(true);
        // Same SQL as the view's built-in filter, with an ordering added and the focused
        // computer's name bound as its one parameter.
        rows.prepare(ui::TEventDataPage::builtInFilterSql() +
                     QStringLiteral(" ORDER BY Events.GeneratedDate, Events.GeneratedTime"));
        rows.addBindValue(nodes[round % 2]->text(0));
        // A failed exec is reported on stderr, and next() then yields no rows, so the timing is
        // still recorded.
        exec(rows);
        qint64 read = 0;
        // Reading column 0 of every row makes each row actually fetched, not just stepped over.
        while (rows.next())
            read += rows.value(0).toLongLong() > 0;
        peerMs.push_back(peer.nsecsElapsed() / 1e6);
    }
    // Every vector holds exactly five values here, so the median is the third-smallest.
    std::printf("focusing a computer with %lld of %d events (%d computers): first rows shown after %.1f ms, "
                "whole result known after %.1f ms, longest main-thread stall %.1f ms (medians of 5); peers: "
                "idle over the same time %.1f ms, reading the same rows on the main thread %.1f ms\n",
                static_cast<long long>(shown), events, computers, median(firstRows), median(whole),
                median(stalls), median(idleStalls), median(peerMs));
    return 0;
}
