/*
 * Asks, with the wait cursor shown, who is logged on at the given machine in UNC form, then shows
 * the formatted result in an information dialog.
 */
#include "discovery/gui/LoggedOnUser.h"

#include "discovery/DomainQueries.h"
#include "foundation/gui/MessageDlg.h"

#include <QApplication>
#include <QScopeGuard>

namespace quorvex::discovery::gui {

void ShowLoggedOnUser(QWidget *parent, const QString &machine)
{
    Q_UNUSED(parent);
    QString user;
    QString domain;
    QString sid;
    bool found = false;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The guard restores the cursor even if the query raises, and before the dialog is opened.
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        NetworkRightsApi api;
        found = GetLoggedOnUser(api, UncName(machine), user, domain, sid);
    }
    quorvex::gui::ZulInfoDlg(LoggedOnUserText(found, user, domain, sid));
}

} // namespace quorvex::discovery::gui
