// The query builder widget as a user works it: tables added and placed, table drops (and only
// those) reported, columns ticked and joined with the mouse, conditions typed into the grid, and
// a parsed statement shown as boxes and join lines.
#include "../../foundation/gui/GuiFixture.h"

#include "store/Schema.h"
#include "ui/querybuilder/CriteriaGrid.h"
#include "ui/querybuilder/QueryBuilder.h"

#include <QGraphicsItem>
#include <QGraphicsView>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

using namespace quorvex;
using namespace quorvex::ui;

namespace {

// The columns of the store's tables, as "SELECT * FROM t WHERE 0 = 1" names them.
QStringList storeColumns(const QString &table)
{
    // An unknown table yields an empty list. init hands this same function to the builder as its
    // column source, so tests that add tables directly and tables the builder looks up itself get
    // the same columns.
    QStringList names;
    if (const store::TableDef *def = store::findTable(table)) {
        for (const store::FieldDef &field : def->fields)
            names << field.name;
    }
    return names;
}

// Three tables, two inner joins, two aliased columns and a named parameter. The parse test expects
// three boxes and two join lines from it. It also expects Machines.MachineName to stay unticked,
// because it appears only in the WHERE clause.
const QString kBuiltInFilter = QStringLiteral(
    "SELECT Events.ID, EventLogs.LogName AS EventLogName, Events.GeneratedDate, Events.GeneratedTime, "
    "Events.EventID, Events.EventType, Events.EventCategory, Events.SourceName, Events.ComputerSource, "
    "Events._Message AS Message, Events.UserSID FROM Events INNER JOIN EventLogs ON Events.EventLogID = "
    "EventLogs.ID INNER JOIN Machines ON Events.MachineID = Machines.ID WHERE Machines.MachineName = "
    ":MachineName");

// Counts every item in the scene whose type() equals the given value, child items included, e.g.
// TableBoxItem::Type for boxes or JoinLineItem::Type for join lines.
int itemsOfType(QGraphicsView *view, int type)
{
    int count = 0;
    for (const QGraphicsItem *item : view->scene()->items())
        count += item->type() == type ? 1 : 0;
    return count;
}

// Sends a drag of the given MIME type over the diagram and drops it; whether the view took it.
bool dragAndDrop(QueryBuilder &builder, const QString &mimeType, QPoint at)
{
    // The events go to the viewport, where the graphics view receives its drag and drop input. The
    // payload is always "Events", so only the MIME type differs between calls. The drop is sent
    // even when the enter was ignored, and the result is true only if both events end up accepted.
    QWidget *viewport = builder.diagramView()->viewport();
    QMimeData data;
    data.setData(mimeType, "Events");
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

// QTest mouse calls take viewport-local points, while the builder reports table and column
// rectangles in scene coordinates. This converts one to the other.
QPoint onView(QueryBuilder &builder, QPointF scenePos)
{
    return builder.diagramView()->mapFromScene(scenePos);
}

} // namespace

class TstQueryBuilder : public QObject
{
    Q_OBJECT

    std::unique_ptr<QueryBuilder> m_builder;

    // Valid only between init and cleanup, while m_builder holds a widget.
    QueryBuilder &builder() { return *m_builder; }

private Q_SLOTS:
    // Each test gets a fresh builder, so no tables, joins or grid lines carry over between tests.
    void init()
    {
        m_builder = std::make_unique<QueryBuilder>();
        // Set before any table is added or any SQL is parsed, so parsed statements can find their
        // columns.
        m_builder->setColumnSource(storeColumns);
        m_builder->resize(1000, 640);
        // The window is shown and waited on until exposed, so that view mapping and synthetic
        // mouse clicks work on real geometry.
        m_builder->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_builder.get()));
    }
    void cleanup() { m_builder.reset(); }

    // Checks that a table with no columns is refused without emitting changed, while each accepted
    // add emits it once: two adds give a count of 2.
    void addTableRefusesNoColumnsAndAliasesASecondCopy()
    {
        QSignalSpy changed(&builder(), &QueryBuilder::changed);
        QVERIFY(builder().isEmpty());
        QVERIFY(!builder().addTable(QStringLiteral("Nothing"), {}));
        QCOMPARE(changed.count(), 0);
        QVERIFY(builder().addTable(QStringLiteral("Events"), storeColumns(QStringLiteral("Events"))));
        // Adding the same table twice is allowed. The second copy is given the reference "Events1"
        // and its own box, placed clear of the first.
        QVERIFY(builder().addTable(QStringLiteral("Events"), storeColumns(QStringLiteral("Events"))));
        QCOMPARE(changed.count(), 2);
        QVERIFY(!builder().isEmpty());
        QCOMPARE(builder().diagram().tables.size(), 2);
        QCOMPARE(builder().diagram().tables[1].ref(), QStringLiteral("Events1"));
        QCOMPARE(itemsOfType(builder().diagramView(), TableBoxItem::Type), 2);
        QVERIFY(!builder()
                     .tableRect(QStringLiteral("Events"))
                     .intersects(builder().tableRect(QStringLiteral("Events1"))));

        // Placing the table moves the copy added last.
        const QRectF first = builder().tableRect(QStringLiteral("Events"));
        // Placing by the name "Events" moves the copy added last, which is Events1, and leaves the
        // first box where it was.
        builder().placeTable(QStringLiteral("Events"), QPoint(400, 300));
        QCOMPARE(builder().tableRect(QStringLiteral("Events1")).topLeft(), QPointF(400, 300));
        QCOMPARE(builder().tableRect(QStringLiteral("Events")), first);
        // With no ticked columns the select list is "*". Unjoined tables are listed with commas,
        // and the copy is written with its alias.
        QCOMPARE(builder().sql(), QStringLiteral("SELECT *\nFROM Events,\n  Events AS Events1"));

        builder().clear();
        QVERIFY(builder().isEmpty());
        // An empty builder produces an empty string, not "SELECT *".
        QCOMPARE(builder().sql(), QString());
        QCOMPARE(itemsOfType(builder().diagramView(), TableBoxItem::Type), 0);
    }

    // Only the builder's own table MIME type is accepted, and even then the builder adds nothing
    // itself: it reports the drop point in scene coordinates and leaves the choice of table to
    // whoever listens.
    void onlyTableDragsAreTaken()
    {
        QSignalSpy requested(&builder(), &QueryBuilder::tableDropRequested);
        QVERIFY(!dragAndDrop(builder(), QStringLiteral("text/plain"), QPoint(50, 60)));
        QVERIFY(!dragAndDrop(builder(), QStringLiteral("application/x-qabstractitemmodeldatalist"),
                             QPoint(50, 60)));
        QCOMPARE(requested.count(), 0);
        QVERIFY(dragAndDrop(builder(), QLatin1String(QueryBuilder::kTableMimeType), QPoint(50, 60)));
        QCOMPARE(requested.count(), 1);
        // The reported point is compared after rounding both sides to integers, since mapToScene
        // gives a QPointF.
        QCOMPARE(requested.at(0).at(0).toPoint(),
                 builder().diagramView()->mapToScene(QPoint(50, 60)).toPoint());
        QVERIFY2(builder().isEmpty(), "the embedder decides which table");
    }

    // Covers the mouse path: ticking a column, dragging one column onto another to join them, and
    // moving a box, each checked against the generated SQL and the changed count.
    void tickingAColumnAndDraggingAJoinChangeTheSql()
    {
        builder().addTable(QStringLiteral("Events"), storeColumns(QStringLiteral("Events")));
        builder().addTable(QStringLiteral("Machines"), storeColumns(QStringLiteral("Machines")));
        QWidget *viewport = builder().diagramView()->viewport();
        QSignalSpy changed(&builder(), &QueryBuilder::changed);

        // The check box sits at the left of the column's row.
        const QRectF idRow = builder().columnRect({QStringLiteral("Events"), QStringLiteral("ID")});
        QVERIFY(!idRow.isNull());
        // 12 scene units in from the row's left edge and at its vertical centre, which is where
        // the check box sits.
        const QPoint idCheck = onView(builder(), QPointF(idRow.left() + 12, idRow.center().y()));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, idCheck);
        QCOMPARE(builder().sql(), QStringLiteral("SELECT Events.ID\nFROM Events,\n  Machines"));
        QCOMPARE(changed.count(), 1);

        // Dragging Events.MachineID onto Machines.ID joins them.
        const QRectF from = builder().columnRect({QStringLiteral("Events"), QStringLiteral("MachineID")});
        const QRectF to = builder().columnRect({QStringLiteral("Machines"), QStringLiteral("ID")});
        // The press starts right of the row's centre, away from the check box at the left. A
        // column drag therefore begins instead of a tick.
        const QPoint start = onView(builder(), QPointF(from.center().x() + 20, from.center().y()));
        const QPoint end = onView(builder(), to.center());
        QTest::mousePress(viewport, Qt::LeftButton, {}, start);
        // The intermediate move makes the view see a drag under way before the release.
        QTest::mouseMove(viewport, (start + end) / 2);
        QTest::mouseMove(viewport, end);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
        // The join turns the comma-separated FROM list into an INNER JOIN on the two dragged
        // columns.
        QCOMPARE(builder().sql(), QStringLiteral("SELECT Events.ID\nFROM Events\n"
                                                 "  INNER JOIN Machines ON Events.MachineID = Machines.ID"));
        QCOMPARE(itemsOfType(builder().diagramView(), JoinLineItem::Type), 1);

        // Moving a box by its title keeps the SQL and reports the change once it is dropped.
        const QRectF machines = builder().tableRect(QStringLiteral("Machines"));
        const QPoint title = onView(builder(), QPointF(machines.center().x(), machines.top() + 8));
        // Cleared so that only the box move is counted. Press, move and release together must give
        // exactly one change.
        changed.clear();
        QTest::mousePress(viewport, Qt::LeftButton, {}, title);
        QTest::mouseMove(viewport, title + QPoint(40, 90));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, title + QPoint(40, 90));
        QCOMPARE(builder().tableRect(QStringLiteral("Machines")).topLeft(),
                 machines.topLeft() + QPointF(40, 90));
        // The move updates the diagram model as well as the drawn box. tables[1] is Machines, the
        // second table added.
        QCOMPARE(builder().diagram().tables[1].position, machines.topLeft() + QPointF(40, 90));
        QCOMPARE(changed.count(), 1);

        // Clicking the tick again takes the column out.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, idCheck);
        // Unticking the only output column brings the select list back to "*".
        QVERIFY(builder().sql().startsWith(QStringLiteral("SELECT *\n")));
    }

    void gridEditsBecomeConditionsAndBadValuesAreRefused()
    {
        QVERIFY(builder().parseSql(QStringLiteral("SELECT Events.EventID FROM Events")));
        // The grid is refilled after parseSql returns, so events must run before rows are read.
        // Two rows are expected: the parsed column and an empty last row for adding lines.
        QCoreApplication::processEvents(); // the grid is filled after the edit
        CriteriaGrid *grid = builder().criteriaGrid();
        QCOMPARE(grid->rowCount(), 2);
        QCOMPARE(grid->item(0, CriteriaGrid::ColumnField)->text(), QStringLiteral("Events.EventID"));

        // BETWEEN without values is held in the grid but left out of the SQL.
        grid->item(0, CriteriaGrid::OperatorField)->setText(QStringLiteral("BETWEEN"));
        // An operator without its values is left out of the SQL until they are typed.
        QCOMPARE(builder().sql(), QStringLiteral("SELECT Events.EventID\nFROM Events"));
        QCoreApplication::processEvents();
        // The lower-case "and" is accepted. Once events run, the grid cell is rewritten as "AND",
        // matching the SQL.
        grid->item(0, CriteriaGrid::ValuesField)->setText(QStringLiteral("4624 and :Last"));
        QCOMPARE(builder().sql(),
                 QStringLiteral(
                     "SELECT Events.EventID\nFROM Events\nWHERE Events.EventID BETWEEN 4624 AND :Last"));
        QCoreApplication::processEvents();
        QCOMPARE(grid->item(0, CriteriaGrid::ValuesField)->text(), QStringLiteral("4624 AND :Last"));

        // A value naming an unknown column is refused. A message is shown, the SQL keeps the last
        // good condition, and the cell is restored once events run.
        grid->item(0, CriteriaGrid::ValuesField)->setText(QStringLiteral("4624 and Events.Nope"));
        QVERIFY(builder().gridMessage().contains(QStringLiteral("Unknown column Events.Nope")));
        QVERIFY(builder().sql().endsWith(QStringLiteral("BETWEEN 4624 AND :Last")));
        QCoreApplication::processEvents();
        QCOMPARE(grid->item(0, CriteriaGrid::ValuesField)->text(), QStringLiteral("4624 AND :Last"));

        // The last row adds a line: a second condition joined by OR, sorted.
        grid->item(1, CriteriaGrid::ColumnField)->setText(QStringLiteral("Events.SourceName"));
        QCoreApplication::processEvents();
        // Unticking output on a line that has no condition and no sort leaves it with nothing to
        // do, so the line is dropped and only the first line remains.
        grid->item(1, CriteriaGrid::OutputField)->setCheckState(Qt::Unchecked);
        QCOMPARE(builder().diagram().lines.size(), 1); // a line with nothing to do goes
        QCoreApplication::processEvents();
        grid->item(1, CriteriaGrid::ColumnField)->setText(QStringLiteral("Events.SourceName"));
        QCoreApplication::processEvents();
        // A doubled quote inside a literal passes through to the SQL unchanged.
        grid->item(1, CriteriaGrid::ValuesField)->setText(QStringLiteral("'Net''Logon'"));
        QCoreApplication::processEvents();
        grid->item(1, CriteriaGrid::ConnectorField)->setText(QStringLiteral("OR"));
        QCoreApplication::processEvents();
        grid->item(1, CriteriaGrid::SortField)->setText(CriteriaGrid::sortText(SortOrder::Descending));
        // The second condition appears on its own indented line, prefixed by its OR connector. The
        // ticked SourceName joins the select list, and its sort becomes ORDER BY DESC.
        QCOMPARE(builder().sql(), QStringLiteral("SELECT Events.EventID, Events.SourceName\nFROM Events\n"
                                                 "WHERE Events.EventID BETWEEN 4624 AND :Last\n"
                                                 "  OR Events.SourceName = 'Net''Logon'\n"
                                                 "ORDER BY Events.SourceName DESC"));

        // Del removes the current line.
        QCoreApplication::processEvents();
        grid->setCurrentCell(0, CriteriaGrid::ColumnField);
        QTest::keyClick(grid, Qt::Key_Delete);
        QCOMPARE(builder().sql(), QStringLiteral("SELECT Events.SourceName\nFROM Events\n"
                                                 "WHERE Events.SourceName = 'Net''Logon'\n"
                                                 "ORDER BY Events.SourceName DESC"));
    }

    void parsedStatementShowsItsTablesAndJoins()
    {
        QSignalSpy changed(&builder(), &QueryBuilder::changed);
        QueryParseError error;
        // A successful parse emits changed exactly once.
        QVERIFY(builder().parseSql(kBuiltInFilter, &error));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(itemsOfType(builder().diagramView(), TableBoxItem::Type), 3);
        QCOMPARE(itemsOfType(builder().diagramView(), JoinLineItem::Type), 2);
        const QString sql = builder().sql();
        QVERIFY(sql.contains(QStringLiteral("INNER JOIN Machines ON Events.MachineID = Machines.ID")));
        // The ticks show the output columns.
        QVERIFY(builder().diagram().isOutput({QStringLiteral("EventLogs"), QStringLiteral("LogName")}));
        QVERIFY(!builder().diagram().isOutput({QStringLiteral("Machines"), QStringLiteral("MachineName")}));
        // Tidy: no two boxes overlap, all start inside the view.
        const QStringList refs = {QStringLiteral("Events"), QStringLiteral("EventLogs"),
                                  QStringLiteral("Machines")};
        // Each pair of boxes is checked both ways. Boxes must start at non-negative scene
        // coordinates and must not overlap one another.
        for (const QString &a : refs) {
            QVERIFY(builder().tableRect(a).top() >= 0 && builder().tableRect(a).left() >= 0);
            for (const QString &b : refs)
                QVERIFY(a == b || !builder().tableRect(a).intersects(builder().tableRect(b)));
        }
        // Pending paints run before the screenshot is taken.
        QCoreApplication::processEvents();
        guitest::screenshot(builder(), QStringLiteral("query-builder"));

        // A box the user moved keeps its place when the statement comes back changed.
        builder().placeTable(QStringLiteral("Machines"), QPoint(600, 40));
        // Re-parsing a changed statement keeps a box the user placed at its place (600, 40)
        // instead of laying it out again.
        QVERIFY(builder().parseSql(sql + QStringLiteral(" AND Events.EventType = 1")));
        QCOMPARE(builder().tableRect(QStringLiteral("Machines")).topLeft(), QPointF(600, 40));

        // A statement the builder cannot show leaves the diagram as it was.
        changed.clear();
        const QString before = builder().sql();
        // An aggregate is rejected, and the error names the token it failed on.
        QVERIFY(!builder().parseSql(QStringLiteral("SELECT COUNT(*) FROM Events GROUP BY Events.EventType"),
                                    &error));
        QCOMPARE(error.token, QStringLiteral("COUNT"));
        QVERIFY(!builder().parseSql(QStringLiteral("SELECT * FROM Nowhere"), &error));
        QCOMPARE(error.message, QStringLiteral("Unknown table Nowhere"));
        // After both failed parses the SQL is what it was, and no change was reported.
        QCOMPARE(builder().sql(), before);
        QCOMPARE(changed.count(), 0);

        // An empty text empties the diagram.
        QVERIFY(builder().parseSql(QStringLiteral("  ")));
        QVERIFY(builder().isEmpty());
    }

    void joinsCanBeMadeLeftAndRemoved()
    {
        QVERIFY(builder().parseSql(QStringLiteral("SELECT * FROM Machines INNER JOIN Events ON Machines.ID = "
                                                  "Events.MachineID")));
        // Index 0 is the only join. Switching it to Left changes only the JOIN keyword, and it is
        // set back to Inner before the menu test.
        builder().setJoinKind(0, JoinKind::Left);
        QCOMPARE(
            builder().sql(),
            QStringLiteral("SELECT *\nFROM Machines\n  LEFT JOIN Events ON Machines.ID = Events.MachineID"));
        builder().setJoinKind(0, JoinKind::Inner);

        // The join line's context menu removes it.
        QGraphicsView *view = builder().diagramView();
        const JoinLineItem *line = nullptr;
        for (const QGraphicsItem *item : view->scene()->items())
            line = item->type() == JoinLineItem::Type ? static_cast<const JoinLineItem *>(item) : line;
        QVERIFY(line);
        // The midpoint along the line's path, so that the context menu event lands on the line
        // itself.
        const QPoint middle = view->mapFromScene(line->path().pointAtPercent(0.5));
        // Armed before the event is sent. It runs once the menu is up, finds it as the active
        // popup, makes "Remove Join" the active action and presses Return.
        QTimer::singleShot(0, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction *action : menu->actions()) {
                if (action->text() == QStringLiteral("Remove Join"))
                    menu->setActiveAction(action);
            }
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // Sent with both the viewport position and the matching global position.
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, middle, view->viewport()->mapToGlobal(middle));
        QApplication::sendEvent(view->viewport(), &menuEvent);
        QCOMPARE(builder().diagram().joins.size(), 0);
        QCOMPARE(itemsOfType(builder().diagramView(), JoinLineItem::Type), 0);
        // Once Machines is removed, only Events is left, as a plain FROM with no join.
        builder().removeTable(QStringLiteral("Machines"));
        QCOMPARE(builder().sql(), QStringLiteral("SELECT *\nFROM Events"));
        QCOMPARE(itemsOfType(builder().diagramView(), TableBoxItem::Type), 1);
    }
};

QTEST_MAIN(TstQueryBuilder)
#include "tst_QueryBuilder.moc"
