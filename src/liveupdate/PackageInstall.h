// Installs a verified package: a zip archive of the program folder's files.
//
// The archive is unpacked into a new folder beside the program folder (".<name>.update-<version>"),
// refusing any entry whose path leaves that folder, any link and more than kMaxUnpackedBytes. The
// program folder's own entries the package does not carry (Data, Network, Settings.ini, the log
// files…) are moved into the new folder; then the two folders trade places in one atomic rename,
// and the old version stays beside as ".<name>.previous". The new version's start check runs
// (startCheck in the program folder, which must end normally and print the new version); when it
// does not, the folders trade places back and the moved entries return, so the old version runs
// as before.
//
// Thread safety: one install per program folder at a time; blocks for the whole install (the
// start check may take up to startTimeoutMs).
#pragma once

#include <QString>
#include <QStringList>

namespace quorvex::liveupdate {

inline constexpr qint64 kMaxUnpackedBytes = qint64(4) << 30;

struct TInstallTarget
{
    QString programFolder;
    // The program run after the switch, relative to the program folder, and its arguments.
    QStringList startCheck = {QStringLiteral("quorvex-cli"), QStringLiteral("--version")};
    int startTimeoutMs = 30000;
};

struct TInstallResult
{
    bool installed = false;
    bool rolledBack = false; // the new version was switched to, failed to start and was undone
    QString message;         // why not, for a person
};

// Unpacks a zip archive into an empty folder; false with the reason when an entry is refused or
// cannot be written (the folder's content is then undefined: the caller removes it).
bool unpackPackage(const QString &zipFile, const QString &folder, QString *error);

TInstallResult installPackage(const QString &zipFile, const QString &version, const TInstallTarget &target);

} // namespace quorvex::liveupdate
