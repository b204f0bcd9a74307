// TCheckListSelectPopupForm ("Multi-select"): a check list with "OK" and "Cancel" and the pop-up
// menu "&Check All" / "&Uncheck All"; OK starts disabled and is enabled by any change of a check
// mark or either menu command. At least 200 × 200 pixels.
//
// TCheckdxColumnsSelectPopupForm: the same list over the columns of a grid, for choosing the
// columns of an export: Load fills it from the grid, Apply shows the checked columns and hides the
// others, Restore gives every listed column back the visibility it had at Load.
//
// Ownership and thread safety: made and destroyed by the caller on the GUI thread; the grid
// must outlive the calls that are given it.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QList>

class QAction;
class QListWidget;
class QPushButton;

namespace quorvex::gui {
class TZulDbGrid;
}

namespace quorvex::reporting::gui {

class TCheckListSelectPopupForm : public quorvex::gui::TZulBaseWndParentOwnerForm
{
    Q_OBJECT
public:
    explicit TCheckListSelectPopupForm(QWidget *owner);

    QListWidget *List() const { return m_list; }
    QPushButton *btOK() const { return m_ok; }
    QPushButton *btCancel() const { return m_cancel; }
    QAction *miCheckAll() const { return m_checkAll; }
    QAction *miUncheckAll() const { return m_uncheckAll; }

    void addItem(const QString &text, bool checked);
    bool isChecked(int index) const;
    void setAllChecked(bool checked);

private:
    QListWidget *m_list;
    QPushButton *m_ok;
    QPushButton *m_cancel;
    QAction *m_checkAll;
    QAction *m_uncheckAll;
};

class TCheckdxColumnsSelectPopupForm : public TCheckListSelectPopupForm
{
    Q_OBJECT
public:
    explicit TCheckdxColumnsSelectPopupForm(QWidget *owner);

    // One entry per column of the grid (hidden ones left out when visibleOnly), checked when the
    // column is shown, in the grid's display order.
    void Load(quorvex::gui::TZulDbGrid &grid, bool visibleOnly);
    void Apply(quorvex::gui::TZulDbGrid &grid);
    void Restore(quorvex::gui::TZulDbGrid &grid);

private:
    struct Entry
    {
        int column;
        bool visible;
    };
    QList<Entry> m_entries;
};

} // namespace quorvex::reporting::gui
