#include "acquisition/LogCapture.h"

#include "acquisition/EventRecordReader.h"
#include "foundation/LogZul.h"
#include "platform/Platform.h"
#include "platform/RegistryService.h"
#include "store/EventWriter.h"
#include "store/SessionDM.h"
#include "store/Table.h"
#include "store/Transaction.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSqlQuery>
#include <optional>

namespace quorvex::acquisition {

namespace {

// A log's rows are committed with their read position after this many rows or this much time,
// whichever comes first: large enough to keep the insert rate, small enough that a crash loses
// little, a stop is quick and other writers get their turn.
constexpr int kRowsPerCommit = 2000;
constexpr qint64 kMsPerCommit = 250;

const QString kDateTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The record's local clock as seconds, for comparing with the read position.
qint64 clockSeconds(const QDateTime &time)
{
    return time.date().toJulianDay() * 86400 + time.time().msecsSinceStartOfDay() / 1000;
}

QString withTrailingBackslash(const QString &folder)
{
    return folder.endsWith(u'\\') ? folder : folder + u'\\';
}

// The extension of a log's backup: the log's own format, as the computer's EventLog key names
// its file (".evtx" for logs of the Vista generation, ".evt" otherwise and when unknown).
QString backupExtension(const QString &machine, const QString &logName)
{
    namespace pf = quorvex::platform;
    const pf::PlatformServices services = pf::platform();
    const QString evt = QStringLiteral(".evt");
    if (!services.registry)
        return evt;
    pf::RegistryApi &registry = *services.registry;
    pf::RegHandle root = 0;
    if (registry.connect(EventLogMachineName(machine), pf::RegRoot::LocalMachine, root) != pf::ERROR_SUCCESS)
        return evt;
    const pf::RegKeyRef rootRef(registry, root);
    pf::RegHandle key = 0;
    if (registry.openKey(root, QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\EventLog\\") + logName,
                         pf::KEY_READ, key) != pf::ERROR_SUCCESS)
        return evt;
    const pf::RegKeyRef keyRef(registry, key);
    QString file;
    if (pf::readString(registry, key, u"File", file) == pf::ERROR_SUCCESS &&
        file.trimmed().endsWith(QStringLiteral(".evtx"), Qt::CaseInsensitive))
        return QStringLiteral(".evtx");
    return evt;
}

} // namespace

struct LogCapture::Position
{
    QDateTime time;
    std::optional<std::uint32_t> number;
    std::optional<qint64> key;
};

struct LogCapture::Plan
{
    bool skipNumbers = false; // records numbered up to `after` were stored before
    std::uint32_t after = 0;
    bool timeRule = false;
    qint64 positionSecs = 0;
    qint64 sameSecondLeft = 0; // records of the position's second still to skip
};

LogCapture::LogCapture(store::TSessionDM &session, const AlertRuleSet &rules, Options options,
                       std::function<bool()> stopRequested,
                       std::function<void(qint64 stored, qint64 count)> progress)
    : m_session(session)
    , m_rules(rules)
    , m_options(std::move(options))
    , m_stopRequested(std::move(stopRequested))
    , m_progress(std::move(progress))
{}

LogCapture::Position LogCapture::loadPosition(int machineId, int logId)
{
    const QVariantList key{logId, machineId};
    QSqlQuery q = store::runStatement(
        m_session.database(),
        QStringLiteral("SELECT OldestEventGenDateTime, LastRecordNumber, LastRecordKey "
                       "FROM OldestRecord2Machines2EventLogs WHERE EventLogID = ? AND MachineID = ?"),
        key);
    Position p;
    if (!q.next()) {
        q.finish();
        m_session.ExecSQL(
            QStringLiteral(
                "INSERT INTO OldestRecord2Machines2EventLogs (EventLogID, MachineID) VALUES (?, ?)"),
            key);
        return p;
    }
    p.time = store::storedDateTime(q.value(0));
    if (!q.value(1).isNull() && !q.value(2).isNull()) {
        p.number = std::uint32_t(q.value(1).toLongLong());
        p.key = q.value(2).toLongLong();
    }
    return p;
}

LogCapture::Plan LogCapture::planReading(TBaseEventLog &access, const Position &position, Outcome &outcome)
{
    Plan plan;
    if (m_options.mode != ScanMode::Update)
        return plan;
    if (position.number) {
        const std::uint32_t last = *position.number;
        qint64 key = 0;
        if (access.RecordKeyOf(last, key)) {
            // The record read last is still there: what follows it is new. Another record under
            // its number means the log was cleared or replaced since: all of it is new.
            if (key == *position.key) {
                plan.skipNumbers = true;
                plan.after = last;
            }
            return plan;
        }
        std::uint32_t oldest = 0;
        std::uint32_t newest = 0;
        if (access.RecordNumberRange(oldest, newest)) {
            // Wrapped past the record read last (the records between were overwritten unread),
            // or numbered anew below it (cleared, a new file): every record is new.
            if (oldest > last)
                outcome.overwritten = qint64(oldest) - qint64(last) - 1;
            return plan;
        }
        // The access object cannot look records up by number: the time rule below.
    }
    if (!position.time.isValid())
        return plan;
    // No number to go by: records older than the position are old, and of the records of its
    // very second as many as are stored (they came first).
    plan.timeRule = true;
    plan.positionSecs = clockSeconds(position.time);
    return plan;
}

LogCapture::Outcome LogCapture::capture(TBaseEventLog &access, int machineId, int logId,
                                        const QString &logName)
{
    Outcome outcome;
    const QString machine = access.MachineName();
    const Position position = loadPosition(machineId, logId);

    LogTraceFmt(QStringLiteral("Opening Eventlog: \"%s\" on \"%s\""), {logName, machine});
    int count = 0;
    if (!access.OpenEventLogData(logName, count)) {
        if (access.LogAbsent()) {
            LogTraceFmt(QStringLiteral("Eventlog \"%s\" is absent on \"%s\": %s"),
                        {logName, machine, access.ErrorText()});
            outcome.kind = Outcome::Kind::Absent;
        } else {
            LogError(QStringLiteral("OpenEventLogData: ") + access.ErrorText(), machine, logName);
            outcome.kind = Outcome::Kind::NotOpened;
        }
        outcome.reason = access.ErrorText();
        return outcome;
    }
    LogTraceFmt(QStringLiteral("Eventlog returned %d Records"), {count});
    if (!access.ErrorText().isEmpty()) {
        // A read that ended early opens with the records before that point and says why.
        LogError(QStringLiteral("OpenEventLogData: ") + access.ErrorText(), machine, logName);
        outcome.kind = Outcome::Kind::Partial;
        outcome.reason = access.ErrorText();
    }

    bool stopped = false;
    {
        const auto closeLog = qScopeGuard([&access, &machine, &logName] {
            LogTrace(QStringLiteral("Closing Eventlog"));
            if (!access.CloseEventLogData())
                LogError(QStringLiteral("CloseEventLogData: ") + access.ErrorText(), machine, logName);
        });
        if (count > 0) {
            const Plan plan = planReading(access, position, outcome);
            outcome.stored = store(access, machineId, logId, logName, plan, count, stopped);
        }
    }
    if (stopped) {
        outcome.kind = Outcome::Kind::Stopped;
        return outcome;
    }
    // A log not read to its end is never cleared: its unread records would be lost.
    if (count > 0 && m_options.clearAfterRead && outcome.kind == Outcome::Kind::Read)
        clearLog(access, machineId, logId, logName);
    return outcome;
}

qint64 LogCapture::store(TBaseEventLog &access, int machineId, int logId, const QString &logName,
                         const Plan &plan, int count, bool &stopped)
{
    store::TSessionDM &dm = m_session;
    const QString machine = access.MachineName();
    Plan skip = plan;
    if (skip.timeRule) {
        const QDate day = QDate::fromJulianDay(skip.positionSecs / 86400);
        const QTime time = QTime::fromMSecsSinceStartOfDay(int(skip.positionSecs % 86400) * 1000);
        skip.sameSecondLeft = dm.QueryInteger(
            QStringLiteral("SELECT COUNT(*) FROM Events WHERE MachineID = ? AND EventLogID = ? "
                           "AND GeneratedDate = ? AND GeneratedTime = ?"),
            {machineId, logId, day.toString(QStringLiteral("yyyy-MM-dd")),
             time.toString(QStringLiteral("HH:mm:ss"))});
    }
    if (skip.skipNumbers && access.SkipThrough(skip.after))
        skip.skipNumbers = false; // done without formatting them

    store::EventWriter &writer = dm.eventWriter();
    std::optional<store::Transaction> transaction;
    QElapsedTimer sinceCommit;
    int uncommitted = 0;
    qint64 stored = 0;
    QDateTime lastTime;
    QVariant lastNumber; // null: the access object gives no keys, the next update goes by time
    QVariant lastKey;

    const auto commit = [&] {
        dm.ExecSQL(
            QStringLiteral("UPDATE OldestRecord2Machines2EventLogs SET OldestEventGenDateTime = ?, "
                           "LastRecordNumber = ?, LastRecordKey = ? WHERE EventLogID = ? AND MachineID = ?"),
            {lastTime.toString(kDateTimeFormat), lastNumber, lastKey, logId, machineId});
        if (!transaction->commit())
            RaiseErrorFmt(QStringLiteral("Events of \"%s\" on \"%s\" could not be committed: %s"),
                          {logName, machine, transaction->lastError().text()});
        transaction.reset();
        uncommitted = 0;
    };

    store::EventRow row;
    row.eventLogId = logId;
    row.machineId = machineId;
    std::uint32_t recordNumber = 0;
    int eventId = 0;
    int eventType = 0;
    while (access.ReadEventLogRecord(recordNumber, row.generated, eventId, eventType, row.eventCategory,
                                     row.sourceName, row.computerSource, row.message, row.userSid)) {
        if (skip.skipNumbers && recordNumber <= skip.after)
            continue;
        if (skip.timeRule) {
            const qint64 secs = clockSeconds(row.generated);
            if (secs < skip.positionSecs)
                continue;
            if (secs == skip.positionSecs && skip.sameSecondLeft > 0) {
                --skip.sameSecondLeft;
                continue;
            }
        }
        if (!transaction) {
            transaction.emplace(dm.database());
            if (!transaction->isActive())
                RaiseErrorFmt(QStringLiteral("Events of \"%s\" on \"%s\" could not be written: %s"),
                              {logName, machine, transaction->lastError().text()});
            sinceCommit.start();
        }
        row.eventId = eventId;
        row.eventType = eventType;
        const qint64 rowId = writer.insert(row);
        const AlertMatchInputs inputs{
            logId,       eventId,    eventType, row.eventCategory, row.sourceName, row.computerSource,
            row.userSid, row.message};
        if (MatchAlertRules(m_rules, inputs))
            writer.insertAlert(rowId, m_options.alertCatalogId);
        ++stored;
        lastTime = row.generated;
        if (qint64 key = 0; access.LastRecordKey(key)) {
            lastNumber = qint64(recordNumber);
            lastKey = key;
        }
        m_progress(stored, count);
        if (++uncommitted >= kRowsPerCommit || sinceCommit.elapsed() >= kMsPerCommit) {
            commit();
            if (m_stopRequested()) {
                stopped = true;
                return stored;
            }
        }
    }
    if (transaction)
        commit();
    return stored;
}

void LogCapture::clearLog(TBaseEventLog &access, int machineId, int logId, const QString &logName)
{
    bool cleared = false;
    if (m_options.backupBeforeClear) {
        LogTrace(QStringLiteral("Backup and clear Eventlog"));
        cleared = access.ClearEventLog(logName, withTrailingBackslash(m_options.backupFolder) + logName +
                                                    backupExtension(access.MachineName(), logName));
    } else {
        LogTrace(QStringLiteral("Clear Eventlog"));
        cleared = access.ClearEventLog(logName, QString());
    }
    if (!cleared) {
        LogError(QStringLiteral("ClearEventLog: ") + access.ErrorText(), access.MachineName(), logName);
        return;
    }
    // Nothing read before is left in the log: the next update reads it whole.
    m_session.ExecSQL(
        QStringLiteral("UPDATE OldestRecord2Machines2EventLogs SET OldestEventGenDateTime = NULL, "
                       "LastRecordNumber = NULL, LastRecordKey = NULL "
                       "WHERE EventLogID = ? AND MachineID = ?"),
        {logId, machineId});
}

} // namespace quorvex::acquisition
