// The "Alerts" page and the alert rule dialog: when OK may be pressed, what cancelling leaves,
// which log bindings OK writes, the "%" warning, the pick lists filled on their first drop-down,
// and a rule made in the dialog giving hits on the next scan of a demo network.
#include "../foundation/gui/GuiFixture.h"

#include "foundation/gui/MessageDlg.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "ui/AlertsPage.h"
#include "ui/EventAlertCriteriaForm.h"
#include "ui/EventLogsPage.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

using namespace quorvex;
using ui::TEventAlertCriteriaForm;

class TstAlertRules : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    QTemporaryDir m_network;
    std::unique_ptr<store::TSessionDM> m_session;
    std::unique_ptr<ui::TMainForm> m_form;
    QStringList m_shown;

    QString databaseFile() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }
    qint64 count(const QString &sql) { return m_session->QueryInteger(sql); }
    ui::TAlertsPage &page() { return *m_form->AlertsPage(); }

    // The log IDs bound to a rule, in order.
    QList<int> bindings(int ruleId)
    {
        QList<int> ids;
        QSqlQuery q(m_session->database());
        q.prepare(QStringLiteral(
            "SELECT EventLogID FROM EventAlertCriteria2EventLogs WHERE EventAlertCriteriaID = ? "
            "ORDER BY EventLogID"));
        q.addBindValue(ruleId);
        q.exec();
        while (q.next())
            ids << q.value(0).toInt();
        return ids;
    }

    // A stored rule "Stored" on source "Disk" bound to the given logs.
    int storeRule(const QList<int> &logIds)
    {
        store::Table &rules = m_session->tbEventAlertCriteria();
        rules.append();
        rules.setValue(QStringLiteral("AlertName"), QStringLiteral("Stored"));
        rules.setValue(QStringLiteral("SourceName"), QStringLiteral("Disk"));
        rules.post();
        const int id = rules.value(QStringLiteral("ID")).toInt();
        for (int log : logIds)
            m_session->ExecSQL(QStringLiteral("INSERT INTO EventAlertCriteria2EventLogs VALUES(?, ?)"),
                               {log, id});
        return id;
    }

private Q_SLOTS:
    void initTestCase()
    {
        gui::RegIni_Path = QStringLiteral("Software");
        platform::DemoNetworkOptions options;
        options.machines = 3;
        options.eventsPerMachine = 20;
        QString error;
        QCOMPARE(platform::writeDemoNetwork(m_network.filePath(QStringLiteral("net")), options, &error),
                 platform::ERROR_SUCCESS);
        auto folder = platform::NetworkFolder::open(m_network.filePath(QStringLiteral("net")), &error);
        QVERIFY2(folder, qPrintable(error));
        platform::setPlatform(platform::networkServices(folder));
    }

    void cleanupTestCase() { platform::setPlatform({}); }

    void init()
    {
        QDir(m_home.filePath(QStringLiteral("Data"))).removeRecursively();
        m_shown.clear();
        gui::TZulMsgDialog::setShownHook([this](gui::TZulMsgDialog &dialog) {
            m_shown << dialog.baseCaption() + u'|' + dialog.copyText().split(QStringLiteral("\r\n")).value(3);
            dialog.button(dialog.button(gui::mrYes) ? gui::mrYes : gui::mrOk)->click();
        });
        m_session =
            std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface, databaseFile());
        m_form = std::make_unique<ui::TMainForm>(*m_session);
        m_form->show();
        QTRY_VERIFY(m_form->databaseOpen());
    }

    void cleanup()
    {
        m_form.reset();
        m_session.reset();
        gui::TZulMsgDialog::setShownHook({});
        TEventAlertCriteriaForm::setShownHook({});
    }

    // OK needs the row in edit, a checked log, a description and a condition.
    void okRule()
    {
        m_session->tbEventAlertCriteria().append();
        TEventAlertCriteriaForm dialog(m_form.get(), *m_session);
        QPushButton *ok = dialog.btOK();
        QCOMPARE(dialog.grdEventLogs()->rowCount(), 3);
        QCOMPARE(dialog.CheckedLogCount(), 0);
        QVERIFY(!ok->isEnabled());

        QTest::keyClicks(dialog.edAlertname(), QStringLiteral("Disk errors"));
        dialog.ieEventType()->setCurrentIndex(0);
        Q_EMIT dialog.ieEventType()->activated(0); // "Error"
        QVERIFY(!ok->isEnabled());                 // description and type, but no log
        dialog.setLogChecked(0, true);
        QCOMPARE(dialog.CheckedLogCount(), 1);
        QVERIFY(ok->isEnabled());

        dialog.ieEventType()->setCurrentIndex(5);
        Q_EMIT dialog.ieEventType()->activated(5); // "[ALL]" empties the type
        QVERIFY(m_session->tbEventAlertCriteria().value(QStringLiteral("EventType")).isNull());
        QVERIFY(!ok->isEnabled()); // description and log, but no condition
        dialog.peEventSource()->setEditText(QStringLiteral("Disk"));
        QVERIFY(ok->isEnabled());
        dialog.peEventSource()->setEditText(QStringLiteral("[ALL]"));
        QCOMPARE(dialog.peEventSource()->currentText(), QString());
        QVERIFY(!ok->isEnabled());
        dialog.seEventIDFrom()->setValue(7);
        QVERIFY(ok->isEnabled());

        dialog.CheckAll(true);
        QCOMPARE(dialog.CheckedLogCount(), 3);
        dialog.CheckAll(false);
        QCOMPARE(dialog.CheckedLogCount(), 0);
        QVERIFY(!ok->isEnabled()); // whatever was checked before
        dialog.reject();
    }

    // Leaving the from-box makes the to-box start there; "%" in the message is warned about and
    // kept; each pick list is read on its first drop-down ("[ALL]" first), again while empty.
    void fieldBehaviour()
    {
        m_session->tbEventAlertCriteria().append();
        TEventAlertCriteriaForm dialog(m_form.get(), *m_session);
        dialog.seEventIDFrom()->setValue(100);
        Q_EMIT dialog.seEventIDFrom()->editingFinished();
        QCOMPARE(dialog.seEventIDTo()->minimum(), 100);
        QCOMPARE(dialog.seEventIDTo()->value(), 100);

        QTest::keyClicks(dialog.edMessage(), QStringLiteral("50%"));
        QCOMPARE(m_shown,
                 QStringList{QStringLiteral("Invalid Character|The Percent character \"%\" is not allowed")});
        QCOMPARE(m_session->tbEventAlertCriteria().value(QStringLiteral("_Message")).toString(),
                 QStringLiteral("50%"));

        dialog.peEventSource()->showPopup();
        dialog.peEventSource()->hidePopup();
        QCOMPARE(dialog.peEventSource()->count(), 1);
        QCOMPARE(dialog.peEventSource()->itemText(0), QStringLiteral("[ALL]"));
        QVERIFY(!dialog.peEventSource()->filled()); // nothing stored yet: asked again next time
        dialog.reject();
    }

    // Cancelling a new rule leaves neither the rule nor a binding.
    void cancellingANewRuleLeavesNothing()
    {
        TEventAlertCriteriaForm::setShownHook([](TEventAlertCriteriaForm &dialog) {
            QTest::keyClicks(dialog.edAlertname(), QStringLiteral("Never saved"));
            dialog.setLogChecked(1, true);
            dialog.btCancel()->click();
        });
        page().aiInsertEventAlertItem()->trigger();
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventAlertCriteria")), 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventAlertCriteria2EventLogs")), 0);
        QCOMPARE(m_session->tbEventAlertCriteria().state(), store::Table::State::Browse);
        QCOMPARE(page().Grid()->rowCount(), 0);
        QVERIFY(!page().aiEditEventAlertItem()->isEnabled());
        QVERIFY(!page().aiDeleteEventAlertItem()->isEnabled());
    }

    // OK writes only the rows that changed: unchecking a bound log deletes exactly that binding,
    // checking an unbound one inserts one, a log checked and unchecked again writes nothing; the
    // other rule's bindings stay.
    void okWritesOnlyChangedBindings()
    {
        const int other = storeRule({1, 2});
        const int rule = storeRule({1, 2});
        page().reload();
        page().selectRule(rule);
        QVERIFY(page().aiEditEventAlertItem()->isEnabled());
        TEventAlertCriteriaForm::setShownHook([](TEventAlertCriteriaForm &dialog) {
            QCOMPARE(dialog.CheckedLogCount(), 2);
            QVERIFY(!dialog.btOK()->isEnabled()); // nothing changed yet
            dialog.setLogChecked(0, false);
            dialog.setLogChecked(2, true);
            dialog.setLogChecked(2, false);
            QVERIFY(dialog.btOK()->isEnabled());
            dialog.btOK()->click();
        });
        page().aiEditEventAlertItem()->trigger();
        QCOMPARE(bindings(rule), QList<int>{2});
        QCOMPARE(bindings(other), (QList<int>{1, 2}));

        TEventAlertCriteriaForm::setShownHook([](TEventAlertCriteriaForm &dialog) {
            dialog.setLogChecked(2, true);
            dialog.btOK()->click();
        });
        page().aiEditEventAlertItem()->trigger();
        QCOMPARE(bindings(rule), (QList<int>{2, 3}));

        // Delete after "Delete current Record?": the rule and its bindings go.
        page().aiDeleteEventAlertItem()->trigger();
        QCOMPARE(m_shown.last(), QStringLiteral("Delete|Delete current Record?"));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventAlertCriteria WHERE ID = %1").arg(rule)), 0);
        QVERIFY(bindings(rule).isEmpty());
        QCOMPARE(bindings(other), (QList<int>{1, 2}));
    }

    // A rule and its bindings are saved together: when a binding fails, neither the new rule nor
    // any binding is stored, and the dialog stays open with what was typed, so OK can be pressed
    // again once the cause is gone. An edited rule keeps its stored values the same way.
    void aFailingBindingLeavesNeitherRuleNorBinding()
    {
        guitest::CaughtErrors errors;
        m_session->ExecSQL(
            QStringLiteral("CREATE TEMP TRIGGER refuseBinding BEFORE INSERT ON EventAlertCriteria2EventLogs "
                           "WHEN NEW.EventLogID = 3 BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
        QStringList afterFailure;
        TEventAlertCriteriaForm::setShownHook([&](TEventAlertCriteriaForm &dialog) {
            QTest::keyClicks(dialog.edAlertname(), QStringLiteral("Disk errors"));
            dialog.peEventSource()->setEditText(QStringLiteral("Disk"));
            dialog.CheckAll(true);
            dialog.btOK()->click(); // the third binding fails
            afterFailure << QString::number(count(QStringLiteral("SELECT count(*) FROM EventAlertCriteria")))
                         << QString::number(
                                count(QStringLiteral("SELECT count(*) FROM EventAlertCriteria2EventLogs")))
                         << QString::number(dialog.isVisible()) << QString::number(dialog.btOK()->isEnabled())
                         << m_session->tbEventAlertCriteria().value(QStringLiteral("AlertName")).toString();
            m_session->ExecSQL(QStringLiteral("DROP TRIGGER refuseBinding"));
            dialog.btOK()->click();
        });
        page().aiInsertEventAlertItem()->trigger();
        QCOMPARE(afterFailure, (QStringList{"0", "0", "1", "1", "Disk errors"}));
        QCOMPARE(errors.texts().size(), 1);
        QVERIFY2(errors.texts().first().contains(QStringLiteral("disk I/O error")),
                 qPrintable(errors.texts().first()));
        QCOMPARE(
            count(QStringLiteral("SELECT count(*) FROM EventAlertCriteria WHERE AlertName = 'Disk errors' "
                                 "AND SourceName = 'Disk'")),
            1);
        const int rule = page().currentRuleId();
        QCOMPARE(bindings(rule), (QList<int>{1, 2, 3}));

        // An edit: the name typed and a binding dropped fail together; the stored rule is as before.
        m_session->ExecSQL(QStringLiteral(
            "CREATE TEMP TRIGGER refuseUnbinding BEFORE DELETE ON EventAlertCriteria2EventLogs "
            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"));
        QString editState;
        TEventAlertCriteriaForm::setShownHook([&](TEventAlertCriteriaForm &dialog) {
            dialog.edAlertname()->selectAll();
            QTest::keyClicks(dialog.edAlertname(), QStringLiteral("Renamed"));
            dialog.setLogChecked(0, false);
            dialog.btOK()->click();
            editState = m_session->tbEventAlertCriteria().value(QStringLiteral("AlertName")).toString();
            dialog.btCancel()->click();
        });
        page().aiEditEventAlertItem()->trigger();
        m_session->ExecSQL(QStringLiteral("DROP TRIGGER refuseUnbinding"));
        QCOMPARE(editState, QStringLiteral("Renamed"));
        QCOMPARE(
            count(QStringLiteral("SELECT count(*) FROM EventAlertCriteria WHERE AlertName = 'Disk errors'")),
            1);
        QCOMPARE(bindings(rule), (QList<int>{1, 2, 3}));
        QCOMPARE(m_session->tbEventAlertCriteria().state(), store::Table::State::Browse);
    }

    // A new user activates the logs on the page, makes a rule in the dialog and scans: the rule
    // has hits in the database.
    void ruleMadeInTheDialogGivesHitsOnTheNextScan()
    {
        for (int row = 0; row < 3; ++row)
            m_form->EventLogsPage()->setLogActive(row, true);
        TEventAlertCriteriaForm::setShownHook([](TEventAlertCriteriaForm &dialog) {
            QTest::keyClicks(dialog.edAlertname(), QStringLiteral("Every event"));
            dialog.seEventIDTo()->setValue(65535);
            dialog.CheckAll(true);
            dialog.setLogChecked(1, false);
            dialog.peEventSource()->setEditText(QString());
            guitest::screenshot(dialog, QStringLiteral("alert_rule_dialog"));
            dialog.setLogChecked(1, true);
            dialog.btOK()->click();
        });
        page().aiInsertEventAlertItem()->trigger();
        QCOMPARE(page().Grid()->rowCount(), 1);
        QCOMPARE(page().Grid()->item(0, 1)->text(), QStringLiteral("Every event"));
        const int rule = page().currentRuleId();
        m_form->LeftPages()->setCurrentIndex(2);
        guitest::screenshot(*m_form, QStringLiteral("alerts_page"));
        QCOMPARE(bindings(rule), (QList<int>{1, 2, 3}));

        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        m_form->action(QStringLiteral("aiRefreshAll"))->trigger();
        QVERIFY(completed.wait(60000));
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM Events")) > 0);
        // Every stored event is a hit of the manual run (catalog 0).
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventAlerts WHERE AlertCatalogID = 0")),
                 count(QStringLiteral("SELECT count(*) FROM Events")));
    }
};

QTEST_MAIN(TstAlertRules)
#include "tst_AlertRules.moc"
