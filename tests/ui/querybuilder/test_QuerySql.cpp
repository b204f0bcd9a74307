// The query builder's SQL: statements of every operator survive diagram -> SQL -> diagram -> SQL,
// the SQL it writes runs in SQLite on the store's own tables, and SQL the diagram cannot show is a
// parse error naming exactly the text at fault.
#include "store/Schema.h"
#include "store/SqliteHandle.h"
#include "ui/querybuilder/QuerySql.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>

using namespace quorvex::ui;

namespace {

// Converts to std::string so that gtest prints both sides of a failed comparison as readable text.
std::string s(const QString &text)
{
    return text.toStdString();
}

// An in-memory database with the store's tables; the column source asks it as the page does.
class StoreTables
{
public:
    // Opens a named in-memory connection and creates the store's tables in it. Both columnSource
    // and runError then work on this one database.
    StoreTables()
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("querybuilder"));
        m_db.setDatabaseName(QStringLiteral(":memory:"));
        EXPECT_TRUE(m_db.open());
        quorvex::store::CreateDatabase(m_db);
    }
    // Closes the connection and drops m_db's handle before removing it, so no QSqlDatabase still
    // refers to the "querybuilder" connection when it goes.
    ~StoreTables()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("querybuilder"));
    }
    StoreTables(const StoreTables &) = delete;
    StoreTables &operator=(const StoreTables &) = delete;

    ColumnSource columnSource()
    {
        // Each call adds one to m_asked, which EachTableIsAskedForItsColumnsOnce reads. "WHERE 0 =
        // 1" returns no rows, but the record still lists every column. An unknown table makes exec
        // fail and the lambda throw, and the parser reports that as an unknown table.
        return [this](const QString &table) {
            ++m_asked;
            QSqlQuery q(m_db);
            if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE 0 = 1").arg(quoteIdentifier(table))))
                throw std::runtime_error("no such table");
            QStringList names;
            for (int i = 0; i < q.record().count(); ++i)
                names << q.record().fieldName(i);
            return names;
        };
    }

    // SQLite's own verdict: the error text, empty when the statement prepares and runs.
    QString runError(const QString &sql)
    {
        // Uses the raw SQLite handle of the same connection, so a failure comes back as SQLite's
        // own message. Preparing already checks that the tables and columns exist.
        sqlite3 *db = quorvex::store::sqliteHandle(m_db);
        sqlite3_stmt *statement = nullptr;
        const QByteArray utf8 = sql.toUtf8();
        if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &statement, nullptr) != SQLITE_OK)
            return QString::fromUtf8(sqlite3_errmsg(db));
        // Only the first step runs: a row or a finished statement both count as success, and any
        // other code returns the message.
        const int rc = sqlite3_step(statement);
        sqlite3_finalize(statement);
        return rc == SQLITE_DONE || rc == SQLITE_ROW ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    }

    int asked() const { return m_asked; }

private:
    QSqlDatabase m_db;
    int m_asked = 0;
};

// One StoreTables serves the whole test program and is built on first use. Its asked() counter
// therefore grows across tests, so callers compare before and after.
StoreTables &store()
{
    static StoreTables tables;
    return tables;
}

// Parses against the store's tables and writes the diagram back out. A failed parse returns
// "<error>" instead of SQL, so a comparison with the expected text fails and shows it.
QString roundTrip(const QString &sql, QueryParseError *error = nullptr)
{
    const std::optional<QueryDiagram> diagram = parseQuerySql(sql, store().columnSource(), error);
    return diagram ? generateSql(*diagram) : QStringLiteral("<error>");
}

// The built-in filter statement. It is a round-trip case, the statement for the ask-count test and
// the diagram that parseOperands resolves columns against.
const QString kBuiltInFilter = QStringLiteral(
    "SELECT Events.ID, EventLogs.LogName AS EventLogName, Events.GeneratedDate, Events.GeneratedTime,\n"
    "  Events.EventID, Events.EventType, Events.EventCategory, Events.SourceName,\n"
    "  Events.ComputerSource, Events._Message AS Message, Events.UserSID\n"
    "FROM Events INNER JOIN EventLogs ON Events.EventLogID = EventLogs.ID\n"
    "  INNER JOIN Machines ON Events.MachineID = Machines.ID\n"
    "WHERE Machines.MachineName = :MachineName");

// One statement and the exact text the builder must write for it. The name also becomes part of
// the generated test name.
struct RoundTripCase
{
    const char *name;
    QString input;
    QString expected; // what the builder writes for it
};

// Builds a statement in the builder's own layout ("SELECT Events.ID\nFROM Events\nWHERE ..."). The
// operator cases can then expect their input back unchanged.
QString eventsWhere(const char *condition)
{
    return QStringLiteral("SELECT Events.ID\nFROM Events\nWHERE ") + QLatin1String(condition);
}

std::vector<RoundTripCase> roundTripCases()
{
    // In these fixed cases the output differs from the input. "!<" becomes ">=", keywords are
    // upper-cased, default ASC is dropped, aliases gain AS, brackets become double quotes, and
    // text with only a comment and ";" writes nothing.
    std::vector<RoundTripCase> cases = {
        {"BuiltInFilter", kBuiltInFilter,
         QStringLiteral("SELECT Events.ID, EventLogs.LogName AS EventLogName, Events.GeneratedDate, "
                        "Events.GeneratedTime,\n"
                        "  Events.EventID, Events.EventType, Events.EventCategory, Events.SourceName, "
                        "Events.ComputerSource,\n"
                        "  Events._Message AS Message, Events.UserSID\n"
                        "FROM Events\n"
                        "  INNER JOIN EventLogs ON Events.EventLogID = EventLogs.ID\n"
                        "  INNER JOIN Machines ON Events.MachineID = Machines.ID\n"
                        "WHERE Machines.MachineName = :MachineName")},
        {"NotLessIsWrittenAsSQLiteSays", eventsWhere("Events.EventID !< 10"),
         eventsWhere("Events.EventID >= 10")},
        {"NotGreaterIsWrittenAsSQLiteSays", eventsWhere("Events.EventID !> 10"),
         eventsWhere("Events.EventID <= 10")},
        {"KeywordsAnyCaseQuotedNamesUnqualifiedColumnsComments",
         QStringLiteral(
             "select [Events].\"ID\", sourcename as \"Source Name\" -- the source\n"
             "from events /* all of them */ where eventtype in (1,2) order by \"Source Name\" desc;"),
         QStringLiteral("SELECT events.ID, events.SourceName AS \"Source Name\"\nFROM events\n"
                        "WHERE events.EventType IN (1, 2)\nORDER BY events.SourceName DESC")},
        {"PlainAndOuterJoinsAliasesAndSorts",
         QStringLiteral("SELECT e.ID, m.* FROM Events e JOIN Machines AS m ON m.ID = e.MachineID "
                        "LEFT OUTER JOIN EventLogs l ON e.EventLogID = l.ID AND l.ID = m.ID "
                        "ORDER BY m.MachineName, e.ID ASC, e.GeneratedDate DESC"),
         QStringLiteral(
             "SELECT e.ID, m.*\nFROM Events AS e\n  INNER JOIN Machines AS m ON e.MachineID = m.ID\n"
             "  LEFT JOIN EventLogs AS l ON e.EventLogID = l.ID AND m.ID = l.ID\n"
             "ORDER BY m.MachineName, e.ID, e.GeneratedDate DESC")},
        {"CommaListAndCrossJoinKeepConditionsInWhere",
         QStringLiteral("SELECT * FROM Events, Machines CROSS JOIN EventLogs "
                        "WHERE Events.MachineID = Machines.ID AND Events.EventLogID = EventLogs.ID"),
         QStringLiteral("SELECT *\nFROM Events,\n  Machines,\n  EventLogs\n"
                        "WHERE Events.MachineID = Machines.ID\n  AND Events.EventLogID = EventLogs.ID")},
        {"TableTwiceNeedsAnAlias",
         QStringLiteral("SELECT Events.ID, Events1.ID AS Earlier FROM Events "
                        "INNER JOIN Events Events1 ON Events.EventID = Events1.EventID"),
         QStringLiteral("SELECT Events.ID, Events1.ID AS Earlier\nFROM Events\n"
                        "  INNER JOIN Events AS Events1 ON Events.EventID = Events1.EventID")},
        {"ReservedAndOddNamesAreQuoted",
         QStringLiteral("SELECT Events.ID AS \"Order\", Events.ID AS [Event Key] FROM Events"),
         QStringLiteral("SELECT Events.ID AS \"Order\", Events.ID AS \"Event Key\"\nFROM Events")},
        {"ConditionsSortsAndOutputsShareLinesInTheirOwnOrder",
         QStringLiteral("SELECT Events.EventID, Events.SourceName FROM Events WHERE Events.SourceName <> 'x' "
                        "OR Events.EventID = 1 AND Events.EventID <> 2 ORDER BY Events.EventID DESC, "
                        "Events.SourceName"),
         QStringLiteral("SELECT Events.EventID, Events.SourceName\nFROM Events\n"
                        "WHERE Events.SourceName <> 'x'\n  OR Events.EventID = 1\n  AND Events.EventID <> 2\n"
                        "ORDER BY Events.EventID DESC, Events.SourceName")},
        {"EmptyText", QStringLiteral("  -- nothing\n;"), QString()},
    };
    // Every operator, each as the builder writes it.
    for (const char *condition : {
             "Events.EventID = 4625",
             "Events.EventID <> 4625",
             "Events.EventID < 4625",
             "Events.EventID > 4625",
             "Events.EventID <= 4625",
             "Events.EventID >= 4625",
             "Events.EventID != 4625",
             "Events.SourceName LIKE 'Net%'",
             "Events.SourceName NOT LIKE 'O''Brien%'",
             "Events.EventType IN (1, 2, 16)",
             "Events.EventType NOT IN (4)",
             "Events.GeneratedDate BETWEEN '2026-01-01' AND :Until",
             "Events.EventID NOT BETWEEN -5 AND 1.5e3",
             "Events.UserSID IS NULL",
             "Events.UserSID IS NOT NULL",
             "Events.ComputerSource = Events.SourceName\n  OR Events.EventCategory = :Category",
         })
        cases.push_back({condition, eventsWhere(condition), eventsWhere(condition)});
    return cases;
}

// Parameterised over roundTripCases(); it needs no fixture state, since the database lives in
// store().
class RoundTrip : public ::testing::TestWithParam<RoundTripCase>
{};

} // namespace

// Three checks per case. The first parse writes exactly the expected text. Parsing that text again
// writes the same text, so the output is a fixed point. SQLite runs it on the store's tables.
TEST_P(RoundTrip, WritesTheSameSqlAgainAndSQLiteRunsIt)
{
    const RoundTripCase &c = GetParam();
    QueryParseError error;
    const QString written = roundTrip(c.input, &error);
    // ASSERT stops the case here, so the later checks don't run on wrong text. The message shows
    // the parse error and its token.
    ASSERT_EQ(s(written), s(c.expected)) << s(error.message) << " at " << s(error.token);
    EXPECT_EQ(s(roundTrip(written)), s(written));
    // Empty output (the EmptyText case) is no statement, so it is not sent to SQLite.
    if (!written.isEmpty()) {
        EXPECT_EQ(s(store().runError(written)), "") << s(written);
    }
}

// The name keeps letters and digits and turns every other character into '_', as gtest names
// require. The index keeps names distinct. There are ten fixed cases, so "Events.EventID = 4625"
// is index 10 and becomes "Events_EventID___4625_10".
INSTANTIATE_TEST_SUITE_P(Statements, RoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const auto &testInfo) {
                             std::string name;
                             for (char c : std::string(testInfo.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + "_" + std::to_string(testInfo.index);
                         });

// A diagram built as the widget builds it: duplicate tables get aliases, a LEFT join keeps the
// rows of its from side whichever table was added first, every operator on a line.
TEST(QueryDiagram, DiagramMadeByHandSurvivesTheRoundTrip)
{
    // The same column source the parser uses, so each added table gets the store's real columns.
    const ColumnSource columns = store().columnSource();
    QueryDiagram d;
    EXPECT_EQ(s(d.addTable(QStringLiteral("Machines"), columns(QStringLiteral("Machines")))), "Machines");
    EXPECT_EQ(s(d.addTable(QStringLiteral("Events"), columns(QStringLiteral("Events")))), "Events");
    // Adding Events a second time returns the alias Events1. Later joins and lines must use that
    // name.
    EXPECT_EQ(s(d.addTable(QStringLiteral("Events"), columns(QStringLiteral("Events")))), "Events1");
    EXPECT_EQ(s(d.addTable(QStringLiteral("Filters"), {})), "") << "a table without columns is refused";
    // This LEFT join keeps the rows of Events, its from side. The SQL below starts FROM Events,
    // though Machines was added first.
    ASSERT_TRUE(d.addJoin({{QStringLiteral("Events"), QStringLiteral("MachineID")},
                           {QStringLiteral("Machines"), QStringLiteral("ID")},
                           JoinKind::Left}));
    ASSERT_TRUE(d.addJoin({{QStringLiteral("Events"), QStringLiteral("EventID")},
                           {QStringLiteral("Events1"), QStringLiteral("EventID")}}));
    // The same column pair given in the other order counts as the same join and is refused.
    EXPECT_FALSE(d.addJoin({{QStringLiteral("Events1"), QStringLiteral("EventID")},
                            {QStringLiteral("Events"), QStringLiteral("EventID")}}))
        << "the same join twice";
    EXPECT_FALSE(d.addJoin({{QStringLiteral("Events"), QStringLiteral("ID")},
                            {QStringLiteral("Events"), QStringLiteral("EventID")}}))
        << "a join within one table";
    d.setOutput({QStringLiteral("Events"), QStringLiteral("ID")}, true);
    d.setOutput({QStringLiteral("Machines"), QStringLiteral("*")}, true);
    // Adds one line per operator, all on Events1.EventID. A negative operandCount is filled with
    // three numbers 1, 2 and 3. Equal, Greater and both LIKE operators then get a column, a
    // parameter or a string instead. Only the LIKE line is joined by OR, and only the IN line is
    // sorted.
    for (const ConditionOperator op : conditionOperators()) {
        QueryLine line;
        line.column = {QStringLiteral("Events1"), QStringLiteral("EventID")};
        line.op = op;
        line.connector = op == ConditionOperator::Like ? Connector::Or : Connector::And;
        const int count = operandCount(op);
        for (int i = 0; i < (count < 0 ? 3 : count); ++i)
            line.operands << Operand{Operand::Kind::Number, QString::number(i + 1), {}};
        if (op == ConditionOperator::Equal)
            line.operands = {
                Operand{Operand::Kind::Column, {}, {QStringLiteral("Machines"), QStringLiteral("ID")}}};
        if (op == ConditionOperator::Greater)
            line.operands = {Operand{Operand::Kind::Parameter, QStringLiteral(":Low"), {}}};
        if (op == ConditionOperator::Like || op == ConditionOperator::NotLike)
            line.operands = {Operand{Operand::Kind::String, QStringLiteral("'%4''2%'"), {}}};
        line.sort = op == ConditionOperator::In ? SortOrder::Descending : SortOrder::None;
        d.lines << line;
    }
    // The expected SQL lists Events before Machines in FROM. The LEFT join's from side leads,
    // whatever the order of addTable.
    const QString sql = generateSql(d);
    EXPECT_TRUE(
        sql.startsWith(QStringLiteral("SELECT Events.ID, Machines.*\nFROM Events\n"
                                      "  LEFT JOIN Machines ON Events.MachineID = Machines.ID\n"
                                      "  INNER JOIN Events AS Events1 ON Events.EventID = Events1.EventID\n"
                                      "WHERE Events1.EventID = Machines.ID\n")))
        << s(sql);
    // The Like line's OR connector opens its own indented line. The string keeps its doubled quote
    // as written.
    EXPECT_TRUE(sql.contains(QStringLiteral("\n  OR Events1.EventID LIKE '%4''2%'\n"))) << s(sql);
    // Only the In line has a sort, so ORDER BY holds one descending term.
    EXPECT_TRUE(sql.endsWith(QStringLiteral("\nORDER BY Events1.EventID DESC"))) << s(sql);
    EXPECT_EQ(s(roundTrip(sql)), s(sql));
    EXPECT_EQ(s(store().runError(sql)), "") << s(sql);

    // Removing a table takes its joins and the lines that use it along.
    d.removeTable(QStringLiteral("events1"));
    EXPECT_EQ(d.joins.size(), 1);
    EXPECT_EQ(s(generateSql(d)), "SELECT Events.ID, Machines.*\nFROM Events\n"
                                 "  LEFT JOIN Machines ON Events.MachineID = Machines.ID");
    // With no output column left, the builder writes SELECT *.
    d.setOutput({QStringLiteral("Machines"), QStringLiteral("*")}, false);
    d.setOutput({QStringLiteral("Events"), QStringLiteral("ID")}, false);
    EXPECT_TRUE(d.lines.isEmpty());
    EXPECT_EQ(s(generateSql(d)),
              "SELECT *\nFROM Events\n  LEFT JOIN Machines ON Events.MachineID = Machines.ID");
}

TEST(QuerySql, EachTableIsAskedForItsColumnsOnce)
{
    // The statement uses three tables, and Events and Machines are named several times. Three asks
    // mean each table's columns are fetched once per parse.
    const int before = store().asked();
    ASSERT_TRUE(parseQuerySql(kBuiltInFilter + QStringLiteral(" AND Events.ID > 0 ORDER BY Machines.ID"),
                              store().columnSource()));
    // The difference is taken because store() is shared and other tests have already asked it.
    EXPECT_EQ(store().asked() - before, 3);
}

namespace {

// message is matched as a prefix; token must match exactly.
struct ErrorCase
{
    const char *name;
    QString sql;
    QString message; // the start of it
    QString token;
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase>
{};

} // namespace

// error.position is one past the token's end, counted from 1. For "SELECT * FRM Events", FRM
// starts at index 9 with length 3, so the position is 13, and 13 - 3 - 1 = 9 finds it again.
TEST_P(ParseErrors, NameTheTextAtFault)
{
    const ErrorCase &c = GetParam();
    QueryParseError error;
    ASSERT_FALSE(parseQuerySql(c.sql, store().columnSource(), &error));
    EXPECT_TRUE(error.message.startsWith(c.message)) << s(error.message);
    EXPECT_EQ(s(error.token), s(c.token));
    // The page selects position - token length - 1 for the token's length.
    EXPECT_EQ(s(c.sql.mid(error.position - error.token.length() - 1, error.token.length())), s(c.token));
    // lastIndexOf picks the last place the token appears. For the sub-select case that is the
    // inner SELECT. An empty token has no place to find, so the end-of-text case is left to the
    // test below.
    if (!c.token.isEmpty()) {
        EXPECT_EQ(error.position, c.sql.lastIndexOf(c.token) + c.token.length() + 1);
    }
}

// The tokens show that the error points at the first text the diagram cannot show or does not
// expect. It may be one symbol (">", "("), a qualified column ("Events.Foo") or a whole join
// condition.
INSTANTIATE_TEST_SUITE_P(
    Statements, ParseErrors,
    ::testing::Values(
        ErrorCase{"Misspelt", QStringLiteral("SELECT * FRM Events"), QStringLiteral("Expected FROM"),
                  QStringLiteral("FRM")},
        ErrorCase{"GroupBy", QStringLiteral("SELECT Events.EventID FROM Events GROUP BY Events.EventID"),
                  QStringLiteral("GROUP BY cannot be shown"), QStringLiteral("GROUP")},
        ErrorCase{"SubSelect",
                  QStringLiteral(
                      "SELECT Events.ID FROM Events WHERE Events.MachineID IN (SELECT ID FROM Machines)"),
                  QStringLiteral("A sub-query cannot be shown"), QStringLiteral("SELECT")},
        ErrorCase{"Function", QStringLiteral("SELECT COUNT(*) FROM Events"),
                  QStringLiteral("A function (COUNT) cannot be shown"), QStringLiteral("COUNT")},
        ErrorCase{"Expression", QStringLiteral("SELECT Events.EventID + 1 FROM Events"),
                  QStringLiteral("An expression cannot be shown"), QStringLiteral("+")},
        ErrorCase{"Union",
                  QStringLiteral("SELECT Events.ID FROM Events UNION SELECT Machines.ID FROM Machines"),
                  QStringLiteral("UNION cannot be shown"), QStringLiteral("UNION")},
        ErrorCase{"With", QStringLiteral("WITH x AS (SELECT 1) SELECT * FROM x"),
                  QStringLiteral("WITH cannot be shown"), QStringLiteral("WITH")},
        ErrorCase{"Brackets", QStringLiteral("SELECT * FROM Events WHERE (Events.ID = 1 OR Events.ID = 2)"),
                  QStringLiteral("A bracket around conditions"), QStringLiteral("(")},
        ErrorCase{"NotSelect", QStringLiteral("DELETE FROM Events"),
                  QStringLiteral("Only a SELECT statement"), QStringLiteral("DELETE")},
        ErrorCase{"UnknownTable", QStringLiteral("SELECT * FROM Evnts"),
                  QStringLiteral("Unknown table Evnts"), QStringLiteral("Evnts")},
        ErrorCase{"UnknownColumn", QStringLiteral("SELECT Events.Foo FROM Events"),
                  QStringLiteral("Unknown column Events.Foo"), QStringLiteral("Events.Foo")},
        ErrorCase{"AmbiguousColumn", QStringLiteral("SELECT * FROM Events, Machines WHERE ID = 1"),
                  QStringLiteral("The column ID is in more than one table"), QStringLiteral("ID")},
        ErrorCase{"SameNameTwice", QStringLiteral("SELECT * FROM Events, events"),
                  QStringLiteral("The name events is used twice"), QStringLiteral("events")},
        ErrorCase{
            "JoinNotEqual",
            QStringLiteral("SELECT * FROM Events INNER JOIN Machines ON Events.MachineID > Machines.ID"),
            QStringLiteral("A join compares two columns with ="), QStringLiteral(">")},
        ErrorCase{"JoinToLaterTable",
                  QStringLiteral("SELECT * FROM Events INNER JOIN Machines ON Events.ID = Events.MachineID"),
                  QStringLiteral("A join condition must compare a column of Machines"),
                  QStringLiteral("Events.ID = Events.MachineID")},
        ErrorCase{"UnterminatedString", QStringLiteral("SELECT * FROM Events WHERE Events.SourceName = 'abc"),
                  QStringLiteral("Unterminated string"), QStringLiteral("'abc")},
        ErrorCase{"NullCompare", QStringLiteral("SELECT * FROM Events WHERE Events.UserSID = NULL"),
                  QStringLiteral("Compare with NULL by IS NULL"), QStringLiteral("NULL")},
        ErrorCase{"TrailingWord", QStringLiteral("SELECT * FROM Events WHERE Events.ID = 1 Events.ID"),
                  QStringLiteral("Unexpected token"), QStringLiteral("Events")},
        ErrorCase{"MisspeltAfterColumn", QStringLiteral("SELECT Events.ID FRM Events"),
                  QStringLiteral("Unexpected token"), QStringLiteral("FRM")},
        ErrorCase{"MisspeltAfterTable", QStringLiteral("SELECT * FROM Events WHER Events.ID = 1"),
                  QStringLiteral("Unexpected token"), QStringLiteral("WHER")},
        ErrorCase{"EndOfText", QStringLiteral("SELECT * FROM Events WHERE"),
                  QStringLiteral("Unexpected end of statement: a condition must begin with a column"),
                  QString()}),
    [](const auto &testInfo) { return std::string(testInfo.param.name); });

// Cut anywhere, a statement either parses or names text that stands where the error says.
TEST(QuerySql, EveryPrefixParsesOrPointsAtItsToken)
{
    // Tries every prefix of every round-trip input, from empty to whole. Wherever the parser
    // stops, its position and token must still select that token from the cut text.
    for (const RoundTripCase &c : roundTripCases()) {
        for (qsizetype length = 0; length <= c.input.size(); ++length) {
            const QString sql = c.input.left(length);
            QueryParseError error;
            if (parseQuerySql(sql, store().columnSource(), &error))
                continue;
            ASSERT_FALSE(error.message.isEmpty()) << s(sql);
            const qsizetype start = error.position - error.token.length() - 1;
            // An end-of-text error has an empty token at size + 1. So start equals the text's
            // size, and the bounds allow it.
            ASSERT_TRUE(start >= 0 && start + error.token.length() <= sql.size()) << s(sql);
            EXPECT_EQ(s(sql.mid(start, error.token.length())), s(error.token)) << s(sql);
        }
    }
}

TEST(QuerySql, EndOfTextErrorSitsAfterTheText)
{
    // The statement ends after ORDER BY. The error has no token, and its position is one past the
    // last character, so the page selects nothing just after the text.
    const QString sql = QStringLiteral("SELECT * FROM Events ORDER BY");
    QueryParseError error;
    ASSERT_FALSE(parseQuerySql(sql, store().columnSource(), &error));
    EXPECT_EQ(error.token, QString());
    EXPECT_EQ(error.position, sql.size() + 1);
}

TEST(QuerySql, ColumnSourceThatThrowsIsAnUnknownTable)
{
    QueryParseError error;
    // A source that throws and a default-built, empty ColumnSource both make the table unknown,
    // with the same message.
    const ColumnSource broken = [](const QString &) -> QStringList { throw std::runtime_error("closed"); };
    ASSERT_FALSE(parseQuerySql(QStringLiteral("SELECT * FROM Events"), broken, &error));
    EXPECT_EQ(s(error.message), "Unknown table Events");
    ASSERT_FALSE(parseQuerySql(QStringLiteral("SELECT * FROM Events"), ColumnSource(), &error));
    EXPECT_EQ(s(error.message), "Unknown table Events");
}

TEST(QuerySql, GridOperandsParseAndPrintBack)
{
    // The diagram gives parseOperands the tables and columns that a typed column name is resolved
    // against.
    const std::optional<QueryDiagram> d = parseQuerySql(kBuiltInFilter, store().columnSource());
    ASSERT_TRUE(d);
    struct Case
    {
        ConditionOperator op;
        QString typed;
        QString shown; // empty: refused
    };
    // shown is what operandsText writes for the parsed operands, and a null shown means refused.
    // "machines.machinename" comes back in the table's own spelling, "1, 2" for BETWEEN becomes "1
    // AND 2", and brackets around an IN list are dropped.
    const Case cases[] = {
        {ConditionOperator::Equal, QStringLiteral(" 'It''s' "), QStringLiteral("'It''s'")},
        {ConditionOperator::Equal, QStringLiteral("machines.machinename"),
         QStringLiteral("Machines.MachineName")},
        {ConditionOperator::Equal, QStringLiteral("-7"), QStringLiteral("-7")},
        {ConditionOperator::Between, QStringLiteral("1 and :High"), QStringLiteral("1 AND :High")},
        {ConditionOperator::Between, QStringLiteral("1, 2"), QStringLiteral("1 AND 2")},
        {ConditionOperator::In, QStringLiteral("('a', 'b')"), QStringLiteral("'a', 'b'")},
        {ConditionOperator::NotIn, QStringLiteral("1,2,3"), QStringLiteral("1, 2, 3")},
        {ConditionOperator::IsNull, QStringLiteral(" "), QString()},
        {ConditionOperator::Equal, QStringLiteral("Events.Nope"), {}},
        {ConditionOperator::Equal, QStringLiteral("1 2"), {}},
        {ConditionOperator::Equal, QString(), {}},
        {ConditionOperator::IsNotNull, QStringLiteral("5"), {}},
        {ConditionOperator::Like, QStringLiteral("'open"), {}},
        {ConditionOperator::Equal, QStringLiteral("abs(1)"), {}},
    };
    for (const Case &c : cases) {
        QueryParseError error;
        const auto operands = parseOperands(*d, c.op, c.typed, &error);
        // IS NULL takes no operands, so blank text is accepted and prints back empty. Its null
        // shown is therefore no refusal.
        const bool refused = c.shown.isNull() && c.op != ConditionOperator::IsNull;
        EXPECT_EQ(!operands, refused) << s(c.typed) << ": " << s(error.message);
        if (operands) {
            EXPECT_EQ(s(operandsText(c.op, *operands)), s(c.shown)) << s(c.typed);
        } else {
            // A refusal always carries a message to show the user.
            EXPECT_FALSE(error.message.isEmpty());
        }
    }
}
