// The alert windows in the main window: a scan with hits mails them (the wait window showing
// meanwhile) and then shows the alert catalog window on the run's catalog, with the other windows
// disabled; the alert list of a catalog; the catalog window's deletions; a failed mail. On a demo
// network, with a mail server on loopback (Debian's python3-aiosmtpd).
#include "../../foundation/gui/GuiFixture.h"
#include "../SmtpServer.h"

#include "alerts/gui/AlertWindowsInstall.h"
#include "alerts/gui/EventAlertsForm.h"
#include "alerts/gui/EventMultiAlertsForm.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/WaitForm.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "platform/SecretStore.h"
#include "ui/AlertWindows.h"
#include "ui/EventLogsPage.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QtTest>

using namespace quorvex;
using alerts::gui::TEventAlertsForm;
using alerts::gui::TEventMultiAlertsForm;

// Each test starts on a new database: init removes the Data folder, then builds a session and main
// form on it, and cleanup tears them down. The demo network, the mail server and the watched alert
// windows are set up once in initTestCase and kept for the whole run.
class TstAlertWindows : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // Holds the demo network written in initTestCase; the platform installed there reads from it
    // until cleanupTestCase.
    QTemporaryDir m_network;
    // Shared by every test and keeps the messages of earlier tests, so the tests compare message
    // counts against a count taken before they act.
    std::unique_ptr<alerttest::SmtpServer> m_server;
    // Rebuilt in init on databaseFile() and reset in cleanup after the form, since the form is
    // built on it.
    std::unique_ptr<store::TSessionDM> m_session;
    std::unique_ptr<ui::TMainForm> m_form;
    // Captions of the message dialogs seen by the hook set in init, in the order they were shown.
    QStringList m_asked;
    // What the alert windows saw when they were called.
    int m_mailsWhenCatalogShown = -1;
    // Title, heading, detail and note of the wait window, read right after mailAlerts returned; it
    // stays empty when no wait window existed at that moment.
    QStringList m_waitTexts;

    // init removes the Data folder, so each test begins without this file.
    QString databaseFile() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }
    // Runs a one-value query on the current session, so it is only usable between init and
    // cleanup.
    qint64 count(const QString &sql) { return m_session->QueryInteger(sql); }

    // Writes the mail options to Options, pointed at the loopback server's port with
    // DisplayNewAlerts also on. The password goes to the secret store, not to Options.
    void setMail(bool on, const QString &password = QStringLiteral("secret"))
    {
        m_session->ExecSQL(
            QStringLiteral(
                "UPDATE Options SET EmailNewAlerts = ?, DisplayNewAlerts = 1, EmailNewAlertsSMTPServer "
                "= '127.0.0.1', EmailNewAlertsFrom = 'quorvex@corp.example', EmailNewAlertsRecipient = "
                "'admin@corp.example', EmailNewAlertsUseAuthentication = 1, "
                "EmailNewAlertsAuthUserName = 'alerts', EmailNewAlertsPort = ?, "
                "EmailNewAlertsAttachmentType = 2"),
            {on, m_server->port()});
        // Closing and reopening the table makes the session read the row again after the direct
        // SQL update.
        m_session->tbOptions().close();
        m_session->tbOptions().open();
        // A password other than "secret" makes the server answer with a failed login, which
        // aFailedMailIsShownAndKeepsTheAlerts relies on.
        QVERIFY(m_session->SetEmailAuthPassword(password));
    }

    // Activates the logs, adds a rule every System event matches and scans the network.
    void scanWithHits()
    {
        // Turns on the first three rows of the event logs page.
        for (int row = 0; row < 3; ++row)
            m_form->EventLogsPage()->setLogActive(row, true);
        // EventIDfrom 0 to EventIDto 65535 covers every event ID, so every event of a linked log
        // is a hit.
        m_session->ExecSQL(QStringLiteral(
            "INSERT INTO EventAlertCriteria (AlertName, EventIDfrom, EventIDto, MessageSearchType, "
            "LastUpdateDateTime) VALUES ('Every event', 0, 65535, 0, '2026-12-01 10:00:00')"));
        // MAX(ID) is the criterion just inserted; one link row is added for each EventLogs row
        // named System.
        m_session->ExecSQL(
            QStringLiteral("INSERT INTO EventAlertCriteria2EventLogs SELECT ID, (SELECT MAX(ID) FROM "
                           "EventAlertCriteria) FROM EventLogs WHERE LogName = 'System'"));
        // The spy exists before the trigger, so a completion signalled during the trigger is still
        // counted.
        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        m_form->action(QStringLiteral("aiRefreshAll"))->trigger();
        // The scan of 3 machines with 20 events each is given up to 60 s.
        QVERIFY(completed.wait(60000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        gui::RegIni_Path = QStringLiteral("Software");
        platform::DemoNetworkOptions options;
        options.machines = 3;
        options.eventsPerMachine = 20;
        QString error;
        // The network is written to m_network/net and then opened from the same path.
        QCOMPARE(platform::writeDemoNetwork(m_network.filePath(QStringLiteral("net")), options, &error),
                 platform::ERROR_SUCCESS);
        auto folder = platform::NetworkFolder::open(m_network.filePath(QStringLiteral("net")), &error);
        QVERIFY2(folder, qPrintable(error));
        // Every platform call now goes to the demo network; cleanupTestCase puts an empty platform
        // back.
        platform::setPlatform(platform::networkServices(folder));
        m_server = std::make_unique<alerttest::SmtpServer>(QStringLiteral("plain"));
        QVERIFY(m_server->isRunning());

        // The program's alert windows, watched: how many mails had arrived when the catalog window
        // was asked for, and the wait window's texts (and picture) while the mail was going.
        alerts::gui::installAlertWindows();
        // The copy is taken after installAlertWindows, so the wrappers below capture the installed
        // functions by value and call through to them.
        ui::AlertWindows windows = ui::alertWindows();
        const auto show = windows.showAlertCatalog;
        // Records how many mails had arrived when the catalog window was asked for;
        // scanMailsThenShowsTheRunsCatalog expects one more than before the scan.
        windows.showAlertCatalog = [this, show](QWidget *owner, store::TSessionDM &session,
                                                std::optional<int> id) {
            m_mailsWhenCatalogShown = int(m_server->messages().size());
            return show(owner, session, id);
        };
        const auto mail = windows.mailAlerts;
        // The original is called first and the wait window is read afterwards. The test therefore
        // sees the wait window still up after mailAlerts returns, with done called later.
        windows.mailAlerts = [this, mail](QWidget *owner, store::TSessionDM &session, int id,
                                          std::function<void(bool)> done) {
            mail(owner, session, id, std::move(done));
            if (gui::TZulWaitAVIForm *wait = gui::TZulWaitAVIForm::instance()) {
                m_waitTexts = {wait->windowTitle(), wait->headingLabel()->text(), wait->detailLabel()->text(),
                               wait->noteLabel()->text()};
                guitest::screenshot(*wait, QStringLiteral("alert_mail_wait"));
            }
        };
        // Installs the wrapped set; cleanupTestCase replaces it with an empty one.
        ui::setAlertWindows(windows);
    }

    void cleanupTestCase()
    {
        ui::setAlertWindows({});
        platform::setPlatform({});
    }

    void init()
    {
        // Without the old Data folder, the session creates a new database for this test.
        QDir(m_home.filePath(QStringLiteral("Data"))).removeRecursively();
        m_asked.clear();
        m_mailsWhenCatalogShown = -1;
        m_waitTexts.clear();
        // Answers each message dialog with Yes when it has one, otherwise OK, so deletion
        // confirmations go ahead without a user.
        gui::TZulMsgDialog::setShownHook([this](gui::TZulMsgDialog &dialog) {
            m_asked << dialog.baseCaption();
            dialog.button(dialog.button(gui::mrYes) ? gui::mrYes : gui::mrOk)->click();
        });
        m_session =
            std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface, databaseFile());
        m_session->setSecretStore(
            platform::openSecretStore({m_home.filePath(QStringLiteral("secrets")), false}));
        m_form = std::make_unique<ui::TMainForm>(*m_session);
        m_form->show();
        // Waits, within QTRY's default time, until the form reports its database open.
        QTRY_VERIFY(m_form->databaseOpen());
    }

    void cleanup()
    {
        // Deletes the windows a test left open before the form and session they were shown on.
        if (TEventMultiAlertsForm *catalog = TEventMultiAlertsForm::instance())
            delete catalog;
        qDeleteAll(TEventAlertsForm::instances());
        m_form.reset();
        m_session.reset();
        // Cleared last, after every window that could still show a dialog is gone.
        gui::TZulMsgDialog::setShownHook({});
    }

    // Both options on: the mail arrives first, then the catalog window shows on catalog 0 with the
    // main window disabled; its "Edit" opens the alert list of the catalog.
    void scanMailsThenShowsTheRunsCatalog()
    {
        setMail(true);
        // Taken before the scan, so mails from earlier tests do not count.
        const int before = int(m_server->messages().size());
        scanWithHits();
        // The recipient line shows the recipient written by setMail.
        QCOMPARE(m_waitTexts, (QStringList{QStringLiteral("Emailing Event Alerts"),
                                           QStringLiteral("Recipient: admin@corp.example"),
                                           QStringLiteral("Building the attachment file"),
                                           QStringLiteral("This may take serveral minutes")}));
        // The catalog window comes only after the mailing ends, so the wait is up to 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(TEventMultiAlertsForm::instance(), 60000);
        // Exactly one more mail when the window was asked for shows that the mail had left before
        // the catalog was displayed.
        QCOMPARE(m_mailsWhenCatalogShown, before + 1);
        QVERIFY(!gui::TZulWaitAVIForm::instance());
        QVERIFY(!QFile::exists(m_home.filePath(QStringLiteral("Alerts.zip"))));
        TEventMultiAlertsForm &catalog = *TEventMultiAlertsForm::instance();
        // Catalog 0 is the one the list window below titles "Manual Event Retrieval".
        QCOMPARE(catalog.currentCatalogId(), std::optional<int>(0));
        QVERIFY(!m_form->isEnabled());
        guitest::screenshot(catalog, QStringLiteral("alert_catalog"));

        // This is the "Edit" action from the test's comment; it opens one alert list for the
        // catalog.
        catalog.aiOpen->trigger();
        QCOMPARE(TEventAlertsForm::instances().size(), 1);
        TEventAlertsForm &list = *TEventAlertsForm::instances().first();
        QCOMPARE(list.windowTitle(), QStringLiteral("Event Alerts [Manual Event Retrieval]"));
        // The hit count is read from the database and compared with both the grid and the record
        // pane.
        const qint64 hits =
            count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0"));
        QVERIFY(hits > 0);
        QTRY_COMPARE(list.Grid()->recordCount(), hits);
        QTRY_COMPARE(list.recordPane()->text(), QStringLiteral("Records: %1").arg(hits));
        guitest::screenshot(list, QStringLiteral("alert_list"));

        // Escape on the catalog grid closes the window, which enables the main window again.
        QTest::keyClick(catalog.Grid(), Qt::Key_Escape);
        QTRY_VERIFY(!TEventMultiAlertsForm::instance());
        QVERIFY(m_form->isEnabled());
    }

    // Opening the window removes catalogs without hits; Delete takes a catalog's hits with it;
    // Clear All empties the catalog behind the wait window.
    void catalogWindowDeletesCatalogsWithTheirHits()
    {
        // A single machine gives every inserted event a valid MachineID.
        m_session->ExecSQL(
            QStringLiteral("INSERT INTO Machines (Status, ProviderName, DomainName, MachineName, "
                           "LastUpdateDateTime) VALUES (0, 'P', 'D', 'M', '2026-12-01 10:00:00')"));
        // Catalogs 1 to 6 are dated the 1st to the 6th. Each catalog except 4 gets its own event
        // and one hit, for 5 hits in all.
        for (int id = 1; id <= 6; ++id) {
            m_session->ExecSQL(QStringLiteral("INSERT INTO AlertCatalog VALUES (?, ?, ?)"),
                               {id, QStringLiteral("Auto-Update %1").arg(id),
                                QStringLiteral("2026-12-0%1 10:00:00").arg(id)});
            if (id == 4)
                continue; // no hits
            m_session->ExecSQL(QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, "
                                              "GeneratedTime, EventID, EventType, "
                                              "LastUpdateDateTime) VALUES (1, (SELECT MAX(ID) FROM "
                                              "Machines), '2026-12-01', '10:00:00', 1, 1, "
                                              "'2026-12-01 10:00:00')"));
            m_session->ExecSQL(
                QStringLiteral("INSERT INTO EventAlerts VALUES ((SELECT MAX(ID) FROM Events), ?)"), {id});
        }
        // The catalog window exists as soon as the trigger returns, with no wait.
        m_form->findChild<QAction *>(QStringLiteral("btnDisplayAlerts"))->trigger();
        QVERIFY(TEventMultiAlertsForm::instance());
        TEventMultiAlertsForm &catalog = *TEventMultiAlertsForm::instance();
        QCOMPARE(catalog.catalogIds(), (QList<int>{6, 5, 3, 2, 1})); // newest run first, 4 gone
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM AlertCatalog WHERE ID = 4")), 0);

        // With the order 6, 5, 3, 2, 1, row 1 is catalog 5.
        catalog.Grid()->selectRow(1); // catalog 5
        catalog.aiDelete->trigger();
        // The hook answered this confirmation with Yes.
        QCOMPARE(m_asked.last(), QStringLiteral("Delete Record(s)!"));
        QCOMPARE(catalog.catalogIds(), (QList<int>{6, 3, 2, 1}));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 5")), 0);
        // 5 hits less catalog 5's single one leaves 4.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts")), 4);

        catalog.aiClear->trigger();
        QCOMPARE(m_asked.last(), QStringLiteral("Delete"));
        QVERIFY(catalog.catalogIds().isEmpty());
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts")), 0);
        QVERIFY(!gui::TZulWaitAVIForm::instance());
        // With no catalogs left, Clear All is disabled.
        QVERIFY(!catalog.aiClear->isEnabled());
    }

    // A second mailing asked for while one runs (two scans ending close together) waits for its
    // turn: they share the attachment folder, the archive and the wait window.
    void mailingsRunOneAfterTheOther()
    {
        setMail(true);
        m_session->ExecSQL(
            QStringLiteral("INSERT INTO Machines (Status, ProviderName, DomainName, MachineName, "
                           "LastUpdateDateTime) VALUES (0, 'P', 'D', 'M', '2026-12-01 10:00:00')"));
        m_session->ExecSQL(QStringLiteral(
            "INSERT INTO Events (EventLogID, MachineID, GeneratedDate, GeneratedTime, EventID, EventType, "
            "LastUpdateDateTime) VALUES (1, (SELECT MAX(ID) FROM Machines), '2026-12-01', '10:00:00', 1, 1, "
            "'2026-12-01 10:00:00')"));
        // Both catalogs point at the same event, one hit each.
        for (int id : {1, 2}) {
            m_session->ExecSQL(
                QStringLiteral("INSERT INTO AlertCatalog VALUES (?, 'Auto-Update', '2026-12-01 10:00:00')"),
                {id});
            m_session->ExecSQL(
                QStringLiteral("INSERT INTO EventAlerts VALUES ((SELECT MAX(ID) FROM Events), ?)"), {id});
        }
        const int before = int(m_server->messages().size());
        QList<int> ended;
        // Both mailings are asked for back to back, before either has ended.
        for (int id : {1, 2})
            ui::alertWindows().mailAlerts(m_form.get(), *m_session, id, [&ended, id](bool failed) {
                QVERIFY(!failed);
                ended << id;
            });
        // Ending in the order 1 then 2 within 60 s shows that the second mailing ran after the
        // first.
        QTRY_COMPARE_WITH_TIMEOUT(ended, (QList<int>{1, 2}), 60000);
        QCOMPARE(int(m_server->messages().size()), before + 2);
        QVERIFY(!gui::TZulWaitAVIForm::instance());
    }

    // A wrong password: "Unable to send the email" with the reason, no catalog window, the alerts
    // still stored and no archive left.
    void aFailedMailIsShownAndKeepsTheAlerts()
    {
        setMail(true, QStringLiteral("wrong"));
        // Collects the texts of the errors shown while the scan and mailing run.
        guitest::CaughtErrors errors;
        scanWithHits();
        QTRY_VERIFY_WITH_TIMEOUT(!errors.texts().isEmpty(), 60000);
        QVERIFY2(errors.texts().first().startsWith(QStringLiteral("Unable to send the email")),
                 qPrintable(errors.texts().first()));
        // Login denied is the server's reason, carried into the shown text.
        QVERIFY(errors.texts().first().contains(QStringLiteral("Login denied")));
        QVERIFY(!gui::TZulWaitAVIForm::instance());
        // DisplayNewAlerts is on, yet a failed mail leaves the catalog window unshown.
        QVERIFY(!TEventMultiAlertsForm::instance());
        QVERIFY(count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 0")) > 0);
        QVERIFY(!QFile::exists(m_home.filePath(QStringLiteral("Alerts.zip"))));
        QVERIFY(m_form->isEnabled());
    }
};

QTEST_MAIN(TstAlertWindows)
#include "tst_AlertWindows.moc"
