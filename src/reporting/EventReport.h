// The event report's data: one event row as the report prints it, the texts the report makes of
// its values, the two layouts, and where the rows come from (the event data pipeline: an SQL
// query with bound values on the database file, read through the store's read-only connection).
//
// Thread safety: plain values and pure functions.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace quorvex::reporting {

// One event as the report prints it (the event list columns, as texts).
struct EventRow
{
    qint64 id = 0;
    QString machineName;
    QString eventLogName;
    QString generatedDate;
    QString generatedTime;
    QString eventId;
    QString eventType; // the event type text, already made by EventTypeToStr
    QString eventCategory;
    QString sourceName;
    QString computerSource;
    QString message;
    QString userSid;
};

// The two layouts: `rbAdvEventData` groups by computer, then by log; `rbEventData` by log only.
enum class ReportLayout {
    rbAdvEventData,
    rbEventData
};

// The event data pipeline `plEventData`: the query that delivers the rows of a report.
struct EventData
{
    QString databaseFile;
    QString sql;
    QVariantList params;
};

// The text of an event type (the report's text hook): "Success", "Error", "Warning",
// "Information", "Audit Success", "Audit Failure"; any other number, or text that is not a
// number, prints empty.
QString EventTypeToStr(const QString &value);

// The text of a log's group header: the log name followed by " LOG".
QString logGroupText(const QString &logName);

// The columns a query must deliver for a layout (the key ID when only selected rows are printed).
QStringList requiredColumns(ReportLayout layout, bool selectedOnly);

// The file name extension of each export kind (0 ".txt", 1 ".pdf", 2 ".html", 3 ".rtf", 4 ".jpeg").
enum class ExportKind {
    Text = 0,
    Pdf = 1,
    Html = 2,
    Rtf = 3,
    Jpeg = 4
};
QString ExportExtension(int kind);

} // namespace quorvex::reporting
