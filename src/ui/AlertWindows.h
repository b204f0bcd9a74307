// The alert windows as the main window uses them: the alert catalog window ("Display Alerts", and
// after a scan with hits) and the alert mail with its wait window. They are built on the event
// list window of this library (src/alerts/gui), so the program installs them at start
// (alerts::gui::installAlertWindows); without them the main window offers no alert display and
// sends no mail.
//
// Thread safety: GUI thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::ui {

struct AlertWindows
{
    // Shows the alert catalog window positioned on the catalog (none: on catalog 0, or the first
    // row); returns the window, which destroys itself when closed.
    std::function<QWidget *(QWidget *owner, store::TSessionDM &session, std::optional<int> catalogId)>
        showAlertCatalog;
    // Mails the catalog's alerts behind the wait window; done(failed) runs on the GUI thread when
    // the mailing has ended, after a failure was shown (a cancelled mailing is not a failure).
    std::function<void(QWidget *owner, store::TSessionDM &session, int catalogId,
                       std::function<void(bool failed)> done)>
        mailAlerts;
};

void setAlertWindows(AlertWindows windows);
const AlertWindows &alertWindows();

} // namespace quorvex::ui
