// TEventAlertsForm: the alert list window, the event list window over the events of one alert
// catalog, and the alert mail of that catalog with its wait window.
//
// ShowAlerts shows the window for a catalog (caption "Event Alerts [<description>]"), or, for the
// mail alone, mails at once without showing it; such a window goes when its mailing has ended.
// A shown window made to mail mails once it has been shown.
//
// The mail is built, zipped and sent by alerts::AlertMailJob on a worker thread while the wait
// window shows, so the window keeps painting and Cancel stops it before its next step (build, zip,
// send); the wait window's detail follows the steps. The end is handled here on the GUI thread:
// the wait window closed, the error shown ("Unable to send the email" with the reason, or what
// stopped the attachment) and written to the log, and the mailEnded signal.
//
// Ownership and thread safety: as TBaseEventsForm; GUI thread only. The worker thread owns its
// job and ends by itself; a window closed meanwhile is not touched by it.
#pragma once

#include "ui/BaseEventsForm.h"

#include <functional>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::alerts::gui {

class TEventAlertsForm : public ui::TBaseEventsForm
{
    Q_OBJECT
public:
    TEventAlertsForm(QWidget *owner, store::TSessionDM &session);
    ~TEventAlertsForm() override;

    int AlertCatalogID = 0;
    bool SendOnOpen = false;

    // Makes the window for the catalog; shows it, or (send mail without show window) mails at once.
    // mailDone(failed) runs when a mailing it started has ended. The window, or null when it was
    // made only to mail and that has ended already.
    static TEventAlertsForm *ShowAlerts(QWidget *owner, store::TSessionDM &session, int alertCatalogId,
                                        bool showWindow, bool sendMail,
                                        std::function<void(bool failed)> mailDone = {});

    // Mails the catalog's alerts when the alert mail is on (asynchronously, see above). One
    // mailing runs at a time: asked for during another, it starts when that one has ended.
    Q_INVOKABLE void MailAlerts();
    bool isMailing() const { return m_mailing; }

    // The shown or mailing alert list windows (tests).
    static QList<TEventAlertsForm *> instances();

Q_SIGNALS:
    // A mailing has ended: sent, cancelled or off (failed false), or failed.
    void mailEnded(bool failed);

protected:
    void AfterShow() override;

private:
    void mailFinished(int outcome, const QString &error, bool sendingFailed);

    store::TSessionDM &m_session;
    std::function<void(bool failed)> m_mailDone;
    bool m_mailing = false;
    bool m_waitingTurn = false; // asked to mail while another mailing runs
    bool m_opened = false;
};

} // namespace quorvex::alerts::gui
