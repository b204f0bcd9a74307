/*
 * Answers profile-folder lookups from the registry service of platform(). ZulGetProfileImagePath
 * connects to HKEY_LOCAL_MACHINE of the computer and reads ProfileImagePath under the SID's
 * ProfileList key. For this computer it expands that text with the system-information service; for
 * another, expandRemote expands it with the variables remoteEnvironment reads over the same
 * connection. ZulGetProfilesDirectory cuts the last component off that result. Each failure
 * records its code through setLastError before returning false.
 */
#include "platform/ProfilePaths.h"

#include "platform/Platform.h"
#include "platform/RegistryService.h"
#include "platform/SystemInfo.h"
#include "platform/WinError.h"

#include <QList>
#include <optional>
#include <utility>

namespace quorvex::platform {

namespace {

// Ends with a backslash so the SID can be appended directly to form the key path.
const QString kProfileList = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\");
const QString kNtCurrentVersion = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
const QString kSessionEnvironment =
    QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
// Windows' limit on an environment value; an expansion growing past it never ends.
constexpr qsizetype kMaxExpandedLength = 32767;
// A variable naming itself ("%A%" for A) keeps the length; this many replacements end it.
constexpr int kMaxReplacements = 1024;

using Variables = QList<std::pair<QString, QString>>;

// Linear scan where the first match wins, so a later entry with the same name is never seen; the
// result points into vars.
const QString *findVariable(const Variables &vars, QStringView name)
{
    for (const auto &[n, v] : vars)
        if (QStringView(n).compare(name, Qt::CaseInsensitive) == 0)
            return &v;
    return nullptr;
}

// The system environment of a computer from its registry: unexpanded values.
Variables remoteEnvironment(RegistryApi &api, RegHandle root)
{
    Variables vars;
    // One handle variable serves both opens; each RegKeyRef wraps it right after its open
    // succeeds.
    RegHandle handle = 0;
    if (api.openKey(root, kSessionEnvironment, KEY_READ, handle) == ERROR_SUCCESS) {
        const RegKeyRef key(api, handle);
        QString name;
        std::uint32_t type = 0;
        // Enumeration stops at the first index that does not return ERROR_SUCCESS, whether that is
        // the end of the list or an error; types other than REG_SZ and REG_EXPAND_SZ are skipped.
        for (std::uint32_t i = 0; api.enumValue(key.get(), i, name, &type, nullptr) == ERROR_SUCCESS; ++i) {
            QString text;
            if ((type == REG_SZ || type == REG_EXPAND_SZ) &&
                readString(api, key.get(), name, text) == ERROR_SUCCESS)
                vars.append({name, text});
        }
    }
    if (!findVariable(vars, u"SystemRoot") &&
        api.openKey(root, kNtCurrentVersion, KEY_READ, handle) == ERROR_SUCCESS) {
        const RegKeyRef key(api, handle);
        QString systemRoot;
        if (readString(api, key.get(), u"SystemRoot", systemRoot) == ERROR_SUCCESS && !systemRoot.isEmpty())
            vars.append({QStringLiteral("SystemRoot"), systemRoot});
    }
    const QString *systemRoot = findVariable(vars, u"SystemRoot");
    // SystemDrive is derived only from a SystemRoot that starts with a drive letter: "C:\Windows"
    // gives "C:".
    if (!findVariable(vars, u"SystemDrive") && systemRoot && systemRoot->size() >= 2 &&
        systemRoot->at(1) == u':')
        vars.append({QStringLiteral("SystemDrive"), systemRoot->left(2)});
    return vars;
}

// Replaces %NAME% references until none is left; nullopt (1008 recorded) for an unknown name.
std::optional<QString> expandRemote(QString text, const Variables &vars)
{
    qsizetype from = 0;
    for (int replaced = 0;; ++replaced) {
        // Example: "%SystemRoot%\Profiles" with SystemRoot "C:\Windows" gives open 0 and close 11,
        // so the name is "SystemRoot" and the text becomes "C:\Windows\Profiles". The next search
        // from 0 finds no '%', so the text is returned. A lone '%' with no partner also ends the
        // loop and stays in the text.
        const qsizetype open = text.indexOf(u'%', from);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'%', open + 1);
        if (close < 0)
            return text;
        const QStringView name = QStringView(text).mid(open + 1, close - open - 1);
        const QString *value = findVariable(vars, name);
        if (!value) {
            setLastError(
                ERROR_NO_TOKEN,
                QStringLiteral("The computer's environment has no variable %1.").arg(name.toString()));
            return std::nullopt;
        }
        text.replace(open, close - open + 1, *value);
        // replaced counts from 0, so the count check fails on the 1025th replacement; the length
        // check runs after the value is already in text.
        if (text.size() > kMaxExpandedLength || replaced >= kMaxReplacements) {
            setLastError(
                ERROR_NO_TOKEN,
                QStringLiteral("The computer's environment variables refer to each other without end."));
            return std::nullopt;
        }
        // The value is searched again, so that the variables it names are expanded too.
        from = open;
    }
}

// Records the code for the calling thread and returns false, so each failing step can return
// fail(code) directly.
bool fail(WinError code)
{
    setLastError(code);
    return false;
}

} // namespace

bool ZulGetProfileImagePath(const QString &machineName, const QString &sid, QString &path)
{
    path.clear();
    RegistryApi *api = platform().registry.get();
    if (!api)
        return fail(ERROR_NOT_READY);
    // Any non-empty name takes the remote path, even one naming this computer; "PC" becomes
    // "\\PC", while "\\PC" stays as it is.
    const bool remote = !machineName.isEmpty();
    const QString machine = !remote || machineName.startsWith(QLatin1String("\\\\"))
                                ? machineName
                                : QStringLiteral("\\\\") + machineName;

    RegHandle handle = 0;
    WinError error = api->connect(machine, RegRoot::LocalMachine, handle);
    if (error != ERROR_SUCCESS)
        return fail(error);
    const RegKeyRef root(*api, handle);
    error = api->openKey(root.get(), kProfileList + sid, KEY_READ, handle);
    if (error != ERROR_SUCCESS)
        return fail(error);
    const RegKeyRef key(*api, handle);
    QString raw;
    error = readString(*api, key.get(), u"ProfileImagePath", raw);
    if (error != ERROR_SUCCESS)
        return fail(error);

    if (!remote) {
        SystemInfoApi *system = platform().system.get();
        if (!system)
            return fail(ERROR_NOT_READY);
        path = system->expandEnvironmentStrings(raw);
        return true;
    }
    // root is still open here because remoteEnvironment reads SystemRoot and the session
    // environment over the same connection as the profile key.
    std::optional<QString> expanded = expandRemote(raw, remoteEnvironment(*api, root.get()));
    if (!expanded)
        return false;
    path = std::move(*expanded);
    return true;
}

bool ZulGetProfilesDirectory(const QString &machineName, const QString &sid, QString &path)
{
    if (!ZulGetProfileImagePath(machineName, sid, path))
        return false;
    // Example: "C:\Users\demo" gives "C:\Users"; "C:\demo" gives "C:" and then "C:\"; a path with
    // no backslash becomes empty, and the call still returns true.
    const qsizetype slash = path.lastIndexOf(u'\\');
    path.truncate(slash < 0 ? 0 : slash);
    // A profile in a drive's root keeps the root: "C:\".
    if (path.size() == 2 && path.at(1) == u':')
        path += u'\\';
    return true;
}

} // namespace quorvex::platform
