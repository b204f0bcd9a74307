/*
 * Checks the settings row for option values that must be filled in while the switch they belong to
 * is on, and reports the first one missing.
 */
#include "ui/OptionsPage.h"

namespace quorvex::ui {

QString missingRequiredOption(const store::Table &options)
{
    // Each entry pairs a switch column with the columns it requires. Entries and fields are
    // checked in table order, so the name reported is the first in this order.
    static const struct
    {
        const char *when;
        QStringList required;
    } groups[] = {
        {"BackupEventLogBeforeClear", {QStringLiteral("BackupFolder")}},
        {"AutoUpdateUpdateActive",
         {QStringLiteral("AutoUpdateUpdateInterval"), QStringLiteral("AutoUpdateUpdateFreqency")}},
        {"AutoUpdateFetchActive",
         {QStringLiteral("AutoUpdateFetchInterval"), QStringLiteral("AutoUpdateFetchFrequency"),
          QStringLiteral("AutoUpdateFetchProvider"), QStringLiteral("AutoUpdateFetchDomain")}},
        {"EmailNewAlerts",
         {QStringLiteral("EmailNewAlertsFrom"), QStringLiteral("EmailNewAlertsRecipient"),
          QStringLiteral("EmailNewAlertsSMTPServer")}},
    };
    // Missing means null or empty text. A numeric 0 converts to "0" and so counts as present.
    auto empty = [&](const QString &field) {
        const QVariant value = options.value(field);
        return value.isNull() || value.toString().isEmpty();
    };
    for (const auto &group : groups) {
        // A switch that is off, or null, skips its whole group.
        if (!options.value(QLatin1String(group.when)).toBool())
            continue;
        for (const QString &field : group.required)
            if (empty(field))
                return field;
        // The sign-in values count only while mail is sent with authentication.
        if (qstrcmp(group.when, "EmailNewAlerts") == 0 &&
            options.value(QStringLiteral("EmailNewAlertsUseAuthentication")).toBool()) {
            // The sign-in fields come after the three mail fields, so a missing SMTP server is
            // reported before a missing user name.
            for (const QString &field :
                 {QStringLiteral("EmailNewAlertsAuthUserName"), QStringLiteral("EmailNewAlertsAuthPassword")})
                if (empty(field))
                    return field;
        }
    }
    return {};
}

} // namespace quorvex::ui
