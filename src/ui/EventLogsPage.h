// The "Event Logs" settings page: which named event logs every scan reads, in which order. A grid
// of the logs by their sort order (headed "Log Name" and "Active") with the "Active" check boxes
// (saved at once), the commands "Insert", "Edit" and "Delete", and the move buttons. The three
// standard logs (sort order 1-3) are fixed: they can be switched on and off, but not edited,
// deleted or moved, and no other log moves above them. TEventLogsInspectorForm edits one log,
// suggesting the well-known logs the list does not have yet.
//
// Ownership: the page is a widget of the main window and borrows the session, which outlives it.
// Thread safety: GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "store/SessionDM.h"

#include <QWidget>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QTableWidget;
class QToolButton;

namespace quorvex::ui {

// The well-known logs beyond the standard three that no row names yet (compared without regard
// to case), in their fixed order.
QStringList suggestedEventLogNames(store::TSessionDM &session);
// Why a name cannot be an event log's (empty or blank, a path separator, a line break or another
// control character), as a message for the user; empty when it can.
QString eventLogNameProblem(const QString &name);

class TEventLogsInspectorForm : public gui::TZulBaseDialogForm
{
    Q_OBJECT
public:
    // Works on the current row of the session's EventLogs table, which the caller has put into
    // its edit or insert state.
    TEventLogsInspectorForm(QWidget *owner, store::TSessionDM &session);

    QCheckBox *ActiveBox() const { return m_active; }
    QComboBox *LogNameBox() const { return m_logName; }

    // Appends a row first when append is set; shows the dialog modally; cancels the row unless it
    // closed with OK. True when it did.
    static bool Execute(QWidget *owner, store::TSessionDM &session, bool append);
    // Runs once the dialog is shown (tests answer it).
    static void setShownHook(std::function<void(TEventLogsInspectorForm &)> hook);

public Q_SLOTS:
    // Checks the name (eventLogNameProblem, not a name in the list already) and posts the row; a
    // refused name or a failing post is reported and the dialog stays open on the name.
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    store::TSessionDM &m_session;
    store::Table &m_logs;
    QCheckBox *m_active;
    QComboBox *m_logName;
};

class TEventLogsPage : public QWidget
{
    Q_OBJECT
public:
    explicit TEventLogsPage(store::TSessionDM &session, QWidget *parent = nullptr);

    QTableWidget *Grid() const { return m_grid; }
    QAction *aiEventLogsNew() const { return m_insert; }
    QAction *aiEventLogsEdit() const { return m_edit; }
    QAction *aiEventLogsDelete() const { return m_delete; }
    QAction *MoveUp() const { return m_up; }
    QAction *MoveDown() const { return m_down; }

    // Reads the logs again in their order, staying on the log that was current.
    void reload();
    // The enable rules of the commands (also require: not busy).
    void UpdateEventLogActions(bool busy = false);
    // The log ID and sort order of the current grid row (0 without one).
    int currentLogId() const;
    int currentSortOrder() const;
    void selectLog(int logId);

    void InsertLog();
    void EditLog();
    void DeleteLog();
    void MoveLog(bool up);
    // The "Active" check box of a grid row, saved at once.
    void setLogActive(int row, bool active);

private:
    void activeChanged(int row, int column);

    store::TSessionDM &m_session;
    QTableWidget *m_grid;
    QAction *m_insert;
    QAction *m_edit;
    QAction *m_delete;
    QAction *m_up;
    QAction *m_down;
    bool m_busy = false;
    bool m_filling = false;
};

} // namespace quorvex::ui
