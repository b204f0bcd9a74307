#include "ui/ComputerTreePane.h"

#include "foundation/Exception.h"
#include "foundation/LogZul.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/WaitForm.h"
#include "store/SessionDM.h"
#include "ui/MachineTreeList.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace quorvex::ui {

namespace {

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

void runCommand(QWidget *widget, const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(widget, error);
    }
}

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
    m_tree->installEventFilter(this);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &ComputerTreePane::treeSelectionChanged);
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current) { treeCurrentChanged(current); });
}

void ComputerTreePane::buildContextMenu(const ActionLookup &action, std::function<bool()> isBusy)
{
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

    QMenu *service = m_menu->addMenu(tr("Service Management (EventLog Service)"));
    service->addAction(tr("Deploy EventLog Service"))->setEnabled(false);
    service->addAction(tr("Uninstall EventLog Service"))->setEnabled(false);
    service->menuAction()->setEnabled(false);
    m_menu->addSeparator();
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
    // Commands whose windows come later: present, disabled.
    m_menu->addAction(tr("Current logged on &User"))->setEnabled(false);
    m_menu->addAction(tr("&Have I Domain Admin Rights"))->setEnabled(false);
    QMenu *exportNames = m_menu->addMenu(tr("Export &Machine Names to CSV"));
    exportNames->addAction(tr("&All Selected"));
    exportNames->addAction(tr("&Connected Selected"));
    exportNames->menuAction()->setEnabled(false);
    m_menu->addSeparator();
    addAll(m_menu, {"aiMachineTreeExpandAll", "aiMachineTreeCollapseAll", "-", "aiMachineTreeDeleteSelection",
                    "aiMachineTreeClear"});

    connect(m_menu, &QMenu::aboutToShow, this, &ComputerTreePane::UpdateTreeContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_menu->popup(m_tree->viewport()->mapToGlobal(at)); });
}

void ComputerTreePane::UpdateTreeContextMenu()
{
    Q_EMIT treeChanged(); // the actions' own rules first
    QTreeWidgetItem *node = m_tree->currentItem();
    const int n = int(m_tree->selectedItems().size());
    const bool idle = !(m_isBusy && m_isBusy());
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

void ComputerTreePane::RebuildComputerTree()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_tree->setUpdatesEnabled(false);
    auto finally = qScopeGuard([this] {
        m_tree->setUpdatesEnabled(true);
        m_empty = m_tree->topLevelItemCount() == 0;
        QApplication::restoreOverrideCursor();
        Q_EMIT treeChanged();
    });
    m_lastShownNode = nullptr;
    m_tree->clear();
    m_tree->buildProvidersAndDomains();
    ShowNodeEventCount(nullptr); // the whole list
}

void ComputerTreePane::ShowNodeEventCount(QTreeWidgetItem *node)
{
    m_lastShownNode = node;
    qint64 n = 0;
    if (!node)
        n = m_session.CountEvents();
    else if (MachineTreeList::imageIndex(node) == kindProvider)
        n = m_session.CountProviderEvents(node->text(0));
    else if (MachineTreeList::imageIndex(node) == kindDomain)
        n = m_session.CountDomainEvents(node->text(0));
    else
        n = m_session.CountMachineEvents(MachineTreeList::dataValue(node));
    Q_EMIT eventCountChanged(QStringLiteral("Events: %1").arg(n));
    // The event view follows the node once it exists.
}

void ComputerTreePane::treeSelectionChanged()
{
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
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
    gui::TZulWaitAVIForm::ShowWait(deletionWait(tr("Deleting Data for selected machine(s)"), false));
    auto finally = qScopeGuard([this] {
        runCommand(this, [this] { RebuildComputerTree(); });
        gui::TZulWaitAVIForm::HideWait();
    });
    QCoreApplication::processEvents();
    QList<int> ids;
    if (m_tree->CollectSelectedMachineIDs(true, ids) && !m_session.DeleteMachinesById(ids))
        RaiseError(QStringLiteral("At least one of the machines was locked and could not be deleted."));
}

void ComputerTreePane::clearList()
{
    if (!gui::ZulConfirmDlg(tr("Continue Clearing all data from list?"), tr("Delete")))
        return;
    gui::TZulWaitAVIForm::ShowWait(deletionWait(tr("Deleting Data for all machines"), true));
    auto finally = qScopeGuard([this] {
        runCommand(this, [this] { RebuildComputerTree(); });
        m_progress->setValue(0);
        m_progress->setTextVisible(false);
        gui::TZulWaitAVIForm::HideWait();
    });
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

void ComputerTreePane::expandAll()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem *provider = m_tree->topLevelItem(i);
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
    m_session.RemoveRedMark(ids);
    for (QTreeWidgetItem *node : std::as_const(marked))
        MachineTreeList::setImageIndex(node, kindReachable);
}

} // namespace quorvex::ui
