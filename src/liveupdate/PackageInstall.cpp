/*
 * Unpacks an update zip with libzip into a staging folder beside the program folder and swaps it
 * in. installPackage drives the sequence: recover a cut-off earlier install, unpack, move the
 * program folder's entries that the package lacks into staging while noting each name in a list
 * file, swap the two folders with renameat2 RENAME_EXCHANGE, keep the old one as the previous
 * folder, and run the start check. When the check fails, the folders swap back and the carried
 * entries return. The carried list is the only state shared between runs and lets the next install
 * undo one that stopped midway.
 */
#include "liveupdate/PackageInstall.h"

#include "foundation/LogZul.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace quorvex::liveupdate {

namespace {

// One deleter for both libzip handles: the read-only archive is discarded, not written back, and
// an entry is closed.
struct ZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

bool fail(QString *error, const QString &text)
{
    *error = text;
    return false;
}

// The entry's path below the folder, or empty when it would leave it.
QString safeRelativePath(const QString &name)
{
    // Refused outright: an absolute path, any backslash and any NUL, so only '/'-separated
    // relative names get through.
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
        return {};
    QString path = name;
    // A trailing slash marks a folder entry; dropping it keeps the split from yielding an empty
    // last part, so "Data/" becomes "Data".
    if (path.endsWith(u'/'))
        path.chop(1);
    // Every part must be a real name: "a//b", "./a" and "a/../b" all give empty, which the caller
    // treats as refused.
    for (const QString &part : path.split(u'/'))
        if (part.isEmpty() || part == u"." || part == u"..")
            return {};
    return path;
}

bool exchangeFolders(const QString &a, const QString &b, QString *error)
{
    const QByteArray pa = QFile::encodeName(a), pb = QFile::encodeName(b);
    // RENAME_EXCHANGE swaps both paths in one step, so the program folder's name always points to
    // one complete version; both paths must exist.
    if (::renameat2(AT_FDCWD, pa.constData(), AT_FDCWD, pb.constData(), RENAME_EXCHANGE) == 0)
        return true;
    return fail(error, QStringLiteral("%1 and %2 could not trade places: %3.")
                           .arg(a, b, QString::fromLocal8Bit(std::strerror(errno))));
}

bool moveEntry(const QString &from, const QString &to)
{
    // rename(2) moves without copying and only succeeds within one file system; staging and
    // previous are made beside the program folder.
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The names of the entries moved from the program folder into a new version's folder, written
// before each move: an install that was cut off midway is undone from it by the next one.
constexpr char kCarriedList[] = ".quorvane-carried";

bool noteCarried(const QString &staging, const QString &entry)
{
    // Appended and flushed before the move it records, so an install cut off right after the move
    // still finds the name in the list.
    QFile list(staging + u'/' + QLatin1String(kCarriedList));
    return list.open(QIODevice::Append) && list.write(entry.toUtf8() + '\n') > 0 && list.flush();
}

// Puts back into the program folder what an install cut off before its switch had moved out.
void recoverCutOffInstall(const QString &staging, const QString &folder)
{
    QFile list(staging + u'/' + QLatin1String(kCarriedList));
    // No list means no earlier install was cut off after moving entries, and nothing is done.
    if (!list.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : list.readAll().split('\n')) {
        const QString entry = QString::fromUtf8(line);
        // A name with '/' is not a top-level entry and is skipped, as is one already present in
        // the program folder, which must not be overwritten.
        if (entry.isEmpty() || entry.contains(u'/') || QFileInfo::exists(folder + u'/' + entry))
            continue;
        // A name noted but never moved is absent from staging and simply skipped.
        if (QFileInfo::exists(staging + u'/' + entry) &&
            !moveEntry(staging + u'/' + entry, folder + u'/' + entry))
            WriteLogLine(TLogLevel::Error,
                         QStringLiteral("Live update: %1 could not be moved back").arg(entry), staging,
                         folder);
    }
}

bool startCheckPasses(const QString &folder, const QString &version, const TInstallTarget &target,
                      QString *why)
{
    // An empty startCheck turns the check off, and it always passes.
    if (target.startCheck.isEmpty())
        return true;
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The program is taken from inside the folder, which after the swap holds the new version.
    process.start(folder + u'/' + target.startCheck.first(), target.startCheck.mid(1));
    // The same timeout bounds the start and, separately, the run, so the worst case is about twice
    // startTimeoutMs plus five seconds for the kill.
    if (!process.waitForStarted(target.startTimeoutMs)) {
        *why = QStringLiteral("it could not be started (%1)").arg(process.errorString());
        return false;
    }
    if (!process.waitForFinished(target.startTimeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        *why = QStringLiteral("it did not end within %1 seconds").arg(target.startTimeoutMs / 1000);
        return false;
    }
    // Read after the exit; stdout and stderr are merged, so a version printed on either counts.
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *why = QStringLiteral("it ended with status %1").arg(process.exitCode());
        return false;
    }
    if (!output.split(QRegularExpression(QStringLiteral("\\s+"))).contains(version)) {
        *why = QStringLiteral("it reports \"%1\" instead of version %2").arg(output.left(80), version);
        return false;
    }
    return true;
}

} // namespace

bool unpackPackage(const QString &zipFile, const QString &folder, QString *error)
{
    int code = 0;
    // ZIP_CHECKCONS has libzip check the archive's consistency on open, so a damaged central
    // directory fails here.
    std::unique_ptr<zip_t, ZipCloser> archive(
        zip_open(QFile::encodeName(zipFile).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    // On failure zip_open gives only an error code, turned into text through a temporary
    // zip_error_t.
    if (!archive) {
        zip_error_t zerror;
        zip_error_init_with_code(&zerror, code);
        const QString reason = QString::fromUtf8(zip_error_strerror(&zerror));
        zip_error_fini(&zerror);
        return fail(error, QStringLiteral("The package is not a readable zip archive: %1.").arg(reason));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    qint64 total = 0;
    const QDir root(folder);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        // An entry whose name cannot be read cannot be placed and refuses the whole package.
        if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
            return fail(error, QStringLiteral("The package's entry %1 cannot be read.").arg(i));
        const QString name = QString::fromUtf8(st.name);
        const QString path = safeRelativePath(name);
        if (path.isEmpty())
            return fail(error,
                        QStringLiteral("The package holds the path \"%1\", which leads outside the program "
                                       "folder.")
                            .arg(name.left(200)));
        // Only entries made on Unix carry a mode, in the high 16 bits of the external attributes;
        // others get mode 0, treated as a regular file unless the name ends in '/'.
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive.get(), zip_uint64_t(i), 0, &opsys, &attributes);
        const mode_t mode = opsys == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;
        // Symbolic links, devices, FIFOs and sockets are refused; mode 0 passes because nothing is
        // known about it.
        if (S_ISLNK(mode) || (mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode)))
            return fail(
                error,
                QStringLiteral("The package holds \"%1\", which is not a plain file or folder.").arg(name));
        // mkpath succeeds when the folder already exists, so a folder listed twice or after its
        // own files is accepted.
        if (name.endsWith(u'/') || S_ISDIR(mode)) {
            if (!root.mkpath(path))
                return fail(error, QStringLiteral("The folder %1 cannot be made.").arg(root.filePath(path)));
            continue;
        }
        // The total uses the sizes the entries declare: two entries of 3 GiB fail at the second, 6
        // GiB being above 4 GiB.
        total += qint64(st.size);
        if (total > kMaxUnpackedBytes)
            return fail(error, QStringLiteral("The package unpacks to more than 4 GiB."));
        // Parent folders are made even when the archive lists no folder entry for them.
        if (!root.mkpath(QFileInfo(path).path()))
            return fail(error, QStringLiteral("The folder of %1 cannot be made.").arg(root.filePath(path)));
        std::unique_ptr<zip_file_t, ZipCloser> entry(zip_fopen_index(archive.get(), zip_uint64_t(i), 0));
        QFile out(root.filePath(path));
        if (!entry)
            return fail(error, QStringLiteral("The package's file \"%1\" cannot be read: %2.")
                                   .arg(name, QString::fromUtf8(zip_strerror(archive.get()))));
        // An existing file means a duplicate entry name, which is refused so the first copy is not
        // overwritten.
        if (out.exists() || !out.open(QIODevice::WriteOnly))
            return fail(error,
                        QStringLiteral("%1 cannot be written: %2.").arg(out.fileName(), out.errorString()));
        char buffer[65536];
        qint64 written = 0;
        for (;;) {
            const zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
            if (got < 0)
                return fail(error, QStringLiteral("The package's file \"%1\" is damaged: %2.")
                                       .arg(name, QString::fromUtf8(zip_file_strerror(entry.get()))));
            if (got == 0)
                break;
            written += got;
            // Data beyond the entry's declared size fails it, so the sizes that fed the 4 GiB
            // total also bound what is written.
            if (written > qint64(st.size) || out.write(buffer, got) != got)
                return fail(
                    error,
                    QStringLiteral("%1 cannot be written: %2.").arg(out.fileName(), out.errorString()));
        }
        // Only the owner execute bit of the stored mode is looked at: an executable entry gets
        // 0755, every other file 0644.
        const bool executable = (mode & S_IXUSR) != 0;
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                           QFileDevice::ReadOther |
                           (executable ? QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther
                                       : QFileDevice::Permissions()));
        // Write errors still buffered in QFile show up at flush; the file closes when out leaves
        // scope.
        if (!out.flush())
            return fail(error,
                        QStringLiteral("%1 cannot be written: %2.").arg(out.fileName(), out.errorString()));
    }
    return true;
}

TInstallResult installPackage(const QString &zipFile, const QString &version, const TInstallTarget &target)
{
    TInstallResult result;
    const QFileInfo program(target.programFolder);
    if (!program.isDir()) {
        result.message = QStringLiteral("The program folder %1 does not exist.").arg(target.programFolder);
        return result;
    }
    // The canonical path resolves links, so parent and name are those of the real folder: /opt/app
    // gives staging /opt/.app.update-<version> and previous /opt/.app.previous.
    const QString folder = program.canonicalFilePath();
    const QString parent = QFileInfo(folder).path();
    const QString name = QFileInfo(folder).fileName();
    const QString staging = parent + QStringLiteral("/.%1.update-%2").arg(name, version);
    const QString previous = parent + QStringLiteral("/.%1.previous").arg(name);
    // A folder left by an install that was cut off may hold the user's data: it goes back first.
    recoverCutOffInstall(staging, folder);
    // What remains of an earlier attempt at the same version is removed only after its carried
    // entries went back.
    QDir(staging).removeRecursively();
    // A list left in the program folder by a swap whose cleanup did not run would otherwise be
    // carried over the new staging list and replace it.
    QFile::remove(folder + u'/' + QLatin1String(kCarriedList));
    if (!QDir().mkpath(staging)) {
        result.message =
            QStringLiteral("The folder %1 cannot be made beside the program folder.").arg(staging);
        return result;
    }
    QString error;
    // A failed unpack leaves staging half filled; nothing has been moved into it yet, so it is
    // removed whole.
    if (!unpackPackage(zipFile, staging, &error)) {
        QDir(staging).removeRecursively();
        result.message = error;
        return result;
    }
    // A list brought by the package would mix its names with the installer's own and mislead a
    // later recovery.
    if (QFileInfo::exists(staging + u'/' + QLatin1String(kCarriedList))) {
        QDir(staging).removeRecursively();
        result.message = QStringLiteral("The package holds \"%1\", a name the installer keeps for itself.")
                             .arg(QLatin1String(kCarriedList));
        return result;
    }
    // Checked before anything is moved, so a package without the start program fails with the
    // program folder untouched.
    if (!target.startCheck.isEmpty() && !QFileInfo(staging + u'/' + target.startCheck.first()).isFile()) {
        QDir(staging).removeRecursively();
        result.message = QStringLiteral("The package holds no %1.").arg(target.startCheck.first());
        return result;
    }

    // What the program folder holds beyond the program (data, settings, logs) goes along.
    QStringList carried;
    // Whether every carried entry is back; a folder still holding some is never removed.
    const auto restoreCarried = [&](const QString &from, const QString &to) {
        // Every entry is tried even after one fails, so as much as possible gets back.
        bool all = true;
        for (const QString &entry : std::as_const(carried))
            if (!moveEntry(from + u'/' + entry, to + u'/' + entry)) {
                all = false;
                WriteLogLine(TLogLevel::Error,
                             QStringLiteral("Live update: %1 could not be moved back").arg(entry), from, to);
            }
        return all;
    };
    // Hidden and system entries are included so that dot files are carried too.
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        // Entries the package also holds are not carried: the new version's copy wins, and the old
        // one stays with the old version.
        if (QFileInfo::exists(staging + u'/' + entry.fileName()))
            continue;
        // The name is noted before the move; when either step fails, the entries moved so far go
        // back, and staging is removed only when all of them did.
        if (!noteCarried(staging, entry.fileName()) ||
            !moveEntry(entry.filePath(), staging + u'/' + entry.fileName())) {
            result.message = QStringLiteral("%1 could not be moved to the new version: %2.")
                                 .arg(entry.filePath(), QString::fromLocal8Bit(std::strerror(errno)));
            if (restoreCarried(staging, folder))
                QDir(staging).removeRecursively();
            return result;
        }
        // Only names actually moved enter carried, so a rollback tries exactly those.
        carried << entry.fileName();
    }
    // After this swap the program folder's path holds the new version and staging holds the old
    // one.
    if (!exchangeFolders(staging, folder, &error)) {
        if (restoreCarried(staging, folder))
            QDir(staging).removeRecursively();
        result.message = error;
        return result;
    }
    // staging now holds the old version: keep it as the one to go back to.
    QDir(previous).removeRecursively();
    // When the rename to previous fails, the old version stays under the staging name and the
    // rollback uses it from there.
    const QString old = moveEntry(staging, previous) ? previous : staging;

    QString why;
    if (startCheckPasses(folder, version, target, &why)) {
        // The list travelled with the swap into the program folder; removing it marks the install
        // as finished.
        QFile::remove(folder + u'/' + QLatin1String(kCarriedList));
        result.installed = true;
        WriteLogLine(TLogLevel::Info, QStringLiteral("Live update: version %1 installed").arg(version),
                     folder);
        return result;
    }
    // Swapping back gives the program folder the old version again, and old gets the new version
    // together with the carried entries.
    if (!exchangeFolders(old, folder, &error)) {
        result.message =
            QStringLiteral("Version %1 did not start (%2) and the previous version could not be put "
                           "back: %3 It is kept in %4.")
                .arg(version, why, error, old);
        return result;
    }
    // The carried entries go from the new version back into the restored folder; old and the list
    // are removed only when all of them made it back.
    if (restoreCarried(old, folder)) {
        QFile::remove(folder + u'/' + QLatin1String(kCarriedList));
        QDir(old).removeRecursively();
    }
    result.rolledBack = true;
    result.message =
        QStringLiteral("Version %1 did not start (%2): the previous version was put back.").arg(version, why);
    return result;
}

} // namespace quorvex::liveupdate
