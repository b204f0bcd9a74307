/*
 * Shows providers, their domains and the domains' machines as a tree read through the session's
 * queries. Each domain's machines are loaded lazily, the first time the domain is expanded or its
 * machines are collected, and the data role holds either a domain's loaded flag or a machine's ID.
 * The kind role holds the node's kind, which also picks its icon; the icons are drawn in code and
 * cached. A selection is kept to one group: domains only with domains, reachable and unreachable
 * machines together, and a provider only alone. After each change, a queued repair deselects
 * whatever breaks this rule. CollectSelectedMachineIDs turns the selection into machine IDs,
 * loading domains as needed.
 */
#include "ui/MachineTreeList.h"

#include "store/SessionDM.h"

#include <QItemSelectionModel>
#include <QPainter>
#include <QPainterPath>
#include <QSqlQuery>

namespace quorvex::ui {

namespace {

// kDataRole holds a domain's 0/1 loaded flag or a machine's ID; kKindRole holds the node kind.
constexpr int kDataRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;

// A small monitor: frame, screen and stand.
void drawMonitor(QPainter &p, const QRectF &r, const QColor &screen)
{
    p.setPen(QPen(QColor(60, 60, 70), 1));
    p.setBrush(QColor(225, 225, 230));
    // The body takes the top 72% of r, and the stand is 44% wide and 12% high, centred. For r =
    // (0.5, 1.5, 15, 13) the body is 9.36 high and the stand starts at y = 12.68 with a width of
    // 6.6.
    const QRectF body(r.left(), r.top(), r.width(), r.height() * 0.72);
    p.drawRoundedRect(body, 1.5, 1.5);
    p.setBrush(screen);
    p.drawRect(body.adjusted(2, 2, -2, -2));
    p.setBrush(QColor(90, 90, 100));
    const qreal cx = r.center().x();
    p.drawRect(
        QRectF(cx - r.width() * 0.22, r.bottom() - r.height() * 0.14, r.width() * 0.44, r.height() * 0.12));
}

QPixmap drawImage(int kind)
{
    // The pixmap starts transparent, and any kind not matched below is drawn as a reachable
    // computer.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (kind) {
    case kindProvider: { // the network: a globe
        p.setPen(QPen(QColor(20, 70, 140), 1));
        p.setBrush(QColor(90, 160, 230));
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
        p.drawLine(QPointF(3, 4.5), QPointF(13, 4.5));
        p.drawLine(QPointF(3, 11.5), QPointF(13, 11.5));
        break;
    }
    case kindDomain: // a group of computers
        // The two 9x9 monitors are offset by 6, so the second overlaps the first's lower-right
        // corner.
        drawMonitor(p, QRectF(0.5, 0.5, 9, 9), QColor(120, 170, 220));
        drawMonitor(p, QRectF(6.5, 6.5, 9, 9), QColor(120, 170, 220));
        break;
    case kindUnreachable: // a computer with the red mark
        drawMonitor(p, QRectF(0.5, 1.5, 15, 13), QColor(150, 150, 150));
        p.setPen(QPen(QColor(220, 0, 0), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.5, 3.5), QPointF(11.5, 9.5));
        p.drawLine(QPointF(11.5, 3.5), QPointF(4.5, 9.5));
        break;
    default: // a reachable computer
        drawMonitor(p, QRectF(0.5, 1.5, 15, 13), QColor(70, 180, 90));
        break;
    }
    return pixmap;
}

bool isMachine(int kind)
{
    return kind == kindUnreachable || kind == kindReachable;
}

// Whether a node of `kind` may be selected with nodes of `ruling` (the first selected node's kind).
bool sameGroup(int ruling, int kind)
{
    // A provider or domain ruler accepts only its own kind, while a machine ruler accepts either
    // machine kind. For example, an unreachable ruler accepts a reachable machine, but a domain
    // ruler refuses a machine.
    if (ruling == kindProvider || ruling == kindDomain)
        return kind == ruling;
    return isMachine(kind);
}

} // namespace

MachineTreeList::MachineTreeList(store::TSessionDM &session, QWidget *parent)
    : QTreeWidget(parent)
    , m_session(session)
{
    setObjectName(QStringLiteral("MachineTreeList"));
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem *node) {
        // Expanding a domain triggers the load; once a domain is loaded, LoadDomainMachines makes
        // later expansions no-ops.
        if (imageIndex(node) == kindDomain)
            LoadDomainMachines(node);
    });
}

QIcon MachineTreeList::nodeImage(int kind)
{
    // The four icons are built once, on the first call; a kind outside 0..3 is clamped to the
    // nearer end.
    static const QIcon images[] = {QIcon(drawImage(0)), QIcon(drawImage(1)), QIcon(drawImage(2)),
                                   QIcon(drawImage(3))};
    return images[qBound(0, kind, 3)];
}

int MachineTreeList::imageIndex(const QTreeWidgetItem *node)
{
    return node->data(0, kKindRole).toInt();
}

void MachineTreeList::setImageIndex(QTreeWidgetItem *node, int kind)
{
    node->setData(0, kKindRole, kind);
    node->setIcon(0, nodeImage(kind)); // normal and selected image alike
}

int MachineTreeList::dataValue(const QTreeWidgetItem *node)
{
    return node->data(0, kDataRole).toInt();
}

void MachineTreeList::buildProvidersAndDomains()
{
    clear();
    // m_domainLoads counts the lazy domain loads made since the last rebuild.
    m_domainLoads = 0;
    QList<QTreeWidgetItem *> providers;
    QSqlQuery providerRows = m_session.QueryProviders();
    while (providerRows.next()) {
        auto *provider = new QTreeWidgetItem({providerRows.value(0).toString()});
        setImageIndex(provider, kindProvider);
        QSqlQuery domainRows = m_session.QueryDomains(provider->text(0));
        while (domainRows.next()) {
            auto *domain = new QTreeWidgetItem(provider, {domainRows.value(0).toString()});
            setImageIndex(domain, kindDomain);
            // The flag 0 means the machines are not loaded yet. The forced indicator gives the
            // childless domain an expand arrow, which is what triggers the load.
            domain->setData(0, kDataRole, 0);
            domain->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        providers << provider;
    }
    addTopLevelItems(providers); // one insertion: the view lays out once
}

void MachineTreeList::LoadDomainMachines(QTreeWidgetItem *domainNode)
{
    // The flag is set before the query, so an empty domain is not queried again until the next
    // rebuild.
    if (!domainNode || imageIndex(domainNode) != kindDomain || dataValue(domainNode) != 0)
        return;
    domainNode->setData(0, kDataRole, 1);
    ++m_domainLoads;
    // The rows are queried by provider and domain name. The columns are the ID, the name, a
    // reachable flag (1 means reachable) and the last scan's note.
    QSqlQuery rows = m_session.QueryMachines(domainNode->parent()->text(0), domainNode->text(0));
    QList<QTreeWidgetItem *> machines;
    while (rows.next()) {
        auto *machine = new QTreeWidgetItem({rows.value(1).toString()});
        machine->setData(0, kDataRole, rows.value(0).toInt());
        setImageIndex(machine, rows.value(2).toInt() == 1 ? kindReachable : kindUnreachable);
        // Why the last scan did not read it (null: read completely, or never scanned).
        const QString lastScan = rows.value(3).toString();
        if (!lastScan.isEmpty())
            machine->setToolTip(0, lastScan);
        machine->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        machines << machine;
    }
    domainNode->addChildren(machines);
    // Once loaded, a domain shows its arrow only if it has machines.
    domainNode->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void MachineTreeList::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTreeWidget::selectionChanged(selected, deselected);
    // This skips the repair's own deselection and any changes made while a repair is queued, so
    // the ruler chosen first stays in force.
    if (m_repairing || m_repairPending || selected.isEmpty())
        return;
    // The rule is the one of the selection as it was; a new selection takes the kind of the node
    // the user acted on (the current one) or else of its first node.
    QModelIndex ruler;
    // A node selected before this change rules the selection. For example, if machine A is
    // selected and the user ctrl-clicks domain D, A rules and D is refused.
    for (const QModelIndex &index : selectionModel()->selectedIndexes())
        if (!selected.contains(index)) {
            ruler = index;
            break;
        }
    if (!ruler.isValid())
        ruler = selected.contains(currentIndex()) ? currentIndex() : selected.indexes().first();
    m_ruler = ruler;
    // The view may still be applying a click or a key (its pending part would come back): the
    // refused nodes are taken back once it is done.
    m_repairPending = true;
    // The call is queued so the repair runs after the view has finished the click or key.
    QMetaObject::invokeMethod(this, &MachineTreeList::repairSelection, Qt::QueuedConnection);
}

void MachineTreeList::repairSelection()
{
    m_repairPending = false;
    const QModelIndexList now = selectionModel()->selectedIndexes();
    if (now.isEmpty())
        return;
    // If the ruler was deselected meanwhile, the first selected node rules instead.
    const QModelIndex ruler = m_ruler.isValid() && now.contains(m_ruler) ? QModelIndex(m_ruler) : now.first();
    const int ruling = ruler.data(kKindRole).toInt();
    QItemSelection refused;
    for (const QModelIndex &index : now)
        if (index != ruler && (ruling == kindProvider || !sameGroup(ruling, index.data(kKindRole).toInt())))
            refused.select(index, index);
    if (refused.isEmpty())
        return;
    // The guard stops selectionChanged from scheduling another repair for this deselection.
    m_repairing = true;
    selectionModel()->select(refused, QItemSelectionModel::Deselect);
    m_repairing = false;
}

bool MachineTreeList::maySelect(const QTreeWidgetItem *node) const
{
    // This tells whether a node could join the current selection without being refused; it returns
    // false whenever a provider leads the selection.
    const QList<QTreeWidgetItem *> selected = selectedItems();
    if (selected.isEmpty())
        return true;
    const int first = imageIndex(selected.first());
    return first != kindProvider && sameGroup(first, imageIndex(node));
}

bool MachineTreeList::CollectSelectedMachineIDs(bool includeUnreachable, QList<int> &ids)
{
    ids.clear();
    const QList<QTreeWidgetItem *> selected = selectedItems();
    if (selected.isEmpty())
        return false;
    auto take = [&](const QTreeWidgetItem *machine) {
        if (includeUnreachable || imageIndex(machine) == kindReachable)
            ids << dataValue(machine);
    };
    auto takeDomain = [&](QTreeWidgetItem *domain) {
        // Loading first lets a domain that was never expanded still contribute its machines.
        LoadDomainMachines(domain);
        for (int i = 0; i < domain->childCount(); ++i)
            take(domain->child(i));
    };
    // The first selected node's kind picks the branch, and every selected node is then read as
    // that kind.
    switch (imageIndex(selected.first())) {
    case kindProvider:
        for (QTreeWidgetItem *provider : selected)
            for (int i = 0; i < provider->childCount(); ++i)
                takeDomain(provider->child(i));
        break;
    case kindDomain:
        for (QTreeWidgetItem *domain : selected)
            takeDomain(domain);
        break;
    default:
        for (QTreeWidgetItem *machine : selected)
            take(machine);
        break;
    }
    // The result is false when nothing qualifies, for example when only unreachable machines are
    // selected and includeUnreachable is false.
    return !ids.isEmpty();
}

} // namespace quorvex::ui
