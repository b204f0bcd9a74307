/*
 * Builds a check-list pop-up and a variant of it that picks a grid's columns. The base form lays
 * out the list and buttons and enables OK on the first check-mark change. addItem and
 * setAllChecked block the list's signals, so only the user's own clicks reach that handler; the
 * menu commands enable OK directly. The column form keeps one Entry per list row, in the same
 * order, so list row i always matches m_entries[i]. Apply and Restore therefore depend on Load
 * having filled both together.
 */
#include "reporting/gui/CheckListSelectPopupForm.h"

#include "foundation/gui/ZulDbGrid.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvex::reporting::gui {

TCheckListSelectPopupForm::TCheckListSelectPopupForm(QWidget *owner)
    : TZulBaseWndParentOwnerForm(owner)
    , m_list(new QListWidget(this))
    , m_ok(new QPushButton(tr("OK"), this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
    , m_checkAll(new QAction(tr("&Check All"), this))
    , m_uncheckAll(new QAction(tr("&Uncheck All"), this))
{
    setObjectName(QStringLiteral("CheckListSelectPopupForm"));
    setWindowTitle(tr("Multi-select"));
    setMinimumSize(200, 200);
    resize(280, 340);
    m_list->setObjectName(QStringLiteral("clbList"));
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_checkAll->setObjectName(QStringLiteral("miCheckAll"));
    m_uncheckAll->setObjectName(QStringLiteral("miUncheckAll"));
    m_list->addActions({m_checkAll, m_uncheckAll});
    m_ok->setObjectName(QStringLiteral("btOK"));
    m_cancel->setObjectName(QStringLiteral("btCancel"));
    m_ok->setDefault(true);
    // OK stays off until itemChanged fires or a menu command runs; nothing disables it again once
    // it is on.
    m_ok->setEnabled(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Any change enables OK, even one that puts a mark back to how it was at load time.
    connect(m_list, &QListWidget::itemChanged, this, [this] { m_ok->setEnabled(true); });
    connect(m_checkAll, &QAction::triggered, this, [this] { setAllChecked(true); });
    connect(m_uncheckAll, &QAction::triggered, this, [this] { setAllChecked(false); });
}

void TCheckListSelectPopupForm::addItem(const QString &text, bool checked)
{
    // Without the blocker, the setCheckState below would emit itemChanged for every added item and
    // enable OK before the user touched anything.
    const QSignalBlocker quiet(m_list); // filling the list is no change of the user's
    auto *item = new QListWidgetItem(text, m_list);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

bool TCheckListSelectPopupForm::isChecked(int index) const
{
    const QListWidgetItem *item = m_list->item(index);
    // An index outside the list gives a null item, which counts as unchecked.
    return item && item->checkState() == Qt::Checked;
}

void TCheckListSelectPopupForm::setAllChecked(bool checked)
{
    {
        // Blocking avoids one itemChanged per row; OK is enabled once, after the loop.
        const QSignalBlocker quiet(m_list);
        for (int i = 0; i < m_list->count(); ++i)
            m_list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    m_ok->setEnabled(true);
}

TCheckdxColumnsSelectPopupForm::TCheckdxColumnsSelectPopupForm(QWidget *owner)
    : TCheckListSelectPopupForm(owner)
{
    setObjectName(QStringLiteral("CheckdxColumnsSelectPopupForm"));
}

void TCheckdxColumnsSelectPopupForm::Load(quorvex::gui::TZulDbGrid &grid, bool visibleOnly)
{
    // Both are cleared together so list rows and entries stay paired, and a second Load does not
    // append to the first.
    List()->clear();
    m_entries.clear();
    QHeaderView *header = grid.view()->horizontalHeader();
    const QList<quorvex::gui::GridColumn> &columns = grid.model()->columns();
    for (int visual = 0; visual < header->count(); ++visual) {
        // Visual positions are mapped to logical columns, so the list follows the display order.
        // For example, a column the user dragged to the front is listed first, while its entry
        // keeps the logical index that setColumnHidden needs.
        const int column = header->logicalIndex(visual);
        // Header sections with no matching model column are skipped.
        if (column < 0 || column >= columns.size())
            continue;
        const bool visible = !grid.view()->isColumnHidden(column);
        if (visibleOnly && !visible)
            continue;
        // Every '&' is removed, so a caption "&Time" is listed as "Time".
        addItem(QString(columns[column].caption).remove(u'&'), visible);
        m_entries.append({column, visible});
    }
}

void TCheckdxColumnsSelectPopupForm::Apply(quorvex::gui::TZulDbGrid &grid)
{
    // Row i of the list is the column recorded in m_entries[i]; unchecked rows are hidden.
    for (int i = 0; i < m_entries.size(); ++i)
        grid.view()->setColumnHidden(m_entries[i].column, !isChecked(i));
}

void TCheckdxColumnsSelectPopupForm::Restore(quorvex::gui::TZulDbGrid &grid)
{
    // Uses the visibility recorded at Load, whatever Apply or the user did since.
    for (const Entry &entry : std::as_const(m_entries))
        grid.view()->setColumnHidden(entry.column, !entry.visible);
}

} // namespace quorvex::reporting::gui
