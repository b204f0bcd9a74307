/*
 * Exposes the platform profile lookups as C functions: each exported function hands its arguments
 * and the matching quorvex::platform function to answer(), which checks the arguments, converts
 * the texts between UTF-8 and QString, and copies the result into the caller's buffer.
 */
#include "ProfileExports.h"

#include "platform/ProfilePaths.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QString>
#include <cstring>

namespace {

using Lookup = bool (*)(const QString &, const QString &, QString &);

bool answer(Lookup lookup, const char *machineName, const char *sid, char *path, std::size_t pathSize)
{
    namespace p = quorvex::platform;
    if (path && pathSize > 0)
        path[0] = '\0';
    if (!sid || !path || pathSize == 0) {
        p::setLastError(p::ERROR_INVALID_PARAMETER);
        return false;
    }
    QString result;
    if (!lookup(QString::fromUtf8(machineName ? machineName : ""), QString::fromUtf8(sid), result))
        return false;
    const QByteArray bytes = result.toUtf8();
    // The NUL needs a byte of its own: a 10-byte path needs pathSize 11, and with 10 the path
    // stays empty from the first step.
    if (std::size_t(bytes.size()) >= pathSize) {
        p::setLastError(p::ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(path, bytes.constData(), std::size_t(bytes.size()) + 1);
    return true;
}

} // namespace

extern "C" bool ZulGetProfilesDirectory(const char *machineName, const char *sid, char *path,
                                        std::size_t pathSize)
{
    return answer(&quorvex::platform::ZulGetProfilesDirectory, machineName, sid, path, pathSize);
}

extern "C" bool ZulGetProfileImagePath(const char *machineName, const char *sid, char *path,
                                       std::size_t pathSize)
{
    return answer(&quorvex::platform::ZulGetProfileImagePath, machineName, sid, path, pathSize);
}
