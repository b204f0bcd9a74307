// The diagram of the visual query builder, without any widget: the tables with their columns and
// places, the joins drawn between two of their columns, and the lines of the criteria grid, each
// of which may put its column into the output (with an alias), test it with a condition and sort
// by it. The SQL of a diagram and the diagram of an SQL text are made in QuerySql.h.
//
// A table is named in SQL by its reference: its alias when it has one, else its name. A table
// added a second time gets an alias of its own (Events1, Events2, ...), so references are unique
// (compared without regard to case, as SQLite does).
//
// Value type; not thread-safe for shared writes, safe to copy between threads.
#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

namespace quorvex::ui {

enum class JoinKind {
    Inner,
    Left, // every row of the from side's table, the to side's table where it matches
};

// The operators a condition can test with; None is a line without a condition.
enum class ConditionOperator {
    None,
    Equal,          // =
    NotEqual,       // <>
    Less,           // <
    Greater,        // >
    LessOrEqual,    // <=
    GreaterOrEqual, // >=
    NotLess,        // !<  (written as >=, which SQLite understands)
    BangEqual,      // !=
    NotGreater,     // !>  (written as <=)
    Like,
    NotLike,
    In,
    NotIn,
    Between,
    NotBetween,
    IsNull,
    IsNotNull,
};

enum class Connector {
    And,
    Or,
};

enum class SortOrder {
    None,
    Ascending,
    Descending,
};

// A column of a table of the diagram: table is the table's reference. Column "*" stands for all
// columns of that table, or of every table when table is empty.
struct ColumnRef
{
    QString table;
    QString column;

    bool isAll() const { return column == QLatin1String("*"); }
    bool isValid() const { return !column.isEmpty(); }
    // Same column, letter case aside.
    bool sameAs(const ColumnRef &other) const;
    bool operator==(const ColumnRef &other) const = default;
};

// One value a condition compares with: a column of the diagram, or a number, a quoted string
// ('..' with '' doubled, kept exactly as typed) or a named parameter (:MachineName).
struct Operand
{
    enum class Kind {
        Column,
        Number,
        String,
        Parameter,
    };
    Kind kind = Kind::Number;
    QString text;     // the literal or the parameter as written; unused for a column
    ColumnRef column; // for Kind::Column
    bool operator==(const Operand &other) const = default;
};

struct DiagramTable
{
    QString name;
    QString alias; // empty when the table is named by its name
    QStringList columns;
    QPointF position; // top left corner in the diagram

    const QString &ref() const { return alias.isEmpty() ? name : alias; }
};

struct DiagramJoin
{
    ColumnRef from;
    ColumnRef to;
    JoinKind kind = JoinKind::Inner;
};

// A line of the criteria grid.
struct QueryLine
{
    ColumnRef column;
    bool output = false;
    QString alias;                        // output name (AS), empty for none
    Connector connector = Connector::And; // joins this condition to the one before it
    ConditionOperator op = ConditionOperator::None;
    QList<Operand> operands; // as many as operandCount(op) asks for
    SortOrder sort = SortOrder::None;

    bool isEmpty() const { return !output && op == ConditionOperator::None && sort == SortOrder::None; }
};

// Operator texts as SQL writes them ("NOT LIKE", "IS NULL"); empty for None.
QString operatorText(ConditionOperator op);
// Every operator but None, in the order a picker offers them.
const QList<ConditionOperator> &conditionOperators();
// How many operands the operator takes: 0, 1, 2 (BETWEEN), or -1 for a list of one or more (IN).
int operandCount(ConditionOperator op);
// Whether the line tests its column with as many operands as its operator takes. The SQL leaves
// out a condition still being typed (an operator without its value).
bool hasCompleteCondition(const QueryLine &line);

class QueryDiagram
{
public:
    QList<DiagramTable> tables;
    QList<DiagramJoin> joins;
    QList<QueryLine> lines;

    bool isEmpty() const { return tables.isEmpty(); }

    // The table of that reference (letter case aside), or -1.
    int indexOfTable(const QString &ref) const;
    const DiagramTable *table(const QString &ref) const;
    // Whether the reference names a column of the diagram (or "*" of a table, or of all).
    bool hasColumn(const ColumnRef &column) const;

    // Adds a table with its columns and returns its reference: its name, or an alias when a table
    // of that reference is already there. Empty (nothing added) without a name or columns.
    QString addTable(const QString &name, const QStringList &columns, QPointF position = {});
    // Removes the table with its joins and every line that uses one of its columns.
    void removeTable(const QString &ref);

    // Adds a join between columns of two different tables; false (nothing added) when the columns
    // are not in the diagram, are of the same table, or that join is there already.
    bool addJoin(const DiagramJoin &join);
    void removeJoin(int index);

    // Whether a line puts the column into the output; setOutput adds such a line, or takes the
    // column out of the output (dropping lines that are left with nothing to do).
    bool isOutput(const ColumnRef &column) const;
    void setOutput(const ColumnRef &column, bool output);

    // Drops the lines that neither output, test nor sort anything.
    void removeEmptyLines();
};

} // namespace quorvex::ui
