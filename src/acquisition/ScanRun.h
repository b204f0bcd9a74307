// One scan, from the request to its end, the same for the window and the command line: ScanRun
// checks that the scan may start (a network is open, the agent setting, the database's scan lock),
// prepares the run's alert catalog, creates and starts the scan thread, relays its reports, and
// says finished() when the thread has ended. What becomes of the run's catalog (kept and mailed
// with hits, deleted without) is the caller's end-of-scan step (alerts::EndOfScan).
//
// Stopping: stop() asks the thread to end at its next transaction boundary; finished() follows as
// usual. abandon() is the hard stop: the run says nothing any more, the thread commits nothing
// after that moment and ends at its next check, still holding the scan lock, and the run object
// deletes itself when the thread has ended. A run destroyed while its thread works asks it to
// stop and waits for it.
//
// Ownership and threads: created, started and used on one thread with an event loop (the GUI
// thread, the command line's main thread); it is a QObject whose parent may own it. The session
// given to start() is the caller's own, on the same thread.
// Signals are emitted on the run's thread.
#pragma once

#include "acquisition/ScanSummary.h"
#include "acquisition/ScanThreads.h"
#include "foundation/Exception.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::acquisition {

class ScanLock;

// Raised by ScanRun::start() when another scan of the database runs ("Another scan of this
// database is running (process N)"): a timer may simply try again later.
class ScanLockedError : public Exception
{
public:
    using Exception::Exception;
};

enum class ScanKind {
    RefreshAll,      // every computer of the network
    RefreshSelected, // one provider (empty domain) or one domain
    FetchNew,        // the computers of a domain not known yet
    Update,          // listed computers by ID, optionally by scan age
    AutoUpdate,      // the computers marked for automatic update
    RefreshIPRange,  // the named computers of an IPv4 range, refreshed
    FetchNewIPRange, // the same, only those not known yet
};

struct ScanRequest
{
    ScanKind kind = ScanKind::RefreshAll;
    QString providerName;
    QString domainName;
    QList<int> machineIds; // Update
    int scanAgeDays = -1;  // Update: -1 every listed computer
    QString startAddress;  // IP ranges
    QString endAddress;
    QStringList ignoreList;
    // Started by a timer (or --auto): the run records its hits under a new catalog of its own
    // (kind 0 for updates, 1 for fetches) instead of the manual catalog.
    bool automatic = false;
};

class ScanRun : public QObject
{
    Q_OBJECT
public:
    explicit ScanRun(ScanRequest request, QObject *parent = nullptr);
    ~ScanRun() override;

    // Before start(): how access objects are made (tests, the agent); how long start() waits for
    // another scan of the database to end (default kDefaultLockWaitMs; 0 tries once).
    void setAccessFactory(EventLogAccessFactory factory);
    void setLockWaitMs(int ms) { m_lockWaitMs = ms; }
    static constexpr int kDefaultLockWaitMs = 3000;

    // Checks, prepares the catalog through the caller's session and starts the thread. Raises
    // EErrorMessageException with the reason when the run cannot start (nothing is written then):
    // no network open, "Use DCOM Service" without an agent, "Another scan of this database is
    // running (process N)".
    void start(store::TSessionDM &session);

    const ScanRequest &request() const { return m_request; }
    bool isRunning() const;
    // The thread while it runs (tests); null before start() and after the end.
    TBaseThread *thread() const { return m_thread.get(); }

    void stop();
    void abandon();

    // Read after finished().
    int alertCatalogId() const { return m_catalogId; }
    const QString &errorMessage() const { return m_errorMessage; }
    const ScanSummary &summary() const { return m_summary; }
    int processedCount() const { return m_processed; }
    int totalCount() const { return m_total; }

    // What the window says of a kind while it runs with no step yet: "Enumerating Network
    // Resources..." for the walks, empty for IP ranges (they announce their own walk).
    static bool announcesEnumeration(ScanKind kind);

Q_SIGNALS:
    void progress(int percent);
    void step(int code, const QString &text);
    void rangeWalkStarting(const QString &providerName);
    // The thread has ended and the completion steps ran; read the results now.
    void finished();

private:
    std::unique_ptr<TBaseThread> makeThread(store::TSessionDM &session, int pingTimeOut) const;
    void threadEnded();

    ScanRequest m_request;
    EventLogAccessFactory m_accessFactory;
    int m_lockWaitMs = kDefaultLockWaitMs;
    std::unique_ptr<TBaseThread> m_thread;
    bool m_abandoned = false;
    int m_catalogId = 0;
    QString m_errorMessage;
    ScanSummary m_summary;
    int m_processed = 0;
    int m_total = 0;
};

} // namespace quorvex::acquisition
