// TEventMultiAlertsForm: the alert catalog window. It lists the alert catalogs, newest run first
// ("Description", "Last Run Date/Time"), opens a catalog's alert list ("Edit", double-click,
// Enter), deletes the selected catalogs with their hits ("Delete") or all of them behind the wait
// window ("Clear All"), and closes with "OK" or Esc. Catalogs without hits are removed whenever it
// is (re)shown.
//
// There is at most one: a second request reuses it and positions it on the catalog asked for.
// While it is open the application's other windows are disabled (the alert lists it opens stay
// usable); closing it destroys it and enables them again.
//
// Ownership and thread safety: owns itself (destroyed when closed); borrows the session, which
// outlives it. GUI thread only.
#pragma once

#include "foundation/gui/BaseForms.h"

#include <QPointer>

#include <optional>
#include <vector>

class QAction;
class QStandardItemModel;
class QTableView;

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::alerts::gui {

class TEventMultiAlertsForm : public quorvex::gui::TZulBaseForm
{
    Q_OBJECT
public:
    // Makes the window on first use, refreshes it positioned on the catalog (none: catalog 0, or
    // the first row) and shows it.
    static TEventMultiAlertsForm *ShowAlertCatalog(QWidget *owner, store::TSessionDM &session,
                                                   std::optional<int> alertCatalogId);
    static TEventMultiAlertsForm *instance();

    ~TEventMultiAlertsForm() override;

    // Removes the catalogs without hits, reads the catalogs again and positions on the ID.
    void RefreshCatalog(std::optional<int> alertCatalogId);
    // The catalog ID of the current row; none without rows.
    std::optional<int> currentCatalogId() const;
    QList<int> catalogIds() const;

    QTableView *Grid() const { return m_grid; }
    quorvex::gui::HeaderBand *header() const { return m_header; }
    QAction *aiClear;
    QAction *aiOpen;
    QAction *aiDelete;

    void Open();
    void Delete();
    void Clear();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Only;

public:
    TEventMultiAlertsForm(store::TSessionDM &session, const Only &);

private:
    void reload();
    void updateActionStates();
    void deleteCatalog(int catalogId);

    store::TSessionDM &m_session;
    quorvex::gui::HeaderBand *m_header;
    QTableView *m_grid;
    QStandardItemModel *m_model;
    int m_deletingId = -1; // the catalog being deleted
    std::vector<QPointer<QWidget>> m_disabled;
};

} // namespace quorvex::alerts::gui
