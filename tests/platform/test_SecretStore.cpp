#include "platform/FileSecretStore.h"
#include "platform/KeyringSecretStore.h"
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

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <libsecret/secret.h>

using namespace quorvex::platform;
using namespace std::chrono_literals;

namespace {

// Has non-ASCII characters, so its UTF-8, base64 and UTF-16 forms are all distinct byte strings
// that the file test can search for.
const QString Password = QStringLiteral("Sm\u00f6rg\u00e5s-p4ss\u20ac");

// A fresh store folder below a temporary folder, so the store has to create it itself.
struct StoreFolder
{
    // Declared before path, so the temporary folder exists when path's initializer reads it; it
    // and everything below it are removed when the struct is destroyed.
    QTemporaryDir temp;
    // A subfolder that does not exist yet, so the first store call has to create it.
    QString path = temp.path() + QStringLiteral("/Quorvane");
    QString key() const { return path + QStringLiteral("/secret.key"); }
    QString secrets() const { return path + QStringLiteral("/secrets.json"); }
};

// Masks with 07777 to keep the permission, setuid, setgid and sticky bits and drop the file-type
// bits. If stat fails, the failure is recorded and the zeroed struct gives mode 0.
mode_t modeOf(const QString &path)
{
    struct stat st
    {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// On an open failure the test is marked failed and readAll on the closed file gives an empty
// array.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// The chmod after writing sets the exact mode whatever the umask was at creation. An ASSERT here
// only returns from this helper, not from the calling test.
void writeBytes(const QString &path, const QByteArray &bytes, mode_t mode)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Bytes that are not JSON, or JSON that is not an object, give an empty object.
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
    // A missing or non-string entry gives an empty string here and so an empty byte array.
    QByteArray entry = QByteArray::fromBase64(secrets.value(name).toString().toLatin1());
    change(entry);
    secrets.insert(name, QString::fromLatin1(entry.toBase64()));
    writeSecrets(folder, secrets);
}

// Sets or clears an environment variable for one scope.
class EnvironmentVariable
{
public:
    // Saves whether the variable was set and its old value before changing it, so the destructor
    // can tell an unset variable from one set to an empty value.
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
    // Restores the exact earlier state, unsetting it if it was not set before.
    ~EnvironmentVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; every caller passes a string
    // literal.
    const char *m_name;
    bool m_wasSet;
    QByteArray m_old;
};

// No session bus anywhere GLib would look for one.
struct NoSessionBus
{
    // An empty folder, so nothing answers at the bus path GLib derives from XDG_RUNTIME_DIR.
    // Declared first so it exists before runtime is set and is removed only after both variables
    // are restored.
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
    // Lookup must clear the output even when it fails, which is why it starts as a non-empty
    // value.
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_NOT_FOUND); // before the folder exists
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(store.remove(QStringLiteral("smtp")), ERROR_NOT_FOUND);

    // Secrets of every shape come back as stored.
    const QString longSecret(5000, QChar(u'x'));
    // Covers a non-ASCII secret, an empty secret, a name with a space and a non-ASCII letter, and
    // a 5000-character secret.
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
    // Storing under an existing name replaces its entry: three names give three entries, not four.
    EXPECT_EQ(readSecrets(folder).size(), 3);

    EXPECT_EQ(store.remove(QStringLiteral("smtp")), ERROR_SUCCESS);
    // After a remove the name is gone, and a second remove reports not found rather than success.
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_NOT_FOUND);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_EQ(store.remove(QStringLiteral("smtp")), ERROR_NOT_FOUND);
    ASSERT_EQ(store.lookup(QStringLiteral("agent"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, longSecret);

    // An empty name is rejected by all three operations before any file is touched.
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

    // 0700 and 0600 under a zero umask show the store sets these modes itself rather than relying
    // on the umask.
    EXPECT_EQ(modeOf(folder.path), 0700u);
    EXPECT_EQ(modeOf(folder.key()), 0600u);
    EXPECT_EQ(modeOf(folder.secrets()), 0600u);
    // The key file holds exactly 32 bytes.
    EXPECT_EQ(readBytes(folder.key()).size(), 32);
    // No temporary file is left beside the secrets file after a store.
    EXPECT_FALSE(QFile::exists(folder.secrets() + QStringLiteral(".tmp")));

    const QByteArray utf8 = Password.toUtf8();
    for (const QString &path : {folder.key(), folder.secrets()}) {
        const QByteArray bytes = readBytes(path);
        EXPECT_FALSE(bytes.contains(utf8)) << path.toStdString();
        EXPECT_FALSE(bytes.contains(utf8.toBase64())) << path.toStdString();
        // The raw UTF-16 form is the string's code units, two bytes each, hence the size times
        // two.
        EXPECT_FALSE(bytes.contains(
            QByteArray::fromRawData(reinterpret_cast<const char *>(Password.utf16()), Password.size() * 2)))
            << path.toStdString();
    }
    // A fresh nonce each time: storing the same secret again gives another entry.
    const QString first = readSecrets(folder).value(QStringLiteral("smtp")).toString();
    ASSERT_EQ(store.store(QStringLiteral("smtp"), Password), ERROR_SUCCESS);
    // The same secret under the same name must encode differently each time it is stored.
    EXPECT_NE(readSecrets(folder).value(QStringLiteral("smtp")).toString(), first);
}

// Each case stores two entries in a fresh folder, damages one file, and expects lookup to fail
// with ERROR_INVALID_DATA, an emptied output, and a detail that names a store file but never
// contains the secret.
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
             // The copied entry is valid for "proxy", so the test requires that an entry only
             // decrypts under the name it was stored for.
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
    // A new folder and store per case, so one case's damage cannot affect the next.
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
    // Kept to show below that a refused store leaves the key file byte for byte as it was.
    const QByteArray key = readBytes(folder.key());

    ASSERT_EQ(::chmod(QFile::encodeName(folder.key()).constData(), 0644), 0);
    QString secret;
    // A key file others can read is refused outright, and the detail names the mode it found and
    // the chmod that fixes it.
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(secret.isEmpty());
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("0644"))) << lastErrorDetail().toStdString();
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("chmod 600"))) << lastErrorDetail().toStdString();
    // Storing neither uses nor replaces the exposed key.
    EXPECT_EQ(store.store(QStringLiteral("proxy"), QStringLiteral("other")), ERROR_ACCESS_DENIED);
    // The refused store wrote neither the key file nor the new entry.
    EXPECT_EQ(readBytes(folder.key()), key);
    EXPECT_FALSE(readSecrets(folder).contains(QStringLiteral("proxy")));

    // Once private again, the secret is back.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.key()).constData(), 0600), 0);
    // The refusal holds no state: once the mode is 0600 again the same store reads the secret.
    ASSERT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, Password);

    // A key reached through a symbolic link is not trusted either.
    const QString moved = folder.temp.path() + QStringLiteral("/elsewhere.key");
    // The key moves outside the folder and a symbolic link takes its place; the target still has
    // mode 0600, yet lookup is refused.
    ASSERT_TRUE(QFile::rename(folder.key(), moved));
    ASSERT_TRUE(QFile::link(moved, folder.key()));
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_ACCESS_DENIED);
}

// Whoever can write the folder could put a key and secrets of their own there, or hold its lock:
// a folder others can write, or one of another user, is refused for every operation.
TEST(SecretStore, FolderOthersCanWriteIsRefused)
{
    StoreFolder folder;
    FileSecretStore store(folder.path);
    ASSERT_EQ(store.store(QStringLiteral("smtp"), Password), ERROR_SUCCESS);
    QString secret;
    // Group-writable, others-writable, and both; each must block lookup, store and remove alike.
    for (const mode_t mode : {mode_t(0770), mode_t(0702), mode_t(0777)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path).constData(), mode), 0);
        EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_ACCESS_DENIED);
        EXPECT_TRUE(secret.isEmpty());
        // The detail says why the folder is refused and gives the exact chmod command for this
        // folder.
        EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("can be written by other users")))
            << lastErrorDetail().toStdString();
        EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("chmod 700 ") + folder.path))
            << lastErrorDetail().toStdString();
        EXPECT_EQ(store.store(QStringLiteral("proxy"), QStringLiteral("other")), ERROR_ACCESS_DENIED);
        EXPECT_EQ(store.remove(QStringLiteral("smtp")), ERROR_ACCESS_DENIED);
    }
    // None of the refused stores added the entry.
    EXPECT_FALSE(readSecrets(folder).contains(QStringLiteral("proxy")));
    // Readable by others but writable only by its owner is fine, as ~/.config folders often are.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path).constData(), 0755), 0);
    ASSERT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, Password);

    // Another user's folder (only root can make one here).
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the folder to another user needs root";
    // Gives the folder to uid and gid 65534; the detail must report that uid.
    ASSERT_EQ(::chown(QFile::encodeName(folder.path).constData(), 65534, 65534), 0);
    EXPECT_EQ(store.lookup(QStringLiteral("smtp"), secret), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("belongs to another user (uid 65534)")))
        << lastErrorDetail().toStdString();
    EXPECT_EQ(store.store(QStringLiteral("proxy"), QStringLiteral("other")), ERROR_ACCESS_DENIED);
}

TEST(SecretStore, StoresOnOneFolderSeeEachOthersWrites)
{
    StoreFolder folder;
    // Two stores on one folder: each call works on what is on disk, so one store's changes show in
    // the other's next call.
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
    // Four writers times six entries each must leave 24 entries in the file.
    constexpr int Writers = 4;
    constexpr int PerWriter = 6;
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w) {
        // Each thread has its own store, so only the folder's lock can order their writes; shared
        // is captured by reference and outlives the threads, which are joined below.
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
    // 24 entries shows no write was lost, and one reader decrypting every entry shows all writers
    // used the same key.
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
    // Kept for the whole test, so every call below runs without a session bus.
    const NoSessionBus noBus;
    StoreFolder folder;
    SecretStoreOptions options;
    options.folder = folder.path;
    const std::unique_ptr<SecretStore> store = openSecretStore(options);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->backendName(), QStringLiteral("encrypted file"));
    // The fallback still reports why the keyring was not used, through lastError and its detail.
    EXPECT_EQ(lastError(), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("session bus"))) << lastErrorDetail().toStdString();

    ASSERT_EQ(store->store(QStringLiteral("smtp"), Password), ERROR_SUCCESS);
    QString secret;
    // A separate file store on the same folder reads the secret, so the fallback really stored it
    // in options.folder.
    ASSERT_EQ(FileSecretStore(folder.path).lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS);
    EXPECT_EQ(secret, Password);

    // With the keyring turned off the file store is chosen directly.
    options.useKeyring = false;
    EXPECT_EQ(openSecretStore(options)->backendName(), QStringLiteral("encrypted file"));
}

TEST(SecretStore, KeyringReportsItIsUnavailableWithoutHanging)
{
    WinError error = ERROR_SUCCESS;
    {
        const NoSessionBus noBus;
        // Both probe and open report the bus as unavailable, and open returns no store.
        EXPECT_EQ(KeyringSecretStore::probe(10s), RPC_S_SERVER_UNAVAILABLE);
        EXPECT_FALSE(KeyringSecretStore::open(10s, error));
        EXPECT_EQ(error, RPC_S_SERVER_UNAVAILABLE);
    }

    QTemporaryDir dir;
    // The same socket path is used twice: first with nothing at it, then with a listener bound to
    // it.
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
        // Strictly less, so the zeroed struct keeps a terminating zero after the copied path.
        ASSERT_LT(size_t(socketPath.size()), sizeof addr.sun_path);
        memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr *>(&addr), sizeof addr), 0);
        // The kernel completes connections into this backlog without accept ever being called, so
        // the client connects but never receives a byte.
        ASSERT_EQ(::listen(listener, 4), 0);
        const EnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
        // With nothing ever said, the probe must give up after 200ms and report a timeout, not
        // unavailability.
        EXPECT_EQ(KeyringSecretStore::probe(200ms), ERROR_TIMEOUT);
        EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("in time"))) << lastErrorDetail().toStdString();
        ::close(listener);
    }
}

namespace {

// A session bus of the test's own that knows no services to start, so only what the test runs
// answers on it. Stops the daemon when it goes.
class PrivateBus
{
public:
    // If dbus-daemon is not found the bus has no address, which the tests check before using it.
    PrivateBus()
    {
        const QString daemon = quorvex::test::requireTool(QStringLiteral("dbus-daemon"), "dbus-daemon");
        if (daemon.isEmpty())
            return;
        const QString config = m_dir.path() + QStringLiteral("/bus.conf");
        // A session bus listening in the test's own folder, with EXTERNAL authentication and a
        // policy that allows everything; it lists no service folders, so nothing can be started on
        // demand.
        writeBytes(config,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                       QFile::encodeName(m_dir.path()) +
                       "</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                   0600);
        // Set before either process starts; the kernel kills each child with SIGKILL when the test
        // process dies.
        for (QProcess *p : {&m_daemon, &m_service}) {
            // A test that dies on the way (a sanitizer stopping it) must not leave them running.
            p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        }
        // --nofork keeps the daemon as this process's child, and --print-address=1 writes its
        // address to standard output, which is read as the first line.
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        m_address = readLine(m_daemon);
    }
    // The service stops before the daemon it is connected to. Terminating a process that never
    // started does nothing.
    ~PrivateBus()
    {
        for (QProcess *p : {&m_service, &m_daemon}) {
            p->terminate();
            p->waitForFinished();
        }
    }
    QByteArray address() const { return m_address; }

    // Runs the stand-in Secret Service on the bus; true once it owns its name.
    bool startSecretService(const QByteArray &script)
    {
        // The script is written even when it cannot be run, so a failing run leaves it in the
        // folder.
        const QString python = quorvex::test::debianPython();
        const QString path = m_dir.path() + QStringLiteral("/secret_service.py");
        writeBytes(path, script, 0600);
        if (python.isEmpty() || m_address.isEmpty())
            return false;
        m_service.start(python, {path, QString::fromUtf8(m_address)});
        // The script prints "ready" only after it has asked for the service name on the bus.
        return readLine(m_service) == "ready";
    }
    // The next line the service reports (one per item it writes or deletes).
    QByteArray serviceLine() { return readLine(m_service); }
    QByteArray serviceErrors() { return m_service.readAllStandardError(); }

private:
    // Returns an empty line if the process never started. Otherwise it waits up to 30 seconds for
    // each chunk until a whole line is there, and returns whatever arrived, trimmed, if output
    // stops first.
    static QByteArray readLine(QProcess &p)
    {
        if (!p.waitForStarted())
            return {};
        while (!p.canReadLine() && p.waitForReadyRead(30000)) {
        }
        return p.readLine().trimmed();
    }

    // Declared first, so it is destroyed last, after both processes and their files are done with.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_service;
    QByteArray m_address;
};

// The least of the Secret Service that libsecret's password calls need (a plain session, one
// collection, items found by their attributes); it reports each item's attributes, never the
// secret. Needs python3-gi.
const char *const FakeSecretService = R"PY(
import sys
from gi.repository import GLib, Gio

XML = """<node>
<interface name="org.freedesktop.Secret.Service">
 <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
  <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
 <method name="SearchItems"><arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/>
  <arg type="ao" direction="out"/></method>
 <method name="Unlock"><arg type="ao" direction="in"/><arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
 <method name="GetSecrets"><arg type="ao" direction="in"/><arg type="o" direction="in"/>
  <arg type="a{o(oayays)}" direction="out"/></method>
 <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
 <property name="Collections" type="ao" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Collection">
 <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
  <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
 <property name="Items" type="ao" access="read"/>
 <property name="Label" type="s" access="read"/>
 <property name="Locked" type="b" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Item">
 <method name="Delete"><arg type="o" direction="out"/></method>
 <property name="Attributes" type="a{ss}" access="read"/>
 <property name="Label" type="s" access="read"/>
 <property name="Locked" type="b" access="read"/>
</interface>
</node>"""
node = Gio.DBusNodeInfo.new_for_xml(XML)
SERVICE, COLLECTION, ITEM = (node.lookup_interface("org.freedesktop.Secret." + n) for n in ("Service", "Collection", "Item"))
ROOT = "/org/freedesktop/secrets"
DEFAULT = ROOT + "/collection/login"
items = {}  # path -> [attributes, label, secret bytes, registration id]
counter = [0]
conn = Gio.DBusConnection.new_for_address_sync(sys.argv[1],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

def matching(attributes):
    return [p for p, it in items.items() if all(it[0].get(k) == v for k, v in attributes.items())]

def item_call(c, sender, path, iface, method, params, inv):
    if method == "Delete":
        conn.unregister_object(items.pop(path)[3])
        print("deleted", flush=True)
        inv.return_value(GLib.Variant("(o)", ("/",)))

def item_property(c, sender, path, iface, prop):
    it = items[path]
    return {"Attributes": GLib.Variant("a{ss}", it[0]), "Label": GLib.Variant("s", it[1]),
            "Locked": GLib.Variant("b", False)}[prop]

def service_call(c, sender, path, iface, method, params, inv):
    args = params.unpack()
    if method == "OpenSession":
        if args[0] != "plain":
            inv.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "plain only")
        else:
            inv.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), ROOT + "/session/1")))
    elif method == "SearchItems":
        inv.return_value(GLib.Variant("(aoao)", (matching(args[0]), [])))
    elif method == "Unlock":
        inv.return_value(GLib.Variant("(aoo)", (args[0], "/")))
    elif method == "GetSecrets":
        found = {p: (args[1], b"", items[p][2], "text/plain") for p in args[0] if p in items}
        inv.return_value(GLib.Variant("(a{o(oayays)})", (found,)))
    elif method == "ReadAlias":
        inv.return_value(GLib.Variant("(o)", (DEFAULT if args[0] == "default" else "/",)))
    elif method == "CreateItem":
        props, secret, replace = args
        attributes = props.get("org.freedesktop.Secret.Item.Attributes", {})
        label = props.get("org.freedesktop.Secret.Item.Label", "")
        old = [p for p in matching(attributes) if items[p][0] == attributes] if replace else []
        if old:
            path = old[0]
        else:
            counter[0] += 1
            path = DEFAULT + "/" + str(counter[0])
            items[path] = [None, None, None, conn.register_object(path, ITEM, item_call, item_property, None)]
        items[path][0:3] = [attributes, label, bytes(secret[2])]
        print("item", " ".join(k + "=" + v for k, v in sorted(attributes.items())), flush=True)
        inv.return_value(GLib.Variant("(oo)", (path, "/")))

def service_property(c, sender, path, iface, prop):
    if prop == "Collections":
        return GLib.Variant("ao", [DEFAULT])
    if prop == "Items":
        return GLib.Variant("ao", list(items))
    return {"Label": GLib.Variant("s", "Login"), "Locked": GLib.Variant("b", False)}[prop]

conn.register_object(ROOT, SERVICE, service_call, service_property, None)
for p in (DEFAULT, ROOT + "/aliases/default"):
    conn.register_object(p, COLLECTION, service_call, service_property, None)
conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
               GLib.Variant("(su)", ("org.freedesktop.secrets", 4)), None, Gio.DBusCallFlags.NONE, -1, None)
print("ready", flush=True)
GLib.MainLoop().run()
)PY";

} // namespace

// A working bus with no owner of the Secret Service name: the probe reports it unavailable, names
// the missing service, and openSecretStore falls back to the file.
TEST(SecretStore, KeyringReportsBusWithoutSecretServiceUnavailable)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    const EnvironmentVariable busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address());
    EXPECT_EQ(KeyringSecretStore::probe(10s), RPC_S_SERVER_UNAVAILABLE);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("org.freedesktop.secrets")))
        << lastErrorDetail().toStdString();
    StoreFolder folder;
    SecretStoreOptions options;
    options.folder = folder.path;
    EXPECT_EQ(openSecretStore(options)->backendName(), QStringLiteral("encrypted file"));
}

TEST(SecretStore, KeyringKeepsSecretsAsItemsOfTheSecretService)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.startSecretService(FakeSecretService)) << bus.serviceErrors().toStdString();
    const EnvironmentVariable busAddress("DBUS_SESSION_BUS_ADDRESS", bus.address());
    {
        // Scoped so the store is destroyed before libsecret is disconnected below.
        const std::unique_ptr<SecretStore> store = openSecretStore({});
        ASSERT_EQ(store->backendName(), QStringLiteral("system keyring")) << lastErrorDetail().toStdString();

        QString secret = QStringLiteral("stale");
        EXPECT_EQ(store->lookup(QStringLiteral("smtp"), secret), ERROR_NOT_FOUND);
        EXPECT_TRUE(secret.isEmpty());
        ASSERT_EQ(store->store(QStringLiteral("smtp"), Password), ERROR_SUCCESS)
            << lastErrorDetail().toStdString();
        // The service prints one line per written item, listing its attributes in sorted order, so
        // the item's application and name can be checked without the secret ever being printed.
        const QByteArray item = bus.serviceLine();
        EXPECT_TRUE(item.contains("application=Quorvane")) << item.toStdString();
        EXPECT_TRUE(item.contains("name=smtp")) << item.toStdString();
        ASSERT_EQ(store->store(QStringLiteral("proxy"), QStringLiteral("other")), ERROR_SUCCESS);
        // Each store produces one line, which is read here only to keep the next read in step.
        bus.serviceLine();

        ASSERT_EQ(store->lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS)
            << lastErrorDetail().toStdString();
        EXPECT_EQ(secret, Password);
        // A second store under the same name replaces the item, so the lookup below gets the new
        // value.
        ASSERT_EQ(store->store(QStringLiteral("smtp"), QStringLiteral("second")), ERROR_SUCCESS);
        bus.serviceLine();
        ASSERT_EQ(store->lookup(QStringLiteral("smtp"), secret), ERROR_SUCCESS);
        EXPECT_EQ(secret, QStringLiteral("second"));

        EXPECT_EQ(store->remove(QStringLiteral("smtp")), ERROR_SUCCESS) << lastErrorDetail().toStdString();
        EXPECT_EQ(store->lookup(QStringLiteral("smtp"), secret), ERROR_NOT_FOUND);
        // Removing an absent name reports not found, as the file store does, and the other item is
        // left in place.
        EXPECT_EQ(store->remove(QStringLiteral("smtp")), ERROR_NOT_FOUND);
        ASSERT_EQ(store->lookup(QStringLiteral("proxy"), secret), ERROR_SUCCESS);
        EXPECT_EQ(secret, QStringLiteral("other"));
    }
    // libsecret keeps its service for the process; let go of this bus before it stops.
    secret_service_disconnect();
}
