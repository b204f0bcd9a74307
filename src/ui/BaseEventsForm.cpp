/*
 * Builds an event list dialog around a database grid. The grid has fixed event columns and is
 * grouped by machine. A status bar shows the record count and the query progress. Report, export,
 * save and close actions are shared by the menu bar, the tool bar and the grid's pop-up menu. The
 * grid's selection, load and failure signals all feed UpdateActionStates, so commands are enabled
 * only while rows are loaded and, for the selected variants, selected. Report and save commands go
 * through process-wide hooks that fall back to the reporting module when empty, and both show any
 * exception. Subclasses add controls through searchArea and override inspect for row activation.
 */
#include "ui/BaseEventsForm.h"

#include "foundation/gui/ErrorHandler.h"
#include "reporting/ZulPpReport.h"
#include "reporting/gui/GridExport.h"
#include "reporting/gui/ReportDevices.h"
#include "ui/EventInspectorForm.h"
#include "ui/ReportScope.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

// A function-local static shared by every window; an empty hook means the built-in event report.
TBaseEventsForm::ReportHook &reportHook()
{
    static TBaseEventsForm::ReportHook hook;
    return hook;
}

// The event report of the window's rows, grouped by computer and log.
void printOrExport(TBaseEventsForm &form, bool exporting, bool selectedOnly)
{
    // The report receives the grid's SQL text and parameters, the database file, and a selection
    // adapter over the grid for the selected-only case.
    gui::TZulDbGrid &grid = *form.Grid();
    reporting::GridSelection<gui::TZulDbGrid> selection(grid);
    if (exporting)
        reporting::gui::exportEventReport(&form, grid.sql(), grid.params(), form.databaseFile(), &selection,
                                          selectedOnly);
    else
        reporting::gui::printEventReport(&form, grid.sql(), grid.params(), form.databaseFile(), &selection,
                                         selectedOnly);
}

// Same pattern as the report hook; empty means reporting::gui::SaveRows.
TBaseEventsForm::SaveRowsHook &saveRowsHook()
{
    static TBaseEventsForm::SaveRowsHook hook;
    return hook;
}

} // namespace

void TBaseEventsForm::setReportHook(ReportHook hook)
{
    // Moving an empty function in restores the default, because runReport tests the hook for
    // emptiness on every call.
    reportHook() = std::move(hook);
}

bool TBaseEventsForm::hasReportHook()
{
    return true; // the event report unless a test put its own in its place
}

void TBaseEventsForm::setSaveRowsHook(SaveRowsHook hook)
{
    saveRowsHook() = std::move(hook);
}

QList<gui::GridColumn> TBaseEventsForm::eventColumns()
{
    using Kind = gui::GridColumn::Kind;
    // The fourth field is false only for ID and MachineName; MachineName is also the group field
    // the constructor sets.
    return {
        {QStringLiteral("ID"), QStringLiteral("ID"), 60, false, Kind::Integer},
        {QStringLiteral("MachineName"), QStringLiteral("Machine"), 120, false, Kind::Text},
        {QStringLiteral("EventLogName"), QStringLiteral("Event Log"), 120, true, Kind::Text},
        {QStringLiteral("GeneratedDate"), QStringLiteral("Date"), 80, true, Kind::Date},
        {QStringLiteral("GeneratedTime"), QStringLiteral("Time"), 70, true, Kind::Time},
        {QStringLiteral("EventID"), QStringLiteral("Event ID"), 64, true, Kind::Integer},
        {QStringLiteral("EventType"), QStringLiteral("Type"), 124, true, Kind::EventType},
        {QStringLiteral("EventCategory"), QStringLiteral("Category"), 100, true, Kind::Text},
        {QStringLiteral("SourceName"), QStringLiteral("Source"), 120, true, Kind::Text},
        {QStringLiteral("ComputerSource"), QStringLiteral("Computer Source"), 120, true, Kind::Text},
        {QStringLiteral("Message"), QStringLiteral("Message"), 320, true, Kind::Memo},
        {QStringLiteral("UserSID"), QStringLiteral("User SID"), 160, true, Kind::Text},
    };
}

TBaseEventsForm::TBaseEventsForm(QWidget *owner, const QString &databaseFile)
    : TZulBaseWndParentOwnerForm(owner)
    , m_databaseFile(databaseFile)
    , m_header(new gui::HeaderBand(this))
    , m_searchArea(new QVBoxLayout)
    , m_grid(new gui::TZulDbGrid(databaseFile, this))
    , m_statusBar(new QStatusBar(this))
    , m_recordPane(new QLabel(this))
    , m_progressPane(new QProgressBar(this))
{
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    resize(900, 600);
    m_grid->setObjectName(QStringLiteral("Grid"));
    m_grid->setColumns(eventColumns());
    m_grid->setSortWithin(QStringLiteral("GeneratedTime"), QStringLiteral("GeneratedDate"));
    m_grid->setGroupField(QStringLiteral("MachineName"), QStringLiteral("Machine"));
    // The custom policy sends right-clicks to showGridMenu through customContextMenuRequested.
    m_grid->view()->setContextMenuPolicy(Qt::CustomContextMenu);

    m_recordPane->setObjectName(QStringLiteral("RecordPane"));
    m_recordPane->setMinimumWidth(120);
    m_progressPane->setObjectName(QStringLiteral("ProgressPane"));
    m_progressPane->setRange(0, 100);
    m_progressPane->setValue(0);
    m_progressPane->setTextVisible(false);
    m_progressPane->setFixedWidth(160);
    // Permanent widgets sit at the right of the status bar and are not covered by the status tips
    // the actions show.
    m_statusBar->addPermanentWidget(m_recordPane);
    m_statusBar->addPermanentWidget(m_progressPane);

    // The actions must exist before the menu bar, the tool bar and the connections below refer to
    // them.
    buildActions();

    auto *menuBar = new QMenuBar(this);
    QMenu *file = menuBar->addMenu(tr("&File"));
    file->addActions({aiReporting, aiReportSelected});
    file->addSeparator();
    file->addActions({aiExporting, aiExportSelected});
    file->addSeparator();
    file->addAction(aiClose);
    auto *toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolBar->addActions({aiReporting, aiReportSelected});
    toolBar->addSeparator();
    toolBar->addActions({aiExporting, aiExportSelected});
    toolBar->addSeparator();
    toolBar->addAction(aiClose);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setMenuBar(menuBar);
    layout->addWidget(m_header);
    // The header band is in the layout but hidden until a subclass shows it.
    m_header->hide();
    layout->addWidget(toolBar);
    m_searchArea->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_searchArea);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_statusBar);

    connect(m_grid, &gui::TZulDbGrid::selectionChanged, this, &TBaseEventsForm::UpdateActionStates);
    connect(m_grid, &gui::TZulDbGrid::loaded, this, &TBaseEventsForm::UpdateActionStates);
    connect(m_grid, &gui::TZulDbGrid::failed, this, &TBaseEventsForm::UpdateActionStates);
    // The text is hidden at 0, so an idle bar shows no percentage.
    connect(m_grid, &gui::TZulDbGrid::progress, this, [this](int percent) {
        m_progressPane->setValue(percent);
        m_progressPane->setTextVisible(percent > 0);
    });
    connect(m_grid, &gui::TZulDbGrid::recordActivated, this, &TBaseEventsForm::inspect);
    connect(m_grid->view(), &QWidget::customContextMenuRequested, this, &TBaseEventsForm::showGridMenu);
    setRecordCount(0);
    // Sets the starting states; with no rows yet, every command except Close is disabled.
    UpdateActionStates();
}

void TBaseEventsForm::buildActions()
{
    auto make = [this](const char *name, const QString &text, const QString &tip,
                       QStyle::StandardPixmap icon) {
        auto *action = new QAction(style()->standardIcon(icon), text, this);
        action->setObjectName(QLatin1String(name));
        action->setStatusTip(tip);
        return action;
    };
    aiReporting = make("aiReporting", tr("&Report"), tr("Print all the rows as an event report"),
                       QStyle::SP_FileDialogInfoView);
    aiReportSelected = make("aiReportSelected", tr("&Report Selected"),
                            tr("Print the selected rows as an event report"), QStyle::SP_FileDialogListView);
    aiExporting = make("aiExporting", tr("&Export"), tr("Export all the rows as an event report file"),
                       QStyle::SP_DialogSaveButton);
    aiExportSelected = make("aiExportSelected", tr("&Export Selected"),
                            tr("Export the selected rows as an event report file"), QStyle::SP_DriveFDIcon);
    aiClose = make("aiClose", tr("&Close"), tr("Close this window"), QStyle::SP_DialogCloseButton);
    aiSaveSelectedRows = make("aiSaveSelectedRows", tr("&Save Selected Rows"),
                              tr("Save the selected rows to a file"), QStyle::SP_DialogSaveButton);
    aiSaveAllRows = make("aiSaveAllRows", tr("S&ave All Rows"), tr("Save all the rows to a file"),
                         QStyle::SP_DialogSaveButton);
    mnuSaveAs = new QMenu(tr("Save &As"), this);
    mnuSaveAs->setObjectName(QStringLiteral("mnuSaveAs"));
    mnuSaveAs->addActions({aiSaveSelectedRows, aiSaveAllRows});

    // Each action passes its own pair. For example, aiExportSelected calls runReport(true, true),
    // and aiReporting calls runReport(false, false).
    connect(aiReporting, &QAction::triggered, this, [this] { runReport(false, false); });
    connect(aiReportSelected, &QAction::triggered, this, [this] { runReport(false, true); });
    connect(aiExporting, &QAction::triggered, this, [this] { runReport(true, false); });
    connect(aiExportSelected, &QAction::triggered, this, [this] { runReport(true, true); });
    connect(aiClose, &QAction::triggered, this, &QWidget::close);
    connect(aiSaveSelectedRows, &QAction::triggered, this, [this] { saveRows(true); });
    connect(aiSaveAllRows, &QAction::triggered, this, [this] { saveRows(false); });
}

void TBaseEventsForm::UpdateActionStates()
{
    // Rows count only when the grid is open, has finished loading and is not empty. During a load
    // every command but Close is off, and the loaded and failed signals re-evaluate.
    const bool rows = m_grid->isOpen() && !m_grid->isLoading() && !m_grid->isEmpty();
    const bool selection = rows && m_grid->hasSelection();
    const bool reports = hasReportHook();
    aiReporting->setEnabled(reports && rows);
    aiReportSelected->setEnabled(reports && selection);
    aiExporting->setEnabled(reports && rows);
    aiExportSelected->setEnabled(reports && selection);
    // Disabling the sub-menu also greys its entry in the pop-up menu, while each save action keeps
    // its own rule.
    mnuSaveAs->setEnabled(rows);
    aiSaveSelectedRows->setEnabled(selection);
    aiSaveAllRows->setEnabled(rows);
}

void TBaseEventsForm::runReport(bool exporting, bool selectedOnly)
{
    try {
        // Exports show the hourglass; printing has its own dialogs.
        ReportScope scope(m_grid, exporting);
        if (reportHook())
            reportHook()(*this, exporting, selectedOnly);
        else
            printOrExport(*this, exporting, selectedOnly);
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error);
    }
}

void TBaseEventsForm::saveRows(bool selectedOnly)
{
    try {
        if (saveRowsHook())
            saveRowsHook()(*this, selectedOnly);
        else
            reporting::gui::SaveRows(*m_grid, this, selectedOnly);
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error);
    }
    // Runs after a failure as well, so the commands reflect the grid as it now is.
    UpdateActionStates();
}

void TBaseEventsForm::showGridMenu(const QPoint &pos)
{
    QMenu menu(this);
    menu.addActions({aiReporting, aiReportSelected});
    menu.addSeparator();
    menu.addActions({aiExporting, aiExportSelected});
    menu.addSeparator();
    menu.addMenu(mnuSaveAs);
    menu.addSeparator();
    menu.addAction(aiClose);
    // For a scroll area the signal's position is relative to the viewport, hence the viewport's
    // mapToGlobal. exec blocks until the menu closes, and the chosen action runs through its own
    // connection.
    menu.exec(m_grid->view()->viewport()->mapToGlobal(pos));
}

// For example, a count of 0 shows "Records: 0".
void TBaseEventsForm::setRecordCount(qint64 count)
{
    m_recordPane->setText(tr("Records: %1").arg(count));
}

void TBaseEventsForm::AfterShow()
{
    // A newly shown window starts at zero until a count is set again.
    setRecordCount(0);
}

void TBaseEventsForm::inspect(const QVariantMap &record)
{
    // An empty record opens no inspector.
    if (record.isEmpty())
        return;
    TEventInspectorForm::Execute(this, record);
}

void TBaseEventsForm::reject()
{
    // Esc or the close box: the window goes for good.
    TZulBaseWndParentOwnerForm::reject();
    // Closing a dialog also goes through reject, so the close action, Esc and the close box all
    // end here. deleteLater lets the current event finish before the window is destroyed.
    deleteLater();
}

} // namespace quorvex::ui
