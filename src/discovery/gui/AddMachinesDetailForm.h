// TAddMachinesDetailForm ("Machines Detail"): the record inspector over one row of the
// add-computers list, with the rows "Machine" (typed text forced to upper case) and
// "Description". OK ends the pending edit or new row (an untouched new row is dropped; a row
// without a machine name is refused and the dialog stays open); Cancel, Esc or any other close
// drops it.
//
// Ownership and thread safety: made and destroyed by Execute; the list is the caller's. GUI
// thread only.
#pragma once

#include "discovery/gui/MemTable.h"
#include "foundation/gui/Inspector.h"

namespace quorvex::gui {

class TAddMachinesDetailForm : public TZulBaseInspectorForm
{
    Q_OBJECT
public:
    TAddMachinesDetailForm(QWidget *owner, MemTable *memTable);

    // With append a new row is added first; true exactly when the dialog closed with OK.
    static bool Execute(QWidget *owner, bool append, MemTable &memTable)
    {
        return TZulBaseInspectorForm::Execute<TAddMachinesDetailForm>(owner, append, &memTable);
    }

public Q_SLOTS:
    void accept() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    MemTable &m_memTable;
};

} // namespace quorvex::gui
