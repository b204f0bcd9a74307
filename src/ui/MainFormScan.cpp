// TMainForm: starting a scan run, following its reports and handling its end.
#include "ui/MainForm.h"

#include "acquisition/ScanRun.h"
#include "foundation/LogZul.h"
#include "foundation/gui/StatusPanes.h"
#include "ui/MachineTreeList.h"

#include <QApplication>
#include <QCursor>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTimer>

namespace quorvex::ui {

using acquisition::ScanKind;
using acquisition::ScanRequest;
using acquisition::ScanRun;

acquisition::TBaseThread *TMainForm::activeThread() const
{
    return m_activeRun ? m_activeRun->thread() : nullptr;
}

namespace {

ScanRequest request(ScanKind kind, const QString &providerName = {}, const QString &domainName = {})
{
    ScanRequest r;
    r.kind = kind;
    r.providerName = providerName;
    r.domainName = domainName;
    return r;
}

ScanRequest rangeRequest(ScanKind kind, const QString &providerName, const QString &domainName,
                         const QStringList &ignoreList, const QString &startAddress,
                         const QString &endAddress)
{
    ScanRequest r = request(kind, providerName, domainName);
    r.ignoreList = ignoreList;
    r.startAddress = startAddress;
    r.endAddress = endAddress;
    return r;
}

} // namespace

void TMainForm::StartRefreshAll()
{
    StartScan(request(ScanKind::RefreshAll));
}

void TMainForm::StartRefreshSelected(const QString &providerName, const QString &domainName)
{
    StartScan(request(ScanKind::RefreshSelected, providerName, domainName));
}

void TMainForm::StartRefreshIPRange(const QString &providerName, const QString &domainName,
                                    const QStringList &ignoreList, const QString &startAddress,
                                    const QString &endAddress)
{
    StartScan(rangeRequest(ScanKind::RefreshIPRange, providerName, domainName, ignoreList, startAddress,
                           endAddress));
}

void TMainForm::StartUpdate(const QList<int> &machineIds, int scanAgeDays)
{
    ScanRequest r = request(ScanKind::Update);
    r.machineIds = machineIds;
    r.scanAgeDays = scanAgeDays;
    StartScan(r);
}

void TMainForm::StartFetchNew(const QString &providerName, const QString &domainName)
{
    StartScan(request(ScanKind::FetchNew, providerName, domainName));
}

void TMainForm::StartFetchNewIPRange(const QString &providerName, const QString &domainName,
                                     const QStringList &ignoreList, const QString &startAddress,
                                     const QString &endAddress)
{
    StartScan(rangeRequest(ScanKind::FetchNewIPRange, providerName, domainName, ignoreList, startAddress,
                           endAddress));
}

ScanRun *TMainForm::StartScan(const ScanRequest &request, int lockWaitMs)
{
    // Whatever way this leaves before the run has started, the window is idle again.
    auto idleAgain = qScopeGuard([this] {
        m_busyMarker = false;
        UpdateBusyState();
    });
    auto run = std::make_unique<ScanRun>(request, this);
    run->setLockWaitMs(lockWaitMs);
    run->start(m_session);
    ScanRun *r = run.release(); // a child of the window until its completion has been handled
    connect(r, &ScanRun::progress, this, [this](int percent) { showProgress(percent & 0xFFFF); });
    connect(r, &ScanRun::step, this, [this](int code, const QString &text) { scanStep(code, text); });
    connect(r, &ScanRun::rangeWalkStarting, this, [this](const QString &provider) {
        m_messagePane->setCaption(provider.isNull() ? QString()
                                                    : tr("Building %1 Network Information").arg(provider));
    });
    connect(r, &ScanRun::finished, this, [this, r] { runCommand([this, r] { ScanFinished(r); }); });
    m_activeRun = r;
    idleAgain.dismiss();
    m_busyMarker = false;
    UpdateBusyState();
    if (ScanRun::announcesEnumeration(request.kind)) {
        m_messagePane->setCaption(tr("Enumerating Network Resources..."));
        m_messagePane->repaint();
    }
    return r;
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

void TMainForm::ScanFinished(ScanRun *run)
{
    if (run != m_activeRun)
        return; // an abandoned run: its results are not read
    m_activeRun = nullptr;
    UpdateBusyState();
    const ScanRequest &request = run->request();
    // The timer that started this run counts its next period from now.
    if (request.kind == ScanKind::AutoUpdate)
        ArmAutoUpdateTimer();
    else if (request.automatic && request.kind == ScanKind::FetchNew)
        ArmAutoFetchTimer();
    // Released from the event loop, after this handler has returned, whatever happens below.
    disconnect(run, nullptr, this, nullptr);
    run->deleteLater();
    auto completed = qScopeGuard([this] { Q_EMIT scanCompleted(); });

    m_session.ReopenMachines();
    if (request.kind != ScanKind::AutoUpdate)
        RebuildComputerTree();
    const QString errorText = run->errorMessage();
    if (!errorText.isEmpty()) {
        QCursor::setPos(frameGeometry().topLeft());
        m_messagePane->setCaption(
            tr("The following error occurred during processing: \"%1\"").arg(errorText));
        QApplication::beep();
    }
    // A run with hits keeps its catalog (the run did that); the alert mail and the alert window
    // come with the alert catalog window.
}

void TMainForm::TerminateNormal()
{
    if (m_activeRun)
        m_activeRun->stop(); // the end follows through ScanFinished
}

void TMainForm::TerminateHard()
{
    if (!m_activeRun)
        return;
    ScanRun *run = m_activeRun;
    m_activeRun = nullptr;
    run->abandon(); // it goes when its thread has ended; until then the window still owns it
    UpdateBusyState();
    m_session.ReopenMachines();
    RebuildComputerTree();
}

} // namespace quorvex::ui
