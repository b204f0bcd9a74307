/*
 * Hosts the machine tree and its context menu, keeps the event count in step with the selected or
 * focused node, and deletes machines' data. Counting and deleting run on a TreeStoreWorker created
 * on first use. Each request returns a generation number, and a reply whose generation differs
 * from the one last requested is dropped, so only the newest answer is used. A deletion shows a
 * wait window and ends in endDeletion, which rebuilds the tree, shows a failure and emits
 * deletionEnded. RebuildComputerTree saves the expanded, current and selected nodes as caption
 * paths and restores them on the new tree. buildContextMenu must run before the menu state is
 * refreshed, since UpdateTreeContextMenu uses the menu entries it creates.
 */
#include "ui/ComputerTreePane.h"

#include "discovery/gui/HaveIAdministratorRightsForm.h"
#include "discovery/gui/LoggedOnUser.h"
#include "foundation/Exception.h"
#include "foundation/LogZul.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/WaitForm.h"
#include "reporting/gui/GridExport.h"
#include "store/SessionDM.h"
#include "ui/MachineTreeList.h"
#include "ui/ServiceManagementMenu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

// The auto-update sub-menu's image: none, some or all computers included.
QIcon autoUpdateImage(int state)
{
    // Draws a 16×16 check box: state 2 gets a green tick, state 1 a grey square for a mixed state,
    // and any other value leaves it empty.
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
    // Only reachable and unreachable nodes are computers; provider and domain nodes are not.
    return kind == kindReachable || kind == kindUnreachable;
}

// Each menu command runs through here, so an exception is shown to the user instead of leaving the
// slot.
void runCommand(QWidget *widget, const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(widget, error);
    }
}

// Options shared by both deletions: the cancel button is disabled, and the progress bar shows only
// when requested (the whole-list clear).
gui::WaitOptions deletionWait(const QString &heading, bool withProgress)
{
    gui::WaitOptions wait;
    wait.caption = QObject::tr("Deleting Events");
    wait.heading = heading;
    wait.note = QObject::tr("This may take several minutes");
    wait.cancelEnabled = false;
    wait.progressVisible = withProgress;
    wait.animation = gui::kAnimationDelete;
    return wait;
}

} // namespace

// The progress bar is borrowed from the owner and driven only during a whole-list clear.
ComputerTreePane::ComputerTreePane(store::TSessionDM &session, QProgressBar *progress, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_progress(progress)
    , m_tree(new ui::MachineTreeList(session, this))
{
    setObjectName(QStringLiteral("tsAvailableComputers"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tree);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter moves the Del shortcut with the tree's keyboard focus (see eventFilter).
    m_tree->installEventFilter(this);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &ComputerTreePane::treeSelectionChanged);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { treeCurrentChanged(current); });
}

ComputerTreePane::~ComputerTreePane()
{
    // A deletion still going on stops after its chunk; the wait window goes with the pane.
    if (m_deleting)
        gui::TZulWaitAVIForm::HideWait();
}

void ComputerTreePane::buildContextMenu(const ActionLookup &action, std::function<bool()> isBusy)
{
    // Kept for UpdateTreeContextMenu; an empty function counts as idle.
    m_isBusy = std::move(isBusy);
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("pmMachineTree"));
    m_autoUpdateMenu = m_menu->addMenu(tr("&Auto-Update"));
    m_autoUpdateMenu->menuAction()->setObjectName(QStringLiteral("mniAutoUpdate"));
    m_autoExclude = m_autoUpdateMenu->addAction(tr("&Exclude"));
    m_autoExclude->setObjectName(QStringLiteral("mniAutoUpdateExclude"));
    connect(m_autoExclude, &QAction::triggered, this,
            [this] { runCommand(this, [this] { setAutoUpdate(0); }); });
    m_autoInclude = m_autoUpdateMenu->addAction(tr("&Include"));
    m_autoInclude->setObjectName(QStringLiteral("mniAutoUpdateInclude"));
    connect(m_autoInclude, &QAction::triggered, this,
            [this] { runCommand(this, [this] { setAutoUpdate(1); }); });

    m_serviceMenu = new ServiceManagementMenu(
        m_menu, this,
        [this] {
            QTreeWidgetItem *node = m_tree->currentItem();
            // The service menu gets a computer name only when the focused node is a computer;
            // otherwise it gets an empty string.
            return node && isMachineKind(MachineTreeList::imageIndex(node)) ? node->text(0) : QString();
        },
        [this]() -> QSettings * {
            // The preferences come from the enclosing window when it is a ZulFormCore; otherwise
            // null is passed.
            auto *form = dynamic_cast<gui::ZulFormCore *>(window());
            return form ? &form->UserPrefs() : nullptr;
        });
    m_menu->addSeparator();
    // Takes the shared actions by object name, so these entries are the same actions used
    // elsewhere and keep their own enabled rules; "-" marks a separator.
    auto addAll = [&action](QMenu *menu, std::initializer_list<const char *> names) {
        for (const char *name : names) {
            if (qstrcmp(name, "-") == 0)
                menu->addSeparator();
            else
                menu->addAction(action(QLatin1String(name)));
        }
    };
    addAll(m_menu->addMenu(tr("Scan Network for Available Computers")),
           {"aiRefreshSelected", "aiRefreshAll", "-", "aiRefreshViaDomain", "aiRefreshViaIPRange"});
    addAll(m_menu->addMenu(tr("Fetch")), {"aiFetchNew", "aiFetchNewViaIPRange"});
    addAll(m_menu->addMenu(tr("Scan Selected")),
           {"aiUpdateSelected", "-", "aiUpdateScanAged", "aiUpdateCustom"});
    m_menu->addSeparator();
    addAll(m_menu, {"aiMachineTreeAddMachines"});
    m_removeRedMark = m_menu->addAction(tr("&Remove Red Mark"));
    m_removeRedMark->setObjectName(QStringLiteral("mniRemoveRedMark"));
    connect(m_removeRedMark, &QAction::triggered, this,
            [this] { runCommand(this, [this] { removeRedMark(); }); });
    m_menu->addSeparator();
    m_loggedOnUser = m_menu->addAction(tr("Current logged on &User"));
    m_loggedOnUser->setObjectName(QStringLiteral("mniCurrentLoggedOnUser"));
    connect(m_loggedOnUser, &QAction::triggered, this, [this] {
        runCommand(this, [this] { discovery::gui::ShowLoggedOnUser(this, focusedMachineName()); });
    });
    m_adminRights = m_menu->addAction(tr("&Have I Domain Admin Rights"));
    m_adminRights->setObjectName(QStringLiteral("mniHaveIDomainAdminRights"));
    // Both wait for a focused node (UpdateTreeContextMenu).
    m_loggedOnUser->setEnabled(false);
    m_adminRights->setEnabled(false);
    connect(m_adminRights, &QAction::triggered, this, [this] {
        runCommand(this, [this] {
            // Only the computers that answered at their last scan.
            QList<int> ids;
            m_tree->CollectSelectedMachineIDs(false, ids);
            discovery::gui::THaveIAdministratorRightsToMachinesForm::Execute(window(), m_session, ids);
        });
    });
    m_exportNamesMenu = m_menu->addMenu(tr("Export &Machine Names to CSV"));
    m_exportNamesMenu->menuAction()->setObjectName(QStringLiteral("mniExportMachineNames"));
    QAction *allNames = m_exportNamesMenu->addAction(tr("&All Selected"));
    allNames->setObjectName(QStringLiteral("mniExportAllSelected"));
    connect(allNames, &QAction::triggered, this,
            [this] { runCommand(this, [this] { exportMachineNames(true); }); });
    QAction *connectedNames = m_exportNamesMenu->addAction(tr("&Connected Selected"));
    connectedNames->setObjectName(QStringLiteral("mniExportConnectedSelected"));
    connect(connectedNames, &QAction::triggered, this,
            [this] { runCommand(this, [this] { exportMachineNames(false); }); });
    m_exportNamesMenu->menuAction()->setEnabled(false); // until a node is focused
    m_menu->addSeparator();
    addAll(m_menu, {"aiMachineTreeExpandAll", "aiMachineTreeCollapseAll", "-", "aiMachineTreeDeleteSelection",
                    "aiMachineTreeClear"});

    // The entries' states are computed just before each showing, not on every tree change.
    connect(m_menu, &QMenu::aboutToShow, this, &ComputerTreePane::UpdateTreeContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_menu->popup(m_tree->viewport()->mapToGlobal(at)); });
}

void ComputerTreePane::UpdateTreeContextMenu()
{
    // Listeners adjust the shared actions first; this pane's own entries are set below.
    Q_EMIT treeChanged(); // the actions' own rules first
    QTreeWidgetItem *node = m_tree->currentItem();
    const int n = int(m_tree->selectedItems().size());
    const bool idle = !(m_isBusy && m_isBusy());
    const int kind = node ? MachineTreeList::imageIndex(node) : -1;

    m_autoUpdateMenu->menuAction()->setEnabled(idle && node);
    // 0, 1 and 2 mean none, some and all included. With two or more nodes selected, the state is
    // shown as mixed without asking the session, so both Exclude and Include stay enabled. A
    // single machine with state 2 enables only Exclude.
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
    // A provider or domain node applies to everything below it, hence the "All" wording.
    m_autoExclude->setText(single ? tr("&Exclude") : tr("&Exclude All"));
    m_autoInclude->setText(single ? tr("&Include") : tr("&Include All"));
    m_removeRedMark->setEnabled(idle && kind == kindUnreachable);
    // n <= 1 also allows no selection, as long as a computer node has the focus.
    m_loggedOnUser->setEnabled(idle && single && n <= 1);
    m_adminRights->setEnabled(idle && node);
    m_exportNamesMenu->menuAction()->setEnabled(idle && node);
    m_serviceMenu->menu()->menuAction()->setEnabled(idle && single && n <= 1);
}

void ComputerTreePane::exportMachineNames(bool includeUnreachable)
{
    QList<int> ids;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The guard restores the cursor also when collecting throws.
        auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        m_tree->CollectSelectedMachineIDs(includeUnreachable, ids);
    }
    // Without a computer to write the dialog still comes: the file holds the header alone.
    reporting::gui::ExportMachineNames(this, m_session.database().databaseName(), ids);
}

ComputerTreePane::Path ComputerTreePane::pathOf(const QTreeWidgetItem *node)
{
    // Walks up to the root, prepending each caption, so a path reads from the top down: provider,
    // domain, computer.
    Path path;
    for (; node; node = node->parent())
        path.captions.prepend(node->text(0));
    return path;
}

QTreeWidgetItem *ComputerTreePane::nodeAt(const Path &path)
{
    // Descends one caption per level. The first child with a matching caption wins, so a duplicate
    // caption resolves to the earlier node. If any level has no match, the result is null.
    QTreeWidgetItem *node = nullptr;
    for (const QString &caption : path.captions) {
        if (node)
            m_tree->LoadDomainMachines(node); // a computer's domain may not be read yet
        QTreeWidgetItem *found = nullptr;
        const int children = node ? node->childCount() : m_tree->topLevelItemCount();
        for (int i = 0; i < children && !found; ++i) {
            QTreeWidgetItem *child = node ? node->child(i) : m_tree->topLevelItem(i);
            if (child->text(0) == caption)
                found = child;
        }
        if (!found)
            return nullptr;
        node = found;
    }
    return node;
}

void ComputerTreePane::RebuildComputerTree()
{
    // The guard re-enables updates, records whether the tree is empty, restores the cursor and
    // emits treeChanged on every exit, including an exception while building.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_tree->setUpdatesEnabled(false);
    auto finally = qScopeGuard([this] {
        m_tree->setUpdatesEnabled(true);
        m_empty = m_tree->topLevelItemCount() == 0;
        QApplication::restoreOverrideCursor();
        Q_EMIT treeChanged();
    });
    QList<Path> expanded;
    QList<Path> selected;
    // The iterator visits parents before their children, so the expanded list keeps outer nodes
    // ahead of inner ones, as restoreState needs.
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if ((*it)->isExpanded())
            expanded << pathOf(*it);
        if ((*it)->isSelected())
            selected << pathOf(*it);
    }
    const Path current = m_tree->currentItem() ? pathOf(m_tree->currentItem()) : Path();
    // clear() destroys the old items, so the pointer treeSelectionChanged compares against is
    // reset before it could match freed memory.
    m_lastShownNode = nullptr;
    {
        // Signals are blocked so clearing and restoring don't start a count for each node; one
        // count is requested below instead.
        const QSignalBlocker quiet(m_tree);
        m_tree->clear();
        m_tree->buildProvidersAndDomains();
        restoreState(expanded, current, selected);
    }
    // The count of what is selected now: the one node, or the whole list.
    const QList<QTreeWidgetItem *> now = m_tree->selectedItems();
    // With two selected nodes, or none, the request is made for null and carries no provider,
    // domain or computer.
    ShowNodeEventCount(now.size() == 1 ? now.first() : nullptr);
}

void ComputerTreePane::restoreState(const QList<Path> &expanded, const Path &current,
                                    const QList<Path> &selected)
{
    // Outer nodes first: a domain is read when it is expanded.
    for (const Path &path : expanded)
        if (QTreeWidgetItem *node = nodeAt(path)) {
            // Reading the domain's computers before expanding means deeper saved paths can be
            // found among its children.
            m_tree->LoadDomainMachines(node);
            node->setExpanded(true);
        }
    if (QTreeWidgetItem *node = current.captions.isEmpty() ? nullptr : nodeAt(current)) {
        // NoUpdate makes the node current without touching the selection, which is restored
        // separately afterwards.
        m_tree->setCurrentItem(node, 0, QItemSelectionModel::NoUpdate);
        m_tree->scrollToItem(node);
    }
    for (const Path &path : selected)
        if (QTreeWidgetItem *node = nodeAt(path))
            node->setSelected(true);
}

void ComputerTreePane::ShowNodeEventCount(QTreeWidgetItem *node)
{
    // Remembered so that treeSelectionChanged does not ask again for the node already shown.
    m_lastShownNode = node;
    EventCountRequest request;
    if (node) {
        switch (MachineTreeList::imageIndex(node)) {
        case kindProvider:
            request.scope = EventCountRequest::Scope::Provider;
            request.name = node->text(0);
            break;
        case kindDomain:
            request.scope = EventCountRequest::Scope::Domain;
            request.name = node->text(0);
            break;
        default:
            request.scope = EventCountRequest::Scope::Machine;
            // Any node that is not a provider or a domain is counted as a computer, by its stored
            // ID rather than by its caption.
            request.machineId = MachineTreeList::dataValue(node);
            break;
        }
    }
    requestCount(request);
    Q_EMIT nodeShown(node);
}

QString ComputerTreePane::focusedMachineName() const
{
    QTreeWidgetItem *node = m_tree->currentItem();
    // Only kinds from kindUnreachable upward yield a name; any other node, or no focus, gives an
    // empty string.
    if (!node || MachineTreeList::imageIndex(node) < kindUnreachable)
        return {};
    return node->text(0);
}

TreeStoreWorker &ComputerTreePane::worker()
{
    if (!m_worker) {
        // Created once, with the session's database file; the three connections are made only
        // here, so each reply is received once.
        m_worker = new TreeStoreWorker(m_session.connection().databaseFile(), this);
        connect(m_worker, &TreeStoreWorker::eventsCounted, this, &ComputerTreePane::countArrived);
        connect(m_worker, &TreeStoreWorker::deleteProgress, this, &ComputerTreePane::deletionProgress);
        connect(m_worker, &TreeStoreWorker::deleteFinished, this, &ComputerTreePane::deletionFinished);
    }
    return *m_worker;
}

void ComputerTreePane::requestCount(const EventCountRequest &request)
{
    // The new generation replaces any outstanding one, so an older answer that arrives later is
    // ignored. The placeholder shows until the reply.
    m_countWanted = worker().countEvents(request);
    Q_EMIT eventCountChanged(QStringLiteral("Events: \u2026"));
}

void ComputerTreePane::countArrived(quint64 generation, qint64 count, const QString &error)
{
    if (generation != m_countWanted)
        return; // the answer for a node no longer asked about
    // Cleared so that a later reply carrying the same generation is no longer accepted.
    m_countWanted = 0;
    if (!error.isEmpty()) {
        // A failed count is logged and shown as "Events: ?", without an error dialog.
        LogError(QStringLiteral("The events could not be counted: %1").arg(error));
        Q_EMIT eventCountChanged(QStringLiteral("Events: ?"));
        return;
    }
    Q_EMIT eventCountChanged(QStringLiteral("Events: %1").arg(count));
}

void ComputerTreePane::treeSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    // Only a single selection changes the count; a multiple selection keeps the count shown last.
    if (selected.size() == 1 && selected.first() != m_lastShownNode)
        ShowNodeEventCount(selected.first());
    Q_EMIT treeChanged();
}

void ComputerTreePane::treeCurrentChanged(QTreeWidgetItem *current)
{
    // While a multiple selection is extended the focus moves between selected nodes: the count
    // then follows the selection (above), not the focus.
    if (current && !current->isSelected() && m_tree->selectedItems().isEmpty())
        ShowNodeEventCount(current);
}

bool ComputerTreePane::eventFilter(QObject *watched, QEvent *event)
{
    // Del deletes the selection only while the tree has the keyboard focus.
    if (watched == m_tree && m_deleteAction) {
        // The shortcut exists only while the tree has focus, so Del pressed in other widgets of
        // the window does not delete computers.
        if (event->type() == QEvent::FocusIn)
            m_deleteAction->setShortcut(QKeySequence::Delete);
        else if (event->type() == QEvent::FocusOut)
            m_deleteAction->setShortcut(QKeySequence());
    }
    return QWidget::eventFilter(watched, event);
}

void ComputerTreePane::deleteSelection()
{
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    // No second deletion starts while one is running.
    if (selected.isEmpty() || isDeleting())
        return;
    // The question is chosen by the kind of the first selected node only.
    const int kind = MachineTreeList::imageIndex(selected.first());
    const QString question =
        kind == kindProvider
            ? tr("Continue Deleting selected Provider(s) including all Domains and Machines?")
        : kind == kindDomain ? tr("Continue Deleting selected Domain(s) including all Machines?")
                             : tr("Continue Deleting selected Machine(s)?");
    if (!gui::ZulConfirmDlg(question, tr("Delete")))
        return;
    QList<int> ids;
    // true includes unreachable computers, so red-marked ones are deleted too.
    m_tree->CollectSelectedMachineIDs(true, ids);
    gui::TZulWaitAVIForm::ShowWait(deletionWait(tr("Deleting Data for selected machine(s)"), false));
    m_deletionShowsProgress = false;
    // With no computers to delete, the deletion ends at once without a failure, so the tree is
    // rebuilt and the wait window closes.
    if (ids.isEmpty())
        endDeletion(QString());
    else
        m_deleting = worker().deleteMachines(ids);
}

void ComputerTreePane::clearList()
{
    if (isDeleting() || !gui::ZulConfirmDlg(tr("Continue Clearing all data from list?"), tr("Delete")))
        return;
    gui::TZulWaitAVIForm::ShowWait(deletionWait(tr("Deleting Data for all machines"), true));
    m_deletionShowsProgress = true;
    // The progress text is shown for the clear; endDeletion hides it again and sets the value back
    // to 0.
    m_progress->setTextVisible(true);
    m_deleting = worker().deleteAllMachines();
}

void ComputerTreePane::deletionProgress(quint64 generation, int percent)
{
    // Progress from an older generation, or from a selection deletion, is ignored.
    if (generation != m_deleting || !m_deletionShowsProgress)
        return;
    // The wait window may already be gone, so its progress is set only when an instance exists.
    if (gui::TZulWaitAVIForm::instance())
        gui::TZulWaitAVIForm::SetProgress(percent);
    m_progress->setValue(percent);
}

void ComputerTreePane::deletionFinished(quint64 generation, bool allFound, const QString &error)
{
    if (generation != m_deleting)
        return;
    m_deleting = 0;
    // An empty error with allFound false becomes the locked-machine message. Any non-empty error
    // is passed on as it is.
    if (error.isEmpty() && !allFound)
        endDeletion(QStringLiteral("At least one of the machines was locked and could not be deleted."));
    else
        endDeletion(error);
}

void ComputerTreePane::endDeletion(const QString &failure)
{
    // The guard resets the progress bar and hides the wait window also when showing the failure
    // throws.
    auto finally = qScopeGuard([this] {
        if (m_deletionShowsProgress) {
            m_progress->setValue(0);
            m_progress->setTextVisible(false);
        }
        gui::TZulWaitAVIForm::HideWait();
    });
    // A rebuild failure is shown but does not stop the deletion's own failure report or the
    // signal.
    runCommand(this, [this] { RebuildComputerTree(); });
    if (!failure.isEmpty()) {
        LogError(failure);
        gui::ApplicationHandleException(this, Exception(failure));
    }
    // An empty string means the deletion succeeded.
    Q_EMIT deletionEnded(failure);
}

void ComputerTreePane::expandAll()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *provider = m_tree->topLevelItem(i);
        // Expands two levels only: providers and their domains; computer nodes stay as they are.
        provider->setExpanded(true);
        for (int j = 0; j < provider->childCount(); ++j)
            provider->child(j)->setExpanded(true); // loads the domain's computers
    }
}

void ComputerTreePane::collapseAll()
{
    m_tree->collapseAll();
}

void ComputerTreePane::setAutoUpdate(int value)
{
    QList<int> ids;
    // The session is called only when CollectSelectedMachineIDs returns true.
    if (m_tree->CollectSelectedMachineIDs(true, ids))
        m_session.SetAutoUpdate(value, ids);
}

void ComputerTreePane::removeRedMark()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    QList<QTreeWidgetItem *> marked;
    QList<int> ids;
    for (QTreeWidgetItem *node : m_tree->selectedItems())
        if (MachineTreeList::imageIndex(node) == kindUnreachable) {
            marked << node;
            ids << MachineTreeList::dataValue(node);
        }
    if (ids.isEmpty())
        return;
    // The session is changed first, then the marked nodes switch to the reachable image, so the
    // tree matches without a rebuild.
    m_session.RemoveRedMark(ids);
    for (QTreeWidgetItem *node : std::as_const(marked))
        MachineTreeList::setImageIndex(node, kindReachable);
}

} // namespace quorvex::ui
