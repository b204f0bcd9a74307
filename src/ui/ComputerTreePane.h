// ComputerTreePane: the "Available Computers" page of the main window: the computer tree
// (MachineTreeList), its context menu and the commands that work on the tree: rebuild, the event
// count of the focused node ("Events: %d"), delete the selection, clear the list, expand and
// collapse all, include in or exclude from the automatic update, and remove the red mark.
//
// The window owns the actions (aiMachineTree…, the scan commands): the pane's context menu
// carries them and the window's action handlers call the pane's commands.
//
// Ownership and thread safety: a page of the main window; borrows the session and the progress
// bar, which outlive it. GUI thread only.
#pragma once

#include <QList>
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

class ComputerTreePane : public QWidget
{
    Q_OBJECT
public:
    using ActionLookup = std::function<QAction *(const QString &name)>;

    ComputerTreePane(store::TSessionDM &session, QProgressBar *progress, QWidget *parent = nullptr);

    ui::MachineTreeList *tree() const { return m_tree; }
    QMenu *contextMenu() const { return m_menu; }
    // Builds the context menu over the window's actions; isBusy says whether a scan runs.
    void buildContextMenu(const ActionLookup &action, std::function<bool()> isBusy);
    // The action whose shortcut is Del while the tree has the focus.
    void setDeleteAction(QAction *action) { m_deleteAction = action; }

    bool isEmpty() const { return m_empty; }

    void RebuildComputerTree();
    void ShowNodeEventCount(QTreeWidgetItem *node);
    void UpdateTreeContextMenu();

    void deleteSelection();
    void clearList();
    void expandAll();
    void collapseAll();
    void setAutoUpdate(int value);
    void removeRedMark();

Q_SIGNALS:
    // The text of the event-count pane ("Events: %d").
    void eventCountChanged(const QString &text);
    // The selection changed or the tree was rebuilt: the window re-evaluates its commands.
    void treeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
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
    QAction *m_deleteAction = nullptr;
    std::function<bool()> m_isBusy;
    QTreeWidgetItem *m_lastShownNode = nullptr;
    bool m_empty = true;
};

} // namespace quorvex::ui
