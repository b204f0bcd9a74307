// TMainForm: the window's actions, its scan menu, the busy state and the enable rules.
#include "ui/MainForm.h"

#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/StatusPanes.h"
#include "ui/AdvancedFindForm.h"
#include "ui/AlertWindows.h"
#include "ui/AlertsPage.h"
#include "ui/ComputerTreePane.h"
#include "ui/EventDataPage.h"
#include "ui/EventLogsPage.h"
#include "ui/FilterBuilderPage.h"
#include "ui/MachineTreeList.h"
#include "ui/ScanControl.h"
#include "ui/wizard/Wizardform.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTabWidget>

namespace quorvex::ui {

// Creates an action owned by the window whose object name is the key that action() later finds it
// by. With a slot, each trigger runs that member function inside runCommand, so a std::exception
// it throws becomes an error report instead of leaving the Qt event loop; with nullptr nothing is
// connected and the caller wires the trigger itself.
QAction *TMainForm::newAction(const QString &name, const QString &text, void (TMainForm::*slot)())
{
    auto *action = new QAction(text, this);
    action->setObjectName(name);
    if (slot)
        connect(action, &QAction::triggered, this,
                [this, slot] { runCommand([this, slot] { (this->*slot)(); }); });
    addAction(action); // shortcuts work wherever the window has the focus
    return action;
}

// Finds the action by object name among the window's children, giving nullptr when no child has
// that name; UpdateActionStates dereferences the result, so each name in its rules must be one
// that buildActions created.
QAction *TMainForm::action(const QString &name) const
{
    return findChild<QAction *>(name);
}

// Runs a command and hands any std::exception to the application error handler with this window as
// owner; exceptions of other types are not caught here.
void TMainForm::runCommand(const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error);
    }
}

// Creates every named action once; buildScanMenu and UpdateActionStates look the actions up by
// name, so this has to run before either of them.
void TMainForm::buildActions()
{
    newAction(QStringLiteral("aiRefreshAll"), tr("Scan Network for Available Computers/EventLogs"),
              &TMainForm::StartRefreshAll)
        ->setStatusTip(tr("Find every computer of the network and read its event logs"));
    newAction(QStringLiteral("aiRefreshSelected"), tr("Scan Selected Provider/Domain for EventLogs"),
              &TMainForm::refreshSelected)
        ->setStatusTip(tr("Scan the computers of the selected provider or domain"));
    newAction(QStringLiteral("aiRefreshViaDomain"), tr("Scan Domain for Available Computers/EventLogs"),
              &TMainForm::refreshViaDomain);
    newAction(QStringLiteral("aiRefreshViaIPRange"), tr("Scan IP-Range for Available Computers/EventLogs"),
              &TMainForm::refreshViaIPRange);
    newAction(QStringLiteral("aiFetchNew"), tr("Scan for New Computers from (Selected Provider/Domain)"),
              &TMainForm::fetchNew);
    newAction(QStringLiteral("aiFetchNewViaIPRange"), tr("Scan for New Computers from (IP-Range)"),
              &TMainForm::fetchNewViaIPRange);
    newAction(QStringLiteral("aiUpdateSelected"), tr("&Scan Selected Computers for EventLogs"),
              &TMainForm::updateSelected);
    newAction(QStringLiteral("aiUpdateScanAged"), tr("Scan Selected from &Scan Age > 30 days"),
              &TMainForm::updateScanAged);
    newAction(QStringLiteral("aiUpdateCustom"), tr("Scan Selected from a &Custom Date"),
              &TMainForm::updateCustom);
    newAction(QStringLiteral("aiMachineTreeAddMachines"), tr("&Add Computers(s) from Manually Input"),
              &TMainForm::addMachines);
    // The tree's own commands are the computer pane's.
    const struct
    {
        const char *name;
        const char *text;
        // Held by value: the lambda below copies it, so the command outlives this local table.
        std::function<void()> command;
    } treeCommands[] = {
        {"aiMachineTreeDeleteSelection", "Delete", [this] { m_computerPane->deleteSelection(); }},
        {"aiMachineTreeClear", "&Clear", [this] { m_computerPane->clearList(); }},
        {"aiMachineTreeExpandAll", "&Expand All", [this] { m_computerPane->expandAll(); }},
        {"aiMachineTreeCollapseAll", "&Collapse All", [this] { m_computerPane->collapseAll(); }},
    };
    // Each tree command is created without a slot and then connected to its stored function
    // through runCommand, giving it the same error handling as the member-function actions.
    for (const auto &c : treeCommands) {
        QAction *a = newAction(QLatin1String(c.name), tr(c.text), nullptr);
        connect(a, &QAction::triggered, this, [this, command = c.command] { runCommand(command); });
    }
    // The wizard takes the window and the session as arguments, so it cannot be a member-function
    // slot and is connected by hand, still through runCommand.
    connect(newAction(QStringLiteral("aiCaptureWizard"), tr("&Capture EventLogs via Wizard"), nullptr),
            &QAction::triggered, this,
            [this] { runCommand([this] { RunCaptureWizard(*this, m_session); }); });
    newAction(QStringLiteral("aiHelpOnline"), tr("&Help Online"), &TMainForm::HelpOnline)
        ->setStatusTip(tr("Read the documentation of Quorvane"));
    newAction(QStringLiteral("aiAbout"), tr("&About"), &TMainForm::About)
        ->setStatusTip(tr("Version, database, network folder and the libraries in use"));
}

// Puts the already created actions into the menu rather than new ones, so the enabled state set by
// UpdateActionStates shows in the menu too; the two submenus are owned by menu.
void TMainForm::buildScanMenu(QMenu *menu)
{
    menu->setObjectName(QStringLiteral("pmScanNetwork"));
    menu->addAction(action(QStringLiteral("aiRefreshSelected")));
    menu->addSeparator();
    menu->addAction(action(QStringLiteral("aiRefreshAll")));
    menu->addSeparator();
    menu->addAction(action(QStringLiteral("aiRefreshViaDomain")));
    menu->addAction(action(QStringLiteral("aiRefreshViaIPRange")));
    menu->addSeparator();
    QMenu *fetch = menu->addMenu(tr("Fetch new Computers"));
    fetch->addAction(action(QStringLiteral("aiFetchNew")));
    fetch->addAction(action(QStringLiteral("aiFetchNewViaIPRange")));
    menu->addSeparator();
    QMenu *update = menu->addMenu(tr("Update Selected Provider/Domain for EventLogs"));
    update->addAction(action(QStringLiteral("aiUpdateSelected")));
    update->addSeparator();
    update->addAction(action(QStringLiteral("aiUpdateScanAged")));
    update->addAction(action(QStringLiteral("aiUpdateCustom")));
}

bool TMainForm::IsBusy() const
{
    return m_scans->IsBusy();
}

// Pushes the wait cursor once when the scans turn busy and pops it once when they go idle, so
// m_cursorBusy keeps the QApplication override stack balanced; calls made busy, busy, idle give
// one setOverrideCursor and one restoreOverrideCursor.
void TMainForm::UpdateBusyState()
{
    const bool busy = IsBusy();
    if (busy != m_cursorBusy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
        m_cursorBusy = busy;
    }
    // The rest runs on every call, whether or not the state changed.
    m_scans->resetPanes(busy);
    m_hintsOn = !busy;
    // Busy disables each menu in m_mainMenus through its menu action, plus the listed buttons,
    // before the per-action rules below.
    for (QMenu *menu : std::as_const(m_mainMenus))
        menu->menuAction()->setEnabled(!busy);
    for (QAction *button : std::as_const(m_busyButtons))
        button->setEnabled(!busy);
    UpdateActionStates();
}

// Opens a new modeless find form on the database file for each call.
void TMainForm::AdvancedFind()
{
    auto *form = new TAdvancedFindForm(this, m_session.connection().databaseFile());
    form->show();
}

// Does nothing when no catalog function is registered. When it returns a window, that window's
// destruction re-runs the enable rules; UniqueConnection keeps a single connection if the same
// window comes back on a later call.
void TMainForm::DisplayAlerts()
{
    if (!alertWindows().showAlertCatalog)
        return;
    if (QWidget *window = alertWindows().showAlertCatalog(this, m_session, std::nullopt))
        connect(window, &QObject::destroyed, this, &TMainForm::UpdateActionStates, Qt::UniqueConnection);
}

// Recomputes enabled states from four facts: whether a scan is running, whether the computers
// table is open, whether the tree has entries and what is selected in it.
void TMainForm::UpdateActionStates()
{
    const bool idle = !IsBusy();
    const bool open = m_session.tbMachines().isOpen();
    const bool filled = open && !m_computerPane->isEmpty();
    const QList<QTreeWidgetItem *> selected = MachineTreeList()->selectedItems();
    // -1 for an empty selection, so no kind comparison below can match.
    const int firstKind = selected.isEmpty() ? -1 : MachineTreeList::imageIndex(selected.first());
    const bool one = selected.size() == 1;

    m_leftPages->setEnabled(idle && open);
    m_eventLogsPage->UpdateEventLogActions(!idle);
    m_alertsPage->UpdateAlertActions(!idle);
    m_cancelPane->setShowButton(!idle);
    // Each action is enabled when the window is idle and its rule holds. With one domain node
    // selected, both aiRefreshSelected and aiFetchNew are on; one provider node enables only
    // aiRefreshSelected; two nodes of any kind disable both.
    const struct
    {
        const char *name;
        bool enabled;
    } rules[] = {
        {"aiRefreshAll", open},
        {"aiRefreshSelected", one && (firstKind == kindProvider || firstKind == kindDomain)},
        {"aiRefreshViaDomain", open},
        {"aiRefreshViaIPRange", open},
        {"aiFetchNew", one && firstKind == kindDomain},
        {"aiFetchNewViaIPRange", open},
        {"aiUpdateSelected", !selected.isEmpty()},
        {"aiUpdateScanAged", !selected.isEmpty()},
        {"aiUpdateCustom", !selected.isEmpty()},
        {"aiMachineTreeAddMachines", open},
        {"aiCaptureWizard", open},
        {"aiMachineTreeDeleteSelection", open && !selected.isEmpty()},
        {"aiMachineTreeClear", filled},
        {"aiMachineTreeExpandAll", filled},
        {"aiMachineTreeCollapseAll", filled},
    };
    for (const auto &rule : rules)
        action(QLatin1String(rule.name))->setEnabled(idle && rule.enabled);
    // The second busy button follows the add-computers action; the size check keeps at() inside
    // the list when fewer than two buttons exist.
    if (m_busyButtons.size() > 1)
        m_busyButtons.at(1)->setEnabled(action(QStringLiteral("aiMachineTreeAddMachines"))->isEnabled());
    // Commands on the event query need rows; those whose object name ends in Selected also need a
    // selection on the data page.
    const bool rows = idle && eventQueryHasRows();
    const bool selection = rows && m_dataPage->hasSelection();
    for (QAction *button : std::as_const(m_queryButtons))
        button->setEnabled(rows);
    for (QAction *command : std::as_const(m_queryActions))
        command->setEnabled(command->objectName().endsWith(QLatin1String("Selected")) ? selection : rows);
    m_dataPage->setBusy(!idle);
    m_filterBuilderPage->setBusy(!idle);
    // Needs the catalog function as well, matching the check in DisplayAlerts.
    m_displayAlerts->setEnabled(idle && open && bool(alertWindows().showAlertCatalog));
}

// False while the data page does not exist yet.
bool TMainForm::eventQueryHasRows() const
{
    return m_dataPage && m_dataPage->queryHasRows();
}

// Forwarders to the computer pane.
void TMainForm::RebuildComputerTree()
{
    m_computerPane->RebuildComputerTree();
}

void TMainForm::ShowNodeEventCount(QTreeWidgetItem *node)
{
    m_computerPane->ShowNodeEventCount(node);
}

void TMainForm::UpdateTreeContextMenu()
{
    m_computerPane->UpdateTreeContextMenu();
}

} // namespace quorvex::ui
