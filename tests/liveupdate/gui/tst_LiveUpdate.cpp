// The live update settings window (defaults, Default/OK/Cancel/Esc, the port rules and their
// messages) and the Live Update menu's check against an update server on loopback: each event's
// message, the question, the progress window and an installed update.
#include "GuiFixture.h"
#include "UpdateFixture.h"

#include "foundation/LogZul.h"
#include "foundation/Version.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/CustomDialogMsg.h"
#include "foundation/gui/WaitForm.h"
#include "liveupdate/gui/LiveUpdateMenu.h"
#include "liveupdate/gui/MachineLiveUpdateSettings.h"
#include "platform/FileSecretStore.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace quorvex::liveupdate;
using namespace quorvex::liveupdate::gui;
using namespace updatetest;

namespace {

// Answers every modal window as it comes: the update question with Yes or No, a message with OK
// (noting its caption and text); the settings window by the test's own step.
class Responder
{
public:
    // Polling starts in the constructor and goes on every 5 ms until the Responder is destroyed.
    explicit Responder(bool yes = true)
        : m_yes(yes)
    {
        schedule();
    }
    // Called with the settings window while it is open. The step must close it itself, because the
    // Responder does not click anything there.
    std::function<void(TMachineLiveUpdateSettings &)> onSettings;
    std::function<void(QDialog &)> onQuestion;
    // One caption and one text are added per question or message, in the order the windows
    // appeared.
    QStringList captions;
    QStringList texts;

private:
    // A new single shot each time: a timer is not run again while its own handler runs, and a
    // step's window runs in that handler.
    void schedule()
    {
        // m_context as the receiver means a pending shot is dropped once the Responder is
        // destroyed, so no poll runs on a dead object.
        QTimer::singleShot(5, &m_context, [this] { poll(); });
    }
    void poll()
    {
        // The next poll is scheduled before anything else, so polling continues even after an
        // early return below.
        schedule();
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        // Only a visible modal dialog not yet answered is handled, so a window that stays open for
        // a moment is never clicked twice.
        if (!dialog || !dialog->isVisible() || m_handled.contains(dialog))
            return;
        m_handled << dialog;
        // Nothing is recorded for the settings window; the test's step decides what happens in it.
        if (auto *settings = qobject_cast<TMachineLiveUpdateSettings *>(dialog)) {
            if (onSettings)
                onSettings(*settings);
        } else if (dialog->objectName() == u"LiveUpdateQuestion") {
            // The update question is recognised by its object name. Its caption and text are
            // recorded, and the onQuestion hook runs before Yes or No is clicked as set at
            // construction.
            captions << dialog->windowTitle();
            texts << dialog->findChild<QLabel *>(QStringLiteral("lblText"))->text();
            if (onQuestion)
                onQuestion(*dialog);
            QTest::mouseClick(
                dialog->findChild<QPushButton *>(m_yes ? QStringLiteral("btnYes") : QStringLiteral("btnNo")),
                Qt::LeftButton);
        } else if (auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("btnOK"))) {
            // Any other modal dialog with a btnOK button is taken as a message. It is recorded,
            // then closed with OK.
            captions << dialog->windowTitle();
            texts << dialog->findChild<QLabel *>(QStringLiteral("lblText"))->text();
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        // QPointer entries turn null when their dialog is deleted. Dropping them keeps the list
        // short, and keeps a new dialog that reuses a freed address from being taken as already
        // handled.
        m_handled.removeAll(nullptr);
    }

    bool m_yes;
    QObject m_context;
    QList<QPointer<QDialog>> m_handled;
};

} // namespace

class TestLiveUpdate : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // One key pair serves every test. The upgrader is given its public key, and the information
    // files are signed with it.
    TestKey m_key;

    // A main window stand-in with the Live Update menu.
    struct Window
    {
        // The menu and TLiveUpdate are children of widget, so they are destroyed along with the
        // Window.
        QWidget widget;
        QMenu *menu = new QMenu(QStringLiteral("&Live Update"), &widget);
        TLiveUpdate *liveUpdate = new TLiveUpdate(menu, &widget);
    };

    // Reads back what is stored right now, including the password from the file secret store. A
    // read error is ignored and leaves the defaults in the returned values.
    static TLiveUpdateSettingsValues stored()
    {
        TLiveUpdateSettingsValues values;
        QString error;
        quorvex::platform::FileSecretStore secrets(secretFolder());
        readLiveUpdateSettings(*liveUpdateUserSettings(), &secrets, values, &error);
        return values;
    }
    static QString secretFolder() { return guitest::privateHome().filePath(QStringLiteral("secrets")); }

    // In field order: HTTP user name, password, access type, bypass list, proxy port, proxy
    // server. The tests below rely on the port "3128" and the server "proxy.corp".
    static TLiveUpdateSettingsValues custom()
    {
        return {QStringLiteral("admin"),   QStringLiteral("pa55"), ProxyAccessType::atUseProxy,
                QStringLiteral("*.corp;"), QStringLiteral("3128"), QStringLiteral("proxy.corp")};
    }

    static void store(const TLiveUpdateSettingsValues &values)
    {
        QString error;
        quorvex::platform::FileSecretStore secrets(secretFolder());
        QVERIFY(writeLiveUpdateSettings(*liveUpdateUserSettings(), &secrets, values, &error));
    }

private Q_SLOTS:
    void initTestCase()
    {
        quorvex::gui::RegIni_Path = QStringLiteral("Software");
        // Proxy variables from the environment are removed, so that requests to the loopback
        // server are not routed through a proxy outside the test.
        for (const char *name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        // Each settings window gets a file secret store in the private home instead of the
        // platform's own store.
        TMachineLiveUpdateSettings::setSecretStoreFactory(
            [] { return std::make_unique<quorvex::platform::FileSecretStore>(secretFolder()); });
    }

    // Each test starts with empty settings, reset dialog state and no stored password.
    void init()
    {
        liveUpdateUserSettings()->clear();
        quorvex::gui::ResetDialogsState();
        quorvex::platform::FileSecretStore(secretFolder()).remove(QLatin1String(kHttpPasswordSecret));
    }

    void aFirstStartAppliesTheDefaults()
    {
        Window w;
        const QList<QAction *> actions = w.menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions[0]->text(),
                 QStringLiteral("&Check For Updates - Current Version ") + QLatin1String(quorvex::kVersion));
        QCOMPARE(actions[1]->text(), QStringLiteral("&Connection Settings"));
        QVERIFY(w.menu->toolTip().startsWith(QStringLiteral("Automatic updates are safe and secure.")));
        w.liveUpdate->ApplySettings();
        const TConnectionSettings applied = w.liveUpdate->upgrader().connection();
        QCOMPARE(applied, TConnectionSettings());
        QCOMPARE(applied.ProxyAccess, ProxyAccessType::atPreconfig);
        QCOMPARE(applied.ProxyByPass, QStringLiteral("127.0.0.1;"));
        QCOMPARE(applied.ProxyPort, 8080);
        TMachineLiveUpdateSettings *settings = w.liveUpdate->settingsWindow();
        QCOMPARE(settings->cbProxyAccessType->currentText(), QStringLiteral("atPreconfig"));
        QCOMPARE(settings->edProxyPort->text(), QStringLiteral("8080"));
        QCOMPARE(settings->edHttpPassword->echoMode(), QLineEdit::Password);
    }

    void unreadableSettingsAreSaidWhenTheWindowIsMade()
    {
        // A password entry that cannot be decrypted (an altered secret store).
        store(custom());
        // The stored password is overwritten with a value that cannot be read back, while the rest
        // of the settings stay valid.
        QFile secrets(secretFolder() + QStringLiteral("/secrets.json"));
        QVERIFY(secrets.open(QIODevice::WriteOnly));
        secrets.write("{\"LiveUpdate/HttpPassword\": \"AAAA\"}");
        secrets.close();
        // The Responder is made before the Window because building the Window shows the error
        // message. Without polling already running, the modal message would never be answered.
        Responder responder;
        Window w;
        QTRY_COMPARE(responder.captions,
                     QStringList{QStringLiteral("Unable To Read Settings From Registry")});
        QCOMPARE(responder.texts[0], QStringLiteral("Unable to read settings from Registry\n") +
                                         QLatin1String(kSettingsRegistryPath) + u'\n');
        QVERIFY(!w.liveUpdate->settingsWindow()->settingsRead());
        QVERIFY(!w.liveUpdate->settingsWindow()->isVisible());
        // Stores readable settings again, so the store is no longer left damaged.
        store(custom());
    }

    void defaultThenCancelChangesNothing()
    {
        store(custom());
        Window w;
        w.liveUpdate->ApplySettings();
        const TConnectionSettings applied = w.liveUpdate->upgrader().connection();
        QCOMPARE(applied.HttpPassword, QStringLiteral("pa55"));
        Responder responder;
        TLiveUpdateSettingsValues afterDefault;
        // This runs inside the settings window's modal loop. Cancel ends that loop, which is what
        // lets ShowConnectionSettings return.
        responder.onSettings = [&](TMachineLiveUpdateSettings &s) {
            guitest::screenshot(s, QStringLiteral("Live Update settings"));
            QTest::mouseClick(s.btnDefault, Qt::LeftButton);
            // Read after Default and before Cancel, so it shows what Default put into the form.
            afterDefault = s.values();
            QTest::mouseClick(s.btCancel(), Qt::LeftButton);
        };
        w.liveUpdate->ShowConnectionSettings();
        // Default fills the form with default values, but Cancel discards them. The window goes
        // back to the stored values, and neither storage nor the applied connection changes.
        QCOMPARE(afterDefault, TLiveUpdateSettingsValues());
        QCOMPARE(w.liveUpdate->settingsWindow()->values(), custom());
        QCOMPARE(stored(), custom());
        QCOMPARE(w.liveUpdate->upgrader().connection(), applied);
    }

    void escClosesLeavingTypedValuesUnstoredAndUnapplied()
    {
        Window w;
        w.liveUpdate->ApplySettings();
        Responder responder;
        responder.onSettings = [&](TMachineLiveUpdateSettings &s) {
            s.edHttpUsername->setText(QStringLiteral("typed"));
            // Esc closes the window but leaves the typed text in the window object, which stays
            // alive. The text is neither stored nor applied.
            QTest::keyClick(&s, Qt::Key_Escape);
        };
        w.liveUpdate->ShowConnectionSettings();
        QCOMPARE(w.liveUpdate->settingsWindow()->edHttpUsername->text(), QStringLiteral("typed"));
        QCOMPARE(stored().HttpUsername, QString());
        QCOMPARE(w.liveUpdate->upgrader().connection().HttpUsername, QString());
    }

    void okStoresAndAppliesAnEmptyPortAs8080()
    {
        Window w;
        Responder responder;
        responder.onSettings = [&](TMachineLiveUpdateSettings &s) {
            s.setValues(custom());
            // An empty port is stored as an empty string, as the check on the raw settings key
            // shows, but applied as 8080.
            s.edProxyPort->clear();
            QTest::mouseClick(s.btOK(), Qt::LeftButton);
        };
        w.liveUpdate->ShowConnectionSettings();
        TLiveUpdateSettingsValues expected = custom();
        expected.ProxyPort.clear();
        QCOMPARE(stored(), expected);
        QCOMPARE(liveUpdateUserSettings()->value(QStringLiteral("LiveUpdateSettings/ProxyPort")),
                 QVariant(QString()));
        // The password went to the secret store, never to the settings file.
        QVERIFY(!readFile(liveUpdateUserSettings()->fileName()).contains("pa55"));
        const TConnectionSettings applied = w.liveUpdate->upgrader().connection();
        QCOMPARE(applied.ProxyPort, 8080);
        QCOMPARE(applied.ProxyServer, QStringLiteral("proxy.corp"));
        QCOMPARE(applied.HttpPassword, QStringLiteral("pa55"));
        // A valid OK shows no message at all.
        QCOMPARE(responder.captions, QStringList());
    }

    void aPortThatIsNotANumberGivesTheErrors()
    {
        // Catches the error raised for the bad port, so it is counted instead of ending the test.
        guitest::CaughtErrors errors;
        Window w;
        w.liveUpdate->ApplySettings();
        Responder responder;
        bool stayedOpen = false;
        // OK with the port "80a" shows the "Error Writing To Registry" message inside the click.
        // The step then records whether the window is still open and closes it with reject.
        responder.onSettings = [&](TMachineLiveUpdateSettings &s) {
            s.edHttpUsername->setText(QStringLiteral("bob"));
            s.edProxyServer->setText(QStringLiteral("other.proxy"));
            s.edProxyPort->setText(QStringLiteral("80a"));
            QTest::mouseClick(s.btOK(), Qt::LeftButton);
            stayedOpen = s.isVisible();
            s.reject();
        };
        w.liveUpdate->ShowConnectionSettings();
        QCOMPARE(responder.captions, QStringList{QStringLiteral("Error Writing To Registry")});
        QCOMPARE(responder.texts.value(0), QStringLiteral("Error writing to Registry\n\n") +
                                               QLatin1String(kSettingsRegistryPath) + u'\n');
        // Exactly one error is raised, and its text quotes the bad port.
        QCOMPARE(errors.texts().size(), 1);
        QVERIFY2(errors.texts()[0].contains(QStringLiteral("'80a' is not a valid integer value")),
                 qPrintable(errors.texts()[0]));
        QVERIFY(stayedOpen);
        // What comes before the port was applied, the proxy server was not.
        QCOMPARE(w.liveUpdate->upgrader().connection().HttpUsername, QStringLiteral("bob"));
        QCOMPARE(w.liveUpdate->upgrader().connection().ProxyServer, QString());
        // The next start raises at the same place.
        QCOMPARE(stored().ProxyPort, QStringLiteral("80a"));
        Window next;
        QVERIFY_THROWS_EXCEPTION(quorvex::EErrorMessageException, next.liveUpdate->ApplySettings());
        QCOMPARE(next.liveUpdate->upgrader().connection().HttpUsername, QStringLiteral("bob"));
    }

    // The setup column says how the server or the information file is prepared, and yes says how
    // the question is answered. The last two columns are the expected caption and first text line
    // of the final message.
    void eachEndOfACheckShowsItsEvent_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("firstLine");
        QTest::newRow("no update") << "0.1.0" << true << "No Update Available"
                                   << "No Update Available.";
        QTest::newRow("no information file") << "missing" << true << "No Information File Found"
                                             << "No Information File Found.";
        QTest::newRow("host unreachable") << "closed" << true << "Live Update Server Unreachable"
                                          << "Live Update Server - Unreachable";
        QTest::newRow("connection lost") << "drop" << true << "Connection Lost"
                                         << "Connection Lost";
        QTest::newRow("aborted") << "0.2.0" << false << "Live Update Aborted"
                                 << "Live Update Aborted";
        QTest::newRow("refused") << "tampered" << true << "Live Update Failed"
                                 << "Live Update Failed";
    }

    void eachEndOfACheckShowsItsEvent()
    {
        QFETCH(QString, setup);
        QFETCH(bool, yes);
        QFETCH(QString, caption);
        QFETCH(QString, firstLine);
        // Each row gets its own server folder, installation and server process, so rows share no
        // files.
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("server"));
        QDir().mkpath(root);
        const QString program =
            makeInstallation(dir.filePath(QStringLiteral("install")), QStringLiteral("0.1.0"));
        UpdateServer server(root);
        QVERIFY(server.port() != 0);
        // Only the "no update" row offers 0.1.0, the installed version. Every other row offers
        // 0.2.0.
        const QString version = setup == u"0.1.0" ? setup : QStringLiteral("0.2.0");
        QVERIFY(makePackage(root + QStringLiteral("/pkg.zip"), version));
        QJsonObject info =
            versionInfo(version, root + QStringLiteral("/pkg.zip"),
                        setup == u"drop" ? QStringLiteral("drop/pkg.zip") : QStringLiteral("pkg.zip"), m_key);
        if (setup == u"tampered")
            info[QStringLiteral("sha256")] = QString(64, u'0');
        writeJson(root + QStringLiteral("/info.json"), info);
        QString url =
            server.url(setup == u"missing" ? QStringLiteral("missing.json") : QStringLiteral("info.json"));
        if (setup == u"closed")
            url = QStringLiteral("http://127.0.0.1:%1/info.json").arg(closedPort());
        QString error;
        // The information file address is stored in the user settings before the Window reads them
        // in ApplySettings.
        QVERIFY(setInformationFileUrl(*liveUpdateUserSettings(), url, &error));

        Window w;
        w.liveUpdate->ApplySettings();
        // Only packages signed by m_key verify. The current version 0.1.0 matches the installation
        // made above.
        w.liveUpdate->upgrader().setPublicKey(m_key.publicKey());
        w.liveUpdate->upgrader().setCurrentVersion(QStringLiteral("0.1.0"));
        TInstallTarget target;
        target.programFolder = program;
        w.liveUpdate->upgrader().setInstallTarget(target);
        // Made just before the check, so its polling covers the question and the final message.
        Responder responder(yes);
        // The spy is connected before the check starts, so the finished signal cannot be missed.
        QSignalSpy finished(w.liveUpdate, &TLiveUpdate::finished);
        w.liveUpdate->CheckForUpdates();
        // While a check runs, the menu reports busy and its check action is disabled. Both are
        // restored once finished is emitted.
        QVERIFY(w.liveUpdate->busy());
        QVERIFY(!w.liveUpdate->checkAction()->isEnabled());
        QVERIFY(finished.wait(60000));
        QVERIFY(!w.liveUpdate->busy());
        QVERIFY(w.liveUpdate->checkAction()->isEnabled());
        QCOMPARE(responder.captions.last(), caption);
        QCOMPARE(responder.texts.last().section(u'\n', 0, 0), firstLine);
        // No row installs anything. The quorvex-cli in the installation is still the 0.1.0 script.
        QCOMPARE(readFile(program + QStringLiteral("/quorvex-cli")), versionScript(QStringLiteral("0.1.0")));
    }

    void aSignedUpdateIsAskedForShownInProgressAndInstalled()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("server"));
        QDir().mkpath(root);
        const QString program =
            makeInstallation(dir.filePath(QStringLiteral("install")), QStringLiteral("0.1.0"));
        UpdateServer server(root);
        QVERIFY(makePackage(root + QStringLiteral("/pkg.zip"), QStringLiteral("0.2.0")));
        // The package is fetched under slow/, so the download lasts long enough for the progress
        // window to show progress.
        writeJson(root + QStringLiteral("/info.json"),
                  versionInfo(QStringLiteral("0.2.0"), root + QStringLiteral("/pkg.zip"),
                              QStringLiteral("slow/pkg.zip"), m_key));
        QString error;
        QVERIFY(setInformationFileUrl(*liveUpdateUserSettings(), server.url(QStringLiteral("info.json")),
                                      &error));

        Window w;
        // The main window is shown so that the question and progress windows have a visible parent
        // for the screenshots.
        w.widget.resize(640, 400);
        w.widget.show();
        w.liveUpdate->ApplySettings();
        w.liveUpdate->upgrader().setPublicKey(m_key.publicKey());
        w.liveUpdate->upgrader().setCurrentVersion(QStringLiteral("0.1.0"));
        TInstallTarget target;
        target.programFolder = program;
        w.liveUpdate->upgrader().setInstallTarget(target);
        Responder responder(true);
        responder.onQuestion = [](QDialog &question) {
            guitest::screenshot(question, QStringLiteral("Live Update question"));
        };
        // The progress window, once it shows a part of the package.
        bool progressSeen = false;
        // Checks every 5 ms for the wait form. The first time its bar is above 0, it takes one
        // screenshot and does not take another.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto *wait = quorvex::gui::TZulWaitAVIForm::instance();
            if (!progressSeen && wait && wait->progressBar()->value() > 0) {
                progressSeen = true;
                guitest::screenshot(*wait, QStringLiteral("Live Update progress"));
            }
        });
        watch.start(5);
        QSignalSpy finished(w.liveUpdate, &TLiveUpdate::finished);
        w.liveUpdate->CheckForUpdates();
        QVERIFY(finished.wait(60000));
        // The first argument of the first finished emission must be the Installed event.
        QCOMPARE(finished.first().first().value<TUpdateEvent>(), TUpdateEvent::Installed);
        QVERIFY(progressSeen);
        // Exactly two windows appear: the question, then the installed message.
        QCOMPARE(responder.captions,
                 (QStringList{QStringLiteral("Live Update"), QStringLiteral("Live Update Installed")}));
        // The question quotes the version, the date and the message from the information file
        // built by versionInfo.
        QVERIFY2(responder.texts[0].startsWith(
                     QStringLiteral("Version 0.2.0 of the program is available (2026-12-14")),
                 qPrintable(responder.texts[0]));
        QVERIFY(responder.texts[0].contains(QStringLiteral("Faster scans")));
        // The installation's quorvex-cli is now the 0.2.0 script from the package.
        QCOMPARE(readFile(program + QStringLiteral("/quorvex-cli")), versionScript(QStringLiteral("0.2.0")));
        // The progress window no longer exists once the update has finished.
        QVERIFY(!quorvex::gui::TZulWaitAVIForm::instance());
    }
};

QTEST_MAIN(TestLiveUpdate)
#include "tst_LiveUpdate.moc"
