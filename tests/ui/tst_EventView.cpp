// The main window's event view and SQL workbench on a scanned demo network: the built-in filter
// of a new database, saved filters with and without the computer parameter, the fixed result
// fields, refused writes, the tree focus rule, report and export enable rules, the saved-filter
// commands, SQL files, and the editor and builder kept in step.
#include "../foundation/gui/GuiFixture.h"

#include "foundation/gui/CustomDialogMsg.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "store/SqlParameters.h"
#include "ui/ComputerTreePane.h"
#include "ui/EventDataPage.h"
#include "ui/FilterBuilderPage.h"
#include "ui/MachineTreeList.h"
#include "ui/MainForm.h"
#include "ui/SavedFilters.h"
#include "ui/ScanControl.h"
#include "ui/SqlEditor.h"
#include "ui/querybuilder/QueryBuilder.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>

using namespace quorvex;
using ui::MachineTreeList;

namespace {

// A filter with every field the event view needs; `where` narrows it.
QString eventSql(const QString &where = {})
{
    // The select list names every field the event view needs; a bad-query case removes UserSID
    // from it. The join to Machines lets a where clause filter by MachineName.
    QString sql =
        QStringLiteral("SELECT Events.ID, EventLogs.LogName AS EventLogName, Events.GeneratedDate, "
                       "Events.GeneratedTime, Events.EventID, Events.EventType, Events.EventCategory, "
                       "Events.SourceName, Events.ComputerSource, Events._Message AS Message, "
                       "Events.UserSID FROM Events INNER JOIN EventLogs ON Events.EventLogID = "
                       "EventLogs.ID INNER JOIN Machines ON Events.MachineID = Machines.ID");
    // Without a where clause the filter returns every event in the database.
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    return sql;
}

// Clicks the button of the fixed message window that shows next, and records its caption.
void answerCustomWindow(QStringList *captions, const char *button)
{
    // Handles only the next modal window. The button is found by object name; if there is none the
    // window is rejected, so a wrong name cannot hang the test. A null captions pointer records
    // nothing.
    guitest::onModal([captions, button](QDialog *dialog) {
        if (captions)
            *captions << dialog->windowTitle();
        if (auto *b = dialog->findChild<QPushButton *>(QLatin1String(button)))
            b->click();
        else
            dialog->reject();
    });
}

} // namespace

// One main form over a scanned demo network serves the whole run. cleanup clears the saved filters
// and the injected prompt and chooser, and drops the focus, so each test starts with no saved
// filter and no focused node.
class TstEventView : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // m_network holds the demo network's folder, and m_files holds the SQL files written by
    // sqlFiles.
    QTemporaryDir m_network;
    QTemporaryDir m_files;
    // Declared before the form, which is built from it; cleanupTestCase resets the form first.
    std::unique_ptr<store::TSessionDM> m_session;
    std::unique_ptr<ui::TMainForm> m_form;

    MachineTreeList &tree() { return *m_form->MachineTreeList(); }
    ui::TEventDataPage &data() { return *m_form->DataPage(); }
    ui::TFilterBuilderPage &builder() { return *m_form->FilterBuilderPage(); }
    gui::TZulDbGrid &grid() { return *data().Grid(); }
    // Counts through the session directly, so expected row counts do not depend on the grid being
    // tested.
    qint64 count(const QString &sql, const QVariantList &params = {})
    {
        return m_session->QueryInteger(sql, params);
    }

    // Domains are loaded and expanded as they are met, so the same iterator goes on into their new
    // machine nodes. A kind that never matches makes the walk load every domain and return null.
    QTreeWidgetItem *firstNodeOfKind(int kind)
    {
        for (QTreeWidgetItemIterator it(&tree()); *it; ++it) {
            if (MachineTreeList::imageIndex(*it) == kind)
                return *it;
            if (MachineTreeList::imageIndex(*it) == ui::kindDomain) {
                tree().LoadDomainMachines(*it);
                (*it)->setExpanded(true);
            }
        }
        return nullptr;
    }
    // Node kinds from kindUnreachable upwards are counted as computers, the same test focus uses
    // to decide whether a load follows.
    QList<QTreeWidgetItem *> machineNodes()
    {
        firstNodeOfKind(-1); // loads every domain
        QList<QTreeWidgetItem *> nodes;
        for (QTreeWidgetItemIterator it(&tree()); *it; ++it)
            if (MachineTreeList::imageIndex(*it) >= ui::kindUnreachable)
                nodes << *it;
        return nodes;
    }

    // Focuses a node and waits until the event view has followed it.
    bool focus(QTreeWidgetItem *node)
    {
        // The spy is made before the current item changes, so a load that follows at once is still
        // counted. A null or non-computer node starts no load, so it returns true without waiting.
        // A computer node waits up to 20 seconds.
        QSignalSpy loaded(&grid(), &gui::TZulDbGrid::loaded);
        tree().clearSelection();
        tree().setCurrentItem(node);
        if (!node || MachineTreeList::imageIndex(node) < ui::kindUnreachable)
            return true;
        return loaded.wait(20000);
    }
    // Stops on whichever of loaded or failed comes first, so a failed query returns at once
    // instead of using the whole timeout. It is true only when loaded fired.
    bool runAndWait(const std::function<void()> &run)
    {
        QSignalSpy loaded(&grid(), &gui::TZulDbGrid::loaded);
        QSignalSpy failed(&grid(), &gui::TZulDbGrid::failed);
        run();
        return QTest::qWaitFor([&] { return !loaded.isEmpty() || !failed.isEmpty(); }, 20000) &&
               !loaded.isEmpty();
    }
    // Sorted, so two views can be compared whatever order the grid shows.
    QList<qint64> shownKeys()
    {
        QList<qint64> keys;
        for (qint64 i = 0; i < grid().recordCount(); ++i)
            keys << grid().model()->keyAt(i);
        std::sort(keys.begin(), keys.end());
        return keys;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A demo network of 6 machines with 60 events each is written and opened. It is installed
        // as the platform before the session and form exist, so the scan reads it.
        gui::RegIni_Path = QStringLiteral("Software");
        platform::DemoNetworkOptions options;
        options.machines = 6;
        options.eventsPerMachine = 60;
        QString error;
        QCOMPARE(platform::writeDemoNetwork(m_network.filePath(QStringLiteral("net")), options, &error),
                 platform::ERROR_SUCCESS);
        auto folder = platform::NetworkFolder::open(m_network.filePath(QStringLiteral("net")), &error);
        QVERIFY2(folder, qPrintable(error));
        platform::setPlatform(platform::networkServices(folder));

        m_session = std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface,
                                                        m_home.filePath(QStringLiteral("Data/Quorvex.db")));
        m_form = std::make_unique<ui::TMainForm>(*m_session);
        m_form->resize(1200, 800);
        m_form->show();
        QTRY_VERIFY(m_form->databaseOpen());
        // Done before the refresh is triggered, so the scan starts with every event log active.
        m_session->ExecSQL(QStringLiteral("UPDATE EventLogs SET isActive = 1"));
        // The spy exists before the trigger, so a quick completion is not missed. The scan may
        // take up to 60 seconds.
        QSignalSpy completed(m_form.get(), &ui::TMainForm::scanCompleted);
        m_form->action(QStringLiteral("aiRefreshAll"))->trigger();
        QVERIFY(completed.wait(60000));
        QVERIFY(count(QStringLiteral("SELECT count(*) FROM Events")) > 0);
    }

    void cleanupTestCase()
    {
        // The form goes before the session it was built from. The platform is reset last.
        m_form.reset();
        m_session.reset();
        platform::setPlatform({});
    }

    void cleanup()
    {
        // Clears the prompt and chooser that single tests inject. It then removes all saved
        // filters and reloads the list, so each test starts like a new database.
        ui::TEventDataPage::setParameterPrompt({});
        ui::TFilterBuilderPage::setFileChooser({});
        m_session->ClearFilters();
        m_form->Filters()->reload();
        focus(nullptr);
    }

    // A new database has no saved filter: a computer's events are shown all the same, in the
    // order they happened, with their count; report and export follow the rows and the selection.
    void theBuiltInFilterShowsTheFocusedComputersEvents()
    {
        // Keeps the last computer node that has at least one event, so the expected count below
        // cannot be zero by chance.
        guitest::CaughtErrors errors;
        QVERIFY(m_form->Filters()->isEmpty());
        const QList<QTreeWidgetItem *> machines = machineNodes();
        QVERIFY(machines.size() >= 2);
        QTreeWidgetItem *machine = nullptr;
        for (QTreeWidgetItem *m : machines)
            if (count(QStringLiteral(
                          "SELECT count(*) FROM Events JOIN Machines ON Machines.ID = Events.MachineID "
                          "WHERE MachineName = ?"),
                      {m->text(0)}) > 0)
                machine = m;
        QVERIFY(machine);
        QVERIFY(focus(machine));
        const qint64 expected = count(
            QStringLiteral("SELECT count(*) FROM Events JOIN Machines ON Machines.ID = Events.MachineID "
                           "WHERE MachineName = ?"),
            {machine->text(0)});
        // The grid's row count, the status text and the single bound parameter must all match the
        // focused machine's name and event count.
        QCOMPARE(grid().recordCount(), expected);
        QCOMPARE(m_form->EventCountPane()->text(), QStringLiteral("Showing %1 Events...").arg(expected));
        QCOMPARE(m_form->RightPages()->currentWidget(), &data());
        QVERIFY(data().lcFilters()->isEnabled());
        QVERIFY(data().spRefreshFilter()->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(grid().params(), QVariantList{machine->text(0)});

        // Oldest first: by date, then time.
        QTRY_VERIFY(!grid().model()->record(0).isEmpty());
        const QVariantMap first = grid().model()->record(0);
        // The first row must equal the smallest date-and-time string for the machine. The grid's
        // values are formatted as an ISO date and an HH:mm:ss time so that the two strings can
        // match.
        QSqlQuery oldest(m_session->database());
        QVERIFY(oldest.exec(
                    QStringLiteral("SELECT min(GeneratedDate || ' ' || GeneratedTime) FROM Events "
                                   "JOIN Machines ON Machines.ID = Events.MachineID WHERE MachineName = '%1'")
                        .arg(machine->text(0))) &&
                oldest.next());
        QCOMPARE(
            first.value(QStringLiteral("GeneratedDate")).toDate().toString(Qt::ISODate) + QLatin1Char(' ') +
                first.value(QStringLiteral("GeneratedTime")).toTime().toString(QStringLiteral("HH:mm:ss")),
            oldest.value(0).toString());

        // Found by object name. Report and export need rows, while report-selected also needs a
        // selected grid row.
        QAction *report = m_form->findChild<QAction *>(QStringLiteral("aiReport"));
        QAction *reportSelected = m_form->findChild<QAction *>(QStringLiteral("aiReportSelected"));
        QAction *exportButton = m_form->findChild<QAction *>(QStringLiteral("btnExport"));
        QVERIFY(report->isEnabled() && exportButton->isEnabled());
        QVERIFY(!reportSelected->isEnabled());
        grid().view()->selectRow(0);
        QTRY_VERIFY(reportSelected->isEnabled());
        // While the busy marker is set, every report, export, execute and SQL-management command
        // is off. Clearing the marker restores them.
        m_form->Scans()->setBusyMarker(true); // no report while a scan runs
        QVERIFY(!report->isEnabled() && !reportSelected->isEnabled() && !exportButton->isEnabled());
        QVERIFY(!builder().aiExecuteSQL->isEnabled() && !builder().btnSQLManagement()->isEnabled());
        m_form->Scans()->setBusyMarker(false);
        QVERIFY(report->isEnabled() && reportSelected->isEnabled());
        guitest::screenshot(*m_form, QStringLiteral("main_window_data_tab"));

        // A provider node closes the view; its commands go off with it.
        QTreeWidgetItem *provider = tree().topLevelItem(0);
        // Focuses the provider node, which starts no load, so the test waits on the grid's state
        // instead.
        focus(provider);
        QTRY_VERIFY(!grid().isOpen());
        QVERIFY(!data().lcFilters()->isEnabled());
        QVERIFY(!data().spRefreshFilter()->isEnabled());
        QVERIFY(m_form->EventCountPane()->text().isEmpty());
        QVERIFY(!report->isEnabled() && !exportButton->isEnabled());
        QVERIFY(errors.texts().isEmpty());
    }

    // A saved filter without the parameter shows the same rows whichever computer is focused.
    void aFilterWithoutTheParameterIgnoresTheComputer()
    {
        // A filter with no :MachineName parameter. The first and last computer nodes must show the
        // same sorted keys, equal in number to all events of types 1 and 2.
        guitest::CaughtErrors errors;
        m_form->Filters()->add(QStringLiteral("Errors everywhere"),
                               eventSql(QStringLiteral("Events.EventType IN (1, 2)")));
        const QList<QTreeWidgetItem *> machines = machineNodes();
        QVERIFY(focus(machines.first()));
        const QList<qint64> first = shownKeys();
        QCOMPARE(first.size(),
                 count(QStringLiteral("SELECT count(*) FROM Events WHERE EventType IN (1, 2)")));
        QVERIFY(focus(machines.last()));
        QCOMPARE(shownKeys(), first);
        QVERIFY(errors.texts().isEmpty());
    }

    // Run from the editor with a provider focused, the parameter is asked for and upper-cased; a
    // cancelled box runs nothing.
    void theParameterIsAskedForWithoutAComputerNode()
    {
        // With a provider focused there is no computer name to bind. The prompt is called once,
        // records the value it is given and returns the name in lower case, yet the grid binds it
        // in upper case.
        guitest::CaughtErrors errors;
        const QString machine = machineNodes().first()->text(0);
        focus(tree().topLevelItem(0));
        QStringList asked;
        ui::TEventDataPage::setParameterPrompt([&](QWidget *, QString &value) {
            asked << value;
            value = machine.toLower();
            return true;
        });
        builder().memSQL()->setText(eventSql(QStringLiteral("Machines.MachineName = :MachineName")));
        QVERIFY(runAndWait([&] { builder().ExecuteSQL(); }));
        QCOMPARE(asked.size(), 1);
        QCOMPARE(grid().params(), QVariantList{machine.toUpper()});
        QCOMPARE(grid().recordCount(),
                 count(QStringLiteral(
                           "SELECT count(*) FROM Events JOIN Machines ON Machines.ID = Events.MachineID "
                           "WHERE MachineName = ?"),
                       {machine.toUpper()}));

        // A prompt that returns false makes RunEventQuery return false and leaves the view closed,
        // with no wait cursor left behind.
        ui::TEventDataPage::setParameterPrompt([](QWidget *, QString &) { return false; });
        QVERIFY(!data().RunEventQuery(eventSql(QStringLiteral("Machines.MachineName = :machinename"))));
        QVERIFY(!grid().isOpen());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(errors.texts().isEmpty());
    }

    // A query without a required field, or one that would write, fails through the error handler
    // and leaves the view closed and usable; nothing is written.
    void badQueriesFailAndLeaveTheWindowUsable_data()
    {
        // error is a substring the one caught message must contain. The two write cases leave it
        // empty, which any text contains, so for them only the single error is checked.
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("error");
        QString noSid = eventSql();
        // Drops UserSID from the select list, so a required field is missing.
        noSid.replace(QStringLiteral(", Events.UserSID"), QString());
        QTest::newRow("no UserSID") << noSid << QStringLiteral("Field 'UserSID' not found");
        QTest::newRow("delete") << QStringLiteral("DELETE FROM Events") << QString();
        // A valid SELECT followed by a DELETE. The event count checked after the run shows the
        // second statement wrote nothing.
        QTest::newRow("two statements") << eventSql() + QStringLiteral("; DELETE FROM Events") << QString();
        QTest::newRow("missing table")
            << QStringLiteral("SELECT * FROM NoSuchTable") << QStringLiteral("no such table");
    }
    void badQueriesFailAndLeaveTheWindowUsable()
    {
        QFETCH(QString, sql);
        QFETCH(QString, error);
        guitest::CaughtErrors errors;
        const qint64 events = count(QStringLiteral("SELECT count(*) FROM Events"));
        // runAndWait is false when failed fired, or when nothing arrived within the timeout.
        QVERIFY(!runAndWait([&] { data().RunEventQuery(sql); }));
        // Waits until exactly one error has been caught.
        QTRY_COMPARE(errors.texts().size(), 1);
        QVERIFY2(errors.texts().first().contains(error), qPrintable(errors.texts().first()));
        QVERIFY(!grid().isOpen());
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(m_form->EventCountPane()->text().isEmpty());
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Events")), events);
        // Usable: a good query runs next.
        QVERIFY(runAndWait([&] { data().RunEventQuery(eventSql()); }));
        QCOMPARE(grid().recordCount(), events);
    }

    // The save dialog: a description taken in another letter case is refused and the dialog
    // stays; a long one is cut to 120 characters; both lists show the new filter.
    void savingSqlRefusesTakenDescriptionsAndCutsLongOnes()
    {
        // "errors" is saved first, so "Errors", which differs only in letter case, must be
        // refused. The message's handler is registered inside the dialog handler, so it catches
        // the window that the OK click opens.
        guitest::CaughtErrors errors;
        m_form->Filters()->add(QStringLiteral("errors"), eventSql());
        builder().memSQL()->setText(eventSql(QStringLiteral("Events.EventType = 1")));
        QStringList captions;
        // 130 characters, which must be stored as 120.
        const QString longText = QString(130, QLatin1Char('d'));
        guitest::onModal([&](QDialog *dialog) {
            auto *save = qobject_cast<ui::TMachineSaveSQLToDatabase *>(dialog);
            QVERIFY(save);
            QCOMPARE(save->windowTitle(), QStringLiteral("Save SQL"));
            QVERIFY(save->Description()->hasFocus() || save->focusWidget() == save->Description());
            save->Description()->setText(QStringLiteral("Errors"));
            answerCustomWindow(&captions, "btnOK");
            save->btOK()->click(); // refused: the message shows, the dialog stays
            QVERIFY(save->isVisible());
            save->Description()->setText(longText);
            save->btOK()->click();
        });
        builder().SaveSQLToDatabase();
        QCOMPARE(captions, QStringList{QStringLiteral("Description Exists")});
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Filters")), 2);
        // Only the long description starts with "ddd", so the query returns exactly one length.
        QCOMPARE(
            count(QStringLiteral("SELECT length(Description) FROM Filters WHERE Description LIKE 'ddd%'")),
            120);
        QCOMPARE(data().lcFilters()->count(), 2);
        QCOMPARE(builder().grdFilters()->model()->rowCount(), 2);
        QVERIFY(errors.texts().isEmpty());

        // An empty description is refused by the table's rule, and the dialog stays for another try.
        guitest::onModal([&](QDialog *dialog) {
            auto *save = qobject_cast<ui::TMachineSaveSQLToDatabase *>(dialog);
            save->Description()->setText(QStringLiteral("   "));
            save->btOK()->click();
            QVERIFY(save->isVisible());
            save->reject();
        });
        builder().SaveSQLToDatabase();
        QCOMPARE(errors.texts().size(), 1);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Filters")), 2);
    }

    // "Clear All" empties the table and both lists; "Delete Selected" only the current row.
    void deletingSavedFilters()
    {
        // Row 1 of the grid is filter B, the only one removed by Delete Selected. Both
        // confirmation windows are answered Yes, and their captions are recorded in order.
        guitest::CaughtErrors errors;
        m_form->Filters()->add(QStringLiteral("A"), eventSql());
        m_form->Filters()->add(QStringLiteral("B"), eventSql());
        m_form->Filters()->add(QStringLiteral("C"), eventSql());
        builder().grdFilters()->setCurrentIndex(builder().grdFilters()->model()->index(1, 0));
        QStringList captions;
        answerCustomWindow(&captions, "btnYes");
        builder().aiDeleteSelected->trigger();
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Filters WHERE Description = 'B'")), 0);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Filters")), 2);
        answerCustomWindow(&captions, "btnYes");
        builder().aiClearAll->trigger();
        QCOMPARE(captions,
                 (QStringList{QStringLiteral("Delete SQL Data"), QStringLiteral("Delete All SQL Data")}));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Filters")), 0);
        QCOMPARE(data().lcFilters()->count(), 0);
        QCOMPARE(builder().grdFilters()->model()->rowCount(), 0);
        QVERIFY(errors.texts().isEmpty());
    }

    // Leaving "SQL" with a statement the builder cannot show keeps the tab with the error's token
    // selected; once it is mended the tab changes.
    void leavingTheEditorNeedsSqlTheBuilderCanShow()
    {
        // The editor is marked modified so that leaving the tab checks the text. "FRM" is the
        // token that the parse error must select.
        guitest::CaughtErrors errors;
        m_form->RightPages()->setCurrentWidget(&builder());
        QVERIFY(builder().lvTables()->topLevelItemCount() > 0);
        builder().Pages()->setCurrentWidget(builder().tsSQL());
        builder().memSQL()->setText(QStringLiteral("SELECT Events.ID FRM Events"));
        builder().memSQL()->setModified(true);
        QStringList captions;
        answerCustomWindow(&captions, "btnOK");
        // The tab switch is refused: the page stays on SQL, an "Error Message" window shows, and
        // the text stays modified.
        builder().Pages()->setCurrentWidget(builder().tsBuilder());
        QCOMPARE(builder().Pages()->currentWidget(), builder().tsSQL());
        QCOMPARE(captions, QStringList{QStringLiteral("Error Message")});
        const auto [start, length] = builder().memSQL()->selectedCharacters();
        QCOMPARE(builder().memSQL()->text().mid(start, length), QStringLiteral("FRM"));
        QVERIFY(builder().memSQL()->isModified());
        guitest::screenshot(*m_form, QStringLiteral("main_window_sql_parse_error"));

        // With valid SQL the switch goes through and the modified flag is cleared. The page is set
        // back to the available-SQL tab so the next test starts there.
        builder().memSQL()->setText(QStringLiteral("SELECT Events.ID FROM Events"));
        builder().memSQL()->setModified(true);
        builder().Pages()->setCurrentWidget(builder().tsBuilder());
        QCOMPARE(builder().Pages()->currentWidget(), builder().tsBuilder());
        QVERIFY(!builder().memSQL()->isModified());
        QVERIFY(errors.texts().isEmpty());
        builder().Pages()->setCurrentWidget(builder().tsAvailableSQL());
    }

    // A saved filter loaded into the builder comes back as the builder writes it; run from the
    // builder tab, the diagram as it stands runs.
    void loadingAFilterIntoTheBuilder()
    {
        guitest::CaughtErrors errors;
        m_form->RightPages()->setCurrentWidget(&builder());
        // Saves the built-in filter, which has a :MachineName parameter, as the only row, so index
        // 0 selects it.
        m_form->Filters()->add(QStringLiteral("Built in"), ui::TEventDataPage::builtInFilterSql());
        builder().grdFilters()->setCurrentIndex(builder().grdFilters()->model()->index(0, 0));
        builder().aiLoadInQueryBuilder->trigger();
        // Loading switches to the builder tab and replaces the editor text with the builder's own
        // SQL, which keeps the parameter.
        QCOMPARE(builder().Pages()->currentWidget(), builder().tsBuilder());
        const QString generated = builder().QueryBuilder()->sql();
        QCOMPARE(builder().memSQL()->text(), generated);
        QVERIFY(store::sqlHasParameter(generated, QStringLiteral("MachineName")));
        guitest::screenshot(*m_form, QStringLiteral("main_window_filter_builder"));

        const QString machine = machineNodes().first()->text(0);
        // A provider node is focused, so running asks the prompt, which supplies the first
        // machine's name.
        focus(tree().topLevelItem(0));
        ui::TEventDataPage::setParameterPrompt([&](QWidget *, QString &value) {
            value = machine;
            return true;
        });
        m_form->RightPages()->setCurrentWidget(&builder());
        // Running from the builder tab runs the diagram, switches to the data page and shows only
        // that machine's events.
        QVERIFY(runAndWait([&] { builder().btnExecuteSQL()->click(); }));
        QCOMPARE(m_form->RightPages()->currentWidget(), &data());
        QCOMPARE(grid().recordCount(),
                 count(QStringLiteral(
                           "SELECT count(*) FROM Events JOIN Machines ON Machines.ID = Events.MachineID "
                           "WHERE MachineName = ?"),
                       {machine}));
        QVERIFY(errors.texts().isEmpty());
        builder().Pages()->setCurrentWidget(builder().tsAvailableSQL());
    }

    // SQL files: saved and opened again; a file that is not text, or too big, is refused with a
    // message and the editor keeps its text; an empty editor cannot be saved or run.
    void sqlFiles()
    {
        guitest::CaughtErrors errors;
        const QString path = m_files.filePath(QStringLiteral("events"));
        // The inner lambda is called at once because QCOMPARE returns from the function it is in.
        // This way a failed compare leaves only the inner lambda, and the chooser still returns a
        // path.
        ui::TFilterBuilderPage::setFileChooser([&](QWidget *, bool, const QString &folder) {
            [&] { QCOMPARE(folder, ui::TFilterBuilderPage::sqlFolder()); }();
            return path;
        });
        const QString sql = QStringLiteral("SELECT Events.ID FROM Events");
        builder().memSQL()->setText(sql);
        builder().SaveSQLFile();
        // The chooser returns a path with no extension, and the saved file is found with ".sql"
        // added.
        QFile saved(path + QStringLiteral(".sql"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(saved.readAll()), sql);

        ui::TFilterBuilderPage::setFileChooser(
            [&](QWidget *, bool, const QString &) { return path + ".sql"; });
        // After opening, the editor holds the builder's regenerated SQL. It is compared with
        // whitespace simplified, since the layout may differ from the saved text.
        builder().memSQL()->clear();
        builder().aiOpenSQLFile->trigger();
        QCOMPARE(builder().memSQL()->text().simplified(), builder().QueryBuilder()->sql().simplified());
        QVERIFY(builder().memSQL()->text().contains(QStringLiteral("Events.ID")));

        QFile binary(m_files.filePath(QStringLiteral("binary.sql")));
        QVERIFY(binary.open(QIODevice::WriteOnly));
        // A file with non-text bytes, and a file one byte past kMaxSqlFileBytes. Each must be
        // refused with the editor's text unchanged.
        binary.write(QByteArray("SELECT \0\xff\xfe", 10));
        binary.close();
        QFile huge(m_files.filePath(QStringLiteral("huge.sql")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        huge.resize(ui::TFilterBuilderPage::kMaxSqlFileBytes + 1);
        huge.close();
        for (const QString &bad : {binary.fileName(), huge.fileName()}) {
            ui::TFilterBuilderPage::setFileChooser([bad](QWidget *, bool, const QString &) { return bad; });
            const QString before = builder().memSQL()->text();
            builder().aiOpenSQLFile->trigger();
            QCOMPARE(builder().memSQL()->text(), before);
        }
        // Two errors in the order tried: "not a text file" for the first file, "is not loaded" for
        // the oversized one.
        QCOMPARE(errors.texts().size(), 2);
        QVERIFY(errors.texts().at(0).contains(QStringLiteral("not a text file")));
        QVERIFY(errors.texts().at(1).contains(QStringLiteral("is not loaded")));

        // With an empty editor, running shows "Assign SQL Code" and saving shows "Missing SQL
        // Data". Each window is answered OK through its own handler.
        builder().memSQL()->clear();
        QStringList captions;
        answerCustomWindow(&captions, "btnOK");
        builder().ExecuteSQL();
        answerCustomWindow(&captions, "btnOK");
        builder().SaveSQLFile();
        QCOMPARE(captions,
                 (QStringList{QStringLiteral("Assign SQL Code"), QStringLiteral("Missing SQL Data")}));
    }

    // The table list leaves out "control" and "Options"; a double-click adds the table to the
    // builder and puts its SQL into the editor; only table drags are accepted by the builder.
    void tablesGoIntoTheBuilder()
    {
        guitest::CaughtErrors errors;
        m_form->RightPages()->setCurrentWidget(&builder());
        QStringList tables;
        for (int i = 0; i < builder().lvTables()->topLevelItemCount(); ++i)
            tables << builder().lvTables()->topLevelItem(i)->text(0);
        // The table list must contain Events, leave out Options and control in any letter case,
        // and already be sorted without regard to case.
        QVERIFY2(tables.contains(QStringLiteral("Events")), qPrintable(tables.join(u',')));
        QVERIFY(!tables.contains(QStringLiteral("Options"), Qt::CaseInsensitive));
        QVERIFY(!tables.contains(QStringLiteral("control"), Qt::CaseInsensitive));
        QStringList sorted = tables;
        sorted.sort(Qt::CaseInsensitive);
        QCOMPARE(tables, sorted);

        // The builder is cleared first, so a non-empty builder afterwards proves the double-click
        // added the table.
        builder().QueryBuilder()->clear();
        const int row = int(tables.indexOf(QStringLiteral("EventLogs")));
        QTreeWidgetItem *item = builder().lvTables()->topLevelItem(row);
        builder().lvTables()->setCurrentItem(item);
        // Emits the list's double-click signal directly instead of clicking, so the slot connected
        // to it runs without mouse positioning.
        Q_EMIT builder().lvTables()->itemDoubleClicked(item, 0);
        QVERIFY(builder().memSQL()->text().contains(QStringLiteral("EventLogs")));
        QVERIFY(!builder().QueryBuilder()->isEmpty());
        QVERIFY(errors.texts().isEmpty());
        builder().Pages()->setCurrentWidget(builder().tsAvailableSQL());
    }
};

QTEST_MAIN(TstEventView)
#include "tst_EventView.moc"
