/*
 * Writes a QueryDiagram as a SELECT statement, one clause per line, in the shape QuerySql.cpp
 * reads back. The select list comes from the output lines. FROM orders the tables so that each
 * joined table follows a table it joins to. WHERE comes from lines with a complete condition, and
 * ORDER BY from lines with a sort. Every table and column name goes through quoteIdentifier, and a
 * diagram without tables gives an empty string.
 */
#include "ui/querybuilder/QuerySql.h"

#include "ui/querybuilder/SqlText.h"

namespace quorvex::ui {

using sqltext::isReserved;
using sqltext::isWordStart;

namespace {

QString joinKeyword(JoinKind kind)
{
    return kind == JoinKind::Left ? QStringLiteral("LEFT JOIN") : QStringLiteral("INNER JOIN");
}

// !< and !> are written as the equivalent >= and <=; other operators use operatorText. The
// operands follow by operandCount: none, a bracketed list "(1, 2)", "x AND y", or one value. A
// missing operand is written as an empty string through value().
QString conditionSql(const QueryLine &line)
{
    QString sql = columnSql(line.column) + QLatin1Char(' ');
    switch (line.op) {
    case ConditionOperator::NotLess:
        sql += QStringLiteral(">=");
        break;
    case ConditionOperator::NotGreater:
        sql += QStringLiteral("<=");
        break;
    default:
        sql += operatorText(line.op);
        break;
    }
    QStringList values;
    for (const Operand &operand : line.operands)
        values << operandSql(operand);
    switch (operandCount(line.op)) {
    case 0:
        break;
    case -1:
        sql += QStringLiteral(" (") + values.join(QStringLiteral(", ")) + QLatin1Char(')');
        break;
    case 2:
        sql += QLatin1Char(' ') + values.value(0) + QStringLiteral(" AND ") + values.value(1);
        break;
    default:
        sql += QLatin1Char(' ') + values.value(0);
        break;
    }
    return sql;
}

// The select list, wrapped before a line grows past 100 characters.
QString selectClause(const QueryDiagram &diagram)
{
    // Output lines give the items in grid order; if there are none, SELECT * is written.
    QStringList items;
    for (const QueryLine &line : diagram.lines) {
        if (!line.output)
            continue;
        QString item = columnSql(line.column);
        if (!line.alias.isEmpty())
            item += QStringLiteral(" AS ") + quoteIdentifier(line.alias);
        items << item;
    }
    if (items.isEmpty())
        items << QStringLiteral("*");
    QString sql = QStringLiteral("SELECT");
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString piece = items[i] + (i + 1 < items.size() ? QStringLiteral(",") : QString());
        // A piece, meaning an item with its comma, moves to a new line when a space plus the piece
        // would take the current line past 100 characters. The first item never moves, so one long
        // item stays on the SELECT line. lineStart points at the space after the newline, so
        // wrapped lines are measured from their indent.
        if (i > 0 && sql.size() - lineStart + 1 + piece.size() > 100) {
            sql += QStringLiteral("\n ");
            lineStart = sql.size() - 1;
        }
        sql += QLatin1Char(' ') + piece;
    }
    return sql;
}

QString tableSql(const DiagramTable &table)
{
    QString sql = quoteIdentifier(table.name);
    if (!table.alias.isEmpty())
        sql += QStringLiteral(" AS ") + quoteIdentifier(table.alias);
    return sql;
}

bool sameTable(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The tables in an order where each joined table follows one it joins to, and a LEFT join's
// optional table follows the table whose rows it keeps; tables joined to none start a new part
// of a comma list.
QString fromClause(const QueryDiagram &diagram)
{
    // Each round places one table. It prefers, in diagram order, a table joined to a placed one
    // that fits the LEFT rule, then any joined table, and failing both it starts a new part of the
    // comma list.
    const qsizetype n = diagram.tables.size();
    QList<bool> placed(n, false);
    const auto isPlaced = [&](const QString &ref) {
        const int i = diagram.indexOfTable(ref);
        return i >= 0 && placed[i];
    };
    const auto touches = [&](const DiagramJoin &j, const QString &ref) {
        return sameTable(j.from.table, ref) || sameTable(j.to.table, ref);
    };
    // Whether placing ref now keeps every LEFT join the right way round.
    const auto fits = [&](const QString &ref) {
        for (const DiagramJoin &j : diagram.joins) {
            if (j.kind != JoinKind::Left)
                continue;
            // Take Events LEFT JOIN Machines, stored with from Events and to Machines. Machines
            // fits only once Events is placed, and Events no longer fits once Machines is.
            if (sameTable(j.from.table, ref) && isPlaced(j.to.table))
                return false;
            if (sameTable(j.to.table, ref) && !isPlaced(j.from.table) &&
                diagram.indexOfTable(j.from.table) >= 0)
                return false;
        }
        return true;
    };
    const auto connected = [&](const QString &ref) {
        for (const DiagramJoin &j : diagram.joins) {
            if (sameTable(j.from.table, ref) && isPlaced(j.to.table))
                return true;
            if (sameTable(j.to.table, ref) && isPlaced(j.from.table))
                return true;
        }
        return false;
    };
    const auto pick = [&](auto &&accept) -> qsizetype {
        for (qsizetype i = 0; i < n; ++i) {
            if (!placed[i] && accept(diagram.tables[i].ref()))
                return i;
        }
        return -1;
    };

    QString sql = QStringLiteral("FROM");
    for (qsizetype count = 0; count < n; ++count) {
        qsizetype next = pick([&](const QString &ref) { return connected(ref) && fits(ref); });
        if (next < 0)
            next = pick(connected); // LEFT joins in a circle: keep going, in the diagram's order
        if (next < 0) {
            // No table joins a placed one, so a new part of the comma list starts, preferring a
            // table that fits; on the first round this writes "FROM Events".
            next = pick(fits);
            if (next < 0)
                next = pick([](const QString &) { return true; });
            sql +=
                (count == 0 ? QStringLiteral(" ") : QStringLiteral(",\n  ")) + tableSql(diagram.tables[next]);
            placed[next] = true;
            continue;
        }
        const QString ref = diagram.tables[next].ref();
        JoinKind kind = JoinKind::Inner;
        QStringList conditions;
        // Every join between this table and a placed table becomes an ON condition, joined by AND
        // and written as placed column = this column. The keyword is LEFT JOIN when any of these
        // joins is LEFT with this table on its to side.
        for (const DiagramJoin &j : diagram.joins) {
            if (!touches(j, ref))
                continue;
            const bool fromHere = sameTable(j.from.table, ref);
            const ColumnRef &other = fromHere ? j.to : j.from;
            if (!isPlaced(other.table))
                continue;
            if (j.kind == JoinKind::Left && !fromHere)
                kind = JoinKind::Left;
            conditions << columnSql(other) + QStringLiteral(" = ") + columnSql(fromHere ? j.from : j.to);
        }
        sql += QStringLiteral("\n  ") + joinKeyword(kind) + QLatin1Char(' ') +
               tableSql(diagram.tables[next]) + QStringLiteral(" ON ") +
               conditions.join(QStringLiteral(" AND "));
        placed[next] = true;
    }
    return sql;
}

QString whereClause(const QueryDiagram &diagram)
{
    QString sql;
    for (const QueryLine &line : diagram.lines) {
        // Lines without a complete condition are skipped. The connector of the first written
        // condition is dropped, since that condition opens the clause.
        if (!hasCompleteCondition(line))
            continue;
        if (sql.isEmpty())
            sql = QStringLiteral("WHERE ");
        else
            sql += line.connector == Connector::Or ? QStringLiteral("\n  OR ") : QStringLiteral("\n  AND ");
        sql += conditionSql(line);
    }
    return sql;
}

QString orderByClause(const QueryDiagram &diagram)
{
    QStringList items;
    for (const QueryLine &line : diagram.lines) {
        if (line.sort == SortOrder::None)
            continue;
        // Ascending is written with no keyword.
        items << columnSql(line.column) +
                     (line.sort == SortOrder::Descending ? QStringLiteral(" DESC") : QString());
    }
    return items.isEmpty() ? QString() : QStringLiteral("ORDER BY ") + items.join(QStringLiteral(", "));
}

} // namespace

QString quoteIdentifier(const QString &name)
{
    // A name stays bare only when it is non-empty, not reserved and all ASCII, starts with a
    // word-start character and continues with letters, digits or '_'. Otherwise it is
    // double-quoted with inner quotes doubled, so My"Col becomes "My""Col".
    bool plain = !name.isEmpty() && !isReserved(name);
    for (qsizetype i = 0; plain && i < name.size(); ++i) {
        const QChar c = name[i];
        plain =
            c.unicode() < 128 && (i == 0 ? isWordStart(c) : (c.isLetterOrNumber() || c == QLatin1Char('_')));
    }
    if (plain)
        return name;
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString columnSql(const ColumnRef &column)
{
    // * is never quoted, so Events.* stays a wildcard.
    if (column.table.isEmpty())
        return column.isAll() ? column.column : quoteIdentifier(column.column);
    return quoteIdentifier(column.table) + QLatin1Char('.') +
           (column.isAll() ? column.column : quoteIdentifier(column.column));
}

QString operandSql(const Operand &operand)
{
    return operand.kind == Operand::Kind::Column ? columnSql(operand.column) : operand.text;
}

QString operandsText(ConditionOperator op, const QList<Operand> &operands)
{
    QStringList values;
    for (const Operand &operand : operands)
        values << operandSql(operand);
    // The grid form: "1 AND 5" for two-operand operators, otherwise "'a', 'b'" with no brackets,
    // which parseOperands reads back.
    return values.join(operandCount(op) == 2 ? QStringLiteral(" AND ") : QStringLiteral(", "));
}

QString generateSql(const QueryDiagram &diagram)
{
    if (diagram.tables.isEmpty())
        return {};
    // SELECT and FROM are always written; WHERE and ORDER BY only when they have content.
    QStringList clauses = {selectClause(diagram), fromClause(diagram)};
    for (const QString &clause : {whereClause(diagram), orderByClause(diagram)}) {
        if (!clause.isEmpty())
            clauses << clause;
    }
    return clauses.join(QLatin1Char('\n'));
}

} // namespace quorvex::ui
