#include "ui/MainForm.h"

#include "foundation/gui/CustomDialogMsg.h"
#include "foundation/gui/StatusPanes.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

namespace quorvex::ui {

namespace {

// Where the main window's failures go: the application's error handler, which shows them.
void showStartError(QWidget *window, const std::exception &error)
{
    gui::ApplicationHandleException(window, error);
}

QAction *disabledAction(QObject *parent, const QString &text)
{
    auto *action = new QAction(text, parent);
    action->setEnabled(false);
    return action;
}

QWidget *emptyPage(const QString &name)
{
    auto *page = new QWidget;
    page->setObjectName(name);
    return page;
}

} // namespace

TMainForm::TMainForm(store::TSessionDM &session, QWidget *parent)
    : gui::ZulMainWindow(parent)
    , m_session(session)
    , m_savedForm(new gui::TSavedForm(this))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(tr("Quorvane - Capture EventLogs in Network"));
    setMinimumSize(850, 600);

    buildMenus();
    buildToolBar();
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildComputerPane());
    splitter->addWidget(buildEventPane());
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({300, 550});
    setCentralWidget(splitter);
    buildStatusBar();
    resize(850, 600);

    m_savedForm->Section = QStringLiteral("MainForm_Positions");
    m_savedForm->SavedName = QStringLiteral("MainForm");
    try {
        m_savedForm->ownerLoaded();
    } catch (const std::exception &error) {
        showStartError(this, error);
    }
}

TMainForm::~TMainForm() = default;

void TMainForm::buildMenus()
{
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(tr("&File"));
    QAction *reset = file->addAction(tr("Reset Dialogs State"));
    reset->setObjectName(QStringLiteral("aiResetDialogsState"));
    connect(reset, &QAction::triggered, this, [] { gui::ResetDialogsState(); });
    file->addSeparator();
    QAction *exitApp = file->addAction(tr("&Exit Application"));
    connect(exitApp, &QAction::triggered, this, &QWidget::close);
    bar->addMenu(tr("&Wizards"))->addAction(disabledAction(this, tr("&Capture EventLogs via Wizard")));
    QMenu *liveUpdate = bar->addMenu(tr("&Live Update"));
    liveUpdate->addAction(disabledAction(this, tr("&Check For Updates - Current Version 2.3.10.121")));
    liveUpdate->addAction(disabledAction(this, tr("&Connection Settings")));
    QMenu *help = bar->addMenu(tr("&Help"));
    help->addAction(disabledAction(this, tr("&Help Online")));
    help->addSeparator();
    help->addAction(disabledAction(this, tr("&About")));
}

void TMainForm::buildToolBar()
{
    QToolBar *toolBar = addToolBar(tr("Tool Bar"));
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setMovable(false);
    toolBar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar->setIconSize(QSize(24, 24));
    const struct
    {
        const char *text;
        QStyle::StandardPixmap icon;
        bool dropDown;
        const char *hint;
    } buttons[] = {
        {"Wizard", QStyle::SP_FileDialogContentsView, false, nullptr},
        {"Scan Network", QStyle::SP_BrowserReload, true, nullptr},
        {"Add Computer(s)", QStyle::SP_FileDialogNewFolder, false, "Add Machine(s)"},
        {"Display Alerts", QStyle::SP_MessageBoxWarning, false, nullptr},
        {"Advanced Find", QStyle::SP_FileDialogDetailedView, false, nullptr},
        {"Report", QStyle::SP_FileDialogInfoView, true, nullptr},
        {"Export", QStyle::SP_DialogSaveButton, true, nullptr},
    };
    for (const auto &button : buttons) {
        QAction *action = disabledAction(this, tr(button.text));
        action->setIcon(style()->standardIcon(button.icon));
        if (button.hint)
            action->setToolTip(tr(button.hint));
        if (button.dropDown)
            action->setMenu(new QMenu(this));
        toolBar->addAction(action);
        if (button.dropDown)
            if (auto *tool = qobject_cast<QToolButton *>(toolBar->widgetForAction(action)))
                tool->setPopupMode(QToolButton::MenuButtonPopup);
    }
}

QWidget *TMainForm::buildComputerPane()
{
    m_leftPages = new QTabWidget(this);
    m_leftPages->setObjectName(QStringLiteral("pgcLeft"));
    m_leftPages->setUsesScrollButtons(false); // all three tabs stay readable: the pane keeps their width
    m_machineTree = new QTreeWidget;
    m_machineTree->setObjectName(QStringLiteral("MachineTreeList"));
    m_machineTree->setHeaderHidden(true);
    m_machineTree->setColumnCount(1);
    m_machineTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_machineTree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_leftPages->addTab(m_machineTree, tr("Available Computers"));
    m_leftPages->addTab(emptyPage(QStringLiteral("tsSettings")), tr("Settings"));
    m_leftPages->addTab(emptyPage(QStringLiteral("tsAlerts")), tr("Alerts"));
    return m_leftPages;
}

QWidget *TMainForm::buildEventPane()
{
    m_rightPages = new QTabWidget(this);
    m_rightPages->setObjectName(QStringLiteral("pgcRight"));
    m_rightPages->addTab(emptyPage(QStringLiteral("tsData")), tr("Data"));
    m_rightPages->addTab(emptyPage(QStringLiteral("tsFilterBuilder")), tr("Filter Builder"));
    return m_rightPages;
}

void TMainForm::buildStatusBar()
{
    QStatusBar *bar = statusBar();
    m_cancelPane = new gui::TThreadMenuCancelStatusPane;
    m_cancelPane->setObjectName(QStringLiteral("CancelPane"));
    m_cancelPane->setFixedWidth(100);
    m_cancelPane->setAlignment(Qt::AlignCenter);
    auto glyph = [this](const QString &name, const QString &hint) {
        auto *pane = new QLabel;
        pane->setObjectName(name);
        pane->setToolTip(hint);
        pane->setPixmap(style()->standardIcon(QStyle::SP_MediaPause).pixmap(16, 16));
        pane->setFixedWidth(22);
        return pane;
    };
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("ProgressBar"));
    m_progress->setFixedWidth(165);
    m_progress->setToolTip(tr("Progress"));
    m_progress->setStatusTip(tr("Progress Meter"));
    m_progress->setTextVisible(false);
    m_progress->setValue(0);
    m_eventCountPane = new QLabel;
    m_eventCountPane->setObjectName(QStringLiteral("EventCountPane"));
    m_eventCountPane->setFixedWidth(172);
    m_eventCountPane->setAlignment(Qt::AlignCenter);
    QPalette blue = m_eventCountPane->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    m_eventCountPane->setPalette(blue);
    m_messagePane = new gui::TCustomDrawStatusPane;
    m_messagePane->setObjectName(QStringLiteral("MessagePane"));

    bar->addWidget(m_cancelPane);
    bar->addWidget(glyph(QStringLiteral("AutoFetchPane"), tr("Auto Fetch Off")));
    bar->addWidget(glyph(QStringLiteral("AutoUpdatePane"), tr("Auto Update Off")));
    bar->addWidget(m_progress);
    bar->addWidget(m_eventCountPane);
    bar->addWidget(m_messagePane, 1);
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
}

void TMainForm::startWork()
{
    m_session.OpenDatabase(QStringLiteral(".dat"));
    m_session.OpenTables();
    m_databaseOpen = true;
    m_hasAlerts = m_session.HasAlerts();
    m_hasEvents = m_session.HasEvents();
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    try {
        m_savedForm->SavePlacement();
    } catch (const std::exception &error) {
        showStartError(this, error);
    }
    gui::ZulMainWindow::closeEvent(event);
}

} // namespace quorvex::ui
