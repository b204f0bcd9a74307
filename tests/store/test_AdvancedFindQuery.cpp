// The Advanced Find query: the statement's exact lines, and what each search field finds when the
// statement runs on a small store, values with quotes and hostile full-text input included.
#include "StoreFixture.h"

#include "foundation/Exception.h"
#include "store/AdvancedFindQuery.h"
#include "store/SessionDM.h"
#include "store/Table.h"

#include <QSqlRecord>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>

using namespace quorvex::store;
using storetest::s;

namespace {

// This is the exact statement for empty criteria. Events are joined to their machine and log in
// the WHERE clause, and the line ends with " \n" so each criterion can append a line of its own.
const QString kBase = QStringLiteral(
    "SELECT Events.ID, Machines.MachineName, EventLogs.LogName AS EventLogName, Events.GeneratedDate, "
    "Events.GeneratedTime, Events.EventID, Events.EventType, Events.EventCategory, Events.SourceName, "
    "Events.ComputerSource, Events._Message AS Message, Events.UserSID FROM Machines, Events, EventLogs "
    "WHERE Machines.ID = Events.MachineID AND Events.EventLogID = EventLogs.ID \n");

// The lines are pinned character by character. The first criterion line uses "AND" and spaces, and
// every later one uses "AND\t ". Each value is bound to a ? in line order, so the quotes in "It's"
// and "Disk '" live only in the bound values and never in the SQL text.
TEST(AdvancedFindStatement, EveryFieldSetGivesItsLineInOrderWithBoundValues)
{
    AdvancedFindCriteria c;
    c.eventLogId = 3;
    c.eventIdFrom = 100;
    c.eventIdTo = 200;
    c.eventType = 16;
    c.eventCategory = QStringLiteral("Logon");
    c.sourceName = QStringLiteral("It's");
    c.computerSource = QStringLiteral("BETA");
    c.userSid = QStringLiteral("S-1-5-18");
    c.checkDate = true;
    c.dateFrom = QDate(2026, 1, 2);
    c.dateTo = QDate(2026, 12, 31);
    c.checkTime = true;
    c.timeFrom = QTime(8, 5, 0, 0);
    c.timeTo = QTime(17, 0, 9, 7);
    c.messageMatch = MessageMatch::BeginsWith;
    c.message = QStringLiteral("Disk '");

    const BuiltQuery q = buildAdvancedFindQuery(c);
    EXPECT_EQ(s(q.sql), s(kBase + QStringLiteral("AND        Events.EventLogID = ? \n"
                                                 "AND\t Events.EventID BETWEEN ? AND ? \n"
                                                 "AND\t Events.EventType = ? \n"
                                                 "AND\t Events.EventCategory = ? \n"
                                                 "AND\t Events.SourceName = ? \n"
                                                 "AND\t Events.ComputerSource = ? \n"
                                                 "AND\t Events.UserSID = ? \n"
                                                 "AND\t Events.GeneratedDate BETWEEN ? AND ? \n"
                                                 "AND\t Events.GeneratedTime BETWEEN ? AND ? \n"
                                                 "AND\t (Events._Message LIKE ?) \n")));
    // Worked values: the dates become yyyy-MM-dd; 08:05:00 carries no fraction, while 7 ms gives
    // "17:00:09.7"; and BeginsWith turns "Disk '" into "Disk '%".
    const QVariantList expected{3,
                                100,
                                200,
                                16,
                                QStringLiteral("Logon"),
                                QStringLiteral("It's"),
                                QStringLiteral("BETA"),
                                QStringLiteral("S-1-5-18"),
                                QStringLiteral("2026-01-02"),
                                QStringLiteral("2026-12-31"),
                                QStringLiteral("08:05:00"),
                                QStringLiteral("17:00:09.7"),
                                QStringLiteral("Disk '%")};
    ASSERT_EQ(q.params.size(), expected.size());
    // Values are compared as text, so an int 3 and a string "3" count as equal here. Only count
    // and order are strictly checked.
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(s(q.params[i].toString()), s(expected[i].toString())) << "value " << i;

    EXPECT_EQ(s(buildAdvancedFindQuery({}).sql), s(kBase));
    EXPECT_TRUE(buildAdvancedFindQuery({}).params.isEmpty());

    // HasTheWords switches from LIKE to the full-text index. It keeps events whose ID is among the
    // index rowids that MATCH the single bound value.
    c = {};
    c.messageMatch = MessageMatch::HasTheWords;
    c.message = QStringLiteral("disk");
    EXPECT_EQ(s(buildAdvancedFindQuery(c).sql),
              s(kBase + QStringLiteral("AND\t Events.ID IN (SELECT rowid FROM _EventsMessageIndex WHERE "
                                       "_EventsMessageIndex MATCH ?) \n")));
}

// With the date checked but only the from date set, the missing to date is refused, and the
// message begins with the field's name.
TEST(AdvancedFindStatement, InvalidCheckedDateOrTimeIsRefusedByName)
{
    AdvancedFindCriteria c;
    c.checkDate = true;
    c.dateFrom = QDate(2026, 1, 1);
    try {
        buildAdvancedFindQuery(c);
        // FAIL() is reached only if nothing was thrown. It records the failure and leaves the
        // test.
        FAIL() << "an invalid date was accepted";
    } catch (const quorvex::Exception &error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Generated Date: the to date")))
            << s(error.message());
    }
    c = {};
    c.checkTime = true; // null times
    EXPECT_THROW(buildAdvancedFindQuery(c), quorvex::Exception);
    c.checkTime = false; // unchecked fields are not looked at
    EXPECT_NO_THROW(buildAdvancedFindQuery(c));
}

// Traced rows: every word is wrapped in double quotes, so NEAR(, OR, col:, - and ^ become plain
// terms. A star after a word or phrase stays outside the quotes and keeps prefix search. A quoted
// phrase stays one string, an unclosed quote runs to the end of the input, and a quote inside a
// word splits it in two.
TEST(AdvancedFindStatement, WordsBecomeQuotedFullTextStrings)
{
    const std::pair<const char *, const char *> cases[] = {
        {"disk full", "\"disk\" \"full\""},
        {"\"disk full\" error", "\"disk full\" \"error\""},
        {"serv* \"disk fu\"*", "\"serv\"* \"disk fu\"*"},
        {"NEAR( a OR b", "\"NEAR(\" \"a\" \"OR\" \"b\""},
        {"col:x -y ^z", "\"col:x\" \"-y\" \"^z\""},
        {"\"unclosed phrase", "\"unclosed phrase\""},
        {"ab\"cd", "\"ab\" \"cd\""},
        {"", "\"\""},
        {"  \"\" * \"  \"", "\"\""},
    };
    for (const auto &[text, query] : cases)
        EXPECT_EQ(s(messageWordsQuery(QString::fromUtf8(text))), query) << text;
}

// Each test gets a fresh temporary folder and a user-interface session that creates
// Data/Quorvex.db there. Two machines and four events are then added.
class AdvancedFindStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_dm = std::make_unique<TSessionDM>(TSessionDM::Instance::UserInterface,
                                            m_dir.filePath(QStringLiteral("Data/Quorvex.db")));
        m_dm->OpenDatabase();
        m_dm->OpenTables();
        m_dm->ExecSQL(QStringLiteral(
            "INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, LastUpdateDateTime) "
            "VALUES (1, 1, 'P', 'CORP', 'ALPHA', '2026-12-13 10:00:00'), "
            "(2, 1, 'P', 'CORP', 'BETA', '2026-12-13 10:00:00')"));
        // A null sid is bound as a NULL QVariant, which gives row 2 a NULL UserSID for the
        // pick-list test. Source and message are read as UTF-8 and the rest as Latin-1.
        struct Row
        {
            const char *log, *machine, *date, *time;
            int eventId, type;
            const char *category, *source, *computer, *message, *sid;
        };
        const Row rows[] = {
            {"Application", "1", "2026-12-01", "08:00:00", 100, 1, "Disk", "Srv", "ALPHA",
             "Disk full on volume C", "S-1-5-18"},
            {"System", "1", "2026-12-02", "10:30:00", 200, 2, "None", "O'Brien Agent", "ALPHA",
             "Service O'Brien started", nullptr},
            {"Application", "2", "2026-12-03", "10:30:01", 150, 4, "None", "Srv", "BETA",
             "The disk is nearly full", "S-1-5-21-1"},
            {"Security", "2", "2026-12-04", "23:59:59", 4624, 8, "Logon", "Security", "BETA",
             "col:x NEAR( logon 100% done", "S-1-5-21-1"},
        };
        // IDs are given explicitly as 1 to 4, so the expected lists in the tests name rows by
        // their place in the table. The log ID is looked up by name, and this relies on EventLogs
        // rows that opening the store provides, because the fixture adds none.
        int id = 0;
        for (const Row &r : rows)
            m_dm->ExecSQL(
                QStringLiteral("INSERT INTO Events (ID, EventLogID, MachineID, GeneratedDate, GeneratedTime, "
                               "EventID, EventType, EventCategory, SourceName, ComputerSource, _Message, "
                               "UserSID, LastUpdateDateTime) VALUES (?, (SELECT ID FROM EventLogs WHERE "
                               "LogName = ?), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2026-12-13 10:00:00')"),
                {++id, QLatin1String(r.log), QLatin1String(r.machine), QLatin1String(r.date),
                 QLatin1String(r.time), r.eventId, r.type, QLatin1String(r.category),
                 QString::fromUtf8(r.source), QLatin1String(r.computer), QString::fromUtf8(r.message),
                 r.sid ? QVariant(QLatin1String(r.sid)) : QVariant()});
    }

    QSqlQuery run(const AdvancedFindCriteria &criteria)
    {
        const BuiltQuery q = buildAdvancedFindQuery(criteria);
        return runStatement(m_dm->database(), q.sql, q.params);
    }
    // The IDs are sorted, so the order in which the query returns rows never affects a comparison.
    QList<int> idsFound(const AdvancedFindCriteria &criteria)
    {
        QSqlQuery query = run(criteria);
        QList<int> ids;
        while (query.next())
            ids << query.value(0).toInt();
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<TSessionDM> m_dm;
};

// The field names checked here are the aliases from kBase, such as EventLogName and Message, not
// the column names. Each event shows its own machine and log.
TEST_F(AdvancedFindStore, NoFieldSetFindsEveryEventWithItsComputerAndLog)
{
    QSqlQuery query = run({});
    const QSqlRecord fields = query.record();
    QStringList names;
    for (int i = 0; i < fields.count(); ++i)
        names << fields.fieldName(i);
    EXPECT_EQ(s(names.join(u',')),
              "ID,MachineName,EventLogName,GeneratedDate,GeneratedTime,EventID,EventType,"
              "EventCategory,SourceName,ComputerSource,Message,UserSID");
    QStringList rows;
    while (query.next())
        rows << QStringLiteral("%1 %2 %3")
                    .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString());
    rows.sort();
    EXPECT_EQ(s(rows.join(u'|')), "1 ALPHA Application|2 ALPHA System|3 BETA Application|4 BETA Security");
}

TEST_F(AdvancedFindStore, EachFieldFindsItsRows)
{
    struct Case
    {
        const char *name;
        std::function<void(AdvancedFindCriteria &)> set;
        QList<int> ids;
    };
    const auto words = [](MessageMatch match, const char *text) {
        return [match, text](AdvancedFindCriteria &c) {
            c.messageMatch = match;
            c.message = QString::fromUtf8(text);
        };
    };
    const MessageMatch has = MessageMatch::HasTheWords;
    // Each case starts from default criteria. An event ID range of 0 to 0 counts as unset. From 5
    // with the to value left at 0 gives BETWEEN 5 AND 0, which matches no row. Contains and the
    // other LIKE cases ignore ASCII case, so "disk" finds "Disk full" too.
    const Case cases[] = {
        {"event ID 0 to 0 sets nothing", [](auto &c) { c.eventIdFrom = c.eventIdTo = 0; }, {1, 2, 3, 4}},
        {"event ID 5 to 0 finds nothing", [](auto &c) { c.eventIdFrom = 5; }, {}},
        {"event ID range",
         [](auto &c) {
             c.eventIdFrom = 100;
             c.eventIdTo = 150;
         },
         {1, 3}},
        {"log",
         [this](auto &c) {
             c.eventLogId =
                 m_dm->QueryInteger(QStringLiteral("SELECT ID FROM EventLogs WHERE LogName = 'Security'"));
         },
         {4}},
        {"type", [](auto &c) { c.eventType = 2; }, {2}},
        {"category", [](auto &c) { c.eventCategory = QStringLiteral("None"); }, {2, 3}},
        {"source with a quote", [](auto &c) { c.sourceName = QStringLiteral("O'Brien Agent"); }, {2}},
        {"machine source", [](auto &c) { c.computerSource = QStringLiteral("BETA"); }, {3, 4}},
        {"user SID", [](auto &c) { c.userSid = QStringLiteral("S-1-5-21-1"); }, {3, 4}},
        {"dates inclusive",
         [](auto &c) {
             c.checkDate = true;
             c.dateFrom = QDate(2026, 12, 2);
             c.dateTo = QDate(2026, 12, 3);
         },
         {2, 3}},
        {"time up to a whole minute takes its first second",
         [](auto &c) {
             c.checkTime = true;
             c.timeFrom = QTime(8, 0);
             c.timeTo = QTime(10, 30);
         },
         {1, 2}},
        {"milliseconds move a bound past its second",
         [](auto &c) {
             c.checkTime = true;
             c.timeFrom = QTime(10, 30, 0, 500);
             c.timeTo = QTime(23, 59, 59, 999);
         },
         {3, 4}},
        {"contains", words(MessageMatch::Contains, "disk"), {1, 3}},
        {"begins with", words(MessageMatch::BeginsWith, "Disk"), {1}},
        {"ends with", words(MessageMatch::EndsWith, "full"), {3}},
        {"contains a quote", words(MessageMatch::Contains, "O'Brien s"), {2}},
        {"words in any order", words(has, "full disk"), {1, 3}},
        {"phrase", words(has, "\"disk full\""), {1}},
        {"prefix", words(has, "serv*"), {2}},
        {"operator typed is a word", words(has, "disk OR service"), {}},
        {"NEAR( is a word", words(has, "NEAR("), {4}},
        {"column filter is words", words(has, "col:x"), {4}},
        {"unbalanced quote", words(has, "\"nearly full"), {3}},
        {"only punctuation finds nothing", words(has, "%( *"), {}},
        {"fields combine",
         [](auto &c) {
             c.eventType = 4;
             c.messageMatch = MessageMatch::HasTheWords;
             c.message = QStringLiteral("disk");
         },
         {3}},
    };
    for (const Case &test : cases) {
        AdvancedFindCriteria criteria;
        test.set(criteria);
        EXPECT_EQ(idsFound(criteria), test.ids) << test.name;
    }
}

// Each list holds the distinct values sorted. SQLite sorts NULL before text, and a NULL shows as
// an empty string.
TEST_F(AdvancedFindStore, PickListsGiveTheDistinctStoredValues)
{
    const std::pair<PickListColumn, const char *> cases[] = {
        {PickListColumn::EventCategory, "Disk|Logon|None"},
        {PickListColumn::SourceName, "O'Brien Agent|Security|Srv"},
        {PickListColumn::ComputerSource, "ALPHA|BETA"},
        {PickListColumn::UserSid, "|S-1-5-18|S-1-5-21-1"}, // a null SID sorts first
    };
    for (const auto &[column, values] : cases) {
        QSqlQuery query = runStatement(m_dm->database(), pickListStatement(column));
        QStringList found;
        while (query.next())
            found << query.value(0).toString();
        EXPECT_EQ(s(found.join(u'|')), values);
    }
    EXPECT_EQ(s(pickListStatement(PickListColumn::UserSid)),
              "SELECT DISTINCT UserSid FROM Events ORDER BY UserSid");
}

} // namespace
