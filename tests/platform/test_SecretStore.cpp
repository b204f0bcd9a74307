#include "platform/SecretStore.h"

#include "PeerTools.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace quorvex::platform;
using namespace std::chrono_literals;

namespace {

const QString Password = QStringLiteral("Sm\u00f6rg\u00e5s-p4ss\u20ac");

// A fresh store folder below a temporary folder, so the store has to create it itself.
struct StoreFolder
{
    QTemporaryDir temp;
    QString path = temp.path() + QStringLiteral("/Quorvane");
    QString key() const { return path + QStringLiteral("/secret.key"); }
    QString secrets() const { return path + QStringLiteral("/secrets.json"); }
};

mode_t modeOf(const QString &path)
{
    struct stat st
    {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

QJsonObject readSecrets(const StoreFolder &folder)
{
    return QJsonDocument::fromJson(readBytes(folder.secrets())).object();
}

void writeSecrets(const StoreFolder &folder, const QJsonObject &secrets)
{
    writeBytes(folder.secrets(), QJsonDocument(secrets).toJson(), 0600);
}

// Rewrites one entry's decoded bytes.
void alterEntry(const StoreFolder &folder, const QString &name,
                const std::function<void(QByteArray &)> &change)
{
    QJsonObject secrets = readSecrets(folder);
    QByteArray entry = QByteArray::fromBase64(secrets.value(name).toString().toLatin1());
    change(entry);
    secrets.insert(name, QString::fromLatin1(entry.toBase64()));
    writeSecrets(folder, secrets);
}

// Sets or clears an environment variable for one scope.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const char *name, const QByteArray &value, bool set = true)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvironmentVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// No session bus anywhere GLib would look for one.
struct NoSessionBus
{
    QTemporaryDir runtimeDir;
    EnvironmentVariable address{"DBUS_SESSION_BUS_ADDRESS", {}, false};
    EnvironmentVariable runtime{"XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir.path())};
};

} // namespace

TEST(SecretStore, FileStoresReplacesAndRemoves)
{
    StoreFolder folder;
    FileSecretStore store(folder.path);
    EXPECT_EQ(store.backendName(), QStringLiteral("encrypted file"));

    QString secret = QStringLiteral("stale");
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_NOT_FOUND); // before the folder exists
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(store.remove(QStringLiteral("smtp")), ERROR_NOT_FOUND);

    // Secrets of every shape come back as stored.
    const QString longSecret(5000, QChar(u'x'));
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("smtp"), Password},
        {QStringLiteral("proxy \u00e9"), QString()},
        {QStringLiteral("agent"), longSecret},
    };
    for (const auto &[name, value] : cases)
        ASSERT_EQ(store.store(name, value), ERROR_SUCCESS) << lastErrorDetail().toStdString();
    for (const auto &[name, value] : cases) {
        ASSERT_EQ(store.lookup(name, secret), ERROR_SUCCESS) << name.toStdString();
        EXPECT_EQ(secret, value);
    }

    ASSERT_EQ(store.store(QStringLiteral("smtp"), QStringLiteral("second")), ERROR_SUCCESS);
    ASSERT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, QStringLiteral("second"));
    EXPECT_EQ(readSecrets(folder).size(), 3);

    EXPECT_EQ(store.remove(QStringLiteral("smtp")), ERROR_SUCCESS);
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_NOT_FOUND);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(store.remove(QStringLiteral("smtp")), ERROR_NOT_FOUND);
    ASSERT_EQ(store.lookup(QStringLiteral("agent"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, longSecret);

    EXPECT_EQ(store.store(QString(), Password), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(store.lookup(QString(), secret), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(store.remove(QString()), ERROR_INVALID_PARAMETER);
}

TEST(SecretStore, FilesArePrivateAndNeverHoldTheSecret)
{
    StoreFolder folder;
    // Even a permissive umask must not widen the modes.
    const mode_t oldMask = ::umask(0);
    FileSecretStore store(folder.path);
    const WinError stored = store.store(QStringLiteral("smtp"), Password);
    ::umask(oldMask);
    ASSERT_EQ(stored, ERROR_SUCCESS) << lastErrorDetail().toStdString();

    EXPECT_EQ(modeOf(folder.path), 0700u);
    EXPECT_EQ(modeOf(folder.key()), 0600u);
    EXPECT_EQ(modeOf(folder.secrets()), 0600u);
    EXPECT_EQ(readBytes(folder.key()).size(), 32);
    EXPECT_FALSE(QFile::exists(folder.secrets() + QStringLiteral(".tmp")));

    const QByteArray utf8 = Password.toUtf8();
    for (const QString &path : {folder.key(), folder.secrets()}) {
        const QByteArray bytes = readBytes(path);
        EXPECT_FALSE(bytes.contains(utf8)) << path.toStdString();
        EXPECT_FALSE(bytes.contains(utf8.toBase64())) << path.toStdString();
        EXPECT_FALSE(bytes.contains(
            QByteArray::fromRawData(reinterpret_cast<const char *>(Password.utf16()), Password.size() * 2)))
            << path.toStdString();
    }
    // A fresh nonce each time: storing the same secret again gives another entry.
    const QString first = readSecrets(folder).value(QStringLiteral("smtp")).toString();
    ASSERT_EQ(store.store(QStringLiteral("smtp"), Password), ERROR_SUCCESS);
    EXPECT_NE(readSecrets(folder).value(QStringLiteral("smtp")).toString(), first);
}

TEST(SecretStore, DamagedEntriesAndForeignKeysGiveInvalidData)
{
    struct Case
    {
        const char *what;
        std::function<void(const StoreFolder &)> damage;
    };
    const std::vector<Case> cases = {
        {"a ciphertext byte flipped",
         [](const StoreFolder &f) { alterEntry(f, "smtp", [](QByteArray &e) { e[14] = char(e[14] ^ 1); }); }},
        {"a tag byte flipped",
         [](const StoreFolder &f) {
             alterEntry(f, "smtp", [](QByteArray &e) { e[e.size() - 1] = char(e[e.size() - 1] ^ 0x80); });
         }},
        {"the version changed",
         [](const StoreFolder &f) { alterEntry(f, "smtp", [](QByteArray &e) { e[0] = 2; }); }},
        {"the entry truncated",
         [](const StoreFolder &f) { alterEntry(f, "smtp", [](QByteArray &e) { e.truncate(20); }); }},
        {"the entry empty",
         [](const StoreFolder &f) { alterEntry(f, "smtp", [](QByteArray &e) { e.clear(); }); }},
        {"another name's entry copied over it",
         [](const StoreFolder &f) {
             QJsonObject s = readSecrets(f);
             s.insert(QStringLiteral("smtp"), s.value(QStringLiteral("proxy")));
             writeSecrets(f, s);
         }},
        {"the entry not base64",
         [](const StoreFolder &f) {
             QJsonObject s = readSecrets(f);
             s.insert(QStringLiteral("smtp"), QStringLiteral("**not base64**"));
             writeSecrets(f, s);
         }},
        {"the entry not a string",
         [](const StoreFolder &f) {
             QJsonObject s = readSecrets(f);
             s.insert(QStringLiteral("smtp"), 42);
             writeSecrets(f, s);
         }},
        {"the secrets file not JSON",
         [](const StoreFolder &f) { writeBytes(f.secrets(), "{\"smtp\": \"AQ", 0600); }},
        {"the secrets file a JSON array", [](const StoreFolder &f) { writeBytes(f.secrets(), "[]", 0600); }},
        {"the key file replaced",
         [](const StoreFolder &f) { writeBytes(f.key(), QByteArray(32, '\x5a'), 0600); }},
        {"the key file cut short",
         [](const StoreFolder &f) { writeBytes(f.key(), QByteArray(31, '\x5a'), 0600); }},
        {"the key file removed", [](const StoreFolder &f) { QFile::remove(f.key()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StoreFolder folder;
        FileSecretStore store(folder.path);
        ASSERT_EQ(store.store(QStringLiteral("smtp"), Password), ERROR_SUCCESS);
        ASSERT_EQ(store.store(QStringLiteral("proxy"), QStringLiteral("other")), ERROR_SUCCESS);
        c.damage(folder);

        QString secret = QStringLiteral("stale");
        EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_INVALID_DATA);
        EXPECT_TRUE(secret.isEmpty());
        const QString detail = lastErrorDetail();
        EXPECT_TRUE(detail.contains(QStringLiteral("secrets.json")) ||
                    detail.contains(QStringLiteral("secret.key")))
            << detail.toStdString();
        EXPECT_FALSE(detail.contains(Password));
    }
}

TEST(SecretStore, KeyFileOthersCanReadIsRefused)
{
    StoreFolder folder;
    FileSecretStore store(folder.path);
    ASSERT_EQ(store.store(QStringLiteral("smtp"), Password), ERROR_SUCCESS);
    const QByteArray key = readBytes(folder.key());

    ASSERT_EQ(::chmod(QFile::encodeName(folder.key()).constData(), 0644), 0);
    QString secret;
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("0644"))) << lastErrorDetail().toStdString();
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("chmod 600"))) << lastErrorDetail().toStdString();
    // Storing neither uses nor replaces the exposed key.
    EXPECT_EQ(store.store(QStringLiteral("proxy"), QStringLiteral("other")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readBytes(folder.key()), key);
    EXPECT_FALSE(readSecrets(folder).contains(QStringLiteral("proxy")));

    // Once private again, the secret is back.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.key()).constData(), 0600), 0);
    ASSERT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, Password);

    // A key reached through a symbolic link is not trusted either.
    const QString moved = folder.temp.path() + QStringLiteral("/elsewhere.key");
    ASSERT_TRUE(QFile::rename(folder.key(), moved));
    ASSERT_TRUE(QFile::link(moved, folder.key()));
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_ACCESS_DENIED);
}

TEST(SecretStore, StoresOnOneFolderSeeEachOthersWrites)
{
    StoreFolder folder;
    FileSecretStore first(folder.path);
    FileSecretStore second(folder.path);
    ASSERT_EQ(first.store(QStringLiteral("smtp"), Password), ERROR_SUCCESS);
    QString secret;
    ASSERT_EQ(second.lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, Password);
    ASSERT_EQ(second.remove(QStringLiteral("smtp")), ERROR_SUCCESS);
    EXPECT_EQ(first.lookup(QStringLiteral("smtp"), secret), ERROR_NOT_FOUND);

    // Stores that each read, change and write the file at once lose nothing, and the first
    // writes agree on one key: the folder's lock orders them, not a mutex they share.
    StoreFolder shared;
    constexpr int Writers = 4;
    constexpr int PerWriter = 6;
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&shared, w] {
            FileSecretStore store(shared.path);
            for (int i = 0; i < PerWriter; ++i)
                EXPECT_EQ(store.store(QStringLiteral("w%1-%2").arg(w).arg(i),
                                      QStringLiteral("s%1-%2").arg(w).arg(i)),
                          ERROR_SUCCESS);
        });
    }
    for (std::thread &t : threads)
        t.join();
    FileSecretStore reader(shared.path);
    EXPECT_EQ(readSecrets(shared).size(), Writers * PerWriter);
    for (int w = 0; w < Writers; ++w) {
        for (int i = 0; i < PerWriter; ++i) {
            ASSERT_EQ(reader.lookup(QStringLiteral("w%1-%2").arg(w).arg(i), secret), ERROR_SUCCESS);
            EXPECT_EQ(secret, QStringLiteral("s%1-%2").arg(w).arg(i));
        }
    }
}

TEST(SecretStore, WithoutSessionBusOpenFallsBackToTheFile)
{
    const NoSessionBus noBus;
    StoreFolder folder;
    SecretStoreOptions options;
    options.folder = folder.path;
    const std::unique_ptr<SecretStore> store = openSecretStore(options);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->backendName(), QStringLiteral("encrypted file"));
    EXPECT_EQ(lastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("session bus"))) << lastErrorDetail().toStdString();

    ASSERT_EQ(store->store(QStringLiteral("smtp"), Password), ERROR_SUCCESS);
    QString secret;
    ASSERT_EQ(FileSecretStore(folder.path).lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, Password);

    options.useKeyring = false;
    EXPECT_EQ(openSecretStore(options)->backendName(), QStringLiteral("encrypted file"));
}

TEST(SecretStore, KeyringReportsItIsUnavailableWithoutHanging)
{
    WinError error = ERROR_SUCCESS;
    {
        const NoSessionBus noBus;
        EXPECT_EQ(KeyringSecretStore::probe(10s), RPC_S_SERVER_UNAVAILABLE);
        EXPECT_FALSE(KeyringSecretStore::open(10s, error));
        EXPECT_EQ(error, RPC_S_SERVER_UNAVAILABLE);
    }

    QTemporaryDir dir;
    const QByteArray socketPath = QFile::encodeName(dir.path()) + "/bus";
    {
        // A bus address where nothing listens.
        const EnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
        EXPECT_EQ(KeyringSecretStore::probe(10s), RPC_S_SERVER_UNAVAILABLE);
    }
    {
        // A bus that takes the connection and never says a word: the probe gives up after its
        // timeout instead of waiting forever.
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(size_t(socketPath.size()), sizeof addr.sun_path);
        memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        const EnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
        EXPECT_EQ(KeyringSecretStore::probe(200ms), ERROR_TIMEOUT);
        EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("in time"))) << lastErrorDetail().toStdString();
        ::close(listener);
    }
}

TEST(SecretStore, KeyringReportsBusWithoutSecretServiceUnavailable)
{
    // A private bus that knows no services to start, so no Secret Service can answer on it.
    const QString daemon = quorvex::test::requireTool(QStringLiteral("dbus-daemon"), "dbus-daemon");
    ASSERT_FALSE(daemon.isEmpty());
    QTemporaryDir dir;
    const QString config = dir.path() + QStringLiteral("/bus.conf");
    writeBytes(config,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
                   QFile::encodeName(dir.path()) +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                   "</busconfig>\n",
               0600);
    QProcess bus;
    bus.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
    ASSERT_TRUE(bus.waitForStarted());
    QByteArray address;
    while (!address.contains('\n') && bus.waitForReadyRead(30000))
        address += bus.readAllStandardOutput();
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty()) << bus.readAllStandardError().toStdString();

    {
        const EnvironmentVariable busAddress("DBUS_SESSION_BUS_ADDRESS", address);
        EXPECT_EQ(KeyringSecretStore::probe(10s), RPC_S_SERVER_UNAVAILABLE);
        EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("org.freedesktop.secrets")))
            << lastErrorDetail().toStdString();
        StoreFolder folder;
        SecretStoreOptions options;
        options.folder = folder.path;
        EXPECT_EQ(openSecretStore(options)->backendName(), QStringLiteral("encrypted file"));
    }
    bus.terminate();
    bus.waitForFinished();
}
