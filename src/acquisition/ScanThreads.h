// The scan worker threads: every scan of the program runs on one of them. A thread works through
// its list of computers (the network tree, one provider or domain, an IPv4 range, the Machines
// table or a list of IDs), stores or updates each computer in Machines, pings it, connects to its
// registry, reads every active event log through a TBaseEventLog (LogCapture: one log), and may
// back up and clear each log afterwards.
//
// What a run must never do, and how it is kept from it:
// - Store twice or lose: a log is written in short transactions that commit events, their alert
//   hits and the read position together (LogCapture), and only one scan of a database runs at a
//   time (the ScanLock it holds until it has ended).
// - Mark a computer as scanned that was not read: LastScanDate is written only once every active
//   log of the computer was read to its end.
// - Wipe what it did not read again: a refresh replaces a known computer's rows when it reaches
//   that computer, and removes the computers the walk no longer finds only after a walk that
//   ended normally (not stopped, every container read).
// - Write after a hard stop: once abandoned, every commit of the thread's connection is refused.
// A stop is honoured at the next transaction boundary, inside a log too. Everything not read
// completely goes into the run's ScanSummary with its reason.
//
// Reporting is by signals only, emitted on the scan thread: a receiver (ScanRun) connects with a
// queued connection and the thread never touches it.
//
// Ownership and thread safety: the owner (ScanRun) creates a thread, connects, calls start() once,
// may call requestInterruption() or abandon() from any thread, and destroys it after it finished
// (the destructor asks it to stop and waits). The thread owns its own session (own database
// connection), walker, lists and access objects. ErrorMessage(), Summary() and the counters are
// read by the owner after finished().
#pragma once

#include "acquisition/AlertMatching.h"
#include "acquisition/EventLogAccess.h"
#include "acquisition/LogCapture.h"
#include "acquisition/ScanSummary.h"
#include "discovery/EnumNet.h"
#include "platform/RegistryService.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantList>
#include <atomic>
#include <functional>
#include <memory>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::acquisition {

class ScanLock;

// Step codes of the step signal, with the text that goes with each.
inline constexpr int kScanStepStarting = 0;      // computer name
inline constexpr int kScanStepPinging = 1;       // the IPv4 address being looked up (IP-range walk)
inline constexpr int kScanStepConnecting = 2;    // computer name
inline constexpr int kScanStepInstalling = 3;    // computer name
inline constexpr int kScanStepReading = 4;       // computer name, ";", log name
inline constexpr int kScanStepUninstalling = 5;  // computer name
inline constexpr int kScanStepDisconnecting = 6; // computer name
inline constexpr int kScanStepDeletingData = 7;  // not used by the threads

// What the windows append to "Processing Machine: <RED>%s</RED>" for a step code; empty for an
// unknown code.
QString ScanStepSuffix(int code);

// Makes the access object of a computer. useAgent: Options.UseDCOMSvc is on.
using EventLogAccessFactory =
    std::function<std::unique_ptr<TBaseEventLog>(const QString &machineName, bool useAgent)>;

// The factory of the threads that were given none: the programs install the one that reads
// through the agent at start (before any scan). Without one, "Use DCOM Service" fails every
// computer with a reason.
void SetDefaultEventLogAccessFactory(EventLogAccessFactory factory);
EventLogAccessFactory DefaultEventLogAccessFactory();

class TBaseThread : public QThread
{
    Q_OBJECT
public:
    // databaseFile: the store to open (empty: the program's own, beside it).
    TBaseThread(const QString &dataExtension, int alertCatalogId, int pingTimeOut,
                const QString &databaseFile = {}, QObject *parent = nullptr);
    ~TBaseThread() override;

    // Replaces how access objects are made (before start()); the default makes the direct one,
    // or with "Use DCOM Service" on an agent object that reports that no agent can be installed.
    void setAccessFactory(EventLogAccessFactory factory);

    // The database's scan lock, held until the thread has ended (before start()).
    void adoptLock(std::unique_ptr<ScanLock> lock);
    // The hard stop: from now on the thread commits nothing and ends at its next check.
    void abandon();
    bool abandoned() const { return m_abandoned.load(); }

    // Empty, or the message of the error that ended the thread. Read after finished().
    QString ErrorMessage() const;
    // What the run did, computer by computer. Read after finished().
    const ScanSummary &Summary() const { return m_summary; }
    int AlertCatalogID() const { return m_alertCatalogId; }
    int PingTimeOut() const { return m_pingTimeOut; }
    int ProcessedCount() const { return m_processedCount.load(); }
    int TotalCount() const { return m_totalCount.load(); }

    // 0 when done < 1, else the whole part of done / total × 100.
    static int Percent(qint64 done, qint64 total);

Q_SIGNALS:
    // Progress of the current stage, 0-100: computers handled, or records stored of a log; 100 at the end.
    void progress(int percent);
    // A step of the computer being processed (kScanStep…).
    void step(int code, const QString &text);
    // An IP-range thread starts its address walk over the provider's network.
    void rangeWalkStarting(const QString &providerName);
    // The last report of the run, after the session is closed: the error message (empty when none).
    void scanFinished(const QString &errorMessage);

protected:
    void run() override; // Execute

    // The subclass's walk over its computers.
    virtual void ProcessMachines() = 0;
    // Stores, pings, connects and reads one computer; failures are written to the log and to the
    // run's summary.
    virtual void ProcessMachine(const QString &provider, const QString &domain, const QString &machine);
    // Reads the log that tbEventLogs is positioned on into Events.
    virtual void ProcessEventLog(TBaseEventLog &access, int machineId);

    // One computer not known yet (mode 0), or one known computer (mode 1).
    void ProcessNewMachine(const QString &provider, const QString &domain, const QString &machine);
    void ProcessExistingMachine(const QString &provider, const QString &domain, const QString &machine);
    // Announce, set the mode, process, count and report progress.
    void processCounted(ScanMode mode, const QString &provider, const QString &domain,
                        const QString &machine);
    // One more computer handled without processing it.
    void countSkipped();
    // Walks the tree of a TZulEnumNet (computers already in Machines are counted, not processed).
    void walkTree(discovery::TZulEnumNet &tree);
    // Whether the walk should pass this computer by: handled before in this run, or stored and
    // not among the computers this refresh replaces (letter case ignored).
    bool isKnownMachine(const QString &machine);
    bool terminated() const { return isInterruptionRequested(); }

    // A refresh replaces the stored computers of its scope (condition over Machines, values bound
    // from params; empty: all) as it reaches them; endReplacing() then removes the ones the walk
    // did not find, unless it was stopped or failures (of its walk) say it did not see them all.
    void beginReplacing(const QString &condition, const QVariantList &params);
    void endReplacing(const QStringList &failures);

    store::TSessionDM &session() { return *m_session; }
    ScanSummary &summary() { return m_summary; }
    void setTotalCount(int total) { m_totalCount.store(total); }
    void setMode(ScanMode mode) { m_mode = mode; }
    ScanMode mode() const { return m_mode; }

private:
    // The options a computer is handled with, read from Options as it starts.
    struct Settings
    {
        bool useDCOMSvc = false;
        bool uninstallOnDisconnect = false;
        bool removeOnUninstall = false;
        bool clearAfterRead = false;
        bool backupBeforeClear = false;
        QString backupFolder;
    };
    void openSession();
    void guardCommits();
    void readSettings();
    void positionMachineRow(const QString &machine);
    bool reachMachine(const QString &domain, const QString &machine, platform::RegKeyRef &root);
    bool openRegistryRoot(const QString &machine, platform::RegKeyRef &root);
    bool readMachine(int machineId, const QString &machine);
    bool readLogs(TBaseEventLog &access, int machineId, const QString &machine);
    void markScanned(int machineId, const QDateTime &started);
    void recordResult(int machineId);
    void addMachineProblem(const QString &machine, const QString &log, const QString &reason);
    void reportRecordProgress(qint64 stored, qint64 count);
    // The computer, or one of its logs, was not read completely.
    void machineFailed(const QString &machine, const QString &reason);
    void logFailed(const QString &machine, const QString &log, const QString &reason);
    std::unique_ptr<TBaseEventLog> makeAccess(const QString &machine, bool useAgent);

    QString m_dataExtension;
    QString m_databaseFile;
    int m_alertCatalogId;
    int m_pingTimeOut;
    ScanMode m_mode = ScanMode::Refresh;
    bool m_hasActiveLog = false;
    std::atomic<int> m_processedCount{0};
    std::atomic<int> m_totalCount{0};
    QString m_errorMessage; // written by the thread before scanFinished/finished
    ScanSummary m_summary;  // the same
    std::unique_ptr<ScanLock> m_lock;
    std::atomic<bool> m_abandoned{false};
    std::unique_ptr<store::TSessionDM> m_session;
    AlertRuleSet m_rules;
    EventLogAccessFactory m_accessFactory;
    Settings m_settings;
    int m_lastPercent = -1;
    MachineOutcome m_outcome = MachineOutcome::Read; // of the computer being processed
    bool m_logComplete = true;                       // of the log ProcessEventLog read last
    QStringList m_machineProblems;                   // of the computer being processed
    bool m_replacing = false;
    QHash<QString, int> m_replaceable; // case-folded name → ID of a stored computer to replace
    QSet<QString> m_seen;              // case-folded names handled in this run
};

class TRefreshAllMachinesThread : public TBaseThread
{
    Q_OBJECT
public:
    using TBaseThread::TBaseThread;

protected:
    void ProcessMachines() override;
};

class TRefreshSelectedMachinesThread : public TBaseThread
{
    Q_OBJECT
public:
    // An empty domain name refreshes the whole provider.
    TRefreshSelectedMachinesThread(const QString &dataExtension, int alertCatalogId, int pingTimeOut,
                                   const QString &providerName, const QString &domainName,
                                   const QString &databaseFile = {}, QObject *parent = nullptr);

protected:
    void ProcessMachines() override;

private:
    QString m_providerName;
    QString m_domainName;
    bool m_providerOnly;
};

class TFetchNewMachinesThread : public TBaseThread
{
    Q_OBJECT
public:
    TFetchNewMachinesThread(const QString &dataExtension, int alertCatalogId, int pingTimeOut,
                            const QString &providerName, const QString &domainName,
                            const QString &databaseFile = {}, QObject *parent = nullptr);

protected:
    void ProcessMachines() override;

private:
    QString m_providerName;
    QString m_domainName;
};

class TUpdateMachinesThread : public TBaseThread
{
    Q_OBJECT
public:
    // scanAgeDays -1: every listed computer; otherwise only those last scanned at least that many
    // days before today (or never).
    TUpdateMachinesThread(const QString &dataExtension, int alertCatalogId, int pingTimeOut,
                          QList<int> machineIds, int scanAgeDays, const QString &databaseFile = {},
                          QObject *parent = nullptr);

protected:
    void ProcessMachines() override;

private:
    QList<int> m_machineIds;
    int m_scanAgeDays;
};

class TAutoUpdateMachinesThread : public TBaseThread
{
    Q_OBJECT
public:
    using TBaseThread::TBaseThread;

protected:
    void ProcessMachines() override;
};

class TBaseIPRangeMachinesThread : public TBaseThread
{
    Q_OBJECT
public:
    TBaseIPRangeMachinesThread(const QString &dataExtension, int alertCatalogId, int pingTimeOut,
                               const QString &providerName, const QString &domainName,
                               const QString &startAddress, const QString &endAddress, QStringList ignoreList,
                               const QString &databaseFile = {}, QObject *parent = nullptr);

protected:
    // One named computer of the range, with the subclass's mode.
    virtual void ProcessRangeMachine(const QString &provider, const QString &domain,
                                     const QString &machine) = 0;
    // Raises (ending the thread with its message) when the range covers no address or cannot be
    // walked; called before anything is deleted.
    void checkRange() const;
    // The walk shared by both subclasses: announce, collect the names, process the unknown ones;
    // raises when the walk fails.
    void walkRange();

    QString m_providerName;
    QString m_domainName;
    QString m_startAddress;
    QString m_endAddress;
    QStringList m_ignoreList;
};

class TRefreshIPRangeMachinesThread : public TBaseIPRangeMachinesThread
{
    Q_OBJECT
public:
    using TBaseIPRangeMachinesThread::TBaseIPRangeMachinesThread;

protected:
    void ProcessMachines() override;
    void ProcessRangeMachine(const QString &provider, const QString &domain, const QString &machine) override;
};

class TFetchNewIPRangeMachinesThread : public TBaseIPRangeMachinesThread
{
    Q_OBJECT
public:
    using TBaseIPRangeMachinesThread::TBaseIPRangeMachinesThread;

protected:
    void ProcessMachines() override;
    void ProcessRangeMachine(const QString &provider, const QString &domain, const QString &machine) override;
};

} // namespace quorvex::acquisition
