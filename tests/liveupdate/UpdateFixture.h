// Fixtures of the live update tests: the update server of update_server.py (run by Debian's
// /usr/bin/python3) on loopback with its proxy, a release key made at test time with its
// signatures, zip packages built with libzip, and a temporary folder laid out like an
// installation whose quorvex-cli reports its version.
#pragma once

#include "liveupdate/VersionInfo.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <openssl/evp.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace updatetest {

inline QString sourceDir()
{
    // The folder holding update_server.py comes from a compile-time macro.
    return QStringLiteral(QUORVEX_LIVEUPDATE_TEST_DIR);
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    // Missing parent folders are made first, so a nested path such as Data/Quorvex.db can be
    // written directly.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // Returns true only when the file opened and every byte was written.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, the same as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A loopback port nothing listens on (one the system just handed out and took back).
inline quint16 closedPort()
{
    // Binding to port 0 with a zeroed address lets the system pick a free loopback port.
    // getsockname then reads back which port was chosen.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(s);
    // Returns 0 if bind or getsockname failed.
    return port;
}

// Runs update_server.py as a child process for the lifetime of the object. The constructor blocks
// until the script prints its first line or exits. port() stays 0 if no "PORT" line came, which
// tests check with QVERIFY(server.port() != 0).
class UpdateServer
{
public:
    // With a certificate and its key the server speaks HTTPS.
    explicit UpdateServer(const QString &root, const QString &auth = {}, const QString &certFile = {},
                          const QString &keyFile = {})
        : m_root(root)
        , m_scheme(certFile.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
    {
        QStringList args = {sourceDir() + QStringLiteral("/update_server.py"), QStringLiteral("--root"),
                            root};
        if (!auth.isEmpty())
            args << QStringLiteral("--auth") << auth;
        if (!certFile.isEmpty())
            args << QStringLiteral("--cert") << certFile << QStringLiteral("--key") << keyFile;
        // Only stderr is forwarded to the test output; stdout stays readable for the port line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        // Each wait is at most 30 seconds. The loop ends once a whole line is buffered or the
        // process has stopped.
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(30000);
        // For example, "PORT 41234 41235\n" gives m_port 41234 and m_proxyPort 41235. Any other
        // shape leaves both at 0.
        const QList<QByteArray> line = m_process.readLine().trimmed().split(' ');
        if (line.size() == 3 && line[0] == "PORT") {
            m_port = line[1].toUShort();
            m_proxyPort = line[2].toUShort();
        }
    }
    ~UpdateServer()
    {
        // The child's stdin is closed first, with up to 5 seconds to end on its own. It is killed
        // only if it is still running after that.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Copies are deleted so that exactly one object owns and stops the child process.
    UpdateServer(const UpdateServer &) = delete;
    UpdateServer &operator=(const UpdateServer &) = delete;

    quint16 port() const { return m_port; }
    quint16 proxyPort() const { return m_proxyPort; }
    QString url(const QString &path) const
    {
        return QStringLiteral("%1://127.0.0.1:%2/%3").arg(m_scheme).arg(m_port).arg(path);
    }
    // The requests seen, one "METHOD PATH RANGE" a line.
    QStringList requests(const char *log = "requests.log") const
    {
        // The log is read from the served root. A missing log gives an empty list, and
        // SkipEmptyParts drops the empty item after the final newline.
        QFile file(m_root + u'/' + QLatin1String(log));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QString m_root;
    QString m_scheme;
    QProcess m_process;
    quint16 m_port = 0;
    quint16 m_proxyPort = 0;
};

// A CA made with openssl in the folder ("ca.pem") and a certificate for 127.0.0.1 signed by it
// ("server.pem", "server.key"); empty on success, else what failed.
inline QString makeTestCa(const QString &dir)
{
    writeFile(dir + QStringLiteral("/server.ext"),
              "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    // The steps run in order, each depending on files from the one before. First comes a
    // self-signed P-256 CA, then a server key with its request, then the CA signs that request
    // using server.ext. Both certificates are valid for two days.
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Quorvane Update Test CA"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key",
         "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"},
    };
    for (const QStringList &step : steps) {
        QProcess p;
        // Running in the folder makes the relative file names in the steps land there.
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("openssl"), step);
        // The first step that fails to finish within 60 seconds, or exits non-zero, stops the
        // chain. Its arguments and stderr are returned.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            return QStringLiteral("openssl %1: %2")
                .arg(step.join(u' '), QString::fromLocal8Bit(p.readAllStandardError()));
    }
    return {};
}

// An Ed25519 key pair made for the test run.
class TestKey
{
public:
    // If key generation fails, m_key stays null.
    TestKey()
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        EVP_PKEY *key = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_keygen(ctx.get(), &key) == 1)
            m_key.reset(key);
    }
    QByteArray publicKey() const
    {
        // An Ed25519 public key is 32 raw bytes. The result of the call is not checked.
        QByteArray raw(32, '\0');
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size);
        return raw;
    }
    // Ed25519 signs the whole message in one EVP_DigestSign call, with no separate digest. Returns
    // 64 bytes, or an empty array if signing fails.
    QByteArray sign(const QByteArray &message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        size_t size = 64;
        if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &size,
                           reinterpret_cast<const unsigned char *>(message.constData()),
                           size_t(message.size())) != 1)
            return {};
        return signature;
    }

private:
    // The key is owned here and freed with EVP_PKEY_free when the TestKey is destroyed.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key{nullptr, &EVP_PKEY_free};
};

struct ZipEntry
{
    QString name;
    QByteArray content;
    // Unix mode bits are stored in the upper 16 bits of the entry's external attributes. 0100644
    // is a regular file with rw-r--r--, and 040755 is a directory.
    unsigned mode = 0100644; // S_IFLNK | 0777 makes a link whose target is content
};

// Creates or truncates the archive at path and adds each entry in order with its Unix mode.
// Returns false if the open, an add or the final write fails.
inline bool makeZip(const QString &path, const QList<ZipEntry> &entries)
{
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    // libzip reads the contents only when the archive is written: `entries` outlives zip_close.
    for (const ZipEntry &e : entries) {
        const QByteArray name = e.name.toUtf8();
        // A last argument of 0 means libzip does not free the buffer, which still belongs to
        // e.content.
        zip_source_t *source =
            zip_source_buffer(archive, e.content.constData(), zip_uint64_t(e.content.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        // When adding fails, the source is freed here and the archive is discarded, so nothing is
        // written to path.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        // For example, 0100755 << 16 puts the mode into the high half, where unzip tools read Unix
        // permissions.
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                         zip_uint32_t(e.mode) << 16);
    }
    return zip_close(archive) == 0;
}

inline QByteArray versionScript(const QString &version, int exitCode = 0)
{
    // With version "0.2.0" and exitCode 0, the script prints "quorvex-cli 0.2.0" and exits with 0.
    // Tests compare an installed quorvex-cli byte for byte with this text to tell which version is
    // there.
    return QStringLiteral("#!/bin/sh\necho \"quorvex-cli %1\"\nexit %2\n")
        .arg(version)
        .arg(exitCode)
        .toUtf8();
}

// A package of a version whose quorvex-cli reports it (and ends with exitCode).
inline bool makePackage(const QString &path, const QString &version, int exitCode = 0)
{
    // quorvex-cli is executable (0755), doc/ is an empty directory entry, and the README uses the
    // default mode.
    return makeZip(path, {{QStringLiteral("quorvex-cli"), versionScript(version, exitCode), 0100755},
                          {QStringLiteral("doc/"), {}, 040755},
                          {QStringLiteral("doc/README.md"), "# Quorvane " + version.toUtf8() + "\n"}});
}

// <dir>/Quorvane laid out like an installation of a version, with a database and settings.
inline QString makeInstallation(const QString &dir, const QString &version)
{
    // Holds the same files a package of that version has, plus a database and a settings file that
    // are not in any package.
    const QString folder = dir + QStringLiteral("/Quorvane");
    writeFile(folder + QStringLiteral("/quorvex-cli"), versionScript(version));
    // quorvex-cli is made readable, writable and executable by its owner only.
    QFile::setPermissions(folder + QStringLiteral("/quorvex-cli"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    writeFile(folder + QStringLiteral("/doc/README.md"), "# Quorvane " + version.toUtf8() + "\n");
    writeFile(folder + QStringLiteral("/Data/Quorvex.db"), "the user's events");
    writeFile(folder + QStringLiteral("/Settings.ini"), "[Placement]\n");
    return folder;
}

// The information file for a package: its size, hash and the signature of the key.
inline QJsonObject versionInfo(const QString &version, const QString &packageFile, const QString &url,
                               const TestKey &key)
{
    // The size and SHA-256 come from the package file as it is on disk. Any later change to it, or
    // to the hash in the returned object, makes the information file disagree with the package.
    const QByteArray package = readFile(packageFile);
    const QByteArray sha = QCryptographicHash::hash(package, QCryptographicHash::Sha256);
    QJsonObject info;
    info[QStringLiteral("version")] = version;
    info[QStringLiteral("date")] = QStringLiteral("2026-12-14");
    info[QStringLiteral("message")] = QStringLiteral("Faster scans");
    info[QStringLiteral("url")] = url;
    // The size is stored as a double because a JSON number holds no integer type.
    info[QStringLiteral("size")] = double(package.size());
    info[QStringLiteral("sha256")] = QString::fromLatin1(sha.toHex());
    // The signature covers signedStatement of the version, the size and the raw 32-byte hash, not
    // the hex text. It is stored in base64.
    info[QStringLiteral("signature")] = QString::fromLatin1(
        key.sign(quorvex::liveupdate::signedStatement(version, package.size(), sha)).toBase64());
    return info;
}

inline bool writeJson(const QString &path, const QJsonObject &object)
{
    // Returns false if the file could not be fully written.
    return writeFile(path, QJsonDocument(object).toJson());
}

} // namespace updatetest
