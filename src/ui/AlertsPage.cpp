/*
 * Shows the session's alert rules in a two-column, read-only grid and offers insert, edit and
 * delete through three actions, each with a tool button. Every action runs its slot inside an
 * exception guard and then reloads, so each command ends with a fresh list that stays on the
 * current rule while it still exists. Whether the actions are enabled depends on whether the rules
 * table is open, whether any row exists, and on the busy flag last given to UpdateAlertActions.
 */
#include "ui/AlertsPage.h"

#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/MessageDlg.h"
#include "ui/EventAlertCriteriaForm.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSqlQuery>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvex::ui {

TAlertsPage::TAlertsPage(store::TSessionDM &session, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_grid(new QTableWidget(this))
{
    setObjectName(QStringLiteral("tsAlerts"));
    // Builds one action whose triggered handler calls the given member slot. A failure in the slot
    // goes to the application error handler instead of leaving the signal. reload() runs either
    // way, so after a partial change the grid and the action states still match the table.
    auto action = [this](const char *name, const QString &text, const QString &hint,
                         QStyle::StandardPixmap icon, void (TAlertsPage::*slot)()) {
        auto *a = new QAction(style()->standardIcon(icon), text, this);
        a->setObjectName(QLatin1String(name));
        a->setToolTip(hint);
        a->setStatusTip(hint);
        connect(a, &QAction::triggered, this, [this, slot] {
            try {
                (this->*slot)();
            } catch (const std::exception &error) {
                gui::ApplicationHandleException(this, error);
            }
            reload();
        });
        return a;
    };
    m_insert = action("aiInsertEventAlertItem", tr("Insert"), tr("Insert a new Event Alert Criteria"),
                      QStyle::SP_FileDialogNewFolder, &TAlertsPage::InsertRule);
    m_edit = action("aiEditEventAlertItem", tr("Edit"), tr("Edit an Event Alert Criteria"),
                    QStyle::SP_FileDialogDetailedView, &TAlertsPage::EditRule);
    m_delete = action("aiDeleteEventAlertItem", tr("Delete"), tr("Delete an Event Alert Criteria"),
                      QStyle::SP_TrashIcon, &TAlertsPage::DeleteRule);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(2, 2, 2, 2);
    // Each button takes its action as default action, so the button's enabled state, text and icon
    // follow the action.
    for (QAction *a : {m_insert, m_edit, m_delete}) {
        auto *button = new QToolButton(this);
        button->setDefaultAction(a);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);

    m_grid->setObjectName(QStringLiteral("grdAlerts"));
    m_grid->setToolTip(tr("Add/Edit Alert Criteria"));
    m_grid->setColumnCount(2);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("AlertName")});
    m_grid->verticalHeader()->hide();
    m_grid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Double-click goes through the edit action rather than EditRule itself. It is therefore
    // ignored while editing is disabled, and it gets the same guard and reload.
    connect(m_grid, &QTableWidget::cellDoubleClicked, this, [this] {
        if (m_edit->isEnabled())
            m_edit->trigger();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(buttons);
    layout->addWidget(m_grid, 1);
}

void TAlertsPage::reload()
{
    // Read before the rows are cleared: setRowCount(0) destroys the items, and currentRuleId()
    // would then return 0.
    const int current = currentRuleId();
    m_grid->setRowCount(0);
    if (m_session.tbEventAlertCriteria().isOpen()) {
        QSqlQuery query = m_session.QueryAlertRules();
        while (query.next()) {
            const int row = m_grid->rowCount();
            m_grid->insertRow(row);
            // The ID is also kept as item data, so currentRuleId and selectRule compare the
            // numeric value, not the displayed text.
            auto *id = new QTableWidgetItem(query.value(0).toString());
            id->setData(Qt::UserRole, query.value(0));
            id->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            m_grid->setItem(row, 0, id);
            m_grid->setItem(row, 1, new QTableWidgetItem(query.value(1).toString()));
        }
    }
    selectRule(current);
    // Passes the stored busy flag, so a reload keeps the busy state and only re-evaluates the
    // table and row conditions.
    UpdateAlertActions(m_busy);
}

void TAlertsPage::UpdateAlertActions(bool busy)
{
    m_busy = busy;
    const bool open = m_session.tbEventAlertCriteria().isOpen();
    const bool any = m_grid->rowCount() > 0;
    m_insert->setEnabled(!busy && open);
    m_edit->setEnabled(!busy && open && any);
    m_delete->setEnabled(!busy && open && any);
}

int TAlertsPage::currentRuleId() const
{
    // With no current row, currentRow() is -1, item() gives null, and the result is 0.
    const QTableWidgetItem *item = m_grid->item(m_grid->currentRow(), 0);
    return item ? item->data(Qt::UserRole).toInt() : 0;
}

void TAlertsPage::selectRule(int ruleId)
{
    // If no row carries the ID (0 or a deleted rule), the first row becomes current, but only when
    // no row is current yet.
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        if (m_grid->item(row, 0)->data(Qt::UserRole).toInt() == ruleId) {
            m_grid->setCurrentCell(row, 0);
            return;
        }
    }
    if (m_grid->rowCount() > 0 && m_grid->currentRow() < 0)
        m_grid->setCurrentCell(0, 0);
}

void TAlertsPage::InsertRule()
{
    // After the dialog succeeds, the row matching the table's current ID is selected; the action
    // handler's reload then keeps that row current.
    if (TEventAlertCriteriaForm::Execute(window(), m_session, true)) {
        reload();
        selectRule(m_session.tbEventAlertCriteria().value(QStringLiteral("ID")).toInt());
    }
}

void TAlertsPage::EditRule()
{
    const int id = currentRuleId();
    // The form gets the session, not the ID, so the table is positioned on the rule first; if no
    // record has the ID, no form opens.
    if (!m_session.tbEventAlertCriteria().locate(QStringLiteral("ID"), id))
        return;
    TEventAlertCriteriaForm::Execute(window(), m_session, false);
}

void TAlertsPage::DeleteRule()
{
    // The ID is taken before the question, so the rule removed is the one that was current when
    // the command started.
    const int id = currentRuleId();
    if (!gui::ZulConfirmDlg(tr("Delete current Record?"), tr("Delete")))
        return;
    store::Table &rules = m_session.tbEventAlertCriteria();
    // When the ID is no longer in the table, nothing is removed; the grid is refreshed by the
    // action handler's reload.
    if (rules.locate(QStringLiteral("ID"), id))
        rules.remove();
}

} // namespace quorvex::ui
