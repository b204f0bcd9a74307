/*
 * Adds a submenu whose two commands install or remove the event log agent service on the computer
 * the focusedMachine callback names at that moment. Opening the submenu asks that computer whether
 * the service is installed and enables one item; each command reads the name again and does
 * nothing when it is empty. Every handler goes through a wrapper that passes any std::exception to
 * the application's error handler. Each remote call runs under a scoped wait cursor.
 */
#include "ui/ServiceManagementMenu.h"

#include "foundation/LogZul.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/MessageDlg.h"
#include "remote/QuorvexAgentUnit.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScopeGuard>

namespace quorvex::ui {

namespace {

// The hourglass for the length of a command, whatever way it ends.
auto hourglass()
{
    // The returned scope guard restores the cursor when the caller's block ends, also when an
    // exception from RaiseErrorFmt leaves that block.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    return qScopeGuard([] { QApplication::restoreOverrideCursor(); });
}

} // namespace

ServiceManagementMenu::ServiceManagementMenu(QMenu *parentMenu, QWidget *window,
                                             std::function<QString()> focusedMachine,
                                             std::function<QSettings *()> prefs)
    : QObject(parentMenu)
    , m_menu(parentMenu->addMenu(tr("Service Management (EventLog Service)")))
    , m_window(window)
    , m_focusedMachine(std::move(focusedMachine))
    , m_prefs(std::move(prefs))
{
    m_menu->menuAction()->setObjectName(QStringLiteral("mniServiceManagement"));
    // Until the tree's menu opens on a computer, there is no computer to manage.
    m_menu->menuAction()->setEnabled(false);
    m_deploy = m_menu->addAction(tr("Deploy EventLog Service"));
    m_deploy->setObjectName(QStringLiteral("mniDeployService"));
    m_uninstall = m_menu->addAction(tr("Uninstall EventLog Service"));
    m_uninstall->setObjectName(QStringLiteral("mniUninstallService"));
    // Turns a member command into a slot that catches std::exception, so a failing remote call is
    // reported against the window instead of escaping the Qt slot.
    const auto guarded = [this](void (ServiceManagementMenu::*command)()) {
        return [this, command] {
            try {
                (this->*command)();
            } catch (const std::exception &error) {
                gui::ApplicationHandleException(m_window, error);
            }
        };
    };
    connect(m_menu, &QMenu::aboutToShow, this, guarded(&ServiceManagementMenu::UpdateServiceItems));
    connect(m_deploy, &QAction::triggered, this, guarded(&ServiceManagementMenu::DeployEventLogService));
    connect(m_uninstall, &QAction::triggered, this,
            guarded(&ServiceManagementMenu::UninstallEventLogService));
}

void ServiceManagementMenu::UpdateServiceItems()
{
    const QString machine = m_focusedMachine();
    bool installed = false;
    if (!machine.isEmpty()) {
        const auto cursor = hourglass();
        installed = remote::TEventLogControl(machine).IsServiceInstalled();
    }
    // With no focused computer both items are disabled; a computer with the service installed gets
    // Uninstall only, and one without it gets Deploy only.
    m_deploy->setEnabled(!machine.isEmpty() && !installed);
    m_uninstall->setEnabled(!machine.isEmpty() && !m_deploy->isEnabled());
}

void ServiceManagementMenu::DeployEventLogService()
{
    const QString machine = m_focusedMachine();
    if (machine.isEmpty())
        return;
    {
        const auto cursor = hourglass();
        remote::TEventLogControl control(machine);
        if (!control.CheckInstalledDCOMService(1, remote::kAgentServiceName))
            RaiseErrorFmt(
                QStringLiteral("Unable to Install Event Service onto Machine: \"%s\", with Error: %s"),
                {machine, LastErrorText()});
    }
    gui::ZulInfoDlg(tr("Install Completed Sucessfully"), tr("Install Event Service"), m_prefs());
}

void ServiceManagementMenu::UninstallEventLogService()
{
    const QString machine = m_focusedMachine();
    if (machine.isEmpty())
        return;
    // This is asked before the hourglass and before the computer is contacted; the answer decides
    // whether the service's file is removed as well.
    const bool removeFile =
        gui::ZulConfirmDlg(tr("Remove the file from the system?"), tr("Remove Service"), m_prefs());
    {
        const auto cursor = hourglass();
        remote::TEventLogControl control(machine);
        if (!control.UninstallService(removeFile, remote::kAgentServiceName))
            RaiseErrorFmt(QStringLiteral("Unable to Uninstall Event Service from Machine: \"%s\""),
                          {machine});
    }
    gui::ZulInfoDlg(tr("Uninstall Completed Sucessfully"), tr("Uninstall Event Service"), m_prefs());
}

} // namespace quorvex::ui
