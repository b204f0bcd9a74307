/*
 * Builds the single-choice list dialog and runs it. The constructor fills a single-selection list
 * from the texts, wires OK, Cancel, the pop-up actions and a double click, and keeps OK enabled
 * only while selectedIndex finds a selected item. Execute makes the form on the stack, runs it
 * modally, and turns an accepted close into the selected row and any other close into -1.
 */
#include "foundation/gui/ListSelectPopupForm.h"

#include <QAction>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvex::gui {

TListSelectPopupForm::TListSelectPopupForm(QWidget *owner, const QStringList &texts, int preselected)
    : TZulBaseWndParentOwnerForm(owner)
    , m_list(new QListWidget(this))
    , m_ok(new QPushButton(tr("OK"), this))
    , m_cancel(new QPushButton(tr("Cancel"), this))
    , m_selectAll(new QAction(tr("Select &All"), this))
    , m_clearSelection(new QAction(tr("&Clear Selection"), this))
{
    setObjectName(QStringLiteral("ListSelectPopupForm"));
    setWindowTitle(tr("Select"));
    setMinimumSize(200, 200);
    resize(260, 320);

    m_list->setObjectName(QStringLiteral("lbList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->addItems(texts);
    // An out-of-range preselected value, such as 5 in a list of 3 or -1, selects nothing, so OK
    // starts disabled.
    if (preselected >= 0 && preselected < m_list->count())
        m_list->setCurrentRow(preselected);
    m_selectAll->setObjectName(QStringLiteral("miSelectAll"));
    m_clearSelection->setObjectName(QStringLiteral("miClearSelection"));
    // The two actions become the list's right-click menu. They are children of the form, which
    // frees them with itself.
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_list->addActions({m_selectAll, m_clearSelection});

    m_ok->setObjectName(QStringLiteral("btOK"));
    m_cancel->setObjectName(QStringLiteral("btCancel"));
    m_ok->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Re-evaluated on every change of the selection, so keys that move it count as clicks do.
    connect(m_list, &QListWidget::itemSelectionChanged, this, &TListSelectPopupForm::updateOkState);
    // A click on an item that is already selected changes no selection, so this re-check covers
    // that case as well.
    connect(m_list, &QListWidget::itemClicked, this, &TListSelectPopupForm::updateOkState);
    // A double click accepts only when OK is enabled after the re-check, so it never closes as
    // Accepted with nothing selected.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] {
        updateOkState();
        if (m_ok->isEnabled())
            accept();
    });
    connect(m_selectAll, &QAction::triggered, this, [this] {
        m_list->selectAll(); // changes nothing in a single-selection list
        updateOkState();
    });
    connect(m_clearSelection, &QAction::triggered, this, [this] {
        m_list->clearSelection();
        updateOkState();
    });
    // Sets the first state, because setCurrentRow above ran before the selection signal was
    // connected.
    updateOkState();
}

int TListSelectPopupForm::selectedIndex() const
{
    const QList<QListWidgetItem *> selected = m_list->selectedItems();
    // A single-selection list holds at most one selected item; row() turns it into its index.
    return selected.isEmpty() ? -1 : m_list->row(selected.first());
}

void TListSelectPopupForm::updateOkState()
{
    m_ok->setEnabled(selectedIndex() >= 0);
}

int TListSelectPopupForm::Execute(QWidget *owner, const QStringList &texts, int preselected)
{
    TListSelectPopupForm form(owner, texts, preselected);
    // The index is read while the form still exists, and any close other than accept gives -1.
    return form.exec() == QDialog::Accepted ? form.selectedIndex() : -1;
}

} // namespace quorvex::gui
