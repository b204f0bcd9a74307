// TMainForm: the main window of quorvex. This is its frame: the menus, tool bar, the computer
// pane and the event pane with their pages, the status bar and its panes, the saved placement and
// the start work that opens the database once the window is shown. The commands are present and
// disabled until the parts that carry them are added.
//
// Ownership and thread safety: created by main() after the session data module, which it borrows
// and which must outlive it; GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "foundation/gui/SavedForm.h"
#include "store/SessionDM.h"

class QLabel;
class QMenu;
class QProgressBar;
class QStatusBar;
class QTabWidget;
class QToolBar;
class QTreeWidget;

namespace quorvex::ui {

class TMainForm : public gui::TZulBaseForm
{
    Q_OBJECT
public:
    explicit TMainForm(store::TSessionDM &session, QWidget *parent = nullptr);
    ~TMainForm() override;

    gui::TSavedForm *savedForm() const { return m_savedForm; }
    QTreeWidget *MachineTreeList() const { return m_machineTree; }
    QStatusBar *statusBar() const { return m_statusBar; }

    // What the start work found: whether EventAlerts and Events hold any row.
    bool databaseOpen() const { return m_databaseOpen; }
    bool hasAlerts() const { return m_hasAlerts; }
    bool hasEvents() const { return m_hasEvents; }

protected:
    void AfterShow() override;
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildMenus();
    void buildToolBar();
    QWidget *buildComputerPane();
    QWidget *buildEventPane();
    void buildStatusBar();
    void startWork();

    store::TSessionDM &m_session;
    gui::TSavedForm *m_savedForm;
    QWidget *m_menuBar = nullptr;
    QToolBar *m_toolBar = nullptr;
    QTabWidget *m_leftPages = nullptr;
    QTabWidget *m_rightPages = nullptr;
    QTreeWidget *m_machineTree = nullptr;
    QStatusBar *m_statusBar = nullptr;
    QLabel *m_cancelPane = nullptr;
    QLabel *m_eventCountPane = nullptr;
    QLabel *m_messagePane = nullptr;
    QProgressBar *m_progress = nullptr;
    bool m_started = false;
    bool m_databaseOpen = false;
    bool m_hasAlerts = false;
    bool m_hasEvents = false;
};

} // namespace quorvex::ui
