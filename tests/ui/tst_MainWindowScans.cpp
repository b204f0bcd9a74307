// The main window's computer tree and scan commands on a demo network: the tree after a scan
// (images, domains read once), the selection rule, every scan command running to its completion,
// the update without computers, clearing with its progress, the hard stop and the step texts.
#include "../foundation/gui/GuiFixture.h"

#include "acquisition/ScanThreads.h"
#include "foundation/Version.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/ProcessedMachinesForm.h"
#include "foundation/gui/StatusPanes.h"
#include "foundation/gui/WaitForm.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "ui/AboutDialog.h"
#include "ui/ComputerTreePane.h"
#include "ui/HelpBrowser.h"
#include "ui/MachineTreeList.h"
#include "ui/MainForm.h"
#include "ui/ScanControl.h"
#include "ui/ScanDetailsDialog.h"

#include <QAction>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

using namespace quorvex;
using ui::MachineTreeList;

namespace {

// Provider name that the scan of the demo network stores as the tree's single top-level node, as
// the first test checks. The fake dialogs answer it as their provider, so scans they drive land
// under that same node, and tests look nodes up by it.
const QString kLanMan = QStringLiteral("Microsoft Windows Network");

// Answers the dialogs of the commands with fixed values and records what was asked.
class FakeDialogs : public ui::MainFormDialogs
{
public:
    // Values the overridden dialogs hand back. A test can change them before triggering a command
    // to steer what the scan receives, as aScanEndingInAnErrorShowsIt does with the two range
    // bounds.
    QString provider = kLanMan;
    QString domain = QStringLiteral("CORP");
    QString first = QStringLiteral("10.0.0.10");
    // With the defaults, the range spans four addresses from .10 to .13. RefreshViaIPRange then
    // ignores .12, which leaves three addresses to scan.
    QString last = QStringLiteral("10.0.0.13");
    qint16 days = 0;
    // Each overridden dialog that is opened appends a tag here: "domain", the date dialog's
    // caption, or "range " plus the store kind. Tests compare the whole list, so an extra or a
    // missing dialog changes the result.
    QStringList asked;

    // Writes the preset provider and domain into the out-parameters and returns true, as if the
    // user had confirmed. The parent widget and the session are not used.
    bool RefreshSpecificDomain(QWidget *, store::TSessionDM &, QString &p, QString &d) override
    {
        asked << QStringLiteral("domain");
        p = provider;
        d = domain;
        return true;
    }
    // Returns false without recording anything in asked and without touching the session.
    bool AddMachines(QWidget *, store::TSessionDM &) override { return false; }
    // Records the caption exactly as passed, which lets everyCommandScansToTheEnd check that
    // aiUpdateCustom opened "Update with Scan Dates". The day count handed back is days, 0 unless
    // a test changes it.
    bool MachineFetchFromDate(QWidget *, const QString &caption, qint16 &d) override
    {
        asked << caption;
        d = days;
        return true;
    }
    // Records "range " plus the store kind, e.g. "range 0" for aiRefreshViaIPRange and "range 2"
    // for aiFetchNewViaIPRange, as everyCommandScansToTheEnd expects. It then returns the preset
    // provider, domain and bounds, with one address inside the default range ignored.
    bool RefreshViaIPRange(QWidget *, int storeKind, store::TSessionDM &, QString &p, QString &d,
                           QString &from, QString &to, QStringList &ignore) override
    {
        asked << QStringLiteral("range %1").arg(storeKind);
        p = provider;
        d = domain;
        from = first;
        to = last;
        ignore = {QStringLiteral("10.0.0.12")};
        return true;
    }
};

} // namespace

// Each test slot gets a fresh database, session and main window from init(), all over one demo
// network that initTestCase() writes. cleanup() removes the static dialog hook and destroys the
// form before the session it was built from.
class TstMainWindowScans : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // Holds the generated demo network for the whole run. The platform is pointed at its "net"
    // folder in initTestCase() and reset in cleanupTestCase().
    QTemporaryDir m_network;
    // Recreated in init() for every test. The form is built from it, so cleanup() resets m_form
    // first.
    std::unique_ptr<store::TSessionDM> m_session;
    std::unique_ptr<ui::TMainForm> m_form;
    // Non-owning pointer to the fake dialogs. Ownership moves into the form in init(), so the
    // pointer is only meaningful while that form exists and still holds them.
    FakeDialogs *m_dialogs = nullptr;

    // init() deletes this file's Data folder, so every test starts from an empty database. The
    // About test expects this path, in native separators, in its facts text.
    QString databaseFile() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }
    // The form's computer tree. It may only be used between init() and cleanup(), while m_form
    // exists.
    MachineTreeList &tree() { return *m_form->MachineTreeList(); }
    // Looks up one of the form's actions by object name, such as "aiRefreshAll". The commands
    // named throughout the tests are these object names.
    QAction *act(const char *name) { return m_form->action(QLatin1String(name)); }
    // Scalar query through the session. It is used for counts and also to fetch a single ID or
    // Status value.
    qint64 count(const QString &sql) { return m_session->QueryInteger(sql); }

    // Runs a command that starts a scan and waits for its completion to be handled.
    void runScan(const char *command)
    {
        // The spy is attached before the trigger, so a completion is caught however soon it is
        // emitted.
        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        QVERIFY2(act(command)->isEnabled(), command);
        act(command)->trigger();
        // Right after trigger() returns, the window must be busy and a thread must be active. The
        // scan itself goes on in the background until the completion signal.
        QVERIFY2(m_form->IsBusy(), command);
        // A QPointer clears itself when the thread object is destroyed. That is how the last check
        // sees the thread released without holding a dangling pointer.
        QPointer<acquisition::TBaseThread> thread = m_form->activeThread();
        QVERIFY(thread);
        // Allows up to 60 seconds for the whole scan of the demo network.
        QVERIFY(completed.wait(60000));
        QVERIFY(!m_form->IsBusy());
        QTRY_VERIFY(!thread); // released from the event loop after the completion
    }

    // Finds a node by its texts: the provider at the top level, then the domain, then the
    // computer. An empty domain or machine argument stops at the level above. Returns nullptr when
    // no text matches at any level.
    QTreeWidgetItem *node(const QString &provider, const QString &domain = {}, const QString &machine = {})
    {
        for (int i = 0; i < tree().topLevelItemCount(); ++i) {
            QTreeWidgetItem *p = tree().topLevelItem(i);
            if (p->text(0) != provider)
                continue;
            if (domain.isEmpty())
                return p;
            for (int j = 0; j < p->childCount(); ++j) {
                QTreeWidgetItem *d = p->child(j);
                if (d->text(0) != domain)
                    continue;
                if (machine.isEmpty())
                    return d;
                // Computers are read into a domain only on demand; an unexpanded domain has no
                // children, as the first test shows with childCount 0. The domain is therefore
                // loaded before its computers are searched.
                tree().LoadDomainMachines(d);
                for (int k = 0; k < d->childCount(); ++k)
                    if (d->child(k)->text(0) == machine)
                        return d->child(k);
            }
        }
        return nullptr;
    }

    // Stores one Machines row through the session's table with the four columns the tree groups
    // by. Status 1 gives the reachable image and 0 the unreachable one. The tree is not refreshed
    // here, so callers call RebuildComputerTree afterwards.
    void addMachine(const QString &provider, const QString &domain, const QString &name, int status)
    {
        store::Table &machines = m_session->tbMachines();
        // append() opens a new row, setValue() fills it and post() stores it. The values only
        // reach the table with post().
        machines.append();
        machines.setValue(QStringLiteral("ProviderName"), provider);
        machines.setValue(QStringLiteral("DomainName"), domain);
        machines.setValue(QStringLiteral("MachineName"), name);
        machines.setValue(QStringLiteral("Status"), status);
        machines.post();
    }

    // Selects exactly the given nodes through the selection model instead of clicks. Nodes of
    // mixed kinds can therefore be requested and left to the tree's selection rule to correct.
    void select(const QList<QTreeWidgetItem *> &nodes)
    {
        // Clearing first makes the result the given nodes alone, not an addition to the previous
        // selection.
        tree().clearSelection();
        for (QTreeWidgetItem *n : nodes)
            tree().selectionModel()->select(tree().indexFromItem(n), QItemSelectionModel::Select);
        QCoreApplication::processEvents(); // the selection rule's correction
    }

private Q_SLOTS:
    // Writes an eight-machine demo network once for all tests, 40 events per machine. It then
    // installs network services reading that folder as the platform, so every scan in the run
    // reads this network.
    void initTestCase()
    {
        gui::RegIni_Path = QStringLiteral("Software");
        platform::DemoNetworkOptions options;
        options.machines = 8;
        options.eventsPerMachine = 40;
        QString error;
        // ERROR_SUCCESS is the expected result of writing the network; any other value fails the
        // whole run before a test slot starts.
        QCOMPARE(platform::writeDemoNetwork(m_network.filePath(QStringLiteral("net")), options, &error),
                 platform::ERROR_SUCCESS);
        // Opening the folder fills error on failure, and that text becomes the failure message.
        auto folder = platform::NetworkFolder::open(m_network.filePath(QStringLiteral("net")), &error);
        QVERIFY2(folder, qPrintable(error));
        platform::setPlatform(platform::networkServices(folder));
    }

    // Clears the platform so no services keep pointing at the temporary network folder once the
    // run ends.
    void cleanupTestCase() { platform::setPlatform({}); }

    // Deletes the previous test's Data folder, then builds a session and a form with fake dialogs
    // and waits until the form reports the database open. All event logs are activated afterwards
    // so scans read events; aScanWithoutActiveLogsAsksFirst sets them inactive again.
    void init()
    {
        QDir(m_home.filePath(QStringLiteral("Data"))).removeRecursively();
        m_session =
            std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface, databaseFile());
        m_form = std::make_unique<ui::TMainForm>(*m_session);
        auto dialogs = std::make_unique<FakeDialogs>();
        // The raw pointer is kept before the move, because after std::move the unique_ptr no
        // longer holds the object.
        m_dialogs = dialogs.get();
        m_form->setDialogs(std::move(dialogs));
        m_form->show();
        // Opening the database is polled, since the form reports it open only some time after
        // show().
        QTRY_VERIFY(m_form->databaseOpen());
        // The update runs only after the database is open, because it needs the EventLogs table
        // the opening provides.
        m_session->ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
    }

    // The message-dialog hook is static, so it is cleared here; otherwise a hook left by one test
    // would answer the dialogs of the next.
    void cleanup()
    {
        gui::TZulMsgDialog::setShownHook({});
        m_form.reset();
        m_session.reset();
    }

    // After a scan: providers and domains, computers read once per domain, their images from
    // Status, the event count, no catalog left for a run without hits; the red mark removed
    // without a reload.
    void scanBuildsTheTreeWithImagesAndLoadsDomainsOnce()
    {
        // Collects the error texts raised while it exists. Tests require the list to be empty, or
        // to hold exactly the expected texts.
        guitest::CaughtErrors errors;
        QVERIFY(!act("aiMachineTreeClear")->isEnabled()); // an empty list cannot be cleared
        guitest::screenshot(*m_form, QStringLiteral("main_window_before_scan"));
        runScan("aiRefreshAll");
        QVERIFY2(errors.texts().isEmpty(), qPrintable(errors.texts().join(u'\n')));
        QVERIFY(!m_form->MessagePane()->caption().startsWith(QStringLiteral("The following error")));
        // A scan of the demo network leaves the AlertCatalog table empty.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM AlertCatalog")), 0);

        QCOMPARE(tree().topLevelItemCount(), 1);
        QTreeWidgetItem *provider = tree().topLevelItem(0);
        QCOMPARE(provider->text(0), kLanMan);
        QCOMPARE(MachineTreeList::imageIndex(provider), int(ui::kindProvider));
        // The demo network has two domains, CORP first; the other tests name the second one LAB.
        QCOMPARE(provider->childCount(), 2);
        QTreeWidgetItem *corp = provider->child(0);
        QCOMPARE(corp->text(0), QStringLiteral("CORP"));
        QCOMPARE(MachineTreeList::imageIndex(corp), int(ui::kindDomain));
        // A domain starts without children but shows an expand indicator, and nothing has been
        // loaded yet. domainLoads stays 0 until a domain is expanded.
        QCOMPARE(corp->childCount(), 0);
        QCOMPARE(corp->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
        QCOMPARE(tree().domainLoads(), 0);
        // The count is computed away from the main thread (see
        // eventCountsFollowTheLastNodeAskedAbout), so the pane caption is polled until it shows
        // the total.
        QTRY_COMPARE(m_form->CancelPane()->caption(),
                     QStringLiteral("Events: %1").arg(count(QStringLiteral("SELECT count(ID) FROM Events"))));
        QVERIFY(count(QStringLiteral("SELECT count(ID) FROM Events")) > 0);

        // Expanding, collapsing and expanding again must read the domain only once: domainLoads
        // goes to 1, not 2.
        corp->setExpanded(true);
        corp->setExpanded(false);
        corp->setExpanded(true);
        QCOMPARE(tree().domainLoads(), 1);
        const qint64 stored =
            count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'CORP'"));
        QCOMPARE(corp->childCount(), int(stored));
        QTreeWidgetItem *down = nullptr;
        int reachable = 0;
        for (int i = 0; i < corp->childCount(); ++i) {
            QTreeWidgetItem *m = corp->child(i);
            // A computer node's data value is its Machines ID. The stored Status of each node is
            // read back by that ID to check that the image follows it.
            const qint64 status = m_session->QueryInteger(
                QStringLiteral("SELECT Status FROM Machines WHERE ID = ?"), {MachineTreeList::dataValue(m)});
            QCOMPARE(MachineTreeList::imageIndex(m),
                     status == 1 ? int(ui::kindReachable) : int(ui::kindUnreachable));
            // The bool adds 1 for each reachable computer. The last unreachable node found is kept
            // for the red-mark step.
            reachable += status == 1;
            if (status == 0)
                down = m;
        }
        QVERIFY(reachable > 0);
        QVERIFY2(down, "the demo network's computer that is down shows the red mark");
        provider->setExpanded(true);
        guitest::screenshot(*m_form, QStringLiteral("main_window_after_scan"));

        // The machine's count, then "Remove Red Mark": Status 1 and the reachable image, no reload.
        select({down});
        // With the computer selected, the pane shows that machine's own event count, not the total
        // shown before.
        QTRY_COMPARE(m_form->CancelPane()->caption(),
                     QStringLiteral("Events: %1")
                         .arg(m_session->QueryInteger(
                             QStringLiteral("SELECT count(ID) FROM Events WHERE MachineID = ?"),
                             {MachineTreeList::dataValue(down)})));
        // Makes the node current without changing the selection. The context menu enables its
        // items for the current node, which UpdateTreeContextMenu() then evaluates.
        tree().setCurrentItem(down, 0, QItemSelectionModel::NoUpdate);
        m_form->UpdateTreeContextMenu();
        QAction *redMark = m_form->findChild<QAction *>(QStringLiteral("mniRemoveRedMark"));
        QVERIFY(redMark->isEnabled());
        // Removing the red mark changes the node's image and the stored Status in place.
        // domainLoads still at 1 shows that the domain was not read again.
        redMark->trigger();
        QCOMPARE(MachineTreeList::imageIndex(down), int(ui::kindReachable));
        QCOMPARE(m_session->QueryInteger(QStringLiteral("SELECT Status FROM Machines WHERE ID = ?"),
                                         {MachineTreeList::dataValue(down)}),
                 1);
        QCOMPARE(tree().domainLoads(), 1);
    }

    // The "Scan Network" drop-down and the tree's context menu carry the scan commands; the
    // commands of windows not built yet are present and disabled.
    void menusCarryTheScanCommands()
    {
        // Lists a menu's entries by caption, with "-" for each separator, so whole menus can be
        // compared in order.
        auto captions = [](QMenu *menu) {
            QStringList out;
            for (QAction *a : menu->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return out;
        };
        QMenu *scan = m_form->findChild<QMenu *>(QStringLiteral("pmScanNetwork"));
        QVERIFY(scan);
        QCOMPARE(captions(scan),
                 (QStringList{"Scan Selected Provider/Domain for EventLogs", "-",
                              "Scan Network for Available Computers/EventLogs", "-",
                              "Scan Domain for Available Computers/EventLogs",
                              "Scan IP-Range for Available Computers/EventLogs", "-", "Fetch new Computers",
                              "-", "Update Selected Provider/Domain for EventLogs"}));
        // Counting separators, entry 7 is "Fetch new Computers" and entry 9 is "Update Selected
        // Provider/Domain for EventLogs". Their submenus are checked here.
        QCOMPARE(captions(scan->actions().at(7)->menu()),
                 (QStringList{"Scan for New Computers from (Selected Provider/Domain)",
                              "Scan for New Computers from (IP-Range)"}));
        QCOMPARE(
            captions(scan->actions().at(9)->menu()),
            (QStringList{"&Scan Selected Computers for EventLogs", "-",
                         "Scan Selected from &Scan Age > 30 days", "Scan Selected from a &Custom Date"}));
        // Collects the captions of disabled entries, because nothing is focused right after
        // init().
        QStringList disabled;
        for (QAction *a : m_form->TreeContextMenu()->actions())
            if (!a->isSeparator() && !a->isEnabled())
                disabled << a->text();
        // Without a focused node the computer commands wait.
        for (const char *later : {"Service Management (EventLog Service)", "Current logged on &User",
                                  "&Have I Domain Admin Rights"})
            QVERIFY2(disabled.contains(QLatin1String(later)), later);
        // These submenu captions are only checked to be present, whatever their enabled state.
        for (const char *sub :
             {"Scan Network for Available Computers", "Fetch", "Scan Selected", "&Auto-Update"})
            QVERIFY2(captions(m_form->TreeContextMenu()).contains(QLatin1String(sub)), sub);
    }

    // The count of a domain counts the domain of that name under every provider.
    void domainCountSpansProviders()
    {
        // One domain name under two providers, one computer each. This is how the test shows that
        // a domain's count reaches past its own provider.
        addMachine(QStringLiteral("P1"), QStringLiteral("SAME"), QStringLiteral("M1"), 1);
        addMachine(QStringLiteral("P2"), QStringLiteral("SAME"), QStringLiteral("M2"), 1);
        // count() returns the single ID of each computer, in the order M1, M2.
        const QList<int> ids{int(count(QStringLiteral("SELECT ID FROM Machines WHERE MachineName = 'M1'"))),
                             int(count(QStringLiteral("SELECT ID FROM Machines WHERE MachineName = 'M2'")))};
        // Each machine gets 2 events for an even ID and 3 for an odd one, e.g. IDs 1 and 2 give 3
        // and 2 events. The database holds no events before this, so the total is just these.
        for (int id : ids)
            for (int i = 0; i < 2 + id % 2; ++i)
                m_session->ExecSQL(QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, "
                                                  "GeneratedTime, EventID, EventType, LastUpdateDateTime) "
                                                  "VALUES (1, ?, '2026-01-01', '2026-01-01 10:00:00', 1, 4, "
                                                  "'2026-01-01 10:00:00')"),
                                   {id});
        // After the rebuild nothing is selected, so the pane shows the total of all events.
        m_form->RebuildComputerTree();
        const qint64 all = count(QStringLiteral("SELECT count(ID) FROM Events"));
        QTRY_COMPARE(m_form->CancelPane()->caption(), QStringLiteral("Events: %1").arg(all));
        // Every event belongs to M1 or M2, so the SAME domain under P1 shows the full total only
        // if M2 under P2 is counted as well.
        m_form->ShowNodeEventCount(node(QStringLiteral("P1"), QStringLiteral("SAME")));
        QTRY_COMPARE(m_form->CancelPane()->caption(), QStringLiteral("Events: %1").arg(all));
        // A provider counts only its own computers. P1 holds just M1, hence 2 plus M1's ID mod 2,
        // e.g. 3 for ID 1.
        m_form->ShowNodeEventCount(node(QStringLiteral("P1")));
        QTRY_COMPARE(m_form->CancelPane()->caption(), QStringLiteral("Events: %1").arg(2 + ids.at(0) % 2));
    }

    // Each row gives the node keys clicked in order and the keys expected selected afterwards. The
    // expected results show the first node's kind deciding what may join it: a provider stays
    // alone, domains join domains, and computers of either image join computers.
    void selectionRule_data()
    {
        QTest::addColumn<QStringList>("clicks"); // p, p2, d1, d2, m1 (reachable), m2 (unreachable)
        QTest::addColumn<QStringList>("selected");
        QTest::newRow("provider stays alone") << QStringList{"p", "p2"} << QStringList{"p"};
        QTest::newRow("provider refuses a domain") << QStringList{"p", "d1"} << QStringList{"p"};
        QTest::newRow("two domains") << QStringList{"d1", "d2"} << QStringList{"d1", "d2"};
        QTest::newRow("domain refuses a provider") << QStringList{"d1", "p2"} << QStringList{"d1"};
        QTest::newRow("domain refuses a computer") << QStringList{"d1", "m1"} << QStringList{"d1"};
        QTest::newRow("computers of either image") << QStringList{"m1", "m2"} << QStringList{"m1", "m2"};
        QTest::newRow("computer refuses a domain") << QStringList{"m2", "d2"} << QStringList{"m2"};
    }

    // Runs one row of the selection rule with real mouse clicks, so the tree's own click handling
    // and its correction both take part.
    void selectionRule()
    {
        QFETCH(QStringList, clicks);
        QFETCH(QStringList, selected);
        // Three computers in three domains under two providers, with M2 unreachable, so a row can
        // mix both computer images.
        addMachine(QStringLiteral("P1"), QStringLiteral("D1"), QStringLiteral("M1"), 1);
        addMachine(QStringLiteral("P1"), QStringLiteral("D2"), QStringLiteral("M2"), 0);
        addMachine(QStringLiteral("P2"), QStringLiteral("D3"), QStringLiteral("M3"), 1);
        m_form->RebuildComputerTree();
        const QHash<QString, QTreeWidgetItem *> nodes{{"p", node("P1")},
                                                      {"p2", node("P2")},
                                                      {"d1", node("P1", "D1")},
                                                      {"d2", node("P1", "D2")},
                                                      {"m1", node("P1", "D1", "M1")},
                                                      {"m2", node("P1", "D2", "M2")}};
        // Expanding everything gives computer nodes a visible rectangle to click. scrollToItem
        // then brings each clicked node into view.
        tree().expandAll();
        // The first click selects; the next ones are control-clicks.
        for (int i = 0; i < clicks.size(); ++i) {
            QTreeWidgetItem *n = nodes.value(clicks.at(i));
            QVERIFY(n);
            tree().scrollToItem(n);
            QTest::mouseClick(tree().viewport(), Qt::LeftButton, i ? Qt::ControlModifier : Qt::NoModifier,
                              tree().visualItemRect(n).center());
        }
        QCoreApplication::processEvents(); // the selection rule's correction
        QStringList got;
        // The keys are read in a fixed order, so the comparison does not depend on hash order.
        for (const char *key : {"p", "p2", "d1", "d2", "m1", "m2"})
            if (nodes.value(QLatin1String(key))->isSelected())
                got << QLatin1String(key);
        QCOMPARE(got, selected);
        // A shift range over domains and computers keeps only the kind it started with.
        QTest::mouseClick(tree().viewport(), Qt::LeftButton, Qt::NoModifier,
                          tree().visualItemRect(nodes.value("d1")).center());
        // The range from D1 down to M2 crosses M1 and D2. Only the two domains stay selected,
        // because D1, the first click, is a domain.
        QTest::mouseClick(tree().viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          tree().visualItemRect(nodes.value("m2")).center());
        QCoreApplication::processEvents();
        QCOMPARE(tree().selectedItems().size(), 2);
        for (QTreeWidgetItem *n : tree().selectedItems())
            QCOMPARE(MachineTreeList::imageIndex(n), int(ui::kindDomain));
    }

    // "Scan Selected Provider/Domain": a provider refreshes all its domains (an empty domain), a
    // domain only itself. A computer stored but not in the network shows which were refreshed.
    void scanSelectedPassesTheNodesProviderAndDomain()
    {
        guitest::CaughtErrors errors;
        // Two stored computers the demo network does not have, one in each domain. Whether each
        // one disappears shows which domains the scan refreshed.
        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("GONE1"), 1);
        addMachine(kLanMan, QStringLiteral("LAB"), QStringLiteral("GONE2"), 1);
        m_form->RebuildComputerTree();
        // Nothing is selected after the rebuild, so the command starts disabled.
        QVERIFY(!act("aiRefreshSelected")->isEnabled());
        select({node(kLanMan, QStringLiteral("LAB"))});
        QVERIFY(act("aiFetchNew")->isEnabled());
        // Scanning LAB alone removes GONE2 but leaves GONE1. CORP still holds only that one row,
        // since it has not been scanned.
        runScan("aiRefreshSelected");
        const QString gone = QStringLiteral("SELECT count(*) FROM Machines WHERE MachineName = '%1'");
        QCOMPARE(count(gone.arg(QStringLiteral("GONE2"))), 0);
        QCOMPARE(count(gone.arg(QStringLiteral("GONE1"))), 1);
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'LAB'")) > 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'CORP'")), 1);

        // A provider node passes an empty domain, so both of its domains are refreshed.
        select({node(kLanMan)});
        QVERIFY(!act("aiFetchNew")->isEnabled()); // fetching needs a domain
        runScan("aiRefreshSelected");
        QCOMPARE(count(gone.arg(QStringLiteral("GONE1"))), 0);
        // GONE1 is now gone, so more than one CORP row means the scan stored CORP's network
        // computers.
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'CORP'")) > 1);
        QVERIFY2(errors.texts().isEmpty(), qPrintable(errors.texts().join(u'\n')));
    }

    // Every scan command runs a thread to its end through the completion: tree rebuilt, thread
    // released, no error, no catalog left behind.
    void everyCommandScansToTheEnd_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("selection"); // a domain, or none (the update commands select one)
        // These commands run without a selection made here. The aiUpdate rows still get CORP
        // selected in the test body.
        for (const char *row :
             {"aiRefreshAll", "aiRefreshViaDomain", "aiRefreshViaIPRange", "aiFetchNewViaIPRange",
              "aiUpdateSelected", "aiUpdateScanAged", "aiUpdateCustom"})
            QTest::newRow(row) << QString::fromLatin1(row) << QString();
        // For these two rows only whether the selection column is empty matters; any non-empty
        // value leads to LAB being selected.
        QTest::newRow("aiRefreshSelected") << QStringLiteral("aiRefreshSelected") << QStringLiteral("LAB");
        QTest::newRow("aiFetchNew") << QStringLiteral("aiFetchNew") << QStringLiteral("LAB");
    }

    void everyCommandScansToTheEnd()
    {
        QFETCH(QString, command);
        QFETCH(QString, selection);
        guitest::CaughtErrors errors;
        // A first scan stores the network; the command then works on it.
        runScan("aiRefreshAll");
        const qint64 machines = count(QStringLiteral("SELECT count(*) FROM Machines"));
        QVERIFY(machines > 0);
        // The update commands work on the stored computers of a selected domain, so CORP is
        // selected for them.
        if (command.startsWith(QLatin1String("aiUpdate")))
            select({node(kLanMan, QStringLiteral("CORP"))});
        else if (!selection.isEmpty())
            select({node(kLanMan, QStringLiteral("LAB"))});
        // Only the address of the old top-level node is kept, for comparison after the rebuild.
        // The pointer is never dereferenced, since the rebuild replaces the node.
        const QTreeWidgetItem *before = tree().topLevelItem(0);
        runScan(command.toLatin1().constData());
        QVERIFY2(errors.texts().isEmpty(), qPrintable(errors.texts().join(u'\n')));
        QVERIFY2(!m_form->MessagePane()->caption().startsWith(QStringLiteral("The following error")),
                 qPrintable(m_form->MessagePane()->caption()));
        QVERIFY(tree().topLevelItemCount() == 1 && tree().topLevelItem(0) != before); // rebuilt
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM AlertCatalog")), 0);
        // The first aiRefreshAll opens no fake dialog, so the date dialog's caption is the only
        // entry.
        if (command == u"aiUpdateCustom")
            QCOMPARE(m_dialogs->asked, QStringList{QStringLiteral("Update with Scan Dates")});
        if (command == u"aiRefreshViaIPRange") { // the domain now holds the named computers of the range only
            const qint64 inRange =
                count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'CORP'"));
            // Of the four addresses from .10 to .13, one is ignored, so at most three named
            // computers can be found: 1 to 3 CORP rows.
            QVERIFY(inRange >= 1 && inRange <= 3);
        }
        // The store kind recorded is 2 for aiFetchNewViaIPRange and 0 for aiRefreshViaIPRange,
        // exactly as the two commands hand it to the dialog.
        if (command.contains(u"IPRange"))
            QCOMPARE(m_dialogs->asked,
                     QStringList{QStringLiteral("range %1").arg(command.startsWith(u"aiFetch") ? 2 : 0)});
        // The left page control is disabled while a scan runs, as
        // hardStopLeavesTheWindowIdleAtOnce checks. Here it must be enabled again after the
        // completion.
        QVERIFY(m_form->findChild<QTabWidget *>(QStringLiteral("pgcLeft"))->isEnabled());
    }

    // The update commands: a selection without any stored computer raises "No Valid Machines in
    // List", and a local agent that cannot be installed refuses the start; both leave the window idle.
    // With the real dialogs: each command opens its own (by caption), a cancelled one starts
    // nothing, and the domain dialog's choice is the domain scanned.
    void commandsOpenTheRealDialogs()
    {
        guitest::CaughtErrors errors;
        // With no dialogs set, the commands open the form's own dialogs. From here on the modal
        // windows are answered from zero-timers.
        m_form->setDialogs(nullptr);
        runScan("aiRefreshAll");
        select({node(kLanMan, QStringLiteral("CORP"))});
        // Each command paired with the caption its dialog is expected to show when it is rejected.
        const struct
        {
            const char *command;
            const char *caption;
        } cancelled[] = {{"aiMachineTreeAddMachines", "Add Machine(s)"},
                         {"aiRefreshViaIPRange", "Enumerate via IP-Range"},
                         {"aiFetchNewViaIPRange", "Enumerate via IP-Range"},
                         {"aiUpdateCustom", "Update with Scan Dates"}};
        for (const auto &c : cancelled) {
            QString caption;
            // The zero-timer fires inside the modal dialog's event loop once the dialog is up. It
            // reads the title and rejects the dialog; trigger() returns only after that, so
            // caption is set before it is compared.
            QTimer::singleShot(0, [&caption] {
                QWidget *modal = QApplication::activeModalWidget();
                QVERIFY(modal);
                caption = modal->windowTitle();
                qobject_cast<QDialog *>(modal)->reject();
            });
            QVERIFY2(act(c.command)->isEnabled(), c.command);
            act(c.command)->trigger();
            QCOMPARE(caption, QString::fromLatin1(c.caption));
            // A rejected dialog starts no scan, so the window is not busy afterwards.
            QVERIFY2(!m_form->IsBusy(), c.command);
        }

        const qint64 lab = count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'LAB'"));
        QVERIFY(lab > 0);
        // The events are removed, so every event found afterwards comes from the domain scan
        // below.
        m_session->ExecSQL(QStringLiteral("DELETE FROM Events"));
        QString caption;
        QTimer::singleShot(0, [&caption] {
            QWidget *modal = QApplication::activeModalWidget();
            QVERIFY(modal);
            caption = modal->windowTitle();
            // The dialog's fields and button are found by object name. Provider and domain are
            // typed in, and OK is clicked.
            modal->findChild<QComboBox *>(QStringLiteral("cbProvider"))->setEditText(kLanMan);
            modal->findChild<QComboBox *>(QStringLiteral("cbDomain"))->setEditText(QStringLiteral("LAB"));
            modal->findChild<QPushButton *>(QStringLiteral("btOK"))->click();
        });
        runScan("aiRefreshViaDomain");
        QCOMPARE(caption, QStringLiteral("Enumerate via Domain"));
        // The LAB row count is the same as before, and no event belongs to another domain.
        // Together they show that the domain chosen in the dialog was the one scanned.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'LAB'")), lab);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Events e JOIN Machines m ON m.ID = e.MachineID "
                                      "WHERE m.DomainName <> 'LAB'")),
                 0);
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM Events")) > 0);
        QVERIFY2(errors.texts().isEmpty(), qPrintable(errors.texts().join(u'\n')));
    }

    // The tree's rights commands: the admin-rights window over the selection's computers that
    // answered, and the logged-on user of the focused computer.
    void rightsCommandsOpenTheirWindows()
    {
        guitest::CaughtErrors errors;
        runScan("aiRefreshAll");
        QTreeWidgetItem *corp = node(kLanMan, QStringLiteral("CORP"));
        QVERIFY(corp);
        select({corp});
        // The context menu enables its items by the current node, so CORP is made current without
        // changing the selection.
        tree().setCurrentItem(corp, 0, QItemSelectionModel::NoUpdate);
        m_form->UpdateTreeContextMenu();
        QAction *rights = m_form->findChild<QAction *>(QStringLiteral("mniHaveIDomainAdminRights"));
        QAction *user = m_form->findChild<QAction *>(QStringLiteral("mniCurrentLoggedOnUser"));
        QVERIFY(rights->isEnabled());
        QVERIFY(!user->isEnabled()); // a domain is not a computer
        // The admin-rights window is expected to list only the CORP computers stored as reachable
        // (Status 1).
        const qint64 reached =
            count(QStringLiteral("SELECT count(*) FROM Machines WHERE DomainName = 'CORP' AND Status = 1"));
        QVERIFY(reached > 0);
        QString title;
        QString records;
        // If the command shows a message dialog, this static hook answers it Yes at once, so the
        // command goes on to its window.
        gui::TZulMsgDialog::setShownHook(
            [](gui::TZulMsgDialog &dialog) { dialog.button(gui::mrYes)->click(); });
        // Runs inside the modal processed-machines form. It records the title and the status pane
        // caption, then closes the form so trigger() returns.
        QTimer::singleShot(0, [&] {
            auto *form = qobject_cast<gui::TBaseProcessedMachinesForm *>(QApplication::activeModalWidget());
            QVERIFY(form);
            title = form->windowTitle();
            records = form->StatusCancelPane()->caption();
            form->close();
        });
        rights->trigger();
        QCOMPARE(title, QStringLiteral("Have I Administrator Rights"));
        // The pane caption is the reachable count followed by "Records", e.g. "5 Records" for five
        // reachable CORP computers.
        QCOMPARE(records, QStringLiteral("%1 Records").arg(reached));

        // ADMINPC is a computer of the demo network's CORP domain. Its logged-on user is expected
        // to read "sysadmin".
        QTreeWidgetItem *admin = node(kLanMan, QStringLiteral("CORP"), QStringLiteral("ADMINPC"));
        QVERIFY(admin);
        select({admin});
        tree().setCurrentItem(admin, 0, QItemSelectionModel::NoUpdate);
        m_form->UpdateTreeContextMenu();
        QVERIFY(user->isEnabled());
        QString shown;
        // Keeps the message's copyable text and closes the message with OK.
        gui::TZulMsgDialog::setShownHook([&shown](gui::TZulMsgDialog &dialog) {
            shown = dialog.copyText();
            dialog.button(gui::mrOk)->click();
        });
        user->trigger();
        QVERIFY2(shown.contains(QStringLiteral("User: sysadmin")), qPrintable(shown));
        QVERIFY2(errors.texts().isEmpty(), qPrintable(errors.texts().join(u'\n')));
    }

    void updateRefusalsLeaveTheWindowIdle()
    {
        guitest::CaughtErrors errors;
        // The stored computer gives the tree a CORP node to select.
        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("SRV01"), 1);
        m_form->RebuildComputerTree();
        select({node(kLanMan, QStringLiteral("CORP"))}); // computers not read yet
        // The rows are deleted after the tree was built, so the selected domain node remains while
        // the update finds no stored computer.
        m_session->ExecSQL(QStringLiteral("DELETE FROM Machines"));
        act("aiUpdateSelected")->trigger();
        // Exactly one error text is raised for the refusal.
        QCOMPARE(errors.texts(), QStringList{QStringLiteral("No Valid Machines in List")});
        QVERIFY(!m_form->IsBusy());
        // No cancel button is shown after the refusal.
        QVERIFY(!m_form->CancelPane()->ShowButton());
        QVERIFY(act("aiUpdateSelected")->isEnabled());
        QVERIFY(act("aiRefreshAll")->isEnabled());

        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("SRV01"), 1);
        m_form->RebuildComputerTree();
        // With UseDCOMSvc set, starting these scans needs the local service, and here its
        // installation is expected to fail.
        store::Table &options = m_session->tbOptions();
        options.edit();
        options.setValue(QStringLiteral("UseDCOMSvc"), true);
        options.post();
        select({node(kLanMan, QStringLiteral("CORP"))});
        act("aiUpdateScanAged")->trigger();
        act("aiRefreshAll")->trigger();
        // mid(1) skips the earlier "No Valid Machines in List" text. What remains is one identical
        // error for each of the two commands.
        QCOMPARE(
            errors.texts().mid(1),
            QStringList(2, QStringLiteral("Unable to install the required Service on the local machine")));
        QVERIFY(!m_form->IsBusy());
        // After the refused starts, no thread is left behind, and the commands and pages are
        // usable again.
        QVERIFY(!m_form->activeThread());
        QVERIFY(act("aiUpdateScanAged")->isEnabled());
        QVERIFY(m_form->findChild<QTabWidget *>(QStringLiteral("pgcLeft"))->isEnabled());
    }

    // A thread that ends with an error: its text in the message pane, the window idle.
    void aScanEndingInAnErrorShowsIt()
    {
        // The first address is above the last, so the range runs from .200 down to .10. The thread
        // is expected to end with an error, which runScan still sees as a completion.
        m_dialogs->first = QStringLiteral("10.0.0.200");
        m_dialogs->last = QStringLiteral("10.0.0.10");
        runScan("aiRefreshViaIPRange");
        QVERIFY2(m_form->MessagePane()->caption().startsWith(
                     QStringLiteral("The following error occurred during processing: \"")),
                 qPrintable(m_form->MessagePane()->caption()));
        QVERIFY(act("aiRefreshAll")->isEnabled());
    }

    void clearingThreeComputersStepsTheProgress()
    {
        // Three computers in CORP of an otherwise empty database, so CORP holds exactly these.
        for (const char *name : {"A1", "A2", "A3"})
            addMachine(kLanMan, QStringLiteral("CORP"), QLatin1String(name), 1);
        m_form->RebuildComputerTree();
        act("aiMachineTreeExpandAll")->trigger(); // every domain read, once
        QVERIFY(node(kLanMan)->isExpanded() && node(kLanMan, QStringLiteral("CORP"))->isExpanded());
        QCOMPARE(node(kLanMan, QStringLiteral("CORP"))->childCount(), 3);
        // Expanding everything and then looking nodes up reads CORP once, so domainLoads is 1.
        QCOMPARE(tree().domainLoads(), 1);
        QStringList asked;
        // Records the caption and the fourth line of the message text (index 3 after splitting on
        // CRLF). The first dialog is answered No and every later one Yes.
        gui::TZulMsgDialog::setShownHook([&asked](gui::TZulMsgDialog &dialog) {
            asked << dialog.baseCaption() + u'|' + dialog.copyText().split(QStringLiteral("\r\n")).value(3);
            dialog.button(asked.size() == 1 ? gui::mrNo : gui::mrYes)->click();
        });
        // Every value the progress bar takes during the clearing is recorded.
        QSignalSpy progress(m_form->ProgressBar(), &QProgressBar::valueChanged);
        QSignalSpy ended(m_form->ComputerPane(), &ui::ComputerTreePane::deletionEnded);
        act("aiMachineTreeClear")->trigger(); // answered No: nothing changes
        QVERIFY(!m_form->ComputerPane()->isDeleting());
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines")), 3);
        // The second trigger is answered Yes, and the clearing goes on while ended.wait() runs the
        // event loop.
        act("aiMachineTreeClear")->trigger();
        QCOMPARE(asked, QStringList(2, QStringLiteral("Delete|Continue Clearing all data from list?")));
        QVERIFY(ended.wait(60000));
        // The first argument of the ending signal is expected empty.
        QCOMPARE(ended.first().first().toString(), QString());
        QList<int> steps;
        for (const QList<QVariant> &signal : progress)
            steps << signal.at(0).toInt();
        // Three computers give one third each: 1/3 shows as 33, 2/3 as 66 and 3/3 as 100, then the
        // bar is reset to 0. 66 rather than 67 shows the percentage is truncated.
        QCOMPARE(steps, (QList<int>{33, 66, 100, 0}));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines")), 0);
        QCOMPARE(tree().topLevelItemCount(), 0);
        QTRY_COMPARE(m_form->CancelPane()->caption(), QStringLiteral("Events: 0"));
        // With the list empty, the clear command is disabled again.
        QVERIFY(!act("aiMachineTreeClear")->isEnabled());
    }

    void deletingTheSelectionAsksByKind()
    {
        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("A1"), 1);
        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("A2"), 0);
        addMachine(kLanMan, QStringLiteral("LAB"), QStringLiteral("B1"), 1);
        m_form->RebuildComputerTree();
        QStringList asked;
        gui::TZulMsgDialog::setShownHook([&asked](gui::TZulMsgDialog &dialog) {
            asked << dialog.copyText().split(QStringLiteral("\r\n")).value(3);
            dialog.button(gui::mrYes)->click();
        });
        // Two CORP computers with different statuses; LAB's B1 is left unselected and must
        // survive.
        select({node(kLanMan, QStringLiteral("CORP"), QStringLiteral("A1")),
                node(kLanMan, QStringLiteral("CORP"), QStringLiteral("A2"))});
        // The tree needs the focus for the Delete key sent to it to reach the delete command.
        tree().setFocus();
        QTRY_VERIFY(tree().hasFocus());
        QCOMPARE(act("aiMachineTreeDeleteSelection")->shortcut(), QKeySequence(QKeySequence::Delete));
        QSignalSpy ended(m_form->ComputerPane(), &ui::ComputerTreePane::deletionEnded);
        QTest::keyClick(&tree(), Qt::Key_Delete);
        QVERIFY(ended.wait(60000));
        // Only B1 of LAB remains.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines")), 1);
        // With the LAB provider selected, the same command deletes the provider with all it holds.
        select({node(kLanMan)});
        act("aiMachineTreeDeleteSelection")->trigger();
        QVERIFY(ended.wait(60000));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines")), 0);
        // The question depends on the kind of node selected: computers first, then a provider.
        QCOMPARE(asked, (QStringList{QStringLiteral("Continue Deleting selected Machine(s)?"),
                                     QStringLiteral("Continue Deleting selected Provider(s) including all "
                                                    "Domains and Machines?")}));
    }

    void autoUpdateIncludeAndExclude()
    {
        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("A1"), 1);
        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("A2"), 0);
        // Every computer starts excluded from the automatic update.
        m_session->ExecSQL(QStringLiteral("UPDATE Machines SET AutoUpdate = 0"));
        m_form->RebuildComputerTree();
        QTreeWidgetItem *corp = node(kLanMan, QStringLiteral("CORP"));
        QTreeWidgetItem *a1 = node(kLanMan, QStringLiteral("CORP"), QStringLiteral("A1"));
        auto item = [this](const char *name) { return m_form->findChild<QAction *>(QLatin1String(name)); };
        select({a1});
        tree().setCurrentItem(a1, 0, QItemSelectionModel::NoUpdate);
        m_form->UpdateTreeContextMenu();
        // For a single computer the entry reads "&Include"; for a domain the exclude entry reads
        // "&Exclude All".
        QCOMPARE(item("mniAutoUpdateInclude")->text(), QStringLiteral("&Include"));
        // A1 is excluded, so only Include is enabled.
        QVERIFY(item("mniAutoUpdateInclude")->isEnabled() && !item("mniAutoUpdateExclude")->isEnabled());
        // After A1 is included, CORP holds one included and one excluded computer, so both entries
        // are enabled for it.
        item("mniAutoUpdateInclude")->trigger();
        select({corp});
        tree().setCurrentItem(corp, 0, QItemSelectionModel::NoUpdate);
        m_form->UpdateTreeContextMenu();
        QCOMPARE(item("mniAutoUpdateExclude")->text(), QStringLiteral("&Exclude All"));
        QVERIFY(item("mniAutoUpdateInclude")->isEnabled() &&
                item("mniAutoUpdateExclude")->isEnabled()); // mixed
        // Include on the domain includes both of its computers.
        item("mniAutoUpdateInclude")->trigger();
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines WHERE AutoUpdate = 1")), 2);
        m_form->UpdateTreeContextMenu();
        // With every computer included, Include is disabled.
        QVERIFY(!item("mniAutoUpdateInclude")->isEnabled());
    }

    // Deleting runs on the tree's worker: the command returns at once with the wait window up
    // and the window disabled, and the end (tree rebuilt, window enabled) follows from the event
    // loop. Computers with events go with all they own.
    void deletingRunsOffTheMainThread()
    {
        // The 40 computers and 4000 events are written in one transaction, so the data is stored
        // in a single commit.
        m_session->database().transaction();
        for (int m = 0; m < 40; ++m) {
            addMachine(kLanMan, QStringLiteral("BULK"),
                       QStringLiteral("PC%1").arg(m, 3, 10, QLatin1Char('0')), 1);
            // The highest ID is the computer just posted, and its 100 events refer to it.
            const int id = int(count(QStringLiteral("SELECT max(ID) FROM Machines")));
            for (int e = 0; e < 100; ++e)
                m_session->ExecSQL(QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, "
                                                  "GeneratedTime, EventID, EventType, LastUpdateDateTime) "
                                                  "VALUES (1, ?, '2026-01-01', '10:00:00', 1, 4, "
                                                  "'2026-01-01 10:00:00')"),
                                   {id});
        }
        m_session->database().commit();
        // Added after the commit, under another domain, so it must survive the deletion.
        addMachine(kLanMan, QStringLiteral("KEEP"), QStringLiteral("OTHER"), 1);
        m_form->RebuildComputerTree();
        gui::TZulMsgDialog::setShownHook(
            [](gui::TZulMsgDialog &dialog) { dialog.button(gui::mrYes)->click(); });
        select({node(kLanMan, QStringLiteral("BULK"))});
        QSignalSpy ended(m_form->ComputerPane(), &ui::ComputerTreePane::deletionEnded);
        act("aiMachineTreeDeleteSelection")->trigger();
        // Right after the trigger returns, the deletion is still running, the wait window exists
        // and the form is disabled.
        QVERIFY(m_form->ComputerPane()->isDeleting());
        QVERIFY(gui::TZulWaitAVIForm::instance());
        QVERIFY(!m_form->isEnabled());
        QVERIFY(ended.wait(60000));
        QCOMPARE(ended.first().first().toString(), QString());
        QVERIFY(!gui::TZulWaitAVIForm::instance());
        QVERIFY(m_form->isEnabled());
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines")), 1);
        // The BULK events went with their computers, and KEEP had none, so the table is empty.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Events")), 0);
        QVERIFY(!node(kLanMan, QStringLiteral("BULK")) && node(kLanMan, QStringLiteral("KEEP")));
    }

    // Counts run on the worker: the pane says it is counting, and an answer for a node the user
    // has left is dropped (the last node asked about is the one shown).
    void eventCountsFollowTheLastNodeAskedAbout()
    {
        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("A1"), 1);
        addMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("A2"), 1);
        // Only A1 gets events (3); A2 has none.
        const int a1 = int(count(QStringLiteral("SELECT ID FROM Machines WHERE MachineName = 'A1'")));
        for (int e = 0; e < 3; ++e)
            m_session->ExecSQL(
                QStringLiteral("INSERT INTO Events (EventLogID, MachineID, GeneratedDate, "
                               "GeneratedTime, EventID, EventType, LastUpdateDateTime) VALUES "
                               "(1, ?, '2026-01-01', '10:00:00', 1, 4, '2026-01-01 10:00:00')"),
                {a1});
        m_form->RebuildComputerTree();
        // Nothing is selected after the rebuild, so the caption polled for is the total.
        QTRY_COMPARE(m_form->CancelPane()->caption(), QStringLiteral("Events: 3"));
        // Records every caption the pane announces from here on.
        QSignalSpy shown(m_form->ComputerPane(), &ui::ComputerTreePane::eventCountChanged);
        m_form->ShowNodeEventCount(node(kLanMan, QStringLiteral("CORP"), QStringLiteral("A1")));
        // Right after the request, before any answer arrives, the pane shows the ellipsis caption.
        QCOMPARE(m_form->CancelPane()->caption(), QStringLiteral("Events: \u2026"));
        // A2 is asked for before A1's answer is handled, so A1's answer arrives for a node the
        // user has left.
        m_form->ShowNodeEventCount(node(kLanMan, QStringLiteral("CORP"), QStringLiteral("A2")));
        QTRY_COMPARE(m_form->CancelPane()->caption(), QStringLiteral("Events: 0"));
        // None of the recorded captions may read "Events: 3", A1's count. The earlier total was
        // shown before the spy existed.
        for (const QList<QVariant> &signal : std::as_const(shown))
            QVERIFY(signal.first().toString() != QStringLiteral("Events: 3"));
    }

    // A rebuild keeps the expanded nodes, the focused node and the selection where they still
    // exist (a domain's computers read again); nodes that are gone are simply not restored.
    void rebuildKeepsExpandedAndFocusedNodes()
    {
        addMachine(QStringLiteral("P1"), QStringLiteral("D1"), QStringLiteral("M1"), 1);
        addMachine(QStringLiteral("P1"), QStringLiteral("D1"), QStringLiteral("M2"), 0);
        addMachine(QStringLiteral("P1"), QStringLiteral("D2"), QStringLiteral("M3"), 1);
        addMachine(QStringLiteral("P2"), QStringLiteral("D3"), QStringLiteral("M4"), 1);
        m_form->RebuildComputerTree();
        // Only P1 and D1 are expanded. D2 and P2 stay collapsed and must stay so after the
        // rebuild.
        node(QStringLiteral("P1"))->setExpanded(true);
        node(QStringLiteral("P1"), QStringLiteral("D1"))->setExpanded(true);
        QTreeWidgetItem *m2 = node(QStringLiteral("P1"), QStringLiteral("D1"), QStringLiteral("M2"));
        select({m2, node(QStringLiteral("P1"), QStringLiteral("D1"), QStringLiteral("M1"))});
        tree().setCurrentItem(m2, 0, QItemSelectionModel::NoUpdate);
        // Marks the old node: a new one may be made at the same address.
        m2->setData(1, Qt::UserRole + 77, true);
        // A new computer in D1 before the rebuild. A third child shows that the domain's computers
        // were read again.
        addMachine(QStringLiteral("P1"), QStringLiteral("D1"), QStringLiteral("M0"), 1);

        m_form->RebuildComputerTree();
        QVERIFY(node(QStringLiteral("P1"))->isExpanded());
        QVERIFY(node(QStringLiteral("P1"), QStringLiteral("D1"))->isExpanded());
        // M0, M1 and M2.
        QCOMPARE(node(QStringLiteral("P1"), QStringLiteral("D1"))->childCount(), 3);
        QVERIFY(!node(QStringLiteral("P1"), QStringLiteral("D2"))->isExpanded());
        QVERIFY(!node(QStringLiteral("P2"))->isExpanded());
        QTreeWidgetItem *current = tree().currentItem();
        QVERIFY(current && !current->data(1, Qt::UserRole + 77).toBool()); // a node of the new tree
        QCOMPARE(current->text(0), QStringLiteral("M2"));
        QStringList selected;
        for (QTreeWidgetItem *n : tree().selectedItems())
            selected << n->text(0);
        selected.sort();
        QCOMPARE(selected, (QStringList{"M1", "M2"}));

        // M1 and M2 no longer exist, while D1 still holds M0. D1 stays expanded and the selection
        // comes back empty.
        m_session->ExecSQL(QStringLiteral("DELETE FROM Machines WHERE MachineName IN ('M1', 'M2')"));
        m_form->RebuildComputerTree();
        QVERIFY(node(QStringLiteral("P1"), QStringLiteral("D1"))->isExpanded());
        QVERIFY(tree().selectedItems().isEmpty());
        // With no selection and no events, the total is 0.
        QTRY_COMPARE(m_form->CancelPane()->caption(), QStringLiteral("Events: 0"));
    }

    // With no event log active, a scan the user starts asks first: Yes shows the Event Logs page
    // and starts nothing (the window idle again), No scans for computers only.
    void aScanWithoutActiveLogsAsksFirst()
    {
        guitest::CaughtErrors errors;
        // Every event log is set inactive for this test.
        m_session->ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 0"));
        QStringList asked;
        // The hook reads answer by reference, so each later change decides the next question's
        // answer.
        gui::TModalResult answer = gui::mrYes;
        gui::TZulMsgDialog::setShownHook([&asked, &answer](gui::TZulMsgDialog &dialog) {
            asked << dialog.baseCaption() + u'|' + dialog.copyText().split(QStringLiteral("\r\n")).value(3);
            dialog.button(answer)->click();
        });
        act("aiRefreshAll")->trigger();
        QCOMPARE(asked,
                 QStringList{QStringLiteral("No Event Log Active|No event log is active: the scan will only "
                                            "list computers. Activate logs on the Event Logs page?")});
        QVERIFY(!m_form->IsBusy());
        QVERIFY(!QApplication::overrideCursor());
        // Yes switches the page controls to the indexes asserted here and stores nothing: the
        // Machines table stays empty.
        QCOMPARE(m_form->LeftPages()->currentIndex(), 1);
        QCOMPARE(m_form->SettingsPages()->currentIndex(), 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Machines")), 0);

        answer = gui::mrNo;
        // The left page is set back before the second scan.
        m_form->LeftPages()->setCurrentIndex(0);
        runScan("aiRefreshAll");
        // The second scan asked the question again. With No it stored computers but no events.
        QCOMPARE(asked.size(), 2);
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM Machines")) > 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Events")), 0);

        // An update asks too, before it collects its computers; Yes leaves the window idle.
        answer = gui::mrYes;
        // CORP exists now because the No scan stored the computers.
        select({node(kLanMan, QStringLiteral("CORP"))});
        act("aiUpdateSelected")->trigger();
        QCOMPARE(asked.size(), 3);
        QVERIFY(!m_form->IsBusy());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(errors.texts().isEmpty());
    }

    // The end of a scan says what it did: its summary in the message pane (back there when a
    // hint has covered it), every computer and log not read behind "Details...", and the reason
    // a computer was not read on its tooltip.
    void aScanEndsWithItsSummary()
    {
        runScan("aiRefreshAll");
        const QString summary = m_form->Scans()->lastSummary();
        const qint64 computers = count(QStringLiteral("SELECT count(*) FROM Machines"));
        // The summary starts with the stored computer count, e.g. "8 computers: " for eight rows.
        QVERIFY2(summary.startsWith(QStringLiteral("%1 computers: ").arg(computers)), qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral("1 not answering ping")), qPrintable(summary));
        QVERIFY2(summary.contains(QStringLiteral(" new events")), qPrintable(summary));
        QCOMPARE(m_form->MessagePane()->caption(), summary);
        // A status tip covers the summary, with its ampersand dropped: "A &hint" shows as "A
        // hint". An empty tip brings the summary back.
        QStatusTipEvent hint(QStringLiteral("A &hint"));
        QCoreApplication::sendEvent(m_form.get(), &hint);
        QCOMPARE(m_form->MessagePane()->caption(), QStringLiteral("A hint"));
        QStatusTipEvent noHint{QString()};
        QCoreApplication::sendEvent(m_form.get(), &noHint);
        QCOMPARE(m_form->MessagePane()->caption(), summary);

        // The details button is visible after the scan, and its dialog's problem list is read
        // through the hook.
        QVERIFY(m_form->DetailsButton()->isVisible());
        QString listed;
        ui::ScanDetailsDialog::setShownHook([&listed](ui::ScanDetailsDialog &dialog) {
            listed = dialog.problemList()->toPlainText();
            guitest::screenshot(dialog, QStringLiteral("scan_details"));
            dialog.accept();
        });
        m_form->DetailsButton()->click();
        ui::ScanDetailsDialog::setShownHook({});
        QVERIFY2(listed.contains(QStringLiteral(": not answering ping")), qPrintable(listed));

        // The reason the scan stored for a computer is its tooltip.
        m_session->ExecSQL(QStringLiteral("UPDATE Machines SET LastScanResult = 'not answering ping' "
                                          "WHERE Status = 0"));
        m_form->RebuildComputerTree();
        int marked = 0;
        for (const char *domain : {"CORP", "LAB"}) {
            QTreeWidgetItem *d = node(kLanMan, QLatin1String(domain));
            // Both domains are loaded and expanded, so all their computer nodes exist to check.
            tree().LoadDomainMachines(d);
            d->setExpanded(true);
            for (int i = 0; i < d->childCount(); ++i) {
                const bool red = MachineTreeList::imageIndex(d->child(i)) == ui::kindUnreachable;
                QCOMPARE(d->child(i)->toolTip(0), red ? QStringLiteral("not answering ping") : QString());
                marked += red;
            }
        }
        QVERIFY(marked > 0);
        QCOMPARE(m_form->MessagePane()->caption(), summary); // a rebuild keeps it
        node(kLanMan)->setExpanded(true);
        // The window is enlarged so the whole summary fits in the status bar for the screenshot.
        m_form->resize(1280, 720); // the whole summary in the status bar
        guitest::screenshot(*m_form, QStringLiteral("main_window_scan_summary"));
    }

    // "&About" names the version, the database, the network folder and the libraries with their
    // licences; "&Help Online" shows the documentation shipped beside the program. Both are
    // disabled during a scan with the rest of the Help menu.
    void helpMenuShowsAboutAndTheDocumentation()
    {
        guitest::CaughtErrors errors;
        QVERIFY(act("aiAbout")->isEnabled() && act("aiHelpOnline")->isEnabled());
        QString facts;
        QStringList libraries;
        // The hook collects the facts text and one "name|version|licence" entry per library row,
        // then accepts the dialog.
        ui::AboutDialog::setShownHook([&](ui::AboutDialog &dialog) {
            facts = dialog.factsText();
            for (int i = 0; i < dialog.libraryList()->topLevelItemCount(); ++i) {
                const QTreeWidgetItem *row = dialog.libraryList()->topLevelItem(i);
                libraries << row->text(0) + u'|' + row->text(1) + u'|' + row->text(2);
            }
            guitest::screenshot(dialog, QStringLiteral("about_box"));
            dialog.accept();
        });
        act("aiAbout")->trigger();
        ui::AboutDialog::setShownHook({});
        QVERIFY2(facts.contains(QStringLiteral("Version: %1").arg(QLatin1String(kVersion))),
                 qPrintable(facts));
        QVERIFY2(facts.contains(QDir::toNativeSeparators(databaseFile())), qPrintable(facts));
        QVERIFY2(facts.contains(platform::platform().network->path()), qPrintable(facts));
        // The library version is read from the open database, so the About row must name the
        // SQLite actually in use.
        QSqlQuery version(m_session->database());
        QVERIFY(version.exec(QStringLiteral("SELECT sqlite_version()")) && version.next());
        QVERIFY2(
            libraries.contains(QStringLiteral("SQLite|%1|Public domain").arg(version.value(0).toString())),
            qPrintable(libraries.join(u'\n')));
        for (const char *licence : {"|LGPL-3.0", "|Apache-2.0", "|LGPL-2.1-or-later"})
            QVERIFY2(libraries.join(u'\n').contains(QLatin1String(licence)), licence);

        // The help window is expected to open without raising an error.
        act("aiHelpOnline")->trigger();
        QVERIFY2(errors.texts().isEmpty(), qPrintable(errors.texts().join(u'\n')));
        auto *help = m_form->findChild<ui::HelpBrowser *>();
        QVERIFY(help && help->isVisible());
        // The help opens on README.md first; row 1 of the contents then shows a page under docs/.
        QVERIFY(help->browser()->source().toLocalFile().endsWith(QStringLiteral("/README.md")));
        QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("Quorvane")));
        QVERIFY(help->contents()->count() >= 2); // the README and docs/
        help->contents()->setCurrentRow(1);
        QVERIFY(help->browser()->source().toLocalFile().contains(QStringLiteral("/docs/")));
        help->close();

        // The busy marker alone disables the Help menu, the menu bar's last entry.
        m_form->Scans()->setBusyMarker(true);
        QVERIFY(!m_form->menuBar()->actions().last()->isEnabled()); // &Help
        m_form->Scans()->setBusyMarker(false);
    }

    // A hard stop: idle at once, the thread abandoned (its end handled by nobody) and released.
    void hardStopLeavesTheWindowIdleAtOnce()
    {
        // The spy checks at the end that no completion is emitted after the hard stop.
        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        act("aiRefreshAll")->trigger();
        QPointer<acquisition::TBaseThread> thread = m_form->activeThread();
        QVERIFY(thread);
        // While the scan runs, the cancel button is shown and the left pages and the command are
        // disabled.
        QVERIFY(m_form->CancelPane()->ShowButton());
        QVERIFY(!m_form->findChild<QTabWidget *>(QStringLiteral("pgcLeft"))->isEnabled());
        QVERIFY(!act("aiRefreshAll")->isEnabled());
        // The hard stop returns the window to idle within the trigger, before the thread has
        // ended.
        m_form->CancelPane()->mniTerminateHard()->trigger();
        QVERIFY(!m_form->IsBusy());
        QVERIFY(!m_form->activeThread());
        QVERIFY(!m_form->CancelPane()->ShowButton());
        QVERIFY(act("aiRefreshAll")->isEnabled());
        QVERIFY(m_form->findChild<QTabWidget *>(QStringLiteral("pgcLeft"))->isEnabled());
        // The abandoned thread object is still expected to be destroyed, within 60 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 60000);
        QCOMPARE(completed.count(), 0);
    }

    // The step texts: the computer in red, kind 4 with its log; the step kind is the low byte.
    void stepTextsShowTheComputerInRed_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // Each shown text starts with this head, followed by the computer in red and a text chosen
        // by the step kind.
        const QString head = QStringLiteral("Processing Machine: <RED>");
        QTest::newRow("0") << 0 << "SRV01" << head + "SRV01</RED> starting...";
        QTest::newRow("1") << 1 << "10.0.0.5" << head + "10.0.0.5</RED> pinging, waiting for reply...";
        QTest::newRow("2") << 2 << "SRV01" << head + "SRV01</RED> attempting connection...";
        QTest::newRow("3") << 3 << "SRV01" << head + "SRV01</RED> installing DCOM Service...";
        // For kind 4 the text is "computer;log": the part before the first semicolon is shown in
        // red and the log name is read after it.
        QTest::newRow("4") << 4 << "SRV01;System" << head + "SRV01</RED> reading System Event Log...";
        // 0x104 has the low byte 4, so it reads as kind 4. With two semicolons, the log name shown
        // is the last section while the red part is still the first.
        QTest::newRow("4 high bits, two ;") << 0x104 << "SRV01;x;Directory Service"
                                            << head + "SRV01</RED> reading Directory Service Event Log...";
        QTest::newRow("5") << 5 << "SRV01" << head + "SRV01</RED> uninstalling DCOM Service...";
        QTest::newRow("6") << 6 << "SRV01" << head + "SRV01</RED> disconnecting...";
        QTest::newRow("7") << 7 << "SRV01" << head + "SRV01</RED> deleting data...";
    }

    void stepTextsShowTheComputerInRed()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // A real scan is started so that an active run exists whose step signal can be emitted.
        act("aiRefreshAll")->trigger();
        acquisition::ScanRun *run = m_form->activeRun();
        QVERIFY(run);
        Q_EMIT run->step(code, text); // delivered at once: sent from the window's thread
        QCOMPARE(m_form->MessagePane()->caption(), shown);
        QCOMPARE(gui::splitRedCaption(shown).red, text.section(u';', 0, 0));
        // Only the plain kind 4 row takes the screenshot; the 0x104 row does not.
        if (code == 4) {
            m_form->ProgressBar()->setValue(45); // as a report of the thread would set it
            guitest::screenshot(*m_form, QStringLiteral("main_window_during_scan"));
        }
        // The started scan is waited for to its completion, so the row does not end while it runs.
        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        QVERIFY(completed.wait(60000));
    }
};

// Creates the application object and runs every private slot in order, with init() and cleanup()
// around each test function.
QTEST_MAIN(TstMainWindowScans)
#include "tst_MainWindowScans.moc"
