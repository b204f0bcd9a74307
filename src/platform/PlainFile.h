// Opening the files the platform reads (event logs, registry exports, message DLLs, the JSON
// files of a network folder, the secret store's files) only when they are plain files.
//
// A network folder is put together by hand from files collected elsewhere: a FIFO in a log's
// place would make an open or a read wait for a writer for ever, and a device (a link to
// /dev/zero, say) would never end. The open itself never blocks (O_NONBLOCK), and the check is
// made on the opened descriptor, so a file swapped for a pipe between a look and the open is
// caught too. Links are followed: a link to a plain file is fine.
//
// Thread safety: reentrant.
#pragma once

#include "platform/WinError.h"

#include <QFile>
#include <QString>

namespace quorvex::platform {

// Opens `path` read-only into `file` (closed first). ERROR_SUCCESS; ERROR_FILE_NOT_FOUND or
// ERROR_PATH_NOT_FOUND; ERROR_ACCESS_DENIED; or ERROR_OPEN_FAILED for anything that is not a
// plain file, with *why saying what it is ("is a pipe (FIFO), not a plain file"). *why never
// names the path: callers put it in front of their own message.
WinError openPlainFile(QFile &file, const QString &path, QString *why = nullptr);

// What a path is when it is not a plain file ("a folder", "a pipe (FIFO)", "a device", "a
// socket"), read from the file's mode as stat() gives it; empty for a plain file.
QString nonPlainFileKind(unsigned mode);

} // namespace quorvex::platform
