/*
 * Builds the main window's event view (a filter bar, one grid and its context-menu actions) and
 * runs every query through runQuery, which works out the :MachineName value, stores the parameters
 * and opens the grid without waiting for it. The grid's loaded, failed and progress signals end
 * the wait, fill the count pane and drive the progress bar. m_waiting ties the busy cursor set
 * when a query starts to the single restore in endWait. m_params keeps the last run's values for
 * refresh, report and export. Three process-wide hooks can replace the chart window, the row
 * export and the machine-name box.
 */
#include "ui/EventDataPage.h"

#include "foundation/LogZul.h"
#include "foundation/gui/BaseForms.h"
#include "reporting/ZulPpReport.h"
#include "reporting/gui/GridExport.h"
#include "reporting/gui/ReportDevices.h"
#include "store/SqlParameters.h"
#include "ui/EventInspectorForm.h"
#include "ui/ReportScope.h"
#include "ui/SavedFilters.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

// Function-local statics, one per process and shared by every page; an empty function means the
// built-in behaviour runs.
TEventDataPage::ChartHook &chartHook()
{
    static TEventDataPage::ChartHook hook;
    return hook;
}

TEventDataPage::SaveRowsHook &saveRowsHook()
{
    static TEventDataPage::SaveRowsHook hook;
    return hook;
}

TEventDataPage::ParameterPrompt &parameterPrompt()
{
    static TEventDataPage::ParameterPrompt prompt;
    return prompt;
}

const QString kMachineNameParameter = QStringLiteral("MachineName");

// A set prompt is used instead of the box. On cancel it returns false and leaves value as it was;
// on OK value holds what was typed.
bool askMachineName(QWidget *parent, QString &value)
{
    if (parameterPrompt())
        return parameterPrompt()(parent, value);
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("MachineNameInputBox"));
    box.setWindowTitle(QObject::tr("No Active machine Node!"));
    box.setLabelText(QObject::tr("Please enter a Value for the Machine name Parameter."));
    box.setInputMode(QInputDialog::TextInput);
    box.setTextValue(value);
    if (box.exec() != QDialog::Accepted)
        return false;
    value = box.textValue();
    return true;
}

} // namespace

// progress and eventCountPane are used later without a null check, so both must be valid.
TEventDataPage::TEventDataPage(store::TSessionDM &session, SavedFilters &filters, QProgressBar *progress,
                               QLabel *eventCountPane, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_filters(filters)
    , m_progress(progress)
    , m_eventCountPane(eventCountPane)
{
    setObjectName(QStringLiteral("tsData"));
    buildControls();
}

// If a query is still opening, this restores the override cursor, so the application's cursor
// stack stays balanced.
TEventDataPage::~TEventDataPage()
{
    endWait();
}

QList<gui::GridColumn> TEventDataPage::eventColumns()
{
    using Kind = gui::GridColumn::Kind;
    return {
        {QStringLiteral("EventLogName"), QStringLiteral("Event Log"), 120, true, Kind::Text},
        {QStringLiteral("GeneratedDate"), QStringLiteral("Gen. Date"), 75, true, Kind::Date},
        {QStringLiteral("GeneratedTime"), QStringLiteral("Time"), 81, true, Kind::Time},
        {QStringLiteral("EventID"), QStringLiteral("Event ID"), 64, true, Kind::Integer},
        {QStringLiteral("EventType"), QStringLiteral("Event Type"), 48, true, Kind::EventType},
        {QStringLiteral("EventCategory"), QStringLiteral("Event Category"), 100, true, Kind::Text},
        {QStringLiteral("SourceName"), QStringLiteral("Source Name"), 100, true, Kind::Text},
        {QStringLiteral("ComputerSource"), QStringLiteral("Computer Source"), 100, true, Kind::Text},
        {QStringLiteral("Message"), QStringLiteral("Message"), 220, true, Kind::Memo},
        {QStringLiteral("UserSID"), QStringLiteral("User SID"), 160, true, Kind::Text},
    };
}

QStringList TEventDataPage::requiredFields()
{
    return {QStringLiteral("ID"),
            QStringLiteral("EventLogName"),
            QStringLiteral("GeneratedDate"),
            QStringLiteral("GeneratedTime"),
            QStringLiteral("EventID"),
            QStringLiteral("EventType"),
            QStringLiteral("EventCategory"),
            QStringLiteral("SourceName"),
            QStringLiteral("ComputerSource"),
            QStringLiteral("Message"),
            QStringLiteral("UserSID")};
}

QString TEventDataPage::builtInFilterDescription()
{
    return tr("All events of this computer");
}

QString TEventDataPage::builtInFilterSql()
{
    return QStringLiteral("SELECT Events.ID, EventLogs.LogName AS EventLogName, Events.GeneratedDate,\n"
                          "  Events.GeneratedTime, Events.EventID, Events.EventType, Events.EventCategory,\n"
                          "  Events.SourceName, Events.ComputerSource, Events._Message AS Message,\n"
                          "  Events.UserSID\n"
                          "FROM Events\n"
                          "  INNER JOIN EventLogs ON Events.EventLogID = EventLogs.ID\n"
                          "  INNER JOIN Machines ON Events.MachineID = Machines.ID\n"
                          "WHERE Machines.MachineName = :MachineName");
}

void TEventDataPage::setChartHook(ChartHook hook)
{
    chartHook() = std::move(hook);
}

void TEventDataPage::setSaveRowsHook(SaveRowsHook hook)
{
    saveRowsHook() = std::move(hook);
}

void TEventDataPage::setParameterPrompt(ParameterPrompt prompt)
{
    parameterPrompt() = std::move(prompt);
}

// The filter box shows the SavedFilters model directly. It starts with no current row and stays
// disabled until TreeFocusChanged sees a machine node; refresh stays disabled until a query has
// run.
void TEventDataPage::buildControls()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 0);
    auto *label = new QLabel(tr("Pre-defined Filter:"), this);
    m_filterBox = new QComboBox(this);
    m_filterBox->setObjectName(QStringLiteral("lcFilters"));
    m_filterBox->setToolTip(tr("Select a pre-defined Filter"));
    m_filterBox->setModel(&m_filters);
    m_filterBox->setMinimumContentsLength(32);
    m_filterBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_filterBox->setPlaceholderText(tr("(choose a filter)"));
    m_filterBox->setCurrentIndex(-1);
    m_filterBox->setEnabled(false);
    label->setBuddy(m_filterBox);
    // activated is emitted only on a user's choice, so the setCurrentIndex(-1) calls in
    // TreeFocusChanged never run a query.
    connect(m_filterBox, &QComboBox::activated, this, &TEventDataPage::filterChosen);
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("spRefreshFilter"));
    m_refresh->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    m_refresh->setToolTip(tr("Refresh the events with the same filter"));
    m_refresh->setEnabled(false);
    connect(m_refresh, &QToolButton::clicked, this, &TEventDataPage::RefreshQuery);
    bar->addWidget(label);
    bar->addWidget(m_filterBox);
    bar->addWidget(m_refresh);
    bar->addStretch(1);
    layout->addLayout(bar);

    // The grid opens the session's database file itself and loads on its own thread.
    m_grid = new gui::TZulDbGrid(m_session.connection().databaseFile(), this);
    m_grid->setObjectName(QStringLiteral("Grid"));
    m_grid->setColumns(eventColumns());
    m_grid->setRequiredFields(requiredFields());
    m_grid->setRowHeight(32);
    // A time of day sorts within its date: the view opens in the order the events happened.
    m_grid->setSortWithin(QStringLiteral("GeneratedTime"), QStringLiteral("GeneratedDate"));
    m_grid->setFilterRowVisible(true);
    m_grid->sortBy(QStringLiteral("GeneratedTime"), Qt::AscendingOrder);
    m_grid->setEmptyText(tr("Click a computer in the tree to see its events."));
    layout->addWidget(m_grid, 1);
    connect(m_grid, &gui::TZulDbGrid::loaded, this, &TEventDataPage::onLoaded);
    connect(m_grid, &gui::TZulDbGrid::failed, this, &TEventDataPage::onFailed);
    connect(m_grid, &gui::TZulDbGrid::progress, this, &TEventDataPage::onProgress);
    // The selection decides whether "Save Selected Rows" is enabled.
    connect(m_grid, &gui::TZulDbGrid::selectionChanged, this, [this] {
        updateActions();
        Q_EMIT queryStateChanged();
    });
    // Opens the main-window inspector, which has no computer row; an empty record is ignored.
    connect(m_grid, &gui::TZulDbGrid::recordActivated, this, [this](const QVariantMap &record) {
        if (!record.isEmpty())
            TMainEventInspectorForm::Execute(window(), record);
    });

    m_chart = new QAction(tr("&Chart"), this);
    m_chart->setObjectName(QStringLiteral("aiChart"));
    m_saveAll = new QAction(tr("Save All Rows"), this);
    m_saveAll->setObjectName(QStringLiteral("aiSaveAllRows"));
    m_saveSelected = new QAction(tr("Save Selected Rows"), this);
    m_saveSelected->setObjectName(QStringLiteral("aiSaveSelectedRows"));
    // Exceptions from a command go to the application's handler and do not leave the Qt slot. The
    // viewport is repainted afterwards whether the command succeeded or not.
    auto run = [this](const std::function<void()> &command) {
        try {
            command();
        } catch (const std::exception &error) {
            gui::ApplicationHandleException(window(), error);
        }
        m_grid->view()->viewport()->update();
    };
    connect(m_chart, &QAction::triggered, this, [this, run] {
        run([this] {
            if (chartHook())
                chartHook()(*this);
            else
                reporting::gui::ChartGrid(*m_grid, window());
        });
    });
    // The two save actions share this; they differ only in selectedOnly.
    auto saveRows = [this, run](bool selectedOnly) {
        run([this, selectedOnly] {
            if (saveRowsHook())
                saveRowsHook()(*this, selectedOnly);
            else
                reporting::gui::SaveRows(*m_grid, window(), selectedOnly);
        });
    };
    connect(m_saveAll, &QAction::triggered, this, [saveRows] { saveRows(false); });
    connect(m_saveSelected, &QAction::triggered, this, [saveRows] { saveRows(true); });
    m_grid->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid->view(), &QWidget::customContextMenuRequested, this, &TEventDataPage::showGridMenu);
    updateActions();
}

// A null machine makes runQuery ask the focused-node source and then the user.
bool TEventDataPage::RunEventQuery(const QString &sql)
{
    return runQuery(sql, QString());
}

// Example: the SQL names :MachineName, machine is null and the focused-node source returns null
// (or none is set). The view closes and the box is shown; typing "srv1" yields "SRV1". A machine
// passed in or taken from the tree is used as it is, with no upper-casing.
bool TEventDataPage::runQuery(const QString &sql, QString machine)
{
    // The parameter's value first: cancelling its box leaves everything as it was, closed.
    QVariantList params;
    if (store::sqlHasParameter(sql, kMachineNameParameter)) {
        QString value = !machine.isNull() ? machine : m_focusedMachine ? m_focusedMachine() : QString();
        if (value.isNull()) {
            CloseQuery();
            if (!askMachineName(window(), value))
                return false;
            value = value.toUpper();
        }
        params = store::sqlParameterValues(sql, kMachineNameParameter, value);
    } else {
        // SQL without the parameter still gets a value list built from its text, with no name and
        // no value.
        params = store::sqlParameterValues(sql, QString(), QVariant());
    }
    // Stored before the grid opens, so RefreshQuery, Report and Export reuse exactly these values.
    m_params = params;
    Q_EMIT showRequested();
    // The cursor is pushed only once, even when a new query starts before the previous one has
    // loaded; endWait pops it once.
    if (!m_waiting) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_waiting = true;
    }
    m_eventCountPane->clear();
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    // open returns at once; onLoaded or onFailed follows later.
    m_grid->open(sql, m_params);
    m_refresh->setEnabled(true);
    updateActions();
    Q_EMIT queryStateChanged();
    return true;
}

// Does nothing until some SQL has been opened. It reuses m_params rather than asking again, so a
// later change of tree focus does not change the parameter value.
void TEventDataPage::RefreshQuery()
{
    if (m_grid->sql().isEmpty())
        return;
    if (!m_waiting) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        m_waiting = true;
    }
    m_eventCountPane->clear();
    m_progress->setTextVisible(true);
    m_grid->open(m_grid->sql(), m_params);
    updateActions();
    Q_EMIT queryStateChanged();
}

// m_shownMachine is kept for filterChosen. Refresh is disabled here and is enabled again only by
// runQuery.
void TEventDataPage::TreeFocusChanged(const QString &machineName)
{
    const bool machineNode = !machineName.isNull();
    m_shownMachine = machineName;
    m_refresh->setEnabled(false);
    m_filterBox->setEnabled(machineNode);
    if (!machineNode) {
        CloseQuery();
        return;
    }
    // Shows the placeholder; the saved filters' own current row still chooses the SQL.
    m_filterBox->setCurrentIndex(-1);
    // Without a saved filter the computer's events are shown all the same.
    const QString sql = m_filters.isEmpty() ? builtInFilterSql() : m_filters.currentSql();
    // A saved filter with blank SQL closes the view instead of running.
    if (sql.trimmed().isEmpty()) {
        CloseQuery();
        return;
    }
    runQuery(sql, machineName);
}

// row is a row of the SavedFilters model. Blank SQL leaves the current query as it is. A null
// m_shownMachine makes runQuery ask the tree or the user.
void TEventDataPage::filterChosen(int row)
{
    m_filters.setCurrentRow(row);
    const QString sql = m_filters.currentSql();
    if (!sql.trimmed().isEmpty())
        runQuery(sql, m_shownMachine);
}

void TEventDataPage::CloseQuery()
{
    m_grid->close();
    endWait();
    m_eventCountPane->clear();
    updateActions();
    Q_EMIT queryStateChanged();
}

// Example: 250 rows gives "Showing 250 Events...".
void TEventDataPage::onLoaded(qint64 rows)
{
    endWait();
    m_eventCountPane->setText(tr("Showing %1 Events...").arg(rows));
    updateActions();
    Q_EMIT queryStateChanged();
}

// The grid, cursor, count pane and actions are reset before the error is handed on, so the page is
// already consistent while the error is shown.
void TEventDataPage::onFailed(const QString &error)
{
    m_grid->close();
    endWait();
    m_eventCountPane->clear();
    updateActions();
    Q_EMIT queryStateChanged();
    gui::ApplicationHandleException(window(), Exception(error));
}

// Ignored once the wait has ended, so a progress signal arriving after loaded or failed does not
// refill the bar. repaint paints it at once.
void TEventDataPage::onProgress(int percent)
{
    if (!m_waiting)
        return;
    m_progress->setTextVisible(true);
    m_progress->setValue(percent);
    m_progress->repaint();
}

// Safe to call repeatedly: only the first call after a start restores the cursor and resets the
// bar.
void TEventDataPage::endWait()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    QApplication::restoreOverrideCursor();
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
}

bool TEventDataPage::queryOpen() const
{
    return m_grid->isOpen();
}

// A closed grid counts as having no rows and no selection.
bool TEventDataPage::queryHasRows() const
{
    return m_grid->isOpen() && !m_grid->isEmpty();
}

bool TEventDataPage::hasSelection() const
{
    return m_grid->isOpen() && m_grid->hasSelection();
}

void TEventDataPage::setBusy(bool busy)
{
    m_busy = busy;
    updateActions();
}

// While a scan runs, every action is off, whatever the grid holds.
void TEventDataPage::updateActions()
{
    m_chart->setEnabled(!m_busy && queryHasRows());
    m_saveAll->setEnabled(!m_busy && queryHasRows());
    m_saveSelected->setEnabled(!m_busy && hasSelection());
}

// The actions are refreshed first because the grid may have changed since the last signal. The
// position is in viewport coordinates, hence the mapping from the viewport.
void TEventDataPage::showGridMenu(const QPoint &pos)
{
    updateActions();
    QMenu menu(this);
    menu.addAction(m_chart);
    menu.addSeparator();
    menu.addActions({m_saveAll, m_saveSelected});
    menu.exec(m_grid->view()->viewport()->mapToGlobal(pos));
}

// The scope and the selection live on the stack for the whole call, so both end when printing
// returns or throws. The report reruns the last SQL with m_params against the session's database
// file.
void TEventDataPage::Report(bool selectedOnly)
{
    try {
        ReportScope scope(m_grid, false);
        reporting::GridSelection<gui::TZulDbGrid> selection(*m_grid);
        reporting::gui::printEventReport(window(), m_grid->sql(), m_params,
                                         m_session.connection().databaseFile(), &selection, selectedOnly,
                                         reporting::ReportLayout::rbEventData);
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(window(), error);
    }
}

// Same as Report, with a scope flag of true and the export path.
void TEventDataPage::Export(bool selectedOnly)
{
    try {
        ReportScope scope(m_grid, true);
        reporting::GridSelection<gui::TZulDbGrid> selection(*m_grid);
        reporting::gui::exportEventReport(window(), m_grid->sql(), m_params,
                                          m_session.connection().databaseFile(), &selection, selectedOnly,
                                          reporting::ReportLayout::rbEventData);
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(window(), error);
    }
}

} // namespace quorvex::ui
