/*
 * Ties the diagram view and the criteria grid to one QueryDiagram, m_diagram, which boxes and join
 * lines read through the DiagramHost interface this class implements. The grid is refilled from
 * that same diagram. Each action from a box, a join line's menu or the grid changes m_diagram and
 * then calls diagramEdited, which repaints boxes, queues one grid refill and emits changed. Scene
 * items are rebuilt rather than patched: rebuildScene recreates every box and rebuildJoins every
 * join line. m_boxes and m_lines must be emptied whenever the scene deletes its items. Boxes are
 * keyed by lower-cased ref, so lookups ignore case.
 */
#include "ui/querybuilder/QueryBuilder.h"

#include "ui/querybuilder/CriteriaGrid.h"

#include <QGraphicsScene>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace quorvex::ui {

namespace {

// Spacing used by automatic placement and by scene growth, in scene pixels.
constexpr qreal kMargin = 20;
constexpr qreal kColumnGap = 90;
constexpr qreal kRowGap = 30;

// Key for m_boxes and for the joined-column map, so "Orders" and "orders" find the same box.
QString key(const QString &ref)
{
    return ref.toLower();
}

} // namespace

// The grid and message label sit under the view in a vertical splitter; the grid is filled once at
// the end so its add row exists before any table is added.
QueryBuilder::QueryBuilder(QWidget *parent)
    : QWidget(parent)
    , m_scene(new QGraphicsScene(this))
{
    m_view = new DiagramView(m_scene);
    m_grid = new CriteriaGrid;
    m_message = new QLabel;
    m_message->setWordWrap(true);
    m_message->setContentsMargins(4, 2, 4, 2);
    m_splitter = new QSplitter(Qt::Vertical);
    m_splitter->addWidget(m_view);
    auto *lower = new QWidget;
    auto *lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->setSpacing(2);
    lowerLayout->addWidget(m_grid);
    lowerLayout->addWidget(m_message);
    m_splitter->addWidget(lower);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    m_splitter->setChildrenCollapsible(false);
    // The diagram takes most of the height; the splitter keeps these proportions as it grows.
    m_splitter->setSizes({600, 240});
    m_view->setMinimumHeight(160);
    m_grid->setMinimumHeight(100);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);
    // Empty text shows the usage hint rather than an error.
    setGridMessage({});

    connect(m_view, &DiagramView::tableDropped, this, &QueryBuilder::tableDropRequested);
    connect(m_view, &DiagramView::contextMenuAsked, this, &QueryBuilder::showContextMenu);
    connect(m_grid, &CriteriaGrid::edited, this, &QueryBuilder::applyGridEdit);
    // removeLineAsked only names rows below the grid's line count, so line indexes an existing
    // line.
    connect(m_grid, &CriteriaGrid::removeLineAsked, this, [this](int line) {
        m_diagram.lines.removeAt(line);
        diagramEdited();
    });
    // showMenu disables Up on the first line and Down on the last, so line + by stays in range.
    connect(m_grid, &CriteriaGrid::moveLineAsked, this, [this](int line, int by) {
        m_diagram.lines.move(line, line + by);
        diagramEdited();
    });
    m_grid->fill(m_diagram);
}

// A QObject deletes its children only after all members, m_diagram included, are destroyed, so the
// scene is deleted here while currentDiagram still has a diagram to return.
QueryBuilder::~QueryBuilder()
{
    // The items ask the builder for the diagram while the scene deletes them.
    m_lines.clear();
    m_boxes.clear();
    delete m_scene;
    m_scene = nullptr;
}

bool QueryBuilder::addTable(const QString &table, const QStringList &columns)
{
    // The place is computed before the table joins the diagram, so it lies right of every existing
    // box.
    const QPointF place = freePlace();
    const QString ref = m_diagram.addTable(table, columns, place);
    // An empty ref means the diagram did not add the table, and nothing is shown.
    if (ref.isEmpty())
        return false;
    auto *item = new TableBoxItem(*this, ref);
    item->setPos(place);
    m_scene->addItem(item);
    m_boxes.insert(key(ref), item);
    updateSceneRect();
    diagramEdited();
    return true;
}

void QueryBuilder::placeTable(const QString &table, QPoint topLeft)
{
    // The search runs from the last table back, so when several share the name the newest is
    // moved. A match on either name or ref counts, ignoring case, and only the first match found
    // is moved.
    for (qsizetype i = m_diagram.tables.size() - 1; i >= 0; --i) {
        DiagramTable &t = m_diagram.tables[i];
        if (t.name.compare(table, Qt::CaseInsensitive) != 0 &&
            t.ref().compare(table, Qt::CaseInsensitive) != 0)
            continue;
        if (TableBoxItem *item = box(t.ref())) {
            item->setPos(topLeft);
            // The position is read back from the item because itemChange may have clamped it. This
            // setPos does not reach tableMoved, so the diagram is updated here directly.
            t.position = item->pos();
        }
        // Join lines are rebuilt to follow the moved box; diagramEdited is not called, since the
        // grid shows no positions.
        rebuildJoins();
        updateSceneRect();
        Q_EMIT changed();
        return;
    }
}

void QueryBuilder::setColumnSource(std::function<QStringList(const QString &)> source)
{
    m_columnSource = std::move(source);
}

QString QueryBuilder::sql() const
{
    return generateSql(m_diagram);
}

bool QueryBuilder::parseSql(const QString &sql, QueryParseError *error)
{
    // m_columnSource lets the parser learn a table's columns; on failure the current diagram and
    // scene are left untouched.
    std::optional<QueryDiagram> parsed = parseQuerySql(sql, m_columnSource, error);
    if (!parsed)
        return false;
    QStringList unplaced;
    // A parsed table keeps its old position only when the same ref named the same table before;
    // otherwise it is queued for automatic placement. Example: if ref "o" was orders and is now
    // order_items, "o" is placed afresh.
    for (DiagramTable &table : parsed->tables) {
        const DiagramTable *before = m_diagram.table(table.ref());
        if (before && before->name.compare(table.name, Qt::CaseInsensitive) == 0)
            table.position = before->position;
        else
            unplaced << table.ref();
    }
    // rebuildScene must run before placeNewTables, which moves the boxes that rebuildScene
    // creates.
    m_diagram = std::move(*parsed);
    rebuildScene();
    placeNewTables(unplaced);
    diagramEdited();
    return true;
}

void QueryBuilder::clear()
{
    m_diagram = {};
    rebuildScene();
    diagramEdited();
}

bool QueryBuilder::isEmpty() const
{
    return m_diagram.isEmpty();
}

void QueryBuilder::removeTable(const QString &ref)
{
    // Unknown refs are ignored, so the scene is not rebuilt for nothing.
    if (m_diagram.indexOfTable(ref) < 0)
        return;
    m_diagram.removeTable(ref);
    rebuildScene();
    diagramEdited();
}

bool QueryBuilder::addJoin(const DiagramJoin &join)
{
    // A join the diagram rejects changes nothing and emits nothing.
    if (!m_diagram.addJoin(join))
        return false;
    rebuildJoins();
    diagramEdited();
    return true;
}

void QueryBuilder::setJoinKind(int join, JoinKind kind)
{
    // Out-of-range indexes and an unchanged kind are ignored without emitting changed.
    if (join < 0 || join >= m_diagram.joins.size() || m_diagram.joins[join].kind == kind)
        return;
    m_diagram.joins[join].kind = kind;
    rebuildJoins();
    diagramEdited();
}

void QueryBuilder::removeJoin(int join)
{
    if (join < 0 || join >= m_diagram.joins.size())
        return;
    m_diagram.removeJoin(join);
    rebuildJoins();
    diagramEdited();
}

void QueryBuilder::setOutput(const ColumnRef &column, bool output)
{
    // Nothing happens when the state is already as asked or the column is not in the diagram.
    if (m_diagram.isOutput(column) == output || !m_diagram.hasColumn(column))
        return;
    m_diagram.setOutput(column, output);
    diagramEdited();
}

QRectF QueryBuilder::tableRect(const QString &ref) const
{
    const TableBoxItem *item = box(ref);
    // Scene rect of the box frame without its shadow; empty for an unknown ref.
    return item ? item->mapRectToScene(item->frame()) : QRectF();
}

QRectF QueryBuilder::columnRect(const ColumnRef &column) const
{
    const TableBoxItem *item = box(column.table);
    const int row = item ? item->rowOf(column.column) : -1;
    // Empty when the table has no box or the column is not in it; "*" gives the box's first row.
    return row < 0 ? QRectF() : item->mapRectToScene(item->rowRect(row));
}

QGraphicsView *QueryBuilder::diagramView() const
{
    return m_view;
}

QString QueryBuilder::gridMessage() const
{
    return m_gridError;
}

void QueryBuilder::toggleOutput(const ColumnRef &column)
{
    // Called by a box's checkbox; setOutput's checks still apply.
    setOutput(column, !m_diagram.isOutput(column));
}

void QueryBuilder::linkColumns(const ColumnRef &from, const ColumnRef &to)
{
    // A join drawn by dragging always starts as an inner join; the context menu can change its
    // kind later.
    addJoin(DiagramJoin{from, to, JoinKind::Inner});
}

void QueryBuilder::tableMoved(const QString &ref, QPointF position, bool finished)
{
    // Called on every drag step with finished false, when only the position and the touching join
    // lines are updated. Growing the scene rect and emitting changed wait for finished true.
    const int index = m_diagram.indexOfTable(ref);
    if (index < 0)
        return;
    m_diagram.tables[index].position = position;
    const TableBoxItem *item = box(ref);
    for (JoinLineItem *line : std::as_const(m_lines)) {
        if (line->touches(item))
            line->updatePath();
    }
    if (finished) {
        updateSceneRect();
        Q_EMIT changed();
    }
}

TableBoxItem *QueryBuilder::box(const QString &ref) const
{
    return m_boxes.value(key(ref));
}

void QueryBuilder::rebuildScene()
{
    // The maps are emptied before the scene deletes the items, so they never hold deleted
    // pointers.
    m_lines.clear();
    m_boxes.clear();
    m_scene->clear();
    for (const DiagramTable &table : std::as_const(m_diagram.tables)) {
        auto *item = new TableBoxItem(*this, table.ref());
        item->setPos(table.position);
        m_scene->addItem(item);
        m_boxes.insert(key(table.ref()), item);
    }
    rebuildJoins();
    updateSceneRect();
}

void QueryBuilder::rebuildJoins()
{
    // Deleting a QGraphicsItem also removes it from its scene.
    for (JoinLineItem *line : std::as_const(m_lines))
        delete line;
    m_lines.clear();
    QHash<QString, QStringList> joined;
    for (qsizetype i = 0; i < m_diagram.joins.size(); ++i) {
        const DiagramJoin &join = m_diagram.joins[i];
        TableBoxItem *from = box(join.from.table);
        TableBoxItem *to = box(join.to.table);
        // A join whose table has no box stays in the diagram but gets no line.
        if (!from || !to)
            continue;
        // Each line remembers its index in m_diagram.joins, which the context menu uses to edit
        // that join, so any change to the join list needs rebuildJoins.
        auto *line = new JoinLineItem(int(i), join, from, to);
        m_scene->addItem(line);
        m_lines << line;
        // Collects, per table key, the columns that joins use, so each box can draw them bold; a
        // box with no joins gets an empty list.
        joined[key(join.from.table)] << join.from.column;
        joined[key(join.to.table)] << join.to.column;
    }
    for (auto it = m_boxes.cbegin(); it != m_boxes.cend(); ++it)
        it.value()->setJoinedColumns(joined.value(it.key()));
}

// New tables go in columns: the first of each group of joined tables on the left, each table
// one column to the right of the nearest table it joins to, stacked top to bottom.
void QueryBuilder::placeNewTables(const QStringList &refs)
{
    if (refs.isEmpty())
        return;
    // keptSome is true when some tables kept their old positions, and then the new ones start
    // right of the existing boxes.
    const bool keptSome = refs.size() < m_diagram.tables.size();
    QHash<QString, int> depth;
    // A breadth-first walk over the joins, from each ref not yet reached, gives every new table
    // its join distance from the first new table of its group.
    for (const QString &ref : refs) {
        if (depth.contains(key(ref)))
            continue;
        depth.insert(key(ref), 0);
        QStringList queue = {ref};
        while (!queue.isEmpty()) {
            const QString at = queue.takeFirst();
            for (const DiagramJoin &j : std::as_const(m_diagram.joins)) {
                const bool fromHere = key(j.from.table) == key(at);
                if (!fromHere && key(j.to.table) != key(at))
                    continue;
                const QString other = fromHere ? j.to.table : j.from.table;
                // Only new tables get depths, and kept tables are not walked through; a table
                // reached by two paths keeps the first, shortest depth.
                if (!depth.contains(key(other)) && refs.contains(other, Qt::CaseInsensitive)) {
                    depth.insert(key(other), depth.value(key(at)) + 1);
                    queue << other;
                }
            }
        }
    }
    // Groups after the first start right of everything placed before them.
    qreal left = keptSome ? freePlace().x() : kMargin;
    // Per column: its left edge, its next free y, and its widest box so far.
    QList<qreal> columnLeft = {left};
    QList<qreal> columnBottom = {kMargin};
    QList<qreal> columnWidth = {0};
    for (const QString &ref : refs) {
        TableBoxItem *item = box(ref);
        if (!item)
            continue;
        const int column = depth.value(key(ref));
        // A new column starts right of the previous one by that column's widest box so far plus
        // kColumnGap. Example: with left 20 and a 150-wide box in column 0, column 1 starts at 20
        // + 150 + 90 = 260.
        while (columnLeft.size() <= column) {
            columnLeft << columnLeft.last() + columnWidth.last() + kColumnGap;
            columnBottom << kMargin;
            columnWidth << 0;
        }
        const QPointF place(columnLeft[column], columnBottom[column]);
        item->setPos(place);
        // The item's position, which itemChange may have clamped, is stored back into the diagram.
        m_diagram.tables[m_diagram.indexOfTable(ref)].position = item->pos();
        // The next box in the same column goes kRowGap below this one.
        columnBottom[column] += item->frame().height() + kRowGap;
        columnWidth[column] = std::max(columnWidth[column], item->frame().width());
    }
    rebuildJoins();
    updateSceneRect();
}

QPointF QueryBuilder::freePlace() const
{
    // New boxes go kColumnGap / 2 right of the rightmost box edge, at the top margin, or at (20,
    // 20) when there are no boxes. Example: a 200-wide box at x 100 gives (345, 20).
    qreal right = 0;
    for (const TableBoxItem *item : m_boxes)
        right = std::max(right, item->x() + item->frame().width());
    return {right > 0 ? right + kColumnGap / 2 : kMargin, kMargin};
}

void QueryBuilder::updateSceneRect()
{
    // The scene always starts at the origin, matching boxes held at non-negative positions, and
    // reaches kMargin past the items; the 1.0 floor keeps an empty scene from a zero-sized rect.
    const QRectF items = m_scene->itemsBoundingRect();
    m_scene->setSceneRect(
        QRectF(0, 0, std::max(items.right() + kMargin, 1.0), std::max(items.bottom() + kMargin, 1.0)));
}

void QueryBuilder::diagramEdited(bool gridToo)
{
    // With gridToo false the grid is not refilled; boxes are always repainted because they read
    // output state from the diagram.
    for (TableBoxItem *item : std::as_const(m_boxes))
        item->update();
    // m_gridRefillQueued folds several edits in one event loop turn into one refill, which uses
    // the diagram as it stands when the queued call runs.
    if (gridToo && !m_gridRefillQueued) {
        // The grid may be in the middle of handing over an edit: fill it once that is done.
        m_gridRefillQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_gridRefillQueued = false;
                m_grid->fill(m_diagram);
            },
            Qt::QueuedConnection);
    }
    Q_EMIT changed();
}

void QueryBuilder::applyGridEdit(int line, int field, const QString &text)
{
    // An earlier error is cleared by the next edit, whatever that edit's result.
    setGridMessage({});
    // A line equal to the number of lines is the grid's add row.
    if (line == m_diagram.lines.size()) {
        // The last row: choosing a column adds a line that shows it.
        const ColumnRef column = columnOfText(text);
        // Only a Column edit naming a known column adds a line; other edits on the add row, and
        // the blank choice, do nothing.
        if (field != CriteriaGrid::ColumnField || !column.isValid())
            return;
        QueryLine added;
        added.column = column;
        added.output = true;
        m_diagram.lines << added;
        diagramEdited();
        return;
    }
    if (line < 0 || line >= m_diagram.lines.size())
        return;
    QueryLine &edited = m_diagram.lines[line];
    switch (field) {
    case CriteriaGrid::ColumnField: {
        // The empty choice removes the line.
        const ColumnRef column = columnOfText(text);
        if (!column.isValid()) {
            m_diagram.lines.removeAt(line);
            break;
        }
        edited.column = column;
        // Choosing an isAll column clears the alias, condition and sort, the fields that fill
        // makes read-only for such lines.
        if (column.isAll()) {
            edited.alias.clear();
            edited.op = ConditionOperator::None;
            edited.operands.clear();
            edited.sort = SortOrder::None;
        }
        break;
    }
    case CriteriaGrid::OutputField:
        edited.output = text == QLatin1String("1");
        break;
    case CriteriaGrid::AliasField:
        edited.alias = text.trimmed();
        break;
    case CriteriaGrid::ConnectorField:
        edited.connector = text == QLatin1String("OR") ? Connector::Or : Connector::And;
        break;
    case CriteriaGrid::OperatorField: {
        // An empty or unknown text leaves None, which drops the condition.
        ConditionOperator op = ConditionOperator::None;
        for (const ConditionOperator candidate : conditionOperators()) {
            if (operatorText(candidate) == text)
                op = candidate;
        }
        // Values typed before still count when they suit the new operator.
        const QString typed = operandsText(edited.op, edited.operands);
        edited.op = op;
        // When parseOperands rejects the old text under the new operator, the operands are
        // cleared.
        const auto operands = parseOperands(m_diagram, op, typed);
        edited.operands = operands ? *operands : QList<Operand>();
        break;
    }
    case CriteriaGrid::ValuesField: {
        // A value typed without an operator compares with =.
        if (edited.op == ConditionOperator::None && !text.trimmed().isEmpty())
            edited.op = ConditionOperator::Equal;
        // On a parse error the old operands stay, and the message names the offending token, or
        // the whole text when the parser gives none.
        QueryParseError error;
        const auto operands = parseOperands(m_diagram, edited.op, text, &error);
        if (operands)
            edited.operands = *operands;
        else
            setGridMessage(tr("%1: %2").arg(error.message, error.token.isEmpty() ? text : error.token));
        break;
    }
    case CriteriaGrid::SortField:
        // sortOf turns the blank choice and any unknown text into None.
        edited.sort = CriteriaGrid::sortOf(text);
        break;
    default:
        // Unknown fields return before diagramEdited, so nothing is refilled or emitted.
        return;
    }
    // Runs after every line edit, so a line emptied by this edit can drop out before the grid is
    // refilled.
    m_diagram.removeEmptyLines();
    diagramEdited();
}

// Reverses the columnSql texts that fill offers as choices; matching is exact, so a text must be
// built the same way. A bare "*" gives a ref with no table, and no match, the blank choice
// included, gives an empty ColumnRef.
ColumnRef QueryBuilder::columnOfText(const QString &text) const
{
    if (text == QLatin1String("*"))
        return {{}, text};
    for (const DiagramTable &table : m_diagram.tables) {
        if (text == columnSql({table.ref(), QStringLiteral("*")}))
            return {table.ref(), QStringLiteral("*")};
        for (const QString &column : table.columns) {
            if (text == columnSql({table.ref(), column}))
                return {table.ref(), column};
        }
    }
    return {};
}

void QueryBuilder::showContextMenu(QGraphicsItem *item, QPoint globalPos)
{
    // Nothing is offered over empty space.
    if (!item)
        return;
    QMenu menu(this);
    if (item->type() == TableBoxItem::Type) {
        const QString ref = static_cast<TableBoxItem *>(item)->ref();
        QAction *remove = menu.addAction(tr("Remove Table %1").arg(ref));
        if (menu.exec(globalPos) == remove)
            removeTable(ref);
        return;
    }
    const int index = static_cast<JoinLineItem *>(item)->joinIndex();
    // The index is checked against the current joins before use.
    if (index < 0 || index >= m_diagram.joins.size())
        return;
    // A copy, because the swap below overwrites this very element while it reads its ends.
    const DiagramJoin join = m_diagram.joins[index];
    QAction *inner = menu.addAction(tr("Inner Join: only matching rows"));
    QAction *left = menu.addAction(tr("Left Join: every row of %1").arg(join.from.table));
    // The third choice names the other table: taking it reverses the join's ends and makes it a
    // left join from that side.
    QAction *swapped = menu.addAction(tr("Left Join: every row of %1").arg(join.to.table));
    for (QAction *action : {inner, left, swapped})
        action->setCheckable(true);
    // Checkmarks show the current kind; the swapped choice is never checked, since it stands for
    // the join with its ends reversed.
    inner->setChecked(join.kind == JoinKind::Inner);
    left->setChecked(join.kind == JoinKind::Left);
    menu.addSeparator();
    QAction *remove = menu.addAction(tr("Remove Join"));
    QAction *chosen = menu.exec(globalPos);
    if (chosen == inner) {
        setJoinKind(index, JoinKind::Inner);
    } else if (chosen == left) {
        setJoinKind(index, JoinKind::Left);
    } else if (chosen == swapped) {
        m_diagram.joins[index] = DiagramJoin{join.to, join.from, JoinKind::Left};
        rebuildJoins();
        diagramEdited();
    } else if (chosen == remove) {
        removeJoin(index);
    }
}

void QueryBuilder::setGridMessage(const QString &text)
{
    // Empty text shows the usage hint in the placeholder color and leaves gridMessage empty; any
    // other text shows in red as an error.
    m_gridError = text;
    if (text.isEmpty()) {
        m_message->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        m_message->setText(
            tr("Tick columns in the tables to show them; drag a column onto a column of another "
               "table to join them. Conditions and sorting go in the grid."));
    } else {
        m_message->setStyleSheet(QStringLiteral("color: #b00020;"));
        m_message->setText(text);
    }
}

} // namespace quorvex::ui
