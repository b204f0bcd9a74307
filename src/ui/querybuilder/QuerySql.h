// The SQL of a query diagram, and the diagram of an SQL text of the shape the builder writes:
//
//   SELECT Events.ID, EventLogs.LogName AS EventLogName, ...
//   FROM Events
//     INNER JOIN EventLogs ON Events.EventLogID = EventLogs.ID
//     LEFT JOIN Machines ON Events.MachineID = Machines.ID
//   WHERE Machines.MachineName = :MachineName
//     AND Events.EventType IN (1, 2)
//   ORDER BY Events.GeneratedDate DESC
//
// The parser also reads JOIN, LEFT OUTER JOIN, CROSS JOIN and a comma list of tables, columns
// without their table when only one table has them, identifiers quoted with "..." or [...],
// keywords in any letter case, and comments. Conditions are a flat list joined by AND and OR, as
// the criteria grid shows them. What a diagram cannot show (sub-queries, functions, expressions,
// GROUP BY, UNION, WITH, DISTINCT, LIMIT, brackets around conditions, ...) is a parse error.
//
// !< and !> are written as >= and <=, which mean the same and which SQLite understands.
//
// Generating and parsing again gives the same SQL: generateSql(parse(generateSql(d))) ==
// generateSql(d). Plain functions; safe on any thread (the column source is called on the caller's).
#pragma once

#include "ui/querybuilder/QueryDiagram.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace quorvex::ui {

// What a parser found wrong. token is the text at fault exactly as it stands in the SQL (empty at
// the end of the text); position counts QString characters and is the offset just after the
// token plus one, so that the token is sql.mid(position - token.length() - 1, token.length()).
struct QueryParseError
{
    QString message;
    QString token;
    int position = 0;
};

// The columns of a table, as "SELECT * FROM t WHERE 0 = 1" names them; empty, or a thrown
// std::exception, for a table that does not exist. The name comes from the text being parsed,
// unquoted: put it into SQL only through quoteIdentifier.
using ColumnSource = std::function<QStringList(const QString &table)>;

// The SELECT statement of the diagram, a clause per line; empty for a diagram without tables.
// Every column is written with its table; names that are not plain words are quoted with "...".
QString generateSql(const QueryDiagram &diagram);

// The diagram of the statement (tables at position 0,0), or nullopt with *error set. An empty
// text (blanks, comments, ";") gives an empty diagram.
std::optional<QueryDiagram> parseQuerySql(const QString &sql, const ColumnSource &columns,
                                          QueryParseError *error = nullptr);

// The operands typed into the criteria grid for op: one value; two joined by AND (or a comma) for
// BETWEEN; a comma list, brackets optional, for IN; nothing for IS NULL. Columns must be columns
// of the diagram. nullopt with *error set (positions within text) when the text does not fit.
std::optional<QList<Operand>> parseOperands(const QueryDiagram &diagram, ConditionOperator op,
                                            const QString &text, QueryParseError *error = nullptr);
// The operands as the grid shows them, the inverse of parseOperands ("1 AND 5", "'a', 'b'").
QString operandsText(ConditionOperator op, const QList<Operand> &operands);

// SQL of the parts: a name quoted when it is not a plain word, a column with its table, a value.
QString quoteIdentifier(const QString &name);
QString columnSql(const ColumnRef &column);
QString operandSql(const Operand &operand);

} // namespace quorvex::ui
