/*
 * Shows one alert catalog's events in a grid and mails them as alerts. File-wide state ties the
 * forms together: liveForms records every constructed form, and s_mailRunning with the
 * waitingMails queue lets only one mailing run while later requests wait their turn. MailAlerts
 * either queues the form, ends at once when the alert mail option is off, or builds an
 * AlertMailJob, shows the wait window and runs the job on its own QThread. The thread's finished
 * handler runs on the GUI thread, closes the wait window, reports through mailFinished, clears the
 * running flag and starts the next waiting form. mailFinished shows and logs failures, deletes a
 * hidden form, emits mailEnded and calls the mailDone callback once.
 */
#include "alerts/gui/EventAlertsForm.h"

#include "alerts/AlertMail.h"
#include "foundation/LogZul.h"
#include "foundation/gui/WaitForm.h"
#include "store/Options.h"
#include "store/SessionDM.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QThread>

#include <memory>

namespace quorvex::alerts::gui {

namespace {

// Each constructed form, added in the constructor and removed in the destructor; instances()
// returns a copy of this list.
QList<TEventAlertsForm *> &liveForms()
{
    static QList<TEventAlertsForm *> forms;
    return forms;
}

// One mailing at a time: they share the attachment folder, the archive and the wait window. A
// mailing asked for meanwhile (a second scan ending) starts when the one before has ended.
bool s_mailRunning = false;
// Forms that asked to mail while another mailing ran, oldest first; QPointer turns null for a form
// deleted while waiting.
QList<QPointer<TEventAlertsForm>> &waitingMails()
{
    static QList<QPointer<TEventAlertsForm>> waiting;
    return waiting;
}

// Starts at most one waiting mailing. Entries whose form has gone are dropped, and the first live
// one gets MailAlerts posted to the event loop, so it runs after the current handler has returned.
void startNextMail()
{
    while (!s_mailRunning && !waitingMails().isEmpty()) {
        const QPointer<TEventAlertsForm> next = waitingMails().takeFirst();
        if (next) {
            QMetaObject::invokeMethod(next, &TEventAlertsForm::MailAlerts, Qt::QueuedConnection);
            return;
        }
    }
}

// Wait-window detail text for each job step; a value outside the enum gives an empty string.
QString stepText(AlertMailJob::Step step)
{
    switch (step) {
    case AlertMailJob::Step::BuildingAttachment:
        return QStringLiteral("Building the attachment file");
    case AlertMailJob::Step::Zipping:
        return QStringLiteral("Zipping data files...");
    case AlertMailJob::Step::Sending:
        return QStringLiteral("Sending the email...");
    }
    return {};
}

} // namespace

TEventAlertsForm::TEventAlertsForm(QWidget *owner, store::TSessionDM &session)
    : TBaseEventsForm(owner, session.connection().databaseFile())
    , m_session(session)
{
    setObjectName(QStringLiteral("EventAlertsForm"));
    setWindowTitle(tr("Event Alerts"));
    header()->setTexts(tr("Event Alerts"), tr("Shows all available alerts in your eventlogs."));
    header()->show();
    connect(Grid(), &quorvex::gui::TZulDbGrid::loaded, this, [this](qint64 rows) { setRecordCount(rows); });
    connect(Grid(), &quorvex::gui::TZulDbGrid::failed, this, [this](const QString &error) {
        quorvex::gui::ApplicationHandleException(this, Exception(error));
    });
    liveForms() << this;
}

TEventAlertsForm::~TEventAlertsForm()
{
    liveForms().removeAll(this);
}

QList<TEventAlertsForm *> TEventAlertsForm::instances()
{
    return liveForms();
}

// With showWindow the form gets the catalog's description in its title and is shown, and a
// sendMail request then mails from AfterShow. Otherwise sendMail mails at once, and the QPointer
// is null if the form was destroyed by the time MailAlerts returns.
TEventAlertsForm *TEventAlertsForm::ShowAlerts(QWidget *owner, store::TSessionDM &session, int alertCatalogId,
                                               bool showWindow, bool sendMail,
                                               std::function<void(bool failed)> mailDone)
{
    auto *form = new TEventAlertsForm(owner, session);
    form->AlertCatalogID = alertCatalogId;
    form->SendOnOpen = sendMail;
    form->m_mailDone = std::move(mailDone);
    if (showWindow) {
        const QString description = [&] {
            QSqlQuery q = store::runStatement(
                session.database(), QStringLiteral("SELECT Description FROM AlertCatalog WHERE ID = ?"),
                {alertCatalogId});
            // The description is empty when no AlertCatalog row has that ID.
            return q.next() ? q.value(0).toString() : QString();
        }();
        form->setWindowTitle(tr("Event Alerts [%1]").arg(description));
        form->show();
        return form;
    }
    if (sendMail) {
        QPointer<TEventAlertsForm> alive(form);
        form->MailAlerts();
        return alive;
    }
    // Neither shown nor mailing: the form is scheduled for deletion and null is returned.
    form->deleteLater();
    return nullptr;
}

void TEventAlertsForm::AfterShow()
{
    TBaseEventsForm::AfterShow();
    // m_opened makes the grid query and the on-open mailing happen once, even when the window is
    // shown again.
    if (m_opened)
        return;
    m_opened = true;
    Grid()->open(alertEventsSql(), {AlertCatalogID});
    if (SendOnOpen)
        MailAlerts();
}

void TEventAlertsForm::MailAlerts()
{
    // A second request while this form mails is ignored. A form that is only waiting its turn gets
    // through, because its queued call from startNextMail must start the mailing.
    if (m_mailing && !m_waitingTurn)
        return;
    if (s_mailRunning) {
        // The form enters the queue once, however often it asks while waiting.
        if (!m_waitingTurn)
            waitingMails() << this;
        m_mailing = m_waitingTurn = true;
        return;
    }
    m_waitingTurn = false;
    const store::OptionValues options = store::readOptions(m_session.tbOptions());
    // With the alert mail off the mailing is reported as Sent with no error, so mailEnded(false)
    // and mailDone(false) still fire, and the running flag is never taken.
    if (!options.emailNewAlerts) {
        mailFinished(int(AlertMailJob::Outcome::Sent), QString(), false);
        return;
    }
    m_mailing = true;
    s_mailRunning = true;
    std::shared_ptr<AlertMailJob> job;
    try {
        job = std::make_shared<AlertMailJob>(alertMailRequest(m_session, AlertCatalogID));
    } catch (const std::exception &error) {
        // No thread will run, so the running flag is released here and the next waiting form gets
        // its turn.
        s_mailRunning = false;
        mailFinished(int(AlertMailJob::Outcome::Failed), QString::fromUtf8(error.what()), false);
        startNextMail();
        return;
    }

    quorvex::gui::WaitOptions wait;
    wait.caption = QStringLiteral("Emailing Event Alerts");
    wait.heading = QStringLiteral("Recipient: ") + options.emailNewAlertsRecipient;
    wait.detail = QStringLiteral("Building the attachment file");
    wait.note = QStringLiteral("This may take serveral minutes");
    // Cancel reaches the job through its shared pointer, also after the form has gone.
    wait.onCancel = [job] { job->cancel(); };
    wait.cancelEnabled = true;
    wait.progressVisible = false;
    wait.disableOthers = false;
    wait.animation = quorvex::gui::kAnimationCopy;
    quorvex::gui::TZulWaitAVIForm::ShowWait(wait);

    // The steps are shown on the GUI thread; the end is handled there too, also when this window
    // has gone meanwhile (the wait window must close all the same).
    QObject *context = QCoreApplication::instance();
    // onStep is called on the worker thread. The queued call moves the detail update to the GUI
    // thread, and the wait window may already be closed by the time it runs.
    job->onStep = [context](AlertMailJob::Step step) {
        QMetaObject::invokeMethod(
            context,
            [step] {
                if (quorvex::gui::TZulWaitAVIForm::instance())
                    quorvex::gui::TZulWaitAVIForm::SetDetail(stepText(step));
            },
            Qt::QueuedConnection);
    };
    // Written by the thread and read by the finished handler; stays Failed if run() never returns.
    auto outcome = std::make_shared<AlertMailJob::Outcome>(AlertMailJob::Outcome::Failed);
    // Job and outcome are captured by shared pointer, so they outlive the form if it is closed
    // during the mailing.
    QThread *thread = QThread::create([job, outcome] { *outcome = job->run(); });
    thread->setObjectName(QStringLiteral("AlertMail"));
    QPointer<TEventAlertsForm> self(this);
    // finished is delivered to the application object on the GUI thread, so this handler runs even
    // when the form was deleted; the QThread object is deleted later.
    connect(thread, &QThread::finished, context, [self, job, outcome, thread] {
        thread->deleteLater();
        quorvex::gui::TZulWaitAVIForm::HideWait();
        // With the form gone only a failed outcome is recorded, by constructing the exception,
        // which logs it.
        if (self)
            self->mailFinished(int(*outcome), job->error(), job->sendingFailed());
        else if (*outcome == AlertMailJob::Outcome::Failed)
            EErrorMessageException(QString::fromLatin1(kUnableToSendEmail), job->error()); // logged
        // The flag is cleared only after the outcome has been handled, so a mailing started from
        // mailDone or mailEnded is queued instead of running alongside.
        s_mailRunning = false;
        startNextMail();
    });
    thread->start();
}

// sendingFailed separates a failed SMTP exchange from a failure while building the attachment. A
// sending failure is logged and shown as kUnableToSendEmail, a blank line and the reason. Any
// other failure is shown as the job's error text alone. The error dialog's parent is this form
// while it is visible, otherwise its parent widget.
void TEventAlertsForm::mailFinished(int outcome, const QString &error, bool sendingFailed)
{
    m_mailing = false;
    const bool failed = outcome == int(AlertMailJob::Outcome::Failed);
    if (failed) {
        // The log line says what failed; the window shows it with the reason.
        QString shown = error;
        if (sendingFailed) {
            EErrorMessageException logged(QString::fromLatin1(kUnableToSendEmail), error);
            shown = QString::fromLatin1(kUnableToSendEmail) + QStringLiteral("\n\n") + error;
        }
        QWidget *parent = isVisible() ? this : parentWidget();
        quorvex::gui::ApplicationHandleException(parent, Exception(shown));
    }
    // A window made only for the mail goes with it.
    if (!isVisible())
        deleteLater();
    // Emitted before mailDone runs.
    Q_EMIT mailEnded(failed);
    if (m_mailDone) {
        // Moved out before the call, so the callback runs at most once even if it starts another
        // mailing on this form.
        auto done = std::move(m_mailDone);
        done(failed);
    }
}

} // namespace quorvex::alerts::gui
