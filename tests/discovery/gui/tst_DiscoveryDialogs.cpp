// The provider/domain dialogs (the LAN Manager rule on a fresh and a filled database, the domain
// list of a chosen provider, the OK rule), the IP range dialog (number boxes, ignore list, enable
// rules, store kinds) and the scan-date dialog (days back from a fixed today).
#include "DialogFixture.h"

#include "discovery/gui/MachineFetchFromDateForm.h"
#include "discovery/gui/RefreshSpecificDomainForm.h"
#include "discovery/gui/RefreshViaIPRangeForm.h"
#include "foundation/LogZul.h"

#include <QAction>
#include <QDateEdit>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace quorvex;
using namespace quorvex::gui;
using namespace dialogtest;

// One fixture is set up for the whole class and torn down at the end. init empties the stored
// computers before every test, so each test sees an empty machines table unless it stores its own.
class TstDiscoveryDialogs : public QObject
{
    Q_OBJECT

    DialogFixture m_fixture;

    // Writes the four numbers of an address into the four boxes of a row, first box first; values
    // needs at least four entries.
    void setRow(const TRefreshViaIPRangeForm::Segments &row, const QList<int> &values)
    {
        for (int i = 0; i < 4; ++i)
            row[i]->setValue(values[i]);
    }

private Q_SLOTS:
    void initTestCase() { m_fixture.setUp(); }
    void cleanupTestCase() { m_fixture.tearDown(); }
    void init() { m_fixture.clearMachines(); }

    // An empty machines table leaves LAN Manager as the only provider, already chosen, and no
    // domains, so OK stays off until a domain is typed.
    void freshDatabaseOffersOnlyTheLanManagerProvider()
    {
        TRefreshSpecificDomainForm dialog(m_fixture.mainForm.get());
        dialog.prepare(*m_fixture.session);
        QCOMPARE(itemsOf(dialog.cbProvider()), QStringList{kLanMan});
        QCOMPARE(dialog.cbProvider()->currentText(), kLanMan);
        QCOMPARE(dialog.cbDomain()->count(), 0);
        QVERIFY(dialog.cbDomain()->currentText().isEmpty());
        QVERIFY(!dialog.btOK()->isEnabled());

        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The provider box holds the focus when the dialog opens.
        QVERIFY(dialog.cbProvider()->hasFocus());
        typeText(dialog.cbDomain()->lineEdit(), QStringLiteral("corp-\u00e4"));
        QCOMPARE(dialog.cbDomain()->currentText(), QStringLiteral("CORP-\u00c4")); // typed in upper case
        QVERIFY(dialog.btOK()->isEnabled());
        guitest::screenshot(dialog, QStringLiteral("RefreshSpecificDomainForm-fresh"));
        // Clearing the provider turns OK off again even though a domain is present.
        dialog.cbProvider()->setEditText(QString());
        dialog.cbDomain()->setEditText(QStringLiteral("CORP"));
        QVERIFY(!dialog.btOK()->isEnabled()); // both boxes need a text
    }

    // Each provider in providers stores two computers, PC<i>A in LAB and PC<i>B in CORP. In the
    // first row the table is left on PC1A, a NetWare computer, so NetWare is chosen. In the second
    // row only NetWare is stored, so LAN Manager is appended after it but not chosen.
    void storedComputersPreselectTheCurrentOne_data()
    {
        QTest::addColumn<QStringList>("providers"); // provider of each stored computer
        QTest::addColumn<int>("current");           // the computer the table is left on
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("selected");
        QTest::newRow("LAN Manager stored")
            << QStringList{kLanMan, QStringLiteral("NetWare")} << 1
            << QStringList{kLanMan, QStringLiteral("NetWare")} << QStringLiteral("NetWare");
        QTest::newRow("LAN Manager added, not selected")
            << QStringList{QStringLiteral("NetWare")} << 0 << QStringList{QStringLiteral("NetWare"), kLanMan}
            << QStringLiteral("NetWare");
    }
    void storedComputersPreselectTheCurrentOne()
    {
        QFETCH(QStringList, providers);
        QFETCH(int, current);
        QFETCH(QStringList, listed);
        QFETCH(QString, selected);
        // For the first row this stores PC0A and PC0B under LAN Manager and PC1A and PC1B under
        // NetWare.
        for (int i = 0; i < providers.size(); ++i) {
            m_fixture.storeMachine(providers[i], QStringLiteral("LAB"), QStringLiteral("PC%1A").arg(i));
            m_fixture.storeMachine(providers[i], QStringLiteral("CORP"), QStringLiteral("PC%1B").arg(i));
        }
        store::Table &machines = m_fixture.session->tbMachines();
        // Moves the table's current record to PC<current>A; prepare takes the preselected provider
        // and the domain LAB from that record.
        QVERIFY(machines.locate(QStringLiteral("MachineName"), QStringLiteral("PC%1A").arg(current)));

        TRefreshSpecificDomainForm dialog(m_fixture.mainForm.get());
        dialog.prepare(*m_fixture.session);
        QCOMPARE(itemsOf(dialog.cbProvider()), listed);
        QCOMPARE(dialog.cbProvider()->currentText(), selected);
        QCOMPARE(itemsOf(dialog.cbDomain()), (QStringList{"CORP", "LAB"})); // the query's order
        QCOMPARE(dialog.cbDomain()->currentText(), QStringLiteral("LAB"));
        QVERIFY(dialog.btOK()->isEnabled());

        // Choosing another provider lists its domains and leaves the domain box empty.
        const int other = dialog.cbProvider()->findText(providers[(current + 1) % providers.size()]);
        // For the first row current is 1, so (1+1)%2 picks providers[0], LAN Manager. For the
        // second row (0+1)%1 is 0, so NetWare itself is chosen again, which still clears the
        // domain box.
        dialog.cbProvider()->setCurrentIndex(other);
        // setCurrentIndex alone does not emit activated, which Qt sends only for a choice made by
        // the user. The signal is therefore sent by hand to run the dialog's reaction to a new
        // provider.
        Q_EMIT dialog.cbProvider()->activated(other);
        QCOMPARE(itemsOf(dialog.cbDomain()), (QStringList{"CORP", "LAB"}));
        QVERIFY(dialog.cbDomain()->currentText().isEmpty());
        QVERIFY(!dialog.btOK()->isEnabled());
        dialog.show();
        guitest::screenshot(dialog, QStringLiteral("RefreshSpecificDomainForm-stored"));
    }

    // Execute copies the provider and domain boxes into its out parameters only when the dialog
    // ends with OK; Cancel leaves them as they were and returns false.
    void domainExecuteReturnsTheBoxesOnlyOnOk()
    {
        QString provider = QStringLiteral("untouched");
        QString domain = QStringLiteral("untouched");
        // The handler works on the modal dialog that Execute opens. It types a domain and then
        // cancels, so the check shows that a typed domain alone does not leak out.
        whenModal([](QWidget *modal) {
            auto *dialog = qobject_cast<TRefreshSpecificDomainForm *>(modal);
            QVERIFY(dialog);
            dialog->cbDomain()->setEditText(QStringLiteral("WORKGROUP"));
            dialog->btCancel()->click();
        });
        QVERIFY(!TRefreshSpecificDomainForm::Execute(m_fixture.mainForm.get(), *m_fixture.session, provider,
                                                     domain));
        QCOMPARE(provider, QStringLiteral("untouched"));
        QCOMPARE(domain, QStringLiteral("untouched"));

        whenModal([](QWidget *modal) {
            // The first case already checked that the modal window is this form, so a plain cast
            // is used here.
            auto *dialog = static_cast<TRefreshSpecificDomainForm *>(modal);
            dialog->cbDomain()->setEditText(QStringLiteral("WORKGROUP"));
            dialog->btOK()->click();
        });
        QVERIFY(TRefreshSpecificDomainForm::Execute(m_fixture.mainForm.get(), *m_fixture.session, provider,
                                                    domain));
        // The provider comes back as LAN Manager because an empty database preselects it.
        QCOMPARE(provider, kLanMan);
        QCOMPARE(domain, QStringLiteral("WORKGROUP"));
    }

    void databaseErrorLeavesNoWindow()
    {
        // Renaming the table makes the dialog's machine query fail inside Execute.
        m_fixture.session->ExecSQL(QStringLiteral("ALTER TABLE Machines RENAME TO MachinesAway"));
        QString provider, domain;
        QVERIFY_THROWS_EXCEPTION(EErrorMessageException,
                                 TRefreshSpecificDomainForm::Execute(m_fixture.mainForm.get(),
                                                                     *m_fixture.session, provider, domain));
        // The table gets its name back before the checks, so later tests in this class find it
        // again.
        m_fixture.session->ExecSQL(QStringLiteral("ALTER TABLE MachinesAway RENAME TO Machines"));
        // After the exception no dialog is left among the main form's children, and the out
        // parameter stays empty.
        QVERIFY(m_fixture.mainForm->findChildren<TRefreshSpecificDomainForm *>().isEmpty());
        QVERIFY(provider.isEmpty());
    }

    void ipRangeOkNeedsAFromAndAToAddress()
    {
        TRefreshViaIPRangeForm dialog(m_fixture.mainForm.get());
        dialog.prepare(*m_fixture.session);
        QVERIFY(!dialog.btOK()->isEnabled()); // both rows are zeros
        setRow(dialog.FromSegments(), {10, 0, 0, 1});
        QVERIFY(!dialog.btOK()->isEnabled());
        setRow(dialog.ToSegments(), {10, 0, 0, 9});
        QVERIFY(dialog.btOK()->isEnabled());
        setRow(dialog.FromSegments(), {0, 0, 0, 0});
        QVERIFY(!dialog.btOK()->isEnabled());
        dialog.FromSegments()[3]->clear(); // an empty box counts as 0
        QVERIFY(!dialog.btOK()->isEnabled());
    }

    void ipNumberBoxKeys()
    {
        TRefreshViaIPRangeForm dialog(m_fixture.mainForm.get());
        dialog.prepare(*m_fixture.session);
        // A domain is set first because the range boxes are enabled only when there is both a
        // provider and a domain.
        dialog.cbDomain()->setEditText(QStringLiteral("CORP"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const auto &from = dialog.FromSegments();
        from[0]->setFocus();
        // Selecting the first box's text lets the first typed digit replace it.
        from[0]->selectAll();
        // "." moves on and is not typed; a fourth digit is swallowed unless it replaces a selection.
        QTest::keyClicks(from[0], QStringLiteral("1921"));
        QCOMPARE(from[0]->text(), QStringLiteral("192"));
        QTest::keyClick(from[0], Qt::Key_Period);
        QCOMPARE(from[0]->text(), QStringLiteral("192"));
        QCOMPARE(dialog.focusWidget(), from[1]);
        QTest::keyClicks(from[1], QStringLiteral("a3x")); // the box's "0" was selected on the way in
        QCOMPARE(from[1]->text(), QStringLiteral("3"));   // digits only
        from[2]->setText(QStringLiteral("300"));          // no range check: the text goes out as it is
        // With the whole text selected, one typed digit replaces all three, giving "7".
        from[2]->selectAll();
        QTest::keyClicks(from[2], QStringLiteral("7"));
        QCOMPARE(from[2]->text(), QStringLiteral("7"));
        from[2]->setText(QStringLiteral("300"));
        // addressText joins the four box texts with dots; the last box still holds its starting
        // "0".
        QCOMPARE(TRefreshViaIPRangeForm::addressText(from), QStringLiteral("192.3.300.0"));
    }

    // The range and ignore groups need both a provider and a domain. The add action also needs an
    // ignore row that is not all zeros, and the delete action needs a chosen list row.
    void ipIgnoreListRules()
    {
        // Collects the error texts the dialog reports, so the duplicate case can be checked
        // without a message box.
        guitest::CaughtErrors errors;
        TRefreshViaIPRangeForm dialog(m_fixture.mainForm.get());
        dialog.prepare(*m_fixture.session);
        dialog.cbProvider()->setEditText(QString());
        QVERIFY(!dialog.grpIPRange()->isEnabled());
        QVERIFY(!dialog.grpIgnore()->isEnabled());
        dialog.cbProvider()->setEditText(kLanMan);
        QVERIFY(!dialog.grpIPRange()->isEnabled()); // no domain yet
        dialog.cbDomain()->setEditText(QStringLiteral("CORP"));
        QVERIFY(dialog.grpIPRange()->isEnabled());
        QVERIFY(dialog.grpIgnore()->isEnabled());
        QVERIFY(!dialog.aiAddIgnoreIP->isEnabled()); // four zeros
        QVERIFY(!dialog.aiDeleteIgnoredIP->isEnabled());

        for (const QList<int> &address : {QList<int>{10, 0, 0, 7}, QList<int>{10, 0, 0, 12}}) {
            setRow(dialog.IgnoreSegments(), address);
            QVERIFY(dialog.aiAddIgnoreIP->isEnabled());
            dialog.aiAddIgnoreIP->trigger();
            QCOMPARE(TRefreshViaIPRangeForm::addressText(dialog.IgnoreSegments()), QStringLiteral("0.0.0.0"));
            QVERIFY(!dialog.aiAddIgnoreIP->isEnabled());
        }
        QCOMPARE(dialog.ignoreAddresses(), (QStringList{"10.0.0.12", "10.0.0.7"})); // sorted as text
        QVERIFY(errors.texts().isEmpty());

        setRow(dialog.IgnoreSegments(), {10, 0, 0, 7});
        dialog.aiAddIgnoreIP->trigger();
        QCOMPARE(errors.texts(), QStringList{QStringLiteral("Dulicate IP Addresses not allowed")});
        QCOMPARE(dialog.ignoreAddresses(), (QStringList{"10.0.0.12", "10.0.0.7"}));

        dialog.IPListToIgnore()->setCurrentRow(0);
        QVERIFY(dialog.aiDeleteIgnoredIP->isEnabled());
        dialog.aiDeleteIgnoredIP->trigger();
        QCOMPARE(dialog.ignoreAddresses(), QStringList{QStringLiteral("10.0.0.7")});
        QVERIFY(!dialog.aiDeleteIgnoredIP->isEnabled());
        // Without a domain the add action turns off; the domain is restored so the screenshot
        // shows an enabled dialog.
        dialog.cbDomain()->setEditText(QString());
        QVERIFY(!dialog.aiAddIgnoreIP->isEnabled());
        dialog.cbDomain()->setEditText(QStringLiteral("CORP"));
        dialog.show();
        guitest::screenshot(dialog, QStringLiteral("RefreshViaIPRangeForm"));
    }

    void ipExecuteKindsAndResults()
    {
        QString provider, domain, start, end;
        QStringList ignore;
        // Store kind 1 is refused by an exception, while kinds 0 and 2 both run the dialog and
        // fill every out parameter the same way.
        try {
            TRefreshViaIPRangeForm::Execute(m_fixture.mainForm.get(), 1, *m_fixture.session, provider, domain,
                                            start, end, ignore);
            QFAIL("store kind 1 was accepted");
        } catch (const EErrorMessageException &error) {
            QCOMPARE(error.message(), QStringLiteral("StoreKind not yet supported"));
        }
        for (const int kind : {0, 2}) {
            // this is captured for setRow. The To address ends in 300 and comes back unchanged,
            // and the one ignore address added is the only one returned.
            whenModal([this](QWidget *modal) {
                auto *dialog = qobject_cast<TRefreshViaIPRangeForm *>(modal);
                QVERIFY(dialog);
                dialog->cbDomain()->setEditText(QStringLiteral("CORP"));
                setRow(dialog->FromSegments(), {192, 168, 1, 10});
                setRow(dialog->ToSegments(), {192, 168, 1, 300});
                setRow(dialog->IgnoreSegments(), {192, 168, 1, 11});
                dialog->aiAddIgnoreIP->trigger();
                dialog->btOK()->click();
            });
            QVERIFY(TRefreshViaIPRangeForm::Execute(m_fixture.mainForm.get(), kind, *m_fixture.session,
                                                    provider, domain, start, end, ignore));
            QCOMPARE(QStringList({provider, domain, start, end}),
                     QStringList({kLanMan, "CORP", "192.168.1.10", "192.168.1.300"}));
            QCOMPARE(ignore, QStringList{QStringLiteral("192.168.1.11")});
        }
    }

    // -1 keeps the preset of 30 days back. From 1 March 2023 to 1 March 2024 there are 366 days,
    // because the span holds 29 February 2024. A date five days ahead gives 0, since the picker's
    // maximum is today.
    void fetchDateGivesWholeDaysBack_data()
    {
        QTest::addColumn<int>("daysBack"); // -1: leave the preset
        QTest::addColumn<int>("expected");
        QTest::newRow("preset") << -1 << 30;
        QTest::newRow("today") << 0 << 0;
        QTest::newRow("a year and a leap day") << 366 << 366;
        QTest::newRow("future refused") << -5 << 0;
    }
    // setToday pins today to 1 March 2024, so the preset and the day count do not depend on the
    // real clock; it is reset at the end.
    void fetchDateGivesWholeDaysBack()
    {
        QFETCH(int, daysBack);
        QFETCH(int, expected);
        const QDate today(2024, 3, 1);
        TMachineFetchFromDateForm::setToday([today] { return today; });
        // days starts at -1 so any value Execute writes is visible.
        qint16 days = -1;
        whenModal([&](QWidget *modal) {
            auto *dialog = qobject_cast<TMachineFetchFromDateForm *>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Fetch Machines"));
            QCOMPARE(dialog->DateTimePicker()->date(), today.addDays(-30));
            QCOMPARE(dialog->DateTimePicker()->maximumDate(), today);
            if (daysBack != -1)
                dialog->DateTimePicker()->setDate(today.addDays(-daysBack));
            dialog->btOK()->click();
        });
        QVERIFY(TMachineFetchFromDateForm::Execute(m_fixture.mainForm.get(), QStringLiteral("Fetch Machines"),
                                                   days));
        QCOMPARE(days, qint16(expected));

        // Closing the dialog counts as a cancel: Execute returns false and leaves days as the OK
        // run set it.
        whenModal([](QWidget *modal) { modal->close(); });
        QVERIFY(!TMachineFetchFromDateForm::Execute(m_fixture.mainForm.get(), QString(), days));
        QCOMPARE(days, qint16(expected)); // untouched by a cancel
        TMachineFetchFromDateForm::setToday({});
    }

    // The earliest date lies 32767 days before today, the largest count a qint16 holds, and the
    // date box opens a calendar popup. setToday is reset at the end so the pinned date does not
    // reach other tests.
    void fetchDateLooks()
    {
        TMachineFetchFromDateForm::setToday([] { return QDate(2024, 3, 1); });
        TMachineFetchFromDateForm dialog(m_fixture.mainForm.get());
        dialog.setWindowTitle(QStringLiteral("Fetch Machines"));
        QCOMPARE(dialog.DateTimePicker()->minimumDate().daysTo(QDate(2024, 3, 1)), 32767); // fits 16 bits
        QVERIFY(dialog.DateTimePicker()->calendarPopup());
        dialog.show();
        guitest::screenshot(dialog, QStringLiteral("MachineFetchFromDateForm"));
        TMachineFetchFromDateForm::setToday({});
    }
};

QTEST_MAIN(TstDiscoveryDialogs)
#include "tst_DiscoveryDialogs.moc"
