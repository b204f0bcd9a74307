// Alert matching per record against 50 rules bound to every log: the rule set loaded once per scan
// (records/s and rule tests/s) next to the rules read from the tables for every record, in the same
// run on fewer records. The two must give the same answer for every record the table way tests.
// Rates are per second of this thread's CPU time: the machine is shared, so wall time says more
// about the neighbours than about the code (SQLite works on this thread, so the table way's figure
// includes the engine).
//
//   bench_alert_matching [--records N] [--table-records M]
#include "acquisition/AlertMatching.h"
#include "store/SessionDM.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace quorvex::acquisition;
using quorvex::store::TSessionDM;

namespace {

// makeRules picks the kind of rule by i % 10, so each of the ten kinds appears five times.
constexpr int kRules = 50;
// Logs are numbered 1 to kLogs; each record picks one at random and every rule is bound to all of
// them.
constexpr int kLogs = 3;
constexpr int kPool = 4096; // distinct records, walked round and round

const QStringList kSources = {QStringLiteral("Service Control Manager"),
                              QStringLiteral("Security"),
                              QStringLiteral("Application Error"),
                              QStringLiteral("Tcpip"),
                              QStringLiteral("EventLog"),
                              QStringLiteral("Disk"),
                              QStringLiteral("MSSQLSERVER"),
                              QStringLiteral("W32Time"),
                              QStringLiteral("Netlogon"),
                              QStringLiteral("Userenv")};
const QStringList kCategories = {QStringLiteral("None"),          QStringLiteral("Logon/Logoff"),
                                 QStringLiteral("Object Access"), QStringLiteral("Policy Change"),
                                 QStringLiteral("System Event"),  QStringLiteral("Account Logon")};
const QStringList kUsers = {QString(), QStringLiteral("S-1-5-18"), QStringLiteral("S-1-5-19"),
                            QStringLiteral("S-1-5-20"),
                            QStringLiteral("S-1-5-21-3623811015-3361044348-30300820-1013")};
const QStringList kWords = {
    QStringLiteral("The"),     QStringLiteral("service"), QStringLiteral("terminated"),
    QStringLiteral("with"),    QStringLiteral("error"),   QStringLiteral("account"),
    QStringLiteral("logged"),  QStringLiteral("on"),      QStringLiteral("network"),
    QStringLiteral("address"), QStringLiteral("process"), QStringLiteral("handle"),
    QStringLiteral("object"),  QStringLiteral("server"),  QStringLiteral("time"),
    QStringLiteral("client"),  QStringLiteral("request"), QStringLiteral("policy"),
    QStringLiteral("driver"),  QStringLiteral("the")};

// One synthetic event; inputs() passes the fields in the order AlertMatchInputs takes them, log
// first and message last.
struct Record
{
    int log, id, type;
    QString category, source, computer, user, message;
    AlertMatchInputs inputs() const { return {log, id, type, category, source, computer, user, message}; }
};

std::vector<Record> makeRecords()
{
    // The fixed seed makes every run build the same pool, so hit counts can be compared between
    // runs.
    QRandomGenerator random(2026);
    const auto pick = [&](const QStringList &list) { return list[random.bounded(int(list.size()))]; };
    std::vector<Record> records;
    records.reserve(kPool);
    for (int i = 0; i < kPool; ++i) {
        Record r;
        r.log = 1 + random.bounded(kLogs);
        r.id = random.bounded(8000);
        // Type 4 fills three of the seven slots, so about 3/7 of records get it.
        r.type = QList<int>{1, 2, 4, 4, 4, 8, 16}[random.bounded(7)];
        r.category = pick(kCategories);
        r.source = pick(kSources);
        // Names run from WS-0000 to WS-0199, padded to four digits.
        r.computer = QStringLiteral("WS-%1").arg(random.bounded(200), 4, 10, QLatin1Char('0'));
        r.user = pick(kUsers);
        // Adds 20 to 49 words, each followed by a space, then a code such as "(code 0x00ff)." from
        // a value between 0 and 0xffff.
        for (int w = 20 + random.bounded(30); w > 0; --w)
            r.message += pick(kWords) + u' ';
        r.message += QStringLiteral("(code 0x%1).").arg(random.bounded(0x10000), 4, 16, QLatin1Char('0'));
        records.push_back(std::move(r));
    }
    return records;
}

// Rules an administrator might write; each matches rarely, so most records meet all 50.
QList<AlertRule> makeRules()
{
    QList<AlertRule> rules;
    for (int i = 0; i < kRules; ++i) {
        AlertRule r;
        r.id = i + 1;
        switch (i % 10) {
        case 0: // an ID range of one source
            // For i = 0, 10, 20 and so on the range is 7000 + i to 7010 + i, and since i % 10 is 0
            // the source is always Service Control Manager.
            r.eventIdFrom = 7000 + i;
            r.eventIdTo = 7010 + i;
            r.sourceName = kSources[i % kSources.size()];
            break;
        case 1: // audit failures of one category
            r.eventType = 16;
            r.eventCategory = QStringLiteral("account logon");
            r.eventIdTo = 50;
            break;
        case 2: // a message word
            r.messageSearchType = 0;
            r.message = QStringLiteral("disk quota %1").arg(i);
            break;
        case 3: // a beginning with a wildcard
            r.messageSearchType = 1;
            r.message = QStringLiteral("The s?rvice [!a-z]%1").arg(i);
            break;
        case 4: // an ending
            r.messageSearchType = 2;
            // For i = 4 this gives "0xff04).", the hex of 0xff00 + 4 padded to width 4.
            r.message = QStringLiteral("0x%1).").arg(0xff00 + i, 4, 16);
            break;
        case 5: // one computer's errors
            // Here i % 10 is always 5, so every such rule names ws-0195.
            r.computerSource = QStringLiteral("ws-%1").arg(190 + i % 10, 4, 10, QLatin1Char('0'));
            r.eventType = 1;
            r.eventIdFrom = 1;
            r.eventIdTo = 100;
            break;
        case 6: // one user's logons
            r.userId = QStringLiteral("s-1-5-21-3623811015-3361044348-30300820-%1").arg(2000 + i);
            break;
        case 7: // a pattern with several stars
            r.messageSearchType = 0;
            r.message = QStringLiteral("driver*error*handle*%1 failed").arg(i);
            break;
        case 8: // a source and a message
            r.sourceName = QStringLiteral("disk");
            r.messageSearchType = 0;
            r.message = QStringLiteral("bad block");
            break;
        default: // a narrow ID range
            r.eventIdFrom = 7990;
            r.eventIdTo = 7999;
            break;
        }
        // These bindings become one link row per log in storeRules.
        for (int log = 1; log <= kLogs; ++log)
            r.eventLogIds << log;
        rules << r;
    }
    return rules;
}

void storeRules(TSessionDM &dm, const QList<AlertRule> &rules)
{
    // Empty strings are stored as SQL NULL; numeric fields are stored as they are.
    const auto text = [](const QString &t) { return t.isEmpty() ? QVariant() : QVariant(t); };
    for (const AlertRule &r : rules) {
        dm.ExecSQL(QStringLiteral(
                       "INSERT INTO EventAlertCriteria (ID, AlertName, EventIDfrom, EventIDto, EventType, "
                       "EventCategory, SourceName, ComputerSource, UserID, MessageSearchType, _Message, "
                       "LastUpdateDateTime) VALUES (?, 'rule', ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "'2026-12-13 10:00:00')"),
                   {r.id, r.eventIdFrom, r.eventIdTo, r.eventType, text(r.eventCategory), text(r.sourceName),
                    text(r.computerSource), text(r.userId), r.messageSearchType, text(r.message)});
        // Link rows take the log ID first and the rule ID second.
        for (const qint64 log : r.eventLogIds)
            dm.ExecSQL(QStringLiteral("INSERT INTO EventAlertCriteria2EventLogs VALUES (?, ?)"), {log, r.id});
    }
}

// CPU seconds this thread has used.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    // One second and 250000000 ns give 1.25 s.
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// How many rules a record meets before the first that matches (all when none does).
int rulesTested(const std::vector<AlertRuleSet> &single, const Record &record)
{
    // Each entry of single holds one rule in makeRules order; a hit on the third rule returns 3,
    // counting the matching rule itself.
    for (std::size_t i = 0; i < single.size(); ++i)
        if (MatchAlertRules(single[i], record.inputs()))
            return int(i) + 1;
    return int(single.size());
}

} // namespace

// Options are read in pairs as in bench_agent; values under 1 become 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 records = 1000000;
    int tableRecords = 500;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--records")
            records = qMax(1LL, args[i + 1].toLongLong());
        else if (args[i] == u"--table-records")
            tableRecords = qMax(1, args[i + 1].toInt());
    }

    QTemporaryDir dir;
    TSessionDM dm(TSessionDM::Instance::UserInterface, dir.path() + QStringLiteral("/Data/Quorvex.db"));
    dm.OpenDatabase();
    dm.OpenTables();
    const QList<AlertRule> rules = makeRules();
    storeRules(dm, rules);
    const std::vector<Record> pool = makeRecords();

    double start = cpuSeconds();
    // Only the load is timed here, in this thread's CPU milliseconds.
    const AlertRuleSet set = AlertRuleSet::load(dm);
    const double loadMs = (cpuSeconds() - start) * 1e3;

    // Fifty one-rule sets give the tests per pool record, worked out once so the timed loop below
    // runs MatchAlertRules and nothing else.
    std::vector<AlertRuleSet> single;
    for (const AlertRule &r : rules)
        single.emplace_back(QList<AlertRule>{r});
    std::vector<int> tested(kPool);
    for (int i = 0; i < kPool; ++i)
        tested[std::size_t(i)] = rulesTested(single, pool[std::size_t(i)]);

    qint64 hits = 0;
    qint64 ruleTests = 0;
    start = cpuSeconds();
    // Records cycle through the pool: with 1000000 records and 4096 distinct ones, each is matched
    // 244 or 245 times.
    for (qint64 i = 0; i < records; ++i) {
        const Record &r = pool[std::size_t(i % kPool)];
        hits += MatchAlertRules(set, r.inputs());
    }
    const double setSeconds = cpuSeconds() - start;
    // Rule tests are summed outside the timed part from the precomputed counts, so the rule-test
    // rate is derived, not counted during matching.
    for (qint64 i = 0; i < records; ++i)
        ruleTests += tested[std::size_t(i % kPool)];

    qint64 tableHits = 0;
    start = cpuSeconds();
    for (int i = 0; i < tableRecords; ++i) {
        const Record &r = pool[std::size_t(i % kPool)];
        // This overload reads the rules from the tables on each call; the first answer that
        // differs from the loaded set ends the program with status 1.
        const bool hit = MatchAlertRules(dm, r.inputs());
        tableHits += hit;
        if (hit != MatchAlertRules(set, r.inputs())) {
            // Since the two differ, !hit is the rule set's answer.
            std::fprintf(stderr, "bench_alert_matching: record %d: the rule set says %d, the tables %d\n", i,
                         !hit, hit);
            return 1;
        }
    }
    const double tableSeconds = cpuSeconds() - start;

    const double setRate = double(records) / setSeconds;
    const double tableRate = double(tableRecords) / tableSeconds;
    std::printf("alert matching, %d rules bound to each of %d logs, %d distinct records:\n", kRules, kLogs,
                kPool);
    std::printf(
        "  rule set loaded once (%.2f ms)   %12.0f records/s %14.0f rule tests/s  (%lld records, %lld "
        "hits)\n",
        loadMs, setRate, double(ruleTests) / setSeconds, static_cast<long long>(records),
        static_cast<long long>(hits));
    // The table way's rule tests per second scale its record rate by the set run's average tests
    // per record: 30 tests per record at 200 records/s give 6000 tests/s.
    std::printf(
        "  rules read per record           %12.0f records/s %14.0f rule tests/s  (%d records, %lld hits)\n",
        tableRate, tableRate * double(ruleTests) / double(records), tableRecords,
        static_cast<long long>(tableHits));
    // Prints 0 when the table rate is 0 rather than dividing by it.
    std::printf("  the rule set is %.0fx faster\n", tableRate > 0 ? setRate / tableRate : 0.0);
    return 0;
}
