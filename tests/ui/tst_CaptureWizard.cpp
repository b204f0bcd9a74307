// The capture wizard on a demo network: the network page before the first scan, the pages that
// write options and event logs at once, the routing of "Next >", the IP range and target domain
// pages, every path ending in the main window's start operation with its arguments, the wizard
// offered at start, and the base wizard's buttons and keys.
#include "../foundation/gui/GuiFixture.h"

#include "acquisition/ScanRun.h"
#include "discovery/gui/RefreshViaIPRangeForm.h"
#include "foundation/gui/InputQuery.h"
#include "foundation/gui/MessageDlg.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "ui/MainForm.h"
#include "ui/ScanControl.h"
#include "ui/wizard/Wizardform.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QtTest>

using namespace quorvex;
using acquisition::ScanKind;
using ui::TWizardform;

namespace {

// Drives TWizardform against a main window and session that init builds fresh for every test, over
// a demo network of eight machines with twenty events each that initTestCase installs as the
// platform. Each test moves through pages with next(), which first checks that "Next >" is
// enabled, and reads results back from the session's database through count() and idsOf().
// NoDialogs replaces the main window's dialogs, and Answers scripts input boxes and message
// dialogs through global hooks that must be cleared again. Tests that need computers call
// populate() first, and cleanup waits for any running scan before tearing down. kLanMan is the
// provider name used by the add-machines replacement and expected in domain requests.
const QString kLanMan = QStringLiteral("Microsoft Windows Network");

// Replaces the main window's dialogs: three return false without touching the session or their out
// strings, and AddMachines counts its calls and writes FRESH1 in NEWDOM straight into the session,
// so addMachinesRefillsTheDomainLists can watch a domain appear that was not there before.
class NoDialogs : public ui::MainFormDialogs
{
public:
    // Counted so a test can confirm that the wizard's button reached the window's add command
    // exactly once.
    int addMachinesAsked = 0;
    bool RefreshSpecificDomain(QWidget *, store::TSessionDM &, QString &, QString &) override
    {
        return false;
    }
    bool AddMachines(QWidget *, store::TSessionDM &session) override
    {
        ++addMachinesAsked;
        // NEWDOM is checked as absent from cbDomain before the add, so finding it afterwards
        // proves the wizard read its domain lists again.
        session.AddMachines(kLanMan, QStringLiteral("NEWDOM"), {{QStringLiteral("FRESH1"), QString()}});
        return true;
    }
    bool MachineFetchFromDate(QWidget *, const QString &, qint16 &) override { return false; }
    bool RefreshViaIPRange(QWidget *, int, store::TSessionDM &, QString &, QString &, QString &, QString &,
                           QStringList &) override
    {
        return false;
    }
};

// Answers every input box from a list (an absent answer cancels) and every message dialog with
// its first button, recording what they said.
struct Answers
{
    QStringList typed;
    QStringList messages;

    // Both hooks capture this, so an Answers must outlive every dialog shown while it exists; the
    // destructor removes them again.
    Answers()
    {
        gui::setInputQueryShownHook([this](QInputDialog &box) {
            // An exhausted list rejects the box, which the tests read as the user cancelling; e.g.
            // typed = {"x"} answers the first box and cancels the second.
            if (typed.isEmpty()) {
                box.reject();
                return;
            }
            // takeFirst consumes the answers in order, one per box shown, so a box that asks again
            // after a refusal takes the next answer.
            box.setTextValue(typed.takeFirst());
            box.accept();
        });
        gui::TZulMsgDialog::setShownHook([this](gui::TZulMsgDialog &dialog) {
            // Records the caption, ": " and the trimmed text after the second dashed separator of
            // the copy text (up to a third one, if any), which the tests compare with
            // applicationTitle() + ": " + the message.
            messages
                << dialog.baseCaption() + QStringLiteral(": ") +
                       dialog.copyText().section(QStringLiteral("-------------------------"), 2, 2).trimmed();
            // The first button is clicked for every dialog; for the delete confirmation this
            // carries the delete through, as eventLogsPageEditsTheLogList shows.
            dialog.buttons().front()->click();
        });
    }
    // Clearing both hooks keeps later dialogs from calling into a destroyed Answers.
    ~Answers()
    {
        gui::setInputQueryShownHook({});
        gui::TZulMsgDialog::setShownHook({});
    }
};

} // namespace

// Each slot gets a new database, main window and NoDialogs from init; m_home is the shared private
// home and m_network holds the demo network for the whole run.
class TstCaptureWizard : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // Holds the demo network written once in initTestCase; it lives as long as the test object,
    // past cleanupTestCase, which removes the platform built on it.
    QTemporaryDir m_network;
    // Reset after m_form in cleanup and restart, since the form is built on a reference to this
    // session.
    std::unique_ptr<store::TSessionDM> m_session;
    std::unique_ptr<ui::TMainForm> m_form;
    // Points into the NoDialogs that init hands to m_form, so it is only meaningful while that
    // form lives; forms rebuilt in windowOpensAndOffersTheWizard get no NoDialogs.
    NoDialogs *m_dialogs = nullptr;

    // init deletes the Data folder, so every test starts on a new database file at this path.
    QString databaseFile() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }
    // Every SQL passed here selects a single number, such as a count or a 0/1 flag.
    qint64 count(const QString &sql) { return m_session->QueryInteger(sql); }

    std::unique_ptr<TWizardform> openWizard()
    {
        // The main window serves both as parent and as the form the wizard calls into, and the
        // session is the window's own, so options the wizard writes can be read at once with
        // count().
        auto wizard = std::make_unique<TWizardform>(m_form.get(), *m_form, *m_session);
        wizard->show();
        // Processes pending events once, so the state of the shown wizard is settled before the
        // test reads it.
        QCoreApplication::processEvents();
        return wizard;
    }

    static void next(TWizardform &wizard)
    {
        // The header text is the failure message, so a disabled "Next >" names the page it stopped
        // on.
        QVERIFY2(wizard.btnNext()->isEnabled(), qPrintable(wizard.laHeader()->text()));
        wizard.btnNext()->click();
    }

    void waitForScan()
    {
        // Returns at once when idle, since a spy on scanCompleted would otherwise wait the full 60
        // s for a signal that never comes.
        if (!m_form->IsBusy())
            return;
        // The spy is made while the scan is busy and before control returns to the event loop, so
        // the completion cannot be missed.
        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        QVERIFY(completed.wait(60000));
    }

    // The computer list of the demo network, with every log read.
    void populate()
    {
        // Every log is switched on before the refresh, unlike the wizard's own network scan, which
        // turns them all off.
        m_session->ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
        m_form->StartRefreshAll();
        waitForScan();
        // More than two CORP machines lets drive() check items 0 and 1 of the machine list for the
        // selected-machines paths.
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'CORP'")) > 2);
    }

    static QListWidgetItem *itemOf(QListWidget *list, const QString &text)
    {
        // Exact text match; returns the first match, or nullptr when there is none.
        const QList<QListWidgetItem *> found = list->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? nullptr : found.first();
    }

    static void setAddress(const TWizardform::Segments &segments, const QString &dotted)
    {
        // Missing parts become empty strings through value(i); e.g. "10.0.0." splits into four
        // parts with an empty fourth, which the IP range page counts as 0.
        const QStringList parts = dotted.split(QLatin1Char('.'));
        for (int i = 0; i < 4; ++i)
            segments[i]->setText(parts.value(i));
    }

    // From Welcome to the Enumeration page of a wizard opened on a filled computer list.
    void toEnumeration(TWizardform &wizard)
    {
        // Only valid on a filled computer list: Welcome then leads straight to tsRemoteOrService,
        // skipping tsNetwork.
        next(wizard);
        QCOMPARE(wizard.currentPage(), int(TWizardform::tsRemoteOrService));
        wizard.rbRemoteAccess->click();
        // The first next leaves the remote/service choice, the second leaves the event-log page,
        // where populate() has every log checked so "Next >" is enabled.
        next(wizard);
        next(wizard);
        QCOMPARE(wizard.currentPage(), int(TWizardform::tsEnumeration));
    }

    // Goes on from the current page to Finished, choosing the named radio buttons in order on
    // the choice pages and filling the pages of data with fixed values.
    void drive(TWizardform &wizard, QStringList choices, const QString &shotPrefix = {})
    {
        // The guard stops after 20 pages, so a routing loop fails at the QCOMPARE below instead of
        // hanging the test.
        for (int guard = 0; guard < 20 && wizard.currentPage() != TWizardform::tsFinished; ++guard) {
            switch (wizard.currentPage()) {
            case TWizardform::tsRemoteOrService:
                wizard.rbRemoteAccess->click();
                break;
            case TWizardform::tsEnumeration:
            case TWizardform::tsRefreshOptions:
            case TWizardform::tsFetchOptions:
            case TWizardform::tsUpdateOptions:
            case TWizardform::tsUpdateCustom: {
                // Each path's list must hold one name for every choice page it passes; e.g.
                // "update custom age" passes Enumeration, UpdateOptions and UpdateCustom, hence
                // three names.
                const QString choice = choices.takeFirst();
                auto *button = wizard.findChild<QRadioButton *>(choice);
                QVERIFY2(button, qPrintable(choice));
                button->click();
                // The earlier-dates choice needs a date; five days back gives the age 5 that the
                // "update custom date" row expects.
                if (choice == QLatin1String("rbScanDatesEarlier"))
                    wizard.deScanDate->setDate(QDate::currentDate().addDays(-5));
                break;
            }
            case TWizardform::tsMachineSelection:
                // CORP is chosen explicitly, since with two domains the combo starts with no
                // selection.
                wizard.cbDomain->setCurrentIndex(wizard.cbDomain->findText(QStringLiteral("CORP")));
                // These two items are expected to be the first two CORP machines by name, as the
                // LIMIT 2 query in pathsStartTheirScan reads them.
                wizard.clbMachines->item(0)->setCheckState(Qt::Checked);
                wizard.clbMachines->item(1)->setCheckState(Qt::Checked);
                break;
            case TWizardform::tsDomainSelection:
                // Both demo domains are checked, matching the domains query in
                // pathsStartTheirScan, which orders by DomainName and then MachineName.
                itemOf(wizard.clbDomains, QStringLiteral("LAB"))->setCheckState(Qt::Checked);
                itemOf(wizard.clbDomains, QStringLiteral("CORP"))->setCheckState(Qt::Checked);
                break;
            case TWizardform::tsIPRange:
                setAddress(wizard.edFrom, QStringLiteral("10.0.0.10"));
                setAddress(wizard.edTo, QStringLiteral("10.0.0.13"));
                setAddress(wizard.edIgnore, QStringLiteral("10.0.0.12"));
                wizard.btnAddIgnoreIP->click();
                break;
            case TWizardform::tsTargetDomain:
                // Selecting CORP makes it the domain the request carries on the fetch and refresh
                // paths.
                itemOf(wizard.lbTargetDomains, QStringLiteral("CORP"))->setSelected(true);
                break;
            default:
                break;
            }
            // Each screenshot is named after the page widget and taken before that page is left.
            if (!shotPrefix.isEmpty())
                guitest::screenshot(wizard, shotPrefix + wizard.PageControl()->currentWidget()->objectName());
            next(wizard);
        }
        QCOMPARE(wizard.currentPage(), int(TWizardform::tsFinished));
        if (!shotPrefix.isEmpty())
            guitest::screenshot(wizard, shotPrefix + QStringLiteral("tsFinished"));
    }

    QList<int> idsOf(const QString &sql)
    {
        QList<int> ids;
        QSqlQuery query = store::runStatement(m_session->database(), sql);
        while (query.next())
            ids << query.value(0).toInt();
        return ids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the first main window is created.
        gui::RegIni_Path = QStringLiteral("Software");
        platform::DemoNetworkOptions options;
        // Eight machines with twenty events each; populate() relies on more than two of them
        // landing in CORP.
        options.machines = 8;
        options.eventsPerMachine = 20;
        QString error;
        QCOMPARE(platform::writeDemoNetwork(m_network.filePath(QStringLiteral("net")), options, &error),
                 platform::ERROR_SUCCESS);
        auto folder = platform::NetworkFolder::open(m_network.filePath(QStringLiteral("net")), &error);
        QVERIFY2(folder, qPrintable(error));
        // From here on the network calls go to this demo folder, until cleanupTestCase resets the
        // platform.
        platform::setPlatform(platform::networkServices(folder));
    }

    void cleanupTestCase() { platform::setPlatform({}); }

    void init()
    {
        // Removing Data and config gives each test a new database and a fresh config folder.
        QDir(m_home.filePath(QStringLiteral("Data"))).removeRecursively();
        QDir(m_home.filePath(QStringLiteral("config"))).removeRecursively();
        m_session =
            std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface, databaseFile());
        m_form = std::make_unique<ui::TMainForm>(*m_session);
        auto dialogs = std::make_unique<NoDialogs>();
        m_dialogs = dialogs.get();
        // The form now owns the NoDialogs, and m_dialogs stays valid for as long as the form does.
        m_form->setDialogs(std::move(dialogs));
        m_form->show();
        // Opening the database finishes later, so the test polls until the form reports it open.
        QTRY_VERIFY(m_form->databaseOpen());
    }

    void cleanup()
    {
        // A scan that a test left running is awaited before its form and session are destroyed.
        waitForScan();
        // Hooks that a test set directly, without going through Answers, are cleared here too.
        gui::TZulMsgDialog::setShownHook({});
        gui::setInputQueryShownHook({});
        // The form goes before the session, since it holds a reference to it.
        m_form.reset();
        m_session.reset();
    }

    // An empty computer list: Welcome, then the network page, whose scan lists the computers
    // with every log switched off (and asks nothing about it); "Next >" waits for the scan's end,
    // and "< Back" on the following page returns to Welcome.
    void emptyListBuildsTheComputerListFirst()
    {
        // With no answers queued, any message shown would land in answers.messages, and the test
        // asserts that none does.
        Answers answers;
        auto wizard = openWizard();
        QCOMPARE(wizard->size(), QSize(487, 395));
        QCOMPARE(wizard->windowTitle(), QStringLiteral("Wizard"));
        QCOMPARE(wizard->laHeader()->text(), QStringLiteral("Welcome"));
        QVERIFY(!wizard->btnBack()->isEnabled());
        QVERIFY(!wizard->btnFinish()->isEnabled());
        QVERIFY(wizard->btnCancel()->isEnabled());
        guitest::screenshot(*wizard, QStringLiteral("wizard_refresh_tsWelcome"));

        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsNetwork));
        QCOMPARE(wizard->laHeader()->text(), QStringLiteral("Populate Network"));
        // On an empty list "Next >" stays off until a scan has listed the computers.
        QVERIFY(!wizard->btnNext()->isEnabled());
        guitest::screenshot(*wizard, QStringLiteral("wizard_refresh_tsNetwork"));

        // The spy is set before the click, so a scan that finishes quickly is still counted.
        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        wizard->btnEnumerate->click();
        QVERIFY(m_form->IsBusy());
        QVERIFY(!wizard->btnEnumerate->isEnabled());
        // The wizard's scan switches every log off before it starts, so it gathers computers but
        // no events, as the Events count of 0 below confirms.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventLogs WHERE isActive <> 0")), 0);
        QCOMPARE(m_form->activeRun()->request().kind, ScanKind::RefreshAll);
        // Still disabled while busy; only the end of the scan enables it.
        QVERIFY(!wizard->btnNext()->isEnabled());
        QVERIFY(completed.wait(60000));
        QVERIFY(wizard->btnNext()->isEnabled());
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM Machines")) > 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Events")), 0);
        QVERIFY(answers.messages.isEmpty());

        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsRemoteOrService));
        // Back from RemoteOrService skips the network page, which is already done with.
        wizard->btnBack()->click();
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsWelcome));
        next(*wizard); // the network page is done with
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsRemoteOrService));
    }

    // A network scan stopped hard ends the wait as its completion does.
    void hardStopOfTheNetworkScanEnablesNext()
    {
        auto wizard = openWizard();
        next(*wizard);
        wizard->btnEnumerate->click();
        QVERIFY(m_form->IsBusy());
        // TerminateHard stops the run before it returns, so IsBusy is false at once and no wait is
        // needed.
        m_form->TerminateHard();
        QVERIFY(!m_form->IsBusy());
        QVERIFY(wizard->btnNext()->isEnabled());
        // Enumerate stays disabled after the stop, so the network scan cannot be started again
        // from this page.
        QVERIFY(!wizard->btnEnumerate->isEnabled());
    }

    // With computers the network page is never shown; Esc closes the wizard with cancel.
    void computersPresentSkipTheNetworkPage()
    {
        populate();
        auto wizard = openWizard();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsRemoteOrService));
        // History holds the pages left through "Next >"; only Welcome here, since tsNetwork was
        // skipped.
        QCOMPARE(wizard->History(), QList<int>{TWizardform::tsWelcome});
        wizard->btnBack()->click();
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsWelcome));
        // Back pops the history down to empty.
        QVERIFY(wizard->History().isEmpty());
        QTest::keyClick(wizard.get(), Qt::Key_Escape);
        QCOMPARE(wizard->result(), int(QDialog::Rejected));
        QVERIFY(!wizard->isVisible());
    }

    // The choice is written at once and stays written when the wizard is cancelled.
    void remoteOrServiceWritesTheOptionAtOnce()
    {
        populate();
        // Starting from 0, so the change to 1 below can only come from the wizard.
        m_session->ExecSQL(QStringLiteral("UPDATE Options SET UseDCOMSvc = 0"));
        auto wizard = openWizard();
        next(*wizard);
        // Neither radio button is checked yet, so "Next >" waits for a choice.
        QVERIFY(!wizard->btnNext()->isEnabled());
        wizard->rbDCOMService->click();
        QVERIFY(wizard->btnNext()->isEnabled());
        QCOMPARE(count(QStringLiteral("SELECT UseDCOMSvc FROM Options")), 1);
        guitest::screenshot(*wizard, QStringLiteral("wizard_refresh_tsRemoteOrService"));
        wizard->btnCancel()->click();
        QCOMPARE(wizard->result(), int(QDialog::Rejected));
        // Still 1 after Cancel: the option is not rolled back.
        QCOMPARE(count(QStringLiteral("SELECT UseDCOMSvc FROM Options")), 1);

        auto again = openWizard();
        next(*again);
        again->rbRemoteAccess->click();
        // Remote access writes 0 back at once, in a second wizard.
        QCOMPARE(count(QStringLiteral("SELECT UseDCOMSvc FROM Options")), 0);
    }

    // The standard logs cannot be removed; names refused by the input box ask again with their
    // message; a new log is stored active, a deleted one is gone; unchecking every log disables
    // "Next >", and each check is stored at once.
    void eventLogsPageEditsTheLogList()
    {
        populate();
        Answers answers;
        // Every message caption begins with the application title and ": ".
        const QString title = gui::applicationTitle() + QStringLiteral(": ");
        auto wizard = openWizard();
        next(*wizard);
        wizard->rbRemoteAccess->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsEventLogs));
        QListWidget *logs = wizard->clbEventLogs;
        QCOMPARE(logs->count(), count(QStringLiteral("SELECT count(*) FROM EventLogs")));
        // Rows 0 to 2 hold the standard logs, so delete stays disabled for each of them.
        for (int row = 0; row < 3; ++row) {
            logs->setCurrentRow(row);
            QVERIFY(!wizard->btnDeleteEventlog->isEnabled());
        }

        // Four answers to a single click: a blank name, an existing name in another case, a name
        // with a backslash, then a valid one; each refusal shows its message and asks again,
        // giving three messages and then one add.
        answers.typed = {QStringLiteral("   "), QStringLiteral("system"), QStringLiteral("a\\b"),
                         QStringLiteral("DNS Server")};
        wizard->btnNewEventlog->click();
        QCOMPARE(answers.messages.size(), 3);
        QCOMPARE(answers.messages.at(0), title + QStringLiteral("The Eventlog name cannot be empty."));
        QCOMPARE(answers.messages.at(1),
                 title +
                     QStringLiteral("This Eventlog already exists, please enter a unique Eventlog name."));
        QVERIFY2(answers.messages.at(2).contains(QStringLiteral("path separator")),
                 qPrintable(answers.messages.at(2)));
        // The added log is stored active (isActive 1) and shown checked.
        QCOMPARE(count(QStringLiteral("SELECT isActive FROM EventLogs WHERE LogName = 'DNS Server'")), 1);
        QListWidgetItem *added = itemOf(logs, QStringLiteral("DNS Server"));
        QVERIFY(added);
        QCOMPARE(added->checkState(), Qt::Checked);
        guitest::screenshot(*wizard, QStringLiteral("wizard_refresh_tsEventLogs"));

        // Cancelled: nothing added.
        const int before = logs->count();
        // Answers is empty by now, so this box is rejected and the list keeps its count.
        wizard->btnNewEventlog->click();
        QCOMPARE(logs->count(), before);

        answers.messages.clear();
        logs->setCurrentItem(added);
        QVERIFY(wizard->btnDeleteEventlog->isEnabled());
        // The confirmation's first button carries the delete through, removing the log from both
        // the list and the table.
        wizard->btnDeleteEventlog->click();
        QCOMPARE(answers.messages,
                 QStringList{title + QStringLiteral("Continue deleting Eventlog: \"DNS Server\" ?")});
        QVERIFY(!itemOf(logs, QStringLiteral("DNS Server")));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventLogs WHERE LogName = 'DNS Server'")), 0);

        // Each uncheck is written at once, so after the loop no row is active.
        for (int row = 0; row < logs->count(); ++row)
            logs->item(row)->setCheckState(Qt::Unchecked);
        QVERIFY(!wizard->btnNext()->isEnabled());
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventLogs WHERE isActive <> 0")), 0);
        // Row 2 is expected to be System; checking it alone enables "Next >" again and stores it
        // as active.
        logs->item(2)->setCheckState(Qt::Checked);
        QVERIFY(wizard->btnNext()->isEnabled());
        QCOMPARE(count(QStringLiteral("SELECT isActive FROM EventLogs WHERE LogName = 'System'")), 1);
    }

    // Changing the kind of scan after having gone further re-routes "Next >".
    void enumerationKindReroutesNext()
    {
        populate();
        auto wizard = openWizard();
        toEnumeration(*wizard);
        // No kind of scan is chosen yet on Enumeration.
        QVERIFY(!wizard->btnNext()->isEnabled());
        wizard->rbRefresh->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsRefreshOptions));
        wizard->rbRefreshIPRange->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsIPRange));
        // Two Backs lead from IPRange through RefreshOptions back to Enumeration.
        wizard->btnBack()->click();
        wizard->btnBack()->click();
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsEnumeration));
        // NextPage keeps following the earlier Refresh choice until another kind is clicked.
        QCOMPARE(wizard->NextPage(), int(TWizardform::tsRefreshOptions));
        wizard->rbFetchNew->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsFetchOptions));
        // Back from FetchOptions, then Update; "Next >" now leads to UpdateOptions instead.
        wizard->btnBack()->click();
        wizard->rbUpdate->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsUpdateOptions));
    }

    // "Next >" of the IP range page: both addresses taken as bytes, neither the broadcast
    // address, and the range test must accept them.
    void ipRangeValidity_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("fromText"); // the scan's start address, as typed
        // The first three bytes are equal, the fourth rises, and neither address is the broadcast
        // address, so the range is valid.
        QTest::newRow("range") << "10.0.0.10"
                               << "10.0.0.13" << true << "10.0.0.10";
        QTest::newRow("to broadcast") << "255.255.255.1"
                                      << "255.255.255.255" << false << "255.255.255.1";
        QTest::newRow("from broadcast") << "255.255.255.255"
                                        << "255.255.255.255" << false << "255.255.255.255";
        // From and to are equal, which the range test refuses, so a valid range spans at least two
        // addresses.
        QTest::newRow("one address") << "10.0.0.10"
                                     << "10.0.0.10" << false << "10.0.0.10";
        // Only the fourth byte may differ between the two addresses; here the second byte does.
        QTest::newRow("second byte differs") << "10.0.0.1"
                                             << "10.1.0.1" << false << "10.0.0.1";
        // The third byte differs and the fourth falls from 250 to 5, so the range is refused.
        QTest::newRow("fourth byte falls") << "10.0.1.250"
                                           << "10.0.2.5" << false << "10.0.1.250";
        // Each field is taken as a byte, so 300 becomes 300 - 256 = 44, which is below 50 and
        // gives a valid range; FromAddress keeps the typed 300.
        QTest::newRow("low byte of 300 is 44") << "10.0.0.300"
                                               << "10.0.0.50" << true << "10.0.0.300";
        QTest::newRow("empty field is 0") << "10.0.0."
                                          << "10.0.0.9" << true << "10.0.0.0";
    }

    void ipRangeValidity()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, valid);
        QFETCH(QString, fromText);
        populate();
        auto wizard = openWizard();
        toEnumeration(*wizard);
        wizard->rbRefresh->click();
        next(*wizard);
        wizard->rbRefreshIPRange->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsIPRange));
        // The fields start empty, so "Next >" starts disabled.
        QVERIFY(!wizard->btnNext()->isEnabled());
        setAddress(wizard->edFrom, from);
        setAddress(wizard->edTo, to);
        // Validity is evaluated again as the fields change, with no extra click.
        QCOMPARE(wizard->btnNext()->isEnabled(), valid);
        QCOMPARE(wizard->FromAddress(), fromText);
    }

    // The ignore list: the add button wants an address; a duplicate gives its error and leaves
    // the list as it was.
    void ignoreListRefusesDuplicates()
    {
        populate();
        // Errors raised by the wizard are caught here instead of shown, so the duplicate error can
        // be compared.
        guitest::CaughtErrors errors;
        auto wizard = openWizard();
        toEnumeration(*wizard);
        wizard->rbFetchNew->click();
        next(*wizard);
        wizard->rbFetchIPRange->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsIPRange));
        // Both ignore-list buttons start disabled: no address is typed and nothing is selected.
        QVERIFY(!wizard->btnAddIgnoreIP->isEnabled());
        QVERIFY(!wizard->btnDeleteIgnoredIP->isEnabled());
        setAddress(wizard->edIgnore, QStringLiteral("10.0.0.12"));
        wizard->btnAddIgnoreIP->click();
        QCOMPARE(wizard->IgnoreAddresses(), QStringList{QStringLiteral("10.0.0.12")});
        // After an add the fourth field is reset to 0 and the add button is disabled again.
        QCOMPARE(wizard->edIgnore[3]->text(), QStringLiteral("0"));
        QVERIFY(!wizard->btnAddIgnoreIP->isEnabled());
        setAddress(wizard->edIgnore, QStringLiteral("10.0.0.12"));
        wizard->btnAddIgnoreIP->click();
        // The error text is compared exactly as the wizard gives it.
        QCOMPARE(errors.texts(), QStringList{QStringLiteral("Dulicate IP Addresses not allowed")});
        QCOMPARE(wizard->IgnoreAddresses(), QStringList{QStringLiteral("10.0.0.12")});
        // Deletion acts on the selected item.
        wizard->lbIgnoreIPs->item(0)->setSelected(true);
        wizard->btnDeleteIgnoredIP->click();
        QVERIFY(wizard->IgnoreAddresses().isEmpty());
    }

    // The warning and the add button belong to the refresh paths; a new target is asked for,
    // upper-cased and refused when empty or listed.
    void targetDomainWarningOnRefreshOnly()
    {
        populate();
        Answers answers;
        const QString title = gui::applicationTitle() + QStringLiteral(": ");
        auto wizard = openWizard();
        toEnumeration(*wizard);
        wizard->rbFetchNew->click();
        next(*wizard);
        wizard->rbFetchAllNew->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsTargetDomain));
        // On the fetch path the warning and the add button are hidden, and "Next >" stays off
        // until a target is selected.
        QVERIFY(wizard->laTargetWarning->isHidden());
        QVERIFY(wizard->btnAddDomain->isHidden());
        QVERIFY(!wizard->btnNext()->isEnabled());

        // Two Backs return to Enumeration, so the refresh path can be chosen instead.
        wizard->btnBack()->click();
        wizard->btnBack()->click();
        wizard->rbRefresh->click();
        next(*wizard);
        wizard->rbRefreshSelectedDomain->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsTargetDomain));
        QVERIFY(wizard->laTargetWarning->isVisible());
        QVERIFY(wizard->btnAddDomain->isVisible());

        // An empty answer, then an existing name in lower case, then a padded name: two refusals,
        // then BRANCH is added, which shows names are trimmed and upper-cased before they are
        // checked.
        answers.typed = {QString(), QStringLiteral("corp"), QStringLiteral(" branch ")};
        wizard->btnAddDomain->click();
        QCOMPARE(
            answers.messages,
            (QStringList{title + QStringLiteral("The Domain/Workgroup name cannot be empty."),
                         title + QStringLiteral("This Domain/Workgroup name already exists, please enter "
                                                "a unique name.")}));
        QCOMPARE(wizard->TargetDomain(), QStringLiteral("BRANCH"));
        QVERIFY(wizard->btnNext()->isEnabled());
        // The new target is only chosen in the wizard; no machine is written for it.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'BRANCH'")), 0);
    }

    // Each of the eight paths ends in the main window's start operation with its arguments.
    void pathsStartTheirScan_data()
    {
        QTest::addColumn<QStringList>("choices");
        QTest::addColumn<ScanKind>("kind");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<bool>("range");
        QTest::addColumn<QString>("ids");
        // age is the expected scanAgeDays, -1 where the path sets none: 30 comes from rbScanAge30,
        // and 5 from the date that drive() sets five days back.
        QTest::addColumn<int>("age");
        const QString corp = QStringLiteral("CORP");
        QTest::newRow("refresh entire network")
            << QStringList{"rbRefresh", "rbEntireNetwork"} << ScanKind::RefreshAll << QString() << false
            << QString() << -1;
        QTest::newRow("refresh selected domain")
            << QStringList{"rbRefresh", "rbRefreshSelectedDomain"} << ScanKind::RefreshSelected << corp
            << false << QString() << -1;
        QTest::newRow("refresh ip range") << QStringList{"rbRefresh", "rbRefreshIPRange"}
                                          << ScanKind::RefreshIPRange << corp << true << QString() << -1;
        QTest::newRow("update selected machines")
            << QStringList{"rbUpdate", "rbUpdateSelectedMachines"} << ScanKind::Update << QString() << false
            << QStringLiteral("machines") << -1;
        QTest::newRow("update selected domain")
            << QStringList{"rbUpdate", "rbUpdateSelectedDomain"} << ScanKind::Update << QString() << false
            << QStringLiteral("domains") << -1;
        QTest::newRow("update custom age")
            << QStringList{"rbUpdate", "rbUpdateCustom", "rbScanAge30"} << ScanKind::Update << QString()
            << false << QStringLiteral("machines") << 30;
        QTest::newRow("update custom date")
            << QStringList{"rbUpdate", "rbUpdateCustom", "rbScanDatesEarlier"} << ScanKind::Update
            << QString() << false << QStringLiteral("machines") << 5;
        QTest::newRow("fetch all new") << QStringList{"rbFetchNew", "rbFetchAllNew"} << ScanKind::FetchNew
                                       << corp << false << QString() << -1;
        QTest::newRow("fetch ip range") << QStringList{"rbFetchNew", "rbFetchIPRange"}
                                        << ScanKind::FetchNewIPRange << corp << true << QString() << -1;
    }

    void pathsStartTheirScan()
    {
        QFETCH(QStringList, choices);
        QFETCH(ScanKind, kind);
        QFETCH(QString, domain);
        QFETCH(bool, range);
        QFETCH(QString, ids);
        QFETCH(int, age);
        populate();
        auto wizard = openWizard();
        // The data tag with its spaces turned into underscores, used as the screenshot prefix.
        const QString row =
            QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        // Only two rows take screenshots, between them covering the range page and the custom
        // update pages.
        const bool shots =
            row == QLatin1String("refresh_ip_range") || row == QLatin1String("update_custom_date");
        drive(*wizard, choices, shots ? QStringLiteral("wizard_%1_").arg(row) : QString());
        // The Finished page keeps Cancel, since the wizard asks for it.
        QVERIFY(wizard->btnFinish()->isEnabled());
        QVERIFY(wizard->btnCancel()->isEnabled());
        QVERIFY(!wizard->btnNext()->isEnabled());
        // Only acceptance is checked at this point; the scan itself is started by StartChosenScan
        // below.
        wizard->btnFinish()->click();
        QCOMPARE(wizard->result(), int(QDialog::Accepted));

        // The expected ids: the first two CORP machines by name for the selected-machines paths,
        // and every CORP and LAB machine for the selected-domain path, in the orders drive()
        // checked them.
        const QList<int> machines = idsOf(
            QStringLiteral("SELECT ID FROM Machines WHERE DomainName = 'CORP' ORDER BY MachineName LIMIT 2"));
        const QList<int> domains =
            idsOf(QStringLiteral("SELECT ID FROM Machines WHERE DomainName IN ('CORP', 'LAB') "
                                 "ORDER BY DomainName, MachineName"));
        wizard->StartChosenScan();
        QVERIFY(m_form->activeRun());
        const acquisition::ScanRequest request = m_form->activeRun()->request();
        QCOMPARE(request.kind, kind);
        // Update requests carry machine ids and an age; every other kind except RefreshAll carries
        // a provider and a domain.
        if (kind == ScanKind::Update) {
            QCOMPARE(request.machineIds, ids == QLatin1String("machines") ? machines : domains);
            QCOMPARE(request.scanAgeDays, age);
        } else if (kind != ScanKind::RefreshAll) {
            QCOMPARE(request.providerName, kLanMan);
            QCOMPARE(request.domainName, domain);
        }
        if (range) {
            QCOMPARE(request.startAddress, QStringLiteral("10.0.0.10"));
            QCOMPARE(request.endAddress, QStringLiteral("10.0.0.13"));
            QCOMPARE(request.ignoreList, QStringList{QStringLiteral("10.0.0.12")});
        }
        // The scan started here is awaited, so cleanup begins from idle.
        waitForScan();
    }

    // The domain list's "Check All" and "Uncheck All" follow what is checked and re-evaluate
    // "Next >".
    void domainSelectionChecksAll()
    {
        populate();
        auto wizard = openWizard();
        toEnumeration(*wizard);
        wizard->rbUpdate->click();
        next(*wizard);
        wizard->rbUpdateSelectedDomain->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsDomainSelection));
        // The demo network holds two domains, CORP and LAB.
        QCOMPARE(wizard->clbDomains->count(), 2);
        QVERIFY(wizard->aiCheckAll->isEnabled());
        QVERIFY(!wizard->aiUncheckAll->isEnabled());
        QVERIFY(!wizard->btnNext()->isEnabled());
        wizard->aiCheckAll->trigger();
        QVERIFY(!wizard->aiCheckAll->isEnabled());
        QVERIFY(wizard->aiUncheckAll->isEnabled());
        QVERIFY(wizard->btnNext()->isEnabled());
        wizard->clbDomains->item(0)->setCheckState(Qt::Unchecked);
        // With one domain unchecked, both actions are enabled.
        QVERIFY(wizard->aiCheckAll->isEnabled() && wizard->aiUncheckAll->isEnabled());
        wizard->aiUncheckAll->trigger();
        QVERIFY(!wizard->btnNext()->isEnabled());
        // With nothing checked NextPage is still tsFinished; only the button is disabled.
        QCOMPARE(wizard->NextPage(), int(TWizardform::tsFinished));
    }

    // "Add Machine(s)" runs the window's add command and reads the domain lists again.
    void addMachinesRefillsTheDomainLists()
    {
        populate();
        auto wizard = openWizard();
        toEnumeration(*wizard);
        wizard->rbUpdate->click();
        next(*wizard);
        wizard->rbUpdateSelectedMachines->click();
        next(*wizard);
        QCOMPARE(wizard->currentPage(), int(TWizardform::tsMachineSelection));
        QVERIFY(wizard->cbDomain->findText(QStringLiteral("NEWDOM")) < 0);
        QCOMPARE(wizard->cbDomain->currentIndex(), -1); // two domains: none chosen
        QVERIFY(!wizard->btnNext()->isEnabled());
        // Add Machine(s) sits on the previous page, so the test steps back to reach it.
        wizard->btnBack()->click();
        wizard->btnAddMachines->click();
        QCOMPARE(m_dialogs->addMachinesAsked, 1);
        // "Next >" fills the domain combo again, now including NEWDOM.
        next(*wizard);
        QVERIFY(wizard->cbDomain->findText(QStringLiteral("NEWDOM")) >= 0);
        wizard->cbDomain->setCurrentIndex(wizard->cbDomain->findText(QStringLiteral("NEWDOM")));
        // NEWDOM holds only the one machine written by NoDialogs.
        QCOMPARE(wizard->clbMachines->count(), 1);
        QCOMPARE(wizard->clbMachines->item(0)->text(), QStringLiteral("FRESH1"));
    }

    // Menu item and tool bar button open the wizard; at start on an empty computer list the
    // window offers it, and a remembered "No" stops the offer.
    void windowOpensAndOffersTheWizard()
    {
        QMenu *wizards = nullptr;
        // The Wizards menu is found by its text, mnemonic included.
        for (QAction *menu : m_form->menuBar()->actions())
            if (menu->text() == QLatin1String("&Wizards"))
                wizards = menu->menu();
        QVERIFY(wizards);
        QAction *item = wizards->actions().value(0);
        QCOMPARE(item, m_form->action(QStringLiteral("aiCaptureWizard")));
        QCOMPARE(item->text(), QStringLiteral("&Capture EventLogs via Wizard"));
        auto *button = m_form->findChild<QAction *>(QStringLiteral("btnWizard"));
        QVERIFY(button && button->isEnabled() && item->isEnabled());

        bool shown = false;
        // A zero-delay timer runs inside the modal loop that trigger starts, finds the wizard as
        // the active modal widget and rejects it, so trigger returns.
        QTimer::singleShot(0, [&shown] {
            if (auto *wizard = qobject_cast<TWizardform *>(QApplication::activeModalWidget())) {
                shown = true;
                wizard->reject();
            }
        });
        button->trigger();
        QVERIFY(shown);

        // The offer, answered "No" with the answer remembered; the next start does not ask but
        // takes the remembered answer (with its beep).
        QStringList asked;
        int beeps = 0;
        // Checks the remember box and answers No, so the answer is stored for the next start.
        gui::TZulMsgDialog::setShownHook([&asked](gui::TZulMsgDialog &dialog) {
            asked << dialog.baseCaption();
            dialog.saveResponseBox()->setChecked(true);
            dialog.button(gui::mrNo)->click();
        });
        // Counts custom-type sounds instead of playing them; the second start, which takes the
        // remembered answer, beeps once.
        gui::TZulMsgDialog::setSoundPlayer([&beeps](gui::TMsgDlgType type) {
            if (type == gui::TMsgDlgType::mtCustom)
                ++beeps;
        });
        // Rebuilds session and form on the same database file with the start-time offer switched
        // on and no NoDialogs; the form is reset before the session it refers to.
        auto restart = [this] {
            m_form.reset();
            m_session.reset();
            m_session = std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface,
                                                            databaseFile());
            m_form = std::make_unique<ui::TMainForm>(*m_session);
            m_form->setOfferWizardAtStart(true);
            m_form->show();
        };
        restart();
        // No computers are listed, since init wiped Data, so the first start offers the wizard.
        QTRY_COMPARE(asked, QStringList{QStringLiteral("Capture EventLogs via Wizard")});
        restart();
        QTRY_COMPARE(beeps, 1);
        gui::TZulMsgDialog::setSoundPlayer({});
        // Still one caption: the second start showed no dialog.
        QCOMPARE(asked.size(), 1);
        QVERIFY(m_form->databaseOpen());

        // Busy: neither way opens it.
        m_form->StartRefreshAll();
        QVERIFY(!m_form->action(QStringLiteral("aiCaptureWizard"))->isEnabled());
        QVERIFY(!m_form->findChild<QAction *>(QStringLiteral("btnWizard"))->isEnabled());
        waitForScan();
        QVERIFY(m_form->action(QStringLiteral("aiCaptureWizard"))->isEnabled());
    }
};

QTEST_MAIN(TstCaptureWizard)
#include "tst_CaptureWizard.moc"
