// The "Filter Builder" tab of the main window: a small SQL workbench over the event store. Left,
// the database's tables (drag one onto the builder, or double-click it); right, three tabs:
// "Available SQL" (the saved filters, with the "Management" menu), "Builder" (the visual query
// builder and "Execute SQL") and "SQL" (the SQL editor and the "SQL Management" menu).
//
// The editor and the builder are kept in step: leaving "Builder" puts the builder's SQL into the
// editor; leaving "SQL" after typing hands the text to the builder, and the tab stays when the
// builder cannot read it (its error selected in the editor). "Execute SQL" runs the SQL in the
// event view; "Save SQL to Database" stores it as a saved filter; SQL files are kept in "SQL
// Queries" below the program folder. Nothing typed here writes to the database but a saved filter:
// the event view's connection only reads.
//
// Ownership: a widget of the main window; borrows the session, the saved filters and the event
// view, which outlive it. GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "store/SessionDM.h"

#include <QTreeWidget>
#include <QWidget>
#include <functional>

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTabWidget;
class QTableView;

namespace quorvex::ui {

class QueryBuilder;
class SavedFilters;
class SqlEditor;
class TEventDataPage;
struct QueryParseError;

// The table list: its items drag as QueryBuilder::kTableMimeType (the name as UTF-8).
class TableListWidget : public QTreeWidget
{
    Q_OBJECT
public:
    explicit TableListWidget(QWidget *parent = nullptr);

protected:
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
};

// "Save SQL": the description of a new saved filter.
class TMachineSaveSQLToDatabase : public gui::TZulBaseDialogForm
{
    Q_OBJECT
public:
    TMachineSaveSQLToDatabase(QWidget *owner, SavedFilters &filters, std::function<QString()> sqlText);

    QLineEdit *Description() const { return m_description; }
    // The ID of the filter the dialog saved (0 before).
    int savedId() const { return m_savedId; }

public Q_SLOTS:
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    SavedFilters &m_filters;
    std::function<QString()> m_sqlText;
    QLineEdit *m_description;
    int m_savedId = 0;
};

class TFilterBuilderPage : public QWidget
{
    Q_OBJECT
public:
    TFilterBuilderPage(store::TSessionDM &session, SavedFilters &filters, TEventDataPage &eventView,
                       QWidget *parent = nullptr);
    ~TFilterBuilderPage() override;

    TableListWidget *lvTables() const { return m_tables; }
    QTabWidget *Pages() const { return m_pages; }
    QWidget *tsAvailableSQL() const { return m_availablePage; }
    QWidget *tsBuilder() const { return m_builderPage; }
    QWidget *tsSQL() const { return m_sqlPage; }
    QTableView *grdFilters() const { return m_filterGrid; }
    QLineEdit *grdFiltersFilter() const { return m_filterRow; }
    ui::QueryBuilder *QueryBuilder() const { return m_builder; }
    SqlEditor *memSQL() const { return m_editor; }
    QPushButton *btnExecuteSQL() const { return m_executeButton; }
    QPushButton *btnManagement() const { return m_managementButton; }
    QPushButton *btnSQLManagement() const { return m_sqlManagementButton; }
    QMenu *SqlMenu() const { return m_sqlMenu; }
    QMenu *FiltersMenu() const { return m_filtersMenu; }

    QAction *aiExecuteSQL;
    QAction *aiSaveSQLToDatabase;
    QAction *aiSaveSQLFile;
    QAction *aiOpenSQLFile;
    QAction *aiClearSQL;
    QAction *aiLoadInQueryBuilder;
    QAction *aiDeleteSelected;
    QAction *aiClearAll;

    // The tab became the shown one: the table list and the editor's table names are read again.
    void Entered();
    // A scan runs: the SQL commands and the three buttons are off.
    void setBusy(bool busy);

    // The commands (also reachable through the actions above).
    void ExecuteSQL();
    void SaveSQLToDatabase();
    void SaveSQLFile();
    void OpenSQLFile();
    void ClearSQL();
    void LoadInQueryBuilder();
    void DeleteSelectedFilter();
    void ClearAllFilters();
    // Adds the table list's selected table to the builder (a drop at pos; 0,0 for a double-click).
    void AddSelectedTable(QPoint pos, bool doubleClick);

    // The file dialogs (tests put their own in place): the chosen file, empty when cancelled.
    using FileChooser = std::function<QString(QWidget *parent, bool save, const QString &folder)>;
    static void setFileChooser(FileChooser chooser);
    // Where the SQL file dialogs start: "SQL Queries" below the program folder.
    static QString sqlFolder();
    // The largest .sql file that is loaded.
    static constexpr qint64 kMaxSqlFileBytes = 4 * 1024 * 1024;

Q_SIGNALS:
    // A text for the status bar's message pane (the description of a clicked saved filter).
    void message(const QString &text);

private:
    QWidget *buildAvailablePage();
    QWidget *buildBuilderPage();
    QWidget *buildSqlPage();
    void buildActions();
    void pageChanged(int index);
    bool handToBuilder(bool report);
    void reportParseError(const QueryParseError &error);
    void editorTextChanged();
    void applyEnables();
    QStringList columnsOf(const QString &table);
    void syncFromBuilder();

    store::TSessionDM &m_session;
    SavedFilters &m_filters;
    TEventDataPage &m_eventView;
    TableListWidget *m_tables = nullptr;
    QTabWidget *m_pages = nullptr;
    QWidget *m_availablePage = nullptr;
    QWidget *m_builderPage = nullptr;
    QWidget *m_sqlPage = nullptr;
    QTableView *m_filterGrid = nullptr;
    QSortFilterProxyModel *m_filterProxy = nullptr;
    QLineEdit *m_filterRow = nullptr;
    ui::QueryBuilder *m_builder = nullptr;
    SqlEditor *m_editor = nullptr;
    QPushButton *m_executeButton = nullptr;
    QPushButton *m_managementButton = nullptr;
    QPushButton *m_sqlManagementButton = nullptr;
    QMenu *m_sqlMenu = nullptr;
    QMenu *m_filtersMenu = nullptr;
    int m_lastPage = 0;
    bool m_busy = false;
    bool m_executeOn = false;  // "Execute SQL"
    bool m_saveFileOn = false; // "Save SQL as .sql File"
    bool m_clearOn = false;    // "Clear SQL Data"
};

} // namespace quorvex::ui
