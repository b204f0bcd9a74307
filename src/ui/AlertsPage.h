// The "Alerts" page of the main window: the list of alert rules (grdAlerts, ID and description)
// with the commands "Insert" (a new rule, edited in TEventAlertCriteriaForm), "Edit" (also a
// double-click) and "Delete" (after a question; the rule's log bindings go with it).
//
// Ownership: a widget of the main window; borrows the session, which outlives it. Thread safety:
// GUI thread only.
#pragma once

#include "store/SessionDM.h"

#include <QWidget>

class QAction;
class QTableWidget;

namespace quorvex::ui {

class TAlertsPage : public QWidget
{
    Q_OBJECT
public:
    explicit TAlertsPage(store::TSessionDM &session, QWidget *parent = nullptr);

    QTableWidget *Grid() const { return m_grid; }
    QAction *aiInsertEventAlertItem() const { return m_insert; }
    QAction *aiEditEventAlertItem() const { return m_edit; }
    QAction *aiDeleteEventAlertItem() const { return m_delete; }

    // Reads the rules again, staying on the current one.
    void reload();
    // Enable rules (all also require: not busy).
    void UpdateAlertActions(bool busy = false);
    int currentRuleId() const;
    void selectRule(int ruleId);

    void InsertRule();
    void EditRule();
    void DeleteRule();

private:
    store::TSessionDM &m_session;
    QTableWidget *m_grid;
    QAction *m_insert;
    QAction *m_edit;
    QAction *m_delete;
    bool m_busy = false;
};

} // namespace quorvex::ui
