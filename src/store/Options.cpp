/*
 * Declares every option of the settings row once and moves values between that row and the typed
 * OptionValues. Each OptionDef holds a member pointer in a variant, so readOptions, newRowOptions
 * and writeOptions pick bool, int or QString by which pointer the variant holds, with one loop for
 * all options. parseOptionValue turns command-line text into a column value by kind, and
 * optionValueText turns a value back into listing text. applyDependentOptions and
 * missingRequiredOption keep the row consistent before it is posted; both work on the Table's
 * current row, edit buffer included.
 */
#include "store/Options.h"

#include "store/Schema.h"

namespace quorvex::store {

namespace {

using Kind = OptionDef::Kind;
using V = OptionValues;

// The minimum and maximum stay 0 here. A null newRow means initOptionsRow leaves the column as the
// buffer has it.
OptionDef boolean(const char *key, bool V::*member, QVariant newRow = {})
{
    return {key, Kind::Boolean, member, newRow};
}

OptionDef integer(const char *key, int V::*member, QVariant newRow, int minimum, int maximum)
{
    return {key, Kind::Integer, member, newRow, minimum, maximum};
}

OptionDef text(const char *key, QString V::*member, QVariant newRow = {})
{
    return {key, Kind::Text, member, newRow};
}

// Only the list's address is kept, so the list must live as long as the static option table.
OptionDef lookup(const char *key, int V::*member, QVariant newRow, const QList<LookupItem> &list)
{
    return {key, Kind::Lookup, member, newRow, 0, 0, &list};
}

// What a switch may be written as, on the command line and in scripts.
const QStringList kTrueWords = {QStringLiteral("yes"), QStringLiteral("true"), QStringLiteral("on"),
                                QStringLiteral("1")};
const QStringList kFalseWords = {QStringLiteral("no"), QStringLiteral("false"), QStringLiteral("off"),
                                 QStringLiteral("0")};

// Only null or a value whose text is empty counts as missing. An integer 0 reads as "0", so it
// counts as a value.
bool isEmptyValue(const QVariant &value)
{
    return value.isNull() || value.toString().isEmpty();
}

// The width comes from the schema's declaration of Options. An unknown column gives 0, which
// parseText takes as no length limit.
int widthOf(const char *key)
{
    const FieldDef *field = findField(*findTable(u"Options"), QString::fromLatin1(key));
    return field ? field->width : 0;
}

// The range is inclusive. For example, PingTimeOut "50" parses but is refused because it is below
// 100. "12abc", or a number beyond int, fails toInt and gets the same message.
std::optional<QVariant> parseInteger(const OptionDef &option, const QString &text, QString *error)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (ok && value >= option.minimum && value <= option.maximum)
        return value;
    if (error)
        *error = QStringLiteral("%1 takes a whole number from %2 to %3, not '%4'.")
                     .arg(option.name())
                     .arg(option.minimum)
                     .arg(option.maximum)
                     .arg(text);
    return std::nullopt;
}

// An entry matches by its id written as a number or by its text, in any case. The list in the
// error is built only on failure, since a match returns before the loop ends.
std::optional<QVariant> parseLookup(const OptionDef &option, const QString &text, QString *error)
{
    QStringList entries;
    for (const LookupItem &item : *option.lookup) {
        const QString itemText = QString::fromLatin1(item.text);
        if (text.trimmed() == QString::number(item.id) ||
            text.trimmed().compare(itemText, Qt::CaseInsensitive) == 0)
            return item.id;
        entries << QStringLiteral("%1 (%2)").arg(item.id).arg(itemText);
    }
    if (error)
        *error = QStringLiteral("%1 takes one of %2 (the number or the text), not '%3'.")
                     .arg(option.name(), entries.join(QStringLiteral(", ")), text);
    return std::nullopt;
}

// The length is counted in UTF-16 units, the same as QString::size(). When both rules fail, the
// length message is kept, because a control character only sets why while it is still empty. Any
// character below 0x20, including tab and line feed, is refused.
std::optional<QVariant> parseText(const OptionDef &option, const QString &text, QString *error)
{
    const int width = widthOf(option.key);
    QString why;
    if (width > 0 && text.size() > width)
        why = QStringLiteral("%1 holds at most %2 characters, not %3.")
                  .arg(option.name())
                  .arg(width)
                  .arg(text.size());
    for (const QChar c : text)
        if (why.isEmpty() &&
            (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control))
            why = QStringLiteral("%1 takes one line of text without control characters.").arg(option.name());
    if (!why.isEmpty()) {
        if (error)
            *error = why;
        return std::nullopt;
    }
    // Empty text gives a null value, so "" clears the column rather than storing an empty string.
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

// Built once on the first call, as a function-local static. The order is the order of the Options
// page's rows.
const QList<OptionDef> &optionDefs()
{
    static const QList<OptionDef> options{
        integer("PingTimeOut", &V::pingTimeOut, 1500, 100, 30000),
        boolean("ClearEventLogAfterRead", &V::clearEventLogAfterRead),
        boolean("BackupEventLogBeforeClear", &V::backupEventLogBeforeClear),
        text("BackupFolder", &V::backupFolder),
        boolean("UseDCOMSvc", &V::useDCOMSvc, false),
        boolean("UninstallDCOMSvcOnDisconnect", &V::uninstallDCOMSvcOnDisconnect, false),
        boolean("RemoveDCOMSvcOnUninstall", &V::removeDCOMSvcOnUninstall, false),
        boolean("AutoUpdateFetchActive", &V::autoUpdateFetchActive),
        integer("AutoUpdateFetchInterval", &V::autoUpdateFetchInterval, 1, 1, 360),
        lookup("AutoUpdateFetchFrequency", &V::autoUpdateFetchFrequency, 1, optionFrequencyList()),
        text("AutoUpdateFetchProvider", &V::autoUpdateFetchProvider),
        text("AutoUpdateFetchDomain", &V::autoUpdateFetchDomain),
        boolean("AutoUpdateUpdateActive", &V::autoUpdateUpdateActive),
        integer("AutoUpdateUpdateInterval", &V::autoUpdateUpdateInterval, 1, 1, 360),
        lookup("AutoUpdateUpdateFreqency", &V::autoUpdateUpdateFreqency, 1, optionFrequencyList()),
        boolean("DisplayNewAlerts", &V::displayNewAlerts, true),
        boolean("EmailNewAlerts", &V::emailNewAlerts, false),
        text("EmailNewAlertsFrom", &V::emailNewAlertsFrom, QString::fromLatin1(kPlaceholderSender)),
        text("EmailNewAlertsRecipient", &V::emailNewAlertsRecipient),
        text("EmailNewAlertsSMTPServer", &V::emailNewAlertsSMTPServer),
        lookup("EmailNewAlertsAttachmentType", &V::emailNewAlertsAttachmentType, 0,
               alertsAttachmentTypeList()),
        boolean("EmailNewAlertsUseAuthentication", &V::emailNewAlertsUseAuthentication),
        text("EmailNewAlertsAuthUserName", &V::emailNewAlertsAuthUserName),
        {"EmailNewAlertsAuthPassword", Kind::Password, &V::emailNewAlertsAuthPasswordSet, {}},
        // A port outside TCP's range or a time-out of no time cannot send mail.
        integer("EmailNewAlertsPort", &V::emailNewAlertsPort, 25, 1, 65535),
        integer("EmailNewAlertsTimeOutInSecs", &V::emailNewAlertsTimeOutInSecs, 5, 1, 3600),
    };
    return options;
}

// A linear, case-insensitive search. The pointer points into the static list, so it stays valid
// for the whole run.
const OptionDef *findOption(QStringView key)
{
    for (const OptionDef &option : optionDefs())
        if (key.compare(QLatin1String(option.key), Qt::CaseInsensitive) == 0)
            return &option;
    return nullptr;
}

OptionValues readOptions(const Table &options)
{
    OptionValues values;
    for (const OptionDef &option : optionDefs()) {
        const QVariant value = options.value(option.name());
        // The variant's held alternative decides the type. A password counts as set when its
        // column is not null, whatever it holds. Other null columns read as false, 0 or empty
        // text.
        if (auto *b = std::get_if<bool V::*>(&option.member))
            values.*(*b) = option.kind == Kind::Password ? !value.isNull() : value.toBool();
        else if (auto *i = std::get_if<int V::*>(&option.member))
            values.*(*i) = value.toInt();
        else
            values.*std::get<QString V::*>(option.member) = value.toString();
    }
    return values;
}

OptionValues newRowOptions()
{
    OptionValues values;
    for (const OptionDef &option : optionDefs()) {
        // Options whose newRow is null get false, 0 or an empty text.
        if (auto *b = std::get_if<bool V::*>(&option.member))
            values.*(*b) = option.newRow.toBool();
        else if (auto *i = std::get_if<int V::*>(&option.member))
            values.*(*i) = option.newRow.toInt();
        else
            values.*std::get<QString V::*>(option.member) = option.newRow.toString();
    }
    return values;
}

void writeOptions(Table &options, const OptionValues &values)
{
    for (const OptionDef &option : optionDefs()) {
        // Skipped, so the password column keeps whatever the row already holds.
        if (option.kind == Kind::Password)
            continue;
        if (auto *b = std::get_if<bool V::*>(&option.member))
            options.setValue(option.name(), values.*(*b));
        else if (auto *i = std::get_if<int V::*>(&option.member))
            options.setValue(option.name(), values.*(*i));
        else
            options.setValue(option.name(), values.*std::get<QString V::*>(option.member));
    }
}

// Only options with a new-row value are written. For example, PingTimeOut becomes 1500 and
// EmailNewAlertsPort becomes 25, while BackupFolder is left alone.
void initOptionsRow(Table &options)
{
    for (const OptionDef &option : optionDefs())
        if (!option.newRow.isNull())
            options.setValue(option.name(), option.newRow);
}

std::optional<QVariant> parseOptionValue(const OptionDef &option, const QString &text, QString *error)
{
    switch (option.kind) {
    case Kind::Boolean:
        // Matching trims the text and ignores case, so " Yes" gives true and "OFF" gives false.
        if (kTrueWords.contains(text.trimmed(), Qt::CaseInsensitive))
            return true;
        if (kFalseWords.contains(text.trimmed(), Qt::CaseInsensitive))
            return false;
        if (error)
            *error = QStringLiteral("%1 is on or off: yes, no, true, false, on, off, 1 or 0, not '%2'.")
                         .arg(option.name(), text);
        return std::nullopt;
    case Kind::Integer:
        return parseInteger(option, text, error);
    case Kind::Lookup:
        return parseLookup(option, text, error);
    case Kind::Text:
        return parseText(option, text, error);
    // A password falls through to the error after the switch, because it is never set from text.
    case Kind::Password:
        break;
    }
    if (error)
        *error = QStringLiteral("%1 is not set from a text.").arg(option.name());
    return std::nullopt;
}

QString optionValueText(const OptionDef &option, const QVariant &value)
{
    switch (option.kind) {
    case Kind::Boolean:
        return value.isNull() ? QString() : value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    case Kind::Lookup: {
        const QString entry = lookupText(*option.lookup, value);
        // A null value shows as empty text. A value missing from the lookup list shows as its bare
        // number. A known value shows as number and entry text.
        return value.isNull()    ? QString()
               : entry.isEmpty() ? value.toString()
                                 : QStringLiteral("%1 (%2)").arg(value.toString(), entry);
    }
    case Kind::Password:
        return value.isNull() ? QStringLiteral("(not set)") : QString::fromLatin1(kPasswordInSecretStore);
    case Kind::Integer:
    case Kind::Text:
        break;
    }
    return value.toString();
}

// Acts only when the option was switched off; switching one on changes nothing. There is no
// recursion, so UseDCOMSvc clears both dependants itself.
void applyDependentOptions(Table &options, const QString &key, const QVariant &value)
{
    if (value.toBool())
        return;
    if (key.compare(u"UseDCOMSvc", Qt::CaseInsensitive) == 0) {
        options.setValue(QStringLiteral("UninstallDCOMSvcOnDisconnect"), false);
        options.setValue(QStringLiteral("RemoveDCOMSvcOnUninstall"), false);
    } else if (key.compare(u"UninstallDCOMSvcOnDisconnect", Qt::CaseInsensitive) == 0) {
        options.setValue(QStringLiteral("RemoveDCOMSvcOnUninstall"), false);
    }
}

QString missingRequiredOption(const Table &options)
{
    // Checked in this order, and the first missing column is returned: backup, then update, then
    // fetch, then mail.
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
    for (const auto &group : groups) {
        // A group's columns are required only while its switch is on.
        if (!options.value(QLatin1String(group.when)).toBool())
            continue;
        for (const QString &field : group.required)
            if (isEmptyValue(options.value(field)))
                return field;
        // The sign-in values count only while mail is sent with authentication.
        if (qstrcmp(group.when, "EmailNewAlerts") == 0 &&
            options.value(QStringLiteral("EmailNewAlertsUseAuthentication")).toBool()) {
            // The password column holds only the marker or null, so an empty value here means no
            // password is set.
            for (const QString &field :
                 {QStringLiteral("EmailNewAlertsAuthUserName"), QStringLiteral("EmailNewAlertsAuthPassword")})
                if (isEmptyValue(options.value(field)))
                    return field;
        }
    }
    return {};
}

QString requiredValueMessage(const QString &key)
{
    return QStringLiteral("Field '%1' must have a value").arg(key);
}

} // namespace quorvex::store
