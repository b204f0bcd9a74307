// quorvex-cli update check|install against an update server on loopback: the answers and exit
// statuses of each end, the saved address, and the installation left alone by every refusal.
#include "CliRun.h"
#include "UpdateFixture.h"

#include <QSettings>
#include <QTest>

using clirun::cli;
using namespace updatetest;

class TstUpdateCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_root;
    QString m_program;
    TestKey m_key; // not the release key: what it signs is never installed
    std::unique_ptr<UpdateServer> m_server;

    // Overwrites the package and info.json on the server, signed with m_key, so each test sets the
    // version the server offers before calling the CLI.
    void publish(const QString &version)
    {
        QVERIFY(makePackage(m_root + QStringLiteral("/pkg.zip"), version));
        QVERIFY(writeJson(
            m_root + QStringLiteral("/info.json"),
            versionInfo(version, m_root + QStringLiteral("/pkg.zip"), QStringLiteral("pkg.zip"), m_key)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The settings and secret store in the test's own folder, no proxy of the machine's.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        // No session bus can be reached at this address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        // Both spellings are cleared because either may be read, and the loopback server must be
        // contacted directly.
        for (const char *name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        m_root = m_dir.filePath(QStringLiteral("server"));
        QDir().mkpath(m_root);
        // The installation starts at 0.1.0. failuresEndWithTheirReason later checks that its files
        // are still those of 0.1.0.
        m_program = makeInstallation(m_dir.filePath(QStringLiteral("install")), QStringLiteral("0.1.0"));
        m_server = std::make_unique<UpdateServer>(m_root);
        // A nonzero port means the server is listening.
        QVERIFY(m_server->port() != 0);
    }

    void aCurrentInstallationHasNoUpdate()
    {
        // The published version equals the build's own, so neither action has anything to do.
        publish(QStringLiteral(QUORVEX_VERSION));
        const QStringList check{QStringLiteral("update"), QStringLiteral("check"), QStringLiteral("--url"),
                                m_server->url(QStringLiteral("info.json"))};
        // The install arguments are the check arguments with "check" replaced by "install", plus
        // the folder to update.
        const QStringList install =
            QStringList{check}.replaceInStrings(QStringLiteral("check"), QStringLiteral("install"))
            << QStringLiteral("--folder") << m_program;
        for (const QStringList &args : {check, install}) {
            const auto r = cli(args);
            QCOMPARE(r.exitCode, 0);
            // Both actions give the same answer and exit 0.
            QCOMPARE(r.out, QStringLiteral("No Update Available.\n"));
        }
    }

    void aSavedAddressIsCheckedLater()
    {
        // 99.0 is above both the build's version and the installation's 0.1.0.
        publish(QStringLiteral("99.0"));
        auto r = cli({QStringLiteral("update"), QStringLiteral("check"), QStringLiteral("--url"),
                      m_server->url(QStringLiteral("info.json")), QStringLiteral("--save-url")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(r.out.startsWith(QStringLiteral("Version 99.0 is available (2026-12-14, 3")),
                 qPrintable(r.out));
        QVERIFY(r.out.contains(QStringLiteral("Faster scans")));
        // With no --url, the address saved by --save-url is used. It lives in the settings under
        // the XDG_CONFIG_HOME set in initTestCase.
        r = cli({QStringLiteral("update"), QStringLiteral("check")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.startsWith(QStringLiteral("Version 99.0 is available")));
    }

    void failuresEndWithTheirReason_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::newRow("no information file")
            << QStringList{"check", "--url", "missing.json"} << "No Information File Found.: ";
        QTest::newRow("host unreachable")
            << QStringList{"check", "--url", "closed"} << "Live Update Server - Unreachable: ";
        QTest::newRow("not http") << QStringList{"check", "--url", "file:///etc/passwd"}
                                  << "is not an http or https";
        QTest::newRow("not signed with the release key")
            << QStringList{"install", "--url", "info.json", "--folder", "PROGRAM"}
            << "not signed with the project's release key";
        QTest::newRow("no such installation")
            << QStringList{"install", "--url", "info.json", "--folder", "nowhere"} << "does not exist";
    }

    void failuresEndWithTheirReason()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        publish(QStringLiteral("99.0"));
        QStringList full{QStringLiteral("update")};
        // Placeholders become real values. "closed" becomes a loopback URL on closedPort(),
        // "PROGRAM" the installation, and "nowhere" a missing folder. A bare .json name becomes a
        // server URL. The file URL contains ':' and passes through unchanged.
        for (const QString &a : args)
            full << (a == u"closed"    ? QStringLiteral("http://127.0.0.1:%1/info.json").arg(closedPort())
                     : a == u"PROGRAM" ? m_program
                     : a == u"nowhere" ? m_dir.filePath(QStringLiteral("nowhere"))
                     : a.endsWith(QLatin1String(".json")) && !a.contains(u':') ? m_server->url(a)
                                                                               : a);
        const auto r = cli(full);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.startsWith(QStringLiteral("quorvex-cli update: ")), qPrintable(r.err));
        QVERIFY2(r.err.contains(error), qPrintable(r.err));
        // Every refusal must leave the installation untouched: the program still reports 0.1.0 and
        // the data file keeps its contents.
        QCOMPARE(readFile(m_program + QStringLiteral("/quorvex-cli")),
                 versionScript(QStringLiteral("0.1.0")));
        QCOMPARE(readFile(m_program + QStringLiteral("/Data/Quorvex.db")), QByteArray("the user's events"));
    }

    void badConnectionSettingsAreNamed()
    {
        {
            // The inner block ends the QSettings object before the CLI runs, so the CLI reads the
            // bad port value.
            QSettings key(QSettings::UserScope, QStringLiteral("Velmoray"), QStringLiteral("Velmoray"));
            key.setValue(QStringLiteral("LiveUpdateSettings/ProxyPort"), QStringLiteral("80a"));
        }
        const auto r = cli({QStringLiteral("update"), QStringLiteral("check")});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("'80a' is not a valid integer value")), qPrintable(r.err));
        // Removing the value keeps it from breaking the update checks of later slots.
        QSettings(QSettings::UserScope, QStringLiteral("Velmoray"), QStringLiteral("Velmoray"))
            .remove(QStringLiteral("LiveUpdateSettings/ProxyPort"));
    }

    void usageErrors()
    {
        // Each case is a usage error: a missing action, an unknown action, --save-url with no
        // address, and --folder with check. Each must exit 2 and point to the help.
        for (const QStringList &args : {QStringList{"update"}, QStringList{"update", "fetch"},
                                        QStringList{"update", "check", "--save-url"},
                                        QStringList{"update", "check", "--folder", "x"}}) {
            const auto r = cli(args);
            QCOMPARE(r.exitCode, 2);
            QVERIFY2(r.err.contains(QStringLiteral("update --help")), qPrintable(r.err));
        }
        // Asking for help is not an error and exits 0.
        QCOMPARE(cli({QStringLiteral("update"), QStringLiteral("--help")}).exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TstUpdateCommands)
#include "tst_update_commands.moc"
