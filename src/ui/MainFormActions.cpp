// TMainForm: the commands of the computer pane and of the scans, their menus and enable rules, the
// busy state and the tree's own commands (delete, clear, auto-update, red mark).
#include "ui/MainForm.h"

#include "foundation/LogZul.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/StatusPanes.h"
#include "foundation/gui/WaitForm.h"
#include "ui/AlertsPage.h"
#include "ui/EventLogsPage.h"
#include "ui/MachineTreeList.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>

namespace quorvex::ui {

namespace {

// The hourglass while a command works on the main thread.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// The auto-update sub-menu's image: none, some or all computers included.
QIcon autoUpdateImage(int state)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 2.5, 11, 11));
    if (state == 2) {
        p.setPen(QPen(QColor(0, 130, 0), 2));
        p.drawPolyline(QPolygonF({QPointF(4.5, 8), QPointF(7, 10.5), QPointF(11.5, 5)}));
    } else if (state == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 120, 120));
        p.drawRect(QRectF(5, 5, 6, 6));
    }
    return QIcon(pixmap);
}

bool isMachineKind(int kind)
{
    return kind == kindReachable || kind == kindUnreachable;
}

} // namespace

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

QAction *TMainForm::action(const QString &name) const
{
    return findChild<QAction *>(name);
}

void TMainForm::runCommand(const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(this, error);
    }
}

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
    newAction(QStringLiteral("aiMachineTreeDeleteSelection"), tr("Delete"), &TMainForm::deleteSelection);
    newAction(QStringLiteral("aiMachineTreeClear"), tr("&Clear"), &TMainForm::clearList);
    newAction(QStringLiteral("aiMachineTreeExpandAll"), tr("&Expand All"), &TMainForm::expandAll);
    newAction(QStringLiteral("aiMachineTreeCollapseAll"), tr("&Collapse All"), &TMainForm::collapseAll);
}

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

void TMainForm::buildTreeContextMenu()
{
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName(QStringLiteral("pmMachineTree"));
    m_autoUpdateMenu = m_treeMenu->addMenu(tr("&Auto-Update"));
    m_autoUpdateMenu->menuAction()->setObjectName(QStringLiteral("mniAutoUpdate"));
    m_autoExclude = m_autoUpdateMenu->addAction(tr("&Exclude"));
    m_autoExclude->setObjectName(QStringLiteral("mniAutoUpdateExclude"));
    connect(m_autoExclude, &QAction::triggered, this, [this] { runCommand([this] { setAutoUpdate(0); }); });
    m_autoInclude = m_autoUpdateMenu->addAction(tr("&Include"));
    m_autoInclude->setObjectName(QStringLiteral("mniAutoUpdateInclude"));
    connect(m_autoInclude, &QAction::triggered, this, [this] { runCommand([this] { setAutoUpdate(1); }); });

    QMenu *service = m_treeMenu->addMenu(tr("Service Management (EventLog Service)"));
    service->addAction(tr("Deploy EventLog Service"))->setEnabled(false);
    service->addAction(tr("Uninstall EventLog Service"))->setEnabled(false);
    service->menuAction()->setEnabled(false);
    m_treeMenu->addSeparator();
    QMenu *scan = m_treeMenu->addMenu(tr("Scan Network for Available Computers"));
    scan->addAction(action(QStringLiteral("aiRefreshSelected")));
    scan->addAction(action(QStringLiteral("aiRefreshAll")));
    scan->addSeparator();
    scan->addAction(action(QStringLiteral("aiRefreshViaDomain")));
    scan->addAction(action(QStringLiteral("aiRefreshViaIPRange")));
    QMenu *fetch = m_treeMenu->addMenu(tr("Fetch"));
    fetch->addAction(action(QStringLiteral("aiFetchNew")));
    fetch->addAction(action(QStringLiteral("aiFetchNewViaIPRange")));
    QMenu *selected = m_treeMenu->addMenu(tr("Scan Selected"));
    selected->addAction(action(QStringLiteral("aiUpdateSelected")));
    selected->addSeparator();
    selected->addAction(action(QStringLiteral("aiUpdateScanAged")));
    selected->addAction(action(QStringLiteral("aiUpdateCustom")));
    m_treeMenu->addSeparator();
    m_treeMenu->addAction(action(QStringLiteral("aiMachineTreeAddMachines")));
    m_removeRedMark = m_treeMenu->addAction(tr("&Remove Red Mark"));
    m_removeRedMark->setObjectName(QStringLiteral("mniRemoveRedMark"));
    connect(m_removeRedMark, &QAction::triggered, this, [this] { runCommand([this] { removeRedMark(); }); });
    m_treeMenu->addSeparator();
    // Commands whose windows come later: present, disabled.
    m_treeMenu->addAction(tr("Current logged on &User"))->setEnabled(false);
    m_treeMenu->addAction(tr("&Have I Domain Admin Rights"))->setEnabled(false);
    QMenu *exportNames = m_treeMenu->addMenu(tr("Export &Machine Names to CSV"));
    exportNames->addAction(tr("&All Selected"));
    exportNames->addAction(tr("&Connected Selected"));
    exportNames->menuAction()->setEnabled(false);
    m_treeMenu->addSeparator();
    m_treeMenu->addAction(action(QStringLiteral("aiMachineTreeExpandAll")));
    m_treeMenu->addAction(action(QStringLiteral("aiMachineTreeCollapseAll")));
    m_treeMenu->addSeparator();
    m_treeMenu->addAction(action(QStringLiteral("aiMachineTreeDeleteSelection")));
    m_treeMenu->addAction(action(QStringLiteral("aiMachineTreeClear")));

    connect(m_treeMenu, &QMenu::aboutToShow, this, &TMainForm::UpdateTreeContextMenu);
    connect(m_machineTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_treeMenu->popup(m_machineTree->viewport()->mapToGlobal(at)); });
}

void TMainForm::UpdateTreeContextMenu()
{
    UpdateActionStates();
    QTreeWidgetItem *node = m_machineTree->currentItem();
    const int n = int(m_machineTree->selectedItems().size());
    const bool idle = !IsBusy();
    const int kind = node ? MachineTreeList::imageIndex(node) : -1;

    m_autoUpdateMenu->menuAction()->setEnabled(idle && node);
    int state = 0;
    if (node && idle) {
        if (n >= 2)
            state = 1;
        else if (kind == kindProvider)
            state = m_session.GetProviderAutoUpdateState(node->text(0));
        else if (kind == kindDomain)
            state = m_session.GetDomainAutoUpdateState(node->parent()->text(0), node->text(0));
        else
            state = m_session.GetMachineAutoUpdateState(node->text(0));
    }
    m_autoUpdateMenu->setIcon(autoUpdateImage(state));
    m_autoExclude->setEnabled(state != 0);
    m_autoInclude->setEnabled(state != 2);
    const bool single = isMachineKind(kind);
    m_autoExclude->setText(single ? tr("&Exclude") : tr("&Exclude All"));
    m_autoInclude->setText(single ? tr("&Include") : tr("&Include All"));
    m_removeRedMark->setEnabled(idle && kind == kindUnreachable);
}

bool TMainForm::IsBusy() const
{
    return m_busyMarker || m_activeRun;
}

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
    m_progressTimer->stop();
    m_progress->setValue(0);
    m_progress->setTextVisible(busy);
    m_messagePane->setCaption(QString());
    m_hintsOn = !busy;
    for (QMenu *menu : std::as_const(m_mainMenus))
        menu->menuAction()->setEnabled(!busy);
    for (QAction *button : std::as_const(m_busyButtons))
        button->setEnabled(!busy);
    UpdateActionStates();
}

void TMainForm::UpdateActionStates()
{
    const bool idle = !IsBusy();
    const bool open = m_session.tbMachines().isOpen();
    const bool filled = open && !m_machinesEmpty;
    const QList<QTreeWidgetItem *> selected = m_machineTree->selectedItems();
    const int firstKind = selected.isEmpty() ? -1 : MachineTreeList::imageIndex(selected.first());
    const bool one = selected.size() == 1;

    m_leftPages->setEnabled(idle && open);
    m_eventLogsPage->UpdateEventLogActions(!idle);
    m_alertsPage->UpdateAlertActions(!idle);
    m_cancelPane->setShowButton(!idle);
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
        {"aiMachineTreeDeleteSelection", open && !selected.isEmpty()},
        {"aiMachineTreeClear", filled},
        {"aiMachineTreeExpandAll", filled},
        {"aiMachineTreeCollapseAll", filled},
    };
    for (const auto &rule : rules)
        action(QLatin1String(rule.name))->setEnabled(idle && rule.enabled);
    if (m_busyButtons.size() > 1)
        m_busyButtons.at(1)->setEnabled(action(QStringLiteral("aiMachineTreeAddMachines"))->isEnabled());
}

void TMainForm::RebuildComputerTree()
{
    WaitCursor wait;
    m_machineTree->setUpdatesEnabled(false);
    struct Finally
    {
        TMainForm &form;
        ~Finally()
        {
            form.m_machineTree->setUpdatesEnabled(true);
            try {
                form.m_machinesEmpty = form.m_machineTree->topLevelItemCount() == 0;
                form.m_cancelPane->setCaption(
                    QStringLiteral("Events: %1")
                        .arg(form.m_session.QueryInteger(QStringLiteral("SELECT count(ID) FROM Events"))));
            } catch (const std::exception &) {
                // the step that failed has raised already
            }
            form.UpdateActionStates();
        }
    } finally{*this};
    m_lastShownNode = nullptr;
    m_machineTree->clear();
    ShowNodeEventCount(nullptr);
    m_machineTree->buildProvidersAndDomains();
}

void TMainForm::ShowNodeEventCount(QTreeWidgetItem *node)
{
    m_lastShownNode = node;
    if (!node)
        return;
    qint64 n = 0;
    switch (MachineTreeList::imageIndex(node)) {
    case kindProvider:
        n = m_session.QueryInteger(
            QStringLiteral(
                "SELECT count(Events.ID) FROM Events, Machines WHERE Events.MachineID = Machines.ID "
                "AND Machines.ProviderName = :ProviderName "),
            {node->text(0)});
        break;
    case kindDomain:
        n = m_session.QueryInteger(
            QStringLiteral(
                "SELECT count(Events.ID) FROM Events, Machines WHERE Events.MachineID = Machines.ID "
                "AND Machines.DomainName = :DomainName "),
            {node->text(0)});
        break;
    default:
        n = m_session.QueryInteger(
            QStringLiteral("SELECT count(ID) FROM Events WHERE MachineID = :MachineID"),
            {MachineTreeList::dataValue(node)});
        break;
    }
    m_cancelPane->setCaption(QStringLiteral("Events: %1").arg(n));
    // The event view follows the node once it exists.
}

void TMainForm::treeSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = m_machineTree->selectedItems();
    if (selected.size() == 1 && selected.first() != m_lastShownNode)
        runCommand([this, node = selected.first()] { ShowNodeEventCount(node); });
    UpdateActionStates();
}

void TMainForm::treeCurrentChanged(QTreeWidgetItem *current)
{
    // While a multiple selection is extended the focus moves between selected nodes: the count
    // then follows the selection (above), not the focus.
    if (current && !current->isSelected() && m_machineTree->selectedItems().isEmpty())
        runCommand([this, current] { ShowNodeEventCount(current); });
}

bool TMainForm::eventFilter(QObject *watched, QEvent *event)
{
    // Del deletes the selection only while the tree has the keyboard focus.
    if (watched == m_machineTree) {
        if (event->type() == QEvent::FocusIn)
            action(QStringLiteral("aiMachineTreeDeleteSelection"))->setShortcut(QKeySequence::Delete);
        else if (event->type() == QEvent::FocusOut)
            action(QStringLiteral("aiMachineTreeDeleteSelection"))->setShortcut(QKeySequence());
    }
    return gui::ZulMainWindow::eventFilter(watched, event);
}

void TMainForm::refreshSelected()
{
    const QList<QTreeWidgetItem *> selected = m_machineTree->selectedItems();
    if (selected.size() != 1)
        return;
    QTreeWidgetItem *node = selected.first();
    if (MachineTreeList::imageIndex(node) == kindDomain)
        StartRefreshSelected(node->parent()->text(0), node->text(0));
    else if (MachineTreeList::imageIndex(node) == kindProvider)
        StartRefreshSelected(node->text(0), QString());
}

void TMainForm::refreshViaDomain()
{
    QString provider;
    QString domain;
    if (m_dialogs->RefreshSpecificDomain(this, m_session, provider, domain))
        StartRefreshSelected(provider, domain);
}

void TMainForm::refreshViaIPRange()
{
    QString provider, domain, first, last;
    QStringList ignore;
    if (m_dialogs->RefreshViaIPRange(this, 0, m_session, provider, domain, first, last, ignore))
        StartRefreshIPRange(provider, domain, ignore, first, last);
}

void TMainForm::fetchNew()
{
    const QList<QTreeWidgetItem *> selected = m_machineTree->selectedItems();
    if (selected.size() == 1 && MachineTreeList::imageIndex(selected.first()) == kindDomain)
        StartFetchNew(selected.first()->parent()->text(0), selected.first()->text(0));
}

void TMainForm::fetchNewViaIPRange()
{
    QString provider, domain, first, last;
    QStringList ignore;
    if (m_dialogs->RefreshViaIPRange(this, 2, m_session, provider, domain, first, last, ignore))
        StartFetchNewIPRange(provider, domain, ignore, first, last);
}

void TMainForm::updateSelected()
{
    update(-1);
}

void TMainForm::updateScanAged()
{
    update(30);
}

void TMainForm::updateCustom()
{
    qint16 days = 30;
    if (m_dialogs->MachineFetchFromDate(this, tr("Update with Scan Dates"), days))
        update(days);
}

void TMainForm::update(int scanAgeDays)
{
    m_busyMarker = true;
    UpdateBusyState();
    QList<int> ids;
    bool found = false;
    try {
        found = m_machineTree->CollectSelectedMachineIDs(true, ids);
    } catch (...) {
        m_busyMarker = false;
        UpdateBusyState();
        throw;
    }
    if (!found) {
        m_busyMarker = false;
        UpdateBusyState();
        RaiseError(QStringLiteral("No Valid Machines in List"));
    }
    StartUpdate(ids, scanAgeDays);
}

void TMainForm::addMachines()
{
    if (m_dialogs->AddMachines(this, m_session))
        RebuildComputerTree();
}

void TMainForm::deleteSelection()
{
    const QList<QTreeWidgetItem *> selected = m_machineTree->selectedItems();
    if (selected.isEmpty())
        return;
    const int kind = MachineTreeList::imageIndex(selected.first());
    const QString question =
        kind == kindProvider
            ? tr("Continue Deleting selected Provider(s) including all Domains and Machines?")
        : kind == kindDomain ? tr("Continue Deleting selected Domain(s) including all Machines?")
                             : tr("Continue Deleting selected Machine(s)?");
    if (!gui::ZulConfirmDlg(question, tr("Delete")))
        return;

    gui::WaitOptions wait;
    wait.caption = tr("Deleting Events");
    wait.heading = tr("Deleting Data for selected machine(s)");
    wait.note = tr("This may take several minutes");
    wait.cancelEnabled = false;
    wait.progressVisible = false;
    wait.animation = gui::kAnimationDelete;
    gui::TZulWaitAVIForm::ShowWait(wait);
    struct Finally
    {
        TMainForm &form;
        ~Finally()
        {
            try {
                form.RebuildComputerTree();
            } catch (const std::exception &error) {
                gui::ApplicationHandleException(&form, error);
            }
            gui::TZulWaitAVIForm::HideWait();
        }
    } finally{*this};
    QCoreApplication::processEvents();
    QList<int> ids;
    if (m_machineTree->CollectSelectedMachineIDs(true, ids) && !m_session.DeleteMachinesById(ids))
        RaiseError(QStringLiteral("At least one of the machines was locked and could not be deleted."));
}

void TMainForm::clearList()
{
    if (!gui::ZulConfirmDlg(tr("Continue Clearing all data from list?"), tr("Delete")))
        return;
    gui::WaitOptions wait;
    wait.caption = tr("Deleting Events");
    wait.heading = tr("Deleting Data for all machines");
    wait.note = tr("This may take several minutes");
    wait.cancelEnabled = false;
    wait.progressVisible = true;
    wait.animation = gui::kAnimationDelete;
    gui::TZulWaitAVIForm::ShowWait(wait);
    struct Finally
    {
        TMainForm &form;
        ~Finally()
        {
            try {
                form.RebuildComputerTree();
            } catch (const std::exception &error) {
                gui::ApplicationHandleException(&form, error);
            }
            form.m_progress->setValue(0);
            form.m_progress->setTextVisible(false);
            gui::TZulWaitAVIForm::HideWait();
        }
    } finally{*this};
    QCoreApplication::processEvents();
    m_progress->setTextVisible(true);

    store::Table &machines = m_session.tbMachines();
    const qint64 total = machines.rowCount();
    qint64 deleted = 0;
    while (machines.first()) {
        if (gui::TZulWaitAVIForm::Cancelled())
            break;
        m_session.DeleteCurrentMachine();
        ++deleted;
        const int percent = int(deleted * 100 / total);
        gui::TZulWaitAVIForm::SetProgress(percent);
        m_progress->setValue(percent);
    }
}

void TMainForm::expandAll()
{
    WaitCursor wait;
    for (int i = 0; i < m_machineTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *provider = m_machineTree->topLevelItem(i);
        provider->setExpanded(true);
        for (int j = 0; j < provider->childCount(); ++j)
            provider->child(j)->setExpanded(true); // loads the domain's computers
    }
}

void TMainForm::collapseAll()
{
    m_machineTree->collapseAll();
}

void TMainForm::setAutoUpdate(int value)
{
    QList<int> ids;
    if (m_machineTree->CollectSelectedMachineIDs(true, ids))
        m_session.SetAutoUpdate(value, ids);
}

void TMainForm::removeRedMark()
{
    WaitCursor wait;
    store::Table &machines = m_session.tbMachines();
    for (QTreeWidgetItem *node : m_machineTree->selectedItems()) {
        if (MachineTreeList::imageIndex(node) != kindUnreachable)
            continue;
        if (!machines.locate(QStringLiteral("ID"), MachineTreeList::dataValue(node)))
            continue;
        machines.edit();
        machines.setValue(QStringLiteral("Status"), 1);
        machines.post();
        MachineTreeList::setImageIndex(node, kindReachable);
    }
}

} // namespace quorvex::ui
