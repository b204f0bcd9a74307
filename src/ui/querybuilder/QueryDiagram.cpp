/*
 * Implements the diagram's value operations. Tables are looked up by reference without regard to
 * case. Adding a table gives it a numbered alias when its name clashes, and removing one also
 * drops its joins and lines. Joins are refused when the same pair already exists in either
 * direction, and output lines are turned on and off. The operator helpers give each condition
 * operator's SQL text and operand count, which hasCompleteCondition uses to judge whether a line's
 * condition is finished. Every edit works directly on the public lists tables, joins and lines,
 * and setOutput calls removeEmptyLines after turning output off.
 */
#include "ui/querybuilder/QueryDiagram.h"

#include <algorithm>

namespace quorvex::ui {

namespace {

// References and column names are compared without letter case, so "events" and "Events" name the
// same table.
bool same(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A line uses a table when its own column, or any Column operand, belongs to it; number, string
// and parameter operands never do.
bool usesTable(const QueryLine &line, const QString &ref)
{
    if (same(line.column.table, ref))
        return true;
    return std::any_of(line.operands.begin(), line.operands.end(), [&](const Operand &operand) {
        return operand.kind == Operand::Kind::Column && same(operand.column.table, ref);
    });
}

} // namespace

bool ColumnRef::sameAs(const ColumnRef &other) const
{
    return same(table, other.table) && same(column, other.column);
}

QString operatorText(ConditionOperator op)
{
    switch (op) {
    case ConditionOperator::None:
        return {};
    case ConditionOperator::Equal:
        return QStringLiteral("=");
    case ConditionOperator::NotEqual:
        return QStringLiteral("<>");
    case ConditionOperator::Less:
        return QStringLiteral("<");
    case ConditionOperator::Greater:
        return QStringLiteral(">");
    case ConditionOperator::LessOrEqual:
        return QStringLiteral("<=");
    case ConditionOperator::GreaterOrEqual:
        return QStringLiteral(">=");
    case ConditionOperator::NotLess:
        return QStringLiteral("!<");
    case ConditionOperator::BangEqual:
        return QStringLiteral("!=");
    case ConditionOperator::NotGreater:
        return QStringLiteral("!>");
    case ConditionOperator::Like:
        return QStringLiteral("LIKE");
    case ConditionOperator::NotLike:
        return QStringLiteral("NOT LIKE");
    case ConditionOperator::In:
        return QStringLiteral("IN");
    case ConditionOperator::NotIn:
        return QStringLiteral("NOT IN");
    case ConditionOperator::Between:
        return QStringLiteral("BETWEEN");
    case ConditionOperator::NotBetween:
        return QStringLiteral("NOT BETWEEN");
    case ConditionOperator::IsNull:
        return QStringLiteral("IS NULL");
    case ConditionOperator::IsNotNull:
        return QStringLiteral("IS NOT NULL");
    }
    // Reached only for a value outside the enum's named values, since each listed case returns.
    return {};
}

const QList<ConditionOperator> &conditionOperators()
{
    static const QList<ConditionOperator> all = {
        ConditionOperator::Equal,   ConditionOperator::NotEqual,    ConditionOperator::Less,
        ConditionOperator::Greater, ConditionOperator::LessOrEqual, ConditionOperator::GreaterOrEqual,
        ConditionOperator::NotLess, ConditionOperator::BangEqual,   ConditionOperator::NotGreater,
        ConditionOperator::Like,    ConditionOperator::NotLike,     ConditionOperator::In,
        ConditionOperator::NotIn,   ConditionOperator::Between,     ConditionOperator::NotBetween,
        ConditionOperator::IsNull,  ConditionOperator::IsNotNull,
    };
    return all;
}

int operandCount(ConditionOperator op)
{
    switch (op) {
    case ConditionOperator::None:
    case ConditionOperator::IsNull:
    case ConditionOperator::IsNotNull:
        return 0;
    case ConditionOperator::In:
    case ConditionOperator::NotIn:
        // -1 stands for a list of any length, which hasCompleteCondition accepts when it holds at
        // least one operand.
        return -1;
    case ConditionOperator::Between:
    case ConditionOperator::NotBetween:
        return 2;
    default:
        return 1;
    }
}

bool hasCompleteCondition(const QueryLine &line)
{
    if (line.op == ConditionOperator::None)
        return false;
    const int count = operandCount(line.op);
    // For example, BETWEEN with one operand gives count 2 and size 1, so it is incomplete; IN with
    // three operands gives count -1 and a non-empty list, so it is complete.
    return count < 0 ? !line.operands.isEmpty() : line.operands.size() == count;
}

int QueryDiagram::indexOfTable(const QString &ref) const
{
    for (int i = 0; i < tables.size(); ++i) {
        if (same(tables[i].ref(), ref))
            return i;
    }
    return -1;
}

const DiagramTable *QueryDiagram::table(const QString &ref) const
{
    const int i = indexOfTable(ref);
    return i < 0 ? nullptr : &tables[i];
}

bool QueryDiagram::hasColumn(const ColumnRef &column) const
{
    // A column without a table is valid only as "*" over every table, and only when at least one
    // table is there.
    if (column.table.isEmpty())
        return column.isAll() && !tables.isEmpty();
    const DiagramTable *t = table(column.table);
    return t && (column.isAll() || t->columns.contains(column.column, Qt::CaseInsensitive));
}

QString QueryDiagram::addTable(const QString &name, const QStringList &columns, QPointF position)
{
    if (name.trimmed().isEmpty() || columns.isEmpty())
        return {};
    DiagramTable added{name, {}, columns, position};
    // The alias counts up from 1 past every taken reference: with Events and Events1 present, a
    // third Events becomes Events2.
    if (indexOfTable(name) >= 0) {
        int n = 1;
        while (indexOfTable(name + QString::number(n)) >= 0)
            ++n;
        added.alias = name + QString::number(n);
    }
    tables.append(added);
    return added.ref();
}

void QueryDiagram::removeTable(const QString &ref)
{
    const int index = indexOfTable(ref);
    if (index < 0)
        return;
    // The reference is copied before removeAt, because the lambdas below still need it after the
    // entry is gone.
    const QString removed = tables[index].ref();
    tables.removeAt(index);
    joins.removeIf(
        [&](const DiagramJoin &j) { return same(j.from.table, removed) || same(j.to.table, removed); });
    lines.removeIf([&](const QueryLine &line) { return usesTable(line, removed); });
}

bool QueryDiagram::addJoin(const DiagramJoin &join)
{
    // Star columns cannot be joined, and the two sides must be different tables, comparing
    // references without case.
    if (join.from.isAll() || join.to.isAll() || !hasColumn(join.from) || !hasColumn(join.to) ||
        same(join.from.table, join.to.table))
        return false;
    // A join already counts as present in either direction: A.x to B.y matches an existing B.y to
    // A.x, whatever its kind.
    for (const DiagramJoin &j : joins) {
        if ((j.from.sameAs(join.from) && j.to.sameAs(join.to)) ||
            (j.from.sameAs(join.to) && j.to.sameAs(join.from)))
            return false;
    }
    joins.append(join);
    return true;
}

void QueryDiagram::removeJoin(int index)
{
    // An out-of-range index is ignored.
    if (index >= 0 && index < joins.size())
        joins.removeAt(index);
}

bool QueryDiagram::isOutput(const ColumnRef &column) const
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QueryLine &line) { return line.output && line.column.sameAs(column); });
}

void QueryDiagram::setOutput(const ColumnRef &column, bool output)
{
    // Nothing changes when the column already has the wanted state. A column missing from the
    // diagram is never put into the output, but it can still be taken out.
    if (output == isOutput(column) || (output && !hasColumn(column)))
        return;
    if (output) {
        // A line that only tests or sorts this column shows it; else a new line at the end.
        for (QueryLine &line : lines) {
            if (line.column.sameAs(column)) {
                line.output = true;
                return;
            }
        }
        QueryLine line;
        line.column = column;
        line.output = true;
        lines.append(line);
        return;
    }
    // Every line of the column loses its output, and lines left with no condition or sort are then
    // dropped, so a line that only showed the column disappears.
    for (QueryLine &line : lines) {
        if (line.column.sameAs(column))
            line.output = false;
    }
    removeEmptyLines();
}

void QueryDiagram::removeEmptyLines()
{
    lines.removeIf([](const QueryLine &line) { return line.isEmpty(); });
}

} // namespace quorvex::ui
