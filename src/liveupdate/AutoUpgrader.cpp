/*
 * Runs the two halves of a live update and turns each result into one TUpdateOutcome. check()
 * fetches the version information file into memory, parses it and compares its version with the
 * running one. upgrade() downloads the package into a per-version file beside the program folder,
 * verifies it and installs it. Transfer failures are mapped to events through eventOf(), and
 * eventMessage() turns any event into the text, caption and error flag the program shows. Both
 * entry points read only the TUpdateSetup they are given, so they share no state with the
 * TAutoUpgrader that built it.
 */
#include "liveupdate/AutoUpgrader.h"

#include "foundation/LogZul.h"
#include "foundation/Version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace quorvex::liveupdate {

namespace {

// Builds a failure outcome with an empty TVersionInfo; any non-empty detail is also written to the
// log at error level, so callers never log it themselves.
TUpdateOutcome outcome(TUpdateEvent event, const QString &detail = {})
{
    if (!detail.isEmpty())
        WriteLogLine(TLogLevel::Error, QStringLiteral("Live update: %1").arg(detail));
    return {event, detail, {}};
}

// Only HostUnreachable, ConnectionLost and Cancelled get their own events; NotFound, TooLarge,
// Other and any later value all become Failed, which upgrade() relies on to decide what to delete.
TUpdateEvent eventOf(TransferFailure failure)
{
    switch (failure) {
    case TransferFailure::HostUnreachable:
        return TUpdateEvent::HostUnreachable;
    case TransferFailure::ConnectionLost:
        return TUpdateEvent::ConnectionLost;
    case TransferFailure::Cancelled:
        return TUpdateEvent::Aborted;
    default:
        return TUpdateEvent::Failed;
    }
}

} // namespace

TUpdateMessage eventMessage(TUpdateEvent event, const QString &detail)
{
    // Joins the given lines with '\n'; the empty strings in the lists below become blank lines in
    // the shown text.
    const auto lines = [](std::initializer_list<QString> l) { return QStringList(l).join(u'\n'); };
    switch (event) {
    case TUpdateEvent::Aborted:
        return {lines({"Live Update Aborted", "", "You can update the program at any time from the",
                       "Live Update menu inside the program.", ""}),
                QStringLiteral("Live Update Aborted"), false};
    case TUpdateEvent::ConnectionLost:
        return {lines({"Connection Lost", "", "No connection to Live Update server",
                       "please try again later.", ""}),
                QStringLiteral("Connection Lost"), true};
    case TUpdateEvent::HostUnreachable:
        return {lines({"Live Update Server - Unreachable", "", "Failed to connect to Live Update server",
                       "please try again later.", ""}),
                QStringLiteral("Live Update Server Unreachable"), true};
    case TUpdateEvent::NoInformationFile:
        return {lines({"No Information File Found.", "",
                       "Failed to locate version info file for this program", "please try again later.", ""}),
                QStringLiteral("No Information File Found"), true};
    case TUpdateEvent::NoUpdateAvailable:
        return {lines({"No Update Available.", "", "Currently you are using the latest",
                       "version of the the program.", ""}),
                QStringLiteral("No Update Available"), false};
    case TUpdateEvent::Installed:
        return {
            lines({"Live Update Installed", "", detail, "It runs from the next start of the program.", ""}),
            QStringLiteral("Live Update Installed"), false};
    // UpdateAvailable has no message of its own and falls through to the failure text, like
    // Failed; detail is used only here and for Installed.
    case TUpdateEvent::UpdateAvailable:
    case TUpdateEvent::Failed:
        break;
    }
    return {lines({"Live Update Failed", "", detail, "The installed program was not changed.", ""}),
            QStringLiteral("Live Update Failed"), true};
}

// Defaults the setup to this build's version, the release key and the folder of the running
// executable; the setters in the header can replace each of them.
TAutoUpgrader::TAutoUpgrader()
{
    m_setup.currentVersion = QString::fromLatin1(kVersion);
    m_setup.publicKey = releasePublicKey();
    m_setup.target.programFolder = QCoreApplication::applicationDirPath();
}

// Takes the parent of the program folder and prefixes the folder name with a dot, e.g. "/opt/app"
// gives "/opt/.app.download".
QString TAutoUpgrader::downloadFolder(const TInstallTarget &target)
{
    const QFileInfo folder(target.programFolder);
    return folder.absolutePath() + QStringLiteral("/.%1.download").arg(folder.fileName());
}

TUpdateOutcome TAutoUpgrader::check(const TUpdateSetup &setup)
{
    const QUrl url(setup.informationFileUrl);
    // An empty address gets its own message, checked before the scheme test so it is not reported
    // as an invalid URL.
    if (setup.informationFileUrl.isEmpty())
        return outcome(TUpdateEvent::Failed,
                       QStringLiteral("No address of the version information file is set: set it with "
                                      "'quorvex-cli update check --url URL --save-url'."));
    // Only http and https are accepted; a valid address is shown without its user info, an invalid
    // one only by its first 200 characters.
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        return outcome(TUpdateEvent::Failed,
                       QStringLiteral("\"%1\" is not an http or https address of a version information file.")
                           .arg(url.isValid() ? url.toString(QUrl::RemoveUserInfo)
                                              : setup.informationFileUrl.left(200)));
    QByteArray body;
    const TransferResult fetched = fetchToMemory(setup.informationFileUrl, setup.connection,
                                                 kMaxInformationFileBytes, body, setup.transfer);
    // Any HTTP error status reported as NotFound ends as NoInformationFile, not as a generic
    // failure.
    if (fetched.failure == TransferFailure::NotFound)
        return outcome(TUpdateEvent::NoInformationFile, fetched.message);
    if (fetched.failure == TransferFailure::TooLarge)
        return outcome(TUpdateEvent::Failed,
                       QStringLiteral("The version information file is larger than 64 KiB: it is not one."));
    if (fetched.failure != TransferFailure::None)
        return outcome(eventOf(fetched.failure), fetched.message);
    TUpdateOutcome result;
    QString error;
    if (!parseVersionInfo(body, setup.informationFileUrl, result.info, &error))
        return outcome(TUpdateEvent::Failed, error);
    // Only a positive comparison counts as an update; an offered version equal to or below the
    // running one gives NoUpdateAvailable.
    result.event = compareVersions(result.info.version, setup.currentVersion) > 0
                       ? TUpdateEvent::UpdateAvailable
                       : TUpdateEvent::NoUpdateAvailable;
    return result;
}

TUpdateOutcome TAutoUpgrader::upgrade(const TUpdateSetup &setup, const TVersionInfo &info,
                                      const std::function<bool(qint64, qint64)> &progress)
{
    // Checked again because info may come from anywhere, not only from check(); this keeps
    // downgrades and reinstalls of the same version out.
    if (compareVersions(info.version, setup.currentVersion) <= 0)
        return outcome(TUpdateEvent::Failed,
                       QStringLiteral("Version %1 is not newer than the installed %2: it is "
                                      "not installed.")
                           .arg(info.version, setup.currentVersion));
    const QString folder = downloadFolder(setup.target);
    if (!QDir().mkpath(folder))
        return outcome(
            TUpdateEvent::Failed,
            QStringLiteral("The download folder %1 cannot be made beside the program folder.").arg(folder));
    // One file per version, so that a download stopped midway resumes and another version's does not.
    const QString file = folder + QStringLiteral("/quorvane-%1.zip").arg(info.version);
    const TransferResult downloaded =
        downloadToFile(info.packageUrl, setup.connection, file, info.size, progress, setup.transfer);
    // What broke off is kept to resume; a wrong or refused package is not.
    const TUpdateEvent downloadEvent = eventOf(downloaded.failure);
    // Failures that map to Failed (not found, too large, other) delete the partial file and the
    // folder; rmdir only removes the folder once it is empty.
    if (downloaded.failure != TransferFailure::None && downloadEvent == TUpdateEvent::Failed) {
        QFile::remove(file);
        QDir().rmdir(folder);
        return outcome(TUpdateEvent::Failed, downloaded.message);
    }
    // Lost connection, unreachable host and cancellation keep the partial file, so the next
    // upgrade of the same version resumes from its size.
    if (downloaded.failure != TransferFailure::None)
        return outcome(downloadEvent, downloaded.message);
    QString error;
    // Verification comes before any unpacking; a refused package is deleted at once.
    const bool verified = verifyPackage(file, info, setup.publicKey, &error);
    if (!verified) {
        QFile::remove(file);
        QDir().rmdir(folder);
        return outcome(
            TUpdateEvent::Failed,
            QStringLiteral("The package of version %1 was refused and deleted: %2").arg(info.version, error));
    }
    // The package is removed after installing, whether the install succeeded or failed, so a
    // failed install starts a fresh download next time.
    const TInstallResult installed = installPackage(file, info.version, setup.target);
    QFile::remove(file);
    QDir().rmdir(folder);
    if (!installed.installed)
        return outcome(TUpdateEvent::Failed, installed.message);
    return {TUpdateEvent::Installed, QStringLiteral("Version %1 is installed.").arg(info.version), info};
}

} // namespace quorvex::liveupdate
