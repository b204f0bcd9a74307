#include "reporting/EventReport.h"

namespace quorvex::reporting {

QString EventTypeToStr(const QString &value)
{
    bool ok = false;
    const qlonglong type = value.trimmed().toLongLong(&ok);
    if (!ok)
        return {};
    switch (type) {
    case 0:
        return QStringLiteral("Success");
    case 1:
        return QStringLiteral("Error");
    case 2:
        return QStringLiteral("Warning");
    case 4:
        return QStringLiteral("Information");
    case 8:
        return QStringLiteral("Audit Success");
    case 16:
        return QStringLiteral("Audit Failure");
    default:
        return {};
    }
}

QString logGroupText(const QString &logName)
{
    return logName + QStringLiteral(" LOG");
}

QStringList requiredColumns(ReportLayout layout, bool selectedOnly)
{
    QStringList columns;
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
    if (kind < 0 || kind > 4)
        return {};
    return QString::fromLatin1(extensions[kind]);
}

} // namespace quorvex::reporting
