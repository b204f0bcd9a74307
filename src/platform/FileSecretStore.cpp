/*
 * Keeps named secrets encrypted in a folder private to the user: a 32-byte random key file and a
 * JSON file that maps each name to a base64 sealed entry. Each public operation takes the object's
 * mutex and checks that the folder belongs to the effective user and that no one else can write
 * it. It then takes a flock on a separate lock file, shared for lookup and exclusive for store and
 * remove, and reads the whole JSON object. A change is written back through a temp file, a rename
 * and a folder fsync. Only store creates the folder and the key; entries are AES-256-GCM sealed
 * with the version byte and the name as associated data.
 */
#include "platform/FileSecretStore.h"

#include "platform/PlainFile.h"
#include "platform/SecretStoreDetail.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace quorvex::platform {

using namespace secretstore;

namespace {

// AES-256 key length, and also the exact size a key file must have to be accepted.
constexpr int KeySize = 32;
// A GCM nonce of 12 bytes, drawn fresh for every seal and stored in the entry right after the
// version byte.
constexpr int NonceSize = 12;
// The GCM tag length, stored at the end of each entry and checked when it is opened.
constexpr int TagSize = 16;
// Leads every entry and is part of the associated data, so unseal refuses any entry whose first
// byte differs.
constexpr char EntryVersion = 1;
// Passwords are short; the cap keeps every length an int for OpenSSL.
constexpr qsizetype MaxSecretBytes = 1 << 20;

// The lock has a file of its own because secrets.json is replaced by rename: a flock taken on it
// would stay with the old inode, and a waiter would then lock a file that is no longer there.
const char *const KeyFileName = "secret.key";
const char *const SecretsFileName = "secrets.json";
const char *const LockFileName = "secrets.lock";

// Turns a QString path into the local file-name encoding that the POSIX calls below expect.
QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Takes errno as an argument because callers save it before closing or unlinking, which can change
// errno. It records "path: what: strerror" as the detail and returns the mapped code, so a caller
// can return the result directly.
WinError failErrno(int err, const QString &path, const QString &what)
{
    const WinError code = winErrorFromErrno(err);
    setLastError(code, QStringLiteral("%1: %2: %3").arg(path, what, QString::fromLocal8Bit(strerror(err))));
    return code;
}

// write may accept fewer bytes than asked, so the loop advances until everything is written. EINTR
// is retried, and any other error returns false with errno left for failErrno.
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

// An end of file before `size` bytes sets errno to EIO, so the caller reports a failure instead of
// using a short buffer, for example when the key file shrinks between fstat and read.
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
    // Opens the folder itself and fsyncs it so a new or renamed entry reaches the disk; a folder
    // that cannot be opened is skipped without an error.
    const FileDescriptor dir(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
}

// ---- the folder and its lock ------------------------------------------------------------------

WinError ensureFolder(const QString &folder)
{
    // A folder that already exists counts as created here; its owner and mode are judged
    // afterwards by checkFolder.
    const QByteArray native = nativePath(folder);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return ERROR_SUCCESS;
    // Only ENOENT, meaning a missing parent, leads to creating the parents; every other mkdir
    // error is reported as it is.
    if (errno != ENOENT)
        return failErrno(errno, folder, QStringLiteral("cannot create the folder"));
    // Only the last level holds secrets; the levels above it are ordinary folders.
    const QString parent = QFileInfo(folder).absolutePath();
    // mkpath makes the parents with ordinary modes, then the last level is retried with 0700.
    if (!QDir().mkpath(parent))
        return fail(ERROR_PATH_NOT_FOUND, QStringLiteral("%1: cannot create the folder").arg(parent));
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return ERROR_SUCCESS;
    return failErrno(errno, folder, QStringLiteral("cannot create the folder"));
}

// Others must not be able to put files of their own into the folder (a key of theirs, secrets
// of theirs, a lock they hold): it is the user's and only the user may write it.
WinError checkFolder(const QString &folder)
{
    struct stat st
    {};
    // stat follows symbolic links, so a folder reached through a link is judged by its target.
    if (::stat(nativePath(folder).constData(), &st) != 0)
        return failErrno(errno, folder, QStringLiteral("cannot read the folder's owner and mode"));
    if (!S_ISDIR(st.st_mode))
        return fail(ERROR_ACCESS_DENIED, QStringLiteral("%1 is not a folder").arg(folder));
    // The owner must be the effective uid, the same identity that creates files here.
    if (st.st_uid != ::geteuid())
        return fail(
            ERROR_ACCESS_DENIED,
            QStringLiteral("%1 belongs to another user (uid %2); secrets are kept only in a folder of "
                           "your own")
                .arg(folder)
                .arg(st.st_uid));
    // 022 selects the group and other write bits. For example, mode 0775 gives 020 and is refused
    // with the message "mode 0775", and 0755 passes. Read bits are allowed here because the key
    // file gets its own stricter check.
    if ((st.st_mode & 022) != 0)
        return fail(
            ERROR_ACCESS_DENIED,
            QStringLiteral("%1 can be written by other users (mode %2); secrets are kept only in a "
                           "folder that only you can write: make it private with \"chmod 700 %1\"")
                .arg(folder, QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
    return ERROR_SUCCESS;
}

// Holds the folder's flock; other processes and other store objects on the folder wait for it.
class FolderLock
{
public:
    // The lock file is created on first use, and O_NOFOLLOW refuses a symbolic link in its place.
    // Resetting m_fd closes any earlier descriptor, which releases that lock.
    WinError acquire(const QString &folder, bool exclusive)
    {
        const QString path = folder + QLatin1Char('/') + QLatin1String(LockFileName);
        m_fd.reset(::open(nativePath(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (m_fd.get() < 0)
            return failErrno(errno, path, QStringLiteral("cannot open the lock file"));
        // flock blocks until it is granted. Any number of shared holders may read together, while
        // an exclusive holder waits for all of them and keeps every other holder out. An
        // interrupted wait is resumed.
        while (::flock(m_fd.get(), exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR)
                return failErrno(errno, path, QStringLiteral("cannot lock"));
        }
        return ERROR_SUCCESS;
    }

private:
    // Owned by this object, so the lock lasts exactly as long as the FolderLock that the caller
    // keeps on its stack.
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
    // A missing key returns the bare code without setting a detail, so store can create a key and
    // lookup can give its own message.
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return ERROR_FILE_NOT_FOUND;
        // With O_NOFOLLOW, ELOOP means the last path component is a symbolic link.
        if (errno == ELOOP)
            return fail(ERROR_ACCESS_DENIED,
                        QStringLiteral("%1 is a symbolic link; the key file must be a plain file of your own")
                            .arg(path));
        return failErrno(errno, path, QStringLiteral("cannot open the key file"));
    }
    struct stat st
    {};
    // fstat reads the descriptor that was opened, so the checks apply to the very file that is
    // read and not to a name that could be swapped in between.
    if (::fstat(fd.get(), &st) != 0)
        return failErrno(errno, path, QStringLiteral("cannot read the key file's owner and mode"));
    // Refuses pipes, devices and folders; O_NONBLOCK at open kept a pipe from blocking before this
    // check.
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
    // Any group or other bit is refused: for example, 0640 gives 040 and is rejected, and only
    // 0600 or 0400 style modes pass.
    if ((st.st_mode & 077) != 0)
        return fail(
            ERROR_ACCESS_DENIED,
            QStringLiteral("%1 can be read by other users (mode %2); make it private with \"chmod 600 %1\"")
                .arg(path, QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
    // The key file must be exactly KeySize bytes long, so a short or padded file is refused before
    // anything is read.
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
    // The random key is drawn before the file exists, so a failed RAND_bytes leaves no empty key
    // file behind.
    key.bytes = QByteArray(KeySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.bytes.data()), KeySize) != 1)
        return fail(ERROR_GEN_FAILURE, QStringLiteral("%1: no random bytes for a new key").arg(path));
    const QByteArray native = nativePath(path);
    // O_EXCL fails rather than overwrite a key that already exists; callers reach this only after
    // readKey found none, under the exclusive lock.
    FileDescriptor fd(::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return failErrno(errno, path, QStringLiteral("cannot create the key file"));
    // The umask may only take bits away; fchmod makes the mode exactly 0600.
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), key.bytes.constData(), KeySize) ||
        ::fsync(fd.get()) != 0) {
        // errno is saved before reset and unlink can change it.
        const int err = errno;
        // The partial file is closed and removed, so the next store creates a fresh key instead of
        // tripping over a short one.
        fd.reset();
        ::unlink(native.constData());
        return failErrno(err, path, QStringLiteral("cannot write the key file"));
    }
    fd.reset();
    // Makes the new directory entry of the key durable.
    syncFolder(folder);
    return ERROR_SUCCESS;
}

// ---- the secrets file -------------------------------------------------------------------------

WinError readSecrets(const QString &path, QJsonObject &secrets)
{
    // Cleared first, so the object is empty whenever this returns an error.
    secrets = {};
    QFile file;
    QString why;
    switch (openPlainFile(file, path, &why)) {
    case ERROR_SUCCESS:
        break;
    case ERROR_FILE_NOT_FOUND:
        // A missing secrets file means no secrets yet, which is not an error.
        return ERROR_SUCCESS;
    case ERROR_OPEN_FAILED:
        // In this case `why` follows the path directly and completes the sentence, while the
        // default case adds "cannot open:" in front of it.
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
    // Valid JSON that is an array or a scalar is refused as well; only an object of names is
    // accepted.
    if (!doc.isObject())
        return fail(ERROR_INVALID_DATA, QStringLiteral("%1: holds no object of names and secrets").arg(path));
    secrets = doc.object();
    return ERROR_SUCCESS;
}

// Replaces the secrets file at once: a reader sees the old file or the new, never a part.
WinError writeSecrets(const QString &folder, const QString &path, const QJsonObject &secrets)
{
    // Builds the whole text first, so the temp file is written in one pass.
    const QByteArray text = QJsonDocument(secrets).toJson(QJsonDocument::Indented);
    // The temp file sits next to the target, so the rename stays within one file system and
    // replaces the old file in one step.
    const QString tempPath = path + QStringLiteral(".tmp");
    const QByteArray nativeTemp = nativePath(tempPath);
    // A temp file left by a crash is ours; we hold the exclusive lock.
    ::unlink(nativeTemp.constData());
    FileDescriptor fd(
        ::open(nativeTemp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return failErrno(errno, tempPath, QStringLiteral("cannot create"));
    // Contents are fsynced before the rename, so the name never points to a file whose data has
    // not reached the disk.
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), text.constData(), text.size()) ||
        ::fsync(fd.get()) != 0) {
        const int err = errno;
        fd.reset();
        ::unlink(nativeTemp.constData());
        return failErrno(err, tempPath, QStringLiteral("cannot write"));
    }
    fd.reset();
    // If the rename fails the old secrets file is left untouched, and the temp file is removed.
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
    // Frees the context on every exit from the chained && calls in seal and unseal.
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// The version byte and the name are authenticated with the ciphertext: an entry copied to
// another name, or relabelled as another version, fails to open.
QByteArray associatedData(const QString &name)
{
    // For example, the name "db" gives three bytes: EntryVersion followed by 'd' and 'b'.
    return QByteArray(1, EntryVersion) + name.toUtf8();
}

const unsigned char *bytesOf(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

// version | nonce | ciphertext | tag
bool seal(const QByteArray &key, const QString &name, const QByteArray &plain, QByteArray &entry)
{
    // GCM produces as much ciphertext as there is plaintext, so the entry is sized exactly: a
    // 5-byte secret gives 1 + 12 + 5 + 16 = 34 bytes.
    const QByteArray aad = associatedData(name);
    entry = QByteArray(1 + NonceSize + plain.size() + TagSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(entry.data());
    out[0] = EntryVersion;
    unsigned char *nonce = out + 1;
    unsigned char *cipher = nonce + NonceSize;
    unsigned char *tag = cipher + plain.size();
    // A fresh random nonce on every call means storing the same name again never reuses a key and
    // nonce pair.
    if (RAND_bytes(nonce, NonceSize) != 1)
        return false;
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // The order is required: cipher, then nonce length, then key and nonce, then associated data
    // (an update with a null output), then plaintext, final, and only then the tag. On false the
    // entry's bytes are meaningless, and the caller only tests the result.
    return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
           EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), nonce) == 1 &&
           EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(aad), static_cast<int>(aad.size())) == 1 &&
           EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(plain), static_cast<int>(plain.size())) == 1 &&
           EVP_EncryptFinal_ex(ctx.get(), cipher + len, &finalLen) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag) == 1;
}

// Malformed is decided from size and version alone, before any decryption; Rejected means GCM
// refused the key, nonce, tag or associated data.
enum class OpenResult {
    Opened,
    Malformed,
    Rejected
};

OpenResult unseal(const QByteArray &key, const QString &name, const QByteArray &entry, SecretBytes &plain)
{
    // 29 bytes is the smallest entry, for an empty secret. The upper bound mirrors MaxSecretBytes,
    // which keeps every length within an int for OpenSSL.
    if (entry.size() < 1 + NonceSize + TagSize || entry.size() > 1 + NonceSize + MaxSecretBytes + TagSize ||
        entry.at(0) != EntryVersion)
        return OpenResult::Malformed;
    const QByteArray aad = associatedData(name);
    const auto *in = bytesOf(entry);
    const unsigned char *nonce = in + 1;
    const unsigned char *cipher = nonce + NonceSize;
    // For example, a 34-byte entry gives 34 - 1 - 12 - 16 = 5 bytes of ciphertext.
    const int cipherSize = static_cast<int>(entry.size()) - 1 - NonceSize - TagSize;
    // EVP_CTRL_GCM_SET_TAG takes a non-const pointer but only reads it.
    QByteArray tag(reinterpret_cast<const char *>(cipher + cipherSize), TagSize);
    plain.bytes = QByteArray(cipherSize, Qt::Uninitialized);
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // The tag must be set after the ciphertext and before Final, because EVP_DecryptFinal_ex is
    // where the tag is verified.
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
        // Decrypted bytes exist before the tag check fails, so they are handed to wipe rather than
        // kept.
        wipe(plain.bytes);
        return OpenResult::Rejected;
    }
    return OpenResult::Opened;
}

// The secrets of a folder that exists, read under its lock (exclusive to change them); the
// entry `name` must be among them. ERROR_NOT_FOUND names the secrets file and the entry.
WinError readWithEntry(const QString &folder, const QString &secretsPath, const QString &name, bool exclusive,
                       FolderLock &lock, QJsonObject &secrets)
{
    // A missing folder is reported as a missing entry, and nothing is created on the way.
    if (!QFileInfo::exists(folder))
        return fail(ERROR_NOT_FOUND, QStringLiteral("%1: no secret \"%2\"").arg(secretsPath, name));
    // The folder is checked before the lock, so no lock file is created in a folder that fails the
    // checks.
    if (const WinError e = checkFolder(folder))
        return e;
    // The lock stays held through the caller's `lock` after this returns, so remove's later write
    // happens under the same lock.
    if (const WinError e = lock.acquire(folder, exclusive))
        return e;
    if (const WinError e = readSecrets(secretsPath, secrets))
        return e;
    if (!secrets.contains(name))
        return fail(ERROR_NOT_FOUND, QStringLiteral("%1: no secret \"%2\"").arg(secretsPath, name));
    return ERROR_SUCCESS;
}

} // namespace

// A relative folder is made absolute, and cleanPath drops a trailing slash, so the file paths join
// with exactly one '/'.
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
    // The name and size are checked before the mutex, so these refusals never touch the disk.
    if (name.isEmpty())
        return invalidName();
    const SecretBytes plain(secret.toUtf8());
    if (plain.bytes.size() > MaxSecretBytes)
        return fail(
            ERROR_INVALID_PARAMETER,
            QStringLiteral("The secret \"%1\" is longer than %2 bytes").arg(name).arg(MaxSecretBytes));
    // The mutex is taken before the flock; each call opens its own lock descriptor.
    const QMutexLocker locker(&m_mutex);
    if (const WinError e = ensureFolder(m_folder))
        return e;
    if (const WinError e = checkFolder(m_folder))
        return e;
    FolderLock lock;
    if (const WinError e = lock.acquire(m_folder, true))
        return e;
    QJsonObject secrets;
    // The secrets are read before the key, so a damaged secrets file stops the call before any key
    // is created.
    if (const WinError e = readSecrets(secretsFilePath(), secrets))
        return e; // a damaged file is left for the user to look at, not overwritten
    SecretBytes key;
    // A key is created only when none exists; any other key error, such as wrong mode or size, is
    // returned.
    WinError e = readKey(keyFilePath(), key);
    if (e == ERROR_FILE_NOT_FOUND)
        e = createKey(m_folder, keyFilePath(), key);
    if (e != ERROR_SUCCESS)
        return e;
    QByteArray entry;
    if (!seal(key.bytes, name, plain.bytes, entry))
        return fail(ERROR_GEN_FAILURE,
                    QStringLiteral("%1: cannot encrypt the secret \"%2\"").arg(secretsFilePath(), name));
    // insert replaces an existing entry of the same name, and a new nonce is used each time.
    secrets.insert(name, QString::fromLatin1(entry.toBase64()));
    if (const WinError w = writeSecrets(m_folder, secretsFilePath(), secrets))
        return w;
    // Clears any detail left by an earlier failure.
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

WinError FileSecretStore::lookup(const QString &name, QString &secret)
{
    // Cleared first, so the secret is empty on every failure.
    secret.clear();
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QString secretsPath = secretsFilePath();
    FolderLock lock;
    QJsonObject secrets;
    // A shared lock lets several lookups read together while still waiting out a store or remove.
    if (const WinError e = readWithEntry(m_folder, secretsPath, name, false, lock, secrets))
        return e;
    const auto it = secrets.constFind(name);
    auto decoded =
        QByteArray::fromBase64Encoding(it->toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // A value that is not a string gives empty text, which decodes cleanly to nothing, so it needs
    // the separate isString test.
    if (!it->isString() || !decoded)
        return fail(
            ERROR_INVALID_DATA,
            QStringLiteral("%1: the entry \"%2\" is not base64 text; it was altered").arg(secretsPath, name));
    SecretBytes key;
    const WinError keyError = readKey(keyFilePath(), key);
    // A missing key is not created here, because entries sealed with the lost key could never be
    // opened; the caller is told that the secrets cannot be read.
    if (keyError == ERROR_FILE_NOT_FOUND)
        return fail(ERROR_INVALID_DATA, QStringLiteral("%1 is missing, so the secrets in %2 cannot be read")
                                            .arg(keyFilePath(), secretsPath));
    if (keyError != ERROR_SUCCESS)
        return keyError;
    SecretBytes plain;
    // unseal binds the entry to `name`, so an entry copied under another name is Rejected.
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
    // The bytes were UTF-8 when stored, so this gives back the original text.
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
    FolderLock lock;
    QJsonObject secrets;
    // The exclusive lock keeps out other readers and writers until the file is rewritten; a
    // missing entry returns ERROR_NOT_FOUND and writes nothing.
    if (const WinError e = readWithEntry(m_folder, secretsPath, name, true, lock, secrets))
        return e;
    secrets.remove(name);
    // The file is written back even when the object becomes empty, leaving "{}" rather than
    // removing the file.
    if (const WinError e = writeSecrets(m_folder, secretsPath, secrets))
        return e;
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
