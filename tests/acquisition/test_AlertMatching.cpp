// Alert matching: the wildcard language case by case and against a plain recursive matcher, hostile
// patterns on long texts, every condition of a rule alone and together over rules stored in a real
// database, and the rule set giving the same answers as the rules read from the tables per record.
#include "acquisition/AlertMatching.h"

#include "store/SessionDM.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>

using namespace quorvex::acquisition;
using quorvex::store::TSessionDM;

namespace {

// Converts a pattern or text to std::string (UTF-8) for SCOPED_TRACE and failure messages.
std::string s(QStringView text)
{
    return text.toString().toStdString();
}

// ---- Patterns ----

struct PatternCase
{
    // The UTF-16 literals go straight to MatchesPattern, so lone surrogates and characters outside
    // the basic plane can be written in the table.
    const char16_t *pattern;
    const char16_t *text;
    bool matches;
};

TEST(MatchesPattern, Language)
{
    const PatternCase cases[] = {
        // Empty pattern and stars.
        {u"", u"", true},
        {u"", u"a", false},
        {u"*", u"", true},
        {u"*", u"any text at all", true},
        {u"***", u"", true},
        {u"a**b", u"ab", true},
        {u"a**b", u"aXYb", true},
        {u"ab*", u"ab", true}, // the text ends first, the pattern only has its star left
        {u"abc*", u"ab", false},
        {u"a*", u"", false},
        {u"*a", u"ba", true},
        {u"*aab", u"aaab", true}, // the star must give back what it took first
        {u"a*b*c", u"aXXbYYc", true},
        {u"a*b*c", u"aXXbYY", false},
        {u"*ab*abc", u"xabyabc", true},
        // "?" is exactly one character.
        {u"?", u"", false},
        {u"?", u"a", true},
        {u"?", u"ab", false},
        {u"*?", u"", false},
        {u"*?", u"x", true},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        // Letter case counts everywhere.
        {u"abc", u"ABC", false},
        {u"[a-c]", u"B", false},
        {u"[A-C]", u"B", true},
        // Sets, ranges, negation.
        {u"[abc]x", u"bx", true},
        {u"[abc]x", u"dx", false},
        {u"[!abc]x", u"bx", false},
        {u"[!abc]x", u"dx", true},
        {u"[^abc]x", u"dx", true},
        {u"[^abc]x", u"ax", false},
        {u"[!abc]", u"", false},
        {u"[a-c]", u"a", true},
        {u"[a-c]", u"c", true},
        {u"[a-c]", u"d", false},
        {u"[c-a]", u"b", true}, // a range lies between its ends, whichever comes first
        {u"[0-9a-f]", u"e", true},
        {u"[0-9a-f]", u"g", false},
        {u"[-a]", u"-", true}, // a "-" that starts no range is a character of the set
        {u"[a!]", u"!", true}, // "!" negates only right after "["
        {u"[[]", u"[", true},  // "[" inside a set is a character
        {u"[*?]", u"*", true}, // so are "*" and "?"
        {u"[*?]", u"x", false},
        // No escape character; "]", "!" and "-" outside a set stand for themselves.
        {u"\\*", u"\\abc", true},
        {u"\\*", u"*", false},
        {u"a]", u"a]", true},
        {u"!-a", u"!-a", true},
        // A malformed set fails the whole match, even where the text would fit the rest.
        {u"[]", u"", false},
        {u"[]", u"[]", false},
        {u"[]a]", u"a", false},
        {u"[!]", u"!", false},
        {u"a[", u"a[", false},
        {u"a[bc", u"a[bc", false},
        {u"*[bc", u"xb", false},
        {u"[a-]", u"a", false},
        {u"[a-]", u"-", false},
        {u"[a-", u"a", false},
        {u"x*[a", u"x", false},
        // A character outside the basic plane is one character.
        {u"?", u"\U0001F600", true},
        {u"??", u"\U0001F600", false},
        {u"[\U0001F600]", u"\U0001F600", true},
        {u"[\U0001F600-\U0001F64F]", u"\U0001F610", true},
        {u"[!\U0001F600]", u"\U0001F601", true},
        {u"*\xD83Dxy\U0001F600*", u"a\xD83Dxy\U0001F600b", true}, // a lone surrogate stays itself
        {u"*\xD83Dxy*", u"a\U0001F600xy", false},
    };
    // EXPECT rather than ASSERT, so every row is checked and each failure names its own pattern
    // and text.
    for (const PatternCase &c : cases) {
        SCOPED_TRACE("pattern \"" + s(c.pattern) + "\", text \"" + s(c.text) + "\"");
        EXPECT_EQ(MatchesPattern(c.pattern, c.text), c.matches);
    }
    // Validity follows the malformed-set rows: an unclosed range makes the pattern invalid, while
    // the empty pattern is valid and matches only the empty text.
    EXPECT_FALSE(WildcardPattern(u"[a-").isValid());
    EXPECT_TRUE(WildcardPattern(u"").isValid());
}

// Stars that could each take any part of a long text: a backtracking matcher takes exponential time
// here (a hang under CTest's time-out), ours takes at most text x pattern steps.
TEST(MatchesPattern, ManyStarsOnLongText)
{
    // 10000 characters with no "b": every placement of the stars must be ruled out, about 10000 x
    // 10 steps for the first pattern if the cost is text x pattern.
    const QString as(10000, u'a');
    EXPECT_FALSE(MatchesPattern(u"*a*a*a*a*b", as));
    EXPECT_TRUE(MatchesPattern(u"*a*a*a*a*b", as + u'b'));
    EXPECT_FALSE(MatchesPattern(u"*a*a*a*a*a*a*a*a*a*a*a*a*b*", as));
    // The text is 20001 characters with the only "b" at index 10000, so the stars must stretch
    // across the first half and the last "*" takes the rest.
    EXPECT_TRUE(MatchesPattern(u"*?a?*a??*b*", as + u'b' + as));
}

// The plain definition of the language, for comparison: recursion over all ways a star can split.
bool reference(QStringView p, QStringView t)
{
    if (p.isEmpty())
        return t.isEmpty();
    // A star either takes nothing (drop it) or takes one more character of the text and stays for
    // the next one.
    if (p.front() == u'*')
        return reference(p.mid(1), t) || (!t.isEmpty() && reference(p, t.mid(1)));
    // Every element other than a star needs one character of text.
    if (t.isEmpty())
        return false;
    if (p.front() == u'[') {
        // The search starts at 1 so that the opening "[" is skipped; for "[!a]b", close is 3,
        // negated holds and the set is p.mid(2, 1) = "a".
        const qsizetype close = p.indexOf(u']', 1);
        const bool negated = p.size() > 1 && p[1] == u'!';
        const QStringView set = p.mid(negated ? 2 : 1, close - (negated ? 2 : 1));
        // A character passes when it is in the set and the set is not negated, or when it is not
        // in the set and the set is negated; the "!=" expresses both at once.
        return set.contains(t.front()) != negated && reference(p.mid(close + 1), t.mid(1));
    }
    return (p.front() == u'?' || p.front() == t.front()) && reference(p.mid(1), t.mid(1));
}

TEST(MatchesPattern, AgreesWithThePlainDefinition)
{
    const QString pieces[] = {QStringLiteral("a"),  QStringLiteral("b"),    QStringLiteral("*"),
                              QStringLiteral("?"),  QStringLiteral("[ab]"), QStringLiteral("[!a]"),
                              QStringLiteral("**"), QStringLiteral("ab")};
    // A fixed seed makes the 20000 cases the same on every run, so a printed failure can be
    // reproduced.
    QRandomGenerator random(6);
    int matched = 0;
    for (int i = 0; i < 20000; ++i) {
        QString pattern;
        // Between 0 and 5 pieces, so the empty pattern and runs of stars like "*" followed by "**"
        // occur.
        for (int n = random.bounded(6); n > 0; --n)
            pattern += pieces[random.bounded(int(std::size(pieces)))];
        QString text;
        // Texts of 0 to 7 characters, with "a" twice as likely as "b" (bounded(3) is non-zero two
        // times in three).
        for (int n = random.bounded(8); n > 0; --n)
            text += random.bounded(3) ? u'a' : u'b';
        const bool expected = reference(pattern, text);
        // ASSERT stops at the first disagreement, so one pattern and text are printed instead of
        // thousands.
        ASSERT_EQ(MatchesPattern(pattern, text), expected) << s(pattern) << " / " << s(text);
        matched += expected;
    }
    // Both answers must take at least 10% of the 20000 cases; otherwise the agreement would prove
    // little.
    EXPECT_GT(matched, 2000); // both answers were well represented
    EXPECT_LT(matched, 18000);
}

// ---- Rules over a real database ----

// A row of EventAlertCriteria; a null QVariant leaves the field null.
struct Rule
{
    QVariant from, to, type, category, source, computer, user, searchType, message;
    // Defaults to log 1, the log of the default Record, so a Rule{} applies to the standard
    // record; an empty list leaves the rule linked to no log.
    QList<int> logs{1};
};

struct Record
{
    // The standard record: log 1, ID 7, type 4. Most cases change one field of it through with().
    int log = 1;
    int id = 7;
    int type = 4;
    QString category = QStringLiteral("Logon");
    QString source = QStringLiteral("EventLog");
    QString computer = QStringLiteral("SRV01");
    QString user = QStringLiteral("S-1-5-18");
    QString message = QStringLiteral("The disk is full");

    // The braces fill AlertMatchInputs in declaration order, so these fields must stay in its
    // order: log, ID, type, category, source, computer, user, message.
    AlertMatchInputs inputs() const { return {log, id, type, category, source, computer, user, message}; }
};

class AlertRules : public ::testing::Test
{
protected:
    // The database file sits under this test's own temporary directory, so every test starts from
    // a fresh file.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_dm = std::make_unique<TSessionDM>(TSessionDM::Instance::UserInterface,
                                            m_dir.path() + QStringLiteral("/Data/Quorvex.db"));
        m_dm->OpenDatabase();
        m_dm->OpenTables();
    }

    // Empties both tables, then inserts each rule and one link row per log, so each case sees only
    // its own rules.
    void setRules(const QList<Rule> &rules)
    {
        m_dm->ExecSQL(QStringLiteral("DELETE FROM EventAlertCriteria"));
        m_dm->ExecSQL(QStringLiteral("DELETE FROM EventAlertCriteria2EventLogs"));
        for (const Rule &r : rules) {
            // The nine values are bound to the "?" in order; a null QVariant binds SQL NULL for
            // that column.
            m_dm->ExecSQL(
                QStringLiteral(
                    "INSERT INTO EventAlertCriteria (AlertName, EventIDfrom, EventIDto, EventType, "
                    "EventCategory, SourceName, ComputerSource, UserID, MessageSearchType, "
                    "_Message, LastUpdateDateTime) "
                    "VALUES ('rule', ?, ?, ?, ?, ?, ?, ?, ?, ?, '2026-12-13 10:00:00')"),
                {r.from, r.to, r.type, r.category, r.source, r.computer, r.user, r.searchType, r.message});
            // The new rule's ID is read back as the largest ID, which depends on the row just
            // inserted having the largest one.
            const qint64 id = m_dm->QueryInteger(QStringLiteral("SELECT MAX(ID) FROM EventAlertCriteria"));
            for (const int log : r.logs)
                m_dm->ExecSQL(QStringLiteral("INSERT INTO EventAlertCriteria2EventLogs VALUES (?, ?)"),
                              {log, id});
        }
    }

    QTemporaryDir m_dir;
    // Declared after m_dir so it is destroyed first, while the database directory still exists.
    std::unique_ptr<TSessionDM> m_dm;
};

struct RuleCase
{
    const char *what;
    QList<Rule> rules;
    Record record;
    bool matches;
};

// Takes a plain function pointer, which the captureless lambdas in the cases convert to; the
// change is applied to a default Record.
Record with(void (*change)(Record &))
{
    Record r;
    change(r);
    return r;
}

// A rule with only a search type and a message, bound to log 1 by default.
Rule message(int searchType, const QString &text)
{
    Rule r;
    r.searchType = searchType;
    r.message = text;
    return r;
}

TEST_F(AlertRules, EachConditionAloneAndTogether)
{
    // Starts from Rule{} and applies one setter, so each case states only the conditions it sets.
    const auto rule = [](auto set) {
        Rule r;
        set(r);
        return r;
    };
    const Record standard;
    const QList<RuleCase> cases = {
        {"no rules at all", {}, standard, false},
        {"an empty rule bound to the log", {Rule{}}, standard, true},
        {"an empty rule bound to another log", {rule([](Rule &r) { r.logs = {2}; })}, standard, false},
        {"an empty rule bound to no log", {rule([](Rule &r) { r.logs = {}; })}, standard, false},
        {"bound to several logs",
         {rule([](Rule &r) {
             // The order of the bound logs does not matter: log 1 appears second.
             r.logs = {3, 1};
         })},
         standard,
         true},
        // Event ID range.
        {"ID in 5..7",
         {rule([](Rule &r) {
             // Both ends are inclusive: ID 7 equals the upper bound here.
             r.from = 5;
             r.to = 7;
         })},
         standard,
         true},
        {"ID in 7..9",
         {rule([](Rule &r) {
             // ID 7 equals the lower bound and still matches.
             r.from = 7;
             r.to = 9;
         })},
         standard,
         true},
        {"ID above 1..6",
         {rule([](Rule &r) {
             r.from = 1;
             r.to = 6;
         })},
         standard,
         false},
        {"ID below 8..9",
         {rule([](Rule &r) {
             r.from = 8;
             r.to = 9;
         })},
         standard,
         false},
        {"only to: 0..7", {rule([](Rule &r) { r.to = 7; })}, standard, true},
        {"only to: 0..7 with ID 0",
         {rule([](Rule &r) { r.to = 7; })},
         with([](Record &r) { r.id = 0; }),
         true},
        {"only to: 0..7 with ID 8",
         {rule([](Rule &r) { r.to = 7; })},
         with([](Record &r) { r.id = 8; }),
         false},
        {"only from: matches nothing", {rule([](Rule &r) { r.from = 7; })}, standard, false},
        {"from 10 to 5",
         {rule([](Rule &r) {
             // A reversed range matches no ID, neither 7 between the numbers nor 10 at one end.
             r.from = 10;
             r.to = 5;
         })},
         with([](Record &r) { r.id = 7; }),
         false},
        {"from 10 to 5, ID 10",
         {rule([](Rule &r) {
             r.from = 10;
             r.to = 5;
         })},
         with([](Record &r) { r.id = 10; }),
         false},
        {"zeros set no range",
         {rule([](Rule &r) {
             // From and to both 0 count as no range, so ID 7 passes.
             r.from = 0;
             r.to = 0;
         })},
         standard,
         true},
        {"top of the 16-bit range",
         {rule([](Rule &r) {
             // The range reaches the top of 16 bits, and 65535 matches as the inclusive upper end.
             r.from = 65000;
             r.to = 65535;
         })},
         with([](Record &r) { r.id = 65535; }),
         true},
        // Event type.
        {"type equal", {rule([](Rule &r) { r.type = 4; })}, standard, true},
        {"type differs", {rule([](Rule &r) { r.type = 2; })}, standard, false},
        {"type 0 is any", {rule([](Rule &r) { r.type = 0; })}, standard, true},
        // Texts compared whole, letter case ignored, no wildcards.
        {"category in other case",
         {rule([](Rule &r) { r.category = QStringLiteral("LOGON"); })},
         standard,
         true},
        {"category lower, record upper",
         {rule([](Rule &r) { r.category = QStringLiteral("logon"); })},
         with([](Record &r) { r.category = QStringLiteral("LOGON"); }),
         true},
        {"category part only", {rule([](Rule &r) { r.category = QStringLiteral("Log"); })}, standard, false},
        {"category star is no wildcard",
         {rule([](Rule &r) { r.category = QStringLiteral("Log*"); })},
         standard,
         false},
        {"category longer", {rule([](Rule &r) { r.category = QStringLiteral("Logon "); })}, standard, false},
        {"source", {rule([](Rule &r) { r.source = QStringLiteral("eventlog"); })}, standard, true},
        {"source differs", {rule([](Rule &r) { r.source = QStringLiteral("Disk"); })}, standard, false},
        {"computer", {rule([](Rule &r) { r.computer = QStringLiteral("srv01"); })}, standard, true},
        {"computer differs", {rule([](Rule &r) { r.computer = QStringLiteral("SRV02"); })}, standard, false},
        {"user", {rule([](Rule &r) { r.user = QStringLiteral("s-1-5-18"); })}, standard, true},
        {"user against a record without SID",
         {rule([](Rule &r) { r.user = QStringLiteral("S-1-5-18"); })},
         with([](Record &r) { r.user.clear(); }),
         false},
        {"empty texts set no condition",
         {rule(
             [](Rule &r) { r.category = r.source = r.computer = r.user = r.message = QStringLiteral(""); })},
         with([](Record &r) {
             // Empty rule texts set no condition, so a record whose texts are all "x" still
             // matches.
             r.category = r.source = r.computer = r.user = r.message = QStringLiteral("x");
         }),
         true},
        // Message.
        {"contains", {message(0, QStringLiteral("disk"))}, standard, true},
        {"contains, other case",
         {message(0, QStringLiteral("disk"))},
         with([](Record &r) { r.message = QStringLiteral("The DISK is full"); }),
         false},
        {"contains, absent", {message(0, QStringLiteral("tape"))}, standard, false},
        {"contains with a star", {message(0, QStringLiteral("disk*full"))}, standard, true},
        {"contains with a set", {message(0, QStringLiteral("[dm]isk"))}, standard, true},
        {"null search type is contains",
         {rule([](Rule &r) { r.message = QStringLiteral("is f"); })},
         standard,
         true},
        {"begins with", {message(1, QStringLiteral("The"))}, standard, true},
        {"begins with, not at the start", {message(1, QStringLiteral("disk"))}, standard, false},
        {"begins with T?e", {message(1, QStringLiteral("T?e"))}, standard, true},
        {"begins with T?e, letters side by side",
         {message(1, QStringLiteral("T?e"))},
         with([](Record &r) { r.message = QStringLiteral("Tea is hot"); }),
         false},
        {"ends with", {message(2, QStringLiteral("full"))}, standard, true},
        {"ends with, not at the end", {message(2, QStringLiteral("disk"))}, standard, false},
        {"ends with, other case", {message(2, QStringLiteral("FULL"))}, standard, false},
        {"unclosed set never matches",
         {message(0, QStringLiteral("[disk"))},
         with([](Record &r) { r.message = QStringLiteral("[disk"); }),
         false},
        {"unclosed set, begins with", {message(1, QStringLiteral("The [d"))}, standard, false},
        {"search type 3 sets no message condition", {message(3, QStringLiteral("tape"))}, standard, true},
        {"message outside the basic plane",
         {message(0, QStringLiteral("\U0001F600"))},
         with([](Record &r) { r.message = QStringLiteral("smile \U0001F600 please"); }),
         true},
        // All together; one failing condition fails the rule.
        {"every condition holds",
         {rule([](Rule &r) {
             // Every condition holds against the standard record: ID 7 in 1..10, type 4, texts
             // equal apart from letter case, and the message "The disk is full" ends with "is
             // full".
             r.from = 1;
             r.to = 10;
             r.type = 4;
             // The comma operator makes two assignments in one statement.
             r.category = QStringLiteral("logon"), r.source = QStringLiteral("EVENTLOG");
             r.computer = QStringLiteral("Srv01"), r.user = QStringLiteral("S-1-5-18");
             r.searchType = 2;
             r.message = QStringLiteral("is full");
         })},
         standard,
         true},
        {"every condition but the message",
         {rule([](Rule &r) {
             // Same as the case above except that the message fails "ends with", which alone fails
             // the rule.
             r.from = 1;
             r.to = 10;
             r.type = 4;
             r.category = QStringLiteral("logon"), r.source = QStringLiteral("EVENTLOG");
             r.computer = QStringLiteral("Srv01"), r.user = QStringLiteral("S-1-5-18");
             r.searchType = 2;
             r.message = QStringLiteral("is empty");
         })},
         standard,
         false},
        // Several rules.
        {"the second of two rules matches",
         {rule([](Rule &r) { r.type = 1; }), rule([](Rule &r) { r.source = QStringLiteral("eventlog"); })},
         standard,
         true},
        {"two rules match: one answer", {Rule{}, Rule{}}, standard, true},
        {"the matching rule is bound elsewhere",
         {rule([](Rule &r) { r.type = 1; }), rule([](Rule &r) { r.logs = {2}; })},
         standard,
         false},
        {"a rule of another log matches that log's record",
         {rule([](Rule &r) { r.type = 1; }), rule([](Rule &r) { r.logs = {2}; })},
         with([](Record &r) { r.log = 2; }),
         true},
    };
    // Each case replaces the tables and asks twice: once through the loaded rule set and once
    // through the data module reading the tables; both must give the expected answer.
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.what);
        setRules(c.rules);
        const AlertMatchInputs in = c.record.inputs();
        EXPECT_EQ(MatchAlertRules(AlertRuleSet::load(*m_dm), in), c.matches);
        EXPECT_EQ(MatchAlertRules(*m_dm, in), c.matches) << "read from the tables";
    }
}

// Many rules of every kind against many records: the rule set answers exactly as the tables read
// for each record.
TEST_F(AlertRules, RuleSetAnswersAsTheTables)
{
    // A fixed seed keeps the 40 rules and 300 records the same on every run.
    QRandomGenerator random(42);
    // Case variants and the empty string test both case-insensitive equality and empty texts that
    // set no condition.
    const QStringList words = {QStringLiteral("disk"),  QStringLiteral("Disk"),  QStringLiteral("full"),
                               QStringLiteral("logon"), QStringLiteral("LOGON"), QStringLiteral("S-1-5-18"),
                               QStringLiteral("SRV01"), QStringLiteral("srv02"), QStringLiteral("")};
    // Includes the malformed "[a-", which never matches, and the empty message.
    const QStringList messages = {QStringLiteral("d?sk"), QStringLiteral("[dD]isk"), QStringLiteral("*full"),
                                  QStringLiteral("[!x]"), QStringLiteral("[a-"),     QStringLiteral("disk"),
                                  QStringLiteral("is f"), QStringLiteral("")};
    const auto pick = [&](const QStringList &list) { return list[random.bounded(int(list.size()))]; };
    // Keeps the value one time in three and otherwise leaves the field null.
    const auto maybe = [&](const QVariant &v) { return random.bounded(3) == 0 ? v : QVariant(); };
    QList<Rule> rules;
    for (int i = 0; i < 40; ++i) {
        Rule r;
        // IDs 0 to 11 on both sides cover reversed, single-point and 0..0 ranges, in the same span
        // as the record IDs.
        r.from = maybe(random.bounded(12));
        r.to = maybe(random.bounded(12));
        r.type = maybe(QList<int>{0, 1, 2, 4}[random.bounded(4)]);
        r.category = maybe(pick(words));
        r.source = maybe(pick(words));
        r.computer = maybe(pick(words));
        r.user = maybe(pick(words));
        // Search types 0 to 4, so types that set no message condition also appear.
        r.searchType = random.bounded(5);
        r.message = random.bounded(2) ? QVariant(pick(messages)) : QVariant();
        r.logs.clear();
        // Each of logs 1 to 3 is bound with chance one half, so about one rule in eight is bound
        // to none.
        for (int log = 1; log <= 3; ++log)
            if (random.bounded(2))
                r.logs << log;
        rules << r;
    }
    setRules(rules);
    const AlertRuleSet set = AlertRuleSet::load(*m_dm);
    // Only rules bound to at least one log are expected to be counted in the loaded set.
    EXPECT_EQ(set.ruleCount(),
              std::count_if(rules.begin(), rules.end(), [](const Rule &r) { return !r.logs.isEmpty(); }));

    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        Record rec;
        // Log 4 is bound to no rule, so a quarter of the records test the case where no rule
        // applies.
        rec.log = 1 + random.bounded(4);
        rec.id = random.bounded(12);
        rec.type = QList<int>{1, 2, 4}[random.bounded(3)];
        rec.category = pick(words);
        rec.source = pick(words);
        rec.computer = pick(words);
        rec.user = pick(words);
        // Three words joined by spaces, so the contains, begins-with and ends-with messages each
        // have something to find.
        rec.message = pick(words) + u' ' + pick(words) + u' ' + pick(words);
        // The rules read from the tables for this record are the reference the loaded set must
        // equal.
        const bool expected = MatchAlertRules(*m_dm, rec.inputs());
        ASSERT_EQ(MatchAlertRules(set, rec.inputs()), expected) << "record " << i;
        hits += expected;
    }
    // Both answers must be present in numbers, so the agreement is not trivial.
    EXPECT_GT(hits, 20);
    EXPECT_LT(hits, 280);
}

// The set is a snapshot: rules changed after loading count from the next scan on.
TEST_F(AlertRules, SetKeepsTheRulesOfItsLoad)
{
    setRules({message(0, QStringLiteral("disk"))});
    const AlertRuleSet set = AlertRuleSet::load(*m_dm);
    // A copy made before the tables change must keep the loaded rules as well.
    const AlertRuleSet copy = set;
    setRules({});
    const Record standard;
    // Set and copy still match after the tables were emptied, while the tables and a fresh load do
    // not.
    EXPECT_TRUE(MatchAlertRules(set, standard.inputs()));
    EXPECT_TRUE(MatchAlertRules(copy, standard.inputs()));
    EXPECT_FALSE(MatchAlertRules(*m_dm, standard.inputs()));
    EXPECT_FALSE(MatchAlertRules(AlertRuleSet::load(*m_dm), standard.inputs()));
    // A default-constructed set holds no rules and matches nothing.
    EXPECT_FALSE(MatchAlertRules(AlertRuleSet(), standard.inputs()));
}

} // namespace

namespace {

// A plain message is searched without the pattern machinery; it must still read a surrogate pair
// as one character, as the pattern does.
TEST(AlertRuleSetValues, MessageSearchReadsCharactersWhole)
{
    // Built directly without a database; the message is only the high half of a surrogate pair.
    AlertRule rule;
    rule.message = QString(QChar(0xD83D)); // half of a pair
    rule.eventLogIds = {1};
    const AlertRuleSet set(QList<AlertRule>{rule});
    const QString pair = QStringLiteral("smile \U0001F600 please");
    const QString lone = QString(QChar(0xD83D)) + QStringLiteral("x");
    // In the pair text the high surrogate belongs to the emoji, read as one character, so the
    // search finds nothing.
    EXPECT_FALSE(MatchAlertRules(set, {1, 0, 0, {}, {}, {}, {}, pair}));
    // Followed by "x" the surrogate stands alone and is a character of its own; the plain search
    // must give the same answer as the pattern "*\xD83D*".
    EXPECT_EQ(MatchAlertRules(set, {1, 0, 0, {}, {}, {}, {}, lone}), MatchesPattern(u"*\xD83D*", lone));
    EXPECT_TRUE(MatchAlertRules(set, {1, 0, 0, {}, {}, {}, {}, lone}));
}

} // namespace
