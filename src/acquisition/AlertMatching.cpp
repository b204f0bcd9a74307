#include "acquisition/AlertMatching.h"

#include "store/SessionDM.h"
#include "store/Table.h"

#include <QSqlQuery>
#include <QStringMatcher>
#include <algorithm>
#include <utility>

namespace quorvex::acquisition {

namespace {

// The code point at i; len receives its length in UTF-16 units. A lone surrogate is a character
// of its own, so damaged texts still match character by character.
inline char32_t codePointAt(const char16_t *s, qsizetype n, qsizetype i, qsizetype &len)
{
    const char16_t u = s[i];
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
        len = 2;
        return QChar::surrogateToUcs4(u, s[i + 1]);
    }
    len = 1;
    return u;
}

// Letter case ignored. Qt folds code unit by code unit, so texts of different lengths never compare
// equal and the length decides most mismatches without folding.
inline bool sameText(const QString &ruleText, QStringView recordText)
{
    return ruleText.size() == recordText.size() &&
           QStringView(ruleText).compare(recordText, Qt::CaseInsensitive) == 0;
}

// The pattern of a message condition; empty when the search type sets none.
QString messagePattern(const QString &message, qint64 searchType)
{
    const QString star = QStringLiteral("*");
    switch (searchType) {
    case 0:
        return star + message + star;
    case 1:
        return message + star;
    case 2:
        return star + message;
    default:
        return {};
    }
}

// Plain text a substring search can stand in for: no wildcard character, and no surrogate (a
// search by code units could then find half of a pair that the matcher reads whole).
bool isPlainText(const QString &text)
{
    for (const QChar c : text) {
        if (c == u'*' || c == u'?' || c == u'[' || c.isSurrogate())
            return false;
    }
    return true;
}

qint64 numberOf(const QVariant &value)
{
    return value.toLongLong();
}

} // namespace

// ---- WildcardPattern ----

// Shorter runs are not worth a search of their own before the walk.
constexpr qsizetype kRequiredRunMin = 3;

WildcardPattern::WildcardPattern(QStringView pattern)
{
    if (!parse(pattern)) {
        m_valid = false;
        m_tokens.clear();
        m_ranges.clear();
        return;
    }
    QString run;
    QString longest;
    for (const Token &token : m_tokens) {
        if (token.kind == Kind::Literal) {
            // Encoded by hand: a lone surrogate of the pattern must stay itself, not become U+FFFD.
            if (QChar::requiresSurrogates(token.ch)) {
                run += QChar(QChar::highSurrogate(token.ch));
                run += QChar(QChar::lowSurrogate(token.ch));
            } else {
                run += QChar(char16_t(token.ch));
            }
            continue;
        }
        if (run.size() > longest.size())
            longest = run;
        run.clear();
    }
    if (run.size() > longest.size())
        longest = run;
    m_hasRequired = longest.size() >= kRequiredRunMin;
    if (m_hasRequired)
        m_required.setPattern(longest);
}

// False on a malformed set.
bool WildcardPattern::parse(QStringView pattern)
{
    const char16_t *s = pattern.utf16();
    const qsizetype n = pattern.size();
    qsizetype i = 0;
    const auto next = [&](char32_t &c) {
        if (i >= n)
            return false;
        qsizetype len = 0;
        c = codePointAt(s, n, i, len);
        i += len;
        return true;
    };
    m_tokens.reserve(std::size_t(n));
    char32_t c = 0;
    while (next(c)) {
        if (c == U'*') {
            if (m_tokens.empty() || m_tokens.back().kind != Kind::Star)
                m_tokens.push_back({Kind::Star, false, 0, 0, 0});
            continue;
        }
        if (c == U'?') {
            m_tokens.push_back({Kind::AnyOne, false, 0, 0, 0});
            continue;
        }
        if (c != U'[') {
            m_tokens.push_back({Kind::Literal, false, c, 0, 0});
            continue;
        }
        Token set{Kind::Set, false, 0, unsigned(m_ranges.size()), 0};
        char32_t d = 0;
        if (!next(d))
            return false;
        if (d == U'!' || d == U'^') {
            set.negated = true;
            if (!next(d))
                return false;
        }
        while (d != U']') {
            char32_t high = d;
            if (i < n && s[i] == u'-') {
                ++i;
                if (!next(high) || high == U']')
                    return false; // a range without its second end
            }
            m_ranges.push_back({std::min(d, high), std::max(d, high)});
            if (!next(d))
                return false; // no closing "]"
        }
        if (m_ranges.size() == set.setBegin)
            return false; // "[]"
        set.setEnd = unsigned(m_ranges.size());
        m_tokens.push_back(set);
    }
    return true;
}

bool WildcardPattern::tokenMatches(const Token &token, char32_t c) const
{
    switch (token.kind) {
    case Kind::Literal:
        return token.ch == c;
    case Kind::AnyOne:
        return true;
    case Kind::Set: {
        bool inSet = false;
        for (unsigned r = token.setBegin; r < token.setEnd && !inSet; ++r)
            inSet = m_ranges[r].low <= c && c <= m_ranges[r].high;
        return inSet != token.negated;
    }
    case Kind::Star:
        break;
    }
    return false;
}

// Left to right; on a mismatch only the last star seen takes one more character and the rest of
// the pattern is tried again from there. Earlier stars never need to give back what they took, so
// no pattern costs more than text length x pattern length steps.
bool WildcardPattern::matches(QStringView text) const
{
    if (!m_valid)
        return false;
    const char16_t *s = text.utf16();
    const qsizetype n = text.size();
    const Token *tokens = m_tokens.data();
    const std::size_t m = m_tokens.size();
    constexpr std::size_t kNoStar = std::size_t(-1);

    // The tokens before the first star belong at the start of the text. They turn down most texts
    // of a "begins with" condition within a few characters, so they come before the substring
    // search, which reads the whole text.
    std::size_t p = 0;
    qsizetype t = 0;
    for (; p < m && tokens[p].kind != Kind::Star; ++p) {
        if (t >= n)
            return false;
        qsizetype len = 0;
        if (!tokenMatches(tokens[p], codePointAt(s, n, t, len)))
            return false;
        t += len;
    }
    if (p == m)
        return t == n; // no star: the text must end with the pattern
    if (m_hasRequired && m_required.indexIn(text) < 0)
        return false;

    std::size_t starP = kNoStar;
    qsizetype starT = 0;
    while (t < n) {
        if (p < m && tokens[p].kind == Kind::Star) {
            if (p + 1 == m)
                return true; // a final star takes the rest
            starP = p++;
            starT = t;
            continue;
        }
        qsizetype len = 0;
        const char32_t c = codePointAt(s, n, t, len);
        if (p < m && tokenMatches(tokens[p], c)) {
            ++p;
            t += len;
            continue;
        }
        if (starP == kNoStar)
            return false;
        qsizetype starLen = 0;
        codePointAt(s, n, starT, starLen);
        starT += starLen;
        t = starT;
        p = starP + 1;
    }
    while (p < m && tokens[p].kind == Kind::Star)
        ++p;
    return p == m;
}

bool MatchesPattern(QStringView pattern, QStringView text)
{
    return WildcardPattern(pattern).matches(text);
}

// ---- AlertRuleSet ----

namespace {

// A message condition ready to test.
class MessageTest
{
public:
    MessageTest() = default;
    MessageTest(const QString &message, qint64 searchType)
    {
        if (message.isEmpty() || searchType < 0 || searchType > 2)
            return; // no condition
        if (isPlainText(message)) {
            m_literal = message;
            if (searchType == 0) {
                m_kind = Kind::Contains;
                m_matcher.setPattern(message);
            } else {
                m_kind = searchType == 1 ? Kind::BeginsWith : Kind::EndsWith;
            }
            return;
        }
        m_pattern = WildcardPattern(messagePattern(message, searchType));
        m_kind = m_pattern.isValid() ? Kind::Pattern : Kind::Never;
    }

    bool matches(QStringView text) const
    {
        switch (m_kind) {
        case Kind::None:
            return true;
        case Kind::Never:
            return false;
        case Kind::Contains:
            return m_matcher.indexIn(text) >= 0;
        case Kind::BeginsWith:
            return text.startsWith(m_literal);
        case Kind::EndsWith:
            return text.endsWith(m_literal);
        case Kind::Pattern:
            return m_pattern.matches(text);
        }
        return false;
    }

private:
    enum class Kind {
        None,
        Never,
        Contains,
        BeginsWith,
        EndsWith,
        Pattern
    };
    Kind m_kind = Kind::None;
    QString m_literal;
    QStringMatcher m_matcher;
    WildcardPattern m_pattern;
};

struct CompiledRule
{
    bool idRange = false;
    qint64 eventIdFrom = 0;
    qint64 eventIdTo = 0;
    qint64 eventType = 0;
    QString category;
    QString sourceName;
    QString computerSource;
    QString userId;
    MessageTest message;

    explicit CompiledRule(const AlertRule &rule)
        : idRange(rule.eventIdFrom + rule.eventIdTo > 0)
        , eventIdFrom(rule.eventIdFrom)
        , eventIdTo(rule.eventIdTo)
        , eventType(rule.eventType)
        , category(rule.eventCategory)
        , sourceName(rule.sourceName)
        , computerSource(rule.computerSource)
        , userId(rule.userId)
        , message(rule.message, rule.messageSearchType)
    {}

    // The cheap number tests first; all conditions must hold, so their order changes nothing.
    bool matches(const AlertMatchInputs &in) const
    {
        if (idRange && !(eventIdFrom <= in.eventId && in.eventId <= eventIdTo))
            return false;
        if (eventType > 0 && eventType != in.eventType)
            return false;
        if (!category.isEmpty() && !sameText(category, in.category))
            return false;
        if (!sourceName.isEmpty() && !sameText(sourceName, in.sourceName))
            return false;
        if (!computerSource.isEmpty() && !sameText(computerSource, in.computerName))
            return false;
        if (!userId.isEmpty() && !sameText(userId, in.userSid))
            return false;
        return message.matches(in.message);
    }
};

struct LogRules
{
    qint64 eventLogId;
    unsigned begin; // into Data::order
    unsigned end;
};

} // namespace

struct AlertRuleSet::Data
{
    std::vector<CompiledRule> rules; // key order
    std::vector<unsigned> order;     // rule indexes, grouped by log, key order within a log
    std::vector<LogRules> logs;      // by log ID
};

AlertRuleSet::AlertRuleSet(QList<AlertRule> rules)
{
    std::stable_sort(rules.begin(), rules.end(),
                     [](const AlertRule &a, const AlertRule &b) { return a.id < b.id; });
    auto data = std::make_shared<Data>();
    std::vector<std::pair<qint64, unsigned>> bindings;
    for (const AlertRule &rule : std::as_const(rules)) {
        if (rule.eventLogIds.isEmpty())
            continue; // bound to no log: never matches
        const auto index = unsigned(data->rules.size());
        data->rules.emplace_back(rule);
        for (const qint64 logId : rule.eventLogIds)
            bindings.emplace_back(logId, index);
    }
    std::sort(bindings.begin(), bindings.end());
    bindings.erase(std::unique(bindings.begin(), bindings.end()), bindings.end());
    for (const auto &[logId, index] : bindings) {
        if (data->logs.empty() || data->logs.back().eventLogId != logId) {
            const auto at = unsigned(data->order.size());
            data->logs.push_back({logId, at, at});
        }
        data->order.push_back(index);
        data->logs.back().end = unsigned(data->order.size());
    }
    m_data = std::move(data);
}

AlertRuleSet AlertRuleSet::load(store::TSessionDM &session)
{
    // Only bound rules can match; the join reads rules and bindings at one moment. A binding whose
    // log ID is not a whole number cannot equal a log's ID, as in the keyed lookup of the tables.
    QSqlQuery q = store::runStatement(
        session.database(),
        QStringLiteral("SELECT c.ID, c.EventIDfrom, c.EventIDto, c.EventType, c.EventCategory, "
                       "c.SourceName, c.ComputerSource, c.UserID, c.MessageSearchType, c._Message, "
                       "b.EventLogID "
                       "FROM EventAlertCriteria c JOIN EventAlertCriteria2EventLogs b "
                       "ON b.EventAlertCriteriaID = c.ID "
                       "WHERE typeof(b.EventLogID) = 'integer' ORDER BY c.ID"));
    QList<AlertRule> rules;
    while (q.next()) {
        const qint64 id = numberOf(q.value(0));
        if (rules.isEmpty() || rules.constLast().id != id) {
            AlertRule rule;
            rule.id = id;
            rule.eventIdFrom = numberOf(q.value(1));
            rule.eventIdTo = numberOf(q.value(2));
            rule.eventType = numberOf(q.value(3));
            rule.eventCategory = q.value(4).toString();
            rule.sourceName = q.value(5).toString();
            rule.computerSource = q.value(6).toString();
            rule.userId = q.value(7).toString();
            rule.messageSearchType = numberOf(q.value(8));
            rule.message = q.value(9).toString();
            rules.append(std::move(rule));
        }
        rules.last().eventLogIds.append(numberOf(q.value(10)));
    }
    return AlertRuleSet(std::move(rules));
}

qsizetype AlertRuleSet::ruleCount() const
{
    return m_data ? qsizetype(m_data->rules.size()) : 0;
}

bool MatchAlertRules(const AlertRuleSet &rules, const AlertMatchInputs &inputs)
{
    if (!rules.m_data)
        return false;
    const AlertRuleSet::Data &data = *rules.m_data;
    const qint64 logId = inputs.eventLogId;
    const auto log = std::lower_bound(data.logs.begin(), data.logs.end(), logId,
                                      [](const LogRules &l, qint64 id) { return l.eventLogId < id; });
    if (log == data.logs.end() || log->eventLogId != logId)
        return false;
    for (unsigned i = log->begin; i < log->end; ++i) {
        if (data.rules[data.order[i]].matches(inputs))
            return true;
    }
    return false;
}

// ---- The rules read from the tables for every record ----

namespace {

bool sameTextPlain(const QString &ruleText, QStringView recordText)
{
    return QStringView(ruleText).compare(recordText, Qt::CaseInsensitive) == 0;
}

// The conditions of one rule, written the plain way (the pattern built and compiled per test).
bool ruleHolds(const store::Table &rule, const AlertMatchInputs &in)
{
    const qint64 from = numberOf(rule.value(QStringLiteral("EventIDfrom")));
    const qint64 to = numberOf(rule.value(QStringLiteral("EventIDto")));
    if (from + to > 0 && !(from <= in.eventId && in.eventId <= to))
        return false;
    const qint64 type = numberOf(rule.value(QStringLiteral("EventType")));
    if (type > 0 && type != in.eventType)
        return false;
    const struct
    {
        const char *field;
        QStringView recordText;
    } texts[] = {{"EventCategory", in.category},
                 {"SourceName", in.sourceName},
                 {"ComputerSource", in.computerName},
                 {"UserID", in.userSid}};
    for (const auto &text : texts) {
        const QString ruleText = rule.value(QString::fromLatin1(text.field)).toString();
        if (!ruleText.isEmpty() && !sameTextPlain(ruleText, text.recordText))
            return false;
    }
    const QString message = rule.value(QStringLiteral("_Message")).toString();
    if (message.isEmpty())
        return true;
    const QString pattern =
        messagePattern(message, numberOf(rule.value(QStringLiteral("MessageSearchType"))));
    return pattern.isEmpty() || MatchesPattern(pattern, in.message);
}

} // namespace

bool MatchAlertRules(store::TSessionDM &session, const AlertMatchInputs &inputs)
{
    store::Table &rules = session.tbEventAlertCriteria();
    store::Table &links = session.tbEventAlertCriteria2EventLogs();
    if (!rules.isOpen())
        rules.open();
    if (!links.isOpen())
        links.open();
    const QStringList keys{QStringLiteral("EventLogID"), QStringLiteral("EventAlertCriteriaID")};
    for (bool more = rules.first(); more; more = rules.next()) {
        const bool bound = links.locate(keys, {inputs.eventLogId, rules.value(QStringLiteral("ID"))});
        if (bound && ruleHolds(rules, inputs))
            return true;
    }
    return false;
}

} // namespace quorvex::acquisition
