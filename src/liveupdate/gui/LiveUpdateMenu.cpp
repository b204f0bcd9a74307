/*
 * Puts the Check For Updates and Connection Settings commands into a menu and runs a check, then a
 * download and install, each on a detached worker thread. Each worker gets a copy of the updater's
 * setup and sends its answer back through postTo, together with the request number taken when the
 * check began. checked, progressed and upgraded ignore any number that is no longer current.
 * m_busy and the disabled check action stop a second run until end clears them. A shared atomic
 * flag carries Cancel from the wait window, or from the destructor, to the download's progress
 * callback.
 */
#include "liveupdate/gui/LiveUpdateMenu.h"

#include "foundation/Version.h"
#include "foundation/gui/CustomDialogMsg.h"
#include "foundation/gui/WaitForm.h"
#include "liveupdate/gui/MachineLiveUpdateSettings.h"

#include <QAction>
#include <QApplication>
#include <QLocale>
#include <QMenu>
#include <QSettings>
#include <QThread>

namespace quorvex::liveupdate::gui {

namespace {

// Runs work on a thread of its own that deletes itself when done.
void runDetached(std::function<void()> work)
{
    // The thread object deletes itself once work returns, so nothing has to keep or join it. The
    // caller cannot wait for it or stop it.
    QThread *thread = QThread::create(std::move(work));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// Runs fn on the GUI thread if the object still exists then. The application object carries the
// call, as the object may be gone before it arrives.
void postTo(const QPointer<TLiveUpdate> &object, std::function<void(TLiveUpdate &)> fn)
{
    // The lambda runs on the GUI thread because qApp is the context object and the connection is
    // queued. qApp lives longer than any TLiveUpdate, so the call is still delivered after the
    // target has been destroyed, and the QPointer test then drops it.
    QMetaObject::invokeMethod(
        qApp,
        [object, fn = std::move(fn)] {
            if (object)
                fn(*object);
        },
        Qt::QueuedConnection);
}

QString sizeText(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1);
}

} // namespace

TLiveUpdate::TLiveUpdate(QMenu *menu, QWidget *window)
    : QObject(window)
    , m_window(window)
{
    // The object and action names set here are plain strings other code can use to find these
    // objects.
    setObjectName(QStringLiteral("AutoUpgraderPro1"));
    menu->setToolTip(
        tr("Automatic updates are safe and secure. No personal information is ever communicated to "
           "our servers."));
    menu->setToolTipsVisible(true);
    menu->menuAction()->setStatusTip(menu->toolTip());
    m_check =
        menu->addAction(tr("&Check For Updates - Current Version %1").arg(QString::fromLatin1(kVersion)));
    m_check->setObjectName(QStringLiteral("mniCheckForUpdates"));
    m_check->setStatusTip(menu->toolTip());
    connect(m_check, &QAction::triggered, this, &TLiveUpdate::CheckForUpdates);
    m_connectionSettings = menu->addAction(tr("&Connection Settings"));
    m_connectionSettings->setObjectName(QStringLiteral("mniConnectionSettings"));
    m_connectionSettings->setStatusTip(menu->toolTip());
    connect(m_connectionSettings, &QAction::triggered, this, &TLiveUpdate::ShowConnectionSettings);
    // The settings window applies its values to m_upgrader. That member is declared before
    // m_settings, so it is already constructed at this point.
    m_settings = new TMachineLiveUpdateSettings(m_upgrader, window);
}

TLiveUpdate::~TLiveUpdate()
{
    // A download going on is told to stop; its thread ends on its own and its answer is dropped.
    if (m_cancel)
        *m_cancel = true;
    // The wait window is shown only while a download runs, and that is always during a busy
    // period, so it is hidden here in case the menu goes first.
    if (m_busy)
        quorvex::gui::TZulWaitAVIForm::HideWait();
}

void TLiveUpdate::ApplySettings()
{
    m_settings->ApplySettings();
}

void TLiveUpdate::ShowConnectionSettings()
{
    m_settings->exec();
}

void TLiveUpdate::CheckForUpdates()
{
    // A second click while a check or download runs does nothing.
    if (m_busy)
        return;
    m_busy = true;
    m_check->setEnabled(false);
    // The information file address is read fresh from the user settings on every check.
    m_upgrader.setInformationFileUrl(informationFileUrl(*liveUpdateUserSettings()));
    // The worker copies this number into its answer. checked drops any answer whose number no
    // longer matches.
    const quint64 request = ++m_request;
    // The setup is copied before the thread starts, so the worker never reads m_upgrader.
    const TUpdateSetup setup = m_upgrader.setup();
    QPointer<TLiveUpdate> self(this);
    runDetached([self, request, setup] {
        const TUpdateOutcome outcome = TAutoUpgrader::check(setup);
        postTo(self, [request, outcome](TLiveUpdate &o) { o.checked(request, outcome); });
    });
}

void TLiveUpdate::checked(quint64 request, const TUpdateOutcome &outcome)
{
    // An answer to an earlier request is dropped, and m_busy stays set for the request that is
    // current.
    if (request != m_request)
        return;
    if (outcome.event != TUpdateEvent::UpdateAvailable) {
        showEvent(outcome);
        end(outcome.event);
        return;
    }
    const TVersionInfo &info = outcome.info;
    QString text =
        tr("Version %1 of the program is available (%2, %3).")
            .arg(info.version, info.date.isEmpty() ? tr("no date given") : info.date, sizeText(info.size));
    if (!info.message.isEmpty())
        text += u'\n' + info.message.left(300);
    text += u'\n' + tr("You are using version %1.").arg(m_upgrader.setup().currentVersion) + u'\n' +
            tr("Do you want to download and install it now?");
    quorvex::gui::TFrmCustomDialogMsgYesNo question(m_window);
    question.setObjectName(QStringLiteral("LiveUpdateQuestion"));
    // Any result other than 0 counts as declining and ends the run as Aborted.
    if (question.Execute(text, tr("Live Update"), false, 6,
                         quorvex::gui::TFrmCustomDialogMsg::IconConfirmation) != 0) {
        showEvent({TUpdateEvent::Aborted, {}, info});
        end(TUpdateEvent::Aborted);
        return;
    }

    // The flag is shared by the wait window's Cancel, the worker and the destructor. Each holds
    // its own reference, so the flag lives until the last of them is done.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    quorvex::gui::WaitOptions wait;
    wait.caption = tr("Live Update");
    wait.heading = tr("Downloading version %1").arg(info.version);
    wait.detail = tr("0 of %1").arg(sizeText(info.size));
    wait.note = tr("The installed program is replaced only after the package has been verified.");
    wait.animation = quorvex::gui::kAnimationCopy;
    wait.cancelTarget = this;
    wait.onCancel = [cancel = m_cancel] { *cancel = true; };
    quorvex::gui::TZulWaitAVIForm::ShowWait(wait);

    const TUpdateSetup setup = m_upgrader.setup();
    QPointer<TLiveUpdate> self(this);
    // The download keeps the check's request number, so its progress and final answer pass the
    // same test in progressed and upgraded.
    runDetached([self, request, setup, info, cancel = m_cancel] {
        qint64 shown = -1;
        const auto progress = [self, request, cancel, &shown](qint64 done, qint64 total) {
            // libcurl calls often; the window is told only when the count has moved.
            if (done != shown) {
                shown = done;
                postTo(self, [request, done, total](TLiveUpdate &o) { o.progressed(request, done, total); });
            }
            // Returning false tells the upgrader to stop. This happens once Cancel or the
            // destructor has set the flag.
            return !*cancel;
        };
        const TUpdateOutcome result = TAutoUpgrader::upgrade(setup, info, progress);
        postTo(self, [request, result](TLiveUpdate &o) { o.upgraded(request, result); });
    });
}

void TLiveUpdate::progressed(quint64 request, qint64 done, qint64 total)
{
    // A progress message can still arrive after HideWait, so it is ignored when no wait window
    // exists.
    if (request != m_request || !quorvex::gui::TZulWaitAVIForm::instance())
        return;
    // With done 50 MB and total 200 MB the bar shows 25. An unknown total of 0 shows 0 and avoids
    // dividing by zero.
    quorvex::gui::TZulWaitAVIForm::SetProgress(total > 0 ? int(done * 100 / total) : 0);
    quorvex::gui::TZulWaitAVIForm::SetDetail(tr("%1 of %2").arg(sizeText(done), sizeText(total)));
}

void TLiveUpdate::upgraded(quint64 request, const TUpdateOutcome &outcome)
{
    if (request != m_request)
        return;
    quorvex::gui::TZulWaitAVIForm::HideWait();
    m_cancel.reset();
    showEvent(outcome);
    end(outcome.event);
}

void TLiveUpdate::showEvent(const TUpdateOutcome &outcome)
{
    const TUpdateMessage message = eventMessage(outcome.event, outcome.detail);
    quorvex::gui::TFrmCustomDialogMsg box(m_window);
    box.setObjectName(QStringLiteral("LiveUpdateMessage"));
    // The dialog height grows with the message and with long detail. For example, 3 newlines and
    // 130 characters of detail give 4 + 2 = 6 lines. Anything shorter gets 5 lines.
    const int lines = std::max<int>(5, int(message.text.count(u'\n')) + 1 + int(outcome.detail.size() / 60));
    box.Execute(message.text, message.caption, false, lines,
                message.error ? quorvex::gui::TFrmCustomDialogMsg::IconError
                              : quorvex::gui::TFrmCustomDialogMsg::IconInformation);
}

// This runs for every way a run can end: an event other than an update, a declined update, or a
// finished upgrade.
void TLiveUpdate::end(TUpdateEvent event)
{
    m_busy = false;
    m_check->setEnabled(true);
    Q_EMIT finished(event);
}

} // namespace quorvex::liveupdate::gui
