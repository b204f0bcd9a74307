// The settings row (table Options) declared once: each option's column, kind, value in a new
// settings row and allowed values, in the order of the Options page; typed access to the row; the
// rules that keep the values consistent (the agent's dependent switches); and the required values
// checked before the row is posted. The Options page and "quorvex-cli options" both use them.
//
// Thread safety: the declarations are constant and may be read from any thread; the functions
// work on a Table of the caller's thread.
#pragma once

#include "store/SessionDM.h"
#include "store/Table.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <optional>
#include <variant>

namespace quorvex::store {

// The settings row as typed values; a null column reads as false, 0 or an empty text.
struct OptionValues
{
    int pingTimeOut = 0;
    bool clearEventLogAfterRead = false;
    bool backupEventLogBeforeClear = false;
    QString backupFolder;
    bool useDCOMSvc = false;
    bool uninstallDCOMSvcOnDisconnect = false;
    bool removeDCOMSvcOnUninstall = false;
    bool autoUpdateFetchActive = false;
    int autoUpdateFetchInterval = 0;
    int autoUpdateFetchFrequency = 0;
    QString autoUpdateFetchProvider;
    QString autoUpdateFetchDomain;
    bool autoUpdateUpdateActive = false;
    int autoUpdateUpdateInterval = 0;
    int autoUpdateUpdateFreqency = 0;
    bool displayNewAlerts = false;
    bool emailNewAlerts = false;
    QString emailNewAlertsFrom;
    QString emailNewAlertsRecipient;
    QString emailNewAlertsSMTPServer;
    int emailNewAlertsAttachmentType = 0;
    bool emailNewAlertsUseAuthentication = false;
    QString emailNewAlertsAuthUserName;
    bool emailNewAlertsAuthPasswordSet = false; // the password itself is in the secret store only
    int emailNewAlertsPort = 0;
    int emailNewAlertsTimeOutInSecs = 0;
};

struct OptionDef
{
    enum class Kind {
        Boolean,
        Integer,  // within [minimum, maximum]
        Text,     // at most the column's width
        Lookup,   // an ID of `lookup`
        Password, // kept in the secret store; the row holds only kPasswordInSecretStore or null
    };
    using Member = std::variant<bool OptionValues::*, int OptionValues::*, QString OptionValues::*>;

    const char *key; // the column of Options
    Kind kind;
    Member member;
    QVariant newRow; // the value of a new settings row; null for none
    int minimum = 0;
    int maximum = 0;
    const QList<LookupItem> *lookup = nullptr;

    QString name() const { return QString::fromLatin1(key); }
};

// Every option, in the order of the Options page's rows.
const QList<OptionDef> &optionDefs();
// The option of that column, without regard to case; null when there is none.
const OptionDef *findOption(QStringView key);

// The values of the current row (its edit buffer included).
OptionValues readOptions(const Table &options);
// The values of a new settings row.
OptionValues newRowOptions();
// Sets every column from the values (not the password's) in the row's edit buffer, which must be
// in Insert or Edit state.
void writeOptions(Table &options, const OptionValues &values);
// Sets the values of a new settings row in its buffer (the row rule of TSessionDM).
void initOptionsRow(Table &options);

// Text given for an option (a command-line argument) as the value its column takes: "yes",
// "no", "true", "false", "on", "off", "1", "0" for a switch; a whole number within the range;
// a lookup entry by its text or its number; any text without line breaks or control characters
// that fits the column ("" clears it). Nullopt, with *error saying what is allowed, when the text
// is none of these. Not for the password, which is never given as text here.
std::optional<QVariant> parseOptionValue(const OptionDef &option, const QString &text, QString *error);
// A value as "options list" shows it: yes/no, numbers, a lookup entry as "1 (minutes)", the
// password only as whether it is set.
QString optionValueText(const OptionDef &option, const QVariant &value);

// After an option was set to value in the edit buffer: the agent's removal needs its
// uninstall, which needs the agent, so switching one of them off switches off what depends on it.
void applyDependentOptions(Table &options, const QString &key, const QVariant &value);

// The column of the first required option that is null or empty in the row (its edit buffer
// included), in the order they are checked; empty when every required value is there. While
// backups are on: BackupFolder; while the automatic update is on: its interval and unit; while
// the automatic fetch is on: its interval, unit, provider and domain; while mail is on: From,
// Recipient, SMTP Server, and with authentication the user name and password.
QString missingRequiredOption(const Table &options);
// "Field '<column>' must have a value".
QString requiredValueMessage(const QString &key);

} // namespace quorvex::store
