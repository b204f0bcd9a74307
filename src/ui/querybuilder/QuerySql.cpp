/*
 * Reads one SELECT statement into a QueryDiagram, or reads the operand text typed into one cell of
 * the criteria grid. Parser holds the token list and a single cursor. statement() reads the
 * clauses in a fixed order. The select list is read first but resolved only after FROM has added
 * the tables and their joins. WHERE and ORDER BY become grid lines, and buildLines merges them
 * with the output lines. Anything a diagram cannot hold throws a ParseFailure through
 * sqltext::fail, and only the two public functions catch it, returning nullopt and filling the
 * error.
 */
#include "ui/querybuilder/QuerySql.h"

#include "ui/querybuilder/SqlText.h"

#include <QHash>
#include <exception>

namespace quorvex::ui {

using sqltext::fail;
using sqltext::isReserved;
using sqltext::ParseFailure;
using sqltext::Token;

namespace {

// Index of the first entry equal to name in any letter case, or -1; this lets a column typed as
// "eventtype" map to the spelling the column source gave.
qsizetype indexOfName(const QStringList &names, const QString &name)
{
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// A select item read before FROM, when its table cannot yet be checked. first and last span its
// text for error positions, and resolveOutputs turns each item, in order, into a ColumnRef.
struct PendingOutput
{
    Token first;
    Token last;
    QString table; // empty when not qualified
    QString column;
    QString alias;
};

// Every failure leaves by throwing, so no method hands back a partial result. m_sql is kept by
// reference, so a Parser must not outlive the string it was built from.
class Parser
{
public:
    // The whole text is tokenized up front. A null columns pointer makes every table unknown to
    // columnsOf.
    Parser(const QString &sql, const ColumnSource *columns)
        : m_sql(sql)
        , m_columns(columns)
        , m_tokens(sqltext::tokenize(sql))
    {}

    // For the operands of the grid: the tables are those of an existing diagram.
    Parser(const QString &text, const QueryDiagram &diagram)
        : m_sql(text)
        , m_tokens(sqltext::tokenize(text))
    {
        // A copy of the diagram, so column names in the operand text resolve against its tables;
        // no FROM clause is read on this path.
        m_diagram = diagram;
    }

    // Clause order is fixed: select list, FROM, then optional WHERE and ORDER BY.
    // refuseBeyondClauses runs between them, so GROUP BY, LIMIT and the like get a clear message
    // instead of "Unexpected token".
    QueryDiagram statement()
    {
        skipSemicolons();
        // Nothing but semicolons gives an empty diagram rather than an error.
        if (atEnd())
            return {};
        const Token &first = peek();
        // beyond never returns, so a statement starting with WITH always fails here.
        if (isWord(first, "WITH"))
            beyond(first, QStringLiteral("WITH"));
        if (!isWord(first, "SELECT")) {
            // A word such as INSERT gets the SELECT-only message; any other kind of token is
            // unexpected.
            if (first.kind == Token::Kind::Word)
                failAt(first, QStringLiteral("Only a SELECT statement can be shown in the query builder"));
            failAt(first, QStringLiteral("Unexpected token"));
        }
        take();
        if (isWord(peek(), "DISTINCT") || isWord(peek(), "ALL"))
            beyond(peek(), peek().text.toUpper());
        const QList<PendingOutput> outputs = selectList();
        expectWord("FROM", QStringLiteral("Expected FROM and the tables"));
        fromClause();
        // This must run before WHERE and ORDER BY, because findUnqualified reads m_resolvedOutputs
        // by index when an ORDER BY name matches an output alias.
        resolveOutputs(outputs);
        QList<QueryLine> conditions;
        QList<QueryLine> sorts;
        refuseBeyondClauses();
        if (takeWord("WHERE"))
            conditions = whereClause();
        refuseBeyondClauses();
        if (isWord(peek(), "ORDER")) {
            take();
            expectWord("BY", QStringLiteral("Expected BY after ORDER"));
            sorts = orderByClause(outputs);
        }
        refuseBeyondClauses();
        skipSemicolons();
        // Trailing semicolons are allowed, but a second statement after ';' stops here as an
        // unexpected token.
        if (!atEnd())
            failAt(peek(), QStringLiteral("Unexpected token"));
        buildLines(outputs, conditions, sorts);
        return m_diagram;
    }

    // This is looser than a WHERE clause: an IN list may go with or without brackets, and BETWEEN
    // accepts a comma as well as AND. Every token must be used up, so any text for IS NULL fails
    // with "This operator takes no value". "(1, 2" fails at the end as "Unexpected end of
    // statement: expected ) after the list".
    QList<Operand> operands(ConditionOperator op)
    {
        QList<Operand> values;
        const int count = operandCount(op);
        // As the branches read operandCount: -1 is a list, 2 is a pair, 1 is a single value and 0
        // is no value.
        if (count == -1) {
            const bool bracketed = takeSymbol("(");
            values = operandList();
            if (bracketed)
                expectSymbol(")", QStringLiteral("Expected ) after the list"));
        } else if (count == 2) {
            values << operand();
            if (!takeWord("AND") && !takeSymbol(","))
                failAt(peek(), QStringLiteral("Expected AND and the second value"));
            values << operand();
        } else if (count == 1) {
            values << operand();
        }
        if (!atEnd())
            failAt(peek(), count == 0 ? QStringLiteral("This operator takes no value")
                                      : QStringLiteral("Unexpected token"));
        return values;
    }

private:
    // Tokens.
    const Token &peek(int ahead = 0) const
    {
        // The index is clamped to the last token, so peek(1) on the last token, or any look past
        // the end, returns that token instead of reading out of range.
        const int i = std::min(int(m_at) + ahead, int(m_tokens.size()) - 1);
        return m_tokens[i];
    }
    const Token &take()
    {
        const Token &t = peek();
        // The cursor never moves past the last token, so taking again at the end keeps returning
        // it.
        if (m_at < m_tokens.size() - 1)
            ++m_at;
        return t;
    }
    bool atEnd() const { return peek().kind == Token::Kind::End; }
    static bool isWord(const Token &t, const char *word)
    {
        return t.kind == Token::Kind::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    static bool isSymbol(const Token &t, const char *symbol)
    {
        return t.kind == Token::Kind::Symbol && t.text == QLatin1String(symbol);
    }
    bool takeWord(const char *word)
    {
        if (!isWord(peek(), word))
            return false;
        take();
        return true;
    }
    bool takeSymbol(const char *symbol)
    {
        if (!isSymbol(peek(), symbol))
            return false;
        take();
        return true;
    }
    void expectWord(const char *word, const QString &message)
    {
        if (!takeWord(word))
            failAt(peek(), message);
    }
    void expectSymbol(const char *symbol, const QString &message)
    {
        if (!takeSymbol(symbol))
            failAt(peek(), message);
    }
    void skipSemicolons()
    {
        while (takeSymbol(";")) {
        }
    }
    // A name: a bare word that is no keyword, or a quoted name.
    bool isName(const Token &t) const
    {
        // A keyword is a name only when quoted, so a FROM after a select item is never read as an
        // alias.
        return t.kind == Token::Kind::QuotedName || (t.kind == Token::Kind::Word && !isReserved(t.text));
    }

    // Errors.
    [[noreturn]] void failAt(const Token &t, const QString &message) const
    {
        // At the end of the text the message is reworded. "Expected FROM and the tables" becomes
        // "Unexpected end of statement: expected FROM and the tables", and the plain "Unexpected
        // token" becomes "Unexpected end of statement".
        if (t.kind != Token::Kind::End)
            fail(message, m_sql, t.start, t.end);
        if (message == QLatin1String("Unexpected token"))
            fail(QStringLiteral("Unexpected end of statement"), m_sql, t.start, t.end);
        fail(QStringLiteral("Unexpected end of statement: ") + message.left(1).toLower() + message.mid(1),
             m_sql, t.start, t.end);
    }
    [[noreturn]] void failSpan(const Token &first, const Token &last, const QString &message) const
    {
        fail(message, m_sql, first.start, last.end);
    }
    [[noreturn]] void beyond(const Token &t, const QString &what) const
    {
        // This is for valid SQL that has no place in a diagram. The text names the construct, for
        // example "GROUP BY cannot be shown in the query builder: keep this statement as SQL
        // text".
        fail(QStringLiteral("%1 cannot be shown in the query builder: keep this statement as SQL text")
                 .arg(what),
             m_sql, t.start, t.end);
    }
    // This is called wherever another clause may begin, so reading stops at the first clause the
    // diagram cannot show.
    void refuseBeyondClauses() const
    {
        const Token &t = peek();
        if (isWord(t, "GROUP"))
            beyond(t, QStringLiteral("GROUP BY"));
        for (const char *word : {"HAVING", "UNION", "INTERSECT", "EXCEPT", "LIMIT", "OFFSET", "WINDOW"}) {
            if (isWord(t, word))
                beyond(t, t.text.toUpper());
        }
    }
    // A bracket, a function or an operator where a plain column or value must stand.
    void refuseExpression(const Token &t) const
    {
        // The look-ahead comes from the cursor, not from t, so every caller passes the current
        // token. A '(' followed by SELECT is named a sub-query, and any other '(' is named a
        // bracket.
        if (isSymbol(t, "(")) {
            if (isWord(peek(1), "SELECT"))
                beyond(peek(1), QStringLiteral("A sub-query"));
            beyond(t, QStringLiteral("A bracket"));
        }
        if (isWord(t, "CASE"))
            beyond(t, QStringLiteral("CASE"));
        if (isWord(t, "EXISTS"))
            beyond(t, QStringLiteral("EXISTS"));
        if (isWord(t, "SELECT"))
            beyond(t, QStringLiteral("A sub-query"));
        // A name directly followed by '(' is taken as a call, so "upper(Name)" fails as "A
        // function (upper)".
        if ((t.kind == Token::Kind::Word || t.kind == Token::Kind::QuotedName) && isSymbol(peek(1), "("))
            beyond(t, QStringLiteral("A function (%1)").arg(t.text));
    }
    void refuseOperatorAfterValue() const
    {
        // This is checked right after a column or value. "a + b" or "a * 2" in any clause is
        // refused as an expression instead of surfacing later as an unexpected token.
        const Token &t = peek();
        for (const char *symbol : {"+", "-", "*", "/", "%", "||", "&", "|"}) {
            if (isSymbol(t, symbol))
                beyond(t, QStringLiteral("An expression"));
        }
        if (isWord(t, "COLLATE") || isWord(t, "ESCAPE"))
            beyond(t, t.text.toUpper());
    }

    // The select list.
    QList<PendingOutput> selectList()
    {
        QList<PendingOutput> outputs;
        // At least one item is always read, so "SELECT FROM" fails with "Expected a column".
        do {
            outputs.append(selectItem());
        } while (takeSymbol(","));
        return outputs;
    }

    PendingOutput selectItem()
    {
        PendingOutput item;
        item.first = peek();
        // A bare * keeps an empty table, and resolveOutputs turns it into a ColumnRef with no
        // table.
        if (isSymbol(peek(), "*")) {
            item.last = take();
            item.column = QStringLiteral("*");
            return item;
        }
        refuseExpression(peek());
        // Literals and parameters are valid in a select list, but no grid line can hold them.
        if (peek().kind == Token::Kind::Number || peek().kind == Token::Kind::String ||
            peek().kind == Token::Kind::Parameter)
            beyond(peek(), QStringLiteral("A value in the output"));
        if (!isName(peek()))
            failAt(peek(), QStringLiteral("Expected a column"));
        const Token &name = take();
        item.last = name;
        item.column = name.value;
        // For "table.column" or "table.*", the qualifier is only recorded here; resolve checks it
        // against the FROM tables later.
        if (takeSymbol(".")) {
            item.table = name.value;
            if (isSymbol(peek(), "*")) {
                item.last = take();
                item.column = QStringLiteral("*");
                return item;
            }
            refuseExpression(peek());
            if (!isName(peek()))
                failAt(peek(), QStringLiteral("Expected a column after the table name"));
            item.last = take();
            item.column = item.last.value;
        }
        refuseOperatorAfterValue();
        if (takeWord("AS")) {
            if (!isName(peek()))
                failAt(peek(), QStringLiteral("Expected a name after AS"));
            item.alias = take().value;
        } else if (isName(peek())) {
            // A bare alias: only where a comma or FROM follows, so that a misspelt FROM is named.
            if (!isSymbol(peek(1), ",") && !isWord(peek(1), "FROM"))
                failAt(peek(), QStringLiteral("Unexpected token"));
            item.alias = take().value;
        }
        return item;
    }

    // FROM.
    QStringList columnsOf(const Token &name)
    {
        // Column lists are cached by lower-case table name, so each table is asked of the source
        // at most once per parse. An empty list and a thrown std::exception both end up empty and
        // are reported as "Unknown table".
        const QString key = name.value.toLower();
        if (!m_known.contains(key)) {
            QStringList columns;
            if (m_columns && *m_columns) {
                try {
                    columns = (*m_columns)(name.value);
                } catch (const std::exception &) {
                    columns.clear();
                }
            }
            m_known.insert(key, columns);
        }
        const QStringList columns = m_known.value(key);
        if (columns.isEmpty())
            failAt(name, QStringLiteral("Unknown table %1").arg(name.value));
        return columns;
    }

    void tableRef()
    {
        refuseExpression(peek());
        if (!isName(peek()))
            failAt(peek(), QStringLiteral("Expected a table name"));
        const Token &name = take();
        // A qualified "schema.table" is refused rather than read as a table and a column.
        if (isSymbol(peek(), "."))
            failAt(peek(),
                   QStringLiteral("Names of attached databases cannot be shown in the query builder"));
        const QStringList columns = columnsOf(name);
        Token refToken = name;
        QString alias;
        if (takeWord("AS")) {
            if (!isName(peek()))
                failAt(peek(), QStringLiteral("Expected a name after AS"));
            refToken = take();
            alias = refToken.value;
        } else if (isName(peek())) {
            if (!mayFollowTable(peek(1)))
                failAt(peek(), QStringLiteral("Unexpected token"));
            refToken = take();
            alias = refToken.value;
        }
        // An alias equal to the table name in any case is dropped, so "Events AS events" is stored
        // without an alias.
        if (alias.compare(name.value, Qt::CaseInsensitive) == 0)
            alias.clear();
        const QString ref = alias.isEmpty() ? name.value : alias;
        // Each table's ref (its alias, else its name) must be unique, because columns resolve by
        // ref. "FROM Events, Events" fails here until one of them gets an alias.
        if (m_diagram.indexOfTable(ref) >= 0)
            failAt(refToken,
                   QStringLiteral("The name %1 is used twice: give one of the tables an alias").arg(ref));
        m_diagram.tables.append(DiagramTable{name.value, alias, columns, {}});
    }

    // What may stand after a table and its alias; a word before anything else is misspelt.
    static bool mayFollowTable(const Token &t)
    {
        // Take "FROM Events WHRE x". WHRE is a name, but the x after it is neither the end, a
        // comma, a semicolon nor a keyword. So WHRE is reported as an unexpected token instead of
        // being taken as an alias. AND and OR do not count as keywords that may follow.
        if (t.kind == Token::Kind::End || isSymbol(t, ",") || isSymbol(t, ";"))
            return true;
        return t.kind == Token::Kind::Word && isReserved(t.text) && !isWord(t, "AND") && !isWord(t, "OR");
    }

    // Commas and CROSS JOIN add a table without a join. LEFT [OUTER] JOIN, INNER JOIN and JOIN add
    // a table that must be followed by ON. Any other token ends FROM and is left for statement()
    // to read as WHERE or ORDER BY, or to report.
    void fromClause()
    {
        tableRef();
        while (true) {
            const Token &t = peek();
            if (takeSymbol(",")) {
                tableRef();
                continue;
            }
            if (isWord(t, "CROSS")) {
                take();
                expectWord("JOIN", QStringLiteral("Expected JOIN after CROSS"));
                tableRef();
                continue;
            }
            for (const char *word : {"RIGHT", "FULL", "NATURAL"}) {
                if (isWord(t, word))
                    beyond(t, QStringLiteral("%1 JOIN").arg(t.text.toUpper()));
            }
            // A bare JOIN is an inner join.
            JoinKind kind = JoinKind::Inner;
            if (takeWord("LEFT")) {
                kind = JoinKind::Left;
                takeWord("OUTER");
                expectWord("JOIN", QStringLiteral("Expected JOIN after LEFT"));
            } else if (takeWord("INNER")) {
                expectWord("JOIN", QStringLiteral("Expected JOIN after INNER"));
            } else if (!takeWord("JOIN")) {
                return;
            }
            tableRef();
            if (isWord(peek(), "USING"))
                beyond(peek(), QStringLiteral("USING"));
            expectWord("ON", QStringLiteral("Expected ON and the join condition"));
            joinConditions(kind);
        }
    }

    void joinConditions(JoinKind kind)
    {
        // The table just added is last, and earlier is its index. Each condition must pair one of
        // its columns with a column of a table at a lower index.
        const QString joined = m_diagram.tables.last().ref();
        const int earlier = int(m_diagram.tables.size()) - 1;
        do {
            refuseExpression(peek());
            const Token first = peek();
            const ColumnRef a = columnRef(false);
            if (!isSymbol(peek(), "="))
                failAt(peek(), QStringLiteral(
                                   "A join compares two columns with =; other conditions belong in WHERE"));
            take();
            refuseExpression(peek());
            const ColumnRef b = columnRef(false);
            const Token &last = peek(-1);
            refuseOperatorAfterValue();
            const bool aJoined = a.table.compare(joined, Qt::CaseInsensitive) == 0;
            const bool bJoined = b.table.compare(joined, Qt::CaseInsensitive) == 0;
            const auto before = [&](const ColumnRef &c) {
                const int i = m_diagram.indexOfTable(c.table);
                return i >= 0 && i < earlier;
            };
            // "LEFT JOIN Machines ON Events.MachineID = Machines.ID" passes with either side
            // first. "Machines.ID = Machines.ParentID" fails here, because neither column belongs
            // to a table before Machines.
            if (!(aJoined && before(b)) && !(bJoined && before(a)))
                failSpan(
                    first, last,
                    QStringLiteral("A join condition must compare a column of %1 with a column of a table "
                                   "before it")
                        .arg(joined));
            // The join is stored with from on the earlier table and to on the joined one, whatever
            // order the text used. The writer gives LEFT JOIN to the table on the to side, so this
            // direction must be kept.
            const DiagramJoin join{aJoined ? b : a, aJoined ? a : b, kind};
            // A false return from addJoin is reported as a repeated condition.
            if (!m_diagram.addJoin(join))
                failSpan(first, last, QStringLiteral("This join condition is there twice"));
            // Without this check, OR would end the join and be reported as an unexpected token.
            if (isWord(peek(), "OR"))
                failAt(peek(), QStringLiteral("Join conditions can only be joined by AND"));
        } while (takeWord("AND"));
    }

    // Columns.
    ColumnRef findUnqualified(const Token &name, bool aliasesFirst, const QList<PendingOutput> *outputs)
    {
        // With aliasesFirst, used only for ORDER BY, an output alias wins over any column name and
        // gives that output's resolved column. After "EventLogs.LogName AS EventLogName", "ORDER
        // BY EventLogName" sorts by EventLogs.LogName.
        if (aliasesFirst && outputs) {
            for (qsizetype i = 0; i < outputs->size(); ++i) {
                if (!(*outputs)[i].alias.isEmpty() &&
                    (*outputs)[i].alias.compare(name.value, Qt::CaseInsensitive) == 0)
                    return m_resolvedOutputs.value(i);
            }
        }
        ColumnRef found;
        // Every table is searched, so a name found in two tables is an error rather than the first
        // match. The result takes the table's ref and the column source's spelling.
        for (const DiagramTable &table : std::as_const(m_diagram.tables)) {
            const qsizetype i = indexOfName(table.columns, name.value);
            if (i < 0)
                continue;
            if (found.isValid())
                failAt(name,
                       QStringLiteral("The column %1 is in more than one table: write it as table.column")
                           .arg(name.value));
            found = ColumnRef{table.ref(), table.columns[i]};
        }
        if (!found.isValid())
            failAt(name, QStringLiteral("Unknown column %1").arg(name.value));
        return found;
    }

    ColumnRef resolve(const Token &first, const Token &last, const QString &table, const QString &column,
                      bool allowAll)
    {
        // The qualifier may be an alias or a name, whichever ref the diagram holds. '*' is
        // accepted only when allowAll is set, which only resolveOutputs does.
        const DiagramTable *t = m_diagram.table(table);
        if (!t)
            failAt(first, QStringLiteral("Unknown table or alias %1").arg(table));
        if (column == QLatin1String("*") && allowAll)
            return ColumnRef{t->ref(), column};
        const qsizetype i = indexOfName(t->columns, column);
        if (i < 0)
            failSpan(first, last, QStringLiteral("Unknown column %1.%2").arg(table, column));
        return ColumnRef{t->ref(), t->columns[i]};
    }

    ColumnRef columnRef(bool aliasesFirst, const QList<PendingOutput> *outputs = nullptr)
    {
        if (!isName(peek()))
            failAt(peek(), QStringLiteral("Expected a column"));
        const Token &name = take();
        // Without a dot, the name is a column looked up across all tables.
        if (!takeSymbol("."))
            return findUnqualified(name, aliasesFirst, outputs);
        if (!isName(peek()))
            failAt(peek(), QStringLiteral("Expected a column after the table name"));
        const Token &column = take();
        return resolve(name, column, name.value, column.value, false);
    }

    // WHERE.
    Operand operand()
    {
        refuseExpression(peek());
        const Token &t = peek();
        Operand value;
        switch (t.kind) {
        case Token::Kind::String:
            value.kind = Operand::Kind::String;
            value.text = take().text;
            break;
        case Token::Kind::Number:
            value.kind = Operand::Kind::Number;
            value.text = take().text;
            break;
        case Token::Kind::Parameter:
            value.kind = Operand::Kind::Parameter;
            value.text = take().text;
            break;
        case Token::Kind::Symbol:
            // A sign joins a number only when written right against it. "-5" becomes the number
            // text "-5", while "- 5" is refused.
            if ((isSymbol(t, "-") || isSymbol(t, "+")) && peek(1).kind == Token::Kind::Number &&
                peek(1).start == t.end) {
                value.kind = Operand::Kind::Number;
                value.text = take().text;
                value.text += take().text;
                break;
            }
            failAt(t,
                   QStringLiteral("Expected a value: a number, a 'quoted string', a :Parameter or a column"));
        default:
            // In SQL "= NULL" is never true, so the message points to IS NULL instead.
            if (isWord(t, "NULL"))
                failAt(t, QStringLiteral("Compare with NULL by IS NULL or IS NOT NULL"));
            if (!isName(t))
                failAt(t, QStringLiteral(
                              "Expected a value: a number, a 'quoted string', a :Parameter or a column"));
            value.kind = Operand::Kind::Column;
            value.column = columnRef(false);
            break;
        }
        refuseOperatorAfterValue();
        return value;
    }

    QList<Operand> operandList()
    {
        QList<Operand> values;
        do {
            values << operand();
        } while (takeSymbol(","));
        return values;
    }

    ConditionOperator conditionOperator()
    {
        // isSymbol compares whole token text, so '<' never takes a '<=' token and the order of
        // this table does not matter. !<, != and !> stay operators of their own.
        static const QList<std::pair<const char *, ConditionOperator>> symbols = {
            {"=", ConditionOperator::Equal},        {"<>", ConditionOperator::NotEqual},
            {"<", ConditionOperator::Less},         {">", ConditionOperator::Greater},
            {"<=", ConditionOperator::LessOrEqual}, {">=", ConditionOperator::GreaterOrEqual},
            {"!<", ConditionOperator::NotLess},     {"!=", ConditionOperator::BangEqual},
            {"!>", ConditionOperator::NotGreater},
        };
        for (const auto &[symbol, op] : symbols) {
            if (takeSymbol(symbol))
                return op;
        }
        if (takeWord("LIKE"))
            return ConditionOperator::Like;
        if (takeWord("IN"))
            return ConditionOperator::In;
        if (takeWord("BETWEEN"))
            return ConditionOperator::Between;
        // Here NOT can only begin NOT LIKE, NOT IN or NOT BETWEEN; condition has already refused
        // NOT before a whole condition.
        if (isWord(peek(), "NOT")) {
            take();
            if (takeWord("LIKE"))
                return ConditionOperator::NotLike;
            if (takeWord("IN"))
                return ConditionOperator::NotIn;
            if (takeWord("BETWEEN"))
                return ConditionOperator::NotBetween;
            failAt(peek(), QStringLiteral("Expected LIKE, IN or BETWEEN after NOT"));
        }
        if (takeWord("IS")) {
            const bool negated = takeWord("NOT");
            expectWord("NULL", QStringLiteral("Expected NULL after IS"));
            return negated ? ConditionOperator::IsNotNull : ConditionOperator::IsNull;
        }
        failAt(peek(), QStringLiteral("Expected an operator such as =, <>, LIKE, IN, BETWEEN or IS NULL"));
    }

    QueryLine condition(Connector connector)
    {
        const Token &t = peek();
        // A '(' before SELECT is left to refuseExpression, which names it a sub-query. Any other
        // bracket would group conditions, which the flat grid cannot hold.
        if (isSymbol(t, "(") && !isWord(peek(1), "SELECT"))
            beyond(t, QStringLiteral("A bracket around conditions"));
        if (isWord(t, "NOT"))
            beyond(t, QStringLiteral("NOT before a condition"));
        refuseExpression(t);
        if (!isName(t))
            failAt(t, QStringLiteral("A condition must begin with a column"));
        QueryLine line;
        line.connector = connector;
        line.column = columnRef(false);
        refuseOperatorAfterValue();
        line.op = conditionOperator();
        const int count = operandCount(line.op);
        // In WHERE the IN list needs brackets and BETWEEN needs AND, unlike in operands(). The AND
        // of BETWEEN is taken here, so whereClause never reads it as a connector.
        if (count == -1) {
            if (isSymbol(peek(), "(") && isWord(peek(1), "SELECT"))
                beyond(peek(1), QStringLiteral("A sub-query"));
            expectSymbol("(", QStringLiteral("Expected ( and the list of values"));
            line.operands = operandList();
            expectSymbol(")", QStringLiteral("Expected , or ) in the list of values"));
        } else if (count == 2) {
            line.operands << operand();
            expectWord("AND", QStringLiteral("Expected AND and the second value"));
            line.operands << operand();
        } else if (count == 1) {
            line.operands << operand();
        }
        return line;
    }

    QList<QueryLine> whereClause()
    {
        QList<QueryLine> lines;
        // Conditions form a flat list in text order. Each keeps the connector written before it,
        // and the first gets And.
        lines << condition(Connector::And);
        while (true) {
            if (takeWord("AND"))
                lines << condition(Connector::And);
            else if (takeWord("OR"))
                lines << condition(Connector::Or);
            else
                return lines;
        }
    }

    // ORDER BY.
    QList<QueryLine> orderByClause(const QList<PendingOutput> &outputs)
    {
        QList<QueryLine> lines;
        do {
            // Sorting by position, as in "ORDER BY 2", is refused before any other check.
            if (peek().kind == Token::Kind::Number)
                failAt(peek(),
                       QStringLiteral("Sorting by column number cannot be shown in the query builder: "
                                      "name the column"));
            refuseExpression(peek());
            QueryLine line;
            // Aliases are tried first here, so an output alias may name the sort column.
            line.column = columnRef(true, &outputs);
            refuseOperatorAfterValue();
            // ASC and no direction both give Ascending.
            line.sort = SortOrder::Ascending;
            if (takeWord("DESC"))
                line.sort = SortOrder::Descending;
            else
                takeWord("ASC");
            if (isWord(peek(), "NULLS"))
                beyond(peek(), QStringLiteral("NULLS FIRST or LAST"));
            lines << line;
        } while (takeSymbol(","));
        return lines;
    }

    // The criteria grid: a line per output column, each condition and sort on the next line of
    // its column that is free for it, so that each clause keeps its order.
    void buildLines(const QList<PendingOutput> &outputs, const QList<QueryLine> &conditions,
                    const QList<QueryLine> &sorts)
    {
        // Output lines come first, one per select item in order, so the top rows of the grid
        // mirror the select list.
        for (qsizetype i = 0; i < outputs.size(); ++i) {
            QueryLine line;
            line.column = m_resolvedOutputs.value(i);
            line.output = true;
            line.alias = outputs[i].alias;
            m_diagram.lines << line;
        }
        qsizetype next = 0;
        for (const QueryLine &condition : conditions) {
            qsizetype i = next;
            while (i < m_diagram.lines.size() && !(m_diagram.lines[i].column.sameAs(condition.column) &&
                                                   m_diagram.lines[i].op == ConditionOperator::None))
                ++i;
            if (i == m_diagram.lines.size()) {
                m_diagram.lines << condition;
            } else {
                m_diagram.lines[i].connector = condition.connector;
                m_diagram.lines[i].op = condition.op;
                m_diagram.lines[i].operands = condition.operands;
            }
            next = i + 1;
        }
        next = 0;
        // Sorts are placed the same way but apart from conditions: next restarts at 0, and a line
        // is free when it has no sort yet.
        for (const QueryLine &sort : sorts) {
            qsizetype i = next;
            while (i < m_diagram.lines.size() && !(m_diagram.lines[i].column.sameAs(sort.column) &&
                                                   m_diagram.lines[i].sort == SortOrder::None))
                ++i;
            if (i == m_diagram.lines.size())
                m_diagram.lines << sort;
            else
                m_diagram.lines[i].sort = sort.sort;
            next = i + 1;
        }
    }

    // Resolves the select list once the tables are known (called between FROM and WHERE).
    void resolveOutputs(const QList<PendingOutput> &outputs)
    {
        // Errors point at the item's own tokens. A bare * keeps no table.
        for (const PendingOutput &item : outputs) {
            if (item.table.isEmpty() && item.column == QLatin1String("*"))
                m_resolvedOutputs << ColumnRef{{}, item.column};
            else if (item.table.isEmpty())
                m_resolvedOutputs << findUnqualified(item.first, false, nullptr);
            else
                m_resolvedOutputs << resolve(item.first, item.last, item.table, item.column, true);
        }
    }

    // A reference to the caller's text, used only to build error messages and positions.
    const QString &m_sql;
    const ColumnSource *m_columns = nullptr;
    QList<Token> m_tokens;
    qsizetype m_at = 0;
    QueryDiagram m_diagram;
    // The cache used by columnsOf, keyed by lower-case table name.
    QHash<QString, QStringList> m_known;
    // Indexed like the pending outputs. resolveOutputs fills it, and buildLines and the alias
    // lookup in findUnqualified read it.
    QList<ColumnRef> m_resolvedOutputs;
};

} // namespace

// Only ParseFailure is caught here; std::exceptions from the column source were already turned
// into "Unknown table" in columnsOf. error may be null.
std::optional<QueryDiagram> parseQuerySql(const QString &sql, const ColumnSource &columns,
                                          QueryParseError *error)
{
    try {
        Parser parser(sql, &columns);
        return parser.statement();
    } catch (const ParseFailure &failure) {
        if (error)
            *error = failure.error;
        return std::nullopt;
    }
}

// The parser sees only the operand text, so error positions count from the start of text.
std::optional<QList<Operand>> parseOperands(const QueryDiagram &diagram, ConditionOperator op,
                                            const QString &text, QueryParseError *error)
{
    try {
        Parser parser(text, diagram);
        return parser.operands(op);
    } catch (const ParseFailure &failure) {
        if (error)
            *error = failure.error;
        return std::nullopt;
    }
}

} // namespace quorvex::ui
