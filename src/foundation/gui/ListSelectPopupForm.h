// TListSelectPopupForm ("Select"): picks one text of a list, for the chart command of the grids.
// A single-selection list with the pop-up menu "Select &All" and "&Clear Selection", "OK"
// (default button) and "Cancel"; OK is enabled exactly while an item is selected, and a double
// click on an item acts as OK. Centred on its owner, at least 200 × 200 pixels.
//
// Ownership and thread safety: made and destroyed by Execute. GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QStringList>

class QAction;
class QListWidget;
class QPushButton;

namespace quorvex::gui {

class TListSelectPopupForm : public TZulBaseWndParentOwnerForm
{
    Q_OBJECT
public:
    // The list holds a copy of texts, in order, with the item at preselected selected (-1 or an
    // index outside the list: none).
    TListSelectPopupForm(QWidget *owner, const QStringList &texts, int preselected);

    // Shows the window modally; the index of the chosen text, or -1 when it closed otherwise than
    // with OK.
    static int Execute(QWidget *owner, const QStringList &texts, int preselected);

    QListWidget *List() const { return m_list; }
    QPushButton *btOK() const { return m_ok; }
    QPushButton *btCancel() const { return m_cancel; }
    QAction *miSelectAll() const { return m_selectAll; }
    QAction *miClearSelection() const { return m_clearSelection; }

    // The selected index; -1 for none.
    int selectedIndex() const;

private:
    void updateOkState();

    QListWidget *m_list;
    QPushButton *m_ok;
    QPushButton *m_cancel;
    QAction *m_selectAll;
    QAction *m_clearSelection;
};

} // namespace quorvex::gui
