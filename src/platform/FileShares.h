// The administrative disk shares of the computers of a network folder: \\NAME\C$\… is the file
// drives/C/… of that computer (CopyFile, DeleteFile, GetFileAttributes through the share).
//
// A share answers only for a computer that is in the folder and answers pings
// (ERROR_BAD_NETPATH otherwise) and for a drive the computer has (ERROR_BAD_NET_NAME). A path
// that would leave the drive is ERROR_INVALID_NAME. machine.json may list the share
// ("shares": [{"name": "C$", "readOnly": true}]): writes through a read-only share fail with
// ERROR_ACCESS_DENIED. A source or target without "\\" is a file of this Linux machine.
//
// Thread safety: every member may be called from any thread. A copy writes a new file beside
// the target and renames it over, so a reader never sees half a program.
#pragma once

#include "platform/NetworkFolder.h"
#include "platform/WinError.h"

#include <QString>
#include <QStringView>
#include <memory>

namespace quorvex::platform {

class NetworkFileShares
{
public:
    explicit NetworkFileShares(std::shared_ptr<const NetworkFolder> folder);

    // CopyFile: ERROR_FILE_EXISTS when failIfExists and the target is there; the copy keeps the
    // source's permissions (a program stays runnable).
    WinError copyFile(QStringView existing, QStringView target, bool failIfExists);
    // DeleteFile: ERROR_FILE_NOT_FOUND when it is not there.
    WinError deleteFile(QStringView path);
    bool fileExists(QStringView path);

    // The Linux file a share path names, or empty with the calling thread's last error set.
    QString resolve(QStringView path, bool forWriting);

private:
    std::shared_ptr<const NetworkFolder> m_folder;
};

} // namespace quorvex::platform
