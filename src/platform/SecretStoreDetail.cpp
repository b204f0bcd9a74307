/*
 * Implements the helpers both secret store backends share: wiping buffers with OPENSSL_cleanse,
 * closing owned descriptors, and recording failures as the thread's last error.
 */
#include "platform/SecretStoreDetail.h"

#include <openssl/crypto.h>
#include <unistd.h>

namespace quorvex::platform::secretstore {

void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void FileDescriptor::reset(int fd)
{
    // A negative value means nothing is held, so reset() with -1 empties the object.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

WinError fail(WinError code, const QString &detail)
{
    setLastError(code, detail);
    return code;
}

WinError invalidName()
{
    return fail(ERROR_INVALID_PARAMETER, QStringLiteral("A secret needs a name"));
}

} // namespace quorvex::platform::secretstore
