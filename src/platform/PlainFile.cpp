/*
 * Opens a path read-only into a QFile only when the opened descriptor is a regular file, turning
 * failures into Windows error codes and an optional text reason. openPlainFile opens with
 * O_NONBLOCK so a FIFO cannot stall the open. It then checks the mode with fstat on that same
 * descriptor, clears O_NONBLOCK, and hands the descriptor to the QFile. nonPlainFileKind supplies
 * the wording for anything that is not regular.
 */
#include "platform/PlainFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvex::platform {

QString nonPlainFileKind(unsigned mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a pipe (FIFO)");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("something else");
}

WinError openPlainFile(QFile &file, const QString &path, QString *why)
{
    // Stores the text only when the caller passed a pointer, so every failure path can set it and
    // return in one expression.
    auto failed = [why](WinError code, const QString &text) {
        if (why)
            *why = text;
        return code;
    };
    // Closing first means a QFile that was already open is released even when this open fails.
    file.close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        const WinError code = err == ENOENT                   ? ERROR_FILE_NOT_FOUND
                              : err == ENOTDIR                ? ERROR_PATH_NOT_FOUND
                              : err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED
                                                              : winErrorFromErrno(err);
        return failed(code, QString::fromLocal8Bit(std::strerror(err)));
    }
    struct stat st
    {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return failed(winErrorFromErrno(err), QString::fromLocal8Bit(std::strerror(err)));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed(ERROR_OPEN_FAILED,
                      QStringLiteral("is %1, not a plain file").arg(nonPlainFileKind(st.st_mode)));
    }
    // Plain files never block; reads need not know about O_NONBLOCK.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // After success the QFile closes the descriptor itself (AutoCloseHandle); only when
    // QFile::open fails is it closed here.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return failed(ERROR_OPEN_FAILED, file.errorString());
    }
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
