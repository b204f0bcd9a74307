/*
 * Builds the main window's frame and runs its start work. The constructor creates the actions,
 * menus, tool bar, status bar and a horizontal splitter: on the left are tab pages for the
 * computer tree, settings and alerts, and on the right are tab pages for the event data and the
 * filter builder. It then restores the saved placement. The database is opened only by startWork,
 * which AfterShow calls on the first showing; if that fails, the window stays open with
 * m_databaseOpen false. Pages and the ScanControl report changes back through signals wired to
 * UpdateActionStates and UpdateBusyState, and most commands run through runCommand. Closing saves
 * the options first and keeps the window open when that fails.
 */
#include "ui/MainForm.h"

#include "foundation/LogZul.h"
#include "foundation/Version.h"
#include "foundation/gui/CustomDialogMsg.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/StatusPanes.h"
#include "liveupdate/gui/LiveUpdateMenu.h"
#include "platform/Platform.h"
#include "store/DatabaseLocation.h"
#include "ui/AboutDialog.h"
#include "ui/AlertsPage.h"
#include "ui/ComputerTreePane.h"
#include "ui/EventDataPage.h"
#include "ui/EventLogsPage.h"
#include "ui/FilterBuilderPage.h"
#include "ui/HelpBrowser.h"
#include "ui/MachineTreeList.h"
#include "ui/OptionsInspector.h"
#include "ui/SavedFilters.h"
#include "ui/ScanControl.h"
#include "ui/wizard/Wizardform.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QSqlQuery>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

namespace quorvex::ui {

namespace {

// Where the main window's failures go: the application's error handler, which shows them.
void showStartError(QWidget *window, const std::exception &error)
{
    gui::ApplicationHandleException(window, error);
}

// What the tab pages put around the options inspector.
constexpr int kPageFrame = 16;

} // namespace

// Build order matters: the menus and tool bar look actions up by name, so buildActions runs first.
// The progress bar and event count label exist before the panes that are handed them.
TMainForm::TMainForm(store::TSessionDM &session, QWidget *parent)
    : gui::ZulMainWindow(parent)
    , m_session(session)
    , m_savedForm(new gui::TSavedForm(this))
    , m_dialogs(defaultMainFormDialogs())
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(tr("Quorvane - Capture EventLogs in Network"));
    setMinimumSize(850, 600);

    buildActions();
    buildMenus();
    // Created here but configured in buildStatusBar, because ComputerTreePane and TEventDataPage
    // take these pointers while the panes are built.
    m_progress = new QProgressBar;
    m_eventCountPane = new QLabel;
    buildToolBar();
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("Splitter"));
    m_splitter->setChildrenCollapsible(false);
    // The computer pane comes first because buildEventPane connects to m_computerPane's nodeShown
    // signal.
    m_splitter->addWidget(buildComputerPane());
    m_splitter->addWidget(buildEventPane());
    m_splitter->setStretchFactor(1, 1);
    // The base width is the options inspector's preferred width plus the page frame, clamped to
    // 300..425. For example, 350 gives 366 and 450 gives 425. It depends on the options inspector
    // existing once the computer pane with its settings pages has been built.
    m_leftBase = std::clamp(m_optionsInspector->preferredWidth() + kPageFrame, 300, 425);
    // At the minimum width of 850 the extra term is zero, so the left pane starts at exactly
    // m_leftBase.
    shareSplitter(850);
    // After the first drag, resizeEvent stops re-sharing, so the user's split survives window
    // resizes.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { m_userSplit = true; });
    setCentralWidget(m_splitter);
    // Must follow buildComputerPane: the status bar connects to m_computerPane, and the
    // ScanControl it creates gates its automatic runs on the tree.
    buildStatusBar();
    // The tree's context menu reuses the window's named actions and asks IsBusy each time it
    // evaluates its items.
    m_computerPane->setDeleteAction(action(QStringLiteral("aiMachineTreeDeleteSelection")));
    m_computerPane->buildContextMenu([this](const QString &name) { return action(name); },
                                     [this] { return IsBusy(); });
    // The window starts at its minimum size; ownerLoaded below may then apply a saved placement.
    resize(850, 600);

    m_savedForm->Section = QStringLiteral("MainForm_Positions");
    m_savedForm->SavedName = QStringLiteral("MainForm");
    try {
        // A failure to read the saved placement is reported, and construction continues with the
        // default size.
        m_savedForm->ownerLoaded();
    } catch (const std::exception &error) {
        showStartError(this, error);
    }
}

TMainForm::~TMainForm()
{
    // Override cursors stack in QApplication, so one is restored only when this window set one, to
    // keep the stack balanced.
    if (m_cursorBusy)
        QApplication::restoreOverrideCursor();
}

void TMainForm::shareSplitter(int width)
{
    // Wide enough for the options whole at the smallest size, and a quarter of any width beyond.
    const int left = m_leftBase + std::max(0, width - minimumWidth()) / 4;
    // Example: with base 366, minimum 850 and width 1250, left is 366 + 400/4 = 466 and right is
    // 784. Below the minimum the left pane keeps its base, and the right pane never gets less than
    // 1.
    m_splitter->setSizes({left, std::max(1, width - left)});
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    // The base class handles the resize before the split is recomputed from the splitter's current
    // width.
    gui::ZulMainWindow::resizeEvent(event);
    // Until the user moves the splitter, the left pane keeps its share of the window.
    if (!m_userSplit)
        shareSplitter(m_splitter->width());
}

void TMainForm::setDialogs(std::unique_ptr<MainFormDialogs> dialogs)
{
    // A null argument falls back to the default set, so m_dialogs is never left empty.
    m_dialogs = dialogs ? std::move(dialogs) : defaultMainFormDialogs();
}

ui::MachineTreeList *TMainForm::MachineTreeList() const
{
    return m_computerPane->tree();
}

QMenu *TMainForm::TreeContextMenu() const
{
    return m_computerPane->contextMenu();
}

// Builds the four top-level menus. They are kept in m_mainMenus so the window's busy handling can
// reach them.
void TMainForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(tr("&File"));
    QAction *reset = file->addAction(tr("Reset Dialogs State"));
    reset->setObjectName(QStringLiteral("aiResetDialogsState"));
    reset->setStatusTip(tr("Display again the messages hidden with \"don't display again\""));
    connect(reset, &QAction::triggered, this, [] { gui::ResetDialogsState(); });
    file->addSeparator();
    QAction *exitApp = file->addAction(tr("&Exit Application"));
    // Goes through closeEvent, so the options are saved (or the close refused) as for any other
    // close.
    connect(exitApp, &QAction::triggered, this, &QWidget::close);
    QMenu *wizards = bar->addMenu(tr("&Wizards"));
    wizards->addAction(action(QStringLiteral("aiCaptureWizard")));
    QMenu *liveUpdate = bar->addMenu(tr("&Live Update"));
    // TLiveUpdate is handed the empty menu and is responsible for its commands.
    m_liveUpdate = new liveupdate::gui::TLiveUpdate(liveUpdate, this);
    QMenu *help = bar->addMenu(tr("&Help"));
    help->addAction(action(QStringLiteral("aiHelpOnline")));
    help->addSeparator();
    help->addAction(action(QStringLiteral("aiAbout")));
    m_mainMenus = {file, wizards, liveUpdate, help};
}

void TMainForm::buildToolBar()
{
    QToolBar *toolBar = addToolBar(tr("Tool Bar"));
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->setIconSize(QSize(24, 24));
    // setMenu comes before addAction so the tool button is created with its drop-down. The popup
    // mode is set afterwards because widgetForAction finds the button only once the action is on
    // the bar.
    auto addButton = [&](QAction *action, QStyle::StandardPixmap icon, QMenu *dropDown,
                         QToolButton::ToolButtonPopupMode mode) {
        action->setIcon(style()->standardIcon(icon));
        if (dropDown)
            action->setMenu(dropDown);
        toolBar->addAction(action);
        if (dropDown)
            if (auto *tool = qobject_cast<QToolButton *>(toolBar->widgetForAction(action)))
                tool->setPopupMode(mode);
    };

    auto *scanNetwork = new QAction(tr("Scan Network"), this);
    scanNetwork->setObjectName(QStringLiteral("btnScanNetwork"));
    scanNetwork->setStatusTip(tr("Scan the network for computers and their event logs"));
    auto *scanMenu = new QMenu(this);
    buildScanMenu(scanMenu);
    // The button's own action shows the scan commands, as its arrow does.
    connect(scanNetwork, &QAction::triggered, this, [toolBar, scanNetwork] {
        if (auto *tool = qobject_cast<QToolButton *>(toolBar->widgetForAction(scanNetwork)))
            tool->showMenu();
    });
    auto *addComputers = new QAction(tr("Add Computer(s)"), this);
    addComputers->setObjectName(QStringLiteral("btnAddComputers"));
    addComputers->setToolTip(tr("Add Machine(s)"));
    // The tool bar button only forwards to the tree's add-machines action.
    connect(addComputers, &QAction::triggered, action(QStringLiteral("aiMachineTreeAddMachines")),
            &QAction::trigger);
    // "Report" and "Export" print or export the rows of the event view: all, or the selection.
    auto queryAction = [this](const char *name, const QString &text, const QString &hint,
                              void (TEventDataPage::*command)(bool), bool selectedOnly) {
        auto *action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        action->setToolTip(hint.isEmpty() ? text : hint);
        action->setStatusTip(hint);
        connect(action, &QAction::triggered, this,
                [this, command, selectedOnly] { (m_dataPage->*command)(selectedOnly); });
        // Collected for the Report/Export enable rules (open query with rows, no scan running).
        m_queryActions << action;
        return action;
    };
    QAction *aiReport =
        queryAction("aiReport", tr("Report"), tr("Report to printer"), &TEventDataPage::Report, false);
    QAction *aiReportSelected =
        queryAction("aiReportSelected", tr("Report Selected"), QString(), &TEventDataPage::Report, true);
    QAction *aiExport =
        queryAction("aiExport", tr("Export"), tr("Export to file"), &TEventDataPage::Export, false);
    QAction *aiExportSelected =
        queryAction("aiExportSelected", tr("Export Selected"), QString(), &TEventDataPage::Export, true);
    auto *report = new QAction(tr("Report"), this);
    report->setObjectName(QStringLiteral("btnReport"));
    report->setToolTip(tr("Report to printer"));
    // Clicking the body runs the all-rows variant; the drop-down also offers the selected-rows
    // one.
    connect(report, &QAction::triggered, aiReport, &QAction::trigger);
    auto *reportMenu = new QMenu(this);
    reportMenu->addActions({aiReport, aiReportSelected});
    auto *exportRows = new QAction(tr("Export"), this);
    exportRows->setObjectName(QStringLiteral("btnExport"));
    exportRows->setToolTip(tr("Export to file"));
    connect(exportRows, &QAction::triggered, aiExport, &QAction::trigger);
    auto *exportMenu = new QMenu(this);
    exportMenu->addActions({aiExport, aiExportSelected});
    auto *advancedFind = new QAction(tr("Advanced Find"), this);
    advancedFind->setObjectName(QStringLiteral("btnAdvancedFind"));
    advancedFind->setToolTip(tr("Find events by their fields"));
    connect(advancedFind, &QAction::triggered, this, &TMainForm::AdvancedFind);
    m_displayAlerts = new QAction(tr("Display Alerts"), this);
    m_displayAlerts->setObjectName(QStringLiteral("btnDisplayAlerts"));
    m_displayAlerts->setToolTip(tr("Show the alert catalogs"));
    connect(m_displayAlerts, &QAction::triggered, this, [this] { runCommand([this] { DisplayAlerts(); }); });
    // Buttons of this window's own commands, whose state follows the busy state.
    m_busyButtons = {scanNetwork, addComputers, advancedFind, m_displayAlerts};
    m_queryButtons = {report, exportRows};

    auto *wizard = new QAction(tr("Wizard"), this);
    wizard->setObjectName(QStringLiteral("btnWizard"));
    wizard->setToolTip(tr("Capture EventLogs via Wizard"));
    QAction *captureWizard = action(QStringLiteral("aiCaptureWizard"));
    connect(wizard, &QAction::triggered, captureWizard, &QAction::trigger);
    // The Wizard button mirrors aiCaptureWizard's enabled state, both on later changes and now on
    // the next line.
    connect(captureWizard, &QAction::enabledChanged, wizard, &QAction::setEnabled);
    wizard->setEnabled(captureWizard->isEnabled());
    // The order of these calls, not the order the actions were created in, sets the buttons'
    // left-to-right order.
    addButton(wizard, QStyle::SP_FileDialogContentsView, nullptr, QToolButton::DelayedPopup);
    addButton(scanNetwork, QStyle::SP_BrowserReload, scanMenu, QToolButton::MenuButtonPopup);
    addButton(addComputers, QStyle::SP_FileDialogNewFolder, nullptr, QToolButton::DelayedPopup);
    addButton(m_displayAlerts, QStyle::SP_MessageBoxWarning, nullptr, QToolButton::DelayedPopup);
    addButton(advancedFind, QStyle::SP_FileDialogDetailedView, nullptr, QToolButton::DelayedPopup);
    addButton(report, QStyle::SP_FileDialogInfoView, reportMenu, QToolButton::MenuButtonPopup);
    addButton(exportRows, QStyle::SP_DialogSaveButton, exportMenu, QToolButton::MenuButtonPopup);
}

QWidget *TMainForm::buildComputerPane()
{
    m_leftPages = new QTabWidget(this);
    m_leftPages->setObjectName(QStringLiteral("pgcLeft"));
    m_leftPages->setUsesScrollButtons(false); // all three tabs stay readable: the pane keeps their width
    m_computerPane = new ComputerTreePane(m_session, m_progress);
    // Any change to the tree re-evaluates the enable rules of the actions.
    connect(m_computerPane, &ComputerTreePane::treeChanged, this, &TMainForm::UpdateActionStates);
    m_leftPages->addTab(m_computerPane, tr("Available Computers"));
    m_leftPages->addTab(buildSettingsPages(), tr("Settings"));
    m_alertsPage = new TAlertsPage(m_session);
    m_leftPages->addTab(m_alertsPage, tr("Alerts"));
    return m_leftPages;
}

QWidget *TMainForm::buildEventPane()
{
    m_rightPages = new QTabWidget(this);
    m_rightPages->setObjectName(QStringLiteral("pgcRight"));
    m_savedFilters = new SavedFilters(m_session, this);
    m_dataPage = new TEventDataPage(m_session, *m_savedFilters, m_progress, m_eventCountPane);
    // The callback asks the computer pane at call time, so it always reflects the currently
    // focused machine.
    m_dataPage->setFocusedMachineSource([this] { return m_computerPane->focusedMachineName(); });
    connect(m_dataPage, &TEventDataPage::showRequested, this,
            [this] { m_rightPages->setCurrentWidget(m_dataPage); });
    connect(m_dataPage, &TEventDataPage::queryStateChanged, this, &TMainForm::UpdateActionStates);
    connect(m_computerPane, &ComputerTreePane::nodeShown, this, [this](QTreeWidgetItem *node) {
        // Kinds 2 and 3 are computers; providers (0), domains (1) or no node send an empty name to
        // the data page.
        const bool machine = node && MachineTreeList::imageIndex(node) >= kindUnreachable;
        m_dataPage->TreeFocusChanged(machine ? node->text(0) : QString());
    });
    m_filterBuilderPage = new TFilterBuilderPage(m_session, *m_savedFilters, *m_dataPage);
    connect(m_filterBuilderPage, &TFilterBuilderPage::message, this,
            [this](const QString &text) { m_messagePane->setCaption(text); });
    m_rightPages->addTab(m_dataPage, tr("Data"));
    m_rightPages->addTab(m_filterBuilderPage, tr("Filter Builder"));
    // Set before currentChanged is connected, so building the tabs never calls Entered.
    m_rightPages->setCurrentWidget(m_dataPage);
    connect(m_rightPages, &QTabWidget::currentChanged, this, [this] {
        // Entered runs only when the user actually switches to the filter builder of a shown
        // window with an open database.
        if (m_rightPages->currentWidget() == m_filterBuilderPage && isVisible() && m_databaseOpen)
            m_filterBuilderPage->Entered();
    });
    return m_rightPages;
}

void TMainForm::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    m_cancelPane = new gui::TThreadMenuCancelStatusPane;
    m_cancelPane->setObjectName(QStringLiteral("CancelPane"));
    m_cancelPane->setFixedWidth(100);
    m_cancelPane->setAlignment(Qt::AlignCenter);
    connect(m_computerPane, &ComputerTreePane::eventCountChanged, m_cancelPane,
            &gui::TThreadMenuCancelStatusPane::setCaption);
    auto glyph = [](const QString &name) {
        auto *pane = new QLabel;
        pane->setObjectName(name);
        pane->setFixedWidth(22);
        pane->setAlignment(Qt::AlignCenter);
        return pane;
    };
    m_progress->setObjectName(QStringLiteral("ProgressBar"));
    m_progress->setFixedWidth(165);
    m_progress->setToolTip(tr("Progress"));
    m_progress->setStatusTip(tr("Progress Meter"));
    // The bar works in percent; no text is drawn on it.
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    m_progress->setValue(0);
    m_eventCountPane->setObjectName(QStringLiteral("EventCountPane"));
    m_eventCountPane->setFixedWidth(172);
    m_eventCountPane->setAlignment(Qt::AlignCenter);
    // The event count is drawn in blue by changing only the label's WindowText role.
    QPalette blue = m_eventCountPane->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    m_eventCountPane->setPalette(blue);
    m_messagePane = new gui::TCustomDrawStatusPane;
    m_messagePane->setObjectName(QStringLiteral("MessagePane"));
    // The pane takes the rest of the width whatever its text: a scan's step texts must not make
    // the status bar lay out (and the window repaint) at every step.
    m_messagePane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_detailsButton = new QToolButton;
    m_detailsButton->setObjectName(QStringLiteral("btnScanDetails"));
    m_detailsButton->setText(tr("Details..."));
    m_detailsButton->setAutoRaise(true);
    m_detailsButton->setToolTip(tr("What the last scan could not read, and why"));

    // Widgets appear left to right in the order added. Only the message pane has stretch 1, taking
    // the remaining width.
    bar->addWidget(m_cancelPane);
    QLabel *fetchGlyph = glyph(QStringLiteral("AutoFetchStatus"));
    QLabel *updateGlyph = glyph(QStringLiteral("AutoUpdateStatus"));
    bar->addWidget(fetchGlyph);
    bar->addWidget(updateGlyph);
    bar->addWidget(m_progress);
    bar->addWidget(m_eventCountPane);
    bar->addWidget(m_messagePane, 1);
    bar->addWidget(m_detailsButton);
    // The ScanControl needs every pane above, so it is built last; it also drives the two status
    // glyphs.
    buildScanControl(fetchGlyph, updateGlyph);

    connect(m_cancelPane, &gui::TThreadMenuCancelStatusPane::OnTerminateNormalClick, this,
            [this] { runCommand([this] { TerminateNormal(); }); });
    connect(m_cancelPane, &gui::TThreadMenuCancelStatusPane::OnTerminateHardClick, this,
            [this] { runCommand([this] { TerminateHard(); }); });
}

void TMainForm::buildScanControl(QLabel *fetchGlyph, QLabel *updateGlyph)
{
    ScanControl::Panes panes;
    panes.message = m_messagePane;
    panes.progress = m_progress;
    panes.autoFetchGlyph = fetchGlyph;
    panes.autoUpdateGlyph = updateGlyph;
    panes.details = m_detailsButton;
    m_scans = new ScanControl(m_session, UserPrefs(), panes, this);
    // Automatic runs are held back while the computer pane is deleting nodes.
    m_scans->setAutoRunGate([this] { return !m_computerPane->isDeleting(); });
    connect(m_scans, &ScanControl::busyChanged, this, &TMainForm::UpdateBusyState);
    connect(m_scans, &ScanControl::runEnded, this, &TMainForm::runEnded);
    connect(m_scans, &ScanControl::completed, this, &TMainForm::scanCompleted);
    connect(m_scans, &ScanControl::eventLogsPageWanted, this, &TMainForm::showEventLogsPage);
    // The alert catalog being shown or closed changes which actions are enabled.
    connect(m_scans, &ScanControl::alertCatalogShown, this, &TMainForm::UpdateActionStates);
    connect(m_scans, &ScanControl::alertCatalogClosed, this, &TMainForm::UpdateActionStates);
}

void TMainForm::AfterShow()
{
    // The start work runs for the first showing only; a window restored later is not restarted.
    if (m_started)
        return;
    m_started = true;
    try {
        startWork();
    } catch (const std::exception &error) {
        showStartError(this, error); // the window stays open without a database
    }
    // Runs even after a failed start, so the actions reflect a window without a database.
    UpdateActionStates();
    // Live update settings are applied on every first start, whether or not the database opened.
    runCommand([this] { m_liveUpdate->ApplySettings(); });
    // After the start work has returned, so that the window is complete behind the question.
    if (m_offerWizard && m_databaseOpen)
        QMetaObject::invokeMethod(
            this, [this] { runCommand([this] { OfferCaptureWizard(*this, m_session); }); },
            Qt::QueuedConnection);
}

void TMainForm::startWork()
{
    // The tables are opened only after the database; if either call raises, m_databaseOpen stays
    // false and none of the later steps run.
    m_session.OpenDatabase(QStringLiteral(".dat"));
    m_session.OpenTables();
    m_databaseOpen = true;
    m_hasAlerts = m_session.HasAlerts();
    m_hasEvents = m_session.HasEvents();
    // The tree is rebuilt from the freshly opened tables before the busy state and the automatic
    // timers are set up.
    RebuildComputerTree();
    UpdateBusyState();
    ArmAutoUpdateTimer();
    ArmAutoFetchTimer();
    // The option rows, event logs, alerts and saved filters are reloaded last, once the session's
    // tables are open.
    m_optionsInspector->ApplyOptionRowStates();
    m_eventLogsPage->reload();
    m_alertsPage->reload();
    m_savedFilters->reload();
}

bool TMainForm::event(QEvent *event)
{
    // Hints go to the message pane while the window is idle (the status bar's own message would
    // cover the panes); during a scan the pane keeps the progress texts. With no hint, the pane
    // shows how the last scan ended.
    if (event->type() == QEvent::StatusTip) {
        if (m_hintsOn && m_messagePane) {
            // '&' accelerator markers are stripped so menu hints read as plain text.
            const QString tip = static_cast<QStatusTipEvent *>(event)->tip().remove(QLatin1Char('&'));
            m_messagePane->setCaption(tip.isEmpty() && m_scans ? m_scans->restingMessage() : tip);
        }
        // The tip is consumed even when hints are off, so the base window never puts it in the
        // status bar over the panes.
        return true;
    }
    return gui::ZulMainWindow::event(event);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    // A pending edit of the options is ended first; invalid options keep the window open.
    try {
        SaveOptions();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error);
        // Ignoring the event keeps the window open, and the placement is not saved.
        event->ignore();
        return;
    }
    try {
        m_savedForm->SavePlacement();
    } catch (const std::exception &error) {
        // A failed placement save is only reported; the window still closes.
        showStartError(this, error);
    }
    gui::ZulMainWindow::closeEvent(event);
}

void TMainForm::HelpOnline()
{
    const QString folder = documentationFolder();
    // With no documentation folder, an error is raised whose text names the program folder.
    if (folder.isEmpty())
        RaiseError(
            QStringLiteral("The documentation is not installed: README.md was not found in the \"doc\" "
                           "folder beside the program (%1).")
                .arg(QDir::toNativeSeparators(store::programFolder())));
    // m_help is a QPointer, so it becomes null if the browser is destroyed and a new one is then
    // made; otherwise the same browser is shown again and brought to the front.
    if (!m_help)
        m_help = new HelpBrowser(folder, this);
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}

void TMainForm::About()
{
    AboutDialog::Facts facts;
    facts.version = QString::fromLatin1(kVersion);
    facts.databaseFile = QDir::toNativeSeparators(m_session.connection().databaseFile());
    facts.databaseOpen = m_databaseOpen;
    // The network folder is filled only when the platform provides a network entry.
    if (const auto &network = platform::platform().network)
        facts.networkFolder = QDir::toNativeSeparators(network->path());
    QString sqliteVersion;
    // The SQLite version is queried only with an open database; otherwise linkedLibraries gets an
    // empty version string.
    if (m_databaseOpen) {
        QSqlQuery version =
            store::runStatement(m_session.database(), QStringLiteral("SELECT sqlite_version()"));
        if (version.next())
            sqliteVersion = version.value(0).toString();
    }
    facts.libraries = linkedLibraries(sqliteVersion);
    AboutDialog::Execute(this, facts);
}

} // namespace quorvex::ui
