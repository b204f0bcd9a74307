// The live update against an update server on loopback: the check and its events, the verified
// install with its roll-back, and every refusal leaving the installation as it was.
#include "UpdateFixture.h"

#include "foundation/LogZul.h"
#include "liveupdate/AutoUpgrader.h"
#include "liveupdate/LiveUpdateSettings.h"
#include "platform/FileSecretStore.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

using namespace quorvex::liveupdate;
using namespace updatetest;

namespace {

// Each test gets a fresh temporary folder holding a server root and an installation of version
// 0.1.0, plus an update server over that root and an upgrader that trusts m_key's public key and
// reaches the server directly.
class AutoUpgraderTest : public ::testing::Test
{
protected:
    // The order matters: the server root must exist before the server is built on it, and the
    // server must be running before its address can be given to the upgrader as the information
    // file URL.
    void SetUp() override
    {
        // The machine's own proxy must not stand between the test and its server.
        for (const char *name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.filePath(QStringLiteral("server"));
        QDir().mkpath(m_root);
        // makeInstallation returns the program folder; expectUntouched later compares its files
        // against the 0.1.0 script and the user's data laid down here.
        m_program = makeInstallation(m_dir.filePath(QStringLiteral("install")), QStringLiteral("0.1.0"));
        m_server = std::make_unique<UpdateServer>(m_root);
        ASSERT_NE(m_server->port(), 0);
        m_upgrader.setInformationFileUrl(m_server->url(QStringLiteral("info.json")));
        m_upgrader.setCurrentVersion(QStringLiteral("0.1.0"));
        m_upgrader.setPublicKey(m_key.publicKey());
        m_upgrader.setProxyAccessType(ProxyAccessType::atDirect);
        TInstallTarget target;
        target.programFolder = m_program;
        // Only the program folder is set in the target; downloadFolder derives its folder from
        // this same target.
        m_upgrader.setInstallTarget(target);
    }

    // Publishes a package of the version (its quorvex-cli ending with exitCode) and its
    // information; the package is the file "pkg.zip" of the server unless said otherwise.
    QJsonObject publish(const QString &version, int exitCode = 0,
                        const QString &url = QStringLiteral("pkg.zip"))
    {
        // The package is always written as pkg.zip in the server root; url changes only the
        // address announced in the information, so a special server path such as "drop/pkg.zip"
        // announces the same bytes.
        const QString package = m_root + QStringLiteral("/pkg.zip");
        EXPECT_TRUE(makePackage(package, version, exitCode));
        // The information carries the package's size, checksum and signature made with m_key, so
        // it matches the package written just before it.
        const QJsonObject info = versionInfo(version, package, url, m_key);
        EXPECT_TRUE(writeJson(m_root + QStringLiteral("/info.json"), info));
        return info;
    }

    // Runs the two steps the way a caller would: upgrade is reached only when check reports
    // UpdateAvailable, and it gets the parsed information from that check; any other outcome of
    // the check is returned unchanged.
    TUpdateOutcome checkAndUpgrade()
    {
        const TUpdateOutcome checked = TAutoUpgrader::check(m_upgrader.setup());
        if (checked.event != TUpdateEvent::UpdateAvailable)
            return checked;
        return TAutoUpgrader::upgrade(m_upgrader.setup(), checked.info);
    }

    // The installation is the old version with its data, and nothing is left beside it but the
    // folders of the installation itself.
    void expectUntouched()
    {
        EXPECT_EQ(readFile(m_program + QStringLiteral("/quorvex-cli")),
                  versionScript(QStringLiteral("0.1.0")));
        EXPECT_EQ(readFile(m_program + QStringLiteral("/Data/Quorvex.db")), "the user's events");
        EXPECT_EQ(readFile(m_program + QStringLiteral("/Settings.ini")), "[Placement]\n");
        // After a successful install a previous-version folder is kept beside the installation, so
        // this listing only fits cases where nothing was installed or a roll-back cleaned up after
        // itself.
        const QStringList beside = QDir(QFileInfo(m_program).path())
                                       .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(beside, QStringList{QStringLiteral("Quorvane")}) << beside.join(u' ').toStdString();
    }

    QString runInstalled()
    {
        QProcess p;
        p.start(m_program + QStringLiteral("/quorvex-cli"), {QStringLiteral("--version")});
        // Waits at most 30 seconds; if the program has not finished by then, whatever output it
        // has written so far is returned.
        p.waitForFinished(30000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // Members are destroyed in reverse order, so the upgrader and then the server go before m_dir
    // removes the folders they work in.
    QTemporaryDir m_dir;
    QString m_root;
    QString m_program;
    TestKey m_key;
    // Held by pointer because the server needs the root folder, which exists only once SetUp has
    // run.
    std::unique_ptr<UpdateServer> m_server;
    TAutoUpgrader m_upgrader;
};

TEST_F(AutoUpgraderTest, SignedNewerPackageInstallsAndRunsAtTheNextStart)
{
    publish(QStringLiteral("0.2.0"));
    const TUpdateOutcome checked = TAutoUpgrader::check(m_upgrader.setup());
    // detail is streamed on failure so the reason for a wrong event shows in the test log.
    ASSERT_EQ(checked.event, TUpdateEvent::UpdateAvailable) << checked.detail.toStdString();
    EXPECT_EQ(checked.info.version, QStringLiteral("0.2.0"));
    EXPECT_EQ(checked.info.message, QStringLiteral("Faster scans"));

    qint64 lastDone = 0, total = 0;
    // The progress callback keeps the last reported counts and returns true each time, letting the
    // download run to its end.
    const TUpdateOutcome result =
        TAutoUpgrader::upgrade(m_upgrader.setup(), checked.info, [&](qint64 done, qint64 all) {
            lastDone = done;
            total = all;
            return true;
        });
    ASSERT_EQ(result.event, TUpdateEvent::Installed) << result.detail.toStdString();
    // Both the total and the last done count must equal the size announced in the information, so
    // progress is measured against the announced size.
    EXPECT_EQ(total, checked.info.size);
    EXPECT_EQ(lastDone, checked.info.size);
    EXPECT_EQ(runInstalled(), QStringLiteral("quorvex-cli 0.2.0"));
    EXPECT_EQ(readFile(m_program + QStringLiteral("/doc/README.md")), "# Quorvane 0.2.0\n");
    // The user's data went along; the old version is kept beside to go back to.
    EXPECT_EQ(readFile(m_program + QStringLiteral("/Data/Quorvex.db")), "the user's events");
    EXPECT_EQ(readFile(m_program + QStringLiteral("/Settings.ini")), "[Placement]\n");
    // The old version is expected in a hidden folder beside the installation, named after the
    // installation folder.
    const QString previous = QFileInfo(m_program).path() + QStringLiteral("/.Quorvane.previous");
    EXPECT_EQ(readFile(previous + QStringLiteral("/quorvex-cli")), versionScript(QStringLiteral("0.1.0")));
    // A successful install must leave no download folder behind.
    EXPECT_FALSE(QFileInfo::exists(TAutoUpgrader::downloadFolder(m_upgrader.setup().target)));
}

TEST_F(AutoUpgraderTest, ACheckEndsInItsEvent)
{
    // The same version, an older one: nothing to do.
    for (const char *version : {"0.1.0", "0.0.9"}) {
        publish(QLatin1String(version));
        EXPECT_EQ(TAutoUpgrader::check(m_upgrader.setup()).event, TUpdateEvent::NoUpdateAvailable) << version;
    }
    // No information file on the server.
    m_upgrader.setInformationFileUrl(m_server->url(QStringLiteral("missing.json")));
    EXPECT_EQ(TAutoUpgrader::check(m_upgrader.setup()).event, TUpdateEvent::NoInformationFile);
    // Nothing listens on the port.
    const quint16 port = closedPort();
    ASSERT_NE(port, 0);
    m_upgrader.setInformationFileUrl(QStringLiteral("http://127.0.0.1:%1/info.json").arg(port));
    EXPECT_EQ(TAutoUpgrader::check(m_upgrader.setup()).event, TUpdateEvent::HostUnreachable);
    // No address at all, or one that is not http.
    for (const char *url : {"", "ftp://127.0.0.1/info.json", "file:///etc/passwd"}) {
        m_upgrader.setInformationFileUrl(QLatin1String(url));
        const TUpdateOutcome result = TAutoUpgrader::check(m_upgrader.setup());
        EXPECT_EQ(result.event, TUpdateEvent::Failed) << url;
        EXPECT_FALSE(result.detail.isEmpty());
    }
}

TEST_F(AutoUpgraderTest, MalformedOrEndlessInformationIsRefused)
{
    const QJsonObject good = publish(QStringLiteral("0.2.0"));
    // Each case starts from the valid information and changes a single field, so a refusal can be
    // traced to that field alone.
    const auto without = [&](const char *field) {
        QJsonObject o = good;
        o.remove(QLatin1String(field));
        return QJsonDocument(o).toJson();
    };
    const auto with = [&](const char *field, const QJsonValue &value) {
        QJsonObject o = good;
        o[QLatin1String(field)] = value;
        return QJsonDocument(o).toJson();
    };
    // reason is a piece of text the outcome's detail must contain; it pins down which rule
    // rejected the input, not only that something did.
    const struct
    {
        QByteArray content;
        const char *reason;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"version\": \"0.2.0\",", "not valid JSON"},
        {"[1, 2]", "no JSON object"},
        {without("signature"), "\"signature\""},
        {with("version", QStringLiteral("two")), "not a version number"},
        {with("size", -5), "package size"},
        {with("size", 1e15), "package size"},
        {with("sha256", QStringLiteral("abc")), "64 hexadecimal"},
        {with("signature", QStringLiteral("!!")), "base64"},
        {with("url", QStringLiteral("file:///etc/passwd")), "not an http"},
        {with("url", QStringLiteral("http:i//mirror.example/p.zip")), "not an http"},
    };
    // All cases rewrite the same information file, which the fixture's upgrader already points at.
    for (const auto &c : cases) {
        writeFile(m_root + QStringLiteral("/info.json"), c.content);
        const TUpdateOutcome result = TAutoUpgrader::check(m_upgrader.setup());
        EXPECT_EQ(result.event, TUpdateEvent::Failed) << c.content.toStdString();
        EXPECT_TRUE(result.detail.contains(QLatin1String(c.reason))) << result.detail.toStdString();
    }
    // The server's "endless" path is expected to be cut off with a detail naming a 64 KiB limit,
    // so an information file has an upper size bound.
    m_upgrader.setInformationFileUrl(m_server->url(QStringLiteral("endless")));
    const TUpdateOutcome endless = TAutoUpgrader::check(m_upgrader.setup());
    EXPECT_EQ(endless.event, TUpdateEvent::Failed);
    EXPECT_TRUE(endless.detail.contains(QLatin1String("64 KiB"))) << endless.detail.toStdString();
    // No refused check may have touched the installation.
    expectUntouched();
}

TEST_F(AutoUpgraderTest, PackagesThatFailVerificationAreDeletedAndNothingIsReplaced)
{
    // Each case publishes a valid 0.2.0 package and then spoils either the package file or its
    // information before checkAndUpgrade runs.
    const QString package = m_root + QStringLiteral("/pkg.zip");
    TestKey otherKey;
    const struct
    {
        const char *name;
        std::function<void(QJsonObject &)> spoil;
        const char *reason;
    } cases[] = {
        {"one byte changed",
         [&](QJsonObject &) {
             QByteArray bytes = readFile(package);
             // Flips the lowest bit of the middle byte, e.g. byte 500 of a 1000-byte package; the
             // information still holds the old checksum, so the expected failure mentions SHA-256.
             bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
             writeFile(package, bytes);
         },
         "SHA-256"},
        {"signed with another key",
         [&](QJsonObject &info) {
             // The other key signs correctly, but the upgrader only knows m_key's public key.
             info = versionInfo(QStringLiteral("0.2.0"), package, QStringLiteral("pkg.zip"), otherKey);
         },
         "not signed with the project's release key"},
        {"an old signature under a new version number",
         [&](QJsonObject &info) {
             const QJsonObject old =
                 versionInfo(QStringLiteral("0.0.9"), package, QStringLiteral("pkg.zip"), m_key);
             // The package bytes are the same, yet the 0.0.9 signature must not verify under
             // 0.2.0, so the signature has to cover the version number as well as the package.
             info[QStringLiteral("signature")] = old[QStringLiteral("signature")];
         },
         "not signed with the project's release key"},
        {"a size that is not the package's",
         [&](QJsonObject &info) {
             // Ten bytes more than the real package; the detail must mention what the information
             // "announces".
             info[QStringLiteral("size")] = info[QStringLiteral("size")].toDouble() + 10;
         },
         "announces"},
    };
    for (const auto &c : cases) {
        // Republished each round, so a package spoiled in the previous case does not carry over
        // into the next.
        QJsonObject info = publish(QStringLiteral("0.2.0"));
        c.spoil(info);
        writeJson(m_root + QStringLiteral("/info.json"), info);
        const TUpdateOutcome result = checkAndUpgrade();
        EXPECT_EQ(result.event, TUpdateEvent::Failed) << c.name << ": " << result.detail.toStdString();
        EXPECT_TRUE(result.detail.contains(QLatin1String(c.reason)))
            << c.name << ": " << result.detail.toStdString();
        // Set after the expectations above, so the trace labels only failures inside
        // expectUntouched.
        SCOPED_TRACE(c.name);
        expectUntouched();
    }
}

TEST_F(AutoUpgraderTest, ADowngradeIsNeverInstalled)
{
    // upgrade is called directly with parsed information, skipping check, so the refusal of an
    // older version is tested where the install itself decides.
    const QJsonObject info = publish(QStringLiteral("0.0.9"));
    TVersionInfo parsed;
    QString error;
    // The second argument is the information file's address; relative package addresses are
    // resolved against it.
    ASSERT_TRUE(parseVersionInfo(QJsonDocument(info).toJson(), m_server->url(QStringLiteral("info.json")),
                                 parsed, &error));
    const TUpdateOutcome result = TAutoUpgrader::upgrade(m_upgrader.setup(), parsed);
    EXPECT_EQ(result.event, TUpdateEvent::Failed);
    EXPECT_TRUE(result.detail.contains(QLatin1String("not newer"))) << result.detail.toStdString();
    // The refusal must come before any download: the server log may hold no request for the
    // package.
    EXPECT_TRUE(m_server->requests().filter(QStringLiteral("pkg.zip")).isEmpty());
    expectUntouched();
}

TEST_F(AutoUpgraderTest, ALostConnectionIsReportedAndTheNextAttemptResumes)
{
    // The package is announced under the server's "drop" path, where the transfer is expected to
    // break off partway.
    publish(QStringLiteral("0.2.0"), 0, QStringLiteral("drop/pkg.zip"));
    const TUpdateOutcome lost = checkAndUpgrade();
    EXPECT_EQ(lost.event, TUpdateEvent::ConnectionLost) << lost.detail.toStdString();
    // A lost connection must leave the installed program as it was.
    EXPECT_EQ(readFile(m_program + QStringLiteral("/quorvex-cli")), versionScript(QStringLiteral("0.1.0")));

    publish(QStringLiteral("0.2.0"));
    const TUpdateOutcome resumed = checkAndUpgrade();
    ASSERT_EQ(resumed.event, TUpdateEvent::Installed) << resumed.detail.toStdString();
    // The expected resumed request starts at half the package size, so the partial download from
    // the first attempt is expected to be kept and continued with a range request rather than
    // fetched again.
    const qint64 half = QFileInfo(m_root + QStringLiteral("/pkg.zip")).size() / 2;
    EXPECT_TRUE(m_server->requests().contains(QStringLiteral("GET /pkg.zip bytes=%1-").arg(half)))
        << m_server->requests().join(u'\n').toStdString();
    EXPECT_EQ(runInstalled(), QStringLiteral("quorvex-cli 0.2.0"));
}

TEST_F(AutoUpgraderTest, AnEndlessDownloadIsStoppedAtTheAnnouncedSize)
{
    QJsonObject info = publish(QStringLiteral("0.2.0"));
    // Only the address is changed; the size stays the real package's, so the endless stream must
    // be cut off once it passes that size.
    info[QStringLiteral("url")] = QStringLiteral("endless");
    writeJson(m_root + QStringLiteral("/info.json"), info);
    const TUpdateOutcome result = checkAndUpgrade();
    EXPECT_EQ(result.event, TUpdateEvent::Failed);
    EXPECT_TRUE(result.detail.contains(QLatin1String("more than the announced")))
        << result.detail.toStdString();
    // A partial download may still be present here; it is removed so expectUntouched compares only
    // the installation itself.
    QDir(TAutoUpgrader::downloadFolder(m_upgrader.setup().target)).removeRecursively();
    expectUntouched();
}

TEST_F(AutoUpgraderTest, APackageWhosePathsLeaveTheFolderIsRefused)
{
    const QString package = m_root + QStringLiteral("/pkg.zip");
    const QByteArray script = versionScript(QStringLiteral("0.2.0"));
    // 0100755 marks a regular executable file and 0120777 a symbolic link in the Unix mode bits a
    // zip entry can carry; entries without a mode use the helper's default.
    const struct
    {
        const char *name;
        QList<ZipEntry> entries;
        const char *reason;
    } cases[] = {
        {"parent path",
         {{QStringLiteral("quorvex-cli"), script, 0100755}, {QStringLiteral("../evil"), "x"}},
         "leads outside"},
        {"deep parent path", {{QStringLiteral("doc/../../evil"), "x"}}, "leads outside"},
        {"absolute path", {{QStringLiteral("/tmp/evil"), "x"}}, "leads outside"},
        {"link", {{QStringLiteral("quorvex-cli"), "/bin/sh", 0120777}}, "not a plain file"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(makeZip(package, c.entries)) << c.name;
        writeJson(m_root + QStringLiteral("/info.json"),
                  versionInfo(QStringLiteral("0.2.0"), package, QStringLiteral("pkg.zip"), m_key));
        const TUpdateOutcome result = checkAndUpgrade();
        EXPECT_EQ(result.event, TUpdateEvent::Failed) << c.name;
        EXPECT_TRUE(result.detail.contains(QLatin1String(c.reason)))
            << c.name << ": " << result.detail.toStdString();
        // Checks both the install folder and the temporary folder above it, where the parent paths
        // of these cases could lead.
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("install/evil")))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("evil")))) << c.name;
        SCOPED_TRACE(c.name);
        expectUntouched();
    }
}

TEST_F(AutoUpgraderTest, ANewVersionThatDoesNotStartIsRolledBack)
{
    // Two rounds: a script that reports 0.2.0 but exits with 1, and one that exits with 0 but
    // reports 0.1.5 while the information says 0.2.0; the second round also runs after the first
    // round's roll-back.
    for (int exitCode : {1, 0}) {
        // Ends with an error; or ends well but is not the version it claims to be.
        const QString package = m_root + QStringLiteral("/pkg.zip");
        ASSERT_TRUE(makeZip(
            package, {{QStringLiteral("quorvex-cli"),
                       versionScript(exitCode ? QStringLiteral("0.2.0") : QStringLiteral("0.1.5"), exitCode),
                       0100755}}));
        writeJson(m_root + QStringLiteral("/info.json"),
                  versionInfo(QStringLiteral("0.2.0"), package, QStringLiteral("pkg.zip"), m_key));
        const TUpdateOutcome result = checkAndUpgrade();
        EXPECT_EQ(result.event, TUpdateEvent::Failed);
        EXPECT_TRUE(result.detail.contains(QLatin1String("previous version was put back")))
            << result.detail.toStdString();
        // The program in place must again answer as 0.1.0, and expectUntouched then confirms the
        // roll-back left no folder beside it.
        EXPECT_EQ(runInstalled(), QStringLiteral("quorvex-cli 0.1.0"));
        expectUntouched();
    }
}

TEST_F(AutoUpgraderTest, AnInstallCutOffMidwayGivesTheDataBackFirst)
{
    // Cut off after the data had been moved into the new version's folder, before the switch.
    const QString staging = QFileInfo(m_program).path() + QStringLiteral("/.Quorvane.update-0.2.0");
    ASSERT_TRUE(QDir().mkpath(staging));
    ASSERT_TRUE(QDir().rename(m_program + QStringLiteral("/Data"), staging + QStringLiteral("/Data")));
    writeFile(staging + QStringLiteral("/.quorvane-carried"), "Data\n");
    writeFile(staging + QStringLiteral("/quorvex-cli"), versionScript(QStringLiteral("0.2.0")));
    publish(QStringLiteral("0.2.0"));
    const TUpdateOutcome result = checkAndUpgrade();
    // The next run must finish the install, and the data that was only in the staging folder must
    // end up in the installation.
    ASSERT_EQ(result.event, TUpdateEvent::Installed) << result.detail.toStdString();
    EXPECT_EQ(readFile(m_program + QStringLiteral("/Data/Quorvex.db")), "the user's events");
    // The marker belongs to the staging step and must not reach the installed folder, and the
    // staging folder itself must be gone.
    EXPECT_FALSE(QFileInfo::exists(m_program + QStringLiteral("/.quorvane-carried")));
    EXPECT_FALSE(QFileInfo::exists(staging));
}

TEST_F(AutoUpgraderTest, ConnectionSettingsReachTheServerThroughTheProxyUnlessBypassed)
{
    publish(QStringLiteral("0.2.0"));
    m_upgrader.setProxyAccessType(ProxyAccessType::atUseProxy);
    m_upgrader.setProxyServer(QStringLiteral("127.0.0.1"));
    m_upgrader.setProxyPort(m_server->proxyPort());
    m_upgrader.setProxyByPass(QString());
    EXPECT_EQ(TAutoUpgrader::check(m_upgrader.setup()).event, TUpdateEvent::UpdateAvailable);
    EXPECT_EQ(m_server->requests("proxy.log").size(), 1);
    m_upgrader.setProxyByPass(QStringLiteral("localhost;127.0.0.1;"));
    EXPECT_EQ(TAutoUpgrader::check(m_upgrader.setup()).event, TUpdateEvent::UpdateAvailable);
    EXPECT_EQ(m_server->requests("proxy.log").size(), 1);
    // A proxy that does not answer leaves the server unreachable.
    m_upgrader.setProxyByPass(QString());
    // Port 1, where the test expects no proxy, must be reported as HostUnreachable and not as a
    // general failure.
    m_upgrader.setProxyPort(1);
    EXPECT_EQ(TAutoUpgrader::check(m_upgrader.setup()).event, TUpdateEvent::HostUnreachable);
}

TEST(AutoUpgraderLogin, TheHttpUserAndPasswordAreSent)
{
    QTemporaryDir dir;
    TestKey key;
    makePackage(dir.filePath(QStringLiteral("pkg.zip")), QStringLiteral("0.2.0"));
    writeJson(dir.filePath(QStringLiteral("info.json")),
              versionInfo(QStringLiteral("0.2.0"), dir.filePath(QStringLiteral("pkg.zip")),
                          QStringLiteral("pkg.zip"), key));
    // This server demands HTTP login; the test sets up its own folder and needs no installation,
    // since only check is run.
    UpdateServer server(dir.path(), QStringLiteral("updates:s3cret"));
    TAutoUpgrader upgrader;
    upgrader.setProxyAccessType(ProxyAccessType::atDirect);
    upgrader.setCurrentVersion(QStringLiteral("0.1.0"));
    upgrader.setInformationFileUrl(server.url(QStringLiteral("info.json")));
    // Without credentials the check must fail with a detail naming the 401 status.
    const TUpdateOutcome refused = TAutoUpgrader::check(upgrader.setup());
    EXPECT_EQ(refused.event, TUpdateEvent::Failed);
    EXPECT_TRUE(refused.detail.contains(QLatin1String("refused the login (HTTP 401)")))
        << refused.detail.toStdString();
    upgrader.setHttpUsername(QStringLiteral("updates"));
    upgrader.setHttpPassword(QStringLiteral("s3cret"));
    // The same credentials given to the server are then set on the upgrader, and the check gets
    // through.
    EXPECT_EQ(TAutoUpgrader::check(upgrader.setup()).event, TUpdateEvent::UpdateAvailable);
}

TEST(AutoUpgraderHttps, CertificatesAreChecked)
{
    QTemporaryDir dir;
    // makeTestCa returns an empty string on success and the failure text otherwise.
    const QString failure = makeTestCa(dir.path());
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    TestKey key;
    makePackage(dir.filePath(QStringLiteral("pkg.zip")), QStringLiteral("0.2.0"));
    writeJson(dir.filePath(QStringLiteral("info.json")),
              versionInfo(QStringLiteral("0.2.0"), dir.filePath(QStringLiteral("pkg.zip")),
                          QStringLiteral("pkg.zip"), key));
    UpdateServer server(dir.path(), QString(), dir.filePath(QStringLiteral("server.pem")),
                        dir.filePath(QStringLiteral("server.key")));
    ASSERT_NE(server.port(), 0);
    TAutoUpgrader upgrader;
    upgrader.setProxyAccessType(ProxyAccessType::atDirect);
    upgrader.setCurrentVersion(QStringLiteral("0.1.0"));
    upgrader.setInformationFileUrl(server.url(QStringLiteral("info.json")));
    ASSERT_TRUE(upgrader.setup().informationFileUrl.startsWith(QLatin1String("https://")));
    // A certificate the system does not trust ends the check.
    const TUpdateOutcome untrusted = TAutoUpgrader::check(upgrader.setup());
    EXPECT_EQ(untrusted.event, TUpdateEvent::Failed);
    EXPECT_TRUE(untrusted.detail.contains(QLatin1String("certificate"), Qt::CaseInsensitive))
        << untrusted.detail.toStdString();
    // caFile adds the test CA as trusted for this upgrader's transfers; the check must then
    // succeed.
    TransferOptions options;
    options.caFile = dir.filePath(QStringLiteral("ca.pem"));
    upgrader.setTransferOptions(options);
    const TUpdateOutcome trusted = TAutoUpgrader::check(upgrader.setup());
    EXPECT_EQ(trusted.event, TUpdateEvent::UpdateAvailable) << trusted.detail.toStdString();
    // The relative package address is resolved against the HTTPS information URL, so the package
    // is fetched from the same secure host.
    EXPECT_TRUE(trusted.info.packageUrl.startsWith(QLatin1String("https://127.0.0.1:")))
        << trusted.info.packageUrl.toStdString();
}

TEST(SignUpdateTool, WritesInformationThatVerifies)
{
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("release.pem"));
    const QString package = dir.filePath(QStringLiteral("quorvane-0.2.0.zip"));
    ASSERT_TRUE(makePackage(package, QStringLiteral("0.2.0")));
    QProcess openssl;
    // Makes a fresh Ed25519 release key in PEM form for the signing tool.
    openssl.start(QStringLiteral("openssl"), {"genpkey", "-algorithm", "ed25519", "-out", key});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    openssl.start(QStringLiteral("openssl"), {"pkey", "-in", key, "-pubout", "-outform", "DER"});
    ASSERT_TRUE(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes, which is the form
    // verifyPackage is given here.
    const QByteArray publicKey = openssl.readAllStandardOutput().right(32);

    QProcess tool;
    // The message contains quotes, so the tool's output must escape them for the JSON to parse
    // back to the same text.
    tool.start(QStringLiteral(QUORVEX_LIVEUPDATE_TEST_DIR "/../../tools/sign-update.sh"),
               {"--key", key, "--version", "0.2.0", "--package", package, "--message", "Faster \"scans\"",
                "--date", "2026-12-14"});
    ASSERT_TRUE(tool.waitForFinished(60000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    TVersionInfo info;
    QString error;
    ASSERT_TRUE(parseVersionInfo(tool.readAllStandardOutput(),
                                 QStringLiteral("https://updates.example/q/version.json"), info, &error))
        << error.toStdString();
    EXPECT_EQ(info.message, QStringLiteral("Faster \"scans\""));
    // The tool writes the package by its file name only, and parseVersionInfo resolves it against
    // the information file's address.
    EXPECT_EQ(info.packageUrl, QStringLiteral("https://updates.example/q/quorvane-0.2.0.zip"));
    EXPECT_TRUE(verifyPackage(package, info, publicKey, &error)) << error.toStdString();
    // A fresh TestKey has a different public key, so the same package and information must fail to
    // verify.
    EXPECT_FALSE(verifyPackage(package, info, TestKey().publicKey(), &error));
}

TEST(LiveUpdateSettings, FirstReadGivesTheDefaultsAndThePasswordStaysInTheSecretStore)
{
    QTemporaryDir dir;
    QSettings key(dir.filePath(QStringLiteral("Velmoray.ini")), QSettings::IniFormat);
    quorvex::platform::FileSecretStore secrets(dir.filePath(QStringLiteral("secrets")));
    TLiveUpdateSettingsValues values;
    // A stale value is set first to show that reading replaces every field, not only those present
    // in the file.
    values.HttpUsername = QStringLiteral("stale");
    QString error;
    ASSERT_TRUE(readLiveUpdateSettings(key, &secrets, values, &error)) << error.toStdString();
    EXPECT_EQ(values, TLiveUpdateSettingsValues());
    EXPECT_EQ(values.ProxyByPass, QStringLiteral("127.0.0.1;"));
    EXPECT_EQ(values.ProxyPort, QStringLiteral("8080"));

    values = {QStringLiteral("admin"),
              QStringLiteral("pa55word"),
              ProxyAccessType::atUseProxy,
              QStringLiteral("*.local;"),
              QString(),
              QStringLiteral("proxy.example")};
    ASSERT_TRUE(writeLiveUpdateSettings(key, &secrets, values, &error)) << error.toStdString();
    // The password must go to the secret store only, never into the ini file, while the access
    // type is stored by its name.
    EXPECT_FALSE(readFile(key.fileName()).contains("pa55word"));
    EXPECT_TRUE(readFile(key.fileName()).contains("ProxyAccessType=atUseProxy"));
    EXPECT_TRUE(readFile(key.fileName()).contains("ProxyPort="));
    TLiveUpdateSettingsValues back;
    ASSERT_TRUE(readLiveUpdateSettings(key, &secrets, back, &error));
    EXPECT_EQ(back, values);
    // A stored access type that is none of the three names reads as pre-configured.
    key.setValue(QStringLiteral("LiveUpdateSettings/ProxyAccessType"), QStringLiteral("atSomething"));
    ASSERT_TRUE(readLiveUpdateSettings(key, &secrets, back, &error));
    EXPECT_EQ(back.ProxyAccess, ProxyAccessType::atPreconfig);
}

TEST(LiveUpdateSettings, PortTexts)
{
    // An empty text means the default port 8080.
    EXPECT_EQ(proxyPortFromText(QString()), 8080);
    EXPECT_EQ(proxyPortFromText(QStringLiteral("3128")), 3128);
    // Text with letters, blanks, a sign, a value above 65535 or a trailing space is rejected with
    // an exception rather than trimmed or clamped.
    for (const char *bad : {"80a", " ", "-1", "65536", "8080 "})
        EXPECT_THROW(proxyPortFromText(QLatin1String(bad)), quorvex::EErrorMessageException) << bad;
}

} // namespace

int main(int argc, char **argv)
{
    // A QCoreApplication exists for the whole run, as Qt's networking and process classes expect.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
