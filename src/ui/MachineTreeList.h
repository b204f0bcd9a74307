// MachineTreeList: the main window's computer tree. Three levels, read from Machines: providers,
// their domains, and a domain's computers, which are read only when the domain is first expanded
// (or its computers are collected), once per build. A node's image is its kind: provider, domain,
// unreachable computer (red mark) or reachable computer; a computer the last scan did not read
// completely has the reason as its tooltip. A selection never mixes kinds: one
// provider alone, or any number of domains, or any number of computers (a node added against
// this rule is taken back before the next event is handled).
//
// Ownership and thread safety: a child of the main window; it borrows the window's session, which
// outlives it. GUI thread only.
#pragma once

#include <QIcon>
#include <QList>
#include <QTreeWidget>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::ui {

// The image index of a node, which is also its kind.
enum NodeKind : int {
    kindProvider = 0,
    kindDomain = 1,
    kindUnreachable = 2,
    kindReachable = 3,
};

class MachineTreeList : public QTreeWidget
{
    Q_OBJECT
public:
    explicit MachineTreeList(store::TSessionDM &session, QWidget *parent = nullptr);

    // Our own drawings of the four node images.
    static QIcon nodeImage(int kind);
    static int imageIndex(const QTreeWidgetItem *node);
    static void setImageIndex(QTreeWidgetItem *node, int kind);
    // The data value: a domain's loaded flag, a computer's Machines.ID.
    static int dataValue(const QTreeWidgetItem *node);

    // Clears the tree and adds every provider with its domains (computers not loaded yet).
    void buildProvidersAndDomains();
    // Reads a domain's computers the first time; later calls do nothing.
    void LoadDomainMachines(QTreeWidgetItem *domainNode);
    // The machine IDs of the selection (unreachable ones only when includeUnreachable); true when
    // any was found. The first selected node's kind decides for all.
    bool CollectSelectedMachineIDs(bool includeUnreachable, QList<int> &ids);
    // Whether a node may join the current selection.
    bool maySelect(const QTreeWidgetItem *node) const;

    // How many domains had their computers read since the last build (for tests and benchmarks).
    int domainLoads() const { return m_domainLoads; }

protected:
    // Takes back what a change added against the selection rule, whatever made it (click, keys,
    // a range or code), as soon as the event loop runs again.
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    void repairSelection();

    QPersistentModelIndex m_ruler;
    bool m_repairing = false;
    bool m_repairPending = false;
    store::TSessionDM &m_session;
    int m_domainLoads = 0;
};

} // namespace quorvex::ui
