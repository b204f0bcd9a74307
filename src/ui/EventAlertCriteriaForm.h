// TEventAlertCriteriaForm: the dialog in which an alert rule (a row of EventAlertCriteria) is made
// or changed and bound to event logs. Its controls write into the current rule row of the
// session (putting it into its edit state); a working copy of every event log with an "Active"
// check box says which logs the rule applies to. OK posts the rule together with the bindings
// whose check box differs from the opening state (all or nothing: a failure leaves the dialog
// open with the rule as edited); any other close cancels the rule row.
//
// Ownership: created on the stack by Execute (or a test); borrows the session, which outlives it.
// Thread safety: GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"
#include "store/SessionDM.h"

#include <QComboBox>
#include <QList>
#include <functional>

class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace quorvex::ui {

// An editable list whose choices are read on its first drop-down: "[ALL]", then the values the
// filler appends (kept once it gave at least one, asked again otherwise).
class TPickListEdit : public QComboBox
{
    Q_OBJECT
public:
    using Filler = std::function<int(QStringList &)>;
    TPickListEdit(Filler filler, QWidget *parent = nullptr);
    void showPopup() override;
    bool filled() const { return m_filled; }

private:
    Filler m_filler;
    bool m_filled = false;
};

class TEventAlertCriteriaForm : public gui::TZulBaseDialogForm
{
    Q_OBJECT
public:
    // Works on the current row of the session's EventAlertCriteria table (a new row just appended,
    // or the row to edit).
    TEventAlertCriteriaForm(QWidget *owner, store::TSessionDM &session);

    // Appends a rule first when append is set; shows the dialog modally. True when it closed with OK.
    static bool Execute(QWidget *owner, store::TSessionDM &session, bool append);
    // Runs once the dialog is shown (tests answer it).
    static void setShownHook(std::function<void(TEventAlertCriteriaForm &)> hook);

    QSpinBox *seEventIDFrom() const { return m_idFrom; }
    QSpinBox *seEventIDTo() const { return m_idTo; }
    QComboBox *ieEventType() const { return m_type; }
    TPickListEdit *peEventCategory() const { return m_category; }
    TPickListEdit *peEventSource() const { return m_source; }
    TPickListEdit *peComputerSource() const { return m_computer; }
    TPickListEdit *peUserID() const { return m_user; }
    QComboBox *leMessageSearchType() const { return m_searchType; }
    QLineEdit *edMessage() const { return m_message; }
    QLineEdit *edAlertname() const { return m_alertName; }
    QTableWidget *grdEventLogs() const { return m_logs; }

    int CheckedLogCount() const { return m_checkedLogCount; }
    // The "Active" box of a log row; every row.
    void setLogChecked(int row, bool checked);
    void CheckAll(bool checked);
    // Re-evaluates the OK button.
    void UpdateOkState();

public Q_SLOTS:
    // Posts the rule, writes the changed bindings, closes with OK; a failure is reported and the
    // dialog stays open.
    void accept() override;
    // Cancels the pending change of the rule row.
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct LogRow
    {
        int eventLogsId;
        bool active;
        bool activeAtOpening;
    };

    void loadLogs();
    void loadControls();
    void ensureEditing();
    void setField(const QString &field, const QVariant &value);
    void pickListChosen(TPickListEdit *edit, const QString &field);
    void logCellChanged(int row, int column);

    store::TSessionDM &m_session;
    store::Table &m_rules;
    QSpinBox *m_idFrom;
    QSpinBox *m_idTo;
    QComboBox *m_type;
    TPickListEdit *m_category;
    TPickListEdit *m_source;
    TPickListEdit *m_computer;
    TPickListEdit *m_user;
    QComboBox *m_searchType;
    QLineEdit *m_message;
    QLineEdit *m_alertName;
    QTableWidget *m_logs;
    QList<LogRow> m_rows;
    int m_checkedLogCount = 0;
    bool m_loading = false;
};

} // namespace quorvex::ui
