// The event query of the Advanced Find window, built from its search fields: the statement over
// Events joined with Machines and EventLogs, one condition line per field that is set, and the
// values those lines compare with. Every value is a bound positional parameter ("?"), never text
// pasted into the statement, so a value holding a quote finds its rows and nothing typed can
// change the statement. Also the texts of the window's choice lists and the statements that fill
// its pick lists, so that the window and quorvex-cli build the very same query.
//
// Thread safety: plain functions over values; any thread.
#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <QVariantList>
#include <optional>

namespace quorvex::store {

// How the message text is matched; the values are the positions in messageMatchTexts().
enum class MessageMatch {
    Contains = 0,   // LIKE %text%
    BeginsWith = 1, // LIKE text%
    EndsWith = 2,   // LIKE %text
    HasTheWords = 3 // the full-text index: every word, "quoted phrase" and prefix* of the text
};

struct AdvancedFindCriteria
{
    int eventIdFrom = 0; // 0 and 0: no event ID condition
    int eventIdTo = 0;
    std::optional<qint64> eventLogId; // EventLogs.ID; none: every log
    int eventType = 0;                // 0: any type
    QString eventCategory;            // empty: any
    QString sourceName;
    QString computerSource;
    QString userSid;
    bool checkDate = false;
    QDate dateFrom;
    QDate dateTo;
    bool checkTime = false;
    QTime timeFrom;
    QTime timeTo;
    MessageMatch messageMatch = MessageMatch::Contains;
    QString message; // empty: any message
};

struct BuiltQuery
{
    QString sql;         // lines, each ended by "\n"
    QVariantList params; // one value per "?", in order
};

// The statement and its values. A checked date or time that is not valid, or a match kind outside
// MessageMatch, raises Exception saying which field is wrong.
BuiltQuery buildAdvancedFindQuery(const AdvancedFindCriteria &criteria);

// The full-text query for the words the user typed: bare words, "quoted phrases" (an unclosed
// quote runs to the end) and prefixes (a word or phrase ending in "*"), every one written as an
// FTS5 string, so operators, column filters and brackets typed by the user are only words. Text
// without any word or phrase gives the empty phrase "\"\"", which finds nothing.
QString messageWordsQuery(const QString &text);

// "contains", "begins with", "ends with", "has the words", in MessageMatch order.
QStringList messageMatchTexts();

struct EventTypeChoice
{
    QString text;
    int value;
};
// "Error" 1, "Warning" 2, "Information" 4, "Audit Success" 8, "Audit Failure" 16, "[ALL]" 0.
QList<EventTypeChoice> eventTypeChoices();

// The columns whose stored values fill the window's four pick lists.
enum class PickListColumn {
    EventCategory,
    SourceName,
    ComputerSource,
    UserSid
};
// "SELECT DISTINCT <column> FROM Events ORDER BY <column>".
QString pickListStatement(PickListColumn column);

} // namespace quorvex::store
