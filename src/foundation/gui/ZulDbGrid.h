// TZulDbGrid: the event grid of the event windows. It shows the result of a read-only SQL query of
// any size as if every row were loaded (the scroll bar, the row count, selection across the whole
// result), while only the rows' keys are held and the rows themselves are read a page at a time as
// they come into view (store::GridQuery), in a cache of bounded size. Click-to-sort, the filter row
// (without regard to case) and incremental search run in SQL on the worker connection, so the
// window never waits for the database.
//
// Rows can be grouped by a column (the event windows group by the hidden "Machine" column): a
// group row shows the value and the number of its rows and can be expanded and collapsed. The
// selection is extended and identified by the rows' keys (ID), so it survives a new sort or filter
// and a group's collapse; selectedKeys() gives the keys in the order they were selected.
//
// Ownership and threads: a widget of the GUI thread; it owns its model and its GridQuery worker.
#pragma once

#include "store/GridQuery.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QItemSelection>
#include <QPointer>
#include <QSet>
#include <QTableView>
#include <QWidget>
#include <deque>
#include <unordered_set>
#include <vector>

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace quorvex::gui {

struct GridColumn
{
    enum class Kind {
        Text,
        Integer,
        Date,
        Time,
        EventType, // the event type's picture and text (1 "Error", 2 "Warning", ...)
        Memo,      // long text; its tooltip shows all of it
    };
    QString field;
    QString caption;
    int width = 100;
    bool visible = true;
    Kind kind = Kind::Text;
};

// The picture of an event type (null icon for another number).
QIcon gridEventTypeIcon(int type);

// The grid's rows: group rows and data rows in display order, backed by the worker.
class GridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int kMaxCachedPages = 96; // rows held at most: kMaxCachedPages * kPageRows
    static constexpr size_t kFirstKeys = 4096; // rows shown before the result is complete
    enum Role {
        GroupRowRole = Qt::UserRole + 1, // bool: a group row
        GroupExpandedRole,               // bool
        GroupValueRole,                  // the grouped field's value of a group row
        RawValueRole,                    // the stored value of a data cell
    };

    GridModel(store::GridQuery &query, QObject *parent = nullptr);

    void setColumns(const QList<GridColumn> &columns);
    const QList<GridColumn> &columns() const { return m_columns; }
    int columnOfField(const QString &field) const;

    void open(const store::GridQuerySpec &spec);
    void close();
    bool isOpen() const { return m_state != State::Closed; }
    bool isLoading() const { return m_state == State::Loading; }
    quint64 generation() const { return m_generation; }
    bool keyed() const { return m_keyed; }
    bool grouped() const { return m_grouped; }
    const QString &groupCaption() const { return m_groupCaption; }
    void setGroupCaption(const QString &caption) { m_groupCaption = caption; }
    // Whether groups are expanded when they arrive.
    void setExpandNewGroups(bool expand) { m_expandNewGroups = expand; }

    // Data rows of the result (all of them, shown or inside a collapsed group).
    qint64 recordCount() const { return qint64(m_keyCount); }
    // The index of a row's data in the result, -1 for a group row.
    qint64 keyIndexOfRow(int row) const;
    // The row showing the data of the key index; -1 while its group is collapsed.
    int rowOfKeyIndex(qint64 keyIndex) const;
    // The key of a key index (its position when the result has no key column).
    qint64 keyAt(qint64 keyIndex) const;
    qint64 keyOfRow(int row) const;
    // The key indexes of a group row's data rows (first, count); {-1, 0} for a data row.
    std::pair<qint64, qint64> groupRange(int row) const;
    int groupCount() const { return int(m_groups.size()); }

    bool isGroupRow(int row) const;
    void setGroupExpanded(int row, bool expanded);
    void expandAll();
    void collapseAll();

    // A data row's values by field name, from the cache; empty when the row is not loaded.
    QVariantMap record(int row) const;
    // Rows held in the cache now (for tests and the benchmark).
    qint64 cachedRows() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

Q_SIGNALS:
    // Data rows [firstKeyIndex, firstKeyIndex + count) arrived (shown or in collapsed groups).
    void keysAppended(qint64 firstKeyIndex, qint64 count);
    void loaded(qint64 rows);
    void failed(const QString &error);
    void progress(int percent);
    // A page of rows came in (the rows of a page asked for by data()).
    void pageLoaded();

private:
    enum class State {
        Closed,
        Loading,
        Open,
    };
    struct Group
    {
        QVariant value;
        qint64 firstKey = 0;
        qint64 count = 0;
        bool expanded = true;
        qint64 flatStart = 0; // the group row's row
    };
    struct Page
    {
        store::GridRows rows;
        quint64 used = 0;
    };

    void onColumnsKnown(quint64 generation, const QStringList &fields, bool keyed);
    void onKeys(quint64 generation, const store::GridKeyChunkPtr &chunk);
    // Adds the keys that arrived: the first kFirstKeys at once, the rest when all are known.
    void applyBacklog();
    void appendKeys(const store::GridKeyChunk &chunk);
    void onOpened(quint64 generation, qint64 rows);
    void onFailed(quint64 generation, const QString &error);
    void onPage(quint64 generation, qint64 page, const store::GridRows &rows);
    void appendGrouped(const store::GridKeyChunk &chunk);
    void relayoutGroups(size_t from = 0);
    int groupIndexOfRow(int row) const;
    const QVariantList *rowValues(qint64 keyIndex) const;
    QVariant cellValue(qint64 keyIndex, int column) const;
    QString groupText(const Group &group) const;
    void resetRows();

    store::GridQuery &m_query;
    QList<GridColumn> m_columns;
    QList<GridColumn> m_configured;
    std::vector<int> m_valueIndex;    // model column -> index in a fetched row
    QHash<QString, int> m_fieldIndex; // lower-case field name -> index in a fetched row
    QStringList m_fieldNames;         // the result's fields as it names them
    State m_state = State::Closed;
    quint64 m_generation = 0;
    bool m_keyed = false;
    bool m_grouped = false;
    bool m_expandNewGroups = true;
    QString m_groupCaption;
    std::vector<qint64> m_keys; // keyed results only
    size_t m_keyCount = 0;
    std::vector<Group> m_groups;
    qint64 m_flatRows = 0;
    std::deque<store::GridKeyChunkPtr> m_backlog; // keys arrived but not shown yet
    size_t m_backlogOffset = 0;                   // of its first chunk
    bool m_applyScheduled = false;
    qint64 m_openedRows = -1; // the whole result is known; told once the backlog is shown
    mutable QHash<qint64, Page> m_pages;
    mutable QSet<qint64> m_pending;
    mutable quint64 m_useClock = 0;
};

// The table of the grid: group rows drawn across the whole width, incremental search.
class GridView : public QTableView
{
    Q_OBJECT
public:
    explicit GridView(QWidget *parent = nullptr);
    void keyboardSearch(const QString &search) override;
    // Shown in the empty grid of an open query with no rows.
    void setEmptyText(const QString &text) { m_emptyText = text; }

Q_SIGNALS:
    void searchTyped(const QString &text);
    void enterPressed(const QModelIndex &index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_emptyText;
};

class TZulDbGrid : public QWidget
{
    Q_OBJECT
public:
    explicit TZulDbGrid(const QString &databaseFile, QWidget *parent = nullptr);
    ~TZulDbGrid() override;

    void setColumns(const QList<GridColumn> &columns);
    // Rows grouped by this field (empty: none); caption: what the group panel calls it.
    void setGroupField(const QString &field, const QString &caption = {});
    const QString &groupField() const { return m_groupField; }
    void setKeyField(const QString &field) { m_keyField = field; }
    const QString &keyField() const { return m_keyField; }
    void setRowHeight(int pixels);
    void setFilterRowVisible(bool visible);
    void setGroupPanelVisible(bool visible);
    void setExpandNewGroups(bool expand) { m_model->setExpandNewGroups(expand); }
    void setEmptyText(const QString &text) { m_view->setEmptyText(text); }

    // Runs the query (its values bound); the grid keeps sort, filter and selection keys.
    void open(const QString &sql, const QVariantList &params = {});
    // Fields every result must have: an open without one of them fails ("Field 'X' not found").
    void setRequiredFields(const QStringList &fields) { m_requiredFields = fields; }
    void close();
    bool isOpen() const { return m_model->isOpen(); }
    bool isLoading() const { return m_model->isLoading(); }
    bool isEmpty() const { return m_model->recordCount() == 0; }
    qint64 recordCount() const { return m_model->recordCount(); }
    const QString &sql() const { return m_sql; }
    const QVariantList &params() const { return m_params; }
    // The query as the grid shows it: its SQL, values, key, group, sort and filter row.
    store::GridQuerySpec querySpec() const { return spec(); }

    // Sorting: one column at a time by a header click; sortBy replaces the sort.
    void sortBy(const QString &field, Qt::SortOrder order);
    // A sort on field orders by `first` before it, in the same direction (a time within its date).
    void setSortWithin(const QString &field, const QString &first)
    {
        m_sortWithin.insert(field.toLower(), first);
    }
    void clearSort();
    // The filter row's text of a column; an empty text removes its condition.
    void setFilterText(const QString &field, const QString &text);
    QString filterText(const QString &field) const;

    void expandAll();
    void collapseAll();

    // The selected rows' keys in selection order (the rows of a selected group included).
    QList<qint64> selectedKeys() const;
    bool hasSelection() const { return !m_selected.empty() || !m_selectedGroups.isEmpty(); }
    void selectAll();
    void clearSelection();
    // The focused row's values (empty without one or before it is loaded).
    QVariantMap currentRecord() const;
    qint64 currentKey() const; // -1 without a focused data row
    // Focuses (and selects) the row of a key; false when the result does not hold it.
    bool focusKey(qint64 key);

    // Searches the focused column for a value beginning with text, from the focused row.
    void incrementalSearch(const QString &text);

    GridView *view() const { return m_view; }
    GridModel *model() const { return m_model; }
    store::GridQuery &query() { return *m_query; }

Q_SIGNALS:
    void loaded(qint64 rows);
    void failed(const QString &error);
    void progress(int percent);
    void selectionChanged();
    // A data row was double-clicked (or Enter pressed on it).
    void recordActivated(const QVariantMap &record);

private:
    void reopen();
    store::GridQuerySpec spec() const;
    void onSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void onKeysAppended(qint64 firstKeyIndex, qint64 count);
    void onLoaded(qint64 rows);
    void onSearchDone(quint64 generation, qint64 keyIndex);
    void onHeaderClicked(int section);
    void showHeaderMenu(const QPoint &pos);
    void onActivated(const QModelIndex &index);
    void layoutFilterRow();
    void updateGroupPanel();
    void applyColumnLayout();
    void dropPendingRestore();
    void focusKeyIndex(qint64 keyIndex, bool select);

    std::unique_ptr<store::GridQuery> m_query;
    GridModel *m_model;
    GridView *m_view;
    QWidget *m_groupPanel;
    QLabel *m_groupLabel;
    QToolButton *m_ungroupButton;
    QWidget *m_filterRow;
    QList<QLineEdit *> m_filterEdits; // one per model column
    QTimer *m_filterTimer;
    QString m_sql;
    QVariantList m_params;
    QStringList m_requiredFields;
    QString m_keyField = QStringLiteral("ID");
    QString m_groupField;
    QString m_groupPanelCaption;
    QList<store::GridQuerySpec::Sort> m_sorts;
    QHash<QString, QString> m_sortWithin; // lower-case field -> the field it sorts within
    QHash<QString, QString> m_filters;

    // The selection by key: what is selected, the order it was selected in, and (after a new
    // sort or filter) the keys still to be selected again when their rows arrive.
    std::unordered_set<qint64> m_selected;
    std::vector<qint64> m_selectionOrder;
    QList<QVariant> m_selectedGroups; // group values, in selection order
    std::unordered_set<qint64> m_pendingRestore;
    qint64 m_pendingCurrent = -1;
    bool m_restoring = false;

    QString m_searchText;
    QElapsedTimer m_searchClock;
    quint64 m_searchGeneration = 0;
};

} // namespace quorvex::gui
