// TMainForm: the scan commands and the start operations, thin over ScanControl::StartScan.
#include "ui/MainForm.h"

#include "foundation/LogZul.h"
#include "ui/ComputerTreePane.h"
#include "ui/MachineTreeList.h"
#include "ui/ScanControl.h"

#include <QScopeGuard>

namespace quorvex::ui {

using acquisition::ScanKind;
using acquisition::ScanRequest;
using acquisition::ScanRun;

namespace {

// Builds a request of the given kind; provider and domain stay empty when omitted and every other
// field keeps its default.
ScanRequest request(ScanKind kind, const QString &providerName = {}, const QString &domainName = {})
{
    ScanRequest r;
    r.kind = kind;
    r.providerName = providerName;
    r.domainName = domainName;
    return r;
}

// Adds the IP range bounds and the ignore list to a plain request.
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

// Returns the run ScanControl reports; the Start helpers below ignore it.
ScanRun *TMainForm::StartScan(const ScanRequest &request, int lockWaitMs)
{
    return m_scans->StartScan(request, lockWaitMs);
}

ScanRun *TMainForm::activeRun() const
{
    return m_scans->activeRun();
}

// nullptr when no run is active.
acquisition::TBaseThread *TMainForm::activeThread() const
{
    return activeRun() ? activeRun()->thread() : nullptr;
}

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

// scanAgeDays arrives as -1 from updateSelected, 30 from updateScanAged or the dialog's value from
// updateCustom.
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

void TMainForm::TerminateNormal()
{
    m_scans->TerminateNormal();
}

void TMainForm::TerminateHard()
{
    m_scans->TerminateHard();
}

// An automatic update leaves the tree as it is; a scan started by the user rebuilds it from the
// reopened table.
void TMainForm::runEnded(bool automaticUpdate)
{
    // The scan thread wrote through its own connection: the window sees its computers now.
    m_session.ReopenMachines();
    if (!automaticUpdate)
        RebuildComputerTree();
}

// Only a single selected node starts a scan. A domain node sends its parent's caption as provider
// and its own as domain; a provider node sends an empty domain; any other kind does nothing.
void TMainForm::refreshSelected()
{
    const QList<QTreeWidgetItem *> selected = MachineTreeList()->selectedItems();
    if (selected.size() != 1)
        return;
    QTreeWidgetItem *node = selected.first();
    if (MachineTreeList::imageIndex(node) == kindDomain)
        StartRefreshSelected(node->parent()->text(0), node->text(0));
    else if (MachineTreeList::imageIndex(node) == kindProvider)
        StartRefreshSelected(node->text(0), QString());
}

// The dialog fills provider and domain, and when it returns false nothing starts; going through
// m_dialogs lets another MainFormDialogs implementation be used.
void TMainForm::refreshViaDomain()
{
    QString provider;
    QString domain;
    if (m_dialogs->RefreshSpecificDomain(this, m_session, provider, domain))
        StartRefreshSelected(provider, domain);
}

void TMainForm::refreshViaIPRange()
{
    QString provider, domain, first, last;
    QStringList ignore;
    // Kind 0 opens the dialog for a refresh; fetchNewViaIPRange passes 2 for new computers.
    if (m_dialogs->RefreshViaIPRange(this, 0, m_session, provider, domain, first, last, ignore))
        StartRefreshIPRange(provider, domain, ignore, first, last);
}

void TMainForm::fetchNew()
{
    const QList<QTreeWidgetItem *> selected = MachineTreeList()->selectedItems();
    // Same condition as the aiFetchNew rule in UpdateActionStates: exactly one domain node.
    if (selected.size() == 1 && MachineTreeList::imageIndex(selected.first()) == kindDomain)
        StartFetchNew(selected.first()->parent()->text(0), selected.first()->text(0));
}

void TMainForm::fetchNewViaIPRange()
{
    QString provider, domain, first, last;
    QStringList ignore;
    if (m_dialogs->RefreshViaIPRange(this, 2, m_session, provider, domain, first, last, ignore))
        StartFetchNewIPRange(provider, domain, ignore, first, last);
}

void TMainForm::updateSelected()
{
    update(-1);
}

void TMainForm::updateScanAged()
{
    update(30);
}

void TMainForm::updateCustom()
{
    // The dialog starts at 30 days and may change the value; cancelling starts no scan.
    qint16 days = 30;
    if (m_dialogs->MachineFetchFromDate(this, tr("Update with Scan Dates"), days))
        update(days);
}

// The busy marker is set before the computers are collected. If RaiseError leaves by an exception,
// the scope guard clears the marker again; on success the guard is dismissed and StartScan takes
// over the marker.
void TMainForm::update(int scanAgeDays)
{
    // Busy while the computers are collected; StartScan ends the marker whatever happens.
    m_scans->setBusyMarker(true);
    auto idleAgain = qScopeGuard([this] { m_scans->setBusyMarker(false); });
    QList<int> ids;
    if (!MachineTreeList()->CollectSelectedMachineIDs(true, ids))
        RaiseError(QStringLiteral("No Valid Machines in List"));
    idleAgain.dismiss();
    StartUpdate(ids, scanAgeDays);
}

void TMainForm::addMachines()
{
    // The tree is rebuilt only when the dialog reports that computers were added.
    if (m_dialogs->AddMachines(this, m_session))
        RebuildComputerTree();
}

} // namespace quorvex::ui
