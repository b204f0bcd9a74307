// The computer tree's "Service Management (EventLog Service)" submenu: deploys the event log
// agent onto the focused computer or removes it, and tells which of the two applies when it
// opens.
//
// Threads: GUI thread only. The commands wait for the computer (a deployment waits until the
// agent serves), under the hourglass, as the window's other direct commands do.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QMenu;
class QSettings;
class QWidget;

namespace quorvex::ui {

class ServiceManagementMenu : public QObject
{
    Q_OBJECT
public:
    // focusedMachine: the focused computer's name, empty when the focus is not on a computer.
    // prefs: where remembered answers are kept (may give null).
    ServiceManagementMenu(QMenu *parentMenu, QWidget *window, std::function<QString()> focusedMachine,
                          std::function<QSettings *()> prefs);

    QMenu *menu() const { return m_menu; }
    QAction *deployAction() const { return m_deploy; }
    QAction *uninstallAction() const { return m_uninstall; }

    // Deploy is enabled when no current agent is registered on the computer; Uninstall when
    // Deploy is not.
    void UpdateServiceItems();
    void DeployEventLogService();
    void UninstallEventLogService();

private:
    QMenu *m_menu;
    QWidget *m_window;
    QAction *m_deploy;
    QAction *m_uninstall;
    std::function<QString()> m_focusedMachine;
    std::function<QSettings *()> m_prefs;
};

} // namespace quorvex::ui
