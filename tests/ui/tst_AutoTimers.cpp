// The main window's automatic timers on a demo network, driven by a clock of the test: when a
// period has passed, what a tick does while a scan runs, the pause while the options page is shown
// and its end, and the required option values checked (in order) before the settings row is saved.
#include "../foundation/gui/GuiFixture.h"

#include "acquisition/ScanThreads.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/StatusPanes.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "store/Options.h"
#include "ui/ComputerTreePane.h"
#include "ui/MachineTreeList.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QtTest>

using namespace quorvex;

// Each test gets a fresh database and main window from init, and the window reads time only from
// m_now, so periods pass by calling advance and tick by hand instead of waiting on real timers.
class TstAutoTimers : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // Holds the demo network written once in initTestCase and shared by every test of the run.
    QTemporaryDir m_network;
    std::unique_ptr<store::TSessionDM> m_session;
    std::unique_ptr<ui::TMainForm> m_form;
    // Set only here and moved forward by advance; init does not reset it, so each test starts at
    // the time the previous one left.
    QDateTime m_now = QDateTime(QDate(2026, 3, 2), QTime(9, 0));
    QStringList m_shown; // captions of the message dialogs shown

    QString databaseFile() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }
    qint64 count(const QString &sql) { return m_session->QueryInteger(sql); }

    // Puts the single options row in edit, sets each given column and posts it; the timers are not
    // touched here, so the tests arm them afterwards.
    void setOptions(const QVariantMap &values)
    {
        store::Table &options = m_session->tbOptions();
        options.edit();
        for (auto it = values.begin(); it != values.end(); ++it)
            options.setValue(it.key(), it.value());
        options.post();
    }

    // Moves the clock the window reads; tests pass tickMs / 1000, so one call equals one tick
    // interval, for example 30000 ms gives 30 seconds.
    void advance(qint64 seconds) { m_now = m_now.addSecs(seconds); }

    // Waits for the run now going on to be handled and its thread released.
    void awaitCompletion()
    {
        // Must be called while a run is active, or the first check fails. The QPointer becomes
        // null when the thread object is destroyed, which the last line waits for after the
        // completion signal.
        QPointer<acquisition::TBaseThread> thread = m_form->activeThread();
        QVERIFY(thread);
        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        QVERIFY(completed.wait(60000));
        QTRY_VERIFY(!thread);
    }

    // Selects the left page first, then the sub-page inside it; both are needed for the options
    // page to count as shown.
    void showPage(QWidget *settingsTab)
    {
        m_form->LeftPages()->setCurrentIndex(1);
        m_form->SettingsPages()->setCurrentWidget(settingsTab);
    }

private Q_SLOTS:
    // Writes a demo network of 4 machines with 10 events each and installs it as the platform for
    // all tests; cleanupTestCase removes it again.
    void initTestCase()
    {
        gui::RegIni_Path = QStringLiteral("Software");
        platform::DemoNetworkOptions options;
        options.machines = 4;
        options.eventsPerMachine = 10;
        QString error;
        QCOMPARE(platform::writeDemoNetwork(m_network.filePath(QStringLiteral("net")), options, &error),
                 platform::ERROR_SUCCESS);
        auto folder = platform::NetworkFolder::open(m_network.filePath(QStringLiteral("net")), &error);
        QVERIFY2(folder, qPrintable(error));
        platform::setPlatform(platform::networkServices(folder));
    }

    void cleanupTestCase() { platform::setPlatform({}); }

    // Removing the Data folder forces a new database for each test and each data row. The message
    // hook records the caption and presses OK, so no dialog blocks a test.
    void init()
    {
        QDir(m_home.filePath(QStringLiteral("Data"))).removeRecursively();
        m_shown.clear();
        gui::TZulMsgDialog::setShownHook([this](gui::TZulMsgDialog &dialog) {
            m_shown << dialog.baseCaption();
            dialog.button(gui::mrOk)->click();
        });
        m_session =
            std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface, databaseFile());
        m_form = std::make_unique<ui::TMainForm>(*m_session);
        // Installed before show, so any time the window reads after it is shown comes from m_now.
        m_form->setClock([this] { return m_now; });
        m_form->show();
        QTRY_VERIFY(m_form->databaseOpen());
        // Makes every event log active so that scans have logs to read;
        // timersNeitherAskNorRunDuringADeletion turns them off again.
        m_session->ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
    }

    void cleanup()
    {
        // The window is built on a reference to the session, so it is destroyed first.
        m_form.reset();
        m_session.reset();
        gui::TZulMsgDialog::setShownHook({});
    }

    // A new database has no active timer options, so after start both timers are disabled, without
    // a glyph and with the "Off" tool tip.
    void timersAreOffAfterStartWithoutActiveOptions()
    {
        for (ui::TAutoTimer *timer : {m_form->AutoUpdateTimer(), m_form->AutoFetchTimer()}) {
            QVERIFY(!timer->enabled());
            QVERIFY(timer->glyph()->pixmap().isNull());
        }
        QCOMPARE(m_form->AutoUpdateTimer()->glyph()->toolTip(), QStringLiteral("Auto Update Off"));
        QCOMPARE(m_form->AutoFetchTimer()->glyph()->toolTip(), QStringLiteral("Auto Fetch Off"));
    }

    // The tick interval follows the frequency; a run starts at the first tick at or after the
    // period, with a new catalog of its kind, and the end of the run arms the timer again.
    void autoUpdateStartsAtFirstTickAfterPeriod_data()
    {
        // The frequency selects the unit of the interval, as the row names show, and the tick
        // interval follows it. Traced: "5 minutes" ticks every 30 s, so the 300 s period is
        // reached at tick 10; "2 hours" ticks every 120 s, reaching 7200 s at tick 60; "1 second"
        // ticks every 2 s, so its first tick is already past the period.
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("tickMs");
        QTest::addColumn<int>("firstRunTick");
        QTest::newRow("5 minutes") << 5 << 1 << 30000 << 10;
        QTest::newRow("1 second") << 1 << 0 << 2000 << 1;
        QTest::newRow("2 hours") << 2 << 2 << 120000 << 60;
    }
    void autoUpdateStartsAtFirstTickAfterPeriod()
    {
        QFETCH(int, interval);
        QFETCH(int, frequency);
        QFETCH(int, tickMs);
        QFETCH(int, firstRunTick);
        setOptions({{QStringLiteral("AutoUpdateUpdateActive"), true},
                    {QStringLiteral("AutoUpdateUpdateInterval"), interval},
                    {QStringLiteral("AutoUpdateUpdateFreqency"), frequency}});
        ui::TAutoTimer *timer = m_form->AutoUpdateTimer();
        m_form->ArmAutoUpdateTimer();
        QVERIFY(timer->enabled());
        QCOMPARE(timer->tickInterval(), tickMs);
        QVERIFY(timer->timer()->isActive());
        QCOMPARE(timer->glyph()->toolTip(), QStringLiteral("Auto Update Active"));
        QVERIFY(!timer->glyph()->pixmap().isNull());

        // Every tick before the period must leave the window idle; the tick number is reported on
        // failure.
        for (int tick = 1; tick < firstRunTick; ++tick) {
            advance(tickMs / 1000);
            timer->tick();
            QVERIFY2(!m_form->IsBusy(), qPrintable(QString::number(tick)));
        }
        advance(tickMs / 1000);
        timer->tick();
        QVERIFY(m_form->IsBusy());
        // The tick starts an update thread with a new catalog whose description begins with
        // "Auto-Update on ".
        auto *thread = qobject_cast<acquisition::TAutoUpdateMachinesThread *>(m_form->activeThread());
        QVERIFY(thread);
        QVERIFY(thread->AlertCatalogID() > 0);
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM AlertCatalog WHERE ID = %1 AND Description "
                                     "LIKE 'Auto-Update on %'")
                          .arg(thread->AlertCatalogID())) == 1);
        QCOMPARE(m_form->MessagePane()->caption(), QStringLiteral("Auto Update in Progress..."));
        // While its own run lasts the timer is disabled and blinks; the other timer does not
        // blink.
        QVERIFY(!timer->enabled());
        QVERIFY(timer->blinking());
        QVERIFY(!m_form->AutoFetchTimer()->blinking());

        // Moving the clock before the run ends lets armedAt show that re-arming uses the end time,
        // not the start time.
        advance(7);
        awaitCompletion();
        QVERIFY(timer->enabled());
        QCOMPARE(timer->armedAt(), m_now); // the next period counts from the end of the run
        QVERIFY(!timer->blinking());
        // The catalog the run held while it was active is not left behind.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM AlertCatalog")), 0); // no hits, no catalog
    }

    // A tick during a manual scan does nothing and leaves the timer enabled; the first tick after
    // the scan starts the run (a fetch here, with the provider and domain of the options).
    void tickDuringManualScanWaitsForItsEnd()
    {
        // A fetch period of one second, with the provider and domain the fetch run uses.
        setOptions({{QStringLiteral("AutoUpdateFetchActive"), true},
                    {QStringLiteral("AutoUpdateFetchInterval"), 1},
                    {QStringLiteral("AutoUpdateFetchFrequency"), 0},
                    {QStringLiteral("AutoUpdateFetchProvider"), QStringLiteral("Microsoft Windows Network")},
                    {QStringLiteral("AutoUpdateFetchDomain"), QStringLiteral("CORP")}});
        ui::TAutoTimer *timer = m_form->AutoFetchTimer();
        m_form->ArmAutoFetchTimer();
        // The manual scan is started first, so a run is active when the timer's period passes.
        m_form->action(QStringLiteral("aiRefreshAll"))->trigger();
        QPointer<acquisition::TBaseThread> manual = m_form->activeThread();
        QVERIFY(manual);
        // Two seconds pass, beyond the one-second period.
        advance(2);
        timer->tick();
        QCOMPARE(m_form->activeThread(), manual.data());
        QVERIFY(timer->enabled());
        QVERIFY(!timer->blinking());
        awaitCompletion();
        const qint64 machines = count(QStringLiteral("SELECT count(*) FROM Machines"));
        QVERIFY(machines > 0);
        QVERIFY(timer->enabled()); // a manual run does not re-arm

        // No advance is needed: the period passed during the manual scan and the timer was not
        // re-armed, so this first tick starts the fetch.
        timer->tick();
        auto *fetch = qobject_cast<acquisition::TFetchNewMachinesThread *>(m_form->activeThread());
        QVERIFY(fetch);
        QVERIFY(fetch->AlertCatalogID() > 0);
        QCOMPARE(m_form->MessagePane()->caption(), QStringLiteral("Auto Fetch in Progress..."));
        QVERIFY(timer->blinking());
        awaitCompletion();
        QVERIFY(timer->enabled());
        QVERIFY(!timer->blinking());
    }

    // A timer's run asks nothing, even with no event log active (it lists computers), and waits
    // while computers are being deleted: the first tick after the deletion starts it.
    void timersNeitherAskNorRunDuringADeletion()
    {
        // With no active log the test can check that an automatic run does not ask "No Event Log
        // Active". The inserted machine gives the tree an item to delete.
        m_session->ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 0"));
        m_session->ExecSQL(
            QStringLiteral("INSERT INTO Machines (Status, AutoUpdate, ProviderName, DomainName, "
                           "MachineName, LastUpdateDateTime) VALUES (1, 1, 'P', 'D', 'GONE', "
                           "'2026-01-01 00:00:00')"));
        // Rebuilt so the inserted machine appears as a top-level item.
        m_form->RebuildComputerTree();
        setOptions({{QStringLiteral("AutoUpdateUpdateActive"), true},
                    {QStringLiteral("AutoUpdateUpdateInterval"), 1},
                    {QStringLiteral("AutoUpdateUpdateFreqency"), 0}});
        ui::TAutoTimer *timer = m_form->AutoUpdateTimer();
        m_form->ArmAutoUpdateTimer();
        // This hook answers Yes when that button exists, which accepts the deletion question;
        // otherwise it presses OK.
        gui::TZulMsgDialog::setShownHook([this](gui::TZulMsgDialog &dialog) {
            m_shown << dialog.baseCaption();
            dialog.button(dialog.button(gui::mrYes) ? gui::mrYes : gui::mrOk)->click();
        });
        m_form->MachineTreeList()->setCurrentItem(m_form->MachineTreeList()->topLevelItem(0));
        m_form->MachineTreeList()->topLevelItem(0)->setSelected(true);
        m_form->action(QStringLiteral("aiMachineTreeClear"))->trigger();
        // The deletion is still in progress here, so the tick below falls inside it.
        QVERIFY(m_form->ComputerPane()->isDeleting());
        advance(2);
        timer->tick();
        // A tick past the period during the deletion starts nothing and keeps the timer enabled.
        QVERIFY(!m_form->IsBusy());
        QVERIFY(timer->enabled());
        QTRY_VERIFY(!m_form->ComputerPane()->isDeleting());
        // Without advancing the clock, the first tick after the deletion starts the update.
        timer->tick();
        QVERIFY(m_form->IsBusy());
        QVERIFY(!m_shown.contains(QStringLiteral("No Event Log Active")));
        awaitCompletion();
        QVERIFY(!m_shown.contains(QStringLiteral("No Event Log Active")));
    }

    // Showing the options page pauses both timers (with the notice, whose answer may be
    // remembered); leaving it saves the options and restarts both periods from then.
    void optionsPagePausesAndLeavingRestartsBothPeriods()
    {
        // An update period of 5 minutes and a fetch period of 1 hour.
        setOptions({{QStringLiteral("AutoUpdateUpdateActive"), true},
                    {QStringLiteral("AutoUpdateUpdateInterval"), 5},
                    {QStringLiteral("AutoUpdateUpdateFreqency"), 1},
                    {QStringLiteral("AutoUpdateFetchActive"), true},
                    {QStringLiteral("AutoUpdateFetchInterval"), 1},
                    {QStringLiteral("AutoUpdateFetchFrequency"), 2},
                    {QStringLiteral("AutoUpdateFetchProvider"), QStringLiteral("Microsoft Windows Network")},
                    {QStringLiteral("AutoUpdateFetchDomain"), QStringLiteral("CORP")}});
        m_form->ArmAutoUpdateTimer();
        m_form->ArmAutoFetchTimer();
        ui::TAutoTimer *update = m_form->AutoUpdateTimer();
        ui::TAutoTimer *fetch = m_form->AutoFetchTimer();
        QWidget *options = m_form->SettingsPages()->widget(1);
        QWidget *logs = m_form->SettingsPages()->widget(0);

        // 290 seconds is 10 short of the update period, so nothing may have started before the
        // page is shown.
        advance(290);
        showPage(options);
        QCOMPARE(m_shown, QStringList{QStringLiteral("Pausing Timers during Editing...")});
        QCOMPARE(update->glyph()->toolTip(), QStringLiteral("Auto Update Paused"));
        QCOMPARE(fetch->glyph()->toolTip(), QStringLiteral("Auto Fetch Paused"));
        for (ui::TAutoTimer *timer : {update, fetch}) {
            QVERIFY(!timer->enabled());
            QVERIFY(!timer->timer()->isActive());
            QVERIFY(timer->glyph()->pixmap().isNull());
        }
        advance(20); // past the update period, but paused
        update->tick();
        QVERIFY(!m_form->IsBusy());

        // Showing another settings page ends the pause, re-arms both timers at the current time
        // and restores their active state.
        showPage(logs);
        for (ui::TAutoTimer *timer : {update, fetch}) {
            QVERIFY(timer->enabled());
            QCOMPARE(timer->armedAt(), m_now);
        }
        QCOMPARE(update->glyph()->toolTip(), QStringLiteral("Auto Update Active"));
        // Counted from arming this would be 290 + 20 + 299 = 609 s, well past 300; counted from
        // leaving the page it is one second short, so no run starts.
        advance(299);
        update->tick();
        QVERIFY(!m_form->IsBusy()); // the period restarted on leaving the page

        // Leaving the whole "Settings" tab with the options page current ends the pause as well.
        showPage(options);
        m_form->LeftPages()->setCurrentIndex(0);
        QVERIFY(update->enabled() && fetch->enabled());
        QCOMPARE(m_shown.size(), 2);
    }

    // The first missing required value, in the order they are checked, names the column; a
    // failing save keeps the row in edit and the timers paused.
    void requiredOptionsInOrder_data()
    {
        // An empty missing value means nothing required is absent and the save must succeed.
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QString>("missing");
        // Mail sending switched on with sender and recipient but an empty server; the rows below
        // derive from it.
        const QVariantMap mail{{QStringLiteral("EmailNewAlerts"), true},
                               {QStringLiteral("EmailNewAlertsFrom"), QStringLiteral("a@corp.example")},
                               {QStringLiteral("EmailNewAlertsRecipient"), QStringLiteral("b@corp.example")},
                               {QStringLiteral("EmailNewAlertsSMTPServer"), QString()}};
        QTest::newRow("nothing active")
            << QVariantMap{{QStringLiteral("DisplayNewAlerts"), true}} << QString();
        // Both the backup folder and the mail sender are empty, and the folder is named, so it is
        // checked before the mail values.
        QTest::newRow("backup without folder")
            << QVariantMap{{QStringLiteral("BackupEventLogBeforeClear"), true},
                           {QStringLiteral("BackupFolder"), QString()},
                           {QStringLiteral("EmailNewAlerts"), true},
                           {QStringLiteral("EmailNewAlertsFrom"), QString()}}
            << QStringLiteral("BackupFolder");
        QTest::newRow("fetch without domain")
            << QVariantMap{{QStringLiteral("AutoUpdateFetchActive"), true},
                           {QStringLiteral("AutoUpdateFetchInterval"), 1},
                           {QStringLiteral("AutoUpdateFetchFrequency"), 1},
                           {QStringLiteral("AutoUpdateFetchProvider"), QStringLiteral("P")},
                           {QStringLiteral("AutoUpdateFetchDomain"), QVariant()}}
            << QStringLiteral("AutoUpdateFetchDomain");
        QTest::newRow("update without interval")
            << QVariantMap{{QStringLiteral("AutoUpdateUpdateActive"), true},
                           {QStringLiteral("AutoUpdateUpdateInterval"), QVariant()}}
            << QStringLiteral("AutoUpdateUpdateInterval");
        QTest::newRow("mail without server") << mail << QStringLiteral("EmailNewAlertsSMTPServer");
        // Sender and server are both empty and the sender is named, so it is checked before the
        // server.
        QVariantMap withoutFrom = mail;
        withoutFrom[QStringLiteral("EmailNewAlertsFrom")] = QString();
        QTest::newRow("mail without sender") << withoutFrom << QStringLiteral("EmailNewAlertsFrom");
        QVariantMap auth = mail;
        auth[QStringLiteral("EmailNewAlertsSMTPServer")] = QStringLiteral("smtp.corp.example");
        auth[QStringLiteral("EmailNewAlertsUseAuthentication")] = true;
        auth[QStringLiteral("EmailNewAlertsAuthUserName")] = QString();
        QTest::newRow("auth without user") << auth << QStringLiteral("EmailNewAlertsAuthUserName");
        // With authentication off the empty user name no longer counts as missing.
        auth[QStringLiteral("EmailNewAlertsUseAuthentication")] = false;
        QTest::newRow("user needed only with auth") << auth << QString();
    }
    // The options page is shown before editing, so the timers are paused during the save.
    // SaveOptions either returns with the row in browse state or throws an error naming the field.
    void requiredOptionsInOrder()
    {
        QFETCH(QVariantMap, values);
        QFETCH(QString, missing);
        store::Table &options = m_session->tbOptions();
        showPage(m_form->SettingsPages()->widget(1));
        options.edit();
        for (auto it = values.begin(); it != values.end(); ++it)
            options.setValue(it.key(), it.value());
        QCOMPARE(store::missingRequiredOption(options), missing);
        if (missing.isEmpty()) {
            m_form->SaveOptions();
            QCOMPARE(options.state(), store::Table::State::Browse);
            return;
        }
        try {
            m_form->SaveOptions();
            // Reached only if the save returned despite the missing value.
            QFAIL("saved with a missing value");
        } catch (const std::exception &error) {
            QVERIFY2(QString::fromUtf8(error.what())
                         .contains(QStringLiteral("Field '%1' must have a value").arg(missing)),
                     error.what());
        }
        // After the failed save the row stays in edit and the update timer stays paused; cancel
        // then drops the unsaved values.
        QCOMPARE(options.state(), store::Table::State::Edit);
        QCOMPARE(m_form->AutoUpdateTimer()->glyph()->toolTip(), QStringLiteral("Auto Update Paused"));
        options.cancel();
    }
};

QTEST_MAIN(TstAutoTimers)
#include "tst_AutoTimers.moc"
