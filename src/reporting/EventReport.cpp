/*
 * Text helpers of the event report: event-type numbers as words, log group headers, the columns a
 * layout needs, and export file extensions.
 */
#include "reporting/EventReport.h"

#include "foundation/EventType.h"

namespace quorvex::reporting {

QString EventTypeToStr(const QString &value)
{
    bool ok = false;
    // Surrounding spaces are allowed, so " 4 " parses as 4; an empty or non-numeric text fails and
    // prints empty.
    const qlonglong type = value.trimmed().toLongLong(&ok);
    if (!ok)
        return {};
    return eventTypeText(type);
}

QString logGroupText(const QString &logName)
{
    return logName + QStringLiteral(" LOG");
}

QStringList requiredColumns(ReportLayout layout, bool selectedOnly)
{
    QStringList columns;
    // ID comes first only when rows are picked by key, since the keyed statement joins on it.
    if (selectedOnly)
        columns << QStringLiteral("ID");
    if (layout == ReportLayout::rbAdvEventData)
        columns << QStringLiteral("MachineName");
    columns << QStringLiteral("EventLogName") << QStringLiteral("GeneratedDate")
            << QStringLiteral("GeneratedTime") << QStringLiteral("EventID") << QStringLiteral("EventType")
            << QStringLiteral("EventCategory") << QStringLiteral("SourceName")
            << QStringLiteral("ComputerSource") << QStringLiteral("Message") << QStringLiteral("UserSID");
    return columns;
}

QString ExportExtension(int kind)
{
    static const char *const extensions[] = {".txt", ".pdf", ".html", ".rtf", ".jpeg"};
    // Kinds outside 0 to 4 give an empty extension.
    if (kind < 0 || kind > 4)
        return {};
    return QString::fromLatin1(extensions[kind]);
}

} // namespace quorvex::reporting
