/*
 * Builds the inspector dialog over the MemTable's table with a Machine and a Description row. It
 * watches the inspector's viewport so that the machine name's line editor gets an upper-case
 * validator when it appears. On OK it checks the pending row before the base form posts it.
 */
#include "discovery/gui/AddMachinesDetailForm.h"

#include "discovery/gui/ProviderDomainSelForm.h"

#include <QChildEvent>
#include <QLineEdit>

namespace quorvex::gui {

TAddMachinesDetailForm::TAddMachinesDetailForm(QWidget *owner, MemTable *memTable)
    : TZulBaseInspectorForm(owner)
    , m_memTable(*memTable)
{
    setObjectName(QStringLiteral("AddMachinesDetailForm"));
    setHeader(tr("Machines Detail"), tr("Machine Detail"), tr("Add or edit machine detail."));
    const QString category = tr("Machine");
    setDataSource(&memTable->table(), {
                                          {category, QStringLiteral("MachineName"), tr("Machine")},
                                          {category, QStringLiteral("Description"), tr("Description")},
                                      });
    // The inspector makes its editors when a value is edited; the name's editor gets the upper
    // case rule as it is readied.
    Inspector()->viewport()->installEventFilter(this);
}

bool TAddMachinesDetailForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only a line edit lying over the MachineName row that has no validator yet gets one; editors
    // of other rows are left alone.
    if (watched == Inspector()->viewport() && event->type() == QEvent::ChildPolished) {
        auto *edit = qobject_cast<QLineEdit *>(static_cast<QChildEvent *>(event)->child());
        QTreeWidgetItem *item = edit ? Inspector()->itemAt(edit->geometry().center()) : nullptr;
        if (item && item == Inspector()->itemOf(QStringLiteral("MachineName")) && !edit->validator())
            edit->setValidator(new UpperCaseValidator(edit));
    }
    return TZulBaseInspectorForm::eventFilter(watched, event);
}

void TAddMachinesDetailForm::accept()
{
    try {
        // With no edit in progress, OK does nothing and the dialog stays open.
        if (!m_memTable.isEditing())
            return;
        if (m_memTable.isEmptyNewRow()) {
            m_memTable.endEdit(); // drops the empty row
            QDialog::accept();
            return;
        }
        // checkPendingRow throws for a row it refuses; the handler reports it and returns, leaving
        // the dialog open with the edit still pending.
        m_memTable.checkPendingRow();
    } catch (const std::exception &error) {
        ApplicationHandleException(this, error);
        return;
    }
    TZulBaseInspectorForm::accept(); // posts
}

} // namespace quorvex::gui
