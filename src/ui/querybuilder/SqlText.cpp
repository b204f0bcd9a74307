/*
 * Splits SQL text into tokens for the query builder and says which words are reserved. tokenize
 * builds a Tokenizer over the text, and its run loop skips blanks and comments, then reads one
 * token chosen by its first character, until the text ends. The list always closes with an End
 * token placed at the text's length. Each token records its offsets, its raw text and a value:
 * quoted names lose their quotes and doubled quote characters, while strings keep their text as
 * typed. Lexical errors go through fail, which throws ParseFailure out of tokenize, so a caller
 * gets either the whole token list or an exception.
 */
#include "ui/querybuilder/SqlText.h"

#include <QSet>
#include <QStringList>

namespace quorvex::ui::sqltext {

namespace {

// The set is built once, on the first call, as a function-local static. Its entries are upper
// case, and isReserved matches them by upper-casing its argument.
const QSet<QString> &reservedWords()
{
    static const QSet<QString> words = {
        QStringLiteral("ALL"),     QStringLiteral("AND"),       QStringLiteral("AS"),
        QStringLiteral("ASC"),     QStringLiteral("BETWEEN"),   QStringLiteral("BY"),
        QStringLiteral("CASE"),    QStringLiteral("COLLATE"),   QStringLiteral("CROSS"),
        QStringLiteral("DELETE"),  QStringLiteral("DESC"),      QStringLiteral("DISTINCT"),
        QStringLiteral("ELSE"),    QStringLiteral("END"),       QStringLiteral("ESCAPE"),
        QStringLiteral("EXCEPT"),  QStringLiteral("EXISTS"),    QStringLiteral("FROM"),
        QStringLiteral("FULL"),    QStringLiteral("GLOB"),      QStringLiteral("GROUP"),
        QStringLiteral("HAVING"),  QStringLiteral("IN"),        QStringLiteral("INNER"),
        QStringLiteral("INSERT"),  QStringLiteral("INTERSECT"), QStringLiteral("INTO"),
        QStringLiteral("IS"),      QStringLiteral("JOIN"),      QStringLiteral("LEFT"),
        QStringLiteral("LIKE"),    QStringLiteral("LIMIT"),     QStringLiteral("MATCH"),
        QStringLiteral("NATURAL"), QStringLiteral("NOT"),       QStringLiteral("NULL"),
        QStringLiteral("OFFSET"),  QStringLiteral("ON"),        QStringLiteral("OR"),
        QStringLiteral("ORDER"),   QStringLiteral("OUTER"),     QStringLiteral("REGEXP"),
        QStringLiteral("RIGHT"),   QStringLiteral("SELECT"),    QStringLiteral("SET"),
        QStringLiteral("THEN"),    QStringLiteral("UNION"),     QStringLiteral("UPDATE"),
        QStringLiteral("USING"),   QStringLiteral("VALUES"),    QStringLiteral("WHEN"),
        QStringLiteral("WHERE"),   QStringLiteral("WINDOW"),    QStringLiteral("WITH"),
    };
    return words;
}

class Tokenizer
{
public:
    explicit Tokenizer(const QString &sql)
        : m_sql(sql)
    {}

    // Blanks are skipped before the end check, so trailing blanks or a final comment add no token.
    // The End token has empty text and the default End kind, with start and end both at the text's
    // length: for a 10-character statement, both are 10.
    QList<Token> run()
    {
        QList<Token> tokens;
        while (true) {
            skipBlanksAndComments();
            if (m_at >= m_sql.size())
                break;
            tokens.append(next());
        }
        Token end;
        end.start = end.end = int(m_sql.size());
        tokens.append(end);
        return tokens;
    }

private:
    // Past the end this returns a null QChar, which fails every isDigit, isWordChar and equality
    // test below, so lookahead needs no bounds check of its own.
    QChar at(qsizetype i) const { return i < m_sql.size() ? m_sql[i] : QChar(); }

    void skipBlanksAndComments()
    {
        while (m_at < m_sql.size()) {
            if (m_sql[m_at].isSpace()) {
                ++m_at;
            } else if (m_sql[m_at] == QLatin1Char('-') && at(m_at + 1) == QLatin1Char('-')) {
                // A line comment stops before the newline, and the next pass of the loop skips
                // that newline as a blank.
                while (m_at < m_sql.size() && m_sql[m_at] != QLatin1Char('\n'))
                    ++m_at;
            } else if (m_sql[m_at] == QLatin1Char('/') && at(m_at + 1) == QLatin1Char('*')) {
                const qsizetype close = m_sql.indexOf(QLatin1String("*/"), m_at + 2);
                // An unclosed block comment takes up the rest of the text and raises no error.
                m_at = close < 0 ? m_sql.size() : close + 2;
            } else {
                return;
            }
        }
    }

    // The end is taken from the current position, so call this only after the scanner has moved
    // past the token. A null value means the value is the raw text.
    Token make(Token::Kind kind, qsizetype start, QString value = {})
    {
        Token t;
        t.kind = kind;
        t.start = int(start);
        t.end = int(m_at);
        t.text = m_sql.mid(start, m_at - start);
        t.value = value.isNull() ? t.text : value;
        return t;
    }

    // Text up to the closing quote; a doubled closing quote stands for one.
    Token quoted(Token::Kind kind, QChar close, const QString &what)
    {
        // Moves past the opening quote; start keeps its position, so the token's text includes
        // both quotes.
        const qsizetype start = m_at++;
        QString value;
        while (true) {
            if (m_at >= m_sql.size())
                fail(QStringLiteral("Unterminated %1: add the closing %2").arg(what, close), m_sql,
                     int(start), int(m_sql.size()));
            if (m_sql[m_at] == close) {
                // Brackets cannot be escaped by doubling: in [a]]b] the first ] closes the name.
                // For "a""b" the value becomes a"b, while the text stays "a""b".
                if (close != QLatin1Char(']') && at(m_at + 1) == close) {
                    value += close;
                    m_at += 2;
                    continue;
                }
                ++m_at;
                return make(kind, start, value);
            }
            value += m_sql[m_at++];
        }
    }

    // Reads digits, an optional fraction and an optional exponent, so 12.5e-3 is one token.
    // Letters or digits stuck on afterwards, as in 3abc, turn the whole run into an Invalid number
    // error.
    Token number()
    {
        const qsizetype start = m_at;
        while (at(m_at).isDigit())
            ++m_at;
        if (at(m_at) == QLatin1Char('.')) {
            ++m_at;
            while (at(m_at).isDigit())
                ++m_at;
        }
        const QChar e = at(m_at);
        if (e == QLatin1Char('e') || e == QLatin1Char('E')) {
            qsizetype exp = m_at + 1;
            if (at(exp) == QLatin1Char('+') || at(exp) == QLatin1Char('-'))
                ++exp;
            // The exponent is taken only when a digit follows the e or its sign. In 1e the e stays
            // unread, and the word-character check below then rejects 1e.
            if (at(exp).isDigit()) {
                m_at = exp;
                while (at(m_at).isDigit())
                    ++m_at;
            }
        }
        if (isWordChar(at(m_at))) {
            while (isWordChar(at(m_at)))
                ++m_at;
            fail(QStringLiteral("Invalid number"), m_sql, int(start), int(m_at));
        }
        return make(Token::Kind::Number, start);
    }

    Token next()
    {
        // Indexing without at() is in range here, because run has already checked m_at against the
        // text's size.
        const QChar c = m_sql[m_at];
        const qsizetype start = m_at;
        if (isWordStart(c)) {
            while (isWordChar(at(m_at)))
                ++m_at;
            return make(Token::Kind::Word, start);
        }
        if (c == QLatin1Char('"'))
            return quoted(Token::Kind::QuotedName, QLatin1Char('"'), QStringLiteral("name"));
        if (c == QLatin1Char('`'))
            return quoted(Token::Kind::QuotedName, QLatin1Char('`'), QStringLiteral("name"));
        if (c == QLatin1Char('['))
            return quoted(Token::Kind::QuotedName, QLatin1Char(']'), QStringLiteral("name"));
        if (c == QLatin1Char('\'')) {
            Token t = quoted(Token::Kind::String, QLatin1Char('\''), QStringLiteral("string"));
            t.value = t.text; // kept as typed
            return t;
        }
        // A leading dot counts as a number only before a digit: .5 is a number, while a.b gives a
        // word, a dot symbol and a word.
        if (c.isDigit() || (c == QLatin1Char('.') && at(m_at + 1).isDigit()))
            return number();
        // A colon not followed by a word start falls through to the unexpected-character error.
        if (c == QLatin1Char(':') && isWordStart(at(m_at + 1))) {
            ++m_at;
            while (isWordChar(at(m_at)))
                ++m_at;
            return make(Token::Kind::Parameter, start);
        }
        static const QStringList pairs = {QStringLiteral("<>"), QStringLiteral("<="), QStringLiteral(">="),
                                          QStringLiteral("!="), QStringLiteral("!<"), QStringLiteral("!>"),
                                          QStringLiteral("=="), QStringLiteral("||")};
        // Two-character operators are tried before single ones, so <= is not split into < and =.
        // At the last character, mid yields one character, which matches no pair.
        const QString two = m_sql.mid(m_at, 2);
        if (pairs.contains(two)) {
            m_at += 2;
            return make(Token::Kind::Symbol, start);
        }
        if (QStringLiteral("=<>,.()*;+-/%&|~").contains(c)) {
            ++m_at;
            return make(Token::Kind::Symbol, start);
        }
        ++m_at;
        // The error covers just the one offending character.
        fail(QStringLiteral("Unexpected character"), m_sql, int(start), int(m_at));
    }

    // This refers to the caller's string, so a Tokenizer must not outlive it; tokenize uses one
    // only within a single call.
    const QString &m_sql;
    qsizetype m_at = 0;
};

} // namespace

bool isReserved(const QString &word)
{
    // Case does not matter: select, Select and SELECT all match.
    return reservedWords().contains(word.toUpper());
}

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

[[noreturn]] void fail(const QString &message, const QString &sql, int start, int end)
{
    // Throws with the message, the slice of sql from start to end, and end plus one as the error's
    // last field.
    throw ParseFailure{{message, sql.mid(start, end - start), end + 1}};
}

QList<Token> tokenize(const QString &sql)
{
    return Tokenizer(sql).run();
}

} // namespace quorvex::ui::sqltext
