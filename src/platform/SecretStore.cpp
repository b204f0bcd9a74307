#include "platform/SecretStore.h"

#include "platform/PlainFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <libsecret/secret.h>

namespace quorvex::platform {

namespace {

constexpr int KeySize = 32;
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
constexpr char EntryVersion = 1;
// Passwords are short; the cap keeps every length an int for OpenSSL.
constexpr qsizetype MaxSecretBytes = 1 << 20;

const char *const KeyFileName = "secret.key";
const char *const SecretsFileName = "secrets.json";
const char *const LockFileName = "secrets.lock";
const char *const ApplicationName = "Quorvane";

// Overwrites a buffer that held a secret or the key. The buffers given here are never shared
// (each was made for its purpose), so data() does not detach into a copy.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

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
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

WinError failErrno(int err, const QString &path, const QString &what)
{
    const WinError code = winErrorFromErrno(err);
    setLastError(code, QStringLiteral("%1: %2: %3").arg(path, what, QString::fromLocal8Bit(strerror(err))));
    return code;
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

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool readAll(int fd, char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// A rename is durable only once its folder is synced.
void syncFolder(const QString &folder)
{
    const FileDescriptor dir(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

// ---- the folder and its lock ------------------------------------------------------------------

WinError ensureFolder(const QString &folder)
{
    const QByteArray native = nativePath(folder);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return ERROR_SUCCESS;
    if (errno != ENOENT)
        return failErrno(errno, folder, QStringLiteral("cannot create the folder"));
    // Only the last level holds secrets; the levels above it are ordinary folders.
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return fail(ERROR_PATH_NOT_FOUND, QStringLiteral("%1: cannot create the folder").arg(parent));
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return ERROR_SUCCESS;
    return failErrno(errno, folder, QStringLiteral("cannot create the folder"));
}

// Holds the folder's flock; other processes and other store objects on the folder wait for it.
class FolderLock
{
public:
    WinError acquire(const QString &folder, bool exclusive)
    {
        const QString path = folder + QLatin1Char('/') + QLatin1String(LockFileName);
        m_fd.reset(::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (m_fd.get() < 0)
            return failErrno(errno, path, QStringLiteral("cannot open the lock file"));
        while (::flock(m_fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR)
                return failErrno(errno, path, QStringLiteral("cannot lock"));
        }
        return ERROR_SUCCESS;
    }

private:
    FileDescriptor m_fd; // closing it releases the lock
};

// ---- the key file -----------------------------------------------------------------------------

// Reads the 32-byte key, refusing a file that is not private to the user. ERROR_FILE_NOT_FOUND
// (without a detail) when there is none.
WinError readKey(const QString &path, SecretBytes &key)
{
    // Not blocking: a pipe in the key's place is refused below instead of waited on.
    const FileDescriptor fd(
        ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return ERROR_FILE_NOT_FOUND;
        if (errno == ELOOP)
            return fail(ERROR_ACCESS_DENIED,
                        QStringLiteral("%1 is a symbolic link; the key file must be a plain file of your own")
                            .arg(path));
        return failErrno(errno, path, QStringLiteral("cannot open the key file"));
    }
    struct stat st
    {};
    if (::fstat(fd.get(), &st) != 0)
        return failErrno(errno, path, QStringLiteral("cannot read the key file's owner and mode"));
    if (!S_ISREG(st.st_mode))
        return fail(ERROR_ACCESS_DENIED,
                    QStringLiteral("%1 is not a plain file; the key file must be a plain file of your own")
                        .arg(path));
    if (st.st_uid != ::geteuid())
        return fail(ERROR_ACCESS_DENIED,
                    QStringLiteral("%1 belongs to another user (uid %2); the key file must be "
                                   "your own: remove it to make a new one (your secrets are lost)")
                        .arg(path)
                        .arg(st.st_uid));
    if ((st.st_mode & 077) != 0)
        return fail(
            ERROR_ACCESS_DENIED,
            QStringLiteral("%1 can be read by other users (mode %2); make it private with \"chmod 600 %1\"")
                .arg(path, QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
    if (st.st_size != KeySize)
        return fail(ERROR_INVALID_DATA,
                    QStringLiteral("%1 holds %2 bytes where a key has %3; it is not our key file")
                        .arg(path)
                        .arg(st.st_size)
                        .arg(KeySize));
    key.bytes = QByteArray(KeySize, Qt::Uninitialized);
    if (!readAll(fd.get(), key.bytes.data(), KeySize))
        return failErrno(errno, path, QStringLiteral("cannot read the key file"));
    return ERROR_SUCCESS;
}

// Makes a new random key file; called under the folder's exclusive lock.
WinError createKey(const QString &folder, const QString &path, SecretBytes &key)
{
    key.bytes = QByteArray(KeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.bytes.data()), KeySize) != 1)
        return fail(ERROR_GEN_FAILURE, QStringLiteral("%1: no random bytes for a new key").arg(path));
    const QByteArray native = nativePath(path);
    FileDescriptor fd(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return failErrno(errno, path, QStringLiteral("cannot create the key file"));
    // The umask may only take bits away; fchmod makes the mode exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), key.bytes.constData(), KeySize) ||
        ::fsync(fd.get()) != 0) {
        const int err = errno;
        fd.reset();
        ::unlink(native.constData());
        return failErrno(err, path, QStringLiteral("cannot write the key file"));
    }
    fd.reset();
    syncFolder(folder);
    return ERROR_SUCCESS;
}

// ---- the secrets file -------------------------------------------------------------------------

WinError readSecrets(const QString &path, QJsonObject &secrets)
{
    secrets = {};
    QFile file;
    QString why;
    switch (openPlainFile(file, path, &why)) {
    case ERROR_SUCCESS:
        break;
    case ERROR_FILE_NOT_FOUND:
        return ERROR_SUCCESS;
    case ERROR_OPEN_FAILED:
        return fail(ERROR_ACCESS_DENIED, QStringLiteral("%1 %2").arg(path, why));
    default:
        return fail(ERROR_ACCESS_DENIED, QStringLiteral("%1: cannot open: %2").arg(path, why));
    }
    const QByteArray text = file.readAll();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(ERROR_INVALID_DATA, QStringLiteral("%1: not valid JSON at offset %2: %3")
                                            .arg(path)
                                            .arg(parseError.offset)
                                            .arg(parseError.errorString()));
    if (!doc.isObject())
        return fail(ERROR_INVALID_DATA, QStringLiteral("%1: holds no object of names and secrets").arg(path));
    secrets = doc.object();
    return ERROR_SUCCESS;
}

// Replaces the secrets file at once: a reader sees the old file or the new, never a part.
WinError writeSecrets(const QString &folder, const QString &path, const QJsonObject &secrets)
{
    const QByteArray text = QJsonDocument(secrets).toJson(QJsonDocument::Indented);
    const QString tempPath = path + QStringLiteral(".tmp");
    const QByteArray nativeTemp = nativePath(tempPath);
    // A temp file left by a crash is ours; we hold the exclusive lock.
    ::unlink(nativeTemp.constData());
    FileDescriptor fd(
        ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return failErrno(errno, tempPath, QStringLiteral("cannot create"));
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), text.constData(), text.size()) ||
        ::fsync(fd.get()) != 0) {
        const int err = errno;
        fd.reset();
        ::unlink(nativeTemp.constData());
        return failErrno(err, tempPath, QStringLiteral("cannot write"));
    }
    fd.reset();
    if (::rename(nativeTemp.constData(), nativePath(path).constData()) != 0) {
        const int err = errno;
        ::unlink(nativeTemp.constData());
        return failErrno(err, path, QStringLiteral("cannot replace"));
    }
    syncFolder(folder);
    return ERROR_SUCCESS;
}

// ---- sealing an entry -------------------------------------------------------------------------

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// The version byte and the name are authenticated with the ciphertext: an entry copied to
// another name, or relabelled as another version, fails to open.
QByteArray associatedData(const QString &name)
{
    return QByteArray(1, EntryVersion) + name.toUtf8();
}

const unsigned char *bytesOf(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

// version | nonce | ciphertext | tag
bool seal(const QByteArray &key, const QString &name, const QByteArray &plain, QByteArray &entry)
{
    const QByteArray aad = associatedData(name);
    entry = QByteArray(1 + NonceSize + plain.size() + TagSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(entry.data());
    out[0] = EntryVersion;
    unsigned char *nonce = out + 1;
    unsigned char *cipher = nonce + NonceSize;
    unsigned char *tag = cipher + plain.size();
    if (RAND_bytes(nonce, NonceSize) != 1)
        return false;
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
           EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), nonce) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
           EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), cipher + len, &finalLen) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag) == 1;
}

enum class OpenResult {
    Opened,
    Malformed,
    Rejected
};

OpenResult unseal(const QByteArray &key, const QString &name, const QByteArray &entry, SecretBytes &plain)
{
    if (entry.size() < 1 + NonceSize + TagSize || entry.size() > 1 + NonceSize + MaxSecretBytes + TagSize ||
        entry.at(0) != EntryVersion)
        return OpenResult::Malformed;
    const QByteArray aad = associatedData(name);
    const auto *in = bytesOf(entry);
    const unsigned char *nonce = in + 1;
    const unsigned char *cipher = nonce + NonceSize;
    const int cipherSize = static_cast<int>(entry.size()) - 1 - NonceSize - TagSize;
    // EVP_CTRL_GCM_SET_TAG takes a non-const pointer but only reads it.
    QByteArray tag(reinterpret_cast<const char *>(cipher + cipherSize), TagSize);
    plain.bytes = QByteArray(cipherSize, Qt::Uninitialized);
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), nonce) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(plain.bytes.data()), &len, cipher,
                          cipherSize) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(plain.bytes.data()) + len,
                            &finalLen) == 1;
    if (!ok) {
        wipe(plain.bytes);
        return OpenResult::Rejected;
    }
    return OpenResult::Opened;
}

// ---- the keyring ------------------------------------------------------------------------------

// Cancels a GLib call when it has not finished within the timeout, so that a bus or service
// that accepts a connection but never answers cannot hang the caller. The timer thread sleeps
// in poll() on an eventfd that finish() signals: plain descriptors, which ThreadSanitizer
// follows, where a timed condition variable wait of libstdc++ 12 would look like a race.
class CancelAfter
{
public:
    CancelAfter(GCancellable *cancellable, std::chrono::milliseconds timeout)
        : m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        if (m_wake.get() < 0)
            return; // no timer then; the call still ends when the bus answers or closes
        m_thread = std::thread([this, cancellable, timeout] {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd wake{m_wake.get(), POLLIN, 0};
                const int ready = left.count() > 0
                                      ? ::poll(&wake, 1,
                                               static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                                   left.count(), INT_MAX)))
                                      : 0;
                if (ready > 0)
                    return;
                if (ready == 0) {
                    m_fired.store(true);
                    g_cancellable_cancel(cancellable);
                    return;
                }
                if (errno != EINTR)
                    return;
            }
        });
    }
    CancelAfter(const CancelAfter &) = delete;
    CancelAfter &operator=(const CancelAfter &) = delete;
    ~CancelAfter() { finish(); }

    // Stops the timer; true when it had already cancelled the call.
    bool finish()
    {
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
            m_thread.join();
        }
        return m_fired.load();
    }

private:
    FileDescriptor m_wake;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

template <typename T> struct GObjectDeleter
{
    void operator()(T *object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorHolder
{
    GError *error = nullptr;
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder &) = delete;
    GErrorHolder &operator=(const GErrorHolder &) = delete;
    ~GErrorHolder() { g_clear_error(&error); }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

// The session bus as GLib finds it, but never by starting one: the variable, else the
// per-user socket systemd provides.
QByteArray sessionBusAddress()
{
    const QByteArray fromEnvironment = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return {};
    const QByteArray socketPath = runtimeDir + "/bus";
    struct stat st
    {};
    if (::stat(socketPath.constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return "unix:path=" + socketPath;
}

const char *const SecretServiceName = "org.freedesktop.secrets";

WinError keyringFailure(const GErrorHolder &error, bool timedOut, const QString &what)
{
    WinError code = ERROR_GEN_FAILURE;
    if (timedOut || g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
        g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        code = ERROR_TIMEOUT;
    else if (g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
             g_error_matches(error.error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        code = ERROR_CANCELLED;
    else if (g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
             g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
             g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
             g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
             (error.error && error.error->domain == G_IO_ERROR))
        code = RPC_S_SERVER_UNAVAILABLE;
    const QString why = timedOut ? QStringLiteral("no answer in time") : error.message();
    return fail(code, QStringLiteral("System keyring: %1: %2").arg(what, why));
}

const SecretSchema *quorvaneSchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quorvane.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

} // namespace

// ---- openSecretStore --------------------------------------------------------------------------

QString defaultSecretFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorvane");
}

std::unique_ptr<SecretStore> openSecretStore(const SecretStoreOptions &options)
{
    if (options.useKeyring) {
        WinError error = ERROR_SUCCESS;
        if (auto keyring = KeyringSecretStore::open(options.keyringTimeout, error))
            return keyring;
        // The probe's code and detail stay as the last error: they say why the file is used.
    } else {
        setLastError(ERROR_SUCCESS);
    }
    return std::make_unique<FileSecretStore>(options.folder);
}

// ---- KeyringSecretStore -----------------------------------------------------------------------

WinError KeyringSecretStore::probe(std::chrono::milliseconds timeout)
{
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty())
        return fail(
            RPC_S_SERVER_UNAVAILABLE,
            QStringLiteral("System keyring: there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is "
                           "not set and $XDG_RUNTIME_DIR/bus does not exist)"));
    const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    CancelAfter timer(cancellable.get(), timeout);
    GErrorHolder error;
    const GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), &error.error));
    if (!connection) {
        const bool timedOut = timer.finish();
        return keyringFailure(
            error, timedOut,
            QStringLiteral("the session bus at %1 does not answer").arg(QString::fromUtf8(address)));
    }
    // Ping starts a service the bus can activate and answers for any that runs.
    const int timeoutMs =
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX));
    GVariant *reply = g_dbus_connection_call_sync(
        connection.get(), SecretServiceName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, cancellable.get(), &error.error);
    const bool timedOut = timer.finish();
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply)
        return keyringFailure(error, timedOut,
                              QStringLiteral("no Secret Service (%1) answers on the session bus")
                                  .arg(QLatin1String(SecretServiceName)));
    g_variant_unref(reply);
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

std::unique_ptr<KeyringSecretStore> KeyringSecretStore::open(std::chrono::milliseconds timeout,
                                                             WinError &error)
{
    error = probe(timeout);
    if (error != ERROR_SUCCESS)
        return nullptr;
    // libsecret works through GLib's shared session connection. GLib would end the process when
    // that connection is lost; a lost keyring must only fail the call.
    const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    CancelAfter timer(cancellable.get(), timeout);
    GErrorHolder busError;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &busError.error);
    const bool timedOut = timer.finish();
    if (!bus) {
        error = keyringFailure(busError, timedOut, QStringLiteral("cannot connect to the session bus"));
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return std::make_unique<KeyringSecretStore>(Passkey(), std::shared_ptr<void>(bus, g_object_unref));
}

KeyringSecretStore::KeyringSecretStore(Passkey, std::shared_ptr<void> bus)
    : m_bus(std::move(bus))
{}

WinError KeyringSecretStore::store(const QString &name, const QString &secret)
{
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QByteArray nameUtf8 = name.toUtf8();
    const QByteArray label = QByteArray(ApplicationName) + ": " + nameUtf8;
    const SecretBytes plain(secret.toUtf8());
    GErrorHolder error;
    const gboolean stored = secret_password_store_sync(
        quorvaneSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), plain.bytes.constData(), nullptr,
        &error.error, "application", ApplicationName, "name", nameUtf8.constData(), nullptr);
    if (!stored)
        return keyringFailure(error, false, QStringLiteral("cannot store the secret \"%1\"").arg(name));
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

WinError KeyringSecretStore::lookup(const QString &name, QString &secret)
{
    secret.clear();
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QByteArray nameUtf8 = name.toUtf8();
    GErrorHolder error;
    gchar *found = secret_password_lookup_sync(quorvaneSchema(), nullptr, &error.error, "application",
                                               ApplicationName, "name", nameUtf8.constData(), nullptr);
    if (error.error) {
        secret_password_free(found);
        return keyringFailure(error, false, QStringLiteral("cannot read the secret \"%1\"").arg(name));
    }
    if (!found)
        return fail(ERROR_NOT_FOUND, QStringLiteral("System keyring: no secret \"%1\"").arg(name));
    secret = QString::fromUtf8(found);
    secret_password_free(found); // wipes
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

WinError KeyringSecretStore::remove(const QString &name)
{
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QByteArray nameUtf8 = name.toUtf8();
    GErrorHolder error;
    const gboolean removed =
        secret_password_clear_sync(quorvaneSchema(), nullptr, &error.error, "application", ApplicationName,
                                   "name", nameUtf8.constData(), nullptr);
    if (error.error)
        return keyringFailure(error, false, QStringLiteral("cannot remove the secret \"%1\"").arg(name));
    if (!removed)
        return fail(ERROR_NOT_FOUND, QStringLiteral("System keyring: no secret \"%1\"").arg(name));
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

QString KeyringSecretStore::backendName() const
{
    return QStringLiteral("system keyring");
}

// ---- FileSecretStore --------------------------------------------------------------------------

FileSecretStore::FileSecretStore(const QString &folder)
    : m_folder(QDir::cleanPath(folder.isEmpty() ? defaultSecretFolder() : QDir(folder).absolutePath()))
{}

QString FileSecretStore::keyFilePath() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(KeyFileName);
}

QString FileSecretStore::secretsFilePath() const
{
    return m_folder + QLatin1Char('/') + QLatin1String(SecretsFileName);
}

QString FileSecretStore::backendName() const
{
    return QStringLiteral("encrypted file");
}

WinError FileSecretStore::store(const QString &name, const QString &secret)
{
    if (name.isEmpty())
        return invalidName();
    const SecretBytes plain(secret.toUtf8());
    if (plain.bytes.size() > MaxSecretBytes)
        return fail(
            ERROR_INVALID_PARAMETER,
            QStringLiteral("The secret \"%1\" is longer than %2 bytes").arg(name).arg(MaxSecretBytes));
    const QMutexLocker locker(&m_mutex);
    if (const WinError e = ensureFolder(m_folder))
        return e;
    FolderLock lock;
    if (const WinError e = lock.acquire(m_folder, true))
        return e;
    QJsonObject secrets;
    if (const WinError e = readSecrets(secretsFilePath(), secrets))
        return e; // a damaged file is left for the user to look at, not overwritten
    SecretBytes key;
    WinError e = readKey(keyFilePath(), key);
    if (e == ERROR_FILE_NOT_FOUND)
        e = createKey(m_folder, keyFilePath(), key);
    if (e != ERROR_SUCCESS)
        return e;
    QByteArray entry;
    if (!seal(key.bytes, name, plain.bytes, entry))
        return fail(ERROR_GEN_FAILURE,
                    QStringLiteral("%1: cannot encrypt the secret \"%2\"").arg(secretsFilePath(), name));
    secrets.insert(name, QString::fromLatin1(entry.toBase64()));
    if (const WinError w = writeSecrets(m_folder, secretsFilePath(), secrets))
        return w;
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

WinError FileSecretStore::lookup(const QString &name, QString &secret)
{
    secret.clear();
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QString secretsPath = secretsFilePath();
    if (!QFileInfo::exists(m_folder))
        return fail(ERROR_NOT_FOUND, QStringLiteral("%1: no secret \"%2\"").arg(secretsPath, name));
    FolderLock lock;
    if (const WinError e = lock.acquire(m_folder, false))
        return e;
    QJsonObject secrets;
    if (const WinError e = readSecrets(secretsPath, secrets))
        return e;
    const auto it = secrets.constFind(name);
    if (it == secrets.constEnd())
        return fail(ERROR_NOT_FOUND, QStringLiteral("%1: no secret \"%2\"").arg(secretsPath, name));
    auto decoded =
        QByteArray::fromBase64Encoding(it->toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!it->isString() || !decoded)
        return fail(
            ERROR_INVALID_DATA,
            QStringLiteral("%1: the entry \"%2\" is not base64 text; it was altered").arg(secretsPath, name));
    SecretBytes key;
    const WinError keyError = readKey(keyFilePath(), key);
    if (keyError == ERROR_FILE_NOT_FOUND)
        return fail(ERROR_INVALID_DATA, QStringLiteral("%1 is missing, so the secrets in %2 cannot be read")
                                            .arg(keyFilePath(), secretsPath));
    if (keyError != ERROR_SUCCESS)
        return keyError;
    SecretBytes plain;
    switch (unseal(key.bytes, name, *decoded, plain)) {
    case OpenResult::Malformed:
        return fail(ERROR_INVALID_DATA,
                    QStringLiteral("%1: the entry \"%2\" is not an encrypted secret of ours; it was altered")
                        .arg(secretsPath, name));
    case OpenResult::Rejected:
        return fail(ERROR_INVALID_DATA,
                    QStringLiteral("%1: the entry \"%2\" does not decrypt with %3: the key file "
                                   "was replaced or the entry was altered")
                        .arg(secretsPath, name, keyFilePath()));
    case OpenResult::Opened:
        break;
    }
    secret = QString::fromUtf8(plain.bytes);
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

WinError FileSecretStore::remove(const QString &name)
{
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QString secretsPath = secretsFilePath();
    if (!QFileInfo::exists(m_folder))
        return fail(ERROR_NOT_FOUND, QStringLiteral("%1: no secret \"%2\"").arg(secretsPath, name));
    FolderLock lock;
    if (const WinError e = lock.acquire(m_folder, true))
        return e;
    QJsonObject secrets;
    if (const WinError e = readSecrets(secretsPath, secrets))
        return e;
    if (!secrets.contains(name))
        return fail(ERROR_NOT_FOUND, QStringLiteral("%1: no secret \"%2\"").arg(secretsPath, name));
    secrets.remove(name);
    if (const WinError e = writeSecrets(m_folder, secretsPath, secrets))
        return e;
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
