// The base windows: the shared per-user preferences and the RegIni_Path error, AfterShow after each
// showing, the dialog frame and Execute, the record inspector's OK/Cancel/Esc rules over a store
// table, and the grid window's delete of a selection with rows gone meanwhile.
#include "GuiFixture.h"

#include "foundation/Exception.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/Inspector.h"
#include "foundation/gui/MessageDlg.h"
#include "store/SessionDM.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

using namespace quorvex;
using namespace quorvex::gui;

namespace {

// Counts AfterShow calls and records whether the window was already visible when the hook ran.
class CountingForm : public TZulBaseForm
{
public:
    int afterShows = 0;
    bool paintedBeforeAfterShow = false;

protected:
    void AfterShow() override
    {
        ++afterShows;
        paintedBeforeAfterShow = isVisible();
    }
};

class LogInspector : public TZulBaseInspectorForm
{
public:
    // The four rows fall into two categories, "Event Log" and "Order", which gives the two
    // top-level items checked in inspectorRowsAndOkState. The ID row, marked with the trailing
    // true, proves read-only there: it is not editable and setting it throws.
    LogInspector(QWidget *owner, store::Table *table)
        : TZulBaseInspectorForm(owner)
    {
        setHeader(tr("Event Log"), tr("Event Log Properties"), tr("Name of the log and whether it is read"));
        setDataSource(
            table,
            {
                {tr("Event Log"), QStringLiteral("ID"), tr("ID"), InspectorRow::Editor::Spin, true},
                {tr("Event Log"), QStringLiteral("LogName"), tr("Log Name")},
                {tr("Event Log"), QStringLiteral("isActive"), tr("Active"), InspectorRow::Editor::Check},
                {tr("Order"), QStringLiteral("SortOrder"), tr("Sort Order"), InspectorRow::Editor::Spin},
            });
    }
};

// Runs action on the modal dialog once its loop is running.
void whenModal(std::function<void(QWidget *)> action)
{
    // A zero-delay timer runs only once the event loop turns, which here is the nested loop of
    // Execute. The action therefore finds the modal dialog that Execute has shown; called
    // directly, it would run before the dialog exists.
    QTimer::singleShot(0, [action] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        action(modal);
    });
}

class GridWithConfirm : public TZulBaseGridForm
{
public:
    // The pairs recorded so far, which gridInsertSelectsTheNewRowAndEnterEdits reads back as
    // {true, -1} for Insert and {false, -1} for Return.
    QList<std::pair<bool, int>> edits; // the arguments of each EditRecord

protected:
    // Always confirming skips the message dialog, so a Delete key press deletes at once.
    bool ConfirmDelete() override { return true; }
    // Only an insert changes data: it appends and posts a row named "Inserted Log" and reports
    // success. An edit is just recorded and returns false.
    bool EditRecord(bool insert, int spare) override
    {
        edits.append({insert, spare});
        if (!insert)
            return false;
        DataSource()->append();
        DataSource()->setValue(QStringLiteral("LogName"), QStringLiteral("Inserted Log"));
        DataSource()->post();
        return true;
    }
};

} // namespace

class TstBaseForms : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // One session over the database in the private home directory is opened in initTestCase and
    // shared by every test.
    std::unique_ptr<store::TSessionDM> m_session;
    // The first base window stays alive for the whole run, because later dialogs are owned by it
    // and share its preferences. It is freed in cleanupTestCase.
    std::unique_ptr<TZulBaseForm> m_main;

    // Counting through SQL reads the stored rows, independent of any table object's current state.
    qint64 logCount() { return m_session->QueryInteger(QStringLiteral("SELECT count(*) FROM EventLogs")); }

private Q_SLOTS:
    void initTestCase()
    {
        m_session = std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface,
                                                        m_home.filePath(QStringLiteral("Data/Quorvex.db")));
        m_session->OpenDatabase();
        m_session->OpenTables();
    }
    void cleanupTestCase() { m_main.reset(); }

    // Must run first: no main window exists yet.
    void preferencesAreSharedFromTheMainWindow()
    {
        // With RegIni_Path empty, constructing the first window must throw.
        RegIni_Path.clear();
        try {
            TZulBaseForm first;
            QFAIL("a first window was made without RegIni_Path");
        } catch (const Exception &error) {
            QCOMPARE(error.message(),
                     QStringLiteral("You need to Assign the value of RegIni_Path in the project file"));
        }
        // Once set, the first window becomes the application main form. The dialog and QMainWindow
        // kinds made afterwards return the very same preferences object.
        RegIni_Path = QStringLiteral("Software\\");
        m_main = std::make_unique<TZulBaseForm>();
        QCOMPARE(TZulBaseForm::applicationMainForm(), static_cast<QWidget *>(m_main.get()));
        TZulBaseDialogForm dialog(m_main.get());
        QCOMPARE(&dialog.UserPrefs(), &m_main->UserPrefs());
        ZulMainWindow mainWindowKind; // the QMainWindow based windows share the same object
        QCOMPARE(&mainWindowKind.UserPrefs(), &m_main->UserPrefs());
        QVERIFY(m_main->UserPrefs().fileName().endsWith(QStringLiteral("/Software/tst_BaseForms.ini")));
    }

    void afterShowRunsAfterEveryShowing()
    {
        CountingForm form;
        form.show();
        QCOMPARE(form.afterShows, 0); // not inside show(): once the showing's events are handled
        QTRY_COMPARE(form.afterShows, 1);
        QVERIFY(form.paintedBeforeAfterShow);
        form.hide();
        form.show();
        QTRY_COMPARE(form.afterShows, 2);
    }

    void dialogFrameAndExecute()
    {
        TZulBaseDialogForm dialog(m_main.get());
        dialog.setHeader(QStringLiteral("Add Domain"), QStringLiteral("New Domain"),
                         QStringLiteral("Type its name"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Domain"));
        // The header height and button size are fixed values the test pins down.
        QCOMPARE(dialog.header()->height(), 57);
        QCOMPARE(dialog.header()->lblTop()->text(), QStringLiteral("New Domain"));
        QVERIFY(dialog.header()->lblTop()->font().bold());
        QCOMPARE(dialog.btOK()->size(), QSize(75, 22));
        QCOMPARE(dialog.btCancel()->text(), QStringLiteral("Cancel"));
        QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
        dialog.show();
        guitest::screenshot(dialog, QStringLiteral("dialog"));

        whenModal([](QWidget *modal) { modal->findChild<QPushButton *>(QStringLiteral("btOK"))->click(); });
        // Execute creates a dialog of the given type under the owner, runs it modally and returns
        // true for OK and false for Cancel.
        QVERIFY(TZulBaseDialogForm::Execute<TZulBaseDialogForm>(m_main.get()));
        whenModal(
            [](QWidget *modal) { modal->findChild<QPushButton *>(QStringLiteral("btCancel"))->click(); });
        QVERIFY(!TZulBaseDialogForm::Execute<TZulBaseDialogForm>(m_main.get()));
    }

    void inspectorAppendLeavesNoRowWhenCancelled_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Esc") << true;
    }
    void inspectorAppendLeavesNoRowWhenCancelled()
    {
        QFETCH(bool, byEscape);
        // Each test opens its own table object on EventLogs, so cursor and state do not carry
        // over.
        auto table = m_session->newTable(QStringLiteral("EventLogs"));
        table->open();
        const qint64 before = logCount();
        whenModal([byEscape](QWidget *modal) {
            // The cast relies on the active modal widget being the LogInspector that Execute
            // created.
            auto *dialog = static_cast<LogInspector *>(modal);
            dialog->Inspector()->setFieldValue(QStringLiteral("LogName"),
                                               QStringLiteral("Directory Service"));
            QVERIFY(dialog->btOK()->isEnabled());
            if (byEscape)
                QTest::keyClick(dialog->Inspector(), Qt::Key_Escape);
            else
                dialog->btCancel()->click();
        });
        // A second argument of true makes Execute append a record. Cancel or Escape cancels the
        // append, leaving the table in Browse and the count unchanged.
        QVERIFY(!TZulBaseInspectorForm::Execute<LogInspector>(m_main.get(), true, table.get()));
        QCOMPARE(table->state(), store::Table::State::Browse);
        QCOMPARE(logCount(), before);
    }

    void inspectorOkPostsThroughTheTableRules()
    {
        auto table = m_session->newTable(QStringLiteral("EventLogs"));
        table->open();
        const qint64 before = logCount();
        whenModal([](QWidget *modal) {
            auto *dialog = static_cast<LogInspector *>(modal);
            dialog->Inspector()->setFieldValue(QStringLiteral("LogName"), QStringLiteral("DNS Server"));
            dialog->btOK()->click();
        });
        QVERIFY(TZulBaseInspectorForm::Execute<LogInspector>(m_main.get(), true, table.get()));
        QCOMPARE(logCount(), before + 1);
        QCOMPARE(table->value(QStringLiteral("LogName")).toString(), QStringLiteral("DNS Server"));
        // A positive ID shows the table's new-row rule ran during post.
        QVERIFY(table->value(QStringLiteral("ID")).toInt() > 0); // set by the new-row rule
    }

    void inspectorRowsAndOkState()
    {
        auto table = m_session->newTable(QStringLiteral("EventLogs"));
        table->open();
        LogInspector dialog(m_main.get(), table.get());
        dialog.resize(410, 274);
        dialog.show();
        // OK stays disabled until a field is changed; setting SortOrder below enables it.
        QVERIFY(!dialog.btOK()->isEnabled()); // an untouched record cannot be confirmed
        PropertyInspector *inspector = dialog.Inspector();
        QCOMPARE(inspector->topLevelItemCount(), 2);
        QTreeWidgetItem *id = inspector->itemOf(QStringLiteral("ID"));
        QTreeWidgetItem *name = inspector->itemOf(QStringLiteral("LogName"));
        QVERIFY(!(id->flags() & Qt::ItemIsEditable));
        QCOMPARE(id->background(1).color(), inspector->palette().color(QPalette::Button));
        QCOMPARE(name->background(1).color(), inspector->palette().color(QPalette::Base));
        // Without Execute no row is appended, so the values shown come from the table's current
        // row.
        QCOMPARE(name->text(1), QStringLiteral("Application"));
        QCOMPARE(inspector->itemOf(QStringLiteral("isActive"))->text(1), QStringLiteral("False"));
        guitest::screenshot(dialog, QStringLiteral("inspector"));

        // Errors are collected here rather than shown, so the failed post below can be counted.
        guitest::CaughtErrors errors;
        inspector->setFieldValue(QStringLiteral("SortOrder"), 7);
        QVERIFY(dialog.btOK()->isEnabled());
        // Setting the read-only ID row throws, and OK stays as it was.
        QVERIFY_THROWS_EXCEPTION(Exception, inspector->setFieldValue(QStringLiteral("ID"), 99));
        // A failing post (a log name another row has) is reported and the dialog stays in edit.
        inspector->setFieldValue(QStringLiteral("LogName"), QStringLiteral("System"));
        dialog.btOK()->click();
        QCOMPARE(errors.texts().size(), 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(table->state(), store::Table::State::Edit);
        dialog.btCancel()->click();
        QCOMPARE(table->state(), store::Table::State::Browse);
    }

    void gridDeleteSkipsRowsGoneMeanwhile()
    {
        auto table = m_session->newTable(QStringLiteral("EventLogs"));
        table->open();
        // Four rows are added so one stays unselected, showing the delete touches only the
        // selection.
        for (const char *name : {"Grid One", "Grid Two", "Grid Three", "Grid Four"}) {
            table->append();
            table->setValue(QStringLiteral("LogName"), QString::fromLatin1(name));
            table->post();
        }
        GridWithConfirm grid;
        grid.setDataSource(table.get(), {QStringLiteral("LogName"), QStringLiteral("SortOrder")});
        grid.show();
        TableRowsModel &model = *grid.rowsModel();
        auto rowOf = [&model](const char *name) {
            for (int r = 0; r < model.rowCount(); ++r)
                if (model.index(r, 0).data().toString() == QLatin1String(name))
                    return r;
            return -1;
        };
        QItemSelectionModel *selection = grid.Grid()->selectionModel();
        selection->clearSelection();
        // Rows are found by name because their order in the model is not assumed.
        for (const char *name : {"Grid One", "Grid Two", "Grid Three"})
            selection->select(model.index(rowOf(name), 0),
                              QItemSelectionModel::Select | QItemSelectionModel::Rows);

        // Another connection deletes one of the selected rows after the grid read them.
        store::TSessionDM other(store::TSessionDM::Instance::UserInterface,
                                m_home.filePath(QStringLiteral("Data/Quorvex.db")));
        other.OpenDatabase();
        // ExecSQL returns the number of affected rows, so 1 confirms the second connection removed
        // Grid Two.
        QCOMPARE(other.ExecSQL(QStringLiteral("DELETE FROM EventLogs WHERE LogName = ?"),
                               {QStringLiteral("Grid Two")}),
                 1);

        guitest::CaughtErrors errors;
        // The Delete key deletes the selected rows. The missing Grid Two is passed over without a
        // reported error, leaving only Grid Four among the 'Grid %' rows.
        QTest::keyClick(grid.Grid(), Qt::Key_Delete);
        QVERIFY(errors.texts().isEmpty());
        QCOMPARE(rowOf("Grid One"), -1);
        QCOMPARE(rowOf("Grid Three"), -1);
        QVERIFY(rowOf("Grid Four") >= 0);
        QCOMPARE(m_session->QueryInteger(
                     QStringLiteral("SELECT count(*) FROM EventLogs WHERE LogName LIKE 'Grid %'")),
                 1);
        guitest::screenshot(grid, QStringLiteral("grid"));
    }

    // The base window asks through the message dialog, without a remembered answer; No keeps the row.
    void gridDeleteAsksFirst()
    {
        auto table = m_session->newTable(QStringLiteral("EventLogs"));
        table->open();
        table->append();
        table->setValue(QStringLiteral("LogName"), QStringLiteral("Asked Log"));
        table->post();
        TZulBaseGridForm grid;
        grid.setDataSource(table.get(), {QStringLiteral("LogName")});
        grid.show();
        const auto askedLogs = [this] {
            return m_session->QueryInteger(
                QStringLiteral("SELECT count(*) FROM EventLogs WHERE LogName = 'Asked Log'"));
        };
        QStringList asked;
        TModalResult answer = mrNo;
        TZulMsgDialog::setShownHook([&](TZulMsgDialog &dialog) {
            // Records the dialog's base caption and the fourth CRLF-separated line of its copied
            // text, where the question appears.
            asked << dialog.baseCaption() + QLatin1Char('|') +
                         dialog.copyText().split(QStringLiteral("\r\n")).at(3);
            QVERIFY(!dialog.saveResponseBox());
            dialog.button(answer)->click();
        });
        // The first press answers No, so the row stays and the count is 1. The second answers Yes,
        // so the row is gone and the count is 0.
        for (const TModalResult given : {mrNo, mrYes}) {
            answer = given;
            QTest::keyClick(grid.Grid(), Qt::Key_Delete);
            QCOMPARE(askedLogs(), given == mrNo ? 1 : 0);
        }
        // Clearing the hook keeps the No/Yes answers from reaching message dialogs in later tests.
        TZulMsgDialog::setShownHook({});
        QCOMPARE(asked,
                 QStringList(2, QStringLiteral("Delete Record(s)!|Continue deleting selected Record(s)?")));
    }

    void gridInsertSelectsTheNewRowAndEnterEdits()
    {
        auto table = m_session->newTable(QStringLiteral("EventLogs"));
        GridWithConfirm grid;
        grid.setDataSource(table.get(), {QStringLiteral("LogName")});
        grid.show();
        // Insert calls EditRecord(true, -1), and the posted row becomes the current and only
        // selected row. Return then calls EditRecord(false, -1).
        QTest::keyClick(grid.Grid(), Qt::Key_Insert);
        QCOMPARE(grid.Grid()->currentIndex().data().toString(), QStringLiteral("Inserted Log"));
        QCOMPARE(grid.Grid()->selectionModel()->selectedRows().size(), 1);
        QTest::keyClick(grid.Grid(), Qt::Key_Return);
        QCOMPARE(grid.edits, (QList<std::pair<bool, int>>{{true, -1}, {false, -1}}));
    }

    void gridActionStates()
    {
        GridWithConfirm grid;
        // Insert stays disabled until a data source is set. After that, Edit and Delete still need
        // a row to act on.
        QVERIFY(!grid.aiDataSetInsert->isEnabled());
        auto table = m_session->newTable(QStringLiteral("Filters"));
        grid.setDataSource(table.get(), {QStringLiteral("Description")});
        QVERIFY(grid.aiDataSetInsert->isEnabled());
        QVERIFY(!grid.aiDataSetEdit->isEnabled()); // no rows
        QVERIFY(!grid.aiDataSetDelete->isEnabled());
        QCOMPARE(grid.aiDataSetInsert->toolTip(), QStringLiteral("Insert a Record [INS]"));
    }
};

QTEST_MAIN(TstBaseForms)
#include "tst_BaseForms.moc"
