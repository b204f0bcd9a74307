/*
 * Registers this library's alert windows with the UI layer: a ui::AlertWindows gets one callback
 * that opens the alert catalog window and one that mails a catalog's alerts, and is handed to
 * ui::setAlertWindows.
 */
#include "alerts/gui/AlertWindowsInstall.h"

#include "alerts/gui/EventAlertsForm.h"
#include "alerts/gui/EventMultiAlertsForm.h"
#include "ui/AlertWindows.h"

namespace quorvex::alerts::gui {

void installAlertWindows()
{
    ui::AlertWindows windows;
    windows.showAlertCatalog = [](QWidget *owner, store::TSessionDM &session, std::optional<int> catalogId) {
        return static_cast<QWidget *>(TEventMultiAlertsForm::ShowAlertCatalog(owner, session, catalogId));
    };
    windows.mailAlerts = [](QWidget *owner, store::TSessionDM &session, int catalogId,
                            std::function<void(bool failed)> done) {
        // No window is shown and the mail starts at once; done(failed) runs when that mailing
        // ends.
        TEventAlertsForm::ShowAlerts(owner, session, catalogId, false, true, std::move(done));
    };
    ui::setAlertWindows(std::move(windows));
}

} // namespace quorvex::alerts::gui
