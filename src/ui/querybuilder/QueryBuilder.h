// The visual query builder of the Filter Builder tab: a diagram area with a box per table (its
// columns with check boxes for the output, movable by the title), join lines drawn by dragging a
// column onto a column of another table (a context menu makes them LEFT joins or removes them),
// and under it the criteria grid of output names, conditions and sorting, edited in place. It
// writes the diagram's SELECT statement and reads such a statement back (QuerySql.h).
//
// The builder never reads the database: whoever embeds it hands it a table's columns (addTable)
// and a column source for the tables of SQL it parses. Dropping a drag of kTableMimeType on the
// diagram asks the embedder which table it is (tableDropRequested); nothing else can be dropped.
//
// A table added a second time gets an alias (Events1); a table without columns is refused.
//
// GUI thread only. The embedder owns the widget.
#pragma once

#include "ui/querybuilder/DiagramItems.h"
#include "ui/querybuilder/QuerySql.h"

#include <QHash>
#include <QPoint>
#include <QWidget>

class QGraphicsScene;
class QLabel;
class QSplitter;

namespace quorvex::ui {

class CriteriaGrid;

class QueryBuilder : public QWidget, private DiagramHost
{
    Q_OBJECT
public:
    static constexpr char kTableMimeType[] = "application/x-quorvex-table";

    explicit QueryBuilder(QWidget *parent = nullptr);
    ~QueryBuilder() override;

    // Adds a box for the table at a free place; false (nothing added) without columns.
    bool addTable(const QString &table, const QStringList &columns);
    // Moves the table's box, the one added last when the table is there twice (diagram
    // coordinates, as tableDropRequested gives them).
    void placeTable(const QString &table, QPoint topLeft);
    void setColumnSource(std::function<QStringList(const QString &)> source);

    // The diagram's SELECT statement; empty without tables.
    QString sql() const;
    // Replaces the diagram with the statement's, only when the statement parses; boxes of tables
    // that were there already keep their places. An empty text empties the diagram.
    bool parseSql(const QString &sql, QueryParseError *error = nullptr);
    void clear();
    bool isEmpty() const;

    const QueryDiagram &diagram() const { return m_diagram; }
    // Edits as the diagram's own commands make them.
    void removeTable(const QString &ref);
    bool addJoin(const DiagramJoin &join);
    void setJoinKind(int join, JoinKind kind);
    void removeJoin(int join);
    void setOutput(const ColumnRef &column, bool output);

    // Where a table's box and a column's row are (diagram coordinates); null when not shown.
    QRectF tableRect(const QString &ref) const;
    QRectF columnRect(const ColumnRef &column) const;
    QGraphicsView *diagramView() const;
    CriteriaGrid *criteriaGrid() const { return m_grid; }
    // The last complaint about a value typed into the grid; empty when the last edit was fine.
    QString gridMessage() const;

Q_SIGNALS:
    void changed();
    // A table drag was dropped on the diagram at pos (diagram coordinates).
    void tableDropRequested(QPoint pos);

private:
    // DiagramHost
    const QueryDiagram &currentDiagram() const override { return m_diagram; }
    void toggleOutput(const ColumnRef &column) override;
    void linkColumns(const ColumnRef &from, const ColumnRef &to) override;
    void tableMoved(const QString &ref, QPointF position, bool finished) override;

    TableBoxItem *box(const QString &ref) const;
    // Rebuilds the boxes (keeping the given places) and the join lines from the diagram.
    void rebuildScene();
    void rebuildJoins();
    void placeNewTables(const QStringList &refs);
    QPointF freePlace() const;
    void updateSceneRect();
    // After every edit: boxes and grid show the diagram again, and changed() is emitted.
    void diagramEdited(bool gridToo = true);
    void applyGridEdit(int line, int field, const QString &text);
    // The column a text of the grid's column choices names; invalid for any other text.
    ColumnRef columnOfText(const QString &text) const;
    void showContextMenu(QGraphicsItem *item, QPoint globalPos);
    void setGridMessage(const QString &text);

    QueryDiagram m_diagram;
    ColumnSource m_columnSource;
    QGraphicsScene *m_scene = nullptr;
    DiagramView *m_view = nullptr;
    CriteriaGrid *m_grid = nullptr;
    QLabel *m_message = nullptr;
    QSplitter *m_splitter = nullptr;
    QHash<QString, TableBoxItem *> m_boxes; // by lower-case reference
    QList<JoinLineItem *> m_lines;
    bool m_gridRefillQueued = false;
    QString m_gridError;
};

} // namespace quorvex::ui
