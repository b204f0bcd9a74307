/*
 * Maps administrative share paths of the form \\NAME\X$\rest onto files under the drives folder of
 * a machine in the network folder, then copies, deletes or tests files there. resolve is the
 * single gate: each operation passes its paths through it first. It sets the calling thread's last
 * error on success and on failure, so a caller that gets an empty string simply returns
 * lastError(). Paths without the leading double backslash pass through unchanged as local files.
 * Writes are refused on shares that the machine's JSON lists as read-only.
 */
#include "platform/FileShares.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

namespace quorvex::platform {

// Keeps the folder alive for the object's lifetime; every share lookup goes through it.
NetworkFileShares::NetworkFileShares(std::shared_ptr<const NetworkFolder> folder)
    : m_folder(std::move(folder))
{}

QString NetworkFileShares::resolve(QStringView path, bool forWriting)
{
    // Only a leading double backslash marks a share path; anything else, including a relative
    // path, is returned as it stands with success.
    if (!path.startsWith(u"\\\\")) {
        setLastError(ERROR_SUCCESS);
        return path.toString();
    }
    const auto split = splitDrivePath(path);
    // A path that cannot be split into server, drive and rest, or that has an empty server name,
    // is not a disk share path.
    if (!split || split->server.isEmpty()) {
        setLastError(
            ERROR_BAD_NET_NAME,
            QStringLiteral("%1 is not a path on a disk share (\\\\NAME\\C$\\…)").arg(path.toString()));
        return {};
    }
    QString error;
    const auto machine = m_folder->machine(split->server, &error);
    // A machine the folder cannot give, or one that does not answer pings, is unreachable; the
    // folder's own error text is preferred when it gave one.
    if (!machine || !machine->answersPing) {
        setLastError(ERROR_BAD_NETPATH,
                     error.isEmpty() ? QStringLiteral("The computer %1 cannot be reached").arg(split->server)
                                     : error);
        return {};
    }
    // The share name is the drive letter plus a dollar sign, e.g. drive C gives "C$".
    const QString share = QString(split->drive) + u'$';
    // The drive folder may be named in either case, e.g. drives/C or drives/c.
    if (!QFileInfo(machine->folder + QStringLiteral("/drives/") + split->drive).isDir() &&
        !QFileInfo(machine->folder + QStringLiteral("/drives/") + split->drive.toLower()).isDir()) {
        setLastError(ERROR_BAD_NET_NAME, QStringLiteral("%1 has no share %2").arg(machine->name, share));
        return {};
    }
    // Only writes consult the share list. A share missing from the list, or listed without
    // readOnly, is writable, and names compare case-insensitively, so "c$" matches "C$".
    if (forWriting) {
        for (const QJsonValue &v : machine->json.value(QLatin1String("shares")).toArray()) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("name")).toString().compare(share, Qt::CaseInsensitive) == 0 &&
                o.value(QLatin1String("readOnly")).toBool()) {
                setLastError(
                    ERROR_ACCESS_DENIED,
                    QStringLiteral("The share \\\\%1\\%2 cannot be written").arg(machine->name, share));
                return {};
            }
        }
    }
    // The rest is rebuilt as a drive path, e.g. C:\Windows\x.exe; an empty answer from drivePath
    // is reported as a path that leaves the drive.
    const QString file =
        m_folder->drivePath(*machine, QString(split->drive) + QStringLiteral(":\\") + split->rest);
    if (file.isEmpty()) {
        setLastError(ERROR_INVALID_NAME,
                     QStringLiteral("%1 leaves the drive of its share").arg(path.toString()));
        return {};
    }
    setLastError(ERROR_SUCCESS);
    return file;
}

WinError NetworkFileShares::copyFile(QStringView existing, QStringView target, bool failIfExists)
{
    // The source is resolved for reading and the target for writing before the source is checked,
    // so a read-only target reports ERROR_ACCESS_DENIED even when the source is missing.
    const QString from = resolve(existing, false);
    if (from.isEmpty())
        return lastError();
    const QString to = resolve(target, true);
    if (to.isEmpty())
        return lastError();
    if (!QFileInfo(from).isFile()) {
        setLastError(ERROR_FILE_NOT_FOUND, QStringLiteral("%1 is not there").arg(existing.toString()));
        return ERROR_FILE_NOT_FOUND;
    }
    const QFileInfo toInfo(to);
    // Without failIfExists an existing target is not an error: the rename below replaces it.
    if (toInfo.exists() && failIfExists) {
        setLastError(ERROR_FILE_EXISTS, QStringLiteral("%1 is there already").arg(target.toString()));
        return ERROR_FILE_EXISTS;
    }
    if (!QFileInfo(toInfo.path()).isDir()) {
        setLastError(ERROR_PATH_NOT_FOUND,
                     QStringLiteral("The folder of %1 is not there").arg(target.toString()));
        return ERROR_PATH_NOT_FOUND;
    }
    // The temporary file sits in the target's own folder so the rename stays on one file system,
    // and the UUID keeps concurrent copies into the same folder apart.
    const QString temporary = toInfo.path() + QStringLiteral("/.copy-") +
                              QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".tmp");
    // A failed copy removes any partial temporary file; when errno gives no error,
    // ERROR_WRITE_FAULT is reported instead.
    if (!QFile::copy(from, temporary)) {
        QFile::remove(temporary);
        const WinError e = setLastErrorFromErrno();
        setLastError(e == ERROR_SUCCESS ? ERROR_WRITE_FAULT : e,
                     QStringLiteral("%1 cannot be written").arg(target.toString()));
        return lastError();
    }
    // rename replaces an existing target in one step, so a reader sees either the old file or the
    // new one.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(to).constData()) != 0) {
        // errno is read before the cleanup so that the remove cannot change the reported error.
        const WinError e = setLastErrorFromErrno();
        QFile::remove(temporary);
        setLastError(e, QStringLiteral("%1 cannot be replaced").arg(target.toString()));
        return e;
    }
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

WinError NetworkFileShares::deleteFile(QStringView path)
{
    // Deleting is a write: a read-only share refuses it with ERROR_ACCESS_DENIED.
    const QString file = resolve(path, true);
    if (file.isEmpty())
        return lastError();
    if (!QFileInfo(file).isFile()) {
        setLastError(ERROR_FILE_NOT_FOUND, QStringLiteral("%1 is not there").arg(path.toString()));
        return ERROR_FILE_NOT_FOUND;
    }
    if (!QFile::remove(file)) {
        const WinError e = setLastErrorFromErrno();
        setLastError(e, QStringLiteral("%1 cannot be deleted").arg(path.toString()));
        return e;
    }
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

bool NetworkFileShares::fileExists(QStringView path)
{
    // Only regular files count. A folder, or any resolve failure, gives false, and the last error
    // stays as resolve set it.
    const QString file = resolve(path, false);
    return !file.isEmpty() && QFileInfo(file).isFile();
}

} // namespace quorvex::platform
