#include "ui/ScanControl.h"

#include "alerts/AlertCatalogs.h"
#include "foundation/LogZul.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/ErrorHandler.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/StatusPanes.h"
#include "store/SessionDM.h"
#include "ui/AlertWindows.h"
#include "ui/ScanDetailsDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>
#include <QWidget>

namespace quorvex::ui {

using acquisition::ScanKind;
using acquisition::ScanRequest;
using acquisition::ScanRun;

namespace {

bool startedByUser(const ScanRequest &request)
{
    return !request.automatic && request.kind != ScanKind::AutoUpdate;
}

void runCommand(QWidget *window, const std::function<void()> &command)
{
    try {
        command();
    } catch (const std::exception &error) {
        gui::ApplicationHandleException(window, error);
    }
}

} // namespace

ScanControl::ScanControl(store::TSessionDM &session, QSettings &userPrefs, const Panes &panes,
                         QWidget *window)
    : QObject(window)
    , m_session(session)
    , m_userPrefs(userPrefs)
    , m_panes(panes)
    , m_window(window)
    , m_autoUpdate(new TAutoTimer(tr("Auto Update"), panes.autoUpdateGlyph, this))
    , m_autoFetch(new TAutoTimer(tr("Auto Fetch"), panes.autoFetchGlyph, this))
    , m_progressTimer(new QTimer(this))
{
    // Both disabled until the window's start work arms them from the settings row.
    m_autoUpdate->setObjectName(QStringLiteral("AutoUpdateTimer"));
    m_autoFetch->setObjectName(QStringLiteral("AutoFetchTimer"));
    connect(m_autoUpdate, &TAutoTimer::ticked, this, [this] { startAutoRun(m_autoUpdate); });
    connect(m_autoFetch, &TAutoTimer::ticked, this, [this] { startAutoRun(m_autoFetch); });
    // A thread reports per stored record: the bar (which paints at once on every change) follows
    // at most every few frames, so that the window stays responsive.
    m_progressTimer->setSingleShot(true);
    m_progressTimer->setInterval(40);
    connect(m_progressTimer, &QTimer::timeout, this,
            [this] { m_panes.progress->setValue(m_pendingPercent); });
    if (m_panes.details) {
        m_panes.details->hide();
        connect(m_panes.details, &QAbstractButton::clicked, this, &ScanControl::showDetails);
    }
}

ScanControl::~ScanControl()
{
    // The program is ending: runs still going (abandoned ones too) are asked to stop; their
    // destructors await them, so no thread outlives what it uses.
    for (ScanRun *run : findChildren<ScanRun *>()) {
        disconnect(run, nullptr, this, nullptr);
        run->stop();
    }
}

void ScanControl::setBusyMarker(bool on)
{
    m_busyMarker = on;
    Q_EMIT busyChanged();
}

void ScanControl::resetPanes(bool busy)
{
    m_progressTimer->stop();
    m_panes.progress->setValue(0);
    m_panes.progress->setTextVisible(busy);
    m_panes.message->setCaption(QString());
}

bool ScanControl::confirmEventLogsActive(const ScanRequest &request)
{
    if (!startedByUser(request) || m_session.AnyEventLogActive())
        return true;
    // The question is answered with the arrow, whatever the command showed before it.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    const int answer =
        gui::ZulMessageDlg(tr("No event log is active: the scan will only list computers. "
                              "Activate logs on the Event Logs page?"),
                           gui::TMsgDlgType::mtConfirmation, gui::mbYes | gui::mbNo, 1,
                           tr("No Event Log Active"), -1, &m_userPrefs, gui::kDlgFlagForeground);
    if (answer != gui::mrYes)
        return true;
    Q_EMIT eventLogsPageWanted();
    return false;
}

ScanRun *ScanControl::StartScan(const ScanRequest &request, int lockWaitMs)
{
    return startRun(request, lockWaitMs, true);
}

ScanRun *ScanControl::StartComputerListScan(const ScanRequest &request)
{
    return startRun(request, ScanRun::kDefaultLockWaitMs, false);
}

ScanRun *ScanControl::startRun(const ScanRequest &request, int lockWaitMs, bool askForLogs)
{
    // Whatever way this leaves before the run has started, the window is idle again.
    auto idleAgain = qScopeGuard([this] { setBusyMarker(false); });
    if (askForLogs && !confirmEventLogsActive(request))
        return nullptr;
    auto run = std::make_unique<ScanRun>(request, this);
    run->setLockWaitMs(lockWaitMs);
    run->start(m_session);
    ScanRun *r = run.release(); // a child until its end has been handled
    connectRun(r);
    m_activeRun = r;
    setResting(QString(), QString(), {});
    idleAgain.dismiss();
    setBusyMarker(false);
    if (ScanRun::announcesEnumeration(request.kind)) {
        m_panes.message->setCaption(tr("Enumerating Network Resources..."));
        m_panes.message->repaint();
    }
    return r;
}

void ScanControl::connectRun(ScanRun *run)
{
    connect(run, &ScanRun::progress, this, [this](int percent) { showProgress(percent & 0xFFFF); });
    connect(run, &ScanRun::step, this, [this](int code, const QString &text) { scanStep(code, text); });
    connect(run, &ScanRun::rangeWalkStarting, this, [this](const QString &provider) {
        m_panes.message->setCaption(provider.isNull() ? QString()
                                                      : tr("Building %1 Network Information").arg(provider));
    });
    connect(run, &ScanRun::finished, this,
            [this, run] { runCommand(m_window, [this, run] { ScanFinished(run); }); });
}

void ScanControl::showProgress(int percent)
{
    m_pendingPercent = percent;
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

void ScanControl::scanStep(int code, const QString &text)
{
    const QString suffix = acquisition::ScanStepSuffix(code & 0xFF);
    QString machine = text;
    QString shown = suffix;
    if ((code & 0xFF) == acquisition::kScanStepReading) {
        machine = text.section(QLatin1Char(';'), 0, 0);
        shown.replace(QStringLiteral("%s"), text.section(QLatin1Char(';'), -1));
    }
    m_panes.message->setCaption(QStringLiteral("Processing Machine: <RED>") + machine +
                                QStringLiteral("</RED>") + shown);
}

void ScanControl::ScanFinished(ScanRun *run)
{
    if (run != m_activeRun)
        return; // an abandoned run: its results are not read
    m_activeRun = nullptr;
    Q_EMIT busyChanged();
    const ScanRequest &request = run->request();
    // The timer that started this run counts its next period from now.
    if (request.kind == ScanKind::AutoUpdate)
        ArmAutoUpdateTimer();
    else if (request.automatic && request.kind == ScanKind::FetchNew)
        ArmAutoFetchTimer();
    // Released from the event loop, after this handler has returned, whatever happens below.
    disconnect(run, nullptr, this, nullptr);
    run->deleteLater();
    auto completed = qScopeGuard([this] { Q_EMIT this->completed(); });
    // The end is shown first: a failing tree rebuild must not hide what the run did.
    showEnd(*run);
    Q_EMIT runEnded(request.kind == ScanKind::AutoUpdate);
    // The run's catalog: deleted without hits; with hits mailed, then shown, as the settings say.
    showNewAlerts(alerts::EndOfScan(m_session, run->alertCatalogId(), run->errorMessage()));
}

void ScanControl::showNewAlerts(const alerts::EndOfScanPlan &plan)
{
    QPointer<ScanControl> self(this);
    auto display = [self, plan] {
        if (!self || !plan.display || !alertWindows().showAlertCatalog)
            return;
        if (QWidget *window =
                alertWindows().showAlertCatalog(self->m_window, self->m_session, plan.catalogId))
            connect(window, &QObject::destroyed, self, &ScanControl::alertCatalogClosed);
        Q_EMIT self->alertCatalogShown();
    };
    // The catalog window follows the mail; a mail that failed ends the step (its error was shown).
    if (plan.mail && alertWindows().mailAlerts)
        alertWindows().mailAlerts(m_window, m_session, plan.catalogId, [display](bool failed) {
            if (!failed)
                display();
        });
    else
        display();
}

void ScanControl::showEnd(const ScanRun &run)
{
    const QString summary = run.summary().text();
    const QStringList problems = run.summary().problemLines();
    const QString errorText = run.errorMessage();
    if (errorText.isEmpty()) {
        setResting(summary, summary, problems);
        return;
    }
    QCursor::setPos(m_window->frameGeometry().topLeft());
    setResting(tr("The following error occurred during processing: \"%1\"").arg(errorText), summary,
               QStringList{errorText} + problems);
    QApplication::beep();
}

void ScanControl::setResting(const QString &text, const QString &summary, const QStringList &problems)
{
    m_restingMessage = text;
    m_lastSummary = summary;
    m_lastProblems = problems;
    m_panes.message->setCaption(text);
    m_panes.message->setToolTip(text);
    if (m_panes.details)
        m_panes.details->setVisible(!problems.isEmpty());
}

void ScanControl::showDetails()
{
    ScanDetailsDialog::Execute(m_window, m_lastSummary, m_lastProblems);
}

void ScanControl::TerminateNormal()
{
    if (m_activeRun)
        m_activeRun->stop(); // the end follows through ScanFinished
}

void ScanControl::TerminateHard()
{
    if (!m_activeRun)
        return;
    ScanRun *run = m_activeRun;
    m_activeRun = nullptr;
    run->abandon(); // it goes when its thread has ended; until then this object still owns it
    Q_EMIT busyChanged();
    Q_EMIT runEnded(false);
}

void ScanControl::ArmAutoUpdateTimer()
{
    store::Table &options = m_session.tbOptions();
    if (!options.isOpen())
        return;
    m_autoUpdate->Arm(options.value(QStringLiteral("AutoUpdateUpdateActive")).toBool(),
                      options.value(QStringLiteral("AutoUpdateUpdateInterval")),
                      options.value(QStringLiteral("AutoUpdateUpdateFreqency")));
}

void ScanControl::ArmAutoFetchTimer()
{
    store::Table &options = m_session.tbOptions();
    if (!options.isOpen())
        return;
    m_autoFetch->Arm(options.value(QStringLiteral("AutoUpdateFetchActive")).toBool(),
                     options.value(QStringLiteral("AutoUpdateFetchInterval")),
                     options.value(QStringLiteral("AutoUpdateFetchFrequency")));
}

void ScanControl::PauseAutoTimers()
{
    m_autoUpdate->Pause();
    m_autoFetch->Pause();
}

void ScanControl::startAutoRun(TAutoTimer *timer)
{
    // A tick while a scan runs (or computers are being deleted), or before the period has passed,
    // does nothing: the timer stays enabled and tries again at its next tick.
    if (IsBusy() || (m_mayAutoRun && !m_mayAutoRun()) || !timer->due())
        return;
    timer->Disable();
    runCommand(m_window, [this, timer] {
        const bool update = timer == m_autoUpdate;
        ScanRequest request;
        request.kind = update ? ScanKind::AutoUpdate : ScanKind::FetchNew;
        request.automatic = true;
        if (!update) {
            store::Table &options = m_session.tbOptions();
            request.providerName = options.value(QStringLiteral("AutoUpdateFetchProvider")).toString();
            request.domainName = options.value(QStringLiteral("AutoUpdateFetchDomain")).toString();
        }
        // Another scan of the database (a cron run): no wait, the timer tries again at its next
        // tick. Any other failing start leaves it disabled until the options are saved again.
        try {
            StartScan(request, 0);
        } catch (const acquisition::ScanLockedError &) {
            timer->Resume();
            return;
        }
        m_panes.message->setCaption(update ? tr("Auto Update in Progress...")
                                           : tr("Auto Fetch in Progress..."));
        timer->StartRun();
    });
}

} // namespace quorvex::ui
