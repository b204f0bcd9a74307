// TMainForm: starting a scan thread, following its reports and handling its end.
#include "ui/MainForm.h"

#include "acquisition/ScanThreads.h"
#include "foundation/LogZul.h"
#include "foundation/gui/StatusPanes.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "ui/MachineTreeList.h"

#include <QApplication>
#include <QCursor>
#include <QProgressBar>
#include <QTimer>

namespace quorvex::ui {

using acquisition::TBaseThread;

namespace {

// Whatever way a start operation leaves before its thread runs, the window is idle again.
class StartGuard
{
public:
    explicit StartGuard(TMainForm &form, bool &busyMarker)
        : m_form(form)
        , m_busyMarker(busyMarker)
    {}
    ~StartGuard()
    {
        if (!m_done) {
            m_busyMarker = false;
            m_form.UpdateBusyState();
        }
    }
    StartGuard(const StartGuard &) = delete;
    StartGuard &operator=(const StartGuard &) = delete;
    void done() { m_done = true; }

private:
    TMainForm &m_form;
    bool &m_busyMarker;
    bool m_done = false;
};

// A scan reads the network folder the program opened at start; without one no thread may run.
void requireNetwork()
{
    if (!platform::platform().wnet)
        RaiseError(QStringLiteral("No network is open: set QUORVEX_NETWORK or put the network folder "
                                  "beside the program as \"Network\"."));
}

} // namespace

QString TMainForm::databaseFile() const
{
    return m_session.connection().databaseFile();
}

int TMainForm::pingTimeOut()
{
    return m_session.tbOptions().value(QStringLiteral("PingTimeOut")).toInt();
}

void TMainForm::EnsureLocalAgentService()
{
    if (!m_session.tbOptions().value(QStringLiteral("UseDCOMSvc")).toBool())
        return;
    const auto &system = platform::platform().system;
    const QString localName = system ? system->computerName() : QString();
    if (localName.isEmpty())
        RaiseLastError();
    // The agent service cannot be installed from this program yet: reading through the agent is
    // refused before any thread starts.
    RaiseError(QStringLiteral("Unable to install the required Service on the local machine"));
}

void TMainForm::prepareManualStart()
{
    requireNetwork();
    EnsureLocalAgentService();
    m_session.TouchManualAlertCatalog();
}

void TMainForm::StartRefreshAll()
{
    StartGuard guard(*this, m_busyMarker);
    prepareManualStart();
    runThread(std::make_unique<acquisition::TRefreshAllMachinesThread>(m_session.dataExtension(), 0,
                                                                       pingTimeOut(), databaseFile()),
              true);
    guard.done();
}

void TMainForm::StartRefreshSelected(const QString &providerName, const QString &domainName)
{
    StartGuard guard(*this, m_busyMarker);
    prepareManualStart();
    runThread(std::make_unique<acquisition::TRefreshSelectedMachinesThread>(
                  m_session.dataExtension(), 0, pingTimeOut(), providerName, domainName, databaseFile()),
              true);
    guard.done();
}

void TMainForm::StartRefreshIPRange(const QString &providerName, const QString &domainName,
                                    const QStringList &ignoreList, const QString &startAddress,
                                    const QString &endAddress)
{
    StartGuard guard(*this, m_busyMarker);
    prepareManualStart();
    runThread(std::make_unique<acquisition::TRefreshIPRangeMachinesThread>(
                  m_session.dataExtension(), 0, pingTimeOut(), providerName, domainName, startAddress,
                  endAddress, ignoreList, databaseFile()),
              false);
    guard.done();
}

void TMainForm::StartUpdate(const QList<int> &machineIds, int scanAgeDays)
{
    StartGuard guard(*this, m_busyMarker);
    prepareManualStart();
    runThread(std::make_unique<acquisition::TUpdateMachinesThread>(
                  m_session.dataExtension(), 0, pingTimeOut(), machineIds, scanAgeDays, databaseFile()),
              true);
    guard.done();
}

void TMainForm::StartFetchNew(const QString &providerName, const QString &domainName)
{
    StartGuard guard(*this, m_busyMarker);
    prepareManualStart();
    runThread(std::make_unique<acquisition::TFetchNewMachinesThread>(
                  m_session.dataExtension(), 0, pingTimeOut(), providerName, domainName, databaseFile()),
              true);
    guard.done();
}

void TMainForm::StartFetchNewIPRange(const QString &providerName, const QString &domainName,
                                     const QStringList &ignoreList, const QString &startAddress,
                                     const QString &endAddress)
{
    // A fetch from a range neither needs the local agent nor touches the manual catalog.
    StartGuard guard(*this, m_busyMarker);
    requireNetwork();
    runThread(std::make_unique<acquisition::TFetchNewIPRangeMachinesThread>(
                  m_session.dataExtension(), 0, pingTimeOut(), providerName, domainName, startAddress,
                  endAddress, ignoreList, databaseFile()),
              false);
    guard.done();
}

void TMainForm::runThread(std::unique_ptr<TBaseThread> thread, bool announce)
{
    TBaseThread *t = thread.release();
    t->setParent(this); // owned by the window until its completion has been handled
    // Reports already queued when a thread was abandoned are dropped: only the active thread's count.
    const QPointer<TBaseThread> guarded(t);
    auto current = [this, guarded] { return guarded && guarded == m_activeThread; };
    connect(t, &TBaseThread::progress, this, [this, current](int percent) {
        if (current())
            showProgress(percent & 0xFFFF);
    });
    connect(t, &TBaseThread::step, this, [this, current](int code, const QString &text) {
        if (current())
            scanStep(code, text);
    });
    connect(t, &TBaseThread::rangeWalkStarting, this, [this, current](const QString &provider) {
        if (current())
            m_messagePane->setCaption(
                provider.isNull() ? QString() : tr("Building %1 Network Information").arg(provider));
    });
    connect(t, &QThread::finished, this, [this, current, guarded] {
        if (current())
            runCommand([this, guarded] { ScanFinished(guarded); });
    });
    m_busyMarker = false;
    m_activeThread = t;
    UpdateBusyState();
    if (announce) {
        m_messagePane->setCaption(tr("Enumerating Network Resources..."));
        m_messagePane->repaint();
    }
    t->start();
}

void TMainForm::showProgress(int percent)
{
    // A thread reports per stored record: the bar (which paints at once on every change) follows
    // at most every few frames, so that the window stays responsive.
    m_pendingPercent = percent;
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
}

void TMainForm::scanStep(int code, const QString &text)
{
    const QString suffix = acquisition::ScanStepSuffix(code & 0xFF);
    QString machine = text;
    QString shown = suffix;
    if ((code & 0xFF) == acquisition::kScanStepReading) {
        machine = text.section(QLatin1Char(';'), 0, 0);
        shown.replace(QStringLiteral("%s"), text.section(QLatin1Char(';'), -1));
    }
    m_messagePane->setCaption(QStringLiteral("Processing Machine: <RED>") + machine +
                              QStringLiteral("</RED>") + shown);
}

void TMainForm::ScanFinished(TBaseThread *thread)
{
    if (thread != m_activeThread)
        return; // an abandoned thread: its results are not read
    m_activeThread = nullptr;
    UpdateBusyState();
    const QString errorText = thread->ErrorMessage();
    const int catalogId = thread->AlertCatalogID();
    const bool autoUpdate = qobject_cast<acquisition::TAutoUpdateMachinesThread *>(thread) != nullptr;
    // The timer that started this run counts its next period from now.
    if (autoUpdate)
        ArmAutoUpdateTimer();
    else if (catalogId != 0 && qobject_cast<acquisition::TFetchNewMachinesThread *>(thread))
        ArmAutoFetchTimer();
    // Released from the event loop, after this handler has returned, whatever happens below.
    disconnect(thread, nullptr, this, nullptr);
    thread->deleteLater();
    struct Completed
    {
        TMainForm *form;
        ~Completed() { Q_EMIT form->scanCompleted(); }
    } completed{this};

    m_session.ReopenMachines();
    if (!autoUpdate)
        RebuildComputerTree();
    if (!errorText.isEmpty()) {
        QCursor::setPos(frameGeometry().topLeft());
        m_messagePane->setCaption(
            tr("The following error occurred during processing: \"%1\"").arg(errorText));
        QApplication::beep();
        return;
    }
    if (m_session.CatalogHasAlerts(catalogId)) {
        // A run with hits keeps its catalog; the alert mail and the alert window come with the
        // alert catalog window.
        return;
    }
    m_session.DeleteAlertCatalog(catalogId);
}

void TMainForm::abandonThread(TBaseThread *thread)
{
    disconnect(thread, nullptr, this, nullptr);
    thread->requestInterruption();
    // Still a child of the window: released when it ends, or awaited when the window goes.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
}

void TMainForm::TerminateNormal()
{
    if (m_activeThread)
        m_activeThread->requestInterruption(); // the end follows through ScanFinished
}

void TMainForm::TerminateHard()
{
    if (!m_activeThread)
        return;
    TBaseThread *thread = m_activeThread;
    m_activeThread = nullptr;
    abandonThread(thread);
    UpdateBusyState();
    m_session.ReopenMachines();
    RebuildComputerTree();
}

} // namespace quorvex::ui
