// The event grid over a result larger than its cache: every row reachable while only pages are
// held, sort and filter row in SQL, a selection by key that survives them, groups with their
// counts, incremental search, and errors that leave the grid usable.
#include "GuiFixture.h"

#include "foundation/gui/ZulDbGrid.h"
#include "store/EventWriter.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace quorvex;
using gui::GridColumn;
using gui::TZulDbGrid;

namespace {

constexpr int kEvents = 20000; // far more than the grid's cache holds
// Events go round-robin to these machines, so each holds 20000 / 4 = 5000.
constexpr int kMachines = 4;

// Joins each event to its machine's name; the message column is read under the alias Message.
const QString kSql = QStringLiteral(
    "SELECT Events.ID, Machines.MachineName, Events.EventType, Events.SourceName, Events._Message AS Message "
    "FROM Machines, Events WHERE Machines.ID = Events.MachineID");

// The source changes every 7 events and cycles through 5 names: events 0–6 get Spooler, 7–13 disk,
// and 35 is back at Spooler. Tests use it to predict counts and order.
QString sourceOf(int i)
{
    static const QStringList sources{QStringLiteral("Spooler"), QStringLiteral("disk"),
                                     QStringLiteral("Tcpip"), QStringLiteral("Service Control Manager"),
                                     QStringLiteral("srv")};
    return sources[(i / 7) % sources.size()];
}

// Five columns: field, title, width, a flag and kind. The filter, sort and group tests rely on the
// SourceName, MachineName and Message fields.
QList<GridColumn> columns()
{
    using Kind = GridColumn::Kind;
    return {{QStringLiteral("ID"), QStringLiteral("ID"), 60, false, Kind::Integer},
            {QStringLiteral("MachineName"), QStringLiteral("Machine"), 100, false, Kind::Text},
            {QStringLiteral("EventType"), QStringLiteral("Type"), 110, true, Kind::EventType},
            {QStringLiteral("SourceName"), QStringLiteral("Source"), 150, true, Kind::Text},
            {QStringLiteral("Message"), QStringLiteral("Message"), 300, true, Kind::Memo}};
}

} // namespace

class TestZulDbGrid : public QObject
{
    Q_OBJECT

private:
    // A directory of this test's own; initTestCase fills the database once for all test functions.
    QTemporaryDir m_dir;
    QString m_file;

    // Shown at 700x500, so the view has visible rows to ask pages for.
    std::unique_ptr<TZulDbGrid> makeGrid()
    {
        auto grid = std::make_unique<TZulDbGrid>(m_file);
        grid->setColumns(columns());
        grid->resize(700, 500);
        grid->show();
        return grid;
    }

    // The spy exists before open is called, so a loaded signal sent during the load cannot be
    // missed.
    static void openAndWait(TZulDbGrid &grid, const QString &sql = kSql)
    {
        QSignalSpy loaded(&grid, &TZulDbGrid::loaded);
        grid.open(sql);
        QVERIFY(loaded.wait(20000));
    }

    // Made after sortBy or setFilterText, so it catches only a loaded signal sent once that call
    // has returned.
    static void waitLoaded(TZulDbGrid &grid)
    {
        QSignalSpy loaded(&grid, &TZulDbGrid::loaded);
        QVERIFY(loaded.wait(20000));
    }

    // The display text of a row's column once its page is in.
    static QString shown(TZulDbGrid &grid, int row, const QString &field)
    {
        const QModelIndex index = grid.model()->index(row, grid.model()->columnOfField(field));
        grid.model()->data(index, Qt::DisplayRole); // asks for the page
        // Waits up to 10 seconds. On timeout it returns a placeholder naming the row, so the
        // comparison fails instead of hanging.
        if (!QTest::qWaitFor([&] { return !grid.model()->record(row).isEmpty(); }, 10000))
            return QStringLiteral("<row %1 not loaded>").arg(row);
        return grid.model()->data(index, Qt::DisplayRole).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath(QStringLiteral("Data/Quorvex.db"));
        store::TSessionDM dm(store::TSessionDM::Instance::UserInterface, m_file);
        dm.OpenDatabase();
        dm.OpenTables();
        // Machines with IDs 1 to 4 and names PC1 to PC4, which the groups show.
        for (int m = 1; m <= kMachines; ++m)
            dm.ExecSQL(
                QStringLiteral("INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, "
                               "LastUpdateDateTime) VALUES (?, 1, 'P', 'CORP', ?, '2026-12-13 10:00:00')"),
                {m, QStringLiteral("PC%1").arg(m)});
        // One transaction around all 20000 inserts, and it must commit.
        store::Transaction tx(dm.database());
        // Types cycle every 5 events, so event 0 has type 1, shown below as Error.
        const int types[] = {1, 2, 4, 8, 16};
        for (int i = 0; i < kEvents; ++i) {
            store::EventRow row;
            row.eventLogId = 1;
            row.machineId = 1 + i % kMachines;
            // Events are one second apart from midnight.
            row.generated = QDateTime(QDate(2026, 12, 1), QTime(0, 0).addSecs(i));
            row.eventId = 7000 + i % 50;
            row.eventType = types[i % 5];
            row.sourceName = sourceOf(i);
            // Two lines joined by CRLF. The grid cell shows them joined by a space, while the
            // tooltip keeps the break.
            row.message = QStringLiteral("Line one of event %1\r\nline two").arg(i);
            dm.eventWriter().insert(row);
        }
        QVERIFY(tx.commit());
    }

    void everyRowIsReachableWhileOnlyPagesAreHeld()
    {
        auto grid = makeGrid();
        openAndWait(*grid);
        QCOMPARE(grid->recordCount(), qint64(kEvents));
        QCOMPARE(grid->model()->rowCount(), kEvents);

        // Jump to the end, then through the middle: each shown row is read, none kept beyond the cache.
        grid->view()->scrollToBottom();
        QCOMPARE(shown(*grid, kEvents - 1, QStringLiteral("Message")),
                 QStringLiteral("Line one of event %1 line two").arg(kEvents - 1));
        // Every 150th row, 134 rows spread over the whole result, each paged in on demand.
        for (int row = 0; row < kEvents; row += 150)
            shown(*grid, row, QStringLiteral("SourceName"));
        // However many rows were visited, the cache holds at most kMaxCachedPages pages of
        // kPageRows rows.
        QVERIFY(grid->model()->cachedRows() <=
                qint64(gui::GridModel::kMaxCachedPages) * store::GridQuery::kPageRows);
        QVERIFY(grid->model()->cachedRows() < kEvents);

        // The type column shows the type's text and picture; the message's tooltip all of it.
        grid->view()->scrollToTop();
        const QModelIndex type =
            grid->model()->index(0, grid->model()->columnOfField(QStringLiteral("EventType")));
        QCOMPARE(shown(*grid, 0, QStringLiteral("EventType")), QStringLiteral("Error"));
        QVERIFY(!grid->model()->data(type, Qt::DecorationRole).value<QIcon>().isNull());
        const QModelIndex message =
            grid->model()->index(0, grid->model()->columnOfField(QStringLiteral("Message")));
        QCOMPARE(grid->model()->data(message, Qt::ToolTipRole).toString(),
                 QStringLiteral("Line one of event 0\r\nline two"));
    }

    void sortAndFilterRunInSqlAndTheSelectionFollowsItsKeys()
    {
        auto grid = makeGrid();
        openAndWait(*grid);
        // Rows 3, 1000 and 19999 selected in that order.
        QItemSelectionModel *selection = grid->view()->selectionModel();
        // The first row, a middle row and the last row, selected one by one with their keys
        // recorded.
        const QList<int> rows{3, 1000, kEvents - 1};
        QList<qint64> keys;
        for (int row : rows) {
            selection->select(grid->model()->index(row, 2),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
            keys << grid->model()->keyOfRow(row);
        }
        QCOMPARE(grid->selectedKeys(), keys);

        // The expected ends hold only if case is ignored. Ignoring case, descending order is
        // Tcpip, srv, Spooler, Service Control Manager, disk; by byte value srv would come first.
        grid->sortBy(QStringLiteral("SourceName"), Qt::DescendingOrder);
        waitLoaded(*grid);
        QCOMPARE(grid->selectedKeys(), keys);
        // The same three rows are still selected, now at new positions.
        QCOMPARE(selection->selectedRows().size(), 3);
        QCOMPARE(shown(*grid, 0, QStringLiteral("SourceName")), QStringLiteral("Tcpip"));
        QCOMPARE(shown(*grid, kEvents - 1, QStringLiteral("SourceName")), QStringLiteral("disk"));
        for (const QModelIndex &index : selection->selectedRows())
            QVERIFY(keys.contains(grid->model()->keyOfRow(index.row())));

        // The filter row: case-insensitive, in SQL; rows filtered out leave the selection.
        grid->setFilterText(QStringLiteral("SourceName"), QStringLiteral("SPOOL"));
        waitLoaded(*grid);
        int spooler = 0;
        // Every block of 35 events holds 7 Spooler ones: 571 full blocks give 3997, and events
        // 19985–19991 add 7, for 4004.
        for (int i = 0; i < kEvents; ++i)
            spooler += sourceOf(i) == QLatin1String("Spooler");
        QCOMPARE(grid->recordCount(), qint64(spooler));
        QCOMPARE(shown(*grid, spooler - 1, QStringLiteral("SourceName")), QStringLiteral("Spooler"));
        QList<qint64> kept;
        // The key minus one is taken as the insert index. For keys of indices 3, 1000 and 19999
        // the blocks are 0, 142 and 2857, giving Spooler, Tcpip and Tcpip, so only the first key
        // survives.
        for (qint64 key : keys)
            if (sourceOf(int(key) - 1) == QLatin1String("Spooler"))
                kept << key;
        QCOMPARE(grid->selectedKeys(), kept);
        // Loads the first rows' messages, so the screenshot shows text.
        for (int row = 0; row < 20; ++row)
            shown(*grid, row, QStringLiteral("Message"));
        guitest::screenshot(*grid, QStringLiteral("grid-sorted-filtered"));

        // An empty filter text removes the filter, and all rows come back.
        grid->setFilterText(QStringLiteral("SourceName"), QString());
        waitLoaded(*grid);
        QCOMPARE(grid->recordCount(), qint64(kEvents));
    }

    void groupsShowTheirCountsAndStandForTheirRows()
    {
        auto grid = makeGrid();
        grid->setGroupField(QStringLiteral("MachineName"), QStringLiteral("Machine"));
        openAndWait(*grid);
        gui::GridModel *model = grid->model();
        QCOMPARE(model->groupCount(), kMachines);
        // One extra row per group, placed ahead of its events.
        QCOMPARE(model->rowCount(), kEvents + kMachines);
        QVERIFY(model->isGroupRow(0));
        // The count is written in the current locale, so 5000 appears as, for example, 5,000.
        QCOMPARE(model->data(model->index(0, 0), Qt::DisplayRole).toString(),
                 QStringLiteral("Machine: PC1 (%1)").arg(QLocale().toString(kEvents / kMachines)));

        // Collapsing a group takes its rows out of the view; its group row then stands for them.
        model->setGroupExpanded(0, false);
        // Collapsing PC1 removes its 5000 rows: 20000 - 5000 + 4 = 15004.
        QCOMPARE(model->rowCount(), kEvents - kEvents / kMachines + kMachines);
        QVERIFY(model->isGroupRow(1));
        grid->view()->selectionModel()->select(model->index(1, 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // Selecting a collapsed group row yields the keys of all its events.
        const QList<qint64> keys = grid->selectedKeys();
        QCOMPARE(keys.size(), kEvents / kMachines);
        for (qint64 key : keys)
            QCOMPARE((key - 1) % kMachines, qint64(1)); // PC2's events
        grid->collapseAll();
        QCOMPARE(model->rowCount(), kMachines);
        grid->expandAll();
        QCOMPARE(model->rowCount(), kEvents + kMachines);
        // The selection, held by key, survives collapsing and expanding every group.
        QCOMPARE(grid->selectedKeys().size(), kEvents / kMachines);
    }

    void incrementalSearchFocusesTheNextMatchingRow()
    {
        auto grid = makeGrid();
        openAndWait(*grid);
        const int source = grid->model()->columnOfField(QStringLiteral("SourceName"));
        grid->view()->setCurrentIndex(grid->model()->index(0, source));
        grid->view()->setFocus();
        // Typed into the focused view starting from row 0, and matched case-insensitively, so "se"
        // skips Spooler and srv.
        QTest::keyClicks(grid->view(), QStringLiteral("se"));
        QTRY_VERIFY(grid->view()->currentIndex().row() > 0);
        const int row = grid->view()->currentIndex().row();
        QCOMPARE(shown(*grid, row, QStringLiteral("SourceName")), QStringLiteral("Service Control Manager"));
        for (int before = 0; before < row; ++before) // the first such row
            QVERIFY(!shown(*grid, before, QStringLiteral("SourceName"))
                         .startsWith(QLatin1String("se"), Qt::CaseInsensitive));
    }

    void errorsAndEmptyResultsLeaveTheGridUsable()
    {
        auto grid = makeGrid();
        QSignalSpy failed(grid.get(), &TZulDbGrid::failed);
        // SQLite's own error text reaches the failed signal, and the grid stays closed and empty.
        grid->open(QStringLiteral("SELECT ID FROM NoSuchTable"));
        QVERIFY(failed.wait(10000));
        QVERIFY(failed.first().first().toString().contains(QLatin1String("no such table")));
        QVERIFY(!grid->isOpen());
        QCOMPARE(grid->model()->rowCount(), 0);

        // " AND 0" makes the WHERE clause false, so the grid opens with no rows.
        openAndWait(*grid, kSql + QStringLiteral(" AND 0"));
        QVERIFY(grid->isOpen());
        QVERIFY(grid->isEmpty());
        // The same grid opens the full query afterwards.
        openAndWait(*grid);
        QCOMPARE(grid->recordCount(), qint64(kEvents));
    }
};

int main(int argc, char **argv)
{
    // The private home is set up before the QApplication is constructed.
    guitest::privateHome();
    QApplication app(argc, argv);
    TestZulDbGrid test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_ZulDbGrid.moc"
