/*
 * Implements the filter builder page: a list of user tables, a grid of saved filters, a visual
 * query builder and an SQL editor, kept in step with one another. SQL flows from the builder to
 * the editor through syncFromBuilder and back through QueryBuilder::parseSql; the editor's text is
 * what gets executed, written to a file or stored as a saved filter. Three flags (m_executeOn,
 * m_saveFileOn, m_clearOn) and m_busy feed applyEnables, which must run after any of them changes.
 * Tables reach the builder by drag or double click, and a small dialog stores the editor's SQL
 * under a description that must be unique.
 */
#include "ui/FilterBuilderPage.h"

#include "foundation/LogZul.h"
#include "foundation/gui/CustomDialogMsg.h"
#include "store/DatabaseConnection.h"
#include "ui/EventDataPage.h"
#include "ui/SavedFilters.h"
#include "ui/SqlEditor.h"
#include "ui/querybuilder/QueryBuilder.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

// A process-wide file chooser that can be replaced; when it is set, chooseFile calls it instead of
// showing a QFileDialog.
TFilterBuilderPage::FileChooser &fileChooser()
{
    static TFilterBuilderPage::FileChooser chooser;
    return chooser;
}

// Returns an empty string on cancel or when nothing is selected, and every caller treats that as
// "do nothing".
QString chooseFile(QWidget *parent, bool save, const QString &folder)
{
    if (fileChooser())
        return fileChooser()(parent, save, folder);
    QFileDialog dialog(parent, save ? QObject::tr("Save SQL File") : QObject::tr("Load SQL File"), folder);
    dialog.setNameFilter(QObject::tr("SQL Files (*.sql)"));
    dialog.setDefaultSuffix(QStringLiteral("sql"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // AnyFile lets Save name a new file; ExistingFile limits Open to files that already exist.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

// The fixed message windows, with the text followed by a line break as they show it.
void showMessage(QWidget *parent, const QString &text, const QString &caption, int icon)
{
    gui::TFrmCustomDialogMsg box(parent);
    box.Execute(text + QLatin1Char('\r'), caption, false, 2, icon);
}

bool askYesNo(QWidget *parent, const QString &text, const QString &caption, int icon)
{
    gui::TFrmCustomDialogMsgYesNo box(parent);
    // A result of 0 from Execute counts as Yes.
    return box.Execute(text + QLatin1Char('\r'), caption, false, 2, icon) == 0;
}

// Doubles any embedded quotes and wraps the name in quotes. For example my"tab becomes "my""tab",
// which cannot end the identifier early.
QString quotedName(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

// ---------------------------------------------------------------------------------------------

TableListWidget::TableListWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    // Drag only: tables leave this list, but nothing can be dropped on it.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
}

QStringList TableListWidget::mimeTypes() const
{
    return {QString::fromLatin1(QueryBuilder::kTableMimeType)};
}

// Only the first item is carried, as its UTF-8 name under the builder's table MIME type; with no
// items, no drag data is made.
QMimeData *TableListWidget::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    if (items.isEmpty())
        return nullptr;
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(QueryBuilder::kTableMimeType), items.first()->text(0).toUtf8());
    return mime;
}

// ---------------------------------------------------------------------------------------------

TMachineSaveSQLToDatabase::TMachineSaveSQLToDatabase(QWidget *owner, SavedFilters &filters,
                                                     std::function<QString()> sqlText)
    : gui::TZulBaseDialogForm(owner)
    , m_filters(filters)
    , m_sqlText(std::move(sqlText))
    , m_description(new QLineEdit(this))
{
    setObjectName(QStringLiteral("MachineSaveSQLToDatabase"));
    setHeader(tr("Save SQL"), tr("Save SQL Data to Database"),
              tr("Save your sql data to Eventlog database and re-use it at later time."));
    m_description->setObjectName(QStringLiteral("edDescription"));
    auto *label = new QLabel(tr("SQL Description"), this);
    label->setBuddy(m_description);
    clientLayout()->addWidget(label);
    clientLayout()->addWidget(m_description);
    clientLayout()->addStretch(1);
    resize(420, 200);
}

// Focus moves to the description each time the dialog is shown, after the base class has handled
// the event.
void TMachineSaveSQLToDatabase::showEvent(QShowEvent *event)
{
    gui::TZulBaseDialogForm::showEvent(event);
    m_description->setFocus();
}

// Checks that the description is unique before fetching the SQL. Both refusals return without
// accepting, so the dialog stays open. m_savedId is set only after a successful add.
void TMachineSaveSQLToDatabase::accept()
{
    const QString description = m_description->text();
    try {
        if (m_filters.descriptionExists(description)) {
            showMessage(this, tr("Description already exists!"), tr("Description Exists"),
                        gui::TFrmCustomDialogMsg::IconError);
            m_description->setFocus();
            return;
        }
        // The SQL is fetched through the callback when OK is pressed, so it reflects the editor at
        // the moment of confirming.
        const QString sql = m_sqlText();
        if (sql.trimmed().isEmpty()) {
            showMessage(this, tr("No SQL data available!"), tr("Missing SQL Data"),
                        gui::TFrmCustomDialogMsg::IconError);
            return;
        }
        m_savedId = m_filters.add(description, sql);
    } catch (const std::exception &error) {
        // An empty description, or the database refused the row: the dialog stays for another try.
        gui::ApplicationHandleException(this, error);
        m_description->setFocus();
        return;
    }
    gui::TZulBaseDialogForm::accept();
}

// ---------------------------------------------------------------------------------------------

TFilterBuilderPage::TFilterBuilderPage(store::TSessionDM &session, SavedFilters &filters,
                                       TEventDataPage &eventView, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_filters(filters)
    , m_eventView(eventView)
{
    // buildActions must run before the tab pages are built, because those pages attach its menus
    // and connect to its actions.
    setObjectName(QStringLiteral("tsFilterBuilder"));
    buildActions();

    m_tables = new TableListWidget(this);
    m_tables->setObjectName(QStringLiteral("lvTables"));
    m_tables->setToolTip(tr("User Tables"));
    m_tables->setHeaderLabels({tr("Tables")});
    m_tables->setRootIsDecorated(false);
    m_tables->setSortingEnabled(true);
    m_tables->sortByColumn(0, Qt::AscendingOrder);
    // A double click adds the table and also syncs the editor; a drop adds the table without
    // syncing.
    connect(m_tables, &QTreeWidget::itemDoubleClicked, this, [this] { AddSelectedTable({}, true); });

    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("pgcFilterBuilder"));
    m_availablePage = buildAvailablePage();
    m_builderPage = buildBuilderPage();
    m_sqlPage = buildSqlPage();
    m_pages->addTab(m_availablePage, tr("Available SQL"));
    m_pages->addTab(m_builderPage, tr("Builder"));
    m_pages->addTab(m_sqlPage, tr("SQL"));
    m_pages->setCurrentIndex(0);
    // Connected after the tabs are added and the current index is set, so building the page does
    // not run pageChanged.
    connect(m_pages, &QTabWidget::currentChanged, this, &TFilterBuilderPage::pageChanged);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("splFilterBuilder"));
    splitter->addWidget(m_tables);
    splitter->addWidget(m_pages);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({160, 600});
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    // applyEnables needs every action and button created above.
    applyEnables();
}

TFilterBuilderPage::~TFilterBuilderPage() = default;

void TFilterBuilderPage::setFileChooser(FileChooser chooser)
{
    fileChooser() = std::move(chooser);
}

// The folder sits next to the executable; Save and Open create it when it is absent.
QString TFilterBuilderPage::sqlFolder()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("SQL Queries"));
}

void TFilterBuilderPage::buildActions()
{
    // Errors from any slot are reported against the top-level window rather than this page.
    auto make = [this](const char *name, const QString &text, void (TFilterBuilderPage::*slot)()) {
        auto *action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, [this, slot] {
            try {
                (this->*slot)();
            } catch (const std::exception &error) {
                gui::ApplicationHandleException(window(), error);
            }
        });
        return action;
    };
    aiExecuteSQL = make("aiExecuteSQL", tr("Execute SQL"), &TFilterBuilderPage::ExecuteSQL);
    aiSaveSQLToDatabase =
        make("aiSaveSQLToDatabase", tr("Save SQL to Database"), &TFilterBuilderPage::SaveSQLToDatabase);
    aiSaveSQLFile = make("aiSaveSQLFile", tr("Save SQL as .sql File"), &TFilterBuilderPage::SaveSQLFile);
    aiOpenSQLFile =
        make("aiOpenSQLFile", tr("Open .sql File into SQL Builder"), &TFilterBuilderPage::OpenSQLFile);
    aiClearSQL = make("aiClearSQL", tr("Clear SQL Data"), &TFilterBuilderPage::ClearSQL);
    aiLoadInQueryBuilder =
        make("aiLoadInQueryBuilder", tr("Load in Query Builder"), &TFilterBuilderPage::LoadInQueryBuilder);
    aiDeleteSelected =
        make("aiDeleteSelected", tr("Delete Selected"), &TFilterBuilderPage::DeleteSelectedFilter);
    aiClearAll = make("aiClearAll", tr("Clear All"), &TFilterBuilderPage::ClearAllFilters);

    m_sqlMenu = new QMenu(this);
    m_sqlMenu->setObjectName(QStringLiteral("pmSQL"));
    m_sqlMenu->addAction(aiExecuteSQL);
    m_sqlMenu->addSeparator();
    m_sqlMenu->addActions({aiSaveSQLToDatabase, aiSaveSQLFile});
    m_sqlMenu->addSeparator();
    m_sqlMenu->addAction(aiOpenSQLFile);
    m_sqlMenu->addSeparator();
    m_sqlMenu->addAction(aiClearSQL);

    m_filtersMenu = new QMenu(this);
    m_filtersMenu->setObjectName(QStringLiteral("pmFilters"));
    m_filtersMenu->addAction(aiLoadInQueryBuilder);
    m_filtersMenu->addSeparator();
    m_filtersMenu->addActions({aiDeleteSelected, aiClearAll});
}

QWidget *TFilterBuilderPage::buildAvailablePage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("tsAvailableSQL"));
    m_managementButton = new QPushButton(tr("Management"), page);
    m_managementButton->setObjectName(QStringLiteral("btnManagement"));
    m_managementButton->setMenu(m_filtersMenu);
    m_filterRow = new QLineEdit(page);
    m_filterRow->setObjectName(QStringLiteral("grdFiltersFilter"));
    m_filterRow->setPlaceholderText(tr("Filter the descriptions"));
    m_filterRow->setClearButtonEnabled(true);

    m_filterProxy = new QSortFilterProxyModel(this);
    m_filterProxy->setSourceModel(&m_filters);
    m_filterProxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_filterProxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_filterProxy->setFilterKeyColumn(0);
    m_filterProxy->sort(0, Qt::AscendingOrder);
    connect(m_filterRow, &QLineEdit::textChanged, m_filterProxy,
            &QSortFilterProxyModel::setFilterFixedString);

    m_filterGrid = new QTableView(page);
    m_filterGrid->setObjectName(QStringLiteral("grdFilters"));
    m_filterGrid->setModel(m_filterProxy);
    m_filterGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_filterGrid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_filterGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_filterGrid->setSortingEnabled(true);
    m_filterGrid->sortByColumn(0, Qt::AscendingOrder);
    m_filterGrid->horizontalHeader()->setStretchLastSection(true);
    m_filterGrid->verticalHeader()->hide();
    m_filterGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_filterGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_filtersMenu->exec(m_filterGrid->viewport()->mapToGlobal(pos)); });
    // A double click loads the filter through the action, and QAction::trigger does nothing while
    // the action is disabled.
    connect(m_filterGrid, &QAbstractItemView::doubleClicked, aiLoadInQueryBuilder, &QAction::trigger);
    connect(m_filterGrid, &QAbstractItemView::clicked, this,
            [this](const QModelIndex &index) { Q_EMIT message(index.data(Qt::DisplayRole).toString()); });
    // The proxy row is mapped back to the model row, because sorting and filtering make the two
    // differ.
    connect(m_filterGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    m_filters.setCurrentRow(m_filterProxy->mapToSource(current).row());
            });
    // Choosing a filter in the event view moves the grid's current row too.
    connect(&m_filters, &SavedFilters::currentChanged, this, [this](int row) {
        // The row is mapped the other way. An index hidden by the filter is invalid, and then the
        // grid is left alone. Comparing the rows avoids calling setCurrentIndex when the grid is
        // already on that row.
        const QModelIndex index = m_filterProxy->mapFromSource(m_filters.index(row, 0));
        if (index.isValid() && m_filterGrid->currentIndex().row() != index.row())
            m_filterGrid->setCurrentIndex(index);
        applyEnables();
    });
    // The Delete key works only while the grid has focus (WidgetShortcut). It is routed through
    // aiDeleteSelected so that its enabled state still applies.
    auto *del = new QAction(this);
    del->setShortcut(QKeySequence::Delete);
    del->setShortcutContext(Qt::WidgetShortcut);
    connect(del, &QAction::triggered, aiDeleteSelected, &QAction::trigger);
    m_filterGrid->addAction(del);

    auto *top = new QHBoxLayout;
    top->addWidget(m_managementButton);
    top->addWidget(m_filterRow, 1);
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(m_filterGrid, 1);
    return page;
}

QWidget *TFilterBuilderPage::buildBuilderPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("tsBuilder"));
    m_builder = new ui::QueryBuilder(page);
    m_builder->setObjectName(QStringLiteral("QueryBuilder"));
    m_builder->setToolTip(tr("Custom Filter Builder"));
    // The builder asks this page for a table's columns through columnsOf.
    m_builder->setColumnSource([this](const QString &table) { return columnsOf(table); });
    connect(m_builder, &ui::QueryBuilder::tableDropRequested, this,
            [this](QPoint pos) { AddSelectedTable(pos, false); });
    m_executeButton = new QPushButton(tr("Execute SQL"), page);
    m_executeButton->setObjectName(QStringLiteral("btnExecuteSQL"));
    connect(m_executeButton, &QPushButton::clicked, aiExecuteSQL, &QAction::trigger);
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(m_executeButton);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(m_builder, 1);
    layout->addLayout(bottom);
    return page;
}

QWidget *TFilterBuilderPage::buildSqlPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("tsSQL"));
    m_editor = new SqlEditor(page);
    m_editor->setObjectName(QStringLiteral("memSQL"));
    m_editor->setToolTip(tr("Customize your Filter SQL "));
    m_editor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_editor, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_sqlMenu->exec(m_editor->mapToGlobal(pos)); });
    connect(m_editor, &QsciScintilla::textChanged, this, &TFilterBuilderPage::editorTextChanged);
    m_sqlManagementButton = new QPushButton(tr("SQL Management"), page);
    m_sqlManagementButton->setObjectName(QStringLiteral("btnSQLManagement"));
    m_sqlManagementButton->setMenu(m_sqlMenu);
    auto *top = new QHBoxLayout;
    top->addWidget(m_sqlManagementButton);
    top->addStretch(1);
    auto *layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(m_editor, 1);
    return page;
}

// Reloads the table list and the completion names each time the page is entered, leaving out
// tables named control or Options in any case. A failure to list the tables aborts before anything
// is changed. A failure to read one table's columns only drops that table's column completion.
void TFilterBuilderPage::Entered()
{
    QStringList names;
    try {
        const QStringList all = m_session.UserTableNames();
        for (const QString &name : all)
            if (name.compare(QLatin1String("control"), Qt::CaseInsensitive) != 0 &&
                name.compare(QLatin1String("Options"), Qt::CaseInsensitive) != 0)
                names << name;
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(window(), error);
        return;
    }
    m_editor->setTableNames(names);
    QHash<QString, QStringList> columns;
    for (const QString &name : std::as_const(names)) {
        try {
            columns.insert(name, columnsOf(name));
        } catch (const std::exception &) {
            columns.insert(name, {}); // a table that cannot be read still completes by name
        }
    }
    m_editor->setCompletionNames(columns);
    // Sorting sets the insertion order; the list also sorts itself on column 0.
    names.sort(Qt::CaseInsensitive);
    m_tables->clear();
    const QIcon icon = style()->standardIcon(QStyle::SP_FileDialogDetailedView);
    for (const QString &name : std::as_const(names)) {
        auto *item = new QTreeWidgetItem(m_tables, {name});
        item->setIcon(0, icon);
    }
}

QStringList TFilterBuilderPage::columnsOf(const QString &table)
{
    // The field list of a table as a query names it; the name is quoted so that it stays a name.
    QSqlQuery query(m_session.database());
    // WHERE 0 = 1 returns no rows, so only the result's record, with its field names, is read. For
    // example, table Events gives SELECT * FROM "Events" WHERE 0 = 1.
    if (!query.exec(QStringLiteral("SELECT * FROM %1 WHERE 0 = 1").arg(quotedName(table))))
        RaiseError(QStringLiteral("The columns of the table \"%1\" cannot be read: %2")
                       .arg(table, query.lastError().text()));
    QStringList columns;
    const QSqlRecord record = query.record();
    for (int i = 0; i < record.count(); ++i)
        columns << record.fieldName(i);
    return columns;
}

// Uses the first selected item and falls back to the current item. The guard restores the wait
// cursor on success. On error the guard is dismissed and the cursor is restored by hand, so the
// message box shows a normal cursor.
void TFilterBuilderPage::AddSelectedTable(QPoint pos, bool doubleClick)
{
    const QList<QTreeWidgetItem *> selected = m_tables->selectedItems();
    QTreeWidgetItem *item = selected.isEmpty() ? m_tables->currentItem() : selected.first();
    if (!item)
        return;
    const QString table = item->text(0);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    try {
        const QStringList columns = columnsOf(table);
        // placeTable runs only when addTable reports success and both coordinates are non-zero.
        // The (0,0) point passed by a double click leaves placement to the builder.
        if (m_builder->addTable(table, columns) && pos.x() != 0 && pos.y() != 0)
            m_builder->placeTable(table, pos);
    } catch (const std::exception &error) {
        restore.dismiss();
        QApplication::restoreOverrideCursor();
        gui::ApplicationHandleException(window(), error);
        return;
    }
    if (doubleClick)
        syncFromBuilder();
}

void TFilterBuilderPage::syncFromBuilder()
{
    // setText's textChanged is blocked, and editorTextChanged is called once afterwards with the
    // editor already marked unmodified, so the builder's SQL does not count as a user edit.
    const QSignalBlocker quiet(m_editor);
    m_editor->setText(m_builder->sql());
    m_editor->setModified(false);
    editorTextChanged();
}

// m_lastPage tracks the tab being left. Leaving the builder copies its SQL to the editor. Leaving
// the editor with user edits hands them to the builder; if the builder refuses, the editor tab is
// put back with signals blocked so this handler does not run again. While the page is hidden, only
// m_lastPage is updated.
void TFilterBuilderPage::pageChanged(int index)
{
    const int left = m_lastPage;
    m_lastPage = index;
    if (!isVisible())
        return;
    QWidget *leftPage = m_pages->widget(left);
    if (leftPage == m_builderPage) {
        syncFromBuilder();
    } else if (leftPage == m_sqlPage && m_editor->isModified()) {
        if (!handToBuilder(true)) {
            // The builder cannot show this SQL: stay with the editor until it is fixed.
            const QSignalBlocker quiet(m_pages);
            m_pages->setCurrentWidget(m_sqlPage);
            m_lastPage = m_pages->currentIndex();
            return;
        }
    }
    if (m_pages->widget(index) == m_sqlPage) {
        // On arrival at the editor tab, Clear follows whether the editor holds any text.
        m_clearOn = m_editor->hasText();
        applyEnables();
    }
}

// An exception from parseSql becomes the error message. On refusal the modified flag stays set, so
// leaving the editor tries again; on success the flag is cleared.
bool TFilterBuilderPage::handToBuilder(bool report)
{
    QueryParseError error;
    bool accepted = false;
    try {
        accepted = m_builder->parseSql(m_editor->text(), &error);
    } catch (const std::exception &failure) {
        error.message = QString::fromUtf8(failure.what());
    }
    m_editor->setModified(!accepted);
    if (!accepted && report)
        reportParseError(error);
    return accepted;
}

void TFilterBuilderPage::reportParseError(const QueryParseError &error)
{
    // When the error names a token, the characters ending one before error.position are selected.
    // For example, token FROM (4 characters) at position 20 selects 4 characters starting at 15.
    if (!error.token.isEmpty())
        m_editor->selectCharacters(error.position - int(error.token.size()) - 1, int(error.token.size()));
    showMessage(window(), error.message, tr("Error Message"), gui::TFrmCustomDialogMsg::IconError);
}

void TFilterBuilderPage::editorTextChanged()
{
    // An emptied editor leaves the commands as they were.
    if (!m_editor->hasText())
        return;
    // Any text turns all three flags on; ClearSQL, or loading an empty saved filter, turns them
    // off again.
    m_executeOn = m_saveFileOn = m_clearOn = true;
    applyEnables();
}

// Save to Database and Open stay enabled whenever the page is not busy; Load and Delete Selected
// also need a current grid row.
void TFilterBuilderPage::applyEnables()
{
    aiExecuteSQL->setEnabled(!m_busy && m_executeOn);
    m_executeButton->setEnabled(!m_busy && m_executeOn);
    aiSaveSQLToDatabase->setEnabled(!m_busy);
    aiSaveSQLFile->setEnabled(!m_busy && m_saveFileOn);
    aiOpenSQLFile->setEnabled(!m_busy);
    aiClearSQL->setEnabled(!m_busy && m_clearOn);
    m_managementButton->setEnabled(!m_busy);
    m_sqlManagementButton->setEnabled(!m_busy);
    const bool haveFilter = !m_filters.isEmpty();
    aiLoadInQueryBuilder->setEnabled(!m_busy && haveFilter && m_filterGrid->currentIndex().isValid());
    aiDeleteSelected->setEnabled(!m_busy && haveFilter && m_filterGrid->currentIndex().isValid());
    aiClearAll->setEnabled(!m_busy && haveFilter);
}

void TFilterBuilderPage::setBusy(bool busy)
{
    m_busy = busy;
    applyEnables();
}

void TFilterBuilderPage::ExecuteSQL()
{
    // On the builder the diagram as it stands is what runs.
    if (m_pages->currentWidget() == m_builderPage)
        syncFromBuilder();
    if (!m_editor->hasText()) {
        showMessage(window(), tr("No SQL available!"), tr("Assign SQL Code"),
                    gui::TFrmCustomDialogMsg::IconError);
        return;
    }
    // The editor's text, not the builder's diagram, is what the event view runs.
    m_eventView.RunEventQuery(m_editor->text());
}

void TFilterBuilderPage::SaveSQLToDatabase()
{
    if (m_pages->currentWidget() == m_builderPage)
        syncFromBuilder();
    if (!m_editor->hasText()) {
        showMessage(window(), tr("No SQL data available!"), tr("Missing SQL Data"),
                    gui::TFrmCustomDialogMsg::IconError);
        return;
    }
    // The dialog receives a callback rather than the text, so it reads the editor when OK is
    // pressed.
    TMachineSaveSQLToDatabase dialog(window(), m_filters, [this] { return m_editor->text(); });
    dialog.Description()->clear();
    dialog.exec();
    // Reapplied because a newly saved filter can make the filter grid non-empty.
    applyEnables();
}

void TFilterBuilderPage::SaveSQLFile()
{
    if (!m_editor->hasText()) {
        showMessage(window(), tr("No SQL data available!"), tr("Missing SQL Data"),
                    gui::TFrmCustomDialogMsg::IconError);
        return;
    }
    // The folder is created before the dialog opens, so the dialog can start in it.
    QDir().mkpath(sqlFolder());
    QString path = chooseFile(window(), true, sqlFolder());
    if (path.isEmpty())
        return;
    // A name typed without an extension gets .sql added: filter becomes filter.sql, while
    // filter.txt is kept as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".sql");
    // On the builder tab, the diagram's SQL is copied into the editor just before it is written.
    if (m_pages->currentWidget() == m_builderPage)
        syncFromBuilder();
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves an existing file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(m_editor->text().toUtf8()) < 0 || !file.commit())
        RaiseError(
            QStringLiteral("The SQL could not be saved to \"%1\": %2. Choose a folder you can write to.")
                .arg(QDir::toNativeSeparators(path), file.errorString()));
}

void TFilterBuilderPage::OpenSQLFile()
{
    QDir().mkpath(sqlFolder());
    const QString path = chooseFile(window(), false, sqlFolder());
    if (path.isEmpty())
        return;
    QFile file(path);
    const QString shown = QDir::toNativeSeparators(path);
    if (!file.open(QIODevice::ReadOnly))
        RaiseError(
            QStringLiteral("The SQL file \"%1\" cannot be opened: %2.").arg(shown, file.errorString()));
    // The size is checked before reading, so a large file is never read into memory; the message
    // shows the size in MB to one decimal place.
    if (file.size() > kMaxSqlFileBytes)
        RaiseError(QStringLiteral("The file \"%1\" is %2 MB: an SQL file of more than %3 MB is not loaded. "
                                  "Choose the .sql file of a filter.")
                       .arg(shown)
                       .arg(double(file.size()) / (1024 * 1024), 0, 'f', 1)
                       .arg(kMaxSqlFileBytes / (1024 * 1024)));
    const QByteArray bytes = file.readAll();
    // Invalid UTF-8 or a NUL byte rejects the file before the editor changes.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError() || bytes.contains('\0'))
        RaiseError(
            QStringLiteral("The file \"%1\" is not a text file (it is not UTF-8 text). Choose a .sql file "
                           "that holds an SQL statement.")
                .arg(shown));
    {
        const QSignalBlocker quiet(m_editor);
        m_editor->setText(text);
    }
    m_editor->setModified(m_pages->currentWidget() == m_sqlPage);
    m_executeOn = m_saveFileOn = m_clearOn = true;
    applyEnables();
    // The builder shows the statement and writes it back in its own words; a statement it cannot
    // show stays in the editor as loaded, with the error selected.
    QueryParseError error;
    bool accepted = false;
    try {
        accepted = m_builder->parseSql(text, &error);
    } catch (const std::exception &failure) {
        error.message = QString::fromUtf8(failure.what());
    }
    // On success the editor is rewritten with the builder's SQL and marked unmodified. On failure
    // it stays modified, and the SQL tab is shown with the error selected.
    if (accepted) {
        const QSignalBlocker quiet(m_editor);
        m_editor->setText(m_builder->sql());
        m_editor->setModified(false);
    } else {
        m_editor->setModified(true);
        m_pages->setCurrentWidget(m_sqlPage);
        reportParseError(error);
    }
}

// Asks first. On Yes, both the builder and the editor are cleared and all three flags are turned
// off.
void TFilterBuilderPage::ClearSQL()
{
    if (!askYesNo(window(), tr("Are you sure you want to clear all sql data?"), tr("Clear All SQL"),
                  gui::TFrmCustomDialogMsg::IconConfirmation))
        return;
    m_builder->clear();
    {
        const QSignalBlocker quiet(m_editor);
        m_editor->clear();
        m_editor->setModified(false);
    }
    m_executeOn = m_saveFileOn = m_clearOn = false;
    applyEnables();
}

// Loads the saved SQL into the editor, marks it modified, then tries the builder. On success the
// builder tab is made current with signals blocked, so pageChanged does not sync or parse again,
// and m_lastPage is set by hand. The editor then holds the builder's rewrite.
void TFilterBuilderPage::LoadInQueryBuilder()
{
    const QModelIndex current = m_filterGrid->currentIndex();
    if (!current.isValid())
        return;
    const QString sql = m_filterProxy->mapToSource(current).data(SavedFilters::SqlRole).toString();
    {
        const QSignalBlocker quiet(m_editor);
        m_editor->setText(sql);
    }
    m_editor->setModified(true);
    // An empty saved SQL leaves Execute, Save File and Clear disabled.
    m_executeOn = m_saveFileOn = m_clearOn = !sql.trimmed().isEmpty();
    QueryParseError error;
    bool accepted = false;
    try {
        accepted = m_builder->parseSql(sql, &error);
    } catch (const std::exception &failure) {
        error.message = QString::fromUtf8(failure.what());
    }
    if (!accepted) {
        // The filter stays as saved in the editor, where it can be mended.
        m_pages->setCurrentWidget(m_sqlPage);
        reportParseError(error);
        applyEnables();
        return;
    }
    {
        const QSignalBlocker quiet(m_pages);
        m_pages->setCurrentWidget(m_builderPage);
        m_lastPage = m_pages->currentIndex();
    }
    {
        const QSignalBlocker quiet(m_editor);
        m_editor->setText(m_builder->sql());
        m_editor->setModified(false);
    }
    m_clearOn = true;
    applyEnables();
}

void TFilterBuilderPage::DeleteSelectedFilter()
{
    const QModelIndex current = m_filterGrid->currentIndex();
    if (!current.isValid())
        return;
    // The ID is read through the proxy before the question is asked, so the filter removed is the
    // one that was current when the user was asked.
    const int id = m_filterProxy->mapToSource(current).data(SavedFilters::IdRole).toInt();
    if (!askYesNo(window(), tr("Are you sure you want to delete selected sql data?"), tr("Delete SQL Data"),
                  gui::TFrmCustomDialogMsg::IconWarning))
        return;
    m_filters.remove(id);
    applyEnables();
}

void TFilterBuilderPage::ClearAllFilters()
{
    if (!askYesNo(window(), tr("Are you sure you want to delete all sql data?"), tr("Delete All SQL Data"),
                  gui::TFrmCustomDialogMsg::IconWarning))
        return;
    // applyEnables then checks again whether any filter remains.
    m_filters.clear();
    applyEnables();
}

} // namespace quorvex::ui
