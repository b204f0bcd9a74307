// The pieces of the query builder's diagram area: a box per table (title, "*" and a check box per
// column), a line per join, and the view that takes table drops. They show the builder's diagram
// and hand every edit to it through DiagramHost; they never change the diagram themselves.
//
// GUI thread only. Items belong to the scene; the view belongs to the builder.
#pragma once

#include "ui/querybuilder/QueryDiagram.h"

#include <QGraphicsObject>
#include <QGraphicsPathItem>
#include <QGraphicsView>

class QGraphicsLineItem;

namespace quorvex::ui {

// What the items ask of the builder that owns the diagram.
class DiagramHost
{
public:
    virtual ~DiagramHost() = default;
    virtual const QueryDiagram &currentDiagram() const = 0;
    virtual void toggleOutput(const ColumnRef &column) = 0;
    virtual void linkColumns(const ColumnRef &from, const ColumnRef &to) = 0;
    // While a box is dragged (finished false) and once it is dropped (finished true).
    virtual void tableMoved(const QString &ref, QPointF position, bool finished) = 0;
};

class TableBoxItem : public QGraphicsObject
{
    Q_OBJECT
public:
    enum {
        Type = UserType + 1
    };
    static constexpr qreal kTitleHeight = 24;
    static constexpr qreal kRowHeight = 20;

    TableBoxItem(DiagramHost &host, const QString &ref);

    const QString &ref() const { return m_ref; }
    int type() const override { return Type; }
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // The box without its shadow, in item coordinates.
    QRectF frame() const { return {0, 0, m_width, m_height}; }
    // Row 0 is "*", row n the table's column n - 1; -1 for the title (or outside the box).
    int rowAt(QPointF local) const;
    int rowOf(const QString &column) const;
    ColumnRef columnOfRow(int row) const;
    QRectF rowRect(int row) const;
    QRectF checkBoxRect(int row) const;
    // Where a join line meets the row, on the side facing towards x (scene coordinates).
    QPointF anchor(int row, qreal towardsX) const;
    void setHighlightedRow(int row);
    // Columns drawn in bold because a join uses them.
    void setJoinedColumns(const QStringList &columns);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;

private:
    const DiagramTable *table() const;
    TableBoxItem *boxAt(QPointF scenePos) const;
    void endLink(QPointF scenePos);

    enum class Drag {
        None,
        Move,
        Link,
    };
    DiagramHost &m_host;
    QString m_ref;
    qreal m_width = 0;
    qreal m_height = 0;
    int m_highlighted = -1;
    QStringList m_joined;
    Drag m_drag = Drag::None;
    int m_linkRow = -1;
    QGraphicsLineItem *m_linkLine = nullptr;
    TableBoxItem *m_linkTarget = nullptr;
};

class JoinLineItem : public QGraphicsPathItem
{
public:
    enum {
        Type = UserType + 2
    };
    JoinLineItem(int joinIndex, const DiagramJoin &join, TableBoxItem *from, TableBoxItem *to);

    int type() const override { return Type; }
    int joinIndex() const { return m_index; }
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    // Follows the boxes after one of them moved.
    void updatePath();
    bool touches(const TableBoxItem *box) const { return box == m_from || box == m_to; }

private:
    int m_index;
    DiagramJoin m_join;
    TableBoxItem *m_from;
    TableBoxItem *m_to;
};

// The diagram area: accepts drags of tables (and nothing else) and asks for context menus.
class DiagramView : public QGraphicsView
{
    Q_OBJECT
public:
    explicit DiagramView(QGraphicsScene *scene, QWidget *parent = nullptr);

Q_SIGNALS:
    // A table was dropped at pos (diagram coordinates).
    void tableDropped(QPoint pos);
    // A context menu is asked for at scenePos over item (null over empty space).
    void contextMenuAsked(QGraphicsItem *item, QPoint globalPos);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};

} // namespace quorvex::ui
