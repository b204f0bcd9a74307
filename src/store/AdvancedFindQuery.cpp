/*
 * Builds the SQL text and bound parameters for the advanced find over events. It starts from a
 * fixed join of Events, Machines and EventLogs and appends one AND line for each criterion that is
 * set, keeping each line's ? placeholders in step with the values appended to params. A words
 * search becomes a full-text MATCH string through messageWordsQuery, while the other message
 * matches use LIKE patterns. Invalid dates or times, an unknown match kind and an unknown
 * pick-list column raise Exception with a message naming the field. It also supplies the pick-list
 * statements and the choice texts for the form.
 */
#include "store/AdvancedFindQuery.h"

#include "foundation/Exception.h"
#include "store/Schema.h"

namespace quorvex::store {

namespace {

// The statement ends inside the WHERE clause with a trailing space, so each appended AND line
// continues it; EventLogName and Message are the column aliases.
const QString kBaseStatement = QStringLiteral(
    "SELECT Events.ID, Machines.MachineName, EventLogs.LogName AS EventLogName, Events.GeneratedDate, "
    "Events.GeneratedTime, Events.EventID, Events.EventType, Events.EventCategory, Events.SourceName, "
    "Events.ComputerSource, Events._Message AS Message, Events.UserSID FROM Machines, Events, EventLogs "
    "WHERE Machines.ID = Events.MachineID AND Events.EventLogID = EventLogs.ID ");

QString dateText(const QDate &date, const char *which)
{
    // An invalid date raises instead of binding empty text; `which` ("from" or "to") names the
    // bound in the message.
    if (!date.isValid())
        throw Exception(QStringLiteral("Generated Date: the %1 date is not a valid date; choose a date.")
                            .arg(QLatin1String(which)));
    // yyyy-MM-dd text sorts in date order when compared as text.
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// Seconds are always written: Events.GeneratedTime is the text "HH:MM:SS", and a bound "10:30"
// sorts before the stored "10:30:00", which would leave out the events of the last minute's
// first second. Milliseconds (unpadded) follow when there are any; stored times have none, so
// they only ever move a bound past the second they belong to.
QString timeText(const QTime &time, const char *which)
{
    if (!time.isValid())
        throw Exception(QStringLiteral("Generated Time: the %1 time is not a valid time; choose a time.")
                            .arg(QLatin1String(which)));
    QString text = time.toString(QStringLiteral("HH:mm:ss"));
    if (time.msec() != 0)
        text += QLatin1Char('.') + QString::number(time.msec());
    return text;
}

QString likePattern(MessageMatch match, const QString &text)
{
    const QString percent = QStringLiteral("%");
    // HasTheWords has no LIKE pattern and falls through to the throw, as does any value outside
    // the enum; for example, "disk" with Contains gives "%disk%".
    switch (match) {
    case MessageMatch::Contains:
        return percent + text + percent;
    case MessageMatch::BeginsWith:
        return text + percent;
    case MessageMatch::EndsWith:
        return percent + text;
    case MessageMatch::HasTheWords:
        break;
    }
    throw Exception(QStringLiteral("Message: unknown kind of match %1; choose one of the list.")
                        .arg(static_cast<int>(match)));
}

QString ftsString(const QString &text)
{
    QString quoted = text;
    // Double quotes are doubled inside a full-text string: say "hi" becomes "say ""hi""".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool isSeparator(QChar c)
{
    // A separator is whitespace or any control character below 0x20.
    return c.isSpace() || c.unicode() < 0x20;
}

} // namespace

BuiltQuery buildAdvancedFindQuery(const AdvancedFindCriteria &criteria)
{
    BuiltQuery query;
    QStringList lines{kBaseStatement};
    // Each line and its values are appended together, so the order of the params always matches
    // the order of the ? placeholders in the SQL.
    auto condition = [&](const QString &line, const QVariantList &values) {
        lines << line;
        query.params << values;
    };

    // Only an engaged optional filters by log, whatever its value.
    if (criteria.eventLogId)
        condition(QStringLiteral("AND        Events.EventLogID = ? "), {*criteria.eventLogId});
    // The range applies when either bound is 1 or more, and both bounds are bound as given.
    if (criteria.eventIdFrom >= 1 || criteria.eventIdTo >= 1)
        condition(QStringLiteral("AND\t Events.EventID BETWEEN ? AND ? "),
                  {criteria.eventIdFrom, criteria.eventIdTo});
    // 0 is the "[ALL]" choice of eventTypeChoices, meaning no filter.
    if (criteria.eventType != 0)
        condition(QStringLiteral("AND\t Events.EventType = ? "), {criteria.eventType});
    if (!criteria.eventCategory.isEmpty())
        condition(QStringLiteral("AND\t Events.EventCategory = ? "), {criteria.eventCategory});
    if (!criteria.sourceName.isEmpty())
        condition(QStringLiteral("AND\t Events.SourceName = ? "), {criteria.sourceName});
    if (!criteria.computerSource.isEmpty())
        condition(QStringLiteral("AND\t Events.ComputerSource = ? "), {criteria.computerSource});
    if (!criteria.userSid.isEmpty())
        condition(QStringLiteral("AND\t Events.UserSID = ? "), {criteria.userSid});
    if (criteria.checkDate)
        condition(QStringLiteral("AND\t Events.GeneratedDate BETWEEN ? AND ? "),
                  {dateText(criteria.dateFrom, "from"), dateText(criteria.dateTo, "to")});
    if (criteria.checkTime)
        condition(QStringLiteral("AND\t Events.GeneratedTime BETWEEN ? AND ? "),
                  {timeText(criteria.timeFrom, "from"), timeText(criteria.timeTo, "to")});
    if (!criteria.message.isEmpty()) {
        // A words search looks up matching rowids in the full-text index table and ties them to
        // Events.ID; the other kinds use LIKE on _Message.
        if (criteria.messageMatch == MessageMatch::HasTheWords) {
            const QString index = QLatin1String(kMessageIndexTable);
            condition(
                QStringLiteral("AND\t Events.ID IN (SELECT rowid FROM %1 WHERE %1 MATCH ?) ").arg(index),
                {messageWordsQuery(criteria.message)});
        } else {
            condition(QStringLiteral("AND\t (Events._Message LIKE ?) "),
                      {likePattern(criteria.messageMatch, criteria.message)});
        }
    }

    for (const QString &line : lines)
        query.sql += line + QLatin1Char('\n');
    return query;
}

// Splits the text into full-text terms: a quoted phrase stays whole, an unquoted word ends at a
// separator or a quote, and trailing stars mark a prefix. For example, disk "low space"* fail**
// becomes "disk" "low space"* "fail"*.
QString messageWordsQuery(const QString &text)
{
    QStringList terms;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (isSeparator(text[i])) {
            ++i;
            continue;
        }
        QString body;
        bool prefix = false;
        if (text[i] == QLatin1Char('"')) {
            qsizetype end = text.indexOf(QLatin1Char('"'), i + 1);
            // For an unclosed phrase, i becomes n + 1, which also ends the outer loop.
            if (end < 0)
                end = n; // an unclosed phrase runs to the end
            body = text.mid(i + 1, end - i - 1);
            i = end + 1;
            // Stars directly after a closing quote make the phrase a prefix term.
            while (i < n && text[i] == QLatin1Char('*')) {
                prefix = true;
                ++i;
            }
        } else {
            const qsizetype start = i;
            while (i < n && !isSeparator(text[i]) && text[i] != QLatin1Char('"'))
                ++i;
            body = text.mid(start, i - start);
        }
        // Stars at the end of a word or inside a phrase also mark a prefix and are removed from
        // the body.
        while (body.endsWith(QLatin1Char('*'))) {
            body.chop(1);
            prefix = true;
        }
        // NULs become spaces, so a body of only NULs, spaces or stars (like a lone *) is skipped
        // as empty.
        body.replace(QChar(0), QLatin1Char(' '));
        if (body.trimmed().isEmpty())
            continue;
        terms << ftsString(body) + (prefix ? QStringLiteral("*") : QString());
    }
    // With no terms, a single empty quoted phrase is returned rather than an empty MATCH string.
    return terms.isEmpty() ? QStringLiteral("\"\"") : terms.join(QLatin1Char(' '));
}

QStringList messageMatchTexts()
{
    return {QStringLiteral("contains"), QStringLiteral("begins with"), QStringLiteral("ends with"),
            QStringLiteral("has the words")};
}

QList<EventTypeChoice> eventTypeChoices()
{
    // The 0 of "[ALL]" is the value that buildAdvancedFindQuery skips.
    return {{QStringLiteral("Error"), 1},          {QStringLiteral("Warning"), 2},
            {QStringLiteral("Information"), 4},    {QStringLiteral("Audit Success"), 8},
            {QStringLiteral("Audit Failure"), 16}, {QStringLiteral("[ALL]"), 0}};
}

QString pickListStatement(PickListColumn column)
{
    QString name;
    switch (column) {
    case PickListColumn::EventCategory:
        name = QStringLiteral("EventCategory");
        break;
    case PickListColumn::SourceName:
        name = QStringLiteral("SourceName");
        break;
    case PickListColumn::ComputerSource:
        name = QStringLiteral("ComputerSource");
        break;
    case PickListColumn::UserSid:
        name = QStringLiteral("UserSid");
        break;
    }
    // A value outside the four cases leaves name empty and raises, so only these four names are
    // ever placed into the SQL.
    if (name.isEmpty())
        throw Exception(QStringLiteral("Unknown pick list column %1.").arg(static_cast<int>(column)));
    // The statement gives the column's distinct values, sorted, for the pick list.
    return QStringLiteral("SELECT DISTINCT %1 FROM Events ORDER BY %1").arg(name);
}

} // namespace quorvex::store
