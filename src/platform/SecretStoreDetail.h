// What the two secret store backends share: buffers that are wiped, descriptors that close
// themselves, and the error record. Internal to the secret store (SecretStore.h).
#pragma once

#include "platform/WinError.h"

#include <QByteArray>
#include <QString>

#include <utility>

namespace quorvex::platform::secretstore {

inline const char *const kApplicationName = "Quorvane";

// Overwrites a buffer that held a secret or the key. The buffers given here are never shared
// (each was made for its purpose), so data() does not detach into a copy.
void wipe(QByteArray &bytes);

// A byte buffer that is wiped when it goes out of scope.
struct SecretBytes
{
    QByteArray bytes;
    SecretBytes() = default;
    explicit SecretBytes(QByteArray b)
        : bytes(std::move(b))
    {}
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    ~SecretBytes() { wipe(bytes); }
};

// A file descriptor closed when the object goes.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {}
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1);

private:
    int m_fd;
};

// Records the code with its detail as the last error and returns it.
WinError fail(WinError code, const QString &detail);
WinError invalidName();

} // namespace quorvex::platform::secretstore
