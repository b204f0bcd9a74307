// TMainForm: the main window of quorvex, a QMainWindow. This is its frame: the menus, tool bar,
// the computer pane and the event pane with their pages on a splitter as the central widget, the
// status bar and its panes, the saved placement and the start work that opens the database once
// the window is shown. "Reset Dialogs State" and "&Exit Application" work; the other commands are
// present and disabled until the parts that carry them are added.
//
// Ownership and thread safety: created by main() after the session data module, which it borrows
// and which must outlive it; GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "foundation/gui/SavedForm.h"
#include "store/SessionDM.h"

class QLabel;
class QProgressBar;
class QTabWidget;
class QTreeWidget;

namespace quorvex::gui {
class TCustomDrawStatusPane;
class TThreadMenuCancelStatusPane;
} // namespace quorvex::gui

namespace quorvex::ui {

class TMainForm : public gui::ZulMainWindow
{
    Q_OBJECT
public:
    explicit TMainForm(store::TSessionDM &session, QWidget *parent = nullptr);
    ~TMainForm() override;

    gui::TSavedForm *savedForm() const { return m_savedForm; }
    QTreeWidget *MachineTreeList() const { return m_machineTree; }
    gui::TThreadMenuCancelStatusPane *CancelPane() const { return m_cancelPane; }
    gui::TCustomDrawStatusPane *MessagePane() const { return m_messagePane; }
    QLabel *EventCountPane() const { return m_eventCountPane; }

    // What the start work found: whether EventAlerts and Events hold any row.
    bool databaseOpen() const { return m_databaseOpen; }
    bool hasAlerts() const { return m_hasAlerts; }
    bool hasEvents() const { return m_hasEvents; }

protected:
    void AfterShow() override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenus();
    void buildToolBar();
    QWidget *buildComputerPane();
    QWidget *buildEventPane();
    void buildStatusBar();
    void startWork();

    store::TSessionDM &m_session;
    gui::TSavedForm *m_savedForm;
    QTabWidget *m_leftPages = nullptr;
    QTabWidget *m_rightPages = nullptr;
    QTreeWidget *m_machineTree = nullptr;
    gui::TThreadMenuCancelStatusPane *m_cancelPane = nullptr;
    QLabel *m_eventCountPane = nullptr;
    gui::TCustomDrawStatusPane *m_messagePane = nullptr;
    QProgressBar *m_progress = nullptr;
    bool m_started = false;
    bool m_databaseOpen = false;
    bool m_hasAlerts = false;
    bool m_hasEvents = false;
};

} // namespace quorvex::ui
