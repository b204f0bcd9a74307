// ComputerTreePane: the "Available Computers" page of the main window: the computer tree
// (MachineTreeList), its context menu and the commands that work on the tree: rebuild (keeping
// the expanded nodes, the focused node and the selection where they still exist), the event
// count of the focused node ("Events: %d"), delete the selection, clear the list, expand and
// collapse all, include in or exclude from the automatic update, and remove the red mark.
//
// Counting events and deleting computers take seconds on a large database: both run on a
// TreeStoreWorker, while the wait window (deletions) or a pending "Events: …" shows that work
// goes on; an answer for a node that is no longer the one asked about is dropped.
//
// The window owns the actions (aiMachineTree…, the scan commands): the pane's context menu
// carries them and the window's action handlers call the pane's commands.
//
// Ownership and thread safety: a page of the main window; borrows the session and the progress
// bar, which outlive it. GUI thread only (the worker has a thread of its own).
#pragma once

#include "ui/TreeStoreWorker.h"

#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>

class QAction;
class QMenu;
class QProgressBar;
class QTreeWidgetItem;

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::ui {

class MachineTreeList;
class ServiceManagementMenu;

class ComputerTreePane : public QWidget
{
    Q_OBJECT
public:
    using ActionLookup = std::function<QAction *(const QString &name)>;

    ComputerTreePane(store::TSessionDM &session, QProgressBar *progress, QWidget *parent = nullptr);
    ~ComputerTreePane() override;

    ui::MachineTreeList *tree() const { return m_tree; }
    QMenu *contextMenu() const { return m_menu; }
    // Builds the context menu over the window's actions; isBusy says whether a scan runs.
    void buildContextMenu(const ActionLookup &action, std::function<bool()> isBusy);
    // The action whose shortcut is Del while the tree has the focus.
    void setDeleteAction(QAction *action) { m_deleteAction = action; }

    bool isEmpty() const { return m_empty; }
    // Computers are being deleted (the window is then busy for the automatic timers too).
    bool isDeleting() const { return m_deleting != 0; }

    void RebuildComputerTree();
    void ShowNodeEventCount(QTreeWidgetItem *node);
    void UpdateTreeContextMenu();

    void deleteSelection();
    void clearList();
    void expandAll();
    void collapseAll();
    void setAutoUpdate(int value);
    void removeRedMark();
    // "Export &Machine Names to CSV": the machine list file of the selection's computers (only the
    // reachable ones unless includeUnreachable).
    void exportMachineNames(bool includeUnreachable);

    // The caption of the focused node when it is a computer; a null string otherwise.
    QString focusedMachineName() const;

Q_SIGNALS:
    // The text of the event-count pane ("Events: %d", or "Events: …" while counting).
    void eventCountChanged(const QString &text);
    // The selection changed or the tree was rebuilt: the window re-evaluates its commands.
    void treeChanged();
    // A deletion has ended (its tree rebuilt); error is empty when it went through.
    void deletionEnded(const QString &error);
    // The node whose events are counted changed (null: none, or several selected): the event
    // view follows it.
    void nodeShown(QTreeWidgetItem *node);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Path
    {
        QStringList captions; // provider, domain, computer
        bool operator==(const Path &other) const = default;
    };
    static Path pathOf(const QTreeWidgetItem *node);
    QTreeWidgetItem *nodeAt(const Path &path);
    void restoreState(const QList<Path> &expanded, const Path &current, const QList<Path> &selected);
    TreeStoreWorker &worker();
    void requestCount(const EventCountRequest &request);
    void countArrived(quint64 generation, qint64 count, const QString &error);
    void deletionProgress(quint64 generation, int percent);
    void deletionFinished(quint64 generation, bool allFound, const QString &error);
    // The end of a deletion: tree rebuilt, wait window gone, the failure (if any) shown.
    void endDeletion(const QString &failure);
    void treeSelectionChanged();
    void treeCurrentChanged(QTreeWidgetItem *current);

    store::TSessionDM &m_session;
    QProgressBar *m_progress;
    ui::MachineTreeList *m_tree;
    QMenu *m_menu = nullptr;
    QMenu *m_autoUpdateMenu = nullptr;
    QAction *m_autoExclude = nullptr;
    QAction *m_autoInclude = nullptr;
    QAction *m_removeRedMark = nullptr;
    QAction *m_loggedOnUser = nullptr;
    QAction *m_adminRights = nullptr;
    QMenu *m_exportNamesMenu = nullptr;
    ServiceManagementMenu *m_serviceMenu = nullptr;
    QAction *m_deleteAction = nullptr;
    std::function<bool()> m_isBusy;
    QTreeWidgetItem *m_lastShownNode = nullptr;
    bool m_empty = true;
    TreeStoreWorker *m_worker = nullptr; // made at its first request
    quint64 m_countWanted = 0;           // the generation of the count the pane waits for
    quint64 m_deleting = 0;              // the generation of the deletion going on
    bool m_deletionShowsProgress = false;
};

} // namespace quorvex::ui
