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
#include "store/DatabaseLocation.h"
#include "store/EventWriter.h"
#include "store/SessionDM.h"
#include "store/Table.h"
#include "store/Transaction.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlQuery>
#include <cstring>
#include <optional>

namespace quorvex::acquisition {

namespace pf = quorvex::platform;
using store::Table;
using store::TSessionDM;

namespace {

// A log's rows are committed with their read position after this many rows or this much time,
// whichever comes first: large enough to keep the insert rate, small enough that a crash loses
// little and other writers get their turn.
constexpr int kRowsPerCommit = 2000;
constexpr qint64 kMsPerCommit = 250;

const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The record's local clock as seconds, for comparing with the read position.
qint64 clockSeconds(const QDateTime &time)
{
    return time.date().toJulianDay() * 86400 + time.time().msecsSinceStartOfDay() / 1000;
}

// A stored date-time value (text as the store writes it, or a date-time) on the local clock.
QDateTime storedDateTime(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    QString text = value.toString();
    text.replace(u'T', u' ');
    return QDateTime::fromString(text.left(19), kDateTimeFormat);
}

QString withTrailingBackslash(const QString &folder)
{
    return folder.endsWith(u'\\') ? folder : folder + u'\\';
}

// The agent stand-in for "Use DCOM Service": there is no agent to install yet, so the check fails
// with a reason and nothing else is ever asked of it.
class MissingAgentEventLog final : public TBaseEventLog
{
public:
    using TBaseEventLog::TBaseEventLog;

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
        return false;
    }
    bool ClearEventLog(const QString &, const QString &) override { return unavailable(); }

private:
    bool unavailable()
    {
        m_errorText = QStringLiteral("The event log agent is not available in this version; turn off "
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
    void announceStep(int code, const QString &text) override { Q_EMIT m_thread.step(code, text); }
    void announceProgress(int percent) override { Q_EMIT m_thread.progress(percent); }
    bool terminationRequested() const override { return m_thread.isInterruptionRequested(); }

private:
    TBaseThread &m_thread;
};

QString exceptionMessage(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->message();
    return QString::fromLocal8Bit(e.what());
}

} // namespace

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
    if (done < 1 || total <= 0)
        return 0;
    return int(done * 100 / total);
}

void TBaseThread::run()
{
    m_errorMessage.clear();
    m_summary = ScanSummary();
    m_processedCount.store(0);
    const auto finish = [this] {
        Q_EMIT progress(100);
        m_rules = AlertRuleSet();
        m_session.reset();
    };
    try {
        try {
            m_session = std::make_unique<TSessionDM>(TSessionDM::Instance::ScanThread,
                                                     m_databaseFile.isEmpty() ? store::databaseFilePath()
                                                                              : m_databaseFile);
            m_session->OpenDatabase(m_dataExtension);
            m_session->OpenTables();
            m_hasActiveLog = m_session->QueryInteger(
                                 QStringLiteral("SELECT COUNT(*) FROM EventLogs WHERE isActive <> 0")) > 0;
            // The rules cannot change during a scan: loaded once, each ready to test.
            m_rules = AlertRuleSet::load(*m_session);
            if (m_alertCatalogId == 0)
                m_session->ClearAlertCatalogHits(0);
            ProcessMachines();
        } catch (...) {
            finish();
            throw;
        }
        finish();
    } catch (const std::exception &e) {
        m_errorMessage = exceptionMessage(e);
    }
    m_summary.stopped = terminated();
    Q_EMIT scanFinished(m_errorMessage);
    // Only now may another scan write: this one's connection is closed.
    m_lock.reset();
}

std::unique_ptr<TBaseEventLog> TBaseThread::makeAccess(const QString &machine, bool useAgent)
{
    if (m_accessFactory)
        return m_accessFactory(machine, useAgent);
    if (useAgent)
        return std::make_unique<MissingAgentEventLog>(machine);
    return std::make_unique<TEventLogProcessing>(machine);
}

void TBaseThread::readSettings()
{
    Table &options = session().tbOptions();
    options.first();
    const auto flag = [&options](const char *name) {
        return options.value(QString::fromLatin1(name)).toInt() != 0;
    };
    m_settings.useDCOMSvc = flag("UseDCOMSvc");
    m_settings.uninstallOnDisconnect = flag("UninstallDCOMSvcOnDisconnect");
    m_settings.removeOnUninstall = flag("RemoveDCOMSvcOnUninstall");
    m_settings.clearAfterRead = flag("ClearEventLogAfterRead");
    m_settings.backupBeforeClear = flag("BackupEventLogBeforeClear");
    m_settings.backupFolder = options.value(QStringLiteral("BackupFolder")).toString();
}

bool TBaseThread::isKnownMachine(const QString &machine)
{
    return session().tbMachines().locate(QStringLiteral("MachineName"), machine, true);
}

void TBaseThread::countSkipped()
{
    ++m_processedCount;
}

void TBaseThread::processCounted(ScanMode mode, const QString &provider, const QString &domain,
                                 const QString &machine)
{
    Q_EMIT step(kScanStepStarting, machine);
    setMode(mode);
    ProcessMachine(provider, domain, machine);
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

bool TBaseThread::openRegistryRoot(const QString &machine, pf::RegKeyRef &root)
{
    if (!pf::platform().registry) {
        RecordErrorText(QStringLiteral("No registry service is installed."), false);
        return false;
    }
    pf::RegistryApi &registry = *pf::platform().registry;
    const QString thisComputer = pf::platform().system ? pf::platform().system->computerName() : QString();
    const QString target = machine.compare(thisComputer, Qt::CaseInsensitive) == 0 ? QString() : machine;
    pf::RegHandle key = 0;
    pf::WinError rc = registry.connect(target, pf::RegRoot::LocalMachine, key);
    if (rc != pf::ERROR_SUCCESS && !target.isEmpty() && pf::platform().wnet) {
        // Remote registry access may need a session with the computer: make a new one with the
        // current user's credentials and try once more.
        RecordError(rc, false);
        pf::WNetApi &wnet = *pf::platform().wnet;
        const QString remote = QStringLiteral("\\\\") + target;
        wnet.cancelConnection2(remote, 0, true);
        pf::NetResource resource;
        resource.remoteName = remote;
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
    root.reset(registry, key);
    return true;
}

void TBaseThread::ProcessMachine(const QString &provider, const QString &domain, const QString &machine)
{
    Table &machines = session().tbMachines();
    pf::RegKeyRef root;
    std::unique_ptr<TBaseEventLog> access;
    bool accessConnected = false;
    m_outcome = m_hasActiveLog ? MachineOutcome::Read : MachineOutcome::Listed;
    const auto counted = qScopeGuard([this] { m_summary.count(m_outcome); });
    try {
        LogTraceFmt(QStringLiteral("Processing: \"%s\\%s\\%s\""), {provider, domain, machine});
        readSettings();
        if (m_mode == ScanMode::Refresh) {
            machines.append();
        } else if (machines.locate(QStringLiteral("MachineName"), machine, true)) {
            machines.edit();
        } else {
            machines.append();
        }

        bool reachable = true;
        if (m_hasActiveLog) {
            Q_EMIT step(kScanStepConnecting, machine);
            LogTraceFmt(QStringLiteral("Pinging (%dms)...."), {m_pingTimeOut});
            if (discovery::Ping(machine, std::uint32_t(qMax(0, m_pingTimeOut)))) {
                LogTrace(QStringLiteral("Connecting..."));
                if (!openRegistryRoot(machine, root)) {
                    reachable = false;
                    m_outcome = MachineOutcome::Refused;
                    m_summary.addProblem(
                        machine, {}, QStringLiteral("refused the registry connection: ") + LastErrorText());
                    LogErrorFmt(QStringLiteral("Unable to establish connection to \"%s\\%s\" with ERROR: %s"),
                                {domain, machine, LastErrorText()});
                }
            } else {
                LogTrace(QStringLiteral("Disconnected..."));
                reachable = false;
                m_outcome = MachineOutcome::NotAnswering;
                m_summary.addProblem(machine, {},
                                     QStringLiteral("not answering ping within %1 ms").arg(m_pingTimeOut));
                LogErrorFmt(QStringLiteral("Machine \"%s\" could not be pinged within %dms"),
                            {machine, m_pingTimeOut});
            }
        } else {
            LogTrace(QStringLiteral("No Active Log File - Enumerating Only"));
        }

        machines.setValue(QStringLiteral("ProviderName"), provider);
        machines.setValue(QStringLiteral("DomainName"), domain);
        machines.setValue(QStringLiteral("MachineName"), machine);
        machines.setValue(QStringLiteral("Status"), reachable ? 1 : 0);

        if (reachable && m_hasActiveLog) {
            LogTrace(QStringLiteral("Connected Successfully"));
            machines.setValue(QStringLiteral("LastScanDate"), QDateTime::currentDateTime());
            machines.post();
            const int machineId = machines.value(QStringLiteral("ID")).toInt();

            access = makeAccess(machine, m_settings.useDCOMSvc);
            bool ready = true;
            if (m_settings.useDCOMSvc) {
                Q_EMIT step(kScanStepInstalling, machine);
                if (!access->CheckInstalledDCOMService(1, QStringLiteral("EventLogReader"))) {
                    LogError(QStringLiteral("EventLogControl.CheckInstalledDCOMService Failed"));
                    machineFailed(machine, QStringLiteral("the event log agent is not available: ") +
                                               access->ErrorText());
                    access.reset();
                    ready = false;
                }
            }
            if (ready) {
                bool connected = false;
                try {
                    connected = access->Connect();
                } catch (const std::exception &) {
                    connected = false;
                }
                if (!connected) {
                    LogErrorFmt(QStringLiteral("EventLogControl.Connect Failed, ERROR: %s"),
                                {access->ErrorText()});
                    machineFailed(machine, QStringLiteral("could not connect: ") + access->ErrorText());
                    access.reset();
                    ready = false;
                }
            }
            if (ready) {
                accessConnected = true;
                LogTrace(QStringLiteral("Successfully connected to DCOM Server"));
                Table &logs = session().tbEventLogs();
                for (bool has = logs.first(); has; has = logs.next()) {
                    const QString logName = logs.value(QStringLiteral("LogName")).toString();
                    LogTraceFmt(QStringLiteral("Process Eventlog: \"%s\" if Active"), {logName});
                    if (logs.value(QStringLiteral("isActive")).toInt() == 0)
                        continue;
                    LogTrace(QStringLiteral("START Processing Log"));
                    Q_EMIT step(kScanStepReading, machine + u';' + logName);
                    if (m_mode == ScanMode::Refresh)
                        session().DeleteMachineLogEvents(machineId, logs.value(QStringLiteral("ID")).toInt());
                    ProcessEventLog(*access, machineId);
                    LogTrace(QStringLiteral("END Processing Log"));
                }
                LogTrace(QStringLiteral("Disconnecting from DCOM Server"));
                Q_EMIT step(kScanStepDisconnecting, machine);
                accessConnected = false;
                access->Disconnect();
                LogTrace(QStringLiteral("Successfully Disconnected from DCOM Server"));
                if (m_settings.uninstallOnDisconnect) {
                    LogTrace(QStringLiteral("START Uninstalling DCOM Service"));
                    Q_EMIT step(kScanStepUninstalling, machine);
                    if (!access->UninstallService(m_settings.removeOnUninstall,
                                                  QStringLiteral("EventLogReader")))
                        LogErrorFmt(QStringLiteral("Unable to Uninstall Event Service from Machine: \"%s\""),
                                    {machine});
                    LogTrace(QStringLiteral("END Uninstalling DCOM Service"));
                }
                access.reset();
            }
        } else {
            machines.post();
        }

        if (root) {
            LogTrace(QStringLiteral("Closing Rootkey"));
            root.reset();
        }
    } catch (const std::exception &e) {
        const QString message = exceptionMessage(e);
        // Clean up as far as the computer got; a failure while cleaning up must not hide the first.
        try {
            if (machines.state() == Table::State::Insert || machines.state() == Table::State::Edit)
                machines.post();
        } catch (const std::exception &) {
            machines.cancel();
        }
        if (access && accessConnected) {
            Q_EMIT step(kScanStepDisconnecting, machine);
            try {
                access->Disconnect();
            } catch (const std::exception &) {
            }
            LogTrace(QStringLiteral("Successfully Disconnected from DCOM Server"));
        }
        access.reset();
        root.reset();
        LogErrorFmt(QStringLiteral("The folowing Error occured in StoreMachineData: \"%s\""), {message});
        machineFailed(machine, message);
    }
}

void TBaseThread::machineFailed(const QString &machine, const QString &reason)
{
    m_outcome = MachineOutcome::Incomplete;
    m_summary.addProblem(machine, {}, reason);
}

void TBaseThread::logFailed(const QString &machine, const QString &log, const QString &reason)
{
    m_outcome = MachineOutcome::Incomplete;
    m_summary.addProblem(machine, log, reason);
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
    TSessionDM &dm = session();
    Table &logs = dm.tbEventLogs();
    const int logId = logs.value(QStringLiteral("ID")).toInt();
    const QString logName = logs.value(QStringLiteral("LogName")).toString();

    // The read position of this log of this computer.
    const QVariantList positionKey{logId, machineId};
    QSqlQuery position = store::runStatement(
        dm.database(),
        QStringLiteral("SELECT OldestEventGenDateTime FROM OldestRecord2Machines2EventLogs "
                       "WHERE EventLogID = ? AND MachineID = ?"),
        positionKey);
    QDateTime readPosition;
    const bool hasPosition = position.next();
    if (hasPosition)
        readPosition = storedDateTime(position.value(0));
    position.finish();
    if (!hasPosition) {
        dm.ExecSQL(QStringLiteral(
                       "INSERT INTO OldestRecord2Machines2EventLogs (EventLogID, MachineID) VALUES (?, ?)"),
                   positionKey);
    }

    LogTraceFmt(QStringLiteral("Opening Eventlog: \"%s\" on \"%s\""), {logName, access.MachineName()});
    int count = 0;
    if (!access.OpenEventLogData(logName, count)) {
        LogError(QStringLiteral("OpenEventLogData: ") + access.ErrorText());
        logFailed(access.MachineName(), logName,
                  QStringLiteral("could not be opened: ") + access.ErrorText());
        return;
    }
    // A read that ended early opens with the records before that point and says why.
    if (!access.ErrorText().isEmpty())
        logFailed(access.MachineName(), logName,
                  QStringLiteral("not read to its end: ") + access.ErrorText());
    LogTraceFmt(QStringLiteral("Eventlog returned %d Records"), {count});

    const auto closeLog = [&access] {
        LogTrace(QStringLiteral("Closing Eventlog"));
        if (!access.CloseEventLogData())
            LogError(QStringLiteral("CloseEventLogData: ") + access.ErrorText());
    };

    if (count > 0) {
        try {
            // An update skips what it read before: records older than the read position, and of
            // the records of that very second as many as are stored (they came first).
            const bool skipOld = m_mode == ScanMode::Update && readPosition.isValid();
            const qint64 positionSecs = skipOld ? clockSeconds(readPosition) : 0;
            qint64 sameSecondLeft = 0;
            if (skipOld)
                sameSecondLeft = dm.QueryInteger(
                    QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ? AND EventLogID = ? "
                                   "AND GeneratedDate = ? AND GeneratedTime = ?"),
                    {machineId, logId, readPosition.date().toString(QStringLiteral("yyyy-MM-dd")),
                     readPosition.time().toString(QStringLiteral("HH:mm:ss"))});

            store::EventWriter &writer = dm.eventWriter();
            std::optional<store::Transaction> transaction;
            QElapsedTimer sinceCommit;
            int uncommitted = 0;
            qint64 stored = 0;
            QDateTime lastTime;
            m_lastPercent = -1;

            const auto commit = [&] {
                dm.ExecSQL(
                    QStringLiteral("UPDATE OldestRecord2Machines2EventLogs SET OldestEventGenDateTime = ? "
                                   "WHERE EventLogID = ? AND MachineID = ?"),
                    {lastTime.toString(kDateTimeFormat), logId, machineId});
                if (!transaction->commit())
                    RaiseErrorFmt(QStringLiteral("Events of \"%s\" on \"%s\" could not be committed: %s"),
                                  {logName, access.MachineName(), transaction->lastError().text()});
                transaction.reset();
                uncommitted = 0;
            };

            store::EventRow row;
            row.eventLogId = logId;
            row.machineId = machineId;
            std::uint32_t recordNumber = 0;
            int eventId = 0;
            int eventType = 0;
            while (access.ReadEventLogRecord(recordNumber, row.generated, eventId, eventType,
                                             row.eventCategory, row.sourceName, row.computerSource,
                                             row.message, row.userSid)) {
                if (skipOld) {
                    const qint64 secs = clockSeconds(row.generated);
                    if (secs < positionSecs)
                        continue;
                    if (secs == positionSecs && sameSecondLeft > 0) {
                        --sameSecondLeft;
                        continue;
                    }
                }
                if (!transaction) {
                    transaction.emplace(dm.database());
                    if (!transaction->isActive())
                        RaiseErrorFmt(QStringLiteral("Events of \"%s\" on \"%s\" could not be written: %s"),
                                      {logName, access.MachineName(), transaction->lastError().text()});
                    sinceCommit.start();
                }
                row.eventId = eventId;
                row.eventType = eventType;
                const qint64 rowId = writer.insert(row);
                const AlertMatchInputs inputs{
                    logId,       eventId,    eventType, row.eventCategory, row.sourceName, row.computerSource,
                    row.userSid, row.message};
                if (MatchAlertRules(m_rules, inputs))
                    writer.insertAlert(rowId, m_alertCatalogId);
                ++stored;
                ++m_summary.newEvents;
                lastTime = row.generated;
                reportRecordProgress(stored, count);
                if (++uncommitted >= kRowsPerCommit || sinceCommit.elapsed() >= kMsPerCommit)
                    commit();
            }
            if (transaction)
                commit();
        } catch (...) {
            closeLog();
            throw;
        }
    }
    closeLog();

    if (count > 0 && m_settings.clearAfterRead) {
        bool cleared = false;
        if (m_settings.backupBeforeClear) {
            LogTrace(QStringLiteral("Backup and clear Eventlog"));
            cleared = access.ClearEventLog(logName, withTrailingBackslash(m_settings.backupFolder) + logName +
                                                        QStringLiteral(".evt"));
        } else {
            LogTrace(QStringLiteral("Clear Eventlog"));
            cleared = access.ClearEventLog(logName, QString());
        }
        if (!cleared) {
            LogError(QStringLiteral("ClearEventLog: ") + access.ErrorText());
        } else {
            // Nothing read before is left in the log: the next update reads it whole. Kept, the
            // position would make it skip records written in the position's own second after the
            // clear, as many as are stored of that second.
            dm.ExecSQL(
                QStringLiteral("UPDATE OldestRecord2Machines2EventLogs SET OldestEventGenDateTime = NULL "
                               "WHERE EventLogID = ? AND MachineID = ?"),
                positionKey);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The walks

void TRefreshAllMachinesThread::ProcessMachines()
{
    session().DeleteAllMachines();
    session().ReopenMachines();
    if (terminated())
        return;
    discovery::TZulEnumNet tree;
    tree.Enumerate(discovery::kLevelMachine);
    LogTraceFmt(QStringLiteral("Network Enumeration result: Providers: %d, Domains: %d, Machines: %d"),
                {tree.ProviderCount(), tree.DomainCount(), tree.MachineCount()});
    setTotalCount(tree.MachineCount());
    if (terminated())
        return;
    walkTree(tree);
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
        session().DeleteProviderMachines(m_providerName);
        if (!terminated())
            tree.EnumerateProvider(m_providerName, discovery::kLevelMachine);
    } else {
        session().DeleteDomainMachines(m_providerName, m_domainName);
        if (!terminated())
            tree.EnumerateDomain(m_providerName, m_domainName);
    }
    setTotalCount(tree.MachineCount());
    if (terminated())
        return;
    walkTree(tree);
}

TFetchNewMachinesThread::TFetchNewMachinesThread(const QString &dataExtension, int alertCatalogId,
                                                 int pingTimeOut, const QString &providerName,
                                                 const QString &domainName, const QString &databaseFile,
                                                 QObject *parent)
    : TBaseThread(dataExtension, alertCatalogId, pingTimeOut, databaseFile, parent)
    , m_providerName(providerName)
    , m_domainName(domainName)
{}

void TFetchNewMachinesThread::ProcessMachines()
{
    discovery::TWNetStrings names;
    if (!names.EnumerateDomainMachines(m_domainName))
        return;
    setTotalCount(names.Count());
    for (int i = 0; i < names.Count(); ++i) {
        if (terminated())
            break;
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
    setTotalCount(int(m_machineIds.size()));
    for (const int id : std::as_const(m_machineIds)) {
        if (terminated())
            break;
        try {
            if (!machines.locate(QStringLiteral("ID"), id)) {
                countSkipped();
                continue;
            }
            if (m_scanAgeDays != -1) {
                const QDateTime lastScan = storedDateTime(machines.value(QStringLiteral("LastScanDate")));
                const QDateTime limit(QDate::currentDate().addDays(-m_scanAgeDays), QTime(0, 0));
                if (lastScan.isValid() && lastScan > limit)
                    continue; // scanned recently: skipped, not counted
            }
            ProcessExistingMachine(machines.value(QStringLiteral("ProviderName")).toString(),
                                   machines.value(QStringLiteral("DomainName")).toString(),
                                   machines.value(QStringLiteral("MachineName")).toString());
        } catch (const std::exception &e) {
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
    if (!pf::platform().resolver)
        RaiseErrorFmt(QStringLiteral("The IP range \"%s\" - \"%s\" cannot be walked: no name service is "
                                     "installed."),
                      {m_startAddress, m_endAddress});
}

void TBaseIPRangeMachinesThread::walkRange()
{
    if (terminated())
        return;
    Q_EMIT rangeWalkStarting(m_providerName);
    ThreadChannel channel(*this);
    QStringList names;
    if (!discovery::EnumerateIPRange(m_startAddress, m_endAddress, m_ignoreList, *pf::platform().resolver,
                                     channel, names))
        RaiseErrorFmt(QStringLiteral("The IP range \"%s\" - \"%s\" could not be walked: %s"),
                      {m_startAddress, m_endAddress, LastErrorText()});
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
    // Before anything is deleted: a range typed wrong must not cost the domain its computers.
    checkRange();
    session().DeleteDomainMachines(m_providerName, m_domainName);
    walkRange();
}

void TRefreshIPRangeMachinesThread::ProcessRangeMachine(const QString &provider, const QString &domain,
                                                        const QString &machine)
{
    processCounted(ScanMode::Refresh, provider, domain, machine);
}

void TFetchNewIPRangeMachinesThread::ProcessMachines()
{
    checkRange();
    walkRange();
}

void TFetchNewIPRangeMachinesThread::ProcessRangeMachine(const QString &provider, const QString &domain,
                                                         const QString &machine)
{
    processCounted(ScanMode::AddNew, provider, domain, machine);
}

} // namespace quorvex::acquisition
