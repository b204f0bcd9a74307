// The words of the query builder's SQL: the tokens of a statement with where each stands, and
// the reserved words that are never taken as names. Internal to the query builder.
#pragma once

#include "ui/querybuilder/QuerySql.h"

#include <QList>
#include <QString>

namespace quorvex::ui::sqltext {

struct Token
{
    enum class Kind {
        Word,       // a bare name or keyword
        QuotedName, // "..." or [...] or `...`
        String,     // '...'
        Number,
        Parameter, // :Name
        Symbol,
        End,
    };
    Kind kind = Kind::End;
    QString text;  // as it stands in the SQL
    QString value; // a name without its quotes; a string as typed
    int start = 0;
    int end = 0; // just after the last character
};

// Thrown inside the parser, caught where it hands out a QueryParseError.
struct ParseFailure
{
    QueryParseError error;
};

// The error for the text of sql from start to end.
[[noreturn]] void fail(const QString &message, const QString &sql, int start, int end);

// Words that name a clause or an operator (any letter case).
bool isReserved(const QString &word);
bool isWordStart(QChar c);
bool isWordChar(QChar c);

// The tokens of sql, blanks and comments left out, ending with one of Kind::End; throws
// ParseFailure for an unterminated quote or a character SQL has no use for.
QList<Token> tokenize(const QString &sql);

} // namespace quorvex::ui::sqltext
