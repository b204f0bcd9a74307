// Alert matching during retrieval: whether a record a scan stores matches one of the alert rules
// bound to its event log (MatchAlertRules), and the wildcard matcher of message conditions
// (MatchesPattern, WildcardPattern).
//
// A scan loads the rules and their log bindings once into an AlertRuleSet: the rules cannot change
// while it runs, and reading them from the tables costs three statements per rule and record. The set holds
// each rule ready to test (message patterns compiled, literal messages searched without the pattern
// machinery), so testing a record allocates nothing. The overload of MatchAlertRules over a TSessionDM reads
// the tables for every call instead; it gives the same answers and serves one-off tests and as the yardstick
// of the set.
//
// The wildcard language: "*" any run of characters (also none), "?" one character, "[...]" one
// character of a set of characters and ranges ("a-z", inclusive, either order), "[!...]" or
// "[^...]" one character not in the set; any other character stands for itself (there is no
// escape). Letter case counts. A malformed set (empty, unclosed, or a range without its second
// end) makes the pattern match nothing. Characters are Unicode code points: "?" takes a surrogate
// pair whole. A match takes at most (text length x pattern length) steps, never more, so hostile
// patterns over long messages stay fast.
//
// Ownership and thread safety: WildcardPattern and AlertRuleSet are values, immutable after
// construction; one set may be shared by several threads (copies share the compiled rules). The
// table-reading MatchAlertRules runs on the thread that owns the session.
#pragma once

#include <QList>
#include <QString>
#include <QStringMatcher>
#include <QStringView>
#include <memory>
#include <vector>

namespace quorvex::store {
class TSessionDM;
}

namespace quorvex::acquisition {

// One compiled wildcard pattern.
class WildcardPattern
{
public:
    WildcardPattern() = default; // the empty pattern: matches only the empty text
    explicit WildcardPattern(QStringView pattern);

    // False when the pattern holds a malformed set; such a pattern matches nothing.
    bool isValid() const { return m_valid; }
    // Whether the pattern matches the whole text.
    bool matches(QStringView text) const;

private:
    enum class Kind : unsigned char {
        Literal,
        AnyOne,
        Star,
        Set
    };
    struct Token
    {
        Kind kind;
        bool negated;
        char32_t ch;       // Literal
        unsigned setBegin; // Set: its ranges in m_ranges
        unsigned setEnd;
    };
    struct Range
    {
        char32_t low;
        char32_t high;
    };
    bool parse(QStringView pattern);
    bool tokenMatches(const Token &token, char32_t c) const;

    std::vector<Token> m_tokens;
    std::vector<Range> m_ranges;
    // The longest run of plain characters: a text without it cannot match, and a substring search
    // finds that out far faster than the token walk.
    QStringMatcher m_required;
    bool m_hasRequired = false; // a flag, not m_required.pattern(): that copy counts references
                                // on every test, on data several threads may share
    bool m_valid = true;
};

// Whether pattern matches the whole text (see the language above).
bool MatchesPattern(QStringView pattern, QStringView text);

// The values of one record that the rules look at.
struct AlertMatchInputs
{
    int eventLogId = 0; // EventLogs.ID of the log being read
    int eventId = 0;    // the record's 16-bit event ID
    int eventType = 0;  // 0, 1, 2, 4, 8 or 16
    QStringView category;
    QStringView sourceName;
    QStringView computerName;
    QStringView userSid;
    QStringView message;
};

// One row of EventAlertCriteria as the matching reads it (null numbers are 0, null texts empty),
// with the event logs it is bound to.
struct AlertRule
{
    qint64 id = 0;
    qint64 eventIdFrom = 0;
    qint64 eventIdTo = 0;
    qint64 eventType = 0;
    QString eventCategory;
    QString sourceName;
    QString computerSource;
    QString userId;
    qint64 messageSearchType = 0; // 0 contains, 1 begins with, 2 ends with; else no message test
    QString message;
    QList<qint64> eventLogIds;
};

// The alert rules of one scan, each ready to test, grouped by the logs they are bound to.
class AlertRuleSet
{
public:
    AlertRuleSet() = default; // no rules: nothing matches
    // Rules in any order; they are tested in key order.
    explicit AlertRuleSet(QList<AlertRule> rules);

    // The rules of EventAlertCriteria bound to at least one log, with their bindings, read in one
    // statement (so rules and bindings belong to one moment). Engine errors raise
    // EErrorMessageException.
    static AlertRuleSet load(store::TSessionDM &session);

    // Rules bound to at least one log.
    qsizetype ruleCount() const;
    bool isEmpty() const { return ruleCount() == 0; }

    struct Data;

private:
    friend bool MatchAlertRules(const AlertRuleSet &rules, const AlertMatchInputs &inputs);
    std::shared_ptr<const Data> m_data;
};

// Whether a rule bound to the record's log matches the record. A rule matches when every condition
// it sets holds: event ID range (when from + to > 0: from <= ID <= to), event type (when > 0),
// category, source, computer and user SID (when not empty: equal, letter case ignored), and the
// message (when not empty: MatchesPattern of "*text*", "text*" or "*text" for search types 0, 1
// and 2, letter case counting; other types set no message condition).
bool MatchAlertRules(const AlertRuleSet &rules, const AlertMatchInputs &inputs);

// The same answer read from the session's tables for this one call: EventAlertCriteria walked in
// key order through tbEventAlertCriteria, each rule's binding located in
// tbEventAlertCriteria2EventLogs (both opened here when closed). Moves both tables' current rows
// (a pending edit of either is dropped), so a scan thread's own session is the one to use.
bool MatchAlertRules(store::TSessionDM &session, const AlertMatchInputs &inputs);

} // namespace quorvex::acquisition
