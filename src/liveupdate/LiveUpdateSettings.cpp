/*
 * Stores and loads the live update connection values in a QSettings group and keeps the HTTP
 * password in a secret store instead. A read checks the settings status first, fills missing
 * values from a default-constructed TLiveUpdateSettingsValues, then asks the store for the
 * password. A write puts the plain values, drops any HttpPassword entry, syncs and checks the
 * status, and only then stores or removes the password. The proxy access type is stored as one of
 * three names, and the proxy port stays text until proxyPortFromText turns it into a number.
 */
#include "liveupdate/LiveUpdateSettings.h"

#include "foundation/LogZul.h"
#include "platform/SecretStore.h"

#include <QRegularExpression>
#include <QSettings>

namespace quorvex::liveupdate {

namespace {

// Indexed by the ProxyAccessType value, so the order must match the enum: atPreconfig 0, atDirect
// 1, atUseProxy 2.
const char *const kAccessNames[] = {"atPreconfig", "atDirect", "atUseProxy"};

// Callers only reach this when the status is not NoError, so anything other than AccessError gets
// the format text.
QString statusText(QSettings::Status status)
{
    return status == QSettings::AccessError
               ? QStringLiteral("the settings file cannot be read or written")
               : QStringLiteral("the settings file is not in the expected format");
}

} // namespace

QString proxyAccessTypeName(ProxyAccessType type)
{
    // The value must be one of the three enum members, since it indexes kAccessNames directly.
    return QLatin1String(kAccessNames[int(type)]);
}

ProxyAccessType proxyAccessTypeFromName(const QString &name)
{
    // The comparison is exact and case-sensitive; an unknown or empty name falls through to
    // atPreconfig.
    for (int i = 0; i < 3; ++i)
        if (name == QLatin1String(kAccessNames[i]))
            return ProxyAccessType(i);
    return ProxyAccessType::atPreconfig;
}

int proxyPortFromText(const QString &text)
{
    if (text.isEmpty())
        return kDefaultProxyPort;
    // Any whitespace makes the text invalid before toInt is tried, so " 80" and "80 " are both
    // refused.
    bool ok = !text.contains(QRegularExpression(QStringLiteral("\\s")));
    // ok is either already false from the whitespace test or set by toInt; a failed parse leaves
    // port 0, which the next test catches through ok.
    const int port = ok ? text.toInt(&ok) : 0;
    if (!ok || port < 0 || port > 65535)
        RaiseError(
            QStringLiteral("'%1' is not a valid integer value for the proxy port: enter a number from 0 "
                           "to 65535, or nothing for 8080.")
                .arg(text));
    return port;
}

std::unique_ptr<QSettings> liveUpdateUserSettings()
{
    // Organisation and application name are both kSettingsVendor; the caller owns the returned
    // object.
    return std::make_unique<QSettings>(QSettings::UserScope, QLatin1String(kSettingsVendor),
                                       QLatin1String(kSettingsVendor));
}

bool readLiveUpdateSettings(QSettings &key, platform::SecretStore *secrets, TLiveUpdateSettingsValues &values,
                            QString *error)
{
    // A store that cannot be opened or parsed stops the read before anything in values is touched.
    if (key.status() != QSettings::NoError) {
        *error = statusText(key.status());
        return false;
    }
    const TLiveUpdateSettingsValues defaults;
    key.beginGroup(QLatin1String(kSettingsGroup));
    values.HttpUsername = key.value(QStringLiteral("HttpUsername"), defaults.HttpUsername).toString();
    values.ProxyAccess = proxyAccessTypeFromName(key.value(QStringLiteral("ProxyAccessType")).toString());
    values.ProxyByPass = key.value(QStringLiteral("ProxyByPass"), defaults.ProxyByPass).toString();
    values.ProxyPort = key.value(QStringLiteral("ProxyPort"), defaults.ProxyPort).toString();
    values.ProxyServer = key.value(QStringLiteral("ProxyServer"), defaults.ProxyServer).toString();
    key.endGroup();
    // Cleared first so that no stored password, or no store at all, leaves it empty instead of
    // keeping what values held before.
    values.HttpPassword.clear();
    if (secrets) {
        const platform::WinError result =
            secrets->lookup(QLatin1String(kHttpPasswordSecret), values.HttpPassword);
        // ERROR_NOT_FOUND means no password was stored and counts as success; any other error
        // fails the whole read, although the other values are already filled.
        if (result != platform::ERROR_SUCCESS && result != platform::ERROR_NOT_FOUND) {
            *error = QStringLiteral("the HTTP password cannot be read from the %1 (error %2)")
                         .arg(secrets->backendName())
                         .arg(result);
            return false;
        }
    }
    return true;
}

bool writeLiveUpdateSettings(QSettings &key, platform::SecretStore *secrets,
                             const TLiveUpdateSettingsValues &values, QString *error)
{
    key.beginGroup(QLatin1String(kSettingsGroup));
    key.setValue(QStringLiteral("HttpUsername"), values.HttpUsername);
    // Written by name, so it reads back through proxyAccessTypeFromName.
    key.setValue(QStringLiteral("ProxyAccessType"), proxyAccessTypeName(values.ProxyAccess));
    key.setValue(QStringLiteral("ProxyByPass"), values.ProxyByPass);
    key.setValue(QStringLiteral("ProxyPort"), values.ProxyPort);
    key.setValue(QStringLiteral("ProxyServer"), values.ProxyServer);
    // The password never lies in the settings file, not even from an older version.
    key.remove(QStringLiteral("HttpPassword"));
    key.endGroup();
    // sync writes to storage now, so the status checked next reflects this write; the password is
    // only handled once the file part succeeded.
    key.sync();
    if (key.status() != QSettings::NoError) {
        *error = statusText(key.status());
        return false;
    }
    // Without a store the password is not written anywhere.
    if (!secrets)
        return true;
    const QString name = QLatin1String(kHttpPasswordSecret);
    // An empty password deletes the stored secret; deleting one that never existed returns
    // ERROR_NOT_FOUND, which is accepted below.
    const platform::WinError result =
        values.HttpPassword.isEmpty() ? secrets->remove(name) : secrets->store(name, values.HttpPassword);
    if (result != platform::ERROR_SUCCESS && result != platform::ERROR_NOT_FOUND) {
        *error = QStringLiteral("the HTTP password cannot be kept in the %1 (error %2)")
                     .arg(secrets->backendName())
                     .arg(result);
        return false;
    }
    return true;
}

QString informationFileUrl(QSettings &key)
{
    key.beginGroup(QLatin1String(kSettingsGroup));
    // Read without a default, so a missing value gives an empty string.
    const QString url = key.value(QLatin1String(kInformationFileUrlValue)).toString();
    key.endGroup();
    return url;
}

bool setInformationFileUrl(QSettings &key, const QString &url, QString *error)
{
    key.beginGroup(QLatin1String(kSettingsGroup));
    key.setValue(QLatin1String(kInformationFileUrlValue), url);
    key.endGroup();
    // Synced at once so that a write failure shows up in the status.
    key.sync();
    if (key.status() != QSettings::NoError) {
        *error = statusText(key.status());
        return false;
    }
    return true;
}

} // namespace quorvex::liveupdate
