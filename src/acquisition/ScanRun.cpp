/*
 * Runs one scan from request to end for any caller on a thread with an event loop. start() refuses
 * in a fixed order: a second start, no network, a missing local agent, a held scan lock. Only then
 * does it create or touch the alert catalog, build the thread for the request's kind, hand it the
 * lock and start it. The thread's signals are relayed through queued connections. threadEnded()
 * copies the thread's results, destroys it and emits finished(). abandon() cuts the run off from
 * its thread and lets it delete itself once the thread ends.
 */
#include "acquisition/ScanRun.h"

#include "acquisition/ScanLock.h"
#include "foundation/LogZul.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "store/Options.h"
#include "store/SessionDM.h"

namespace quorvex::acquisition {

namespace {

bool isManual(const ScanRequest &request)
{
    // A run is manual only when it was neither marked automatic nor asked for as an AutoUpdate.
    return !request.automatic && request.kind != ScanKind::AutoUpdate;
}

// Reading through the agent needs its service on this computer first: installed here when
// missing, and the scan refused before anything is written when that fails.
void ensureLocalAgentService(store::TSessionDM &session, const EventLogAccessFactory &factory)
{
    // Nothing to check when the options say the logs are read directly rather than through the
    // agent.
    if (!store::readOptions(session.tbOptions()).useDCOMSvc)
        return;
    const auto &system = platform::platform().system;
    if (!system || system->computerName().isEmpty())
        RaiseLastError();
    // The run's own factory wins over the process-wide default; with neither, the check is skipped
    // and the run is refused below.
    const EventLogAccessFactory make = factory ? factory : DefaultEventLogAccessFactory();
    if (make) {
        const std::unique_ptr<TBaseEventLog> access = make(system->computerName(), true);
        // Only a successful check returns; a failed check and a missing factory both reach the
        // error raised below.
        if (access->CheckInstalledDCOMService(1, QStringLiteral("EventLogReader")))
            return;
    }
    RaiseError(QStringLiteral("Unable to install the required Service on the local machine"));
}

} // namespace

ScanRun::ScanRun(ScanRequest request, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
{
    // An AutoUpdate is always recorded under a catalog of its own, whatever the request said.
    if (m_request.kind == ScanKind::AutoUpdate)
        m_request.automatic = true;
}

ScanRun::~ScanRun()
{
    if (m_thread) {
        // Disconnected first, so that no queued threadEnded() or progress call reaches this object
        // while it is destroyed; wait() then blocks until run() has returned.
        disconnect(m_thread.get(), nullptr, this, nullptr);
        m_thread->requestInterruption();
        m_thread->wait();
    }
}

void ScanRun::setAccessFactory(EventLogAccessFactory factory)
{
    m_accessFactory = std::move(factory);
}

bool ScanRun::announcesEnumeration(ScanKind kind)
{
    // IP-range kinds report their own walk through rangeWalkStarting().
    return kind != ScanKind::RefreshIPRange && kind != ScanKind::FetchNewIPRange;
}

bool ScanRun::isRunning() const
{
    // An abandoned run counts as not running even while its thread still works.
    return m_thread && !m_abandoned;
}

// Every thread gets the session's data extension, the catalog chosen by start() and the database
// file; only the walk-specific parts of the request differ by kind.
std::unique_ptr<TBaseThread> ScanRun::makeThread(store::TSessionDM &session, int pingTimeOut) const
{
    const ScanRequest &r = m_request;
    const QString ext = session.dataExtension();
    const QString file = session.connection().databaseFile();
    switch (r.kind) {
    case ScanKind::RefreshAll:
        return std::make_unique<TRefreshAllMachinesThread>(ext, m_catalogId, pingTimeOut, file);
    case ScanKind::RefreshSelected:
        return std::make_unique<TRefreshSelectedMachinesThread>(ext, m_catalogId, pingTimeOut, r.providerName,
                                                                r.domainName, file);
    case ScanKind::FetchNew:
        return std::make_unique<TFetchNewMachinesThread>(ext, m_catalogId, pingTimeOut, r.providerName,
                                                         r.domainName, file);
    case ScanKind::Update:
        return std::make_unique<TUpdateMachinesThread>(ext, m_catalogId, pingTimeOut, r.machineIds,
                                                       r.scanAgeDays, file);
    case ScanKind::AutoUpdate:
        return std::make_unique<TAutoUpdateMachinesThread>(ext, m_catalogId, pingTimeOut, file);
    case ScanKind::RefreshIPRange:
        return std::make_unique<TRefreshIPRangeMachinesThread>(ext, m_catalogId, pingTimeOut, r.providerName,
                                                               r.domainName, r.startAddress, r.endAddress,
                                                               r.ignoreList, file);
    case ScanKind::FetchNewIPRange:
        return std::make_unique<TFetchNewIPRangeMachinesThread>(ext, m_catalogId, pingTimeOut, r.providerName,
                                                                r.domainName, r.startAddress, r.endAddress,
                                                                r.ignoreList, file);
    }
    // Reached only for a kind outside the enumeration.
    return nullptr;
}

void ScanRun::start(store::TSessionDM &session)
{
    if (m_thread || m_abandoned)
        RaiseError(QStringLiteral("This scan has been started before."));
    // Checked before anything else touches the database, so a run without a network writes
    // nothing.
    if (!platform::platform().wnet)
        RaiseError(QStringLiteral("No network is open: set QUORVEX_NETWORK or put the network folder beside "
                                  "the program as \"Network\"."));
    const bool manual = isManual(m_request);
    // A fetch from a range neither needs the local agent nor touches the manual catalog.
    if (manual && m_request.kind != ScanKind::FetchNewIPRange)
        ensureLocalAgentService(session, m_accessFactory);
    QString reason;
    bool held = false;
    // Taken after the agent check but before the catalog is written, so a run refused by another
    // scan leaves no catalog behind.
    std::unique_ptr<ScanLock> lock =
        ScanLock::acquire(session.connection().databaseFile(), m_lockWaitMs, &reason, &held);
    // A held lock is raised as ScanLockedError, so a timer can tell "try later" from a real
    // failure raised as a plain error.
    if (!lock && held)
        throw ScanLockedError(reason);
    if (!lock)
        RaiseError(reason);
    const int pingTimeOut = store::readOptions(session.tbOptions()).pingTimeOut;

    // The catalog last, after every check, so that a refused run writes none.
    if (!manual)
        m_catalogId = session.NewAlertCatalog(m_request.kind == ScanKind::FetchNew ? 1 : 0);
    else if (m_request.kind != ScanKind::FetchNewIPRange)
        session.TouchManualAlertCatalog();

    m_thread = makeThread(session, pingTimeOut);
    // The thread owns the lock from here and releases it as the last step of its run, after its
    // own connection has closed.
    m_thread->adoptLock(std::move(lock));
    if (m_accessFactory)
        m_thread->setAccessFactory(m_accessFactory);
    TBaseThread *t = m_thread.get();
    // Queued, because the thread emits on its own thread and the run's slots and signals belong to
    // the run's thread.
    connect(t, &TBaseThread::progress, this, &ScanRun::progress, Qt::QueuedConnection);
    connect(t, &TBaseThread::step, this, &ScanRun::step, Qt::QueuedConnection);
    connect(t, &TBaseThread::rangeWalkStarting, this, &ScanRun::rangeWalkStarting, Qt::QueuedConnection);
    // finished() of QThread may arrive before the thread has fully returned; threadEnded()
    // therefore waits before reading its results.
    connect(t, &QThread::finished, this, &ScanRun::threadEnded, Qt::QueuedConnection);
    t->start();
}

void ScanRun::stop()
{
    if (m_thread)
        m_thread->requestInterruption();
}

void ScanRun::abandon()
{
    if (!m_thread || m_abandoned)
        return;
    m_abandoned = true;
    // From now on the run relays nothing, and threadEnded() is never called for this thread.
    disconnect(m_thread.get(), nullptr, this, nullptr);
    m_thread->abandon();
    // Gone when the thread has ended; until then the run's owner (its parent) still holds it, so
    // that a window going away waits for the thread instead of leaving it behind.
    connect(m_thread.get(), &QThread::finished, this, &QObject::deleteLater, Qt::QueuedConnection);
    // When the thread ended before this connection was made, its finished() has already passed, so
    // the deletion is asked for now.
    if (m_thread->isFinished())
        deleteLater();
}

void ScanRun::threadEnded()
{
    if (!m_thread || m_abandoned)
        return;
    // Makes sure run() has returned, so the copied results are final.
    m_thread->wait();
    m_errorMessage = m_thread->ErrorMessage();
    m_summary = m_thread->Summary();
    m_processed = m_thread->ProcessedCount();
    m_total = m_thread->TotalCount();
    // Destroying the thread object also joins it; thread() is null from here on.
    m_thread.reset();
    // What becomes of the run's alert catalog is the end-of-scan step of the alerts, which the
    // window and the command line run after this.
    Q_EMIT finished();
}

} // namespace quorvex::acquisition
