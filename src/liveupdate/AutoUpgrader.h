// TAutoUpgrader: the live update of the program, without windows. It holds the connection
// settings that ApplySettings gives it and the address of the version information file, and
// offers the two halves of an update: the check (fetch and read the information file, compare
// its version with the running one) and the upgrade (download the package with resume, verify
// its size, SHA-256 and release signature, install it with a roll-back when the new version does
// not start). Each ends in one of the events the program shows (eventMessage()).
//
// A package that fails verification is deleted and never unpacked. Downgrades and the same
// version are never installed.
//
// Ownership and thread safety: the object belongs to the GUI thread (or the command line's main
// thread) and is only configured there; check() and upgrade() are static and work on a copy of
// the setup (setup()), so a worker thread can run them while the settings change.
#pragma once

#include "liveupdate/HttpTransfer.h"
#include "liveupdate/LiveUpdateSettings.h"
#include "liveupdate/PackageInstall.h"
#include "liveupdate/VersionInfo.h"

#include <QString>
#include <atomic>
#include <functional>

namespace quorvex::liveupdate {

enum class TUpdateEvent {
    UpdateAvailable, // a check found a newer version (not an end: the upgrade question follows)
    Installed,       // the new version is installed; it runs from the next start
    Aborted,
    ConnectionLost,
    HostUnreachable,
    NoInformationFile,
    NoUpdateAvailable,
    Failed, // refused or failed for the reason in detail; the installed program is unchanged
};

struct TUpdateOutcome
{
    TUpdateEvent event = TUpdateEvent::Failed;
    QString detail; // the reason, for the log and for Failed
    TVersionInfo info;
};

// A message as the program shows it: text (lines separated by '\n'), caption, whether an error.
struct TUpdateMessage
{
    QString text;
    QString caption;
    bool error = false;
};
TUpdateMessage eventMessage(TUpdateEvent event, const QString &detail = {});

// Everything one check or upgrade needs, copied from the component.
struct TUpdateSetup
{
    TConnectionSettings connection;
    QString informationFileUrl;
    QString currentVersion;
    QByteArray publicKey;
    TransferOptions transfer;
    TInstallTarget target;
};

class TAutoUpgrader
{
public:
    TAutoUpgrader();

    // The properties ApplySettings sets, one by one.
    void setHttpUsername(const QString &user) { m_setup.connection.HttpUsername = user; }
    void setHttpPassword(const QString &password) { m_setup.connection.HttpPassword = password; }
    void setProxyAccessType(ProxyAccessType type) { m_setup.connection.ProxyAccess = type; }
    void setProxyByPass(const QString &bypass) { m_setup.connection.ProxyByPass = bypass; }
    void setProxyPort(int port) { m_setup.connection.ProxyPort = port; }
    void setProxyServer(const QString &server) { m_setup.connection.ProxyServer = server; }
    const TConnectionSettings &connection() const { return m_setup.connection; }

    void setInformationFileUrl(const QString &url) { m_setup.informationFileUrl = url; }
    // The running version (default: this program's) and the key packages must be signed with
    // (default: the release key); tests give their own.
    void setCurrentVersion(const QString &version) { m_setup.currentVersion = version; }
    void setPublicKey(const QByteArray &key) { m_setup.publicKey = key; }
    void setTransferOptions(const TransferOptions &options) { m_setup.transfer = options; }
    void setInstallTarget(const TInstallTarget &target) { m_setup.target = target; }

    const TUpdateSetup &setup() const { return m_setup; }

    // Fetches the information file: UpdateAvailable (with info), NoUpdateAvailable or a failure.
    static TUpdateOutcome check(const TUpdateSetup &setup);
    // Downloads, verifies and installs what check() found. progress(done, total) may cancel
    // (Aborted) by returning false.
    static TUpdateOutcome upgrade(const TUpdateSetup &setup, const TVersionInfo &info,
                                  const std::function<bool(qint64, qint64)> &progress = {});

    // Where the package is downloaded: a folder beside the program folder.
    static QString downloadFolder(const TInstallTarget &target);

private:
    TUpdateSetup m_setup;
};

} // namespace quorvex::liveupdate
