// The live update connection settings: six values as the user typed them, kept per user under
// "Software\Velmoray\LiveUpdateSettings" (on this system the group "LiveUpdateSettings" of the
// per-user settings of organisation and application "Velmoray"), and their conversion into what
// the updater uses.
//
// The HTTP password is not kept there: it goes to the secret store under kHttpPasswordSecret, and
// the registry value "HttpPassword" is never written. The address of the version information
// file is a value of the same key ("InformationFileUrl"); no server is built in.
//
// Thread safety: plain values; the functions that read and write storage may run on any thread,
// but the secret store may block (see platform/SecretStore.h).
#pragma once

#include <QString>
#include <memory>

class QSettings;

namespace quorvex::platform {
class SecretStore;
}

namespace quorvex::liveupdate {

inline constexpr char kSettingsVendor[] = "Velmoray";
inline constexpr char kSettingsGroup[] = "LiveUpdateSettings";
inline constexpr char kSettingsRegistryPath[] = "HKEY_CURRENT_USER\\Software\\Velmoray\\LiveUpdateSettings";
inline constexpr char kHttpPasswordSecret[] = "LiveUpdate/HttpPassword";
inline constexpr char kInformationFileUrlValue[] = "InformationFileUrl";

// The three proxy access types, by index and by the name stored.
enum class ProxyAccessType {
    atPreconfig = 0,
    atDirect = 1,
    atUseProxy = 2
};
QString proxyAccessTypeName(ProxyAccessType type);
// The type of a stored name; anything else is atPreconfig.
ProxyAccessType proxyAccessTypeFromName(const QString &name);

inline constexpr int kDefaultProxyPort = 8080;

// The six values as text, as the window holds them.
struct TLiveUpdateSettingsValues
{
    QString HttpUsername;
    QString HttpPassword;
    ProxyAccessType ProxyAccess = ProxyAccessType::atPreconfig;
    QString ProxyByPass = QStringLiteral("127.0.0.1;");
    QString ProxyPort = QStringLiteral("8080");
    QString ProxyServer;

    bool operator==(const TLiveUpdateSettingsValues &) const = default;
};

// What the updater connects with.
struct TConnectionSettings
{
    QString HttpUsername;
    QString HttpPassword;
    ProxyAccessType ProxyAccess = ProxyAccessType::atPreconfig;
    QString ProxyByPass = QStringLiteral("127.0.0.1;");
    int ProxyPort = kDefaultProxyPort;
    QString ProxyServer;

    bool operator==(const TConnectionSettings &) const = default;
};

// The port of a text: empty is 8080; anything but a number from 0 to 65535 raises
// EErrorMessageException saying so.
int proxyPortFromText(const QString &text);

// The per-user key "Software\Velmoray".
std::unique_ptr<QSettings> liveUpdateUserSettings();

// Reads the values under "LiveUpdateSettings" with the defaults for what is missing; the
// password from the store (none stored: empty). False when the settings cannot be read; the
// reason in *error.
bool readLiveUpdateSettings(QSettings &key, platform::SecretStore *secrets, TLiveUpdateSettingsValues &values,
                            QString *error);
// Writes the values (the password into the store, removed there when empty). False with the
// reason in *error when any part could not be written.
bool writeLiveUpdateSettings(QSettings &key, platform::SecretStore *secrets,
                             const TLiveUpdateSettingsValues &values, QString *error);

// The address of the version information file (empty when none is set).
QString informationFileUrl(QSettings &key);
bool setInformationFileUrl(QSettings &key, const QString &url, QString *error);

} // namespace quorvex::liveupdate
