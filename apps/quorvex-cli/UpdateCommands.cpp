// "update": the live update of an installation without a display, as the window's "&Live Update"
// menu does it. The command itself is the consent: install does not ask.
//
//   update check   [--url URL [--save-url]]
//   update install [--url URL [--save-url]] [--folder DIR]
#include "CliApplication.h"

#include "foundation/LogZul.h"
#include "foundation/Version.h"
#include "liveupdate/AutoUpgrader.h"
#include "liveupdate/LiveUpdateSettings.h"
#include "platform/SecretStore.h"
#include "reporting/TextEscape.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>

namespace quorvex::cli {

namespace {

namespace lu = quorvex::liveupdate;
using reporting::terminalSafe;

// Writes the usage text to the given stream and flushes it, so the help is out before runUpdate
// returns kExitOk; both help paths pass out().
void printUpdateHelp(QTextStream &s, const QString &program)
{
    s << "Usage: " << program << " update (check | install) [options]\n"
      << "\n"
      << "Checks the update server for a newer version of the programs, and installs it: the\n"
      << "package is installed only when its size, SHA-256 checksum and signature with the\n"
      << "project's release key are right; a new version that does not start is rolled back.\n"
      << "The connection settings are those of the window's \"Live Update\" settings.\n"
      << "\n"
      << "Commands:\n"
      << "  check      Say whether a newer version is available.\n"
      << "  install    Download, verify and install a newer version, when there is one.\n"
      << "\n"
      << "Options:\n"
      << "  --url URL      The address of the version information file (http or https); without\n"
      << "                 it, the address saved before.\n"
      << "  --save-url     Keep --url as the address for later checks (here and in the window).\n"
      << "  --folder DIR   install: the installation to update (default: the folder of this program).\n"
      << "\n"
      << "Exit status: 0 up to date or installed, 1 the check or install failed, 2 usage error.\n";
    s.flush();
}

// Names the "update" command and points at "update --help"; the message is written as given, so
// callers wrap anything the user typed in terminalSafe(). The kExitUsage it returns is returned
// directly by the caller.
int usageError(const QString &program, const QString &message)
{
    err() << program << " update: " << message << " Run '" << program << " update --help'.\n";
    err().flush();
    return kExitUsage;
}

// The message is escaped because it may carry texts from the server, the settings or an exception;
// returning kExitError lets callers write "return failed(...)".
int failed(const QString &program, const QString &message)
{
    err() << program << " update: " << terminalSafe(message) << '\n';
    err().flush();
    return kExitError;
}

// The event as one line (its first), with the reason after it.
QString eventLine(const lu::TUpdateOutcome &outcome)
{
    // For example, a message "Download failed\nCheck the proxy." with detail "timeout" gives
    // "Download failed: timeout"; with an empty detail only "Download failed".
    const QString first = lu::eventMessage(outcome.event, outcome.detail).text.section(u'\n', 0, 0);
    if (outcome.detail.isEmpty())
        return first;
    return first + QStringLiteral(": ") + outcome.detail;
}

// The connection settings as the window applies them; false after writing why not.
bool applySettings(lu::TAutoUpgrader &upgrader, QSettings &key, const QString &program)
{
    // The secret store is held here and passed as a raw pointer, so it lives only for the read
    // below; a null store is passed on as null.
    std::unique_ptr<platform::SecretStore> secrets = platform::openSecretStore();
    lu::TLiveUpdateSettingsValues values;
    QString error;
    if (!lu::readLiveUpdateSettings(key, secrets.get(), values, &error)) {
        failed(program, QStringLiteral("Unable to read settings from %1: %2.")
                            .arg(QLatin1String(lu::kSettingsRegistryPath), error));
        return false;
    }
    // Any setter that throws Exception ends the run with its message marked as coming from the
    // connection settings, before any network access.
    try {
        upgrader.setHttpUsername(values.HttpUsername);
        upgrader.setHttpPassword(values.HttpPassword);
        upgrader.setProxyAccessType(values.ProxyAccess);
        upgrader.setProxyByPass(values.ProxyByPass);
        upgrader.setProxyPort(lu::proxyPortFromText(values.ProxyPort));
        upgrader.setProxyServer(values.ProxyServer);
    } catch (const Exception &e) {
        failed(program, e.message() + QStringLiteral(" (Live Update connection settings)"));
        return false;
    }
    return true;
}

int runUpdate(const QStringList &arguments, const QString &program)
{
    // A copy, because takeFirst removes the subcommand.
    QStringList args = arguments;
    if (args.isEmpty())
        return usageError(program, QStringLiteral("Say what to do: check or install."));
    const QString sub = args.takeFirst();
    // Help is answered before the subcommand is checked, so "update --help" needs no check or
    // install.
    if (sub == u"-h" || sub == u"--help") {
        printUpdateHelp(out(), program);
        return kExitOk;
    }
    if (sub != u"check" && sub != u"install")
        return usageError(program, QStringLiteral("Unknown command '%1'.").arg(terminalSafe(sub)));
    QString url, folder;
    bool saveUrl = false;
    // Options are read in order and only in the "--name VALUE" form. "--url" and "--folder" take
    // the next argument only when one follows, and "--folder" only for install. A help option
    // anywhere wins, even after others.
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == u"-h" || a == u"--help") {
            printUpdateHelp(out(), program);
            return kExitOk;
        }
        if (a == u"--save-url") {
            saveUrl = true;
            continue;
        }
        if (a == u"--url" && i + 1 < args.size()) {
            url = args[++i];
            continue;
        }
        if (a == u"--folder" && sub == u"install" && i + 1 < args.size()) {
            folder = args[++i];
            continue;
        }
        // Anything else ends as a usage error naming it: "--url=URL", a trailing "--url" with no
        // value, or "check --folder DIR".
        return usageError(program, QStringLiteral("Unexpected '%1'.").arg(terminalSafe(a)));
    }
    if (saveUrl && url.isEmpty())
        return usageError(program, QStringLiteral("--save-url needs --url URL."));

    // The same settings store is read by applySettings and written by --save-url.
    const std::unique_ptr<QSettings> key = lu::liveUpdateUserSettings();
    lu::TAutoUpgrader upgrader;
    if (!applySettings(upgrader, *key, program))
        return kExitError;
    QString error;
    // The address is saved before the check, so it stays saved even when the check then fails.
    if (saveUrl && !lu::setInformationFileUrl(*key, url, &error))
        return failed(program, QStringLiteral("The address cannot be saved: %1.").arg(error));
    // Without --url the saved address is used; a given --url is used whether or not it is saved.
    upgrader.setInformationFileUrl(url.isEmpty() ? lu::informationFileUrl(*key) : url);
    // Only programFolder of the upgrader's current target is replaced. A relative DIR is resolved
    // against the working directory, so the final message names it in full.
    if (!folder.isEmpty()) {
        if (!QFileInfo(folder).isDir())
            return failed(program, QStringLiteral("The installation folder %1 does not exist.").arg(folder));
        lu::TInstallTarget target = upgrader.setup().target;
        target.programFolder = QFileInfo(folder).absoluteFilePath();
        upgrader.setInstallTarget(target);
    }

    // install starts with the same check and reuses its version information, without asking the
    // server twice.
    const lu::TUpdateOutcome checked = lu::TAutoUpgrader::check(upgrader.setup());
    if (checked.event == lu::TUpdateEvent::NoUpdateAvailable) {
        out() << "No Update Available.\n";
        out().flush();
        return kExitOk;
    }
    // Any event other than the two answers above, e.g. a failed download of the information file,
    // is a failure printed as one line.
    if (checked.event != lu::TUpdateEvent::UpdateAvailable)
        return failed(program, eventLine(checked));
    const lu::TVersionInfo &info = checked.info;
    // The C locale keeps the text independent of the user's locale; 1572864 bytes give "1.5 MiB".
    const QString size = QLocale::c().formattedDataSize(info.size, 1);
    if (sub == u"check") {
        out() << terminalSafe(QStringLiteral("Version %1 is available (%2, %3); this is %4.")
                                  .arg(info.version, info.date, size, QString::fromLatin1(kVersion)))
              << '\n';
        // The server's message is cut to 300 characters and escaped, since it comes from the
        // network.
        if (!info.message.isEmpty())
            out() << terminalSafe(info.message.left(300)) << '\n';
        out().flush();
        return kExitOk;
    }
    out() << terminalSafe(QStringLiteral("Downloading version %1 (%2)...").arg(info.version, size)) << '\n';
    out().flush();
    // The info passed is the one from the check, so the version installed is the one announced
    // above.
    const lu::TUpdateOutcome installed = lu::TAutoUpgrader::upgrade(upgrader.setup(), info);
    if (installed.event != lu::TUpdateEvent::Installed)
        return failed(program, eventLine(installed));
    // The folder is read back from setup(), so it is either the --folder path or the upgrader's
    // default target.
    out() << terminalSafe(QStringLiteral("Version %1 is installed in %2; it runs from the next start.")
                              .arg(info.version, upgrader.setup().target.programFolder))
          << '\n';
    out().flush();
    return kExitOk;
}

} // namespace

// The name, the one-line summary and the handler by which the command table finds runUpdate.
Command updateCommand()
{
    return {QStringLiteral("update"), QStringLiteral("Check for and install a newer version of the programs"),
            runUpdate};
}

} // namespace quorvex::cli
