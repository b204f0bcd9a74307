/*
 * Draws the query builder's diagram: a TableBoxItem per table with a "*" row and a checkbox row
 * per column, a JoinLineItem curve per join, and the DiagramView that accepts table drops and
 * reports context menus. Boxes read their table from the DiagramHost on every paint and hit test,
 * so they follow the diagram without holding a copy of it. A press on a box picks one of three
 * gestures. Dragging the title moves the box, clicking a checkbox toggles output, and dragging
 * from a column row draws a dashed link line. Released over a column of another box, that link
 * becomes a linkColumns call. Join lines keep pointers to their two boxes and are reshaped through
 * updatePath when the host learns that a box moved.
 */
#include "ui/querybuilder/DiagramItems.h"

#include "ui/querybuilder/QueryBuilder.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPathStroker>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>

namespace quorvex::ui {

namespace {

constexpr qreal kPadding = 6;
constexpr qreal kCheckSize = 14;
constexpr qreal kShadow = 3;
// Width limits of a box; longer titles and column names are elided when painted.
constexpr qreal kMinWidth = 150;
constexpr qreal kMaxWidth = 280;

const QColor kTitleColor(47, 93, 138);
const QColor kFrameColor(120, 128, 138);
const QColor kLineColor(40, 80, 140);
const QColor kHighlightColor(255, 233, 160);

// Label of row 0, the row that stands for every column of the table.
QString allColumnsText()
{
    return QObject::tr("* (All Columns)");
}

QFont titleFont()
{
    QFont font = QApplication::font();
    font.setBold(true);
    return font;
}

// An aliased table shows as "alias (name)", otherwise just as its name.
QString titleText(const DiagramTable &table)
{
    return table.alias.isEmpty() ? table.name : QStringLiteral("%1 (%2)").arg(table.alias, table.name);
}

} // namespace

// The box size is computed once here, from the columns the table has at construction.
TableBoxItem::TableBoxItem(DiagramHost &host, const QString &ref)
    : m_host(host)
    , m_ref(ref)
{
    // ItemSendsGeometryChanges is what makes itemChange see position changes, both for clamping
    // and for reporting drags.
    setFlags(ItemIsMovable | ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    setToolTip(QObject::tr("Drag the title to move the table; tick the columns to show; drag a column onto a "
                           "column of another table to join them"));
    const DiagramTable *t = table();
    const QFontMetricsF bold(titleFont());
    // Width is the widest of the title and every row text, all measured in the bold font, plus
    // padding and the checkbox. If the ref is not in the diagram, the ref itself is measured.
    qreal widest = bold.horizontalAdvance(t ? titleText(*t) : ref) + 2 * kPadding;
    const QStringList columns = t ? t->columns : QStringList();
    for (const QString &name : columns + QStringList{allColumnsText()})
        widest = std::max(widest, bold.horizontalAdvance(name) + kCheckSize + 3 * kPadding);
    // Example: a widest measure of 201.3 becomes 202; 90 becomes 150; 400 becomes 280.
    m_width = std::clamp(std::ceil(widest), kMinWidth, kMaxWidth);
    // Height is the title, one row for "*" plus one per column, and 2 pixels; three columns give
    // 24 + 4 * 20 + 2 = 106.
    m_height = kTitleHeight + (columns.size() + 1) * kRowHeight + 2;
}

// Looked up again on every call, so it is null once the host's diagram no longer has this ref;
// paint then draws nothing and the row helpers return -1 or an empty ColumnRef.
const DiagramTable *TableBoxItem::table() const
{
    return m_host.currentDiagram().table(m_ref);
}

QRectF TableBoxItem::boundingRect() const
{
    // The bounding rect reaches kShadow further right and down to cover the shadow that paint
    // draws at that offset.
    return {0, 0, m_width + kShadow, m_height + kShadow};
}

// Example: y = 50 gives (50 - 24) / 20 = 1, the first column. The 2-pixel strip at the bottom
// yields a row one past the last column, and so -1.
int TableBoxItem::rowAt(QPointF local) const
{
    if (!frame().contains(local) || local.y() < kTitleHeight)
        return -1;
    const int row = int((local.y() - kTitleHeight) / kRowHeight);
    const DiagramTable *t = table();
    return t && row <= t->columns.size() ? row : -1;
}

// Returns a row, not a list index: "*" is row 0, and a column matched case-insensitively is its
// list index plus 1. Gives -1 when the column is absent or the table is gone.
int TableBoxItem::rowOf(const QString &column) const
{
    const DiagramTable *t = table();
    if (!t)
        return -1;
    if (column == QLatin1String("*"))
        return 0;
    for (qsizetype i = 0; i < t->columns.size(); ++i) {
        if (t->columns[i].compare(column, Qt::CaseInsensitive) == 0)
            return int(i) + 1;
    }
    return -1;
}

// Inverse of rowOf; rows outside 0..columns.size() give an empty ColumnRef.
ColumnRef TableBoxItem::columnOfRow(int row) const
{
    const DiagramTable *t = table();
    if (!t || row < 0 || row > t->columns.size())
        return {};
    return {t->ref(), row == 0 ? QStringLiteral("*") : t->columns[row - 1]};
}

QRectF TableBoxItem::rowRect(int row) const
{
    return {0, kTitleHeight + row * kRowHeight, m_width, kRowHeight};
}

QRectF TableBoxItem::checkBoxRect(int row) const
{
    const QRectF r = rowRect(row);
    // The checkbox is centred vertically in the row, kPadding from the left edge.
    return {kPadding, r.top() + (kRowHeight - kCheckSize) / 2, kCheckSize, kCheckSize};
}

QPointF TableBoxItem::anchor(int row, qreal towardsX) const
{
    const QRectF r = rowRect(row);
    // A towardsX right of the box centre's scene x anchors on the right edge (x = m_width);
    // otherwise it anchors on the left edge (x = 0). The point sits at the row's vertical centre.
    const bool right = towardsX > mapToScene(frame().center()).x();
    return mapToScene(QPointF(right ? m_width : 0, r.center().y()));
}

void TableBoxItem::setHighlightedRow(int row)
{
    // Repaints only on a real change, because mouseMoveEvent calls this on every move while
    // linking.
    if (row != m_highlighted) {
        m_highlighted = row;
        update();
    }
}

void TableBoxItem::setJoinedColumns(const QStringList &columns)
{
    m_joined = columns;
    update();
}

void TableBoxItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *widget)
{
    const DiagramTable *t = table();
    if (!t)
        return;
    const QueryDiagram &diagram = m_host.currentDiagram();
    painter->setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the 1-pixel frame on pixel centres, so the antialiased
    // outline stays sharp.
    const QRectF box = frame().adjusted(0.5, 0.5, -0.5, -0.5);

    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 40));
    // The shadow is the same rounded rect shifted by kShadow, drawn first so the body covers all
    // but its bottom-right rim.
    painter->drawRoundedRect(box.translated(kShadow, kShadow), 4, 4);

    QPainterPath outline;
    outline.addRoundedRect(box, 4, 4);
    painter->fillPath(outline, QApplication::palette().color(QPalette::Base));
    painter->save();
    // Clipping the title fill to the rounded outline keeps the top corners rounded; save and
    // restore drop the clip before the rows are painted.
    painter->setClipPath(outline);
    painter->fillRect(QRectF(0, 0, m_width, kTitleHeight), kTitleColor);
    painter->restore();

    painter->setFont(titleFont());
    painter->setPen(Qt::white);
    const QRectF titleRect(kPadding, 0, m_width - 2 * kPadding, kTitleHeight);
    painter->drawText(
        titleRect, Qt::AlignVCenter | Qt::AlignLeft,
        painter->fontMetrics().elidedText(titleText(*t), Qt::ElideRight, int(titleRect.width())));

    // Checkboxes are drawn by the widget's style so they match real ones; with no widget the
    // application style is used.
    QStyle *style = widget ? widget->style() : QApplication::style();
    for (int row = 0; row <= t->columns.size(); ++row) {
        const QRectF r = rowRect(row);
        if (row == m_highlighted)
            painter->fillRect(r.adjusted(1, 0, -1, 0), kHighlightColor);
        // Row 0 gives this table's "*" ColumnRef, so isOutput there asks about this table's "*" in
        // particular.
        const ColumnRef column = columnOfRow(row);
        QStyleOptionButton check;
        check.rect = checkBoxRect(row).toRect();
        check.state =
            QStyle::State_Enabled | (diagram.isOutput(column) ? QStyle::State_On : QStyle::State_Off);
        // "*" of every table is in the output: each box's "*" is, in part.
        if (row == 0 && !diagram.isOutput(column) && diagram.isOutput({{}, QStringLiteral("*")}))
            check.state = QStyle::State_Enabled | QStyle::State_NoChange;
        check.palette = QApplication::palette();
        style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, widget);

        // Row 0 is italic in the placeholder color to set "*" apart from real columns; a column
        // listed by setJoinedColumns is bold.
        QFont font = QApplication::font();
        font.setItalic(row == 0);
        font.setBold(row > 0 && m_joined.contains(column.column, Qt::CaseInsensitive));
        painter->setFont(font);
        painter->setPen(row == 0 ? QApplication::palette().color(QPalette::PlaceholderText)
                                 : QApplication::palette().color(QPalette::Text));
        const QRectF textRect(2 * kPadding + kCheckSize, r.top(), m_width - 3 * kPadding - kCheckSize,
                              kRowHeight);
        const QString text = row == 0 ? allColumnsText() : column.column;
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                          painter->fontMetrics().elidedText(text, Qt::ElideRight, int(textRect.width())));
    }

    // The frame is stroked last so it lies over the title band and any row highlight.
    painter->setPen(QPen(kFrameColor, 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(outline);
}

QVariant TableBoxItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // Qt takes the returned value as the new position. Example: a drag to (-15, 40) is held at (0,
    // 40).
    if (change == ItemPositionChange) {
        // Boxes stay where the scroll area can show them.
        QPointF p = value.toPointF();
        return QPointF(std::max<qreal>(0, p.x()), std::max<qreal>(0, p.y()));
    }
    // Only a title drag reports, with finished false, so setPos calls made by the builder itself
    // never call back into tableMoved.
    if (change == ItemPositionHasChanged && m_drag == Drag::Move)
        m_host.tableMoved(m_ref, pos(), false);
    return QGraphicsObject::itemChange(change, value);
}

// m_drag is reset at every press so a gesture never carries over from an earlier one.
void TableBoxItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    m_drag = Drag::None;
    // Other buttons are ignored here; the context menu comes through
    // DiagramView::contextMenuEvent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const int row = rowAt(event->pos());
    // A press on the title, or outside the rows, starts a move, which the base class carries out
    // because the item is ItemIsMovable.
    if (row < 0) {
        m_drag = Drag::Move;
        QGraphicsObject::mousePressEvent(event);
        return;
    }
    event->accept();
    // The hit area is the checkbox grown by 3 pixels on each side, the same area where
    // hoverMoveEvent keeps the arrow cursor.
    if (checkBoxRect(row).adjusted(-3, -3, 3, 3).contains(event->pos())) {
        m_host.toggleOutput(columnOfRow(row));
        update();
        return;
    }
    // The "*" row can be ticked but not joined.
    if (row == 0)
        return;
    m_drag = Drag::Link;
    m_linkRow = row;
    const QPointF start = anchor(row, event->scenePos().x());
    // The rubber-band line is a separate scene item drawn from this box's anchor to the pointer; z
    // 10 keeps it above the boxes until endLink deletes it.
    m_linkLine = scene()->addLine(QLineF(start, event->scenePos()), QPen(kLineColor, 1.5, Qt::DashLine));
    m_linkLine->setZValue(10);
}

TableBoxItem *TableBoxItem::boxAt(QPointF scenePos) const
{
    // items() lists the topmost item first; join lines, the rubber-band line and this box itself
    // are skipped, so a drag can never join a box to itself.
    for (QGraphicsItem *item : scene()->items(scenePos)) {
        if (item->type() == Type && item != this)
            return static_cast<TableBoxItem *>(item);
    }
    return nullptr;
}

void TableBoxItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (m_drag == Drag::Move) {
        QGraphicsObject::mouseMoveEvent(event);
        return;
    }
    if (m_drag != Drag::Link || !m_linkLine)
        return;
    m_linkLine->setLine(QLineF(anchor(m_linkRow, event->scenePos().x()), event->scenePos()));
    TableBoxItem *target = boxAt(event->scenePos());
    // The previous target loses its highlight when the pointer leaves it, so at most one box shows
    // a highlighted row.
    if (m_linkTarget && m_linkTarget != target)
        m_linkTarget->setHighlightedRow(-1);
    m_linkTarget = target;
    if (target) {
        const int row = target->rowAt(target->mapFromScene(event->scenePos()));
        // Only column rows highlight; the title and "*" row, where a drop does nothing, show none.
        target->setHighlightedRow(row > 0 ? row : -1);
    }
}

void TableBoxItem::endLink(QPointF scenePos)
{
    // The rubber-band line and any highlight are always removed first, so a release over empty
    // space or a non-column row simply ends the gesture.
    delete m_linkLine;
    m_linkLine = nullptr;
    if (m_linkTarget)
        m_linkTarget->setHighlightedRow(-1);
    m_linkTarget = nullptr;
    TableBoxItem *target = boxAt(scenePos);
    if (!target)
        return;
    const int row = target->rowAt(target->mapFromScene(scenePos));
    // Only a column row (row > 0) of another box makes a join, from this box's start column to the
    // target's column.
    if (row > 0)
        m_host.linkColumns(columnOfRow(m_linkRow), target->columnOfRow(row));
}

void TableBoxItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    // m_drag is copied and cleared before acting, so the host's reactions to the end of a gesture
    // see no drag in progress.
    const Drag drag = m_drag;
    m_drag = Drag::None;
    if (drag == Drag::Move) {
        QGraphicsObject::mouseReleaseEvent(event);
        // The base class finishes the move first; the host then gets the final position with
        // finished true.
        m_host.tableMoved(m_ref, pos(), true);
    } else if (drag == Drag::Link) {
        endLink(event->scenePos());
    }
}

// Cursor hints: the move cursor over the title, a cross where a drag would start a join, and the
// arrow over checkboxes and the "*" row.
void TableBoxItem::hoverMoveEvent(QGraphicsSceneHoverEvent *event)
{
    const int row = rowAt(event->pos());
    if (row < 0)
        setCursor(Qt::SizeAllCursor);
    else if (row > 0 && !checkBoxRect(row).adjusted(-3, -3, 3, 3).contains(event->pos()))
        setCursor(Qt::CrossCursor);
    else
        setCursor(Qt::ArrowCursor);
}

// m_join is a copy of the join as it was when this line was built, so a later change of kind shows
// only once the lines are built again.
JoinLineItem::JoinLineItem(int joinIndex, const DiagramJoin &join, TableBoxItem *from, TableBoxItem *to)
    : m_index(joinIndex)
    , m_join(join)
    , m_from(from)
    , m_to(to)
{
    // z -1 keeps join lines behind the boxes so a curve never covers a row.
    setZValue(-1);
    QPen pen(kLineColor, 1.6);
    // Left joins are dashed and inner joins solid.
    if (join.kind == JoinKind::Left)
        pen.setStyle(Qt::DashLine);
    setPen(pen);
    const QString text = QStringLiteral("%1 = %2").arg(columnSql(join.from), columnSql(join.to));
    setToolTip(join.kind == JoinKind::Left
                   ? QObject::tr("%1\nLeft join: every row of %2").arg(text, join.from.table)
                   : QObject::tr("%1\nInner join").arg(text));
    updatePath();
}

void JoinLineItem::updatePath()
{
    const int fromRow = m_from->rowOf(m_join.from.column);
    const int toRow = m_to->rowOf(m_join.to.column);
    const QPointF toCenter = m_to->mapToScene(m_to->frame().center());
    const QPointF fromCenter = m_from->mapToScene(m_from->frame().center());
    // Each end anchors on the side of its box that faces the other box's centre.
    const QPointF a = m_from->anchor(fromRow, toCenter.x());
    const QPointF b = m_to->anchor(toRow, fromCenter.x());
    // Out of each box sideways, then a smooth curve between.
    const qreal outA = a.x() > fromCenter.x() ? 24 : -24;
    const qreal outB = b.x() > toCenter.x() ? 24 : -24;
    QPainterPath path(a);
    // The control points sit 48 pixels out from each anchor, horizontally, so the curve leaves
    // each box square to its edge before bending towards the other.
    path.cubicTo(a + QPointF(outA * 2, 0), b + QPointF(outB * 2, 0), b);
    setPath(path);
}

QPainterPath JoinLineItem::shape() const
{
    // The hit shape is an 8-pixel band around the curve, so clicks and context menus find the thin
    // line without an exact hit.
    QPainterPathStroker stroker;
    stroker.setWidth(8);
    return stroker.createStroke(path());
}

void JoinLineItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    painter->setRenderHint(QPainter::Antialiasing);
    QGraphicsPathItem::paint(painter, option, widget);
    painter->setPen(Qt::NoPen);
    painter->setBrush(kLineColor);
    const QPainterPath &p = path();
    // A dot marks the from end; the to end gets a dot for an inner join or an arrowhead for a left
    // join.
    painter->drawEllipse(p.pointAtPercent(0), 3.5, 3.5);
    if (m_join.kind == JoinKind::Left) {
        // An arrow into the table whose rows are optional.
        const QPointF tip = p.pointAtPercent(1);
        // The tangent at 0.99 gives the direction in which the curve arrives. angleAtPercent
        // counts counter-clockwise while rotate turns clockwise on screen, hence the minus sign.
        // The triangle points along +x with its tip at the origin, so once turned and moved its
        // tip sits on the end point.
        const qreal angle = p.angleAtPercent(0.99);
        QTransform turn;
        turn.translate(tip.x(), tip.y());
        turn.rotate(-angle);
        painter->drawPolygon(turn.map(QPolygonF({QPointF(0, 0), QPointF(-9, -4.5), QPointF(-9, 4.5)})));
    } else {
        painter->drawEllipse(p.pointAtPercent(1), 3.5, 3.5);
    }
}

DiagramView::DiagramView(QGraphicsScene *scene, QWidget *parent)
    : QGraphicsView(scene, parent)
{
    setAcceptDrops(true);
    // Top-left alignment pins a scene smaller than the view to the view's corner instead of
    // centring it.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setRenderHint(QPainter::Antialiasing);
    setBackgroundBrush(QColor(246, 247, 249));
}

void DiagramView::dragEnterEvent(QDragEnterEvent *event)
{
    // Only drags carrying QueryBuilder::kTableMimeType are accepted, both on entering and on every
    // move, so no other drag can be dropped here.
    if (event->mimeData()->hasFormat(QLatin1String(QueryBuilder::kTableMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DiagramView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasFormat(QLatin1String(QueryBuilder::kTableMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DiagramView::dragLeaveEvent(QDragLeaveEvent *event)
{
    // The leave is just accepted here, without the base QGraphicsView handling.
    event->accept();
}

void DiagramView::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasFormat(QLatin1String(QueryBuilder::kTableMimeType))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The drop position is mapped from viewport to scene coordinates; the mime data itself is not
    // passed on.
    Q_EMIT tableDropped(mapToScene(event->position().toPoint()).toPoint());
}

void DiagramView::contextMenuEvent(QContextMenuEvent *event)
{
    QGraphicsItem *found = nullptr;
    // items() lists the topmost item first, so a box lying over a join line wins. The signal is
    // sent even when nothing is found, with a null item.
    for (QGraphicsItem *item : items(event->pos())) {
        if (item->type() == TableBoxItem::Type || item->type() == JoinLineItem::Type) {
            found = item;
            break;
        }
    }
    Q_EMIT contextMenuAsked(found, event->globalPos());
    event->accept();
}

} // namespace quorvex::ui
