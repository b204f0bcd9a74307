/*
 * Runs one scan on its own thread against a session of its own. run() opens the session, loads the
 * alert rules and calls the subclass's ProcessMachines(), which walks a set of computer names.
 * Each new or existing computer goes through processCounted() to ProcessMachine(), which stores
 * the Machines row, pings the computer, opens its registry and reads every active log through an
 * access object and LogCapture. Each outcome is recorded in the summary and in the row's
 * LastScanResult. Refresh walks first collect the stored rows of their scope, replace each as they
 * reach it and delete the rest only when the walk saw the whole scope. terminated() is tested
 * between computers, between logs and inside each capture. After abandon() every commit is
 * refused, and the scan lock is released only after the session has closed.
 */
#include "acquisition/ScanThreads.h"

#include "acquisition/ScanLock.h"
#include "discovery/IcmpZul.h"
#include "discovery/IpRange.h"
#include "discovery/ProgressChannel.h"
#include "discovery/SocketZul.h"
#include "foundation/LogZul.h"
#include "platform/NetEnum.h"
#include "platform/Platform.h"
#include "platform/SystemInfo.h"
#include "platform/WinError.h"
#include "store/DatabaseLocation.h"
#include "store/Options.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QScopeGuard>
#include <QSqlQuery>
#include <cstring>

namespace quorvex::acquisition {

namespace pf = quorvex::platform;
using store::Table;
using store::TSessionDM;

namespace {

// The stand-in for "Use DCOM Service" in a program that installed no agent access: the check
// fails with a reason and nothing else is ever asked of it.
class MissingAgentEventLog final : public TBaseEventLog
{
public:
    using TBaseEventLog::TBaseEventLog;

    // Every operation that could reach a computer records the same reason and fails.
    bool Connect() override { return unavailable(); }
    bool Disconnect() override { return true; }
    bool CheckInstalledDCOMService(int, const QString &) override { return unavailable(); }
    bool UninstallService(bool, const QString &) override { return unavailable(); }
    bool IsServiceInstalled() override { return unavailable(); }
    bool OpenEventLogData(const QString &, int &recordCount) override
    {
        recordCount = 0;
        return unavailable();
    }
    bool CloseEventLogData() override { return true; }
    bool ReadEventLogRecord(std::uint32_t &, QDateTime &, int &, int &, QString &, QString &, QString &,
                            QString &, QString &) override
    {
        // Returns false without recording anything: reading is only reached after OpenEventLogData
        // has already failed with the reason.
        return false;
    }
    bool ClearEventLog(const QString &, const QString &) override { return unavailable(); }

private:
    bool unavailable()
    {
        // The reason is kept in m_errorText and also recorded as the thread's error text, so
        // callers that read either see it.
        m_errorText = QStringLiteral("This program cannot read through the event log agent; turn off "
                                     "\"Use DCOM Service\" to read the logs directly.");
        RecordErrorText(m_errorText, false);
        return false;
    }
};

// The IP-range walk's reports become the thread's signals; its stop question is the thread's.
class ThreadChannel final : public discovery::ProgressChannel
{
public:
    explicit ThreadChannel(TBaseThread &thread)
        : m_thread(thread)
    {}
    // Emitted on the scan thread; ScanRun receives them through queued connections.
    void announceStep(int code, const QString &text) override { Q_EMIT m_thread.step(code, text); }
    void announceProgress(int percent) override { Q_EMIT m_thread.progress(percent); }
    bool terminationRequested() const override { return m_thread.isInterruptionRequested(); }

private:
    TBaseThread &m_thread;
};

QString exceptionMessage(const std::exception &e)
{
    // An Exception of this program keeps its own message; any other exception's what() is taken as
    // local 8-bit text.
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

QString nameKey(const QString &machine)
{
    // Case folding makes "DC01" and "dc01" one key in m_seen and m_replaceable.
    return machine.toCaseFolded();
}

} // namespace

// The text shown after a computer's name for each step; the reading step carries a %s for the log,
// whose name the step's text gives after a semicolon. An unknown code gives an empty suffix.
QString ScanStepSuffix(int code)
{
    switch (code) {
    case kScanStepStarting:
        return QStringLiteral(" starting...");
    case kScanStepPinging:
        return QStringLiteral(" pinging, waiting for reply...");
    case kScanStepConnecting:
        return QStringLiteral(" attempting connection...");
    case kScanStepInstalling:
        return QStringLiteral(" installing DCOM Service...");
    case kScanStepReading:
        return QStringLiteral(" reading %s Event Log...");
    case kScanStepUninstalling:
        return QStringLiteral(" uninstalling DCOM Service...");
    case kScanStepDisconnecting:
        return QStringLiteral(" disconnecting...");
    case kScanStepDeletingData:
        return QStringLiteral(" deleting data...");
    default:
        return {};
    }
}

// ---------------------------------------------------------------------------------------------
// TBaseThread

TBaseThread::TBaseThread(const QString &dataExtension, int alertCatalogId, int pingTimeOut,
                         const QString &databaseFile, QObject *parent)
    : QThread(parent)
    , m_dataExtension(dataExtension)
    , m_databaseFile(databaseFile)
    , m_alertCatalogId(alertCatalogId)
    , m_pingTimeOut(pingTimeOut)
{}

// A thread object is never destroyed while run() still executes on it.
TBaseThread::~TBaseThread()
{
    requestInterruption();
    wait();
}

void TBaseThread::adoptLock(std::unique_ptr<ScanLock> lock)
{
    m_lock = std::move(lock);
}

void TBaseThread::abandon()
{
    // The flag is set before interruption is requested, so the commit guard already refuses when
    // the thread first sees it should stop.
    m_abandoned.store(true);
    requestInterruption();
}

void TBaseThread::setAccessFactory(EventLogAccessFactory factory)
{
    m_accessFactory = std::move(factory);
}

QString TBaseThread::ErrorMessage() const
{
    return m_errorMessage;
}

int TBaseThread::Percent(qint64 done, qint64 total)
{
    // Percent(3, 8) is 300 / 8 = 37; nothing done or no total gives 0; the product is computed in
    // 64 bits, so large record counts do not overflow.
    if (done < 1 || total <= 0)
        return 0;
    return int(done * 100 / total);
}

void TBaseThread::run()
{
    // Reset so that the figures describe this run alone.
    m_errorMessage.clear();
    m_summary = ScanSummary();
    m_processedCount.store(0);
    try {
        // Runs on a normal return and when an exception leaves the block, before the catch: 100 %
        // is always reported, and the rules and session are dropped so that the connection is
        // closed before the lock below is released.
        const auto finish = qScopeGuard([this] {
            Q_EMIT progress(100);
            m_rules = AlertRuleSet();
            m_session.reset();
        });
        // A failure opening the database is caught like any other and becomes the run's error
        // message.
        openSession();
        ProcessMachines();
    } catch (const std::exception &e) {
        m_errorMessage = exceptionMessage(e);
    }
    m_summary.stopped = terminated();
    // An empty message means the run ended without an escaping exception.
    Q_EMIT scanFinished(m_errorMessage);
    // Only now may another scan write: this one's connection is closed.
    m_lock.reset();
}

void TBaseThread::openSession()
{
    // No database file given means the program's default database path.
    m_session =
        std::make_unique<TSessionDM>(TSessionDM::Instance::ScanThread,
                                     m_databaseFile.isEmpty() ? store::databaseFilePath() : m_databaseFile);
    m_session->OpenDatabase(m_dataExtension);
    // Installed before the tables open, so every commit this connection makes afterwards is
    // guarded.
    guardCommits();
    m_session->OpenTables();
    // Counted once per run: with no active log, computers are only listed, never pinged or read.
    m_hasActiveLog =
        m_session->QueryInteger(QStringLiteral("SELECT COUNT(*) FROM EventLogs WHERE isActive <> 0")) > 0;
    // The rules cannot change during a scan: loaded once, each ready to test.
    m_rules = AlertRuleSet::load(*m_session);
    // Catalog 0 is the manual catalog; a manual run starts it empty.
    if (m_alertCatalogId == 0)
        m_session->ClearAlertCatalogHits(0);
}

void TBaseThread::guardCommits()
{
    // After a hard stop the thread may still be on its way to its next check: SQLite turns every
    // commit of this connection into a rollback from then on, whatever statement tries it.
    m_session->eventWriter().setRefuseCommits([this] { return abandoned(); });
}

namespace {

EventLogAccessFactory &defaultAccessFactory()
{
    // Empty until SetDefaultEventLogAccessFactory() gives it a factory; shared by every thread of
    // the process.
    static EventLogAccessFactory factory;
    return factory;
}

} // namespace

void SetDefaultEventLogAccessFactory(EventLogAccessFactory factory)
{
    defaultAccessFactory() = std::move(factory);
}

EventLogAccessFactory DefaultEventLogAccessFactory()
{
    return defaultAccessFactory();
}

// Precedence: the thread's own factory, then the process default, then an agent access that always
// fails when the agent is asked for, else direct access.
std::unique_ptr<TBaseEventLog> TBaseThread::makeAccess(const QString &machine, bool useAgent)
{
    if (m_accessFactory)
        return m_accessFactory(machine, useAgent);
    if (defaultAccessFactory())
        return defaultAccessFactory()(machine, useAgent);
    if (useAgent)
        return std::make_unique<MissingAgentEventLog>(machine);
    return std::make_unique<TEventLogProcessing>(machine);
}

// Read again for every computer, from the options table's first row.
void TBaseThread::readSettings()
{
    Table &options = session().tbOptions();
    options.first();
    const store::OptionValues values = store::readOptions(options);
    m_settings.useDCOMSvc = values.useDCOMSvc;
    m_settings.uninstallOnDisconnect = values.uninstallDCOMSvcOnDisconnect;
    m_settings.removeOnUninstall = values.removeDCOMSvcOnUninstall;
    m_settings.clearAfterRead = values.clearEventLogAfterRead;
    m_settings.backupBeforeClear = values.backupEventLogBeforeClear;
    m_settings.backupFolder = values.backupFolder;
}

// Decides in three steps: a name already handled in this run is known; a name in the scope being
// replaced is not, so that it is read again; otherwise the stored Machines table decides.
bool TBaseThread::isKnownMachine(const QString &machine)
{
    const QString key = nameKey(machine);
    if (m_seen.contains(key))
        return true;
    if (m_replacing && m_replaceable.contains(key))
        return false;
    return session().tbMachines().locate(QStringLiteral("MachineName"), machine, true);
}

void TBaseThread::beginReplacing(const QString &condition, const QVariantList &params)
{
    m_replacing = true;
    m_replaceable.clear();
    // The condition is appended as SQL text and only its values are bound; the map goes from
    // folded name to row ID.
    QSqlQuery q =
        store::runStatement(session().database(),
                            QStringLiteral("SELECT ID, MachineName FROM Machines") +
                                (condition.isEmpty() ? QString() : QStringLiteral(" WHERE ") + condition),
                            params);
    while (q.next())
        m_replaceable.insert(nameKey(q.value(1).toString()), q.value(0).toInt());
}

void TBaseThread::endReplacing(const QStringList &failures)
{
    // Each place the walk could not read becomes a problem of the whole run, with no computer.
    for (const QString &failure : failures)
        m_summary.addProblem({}, {}, QStringLiteral("The network walk could not read %1").arg(failure));
    // Unreached rows are deleted only after a walk that ended on its own, had no failures and left
    // rows over; otherwise they are kept and counted in the trace.
    if (terminated() || !failures.isEmpty() || m_replaceable.isEmpty()) {
        if (!m_replaceable.isEmpty())
            LogTraceFmt(QStringLiteral("%d computers not reached by the walk were kept"),
                        {int(m_replaceable.size())});
        return;
    }
    // The walk saw the whole scope: what it did not find is gone from the network.
    for (const int id : std::as_const(m_replaceable)) {
        if (terminated())
            return;
        session().DeleteMachinesById({id});
    }
    m_replaceable.clear();
}

void TBaseThread::countSkipped()
{
    // A skipped computer advances the processed count but sends no progress signal; the next
    // processed one reports the new share.
    ++m_processedCount;
}

void TBaseThread::processCounted(ScanMode mode, const QString &provider, const QString &domain,
                                 const QString &machine)
{
    Q_EMIT step(kScanStepStarting, machine);
    setMode(mode);
    ProcessMachine(provider, domain, machine);
    // Counted after the computer is done, so the percentage reports finished computers, for
    // example the 3rd of 8 gives 37.
    const int done = ++m_processedCount;
    Q_EMIT progress(Percent(done, m_totalCount.load()));
}

void TBaseThread::ProcessNewMachine(const QString &provider, const QString &domain, const QString &machine)
{
    processCounted(ScanMode::Refresh, provider, domain, machine);
}

void TBaseThread::ProcessExistingMachine(const QString &provider, const QString &domain,
                                         const QString &machine)
{
    processCounted(ScanMode::Update, provider, domain, machine);
}

void TBaseThread::walkTree(discovery::TZulEnumNet &tree)
{
    discovery::TZulEnumNetRec rec;
    // FindFirst/FindNext walk the enumerated tree; FindClose runs even when a stop ends the loop
    // early.
    bool more = tree.FindFirst(rec);
    while (more) {
        if (terminated())
            break;
        // The same name can come from several domains: the first one stored wins.
        if (isKnownMachine(rec.Machine))
            countSkipped();
        else
            ProcessNewMachine(rec.Provider, rec.Domain, rec.Machine);
        more = tree.FindNext(rec);
    }
    discovery::TZulEnumNet::FindClose(rec);
}

// Connects to the HKEY_LOCAL_MACHINE root of the computer's registry, retrying once through a
// fresh network session. Failure records the error as the thread's last error and returns false;
// success hands the key to root.
bool TBaseThread::openRegistryRoot(const QString &machine, pf::RegKeyRef &root)
{
    if (!pf::platform().registry) {
        RecordErrorText(QStringLiteral("No registry service is installed."), false);
        return false;
    }
    pf::RegistryApi &registry = *pf::platform().registry;
    const QString thisComputer = pf::platform().system ? pf::platform().system->computerName() : QString();
    // The computer running the scan is addressed with an empty name, compared without regard to
    // case, so its registry is opened locally.
    const QString target = machine.compare(thisComputer, Qt::CaseInsensitive) == 0 ? QString() : machine;
    pf::RegHandle key = 0;
    pf::WinError rc = registry.connect(target, pf::RegRoot::LocalMachine, key);
    // The retry is only for a remote computer and only when a network API exists; the first error
    // is recorded in case the retry cannot even start.
    if (rc != pf::ERROR_SUCCESS && !target.isEmpty() && pf::platform().wnet) {
        // Remote registry access may need a session with the computer: make a new one with the
        // current user's credentials and try once more.
        RecordError(rc, false);
        pf::WNetApi &wnet = *pf::platform().wnet;
        const QString remote = QStringLiteral("\\\\") + target;
        // Any existing connection to the computer is dropped first, forced, so the new one uses
        // the current user's credentials.
        wnet.cancelConnection2(remote, 0, true);
        pf::NetResource resource;
        resource.remoteName = remote;
        // Empty user and password make the connection use the current user's credentials.
        const pf::WinError connected = wnet.addConnection2(resource, QStringView(), QStringView(), 0);
        if (connected != pf::ERROR_SUCCESS) {
            RecordErrorText(discovery::WNetErrorText(connected, &wnet), false, ZUL_ERROR_TEXT);
            return false;
        }
        rc = registry.connect(target, pf::RegRoot::LocalMachine, key);
    }
    if (rc != pf::ERROR_SUCCESS) {
        RecordError(rc, false);
        return false;
    }
    // root takes over the key and closes it when reset or destroyed.
    root.reset(registry, key);
    return true;
}

void TBaseThread::positionMachineRow(const QString &machine)
{
    Table &machines = session().tbMachines();
    // Recorded before anything is stored, so a later duplicate of the name is skipped even when
    // this computer fails.
    m_seen.insert(nameKey(machine));
    // Refresh deletes the stored row of the same name with all its data and appends a new one;
    // Update and AddNew edit the row found by name, or append when there is none.
    if (m_mode == ScanMode::Refresh) {
        // A refresh replaces the computer's stored row (and all it holds) as it reaches it.
        if (const auto old = m_replaceable.constFind(nameKey(machine)); old != m_replaceable.cend()) {
            const int oldId = old.value();
            m_replaceable.erase(old);
            session().DeleteMachinesById({oldId});
        }
        machines.append();
    } else if (machines.locate(QStringLiteral("MachineName"), machine, true)) {
        machines.edit();
    } else {
        machines.append();
    }
}

bool TBaseThread::reachMachine(const QString &domain, const QString &machine, pf::RegKeyRef &root)
{
    Q_EMIT step(kScanStepConnecting, machine);
    LogTraceFmt(QStringLiteral("Pinging (%dms)...."), {m_pingTimeOut});
    // A negative ping timeout is passed as 0.
    if (!discovery::Ping(machine, std::uint32_t(qMax(0, m_pingTimeOut)))) {
        // The network folder's own words first (a damaged machine.json), else the code's text.
        const QString detail = pf::lastErrorDetail();
        // Prefers the platform's own detail over the generic text of the last error code.
        const QString why = detail.isEmpty() ? ThreadLastErrorText() : detail;
        LogTrace(QStringLiteral("Disconnected..."));
        m_outcome = MachineOutcome::NotAnswering;
        addMachineProblem(machine, {},
                          QStringLiteral("not answering ping within %1 ms").arg(m_pingTimeOut) +
                              (why.isEmpty() ? QString() : QStringLiteral(" (") + why + u')'));
        LogErrorFmt(QStringLiteral("Machine \"%s\" could not be pinged within %dms"),
                    {machine, m_pingTimeOut});
        return false;
    }
    LogTrace(QStringLiteral("Connecting..."));
    if (!openRegistryRoot(machine, root)) {
        const QString detail = pf::lastErrorDetail();
        m_outcome = MachineOutcome::Refused;
        addMachineProblem(machine, {},
                          QStringLiteral("refused the registry connection: ") + ThreadLastErrorText() +
                              (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + u')'));
        LogErrorFmt(QStringLiteral("Unable to establish connection to \"%s\\%s\" with ERROR: %s"),
                    {domain, machine, ThreadLastErrorText()});
        return false;
    }
    return true;
}

void TBaseThread::ProcessMachine(const QString &provider, const QString &domain, const QString &machine)
{
    Table &machines = session().tbMachines();
    pf::RegKeyRef root;
    // The starting outcome; pinging, the registry and reading may replace it with NotAnswering,
    // Refused or Incomplete.
    m_outcome = m_hasActiveLog ? MachineOutcome::Read : MachineOutcome::Listed;
    m_machineProblems.clear();
    // Runs on every way out of this method, the abandoned return included, so each call counts
    // exactly one outcome.
    const auto counted = qScopeGuard([this] { m_summary.count(m_outcome); });
    int machineId = 0;
    try {
        LogTraceFmt(QStringLiteral("Processing: \"%s\\%s\\%s\""), {provider, domain, machine});
        readSettings();
        // The row is in insert or edit state from here until the post below.
        positionMachineRow(machine);
        // Taken before the ping, so LastScanDate is the moment this computer's scan began.
        const QDateTime started = QDateTime::currentDateTime();
        bool reachable = true;
        // Without an active log the computer is stored unpinged and keeps Status 1.
        if (m_hasActiveLog)
            reachable = reachMachine(domain, machine, root);
        else
            LogTrace(QStringLiteral("No Active Log File - Enumerating Only"));

        machines.setValue(QStringLiteral("ProviderName"), provider);
        machines.setValue(QStringLiteral("DomainName"), domain);
        machines.setValue(QStringLiteral("MachineName"), machine);
        machines.setValue(QStringLiteral("Status"), reachable ? 1 : 0);
        machines.post();
        // Read after post() so that a new row has its ID.
        machineId = machines.value(QStringLiteral("ID")).toInt();
        if (reachable && m_hasActiveLog) {
            LogTrace(QStringLiteral("Connected Successfully"));
            // Only a computer whose every active log was read to its end counts as scanned: a run
            // that dies or stops partway leaves it due for the next "not scanned today" update.
            if (readMachine(machineId, machine))
                markScanned(machineId, started);
        }
        if (root) {
            LogTrace(QStringLiteral("Closing Rootkey"));
            root.reset();
        }
        recordResult(machineId);
    } catch (const std::exception &e) {
        const QString message = exceptionMessage(e);
        // Clean up as far as the computer got; a failure while cleaning up must not hide the first.
        try {
            // A row still being inserted or edited is posted so that what was set is kept; if even
            // that fails, the edit is cancelled.
            if (machines.state() == Table::State::Insert || machines.state() == Table::State::Edit)
                machines.post();
        } catch (const std::exception &) {
            machines.cancel();
        }
        root.reset();
        // After a hard stop nothing more is written or reported for the computer; the outcome is
        // still counted.
        if (abandoned())
            return; // nothing it reports is read any more
        LogErrorFmt(QStringLiteral("The folowing Error occured in StoreMachineData: \"%s\""), {message},
                    machine);
        machineFailed(machine, message);
        // An exception before the first post leaves machineId 0; the current row's ID is used
        // then, if there is a row.
        if (machineId == 0 && machines.hasRow())
            machineId = machines.value(QStringLiteral("ID")).toInt();
        try {
            // Failures here are swallowed so that the first error stays the one reported.
            recordResult(machineId);
        } catch (const std::exception &) {
            // The store itself failed: the summary still names the computer.
        }
    }
}

void TBaseThread::recordResult(int machineId)
{
    // Why the computer was not read, for its tooltip in the computer tree; null once it was.
    if (machineId == 0)
        return;
    QVariant result;
    // Problems are joined with "; ", for example "Security log: could not be opened: …"; a stop
    // without problems gets its own text; with neither, null clears any earlier result.
    if (!m_machineProblems.isEmpty())
        result = m_machineProblems.join(QStringLiteral("; "));
    else if (m_outcome == MachineOutcome::Incomplete)
        result = QStringLiteral("the scan was stopped before its logs were read to their end");
    session().ExecSQL(QStringLiteral("UPDATE Machines SET LastScanResult = ? WHERE ID = ?"),
                      {result, machineId});
}

void TBaseThread::addMachineProblem(const QString &machine, const QString &log, const QString &reason)
{
    m_summary.addProblem(machine, log, reason);
    // Kept for the computer's row as well as for the run, with the log named first: log "System",
    // reason "x" gives "System log: x".
    m_machineProblems << (log.isEmpty() ? reason : QStringLiteral("%1 log: %2").arg(log, reason));
}

bool TBaseThread::readMachine(int machineId, const QString &machine)
{
    // A new access object for each computer, made according to this computer's settings.
    std::unique_ptr<TBaseEventLog> access = makeAccess(machine, m_settings.useDCOMSvc);
    if (m_settings.useDCOMSvc) {
        Q_EMIT step(kScanStepInstalling, machine);
        // Announced as installing, since the check is expected to install the agent's service when
        // it is missing; failure ends the computer as incomplete.
        if (!access->CheckInstalledDCOMService(1, QStringLiteral("EventLogReader"))) {
            LogError(QStringLiteral("EventLogControl.CheckInstalledDCOMService Failed"), machine);
            machineFailed(machine,
                          QStringLiteral("the event log agent is not available: ") + access->ErrorText());
            return false;
        }
    }
    bool connected = false;
    // A throwing Connect() is treated as a failed one.
    try {
        connected = access->Connect();
    } catch (const std::exception &) {
        connected = false;
    }
    if (!connected) {
        LogErrorFmt(QStringLiteral("EventLogControl.Connect Failed, ERROR: %s"), {access->ErrorText()},
                    machine);
        machineFailed(machine, QStringLiteral("could not connect: ") + access->ErrorText());
        return false;
    }
    LogTrace(QStringLiteral("Successfully connected to DCOM Server"));
    // A failure while reading still disconnects before the computer's error is written.
    auto disconnectAfterFailure = qScopeGuard([this, &access, &machine] {
        Q_EMIT step(kScanStepDisconnecting, machine);
        try {
            access->Disconnect();
        } catch (const std::exception &) {
        }
        LogTrace(QStringLiteral("Successfully Disconnected from DCOM Server"));
    });
    const bool complete = readLogs(*access, machineId, machine);
    disconnectAfterFailure.dismiss();

    LogTrace(QStringLiteral("Disconnecting from DCOM Server"));
    Q_EMIT step(kScanStepDisconnecting, machine);
    // Not wrapped here: an exception from this disconnect reaches ProcessMachine(), which reports
    // the computer as failed.
    access->Disconnect();
    LogTrace(QStringLiteral("Successfully Disconnected from DCOM Server"));
    if (m_settings.uninstallOnDisconnect) {
        LogTrace(QStringLiteral("START Uninstalling DCOM Service"));
        Q_EMIT step(kScanStepUninstalling, machine);
        // A failed uninstall is only logged; it neither marks the computer incomplete nor adds a
        // problem.
        if (!access->UninstallService(m_settings.removeOnUninstall, QStringLiteral("EventLogReader")))
            LogErrorFmt(QStringLiteral("Unable to Uninstall Event Service from Machine: \"%s\""), {machine});
        LogTrace(QStringLiteral("END Uninstalling DCOM Service"));
    }
    return complete;
}

bool TBaseThread::readLogs(TBaseEventLog &access, int machineId, const QString &machine)
{
    bool complete = true;
    Table &logs = session().tbEventLogs();
    // Walks every EventLogs row; inactive logs are skipped without a step.
    for (bool has = logs.first(); has; has = logs.next()) {
        const QString logName = logs.value(QStringLiteral("LogName")).toString();
        LogTraceFmt(QStringLiteral("Process Eventlog: \"%s\" if Active"), {logName});
        if (logs.value(QStringLiteral("isActive")).toInt() == 0)
            continue;
        LogTrace(QStringLiteral("START Processing Log"));
        // The step text is "computer;log", split again for the reading suffix.
        Q_EMIT step(kScanStepReading, machine + u';' + logName);
        ProcessEventLog(access, machineId);
        LogTrace(QStringLiteral("END Processing Log"));
        // m_logComplete is set by ProcessEventLog() for the log just read; one incomplete log
        // makes the computer incomplete.
        complete = complete && m_logComplete;
        // A stop is honoured between logs as well as between a log's transactions.
        if (terminated()) {
            m_outcome = MachineOutcome::Incomplete;
            return false;
        }
    }
    return complete;
}

void TBaseThread::markScanned(int machineId, const QDateTime &started)
{
    Table &machines = session().tbMachines();
    // The row is found again by ID; if it is gone, the date is simply not written.
    if (!machines.locate(QStringLiteral("ID"), machineId))
        return;
    machines.edit();
    machines.setValue(QStringLiteral("LastScanDate"), started);
    machines.post();
}

void TBaseThread::machineFailed(const QString &machine, const QString &reason)
{
    // Both failure helpers mark the computer incomplete before recording the problem.
    m_outcome = MachineOutcome::Incomplete;
    addMachineProblem(machine, {}, reason);
}

void TBaseThread::logFailed(const QString &machine, const QString &log, const QString &reason)
{
    m_outcome = MachineOutcome::Incomplete;
    addMachineProblem(machine, log, reason);
}

void TBaseThread::reportRecordProgress(qint64 stored, qint64 count)
{
    // One signal per change of the figure, not per record: a million queued signals would cost
    // more than storing the records.
    const int percent = Percent(stored, count);
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        Q_EMIT progress(percent);
    }
}

void TBaseThread::ProcessEventLog(TBaseEventLog &access, int machineId)
{
    Table &logs = session().tbEventLogs();
    // The current EventLogs row, positioned by the loop in readLogs().
    const int logId = logs.value(QStringLiteral("ID")).toInt();
    const QString logName = logs.value(QStringLiteral("LogName")).toString();
    const LogCapture::Options options{m_mode, m_alertCatalogId, m_settings.clearAfterRead,
                                      m_settings.backupBeforeClear, m_settings.backupFolder};
    // Percent() never returns -1, so the first report of each log is always emitted.
    m_lastPercent = -1;
    // The capture asks the thread's stop question and reports progress through
    // reportRecordProgress().
    LogCapture capture(
        session(), m_rules, options, [this] { return terminated(); },
        [this](qint64 stored, qint64 count) { reportRecordProgress(stored, count); });
    const LogCapture::Outcome outcome = capture.capture(access, machineId, logId, logName);
    // Events stored by a capture that did not end are counted as well.
    m_summary.newEvents += outcome.stored;
    // For example "DC01, Security log: 1204 records were overwritten before they could be read …";
    // the count is not grouped here.
    if (outcome.overwritten > 0)
        m_summary.notes << QStringLiteral("%1, %2 log: %3 records were overwritten before they could be read "
                                          "(scan it more often or enlarge the log).")
                               .arg(access.MachineName(), logName)
                               .arg(outcome.overwritten);
    m_logComplete = true;
    // Read and Absent leave the log complete, an absent log counted once more under its name.
    // NotOpened and Partial add a problem for the log; Stopped marks the computer incomplete
    // without a problem, so its result text says it was stopped.
    switch (outcome.kind) {
    case LogCapture::Outcome::Kind::Read:
        break;
    case LogCapture::Outcome::Kind::Absent:
        ++m_summary.absentLogs[logName];
        break;
    case LogCapture::Outcome::Kind::NotOpened:
        m_logComplete = false;
        logFailed(access.MachineName(), logName, QStringLiteral("could not be opened: ") + outcome.reason);
        break;
    case LogCapture::Outcome::Kind::Partial:
        m_logComplete = false;
        logFailed(access.MachineName(), logName, QStringLiteral("not read to its end: ") + outcome.reason);
        break;
    case LogCapture::Outcome::Kind::Stopped:
        m_logComplete = false;
        m_outcome = MachineOutcome::Incomplete;
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// The walks

void TRefreshAllMachinesThread::ProcessMachines()
{
    // The whole Machines table is in scope: any stored computer the walk does not reach may be
    // deleted at the end.
    beginReplacing({}, {});
    if (terminated())
        return;
    discovery::TZulEnumNet tree;
    // Enumerated down to computer level before any computer is processed; a stop during the
    // enumeration leaves the computers unread.
    tree.Enumerate(discovery::kLevelMachine);
    LogTraceFmt(QStringLiteral("Network Enumeration result: Providers: %d, Domains: %d, Machines: %d"),
                {tree.ProviderCount(), tree.DomainCount(), tree.MachineCount()});
    // The total is what the enumeration found; already known names are skipped but still counted.
    setTotalCount(tree.MachineCount());
    if (terminated())
        return;
    walkTree(tree);
    // Any failure of the enumeration keeps every unreached computer.
    endReplacing(tree.Failures());
}

TRefreshSelectedMachinesThread::TRefreshSelectedMachinesThread(const QString &dataExtension,
                                                               int alertCatalogId, int pingTimeOut,
                                                               const QString &providerName,
                                                               const QString &domainName,
                                                               const QString &databaseFile, QObject *parent)
    : TBaseThread(dataExtension, alertCatalogId, pingTimeOut, databaseFile, parent)
    , m_providerName(providerName)
    , m_domainName(domainName)
    , m_providerOnly(domainName.isEmpty())
{}

void TRefreshSelectedMachinesThread::ProcessMachines()
{
    discovery::TZulEnumNet tree;
    if (m_providerOnly) {
        // Names are compared without regard to case, so the scope matches rows stored with another
        // case.
        beginReplacing(QStringLiteral("ProviderName = ? COLLATE NOCASE"), {m_providerName});
        if (!terminated())
            tree.EnumerateProvider(m_providerName, discovery::kLevelMachine);
    } else {
        beginReplacing(QStringLiteral("ProviderName = ? COLLATE NOCASE AND DomainName = ? COLLATE NOCASE"),
                       {m_providerName, m_domainName});
        if (!terminated())
            tree.EnumerateDomain(m_providerName, m_domainName);
    }
    // After a stop before enumeration, the count of an unenumerated tree is used and the walk is
    // not started.
    setTotalCount(tree.MachineCount());
    if (terminated())
        return;
    walkTree(tree);
    endReplacing(tree.Failures());
}

TFetchNewMachinesThread::TFetchNewMachinesThread(const QString &dataExtension, int alertCatalogId,
                                                 int pingTimeOut, const QString &providerName,
                                                 const QString &domainName, const QString &databaseFile,
                                                 QObject *parent)
    : TBaseThread(dataExtension, alertCatalogId, pingTimeOut, databaseFile, parent)
    , m_providerName(providerName)
    , m_domainName(domainName)
{}

// Adds the domain's computers not yet stored; nothing is replaced or deleted, and a listing
// failure becomes a run problem with no computer read.
void TFetchNewMachinesThread::ProcessMachines()
{
    discovery::TWNetStrings names;
    if (!names.EnumerateDomainMachines(m_domainName)) {
        summary().addProblem({}, {},
                             QStringLiteral("The computers of domain %1 could not be listed: %2")
                                 .arg(m_domainName, ThreadLastErrorText()));
        return;
    }
    setTotalCount(names.Count());
    for (int i = 0; i < names.Count(); ++i) {
        if (terminated())
            break;
        // Without replacing, a name is known when handled earlier in this run or already stored.
        if (isKnownMachine(names.Strings(i)))
            countSkipped();
        else
            ProcessNewMachine(m_providerName, m_domainName, names.Strings(i));
    }
}

TUpdateMachinesThread::TUpdateMachinesThread(const QString &dataExtension, int alertCatalogId,
                                             int pingTimeOut, QList<int> machineIds, int scanAgeDays,
                                             const QString &databaseFile, QObject *parent)
    : TBaseThread(dataExtension, alertCatalogId, pingTimeOut, databaseFile, parent)
    , m_machineIds(std::move(machineIds))
    , m_scanAgeDays(scanAgeDays)
{}

void TUpdateMachinesThread::ProcessMachines()
{
    Table &machines = session().tbMachines();
    // Every listed ID counts toward the total; those skipped for their scan age do not advance the
    // processed count, so the percentage can stay below 100 until run() reports 100.
    setTotalCount(int(m_machineIds.size()));
    for (const int id : std::as_const(m_machineIds)) {
        if (terminated())
            break;
        try {
            if (!machines.locate(QStringLiteral("ID"), id)) {
                countSkipped();
                continue;
            }
            // -1 reads every listed computer whatever its last scan.
            if (m_scanAgeDays != -1) {
                const QDateTime lastScan =
                    store::storedDateTime(machines.value(QStringLiteral("LastScanDate")));
                // The limit is midnight scanAgeDays days ago: 0 skips computers scanned since
                // midnight today, 1 those scanned since midnight yesterday.
                const QDateTime limit(QDate::currentDate().addDays(-m_scanAgeDays), QTime(0, 0));
                // A computer never scanned has no valid date and is always read.
                if (lastScan.isValid() && lastScan > limit)
                    continue; // scanned recently: skipped, not counted
            }
            ProcessExistingMachine(machines.value(QStringLiteral("ProviderName")).toString(),
                                   machines.value(QStringLiteral("DomainName")).toString(),
                                   machines.value(QStringLiteral("MachineName")).toString());
        } catch (const std::exception &e) {
            // A failure is logged and the walk goes on with the next ID.
            LogError(exceptionMessage(e));
        }
    }
}

void TAutoUpdateMachinesThread::ProcessMachines()
{
    Table &machines = session().tbMachines();
    // The rows as they are at the start, by ID: processing a computer moves the table's current
    // row, so the walk keeps its own place.
    QList<qint64> ids;
    // The IDs are taken once, in rowid order, and the statement is finished before anything is
    // written.
    QSqlQuery query =
        store::runStatement(session().database(), QStringLiteral("SELECT ID FROM Machines ORDER BY rowid"));
    while (query.next())
        ids.append(query.value(0).toLongLong());
    query.finish();
    setTotalCount(int(ids.size()));
    for (const qint64 id : std::as_const(ids)) {
        if (terminated())
            break;
        try {
            // Only rows with AutoUpdate set to 1 are read; missing rows and all others are counted
            // as skipped.
            if (machines.locate(QStringLiteral("ID"), id) &&
                machines.value(QStringLiteral("AutoUpdate")).toInt() == 1)
                ProcessExistingMachine(machines.value(QStringLiteral("ProviderName")).toString(),
                                       machines.value(QStringLiteral("DomainName")).toString(),
                                       machines.value(QStringLiteral("MachineName")).toString());
            else
                countSkipped();
        } catch (const std::exception &e) {
            LogError(exceptionMessage(e));
        }
    }
}

TBaseIPRangeMachinesThread::TBaseIPRangeMachinesThread(const QString &dataExtension, int alertCatalogId,
                                                       int pingTimeOut, const QString &providerName,
                                                       const QString &domainName, const QString &startAddress,
                                                       const QString &endAddress, QStringList ignoreList,
                                                       const QString &databaseFile, QObject *parent)
    : TBaseThread(dataExtension, alertCatalogId, pingTimeOut, databaseFile, parent)
    , m_providerName(providerName)
    , m_domainName(domainName)
    , m_startAddress(startAddress)
    , m_endAddress(endAddress)
    , m_ignoreList(std::move(ignoreList))
{}

void TBaseIPRangeMachinesThread::checkRange() const
{
    // The walk runs each of the four parts of the address on its own from the start's to the
    // end's: a start part above the end's covers no address at all. 255.255.255.255 is the
    // address parser's "no address" and cannot be walked.
    const std::uint32_t start = discovery::inetAddr(m_startAddress);
    const std::uint32_t end = discovery::inetAddr(m_endAddress);
    if (start == discovery::kInaddrNone || end == discovery::kInaddrNone)
        RaiseErrorFmt(QStringLiteral("The IP range \"%s\" - \"%s\" cannot be walked: both ends must be IPv4 "
                                     "addresses below 255.255.255.255."),
                      {m_startAddress, m_endAddress});
    std::uint8_t from[4];
    std::uint8_t to[4];
    std::memcpy(from, &start, 4);
    std::memcpy(to, &end, 4);
    for (int i = 0; i < 4; ++i)
        if (from[i] > to[i])
            RaiseErrorFmt(
                QStringLiteral("The IP range \"%s\" - \"%s\" covers no address: each part of the start "
                               "address must not be greater than the same part of the end address."),
                {m_startAddress, m_endAddress});
    // The walk resolves each address to a name, so it needs the platform's resolver.
    if (!pf::platform().resolver)
        RaiseErrorFmt(QStringLiteral("The IP range \"%s\" - \"%s\" cannot be walked: no name service is "
                                     "installed."),
                      {m_startAddress, m_endAddress});
}

void TBaseIPRangeMachinesThread::walkRange()
{
    if (terminated())
        return;
    // Announced before the walk, which can take long, so the window can show the provider
    // meanwhile.
    Q_EMIT rangeWalkStarting(m_providerName);
    ThreadChannel channel(*this);
    QStringList names;
    // The walk reports and asks about stopping through the channel; a failure raises, so a refresh
    // never reaches its endReplacing() and deletes nothing.
    if (!discovery::EnumerateIPRange(m_startAddress, m_endAddress, m_ignoreList, *pf::platform().resolver,
                                     channel, names))
        RaiseErrorFmt(QStringLiteral("The IP range \"%s\" - \"%s\" could not be walked: %s"),
                      {m_startAddress, m_endAddress, ThreadLastErrorText()});
    // The total is the number of names found; known names are skipped but counted.
    setTotalCount(int(names.size()));
    if (terminated())
        return;
    for (const QString &name : std::as_const(names)) {
        // Also between the names: a cancelled walk stops before its next computer, as the others do.
        if (terminated())
            break;
        if (isKnownMachine(name))
            countSkipped();
        else
            ProcessRangeMachine(m_providerName, m_domainName, name);
    }
}

void TRefreshIPRangeMachinesThread::ProcessMachines()
{
    // Before anything is replaced: a range typed wrong must not cost the domain its computers.
    checkRange();
    // Checked first, then the stored computers of this provider and domain become the scope that
    // the walk may replace.
    beginReplacing(QStringLiteral("ProviderName = ? COLLATE NOCASE AND DomainName = ? COLLATE NOCASE"),
                   {m_providerName, m_domainName});
    walkRange();
    // No failures are passed, so after a walk that was not stopped every computer of the domain
    // not found in the range is deleted.
    endReplacing({});
}

void TRefreshIPRangeMachinesThread::ProcessRangeMachine(const QString &provider, const QString &domain,
                                                        const QString &machine)
{
    // Refresh mode deletes the computer's stored row and appends a new one.
    processCounted(ScanMode::Refresh, provider, domain, machine);
}

void TFetchNewIPRangeMachinesThread::ProcessMachines()
{
    checkRange();
    // Nothing is replaced, so a range fetch never deletes a stored computer.
    walkRange();
}

void TFetchNewIPRangeMachinesThread::ProcessRangeMachine(const QString &provider, const QString &domain,
                                                         const QString &machine)
{
    // AddNew mode edits a row already stored under the name, or appends one.
    processCounted(ScanMode::AddNew, provider, domain, machine);
}

} // namespace quorvex::acquisition
