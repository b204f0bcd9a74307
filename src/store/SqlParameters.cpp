/*
 * Finds the parameter slots of an SQL statement, skipping quoted strings, bracketed names and
 * comments, and returns one entry per slot in slot order. A named parameter's entry keeps its
 * prefix; a bare or numbered "?" leaves its entry empty. sqlHasParameter and sqlParameterValues
 * both use that list, matching names without the prefix and ignoring letter case.
 */
#include "store/SqlParameters.h"

#include <QHash>

namespace quorvex::store {

namespace {

bool isNameChar(QChar c)
{
    // Any code unit at or above 0x80 counts as part of a name, so non-ASCII names are read whole.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.unicode() >= 0x80;
}

// The end of a quoted run that starts at `from` (the opening character), or the text's end.
qsizetype skipQuoted(const QString &sql, qsizetype from, QChar close)
{
    // Starts after the opening character; an unterminated quote runs to the text's end.
    qsizetype i = from + 1;
    while (i < sql.size()) {
        if (sql[i] == close) {
            // A doubled quote stands for itself; a bracket has no such escape.
            if (close != QLatin1Char(']') && i + 1 < sql.size() && sql[i + 1] == close) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

} // namespace

QStringList sqlParameterNames(const QString &sql)
{
    QStringList names;
    QHash<QString, int> numberOf;
    auto place = [&names](int number, const QString &name) {
        // Pads with empty entries so that slot number-1 exists; "?3" first in the text gives ["",
        // "", ""].
        while (names.size() < number)
            names << QString();
        names[number - 1] = name;
    };
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        const QChar c = sql[i];
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            i = skipQuoted(sql, i, c);
        } else if (c == QLatin1Char('[')) {
            i = skipQuoted(sql, i, QLatin1Char(']'));
        } else if (c == QLatin1Char('-') && i + 1 < n && sql[i + 1] == QLatin1Char('-')) {
            while (i < n && sql[i] != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            const qsizetype end = sql.indexOf(QStringLiteral("*/"), i + 2);
            // An unclosed block comment runs to the end of the text.
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char('?')) {
            qsizetype j = i + 1;
            while (j < n && sql[j].isDigit())
                ++j;
            // A bare "?" takes one past the highest slot so far, and "?N" takes N: "?, ?5, ?"
            // fills slots 1, 5 and 6.
            const int number = j > i + 1 ? sql.mid(i + 1, j - i - 1).toInt() : int(names.size()) + 1;
            if (number > 0 && number <= 32766)
                place(number, names.value(number - 1));
            i = j;
        } else if ((c == QLatin1Char(':') || c == QLatin1Char('@') || c == QLatin1Char('$')) && i + 1 < n &&
                   isNameChar(sql[i + 1])) {
            qsizetype j = i + 1;
            while (j < n && isNameChar(sql[j]))
                ++j;
            const QString name = sql.mid(i, j - i);
            // A repeated name reuses its first slot, so ":a OR :a" yields one entry.
            if (!numberOf.contains(name)) {
                numberOf.insert(name, int(names.size()) + 1);
                names << name;
            }
            i = j;
        } else if (isNameChar(c)) {
            // A word: a prefix character inside it ("a$b") is no parameter.
            while (i < n && (isNameChar(sql[i]) || sql[i] == QLatin1Char('$')))
                ++i;
        } else {
            ++i;
        }
    }
    return names;
}

bool sqlHasParameter(const QString &sql, const QString &name)
{
    const QStringList names = sqlParameterNames(sql);
    for (const QString &entry : names)
        if (!entry.isEmpty() && QStringView(entry).mid(1).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QVariantList sqlParameterValues(const QString &sql, const QString &name, const QVariant &value)
{
    // The list has one value per slot: the value where the name matches, null elsewhere.
    QVariantList values;
    const QStringList names = sqlParameterNames(sql);
    for (const QString &entry : names)
        values << (!entry.isEmpty() && QStringView(entry).mid(1).compare(name, Qt::CaseInsensitive) == 0
                       ? value
                       : QVariant());
    return values;
}

} // namespace quorvex::store
