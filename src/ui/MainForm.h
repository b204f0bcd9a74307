// TMainForm: the main window of quorvex, a QMainWindow: menus, tool bar, the computer pane and the
// event pane on a splitter, the status bar and its panes, the saved placement and the start work
// that opens the database once the window is shown.
//
// It composes its pages and wires them to its actions: the computer tree with its context menu
// and tree commands (ComputerTreePane), the scans with their busy state, progress, completion,
// stops and automatic timers (ScanControl), the settings pages (TEventLogsPage, the options
// inspector) and the alert rules (TAlertsPage). The window itself keeps the actions and their
// enable rules, applies the busy state to its menus and buttons, and offers the operations other
// windows call (StartRefreshAll… as thin operations over StartScan, RebuildComputerTree, IsBusy).
// The code is spread over MainForm.cpp (frame and start), MainFormActions.cpp (actions, menus,
// enable rules), MainFormScan.cpp (the scan commands) and MainFormSettings.cpp (settings pages).
//
// Ownership and thread safety: created by main() after the session data module, which it borrows
// and which must outlive it; GUI thread only. Runs going on when the window is destroyed are
// asked to stop and awaited (ScanControl).
#pragma once

#include "acquisition/ScanRun.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/SavedForm.h"
#include "store/SessionDM.h"
#include "ui/AutoTimers.h"
#include "ui/MainFormDialogs.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QTabWidget;
class QToolButton;
class QTreeWidgetItem;

namespace quorvex::gui {
class TCustomDrawStatusPane;
class TThreadMenuCancelStatusPane;
} // namespace quorvex::gui

namespace quorvex::liveupdate::gui {
class TLiveUpdate;
}

namespace quorvex::ui {

class ComputerTreePane;
class HelpBrowser;
class MachineTreeList;
class ScanControl;
class TAlertsPage;
class TEventLogsPage;
class TEventDataPage;
class TFilterBuilderPage;
class SavedFilters;
class TOptionsInspector;

class TMainForm : public gui::ZulMainWindow
{
    Q_OBJECT
public:
    explicit TMainForm(store::TSessionDM &session, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Replaces the dialogs the commands open (tests); null restores the default set.
    void setDialogs(std::unique_ptr<MainFormDialogs> dialogs);
    // With it, a start on an empty computer list offers the capture wizard (the program sets it).
    void setOfferWizardAtStart(bool offer) { m_offerWizard = offer; }

    gui::TSavedForm *savedForm() const { return m_savedForm; }
    ComputerTreePane *ComputerPane() const { return m_computerPane; }
    ui::MachineTreeList *MachineTreeList() const;
    ScanControl *Scans() const { return m_scans; }
    gui::TThreadMenuCancelStatusPane *CancelPane() const { return m_cancelPane; }
    gui::TCustomDrawStatusPane *MessagePane() const { return m_messagePane; }
    QToolButton *DetailsButton() const { return m_detailsButton; }
    QLabel *EventCountPane() const { return m_eventCountPane; }
    QProgressBar *ProgressBar() const { return m_progress; }
    QSplitter *Splitter() const { return m_splitter; }
    QMenu *TreeContextMenu() const;
    // An action or menu item by its name (aiRefreshAll, …).
    QAction *action(const QString &name) const;

    // What the start work found: whether EventAlerts and Events hold any row.
    bool databaseOpen() const { return m_databaseOpen; }
    bool hasAlerts() const { return m_hasAlerts; }
    bool hasEvents() const { return m_hasEvents; }

    void RebuildComputerTree();
    void StartRefreshAll();
    void StartRefreshSelected(const QString &providerName, const QString &domainName);
    void StartRefreshIPRange(const QString &providerName, const QString &domainName,
                             const QStringList &ignoreList, const QString &startAddress,
                             const QString &endAddress);
    void StartUpdate(const QList<int> &machineIds, int scanAgeDays);
    void StartFetchNew(const QString &providerName, const QString &domainName);
    void StartFetchNewIPRange(const QString &providerName, const QString &domainName,
                              const QStringList &ignoreList, const QString &startAddress,
                              const QString &endAddress);

    bool IsBusy() const;
    void UpdateBusyState();
    void UpdateActionStates();
    void ShowNodeEventCount(QTreeWidgetItem *node);
    // Starts a scan run (the start operations above build its request); null when the user chose
    // to activate event logs first; raises when it cannot start. lockWaitMs: how long to wait for
    // another scan of the database to end.
    acquisition::ScanRun *StartScan(const acquisition::ScanRequest &request,
                                    int lockWaitMs = acquisition::ScanRun::kDefaultLockWaitMs);
    // The scan run now going on (null when idle or while an update collects its computers), and
    // its thread.
    acquisition::ScanRun *activeRun() const;
    acquisition::TBaseThread *activeThread() const;

    // The cancel pane's two commands.
    void TerminateNormal();
    void TerminateHard();

    // Evaluates the tree's context menu items as it does before it opens.
    void UpdateTreeContextMenu();

    // The right pane: the event view ("Data") and the SQL workbench ("Filter Builder"), and the
    // saved filters both show. "Report" and "Export" work on the event view's rows: they are
    // enabled while its query is open and has rows (and no scan runs).
    TEventDataPage *DataPage() const { return m_dataPage; }
    TFilterBuilderPage *FilterBuilderPage() const { return m_filterBuilderPage; }
    SavedFilters *Filters() const { return m_savedFilters; }
    QTabWidget *RightPages() const { return m_rightPages; }
    bool eventQueryHasRows() const;

    // Settings pages and automatic timers (MainFormSettings.cpp).
    TAutoTimer *AutoUpdateTimer() const;
    TAutoTimer *AutoFetchTimer() const;
    // Where both timers take the time from (tests); null restores the system clock.
    void setClock(Clock clock);
    void ArmAutoUpdateTimer();
    void ArmAutoFetchTimer();
    // Both timers paused while the options are edited.
    void PauseAutoTimers();
    // Checks the required option values and posts the settings row (raising on the first
    // missing value, the row left in edit); then re-arms both timers.
    void SaveOptions();
    QTabWidget *LeftPages() const { return m_leftPages; }
    QTabWidget *SettingsPages() const { return m_settingsPages; }
    TOptionsInspector *OptionInspector() const { return m_optionsInspector; }
    TEventLogsPage *EventLogsPage() const { return m_eventLogsPage; }
    TAlertsPage *AlertsPage() const { return m_alertsPage; }

    // The Help menu's commands.
    void HelpOnline();
    void About();
    // Opens a new Advanced Find window (several may be open at once).
    void AdvancedFind();
    // "Display Alerts": the alert catalog window with no catalog chosen.
    void DisplayAlerts();
    // The "&Live Update" menu's commands and the live update settings window.
    liveupdate::gui::TLiveUpdate *LiveUpdate() const { return m_liveUpdate; }

Q_SIGNALS:
    // The completion of a scan has been handled (the window is idle, the tree rebuilt).
    void scanCompleted();

protected:
    void AfterShow() override;
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Frame (MainForm.cpp).
    void buildMenus();
    void buildToolBar();
    QWidget *buildComputerPane();
    QWidget *buildEventPane();
    void buildStatusBar();
    void buildScanControl(QLabel *fetchGlyph, QLabel *updateGlyph);
    void startWork();
    void shareSplitter(int width);

    // Actions (MainFormActions.cpp).
    QAction *newAction(const QString &name, const QString &text, void (TMainForm::*slot)());
    void buildActions();
    void buildScanMenu(QMenu *menu);
    void runCommand(const std::function<void()> &command);

    // Scan commands (MainFormScan.cpp).
    void refreshSelected();
    void refreshViaDomain();
    void refreshViaIPRange();
    void fetchNew();
    void fetchNewViaIPRange();
    void updateSelected();
    void updateScanAged();
    void updateCustom();
    void update(int scanAgeDays);
    void addMachines();
    void runEnded(bool automaticUpdate);

    // Settings pages (MainFormSettings.cpp).
    QWidget *buildSettingsPages();
    void settingsPageEntered();
    void optionsPageLeft();
    void showEventLogsPage();

    store::TSessionDM &m_session;
    gui::TSavedForm *m_savedForm;
    std::unique_ptr<MainFormDialogs> m_dialogs;
    QSplitter *m_splitter = nullptr;
    QTabWidget *m_leftPages = nullptr;
    QTabWidget *m_rightPages = nullptr;
    QTabWidget *m_settingsPages = nullptr;
    QWidget *m_optionsPage = nullptr;
    TOptionsInspector *m_optionsInspector = nullptr;
    TEventLogsPage *m_eventLogsPage = nullptr;
    TAlertsPage *m_alertsPage = nullptr;
    bool m_optionsShown = false; // the options page is the one the user sees
    ComputerTreePane *m_computerPane = nullptr;
    ScanControl *m_scans = nullptr;
    QPointer<HelpBrowser> m_help;
    gui::TThreadMenuCancelStatusPane *m_cancelPane = nullptr;
    QLabel *m_eventCountPane = nullptr;
    gui::TCustomDrawStatusPane *m_messagePane = nullptr;
    QToolButton *m_detailsButton = nullptr;
    QProgressBar *m_progress = nullptr;
    QList<QMenu *> m_mainMenus;      // &File, &Wizards, &Live Update, &Help
    QList<QAction *> m_busyButtons;  // tool bar buttons of this window's commands
    QList<QAction *> m_queryButtons; // "Report" and "Export"
    QList<QAction *> m_queryActions; // aiReport, aiReportSelected, aiExport, aiExportSelected
    SavedFilters *m_savedFilters = nullptr;
    TEventDataPage *m_dataPage = nullptr;
    TFilterBuilderPage *m_filterBuilderPage = nullptr;
    QAction *m_displayAlerts = nullptr;
    liveupdate::gui::TLiveUpdate *m_liveUpdate = nullptr;
    bool m_cursorBusy = false;
    bool m_hintsOn = true;
    bool m_started = false;
    bool m_offerWizard = false;
    bool m_databaseOpen = false;
    bool m_hasAlerts = false;
    bool m_hasEvents = false;
    int m_leftBase = 300;     // the left pane's width in a window of the smallest size
    bool m_userSplit = false; // the user moved the splitter: Qt keeps their split from then on
};

} // namespace quorvex::ui
