// The add-computers dialog: its actions and their enable rules, the row dialog (upper-case name,
// required name, an untouched or cancelled new row leaving nothing), the adding to Machines
// (names stored under any letter case skipped, list duplicates, stored order), the machine list
// file through Export and Import, and OK ending a cell being edited.
#include "DialogFixture.h"

#include "discovery/gui/AddMachinesDetailForm.h"
#include "discovery/gui/AddMachinesForm.h"
#include "foundation/LogZul.h"

#include <QAction>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

using namespace quorvex;
using namespace quorvex::gui;
using namespace dialogtest;

namespace {

// Machine names in the list's own row order, which is not the grid's sorted order.
QStringList namesOf(MemTable &list)
{
    QStringList names;
    for (const MemTable::Row &row : list.rows())
        names << row.machineName;
    return names;
}

// The states of Insert, Edit, Delete, Import and Export as "IEDie" letters (a dash when disabled).
QString actionStates(const TAddMachinesForm &dialog)
{
    QString states;
    // For example, with only Insert and Import enabled the result is "I--i-".
    const std::pair<QAction *, char> actions[] = {{dialog.aiDataSetInsert, 'I'},
                                                  {dialog.aiDataSetEdit, 'E'},
                                                  {dialog.aiDataSetDelete, 'D'},
                                                  {dialog.aiImport, 'i'},
                                                  {dialog.aiExport, 'e'}};
    for (const auto &[action, letter] : actions)
        states += action->isEnabled() ? QLatin1Char(letter) : QLatin1Char('-');
    return states;
}

// The cell editor a view shows; editors closed before are only hidden until deleted.
QLineEdit *openEditor(QAbstractItemView *view)
{
    // Takes the first visible editor in the viewport; it returns nullptr when none is open.
    for (QLineEdit *edit : view->viewport()->findChildren<QLineEdit *>())
        if (edit->isVisible())
            return edit;
    return nullptr;
}

// Opens the inspector's editor of a field, types text and leaves the row, which commits it;
// returns what the editor showed.
QString typeIntoInspector(TAddMachinesDetailForm *detail, const QString &field, const QString &text)
{
    // Column 1 holds the value. Typing goes through key events, so the editor's own input
    // handling, such as upper-casing, applies; the text is read before leaving the row.
    PropertyInspector *inspector = detail->Inspector();
    QTreeWidgetItem *item = inspector->itemOf(field);
    inspector->setCurrentItem(item, 1);
    inspector->editItem(item, 1);
    QLineEdit *edit = openEditor(inspector);
    // Returning text instead of nullptr lets a QCOMPARE report the failure instead of crashing.
    if (!edit)
        return QStringLiteral("(no editor)");
    typeText(edit, text);
    const QString shown = edit->text();
    inspector->setCurrentItem(inspector->topLevelItem(0)); // leaving the row commits its editor
    return shown;
}

// Quotes, commas, percent signs, CR/LF, a NUL character, non-ASCII letters and an empty
// description test the file round trip. The ids are 0 here, and the import test sets the ids it
// expects.
const QList<MemTable::Row> kTrickyRows{
    {0, QStringLiteral("SRV-01"), QStringLiteral("100% \"quoted\", with, commas")},
    {0, QStringLiteral("WS\u00c9"),
     QStringLiteral("two\r\nlines\nand %n %c %0 and ") + QChar(0) + QChar('%')},
    {0, QStringLiteral("ALPHA"), QString()},
};

} // namespace

class TstAddMachinesForm : public QObject
{
    Q_OBJECT

    DialogFixture m_fixture;
    // Every request the replaced file chooser received, cleared before each test.
    QList<TAddMachinesForm::FileRequest> m_requests;
    // The path the chooser returns for both Export and Import.
    QString m_chosenFile;

private Q_SLOTS:
    void initTestCase()
    {
        m_fixture.setUp();
        // The chooser is static, so it serves every dialog in the test case without a real file
        // dialog and is removed in cleanupTestCase.
        TAddMachinesForm::setFileChooser([this](QWidget *, const TAddMachinesForm::FileRequest &request) {
            m_requests << request;
            return m_chosenFile;
        });
    }
    void cleanupTestCase()
    {
        TAddMachinesForm::setFileChooser({});
        m_fixture.tearDown();
    }
    void init()
    {
        // Machines is emptied before each test, so stored-row checks start from nothing.
        m_fixture.clearMachines();
        m_requests.clear();
    }

    void actionsFollowTheList()
    {
        TAddMachinesForm dialog(m_fixture.mainForm.get());
        dialog.prepare(*m_fixture.session);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Machine(s)"));
        // With an empty list only Insert and Import are enabled.
        QCOMPARE(actionStates(dialog), QStringLiteral("I--i-"));
        QVERIFY(dialog.btOK()->isEnabled()); // starts enabled

        // This is set before the key press, since Insert opens the row dialog modally and keyClick
        // returns only after it closes.
        whenModal([](QWidget *modal) {
            auto *detail = qobject_cast<TAddMachinesDetailForm *>(modal);
            QVERIFY(detail);
            QCOMPARE(detail->windowTitle(), QStringLiteral("Machines Detail"));
            // The lower-case name with é comes back fully upper case.
            QCOMPARE(typeIntoInspector(detail, QStringLiteral("MachineName"), QStringLiteral("pc-1\u00e9")),
                     QStringLiteral("PC-1\u00c9"));
            QCOMPARE(typeIntoInspector(detail, QStringLiteral("Description"), QStringLiteral("Lab")),
                     QStringLiteral("Lab")); // only the name is forced to upper case
            guitest::screenshot(*detail, QStringLiteral("AddMachinesDetailForm"));
            detail->btOK()->click();
        });
        dialog.Grid()->setFocus();
        QTest::keyClick(dialog.Grid(), Qt::Key_Insert);
        QCOMPARE(namesOf(dialog.memTable()), QStringList{QStringLiteral("PC-1\u00c9")});
        QCOMPARE(dialog.Grid()->currentIndex().data().toString(), QStringLiteral("PC-1\u00c9"));
        // Once there is a row, Import is disabled and Edit, Delete and Export are enabled.
        QCOMPARE(actionStates(dialog), QStringLiteral("IED-e"));
        QVERIFY(!dialog.btOK()->isEnabled()); // the domain is still empty
        dialog.cbDomain()->setEditText(QStringLiteral("CORP"));
        QVERIFY(dialog.btOK()->isEnabled());
        guitest::screenshot(dialog, QStringLiteral("AddMachinesForm"));

        // A pending edit blocks Edit; a pending new row blocks Insert.
        store::Table &table = dialog.memTable().table();
        // States are recomputed by hand after each direct table change before they are read.
        table.edit();
        dialog.updateActionStates();
        QCOMPARE(actionStates(dialog), QStringLiteral("I-D-e"));
        table.cancel();
        table.append();
        dialog.updateActionStates();
        // A pending new row disables both Insert and Edit.
        QCOMPARE(actionStates(dialog), QStringLiteral("--D-e"));
        table.cancel();
        dialog.updateActionStates();

        dialog.activateWindow(); // the offscreen platform does not give it back after the row dialog
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        dialog.Grid()->setFocus();
        // No whenModal is set, so Delete here is expected to remove the row without a modal
        // prompt.
        QTest::keyClick(dialog.Grid(), Qt::Key_Delete);
        QVERIFY(namesOf(dialog.memTable()).isEmpty());
        QCOMPARE(actionStates(dialog), QStringLiteral("I--i-"));
        QVERIFY(!dialog.btOK()->isEnabled()); // an empty list
    }

    void rowDialogKeepsOnlyAConfirmedNamedRow()
    {
        MemTable list;
        guitest::CaughtErrors errors;
        // Typed then cancelled, and untouched then OK: nothing is kept.
        whenModal([](QWidget *modal) {
            auto *detail = static_cast<TAddMachinesDetailForm *>(modal);
            detail->Inspector()->setFieldValue(QStringLiteral("MachineName"), QStringLiteral("GONE"));
            // Escape cancels even after a name was set, so Execute returns false.
            QTest::keyClick(detail->Inspector(), Qt::Key_Escape);
        });
        QVERIFY(!TAddMachinesDetailForm::Execute(m_fixture.mainForm.get(), true, list));
        whenModal([](QWidget *modal) { static_cast<TAddMachinesDetailForm *>(modal)->btOK()->click(); });
        // OK on an untouched new row returns true but adds no row.
        QVERIFY(TAddMachinesDetailForm::Execute(m_fixture.mainForm.get(), true, list));
        QCOMPARE(list.count(), 0);
        QVERIFY(errors.texts().isEmpty());

        // A description without a name is refused and the dialog stays until a name is given.
        whenModal([](QWidget *modal) {
            auto *detail = static_cast<TAddMachinesDetailForm *>(modal);
            detail->Inspector()->setFieldValue(QStringLiteral("Description"), QStringLiteral("no name"));
            detail->btOK()->click();
            QVERIFY(detail->isVisible());
            detail->Inspector()->setFieldValue(QStringLiteral("MachineName"), QStringLiteral("NAMED"));
            detail->btOK()->click();
        });
        QVERIFY(TAddMachinesDetailForm::Execute(m_fixture.mainForm.get(), true, list));
        // Only the first OK is refused, with one message; the second keeps the row, numbered 1.
        QCOMPARE(errors.texts(), QStringList{QStringLiteral("Field 'Machine' must have a value")});
        QCOMPARE(list.rows(),
                 (QList<MemTable::Row>{{1, QStringLiteral("NAMED"), QStringLiteral("no name")}}));

        // Editing the row: OK is off until something changes.
        whenModal([](QWidget *modal) {
            auto *detail = static_cast<TAddMachinesDetailForm *>(modal);
            QVERIFY(!detail->btOK()->isEnabled());
            // 130 characters go in, and the stored description is cut to kDescriptionWidth.
            detail->Inspector()->setFieldValue(QStringLiteral("Description"), QString(130, QLatin1Char('d')));
            detail->btOK()->click();
        });
        // With false the existing row is edited, and its OK starts disabled.
        QVERIFY(TAddMachinesDetailForm::Execute(m_fixture.mainForm.get(), false, list));
        QCOMPARE(list.rows().first().description.size(), MemTable::kDescriptionWidth);
    }

    void addingSkipsNamesStoredUnderAnyCase()
    {
        // These stored rows are under another provider and domain than the list is added with, yet
        // their names are still skipped.
        m_fixture.storeMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("PC1"));
        m_fixture.storeMachine(kLanMan, QStringLiteral("CORP"), QStringLiteral("CAF\u00c9"));
        MemTable list;
        // Trace: pc1 is skipped because PC1 is stored; NEW1 is added with "first"; new1 is skipped
        // as a list duplicate, so the first description wins; café matches CAFÉ; ZED and ALPHA are
        // added. New rows keep list order.
        for (const auto &[name, description] : {std::pair{"pc1", ""},
                                                {"NEW1", "first"},
                                                {"ZED", ""},
                                                {"new1", "second"},
                                                {"caf\u00e9", ""},
                                                {"ALPHA", ""}})
            list.appendRow(QString::fromUtf8(name), QString::fromUtf8(description));
        TAddMachinesForm::AddToMachines(*m_fixture.session, QStringLiteral("NetWare"), QStringLiteral("LAB"),
                                        list.rows());
        // IfNull shows that empty descriptions are stored as NULL.
        QCOMPARE(m_fixture.storedMachines(QStringLiteral("MachineName, ProviderName, DomainName, Status, "
                                                         "IfNull(Description, '-')")),
                 (QStringList{"PC1|Microsoft Windows Network|CORP|0|-",
                              "CAF\u00c9|Microsoft Windows Network|CORP|0|-", "NEW1|NetWare|LAB|0|first",
                              "ZED|NetWare|LAB|0|-", "ALPHA|NetWare|LAB|0|-"}));
    }

    void aFailedPostAddsNone()
    {
        // The database refuses one name: the list goes in together or not at all.
        m_fixture.session->ExecSQL(QStringLiteral(
            "CREATE TEMP TRIGGER refuseBad BEFORE INSERT ON Machines WHEN NEW.MachineName = 'BAD' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const QList<MemTable::Row> rows{{1, "GOOD", {}}, {2, "BAD", {}}, {3, "LATER", {}}};
        QVERIFY_THROWS_EXCEPTION(EErrorMessageException,
                                 TAddMachinesForm::AddToMachines(*m_fixture.session, kLanMan, "CORP", rows));
        m_fixture.session->ExecSQL(QStringLiteral("DROP TRIGGER refuseBad"));
        // GOOD is absent too, so the rows go in together or not at all.
        QVERIFY(m_fixture.storedMachines().isEmpty());
        // The table is back in Browse, with no pending row left to block the next append.
        QCOMPARE(m_fixture.session->tbMachines().state(), store::Table::State::Browse);
        // Once the trigger is dropped, the same rows go in, so the failed attempt left nothing in
        // the way.
        TAddMachinesForm::AddToMachines(*m_fixture.session, kLanMan, "CORP", rows); // tried again
        QCOMPARE(m_fixture.storedMachines(), (QStringList{"GOOD", "BAD", "LATER"}));
    }

    void executeAddsOnOkOnly()
    {
        whenModal([](QWidget *modal) {
            auto *dialog = qobject_cast<TAddMachinesForm *>(modal);
            QVERIFY(dialog);
            dialog->memTable().appendRow(QStringLiteral("WS9"), QString());
            // Escape closes the dialog without storing, even with a row in the list.
            QTest::keyClick(dialog->Grid(), Qt::Key_Escape);
        });
        QVERIFY(!TAddMachinesForm::Execute(m_fixture.mainForm.get(), *m_fixture.session));
        QVERIFY(m_fixture.storedMachines().isEmpty());

        whenModal([](QWidget *modal) {
            auto *dialog = static_cast<TAddMachinesForm *>(modal);
            dialog->memTable().appendRow(QStringLiteral("WS9"), QStringLiteral("desk"));
            // The domain is stored as LAB, and the provider is the LAN Manager one set up by the
            // fixture.
            dialog->cbDomain()->setEditText(QStringLiteral("lab"));
            dialog->btOK()->click();
        });
        QVERIFY(TAddMachinesForm::Execute(m_fixture.mainForm.get(), *m_fixture.session));
        QCOMPARE(
            m_fixture.storedMachines(QStringLiteral("MachineName, ProviderName, DomainName, Description")),
            QStringList{QStringLiteral("WS9|Microsoft Windows Network|LAB|desk")});
    }

    void exportThenImportGivesTheSameRows()
    {
        m_chosenFile = m_fixture.home.filePath(QStringLiteral("machines.txt"));
        {
            TAddMachinesForm dialog(m_fixture.mainForm.get());
            for (const MemTable::Row &row : kTrickyRows)
                dialog.memTable().appendRow(row.machineName, row.description);
            dialog.listChanged();
            dialog.aiExport->trigger();
        }
        QFile file(m_chosenFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file has a header row, quoted fields, doubled quotes, a doubled '%', CRLF line ends
        // and a trailing comma on each line.
        QVERIFY(
            file.readAll().startsWith("\"Machine\",\"Description\",\r\n\"SRV-01\",\"100%% \"\"quoted\"\""));

        TAddMachinesForm dialog(m_fixture.mainForm.get());
        dialog.aiImport->trigger();
        QList<MemTable::Row> expected = kTrickyRows;
        // Import numbers rows 1, 2, 3 in file order.
        for (int i = 0; i < expected.size(); ++i)
            expected[i].id = i + 1;
        QCOMPARE(dialog.memTable().rows(), expected);
        // The grid shows rows sorted by name, while memTable keeps file order.
        QCOMPARE(dialog.Grid()->model()->index(0, 0).data().toString(), QStringLiteral("ALPHA")); // sorted
        QCOMPARE(actionStates(dialog), QStringLiteral("IED-e"));

        QCOMPARE(m_requests.size(), 2);
        // The save request asks for any file; the open request filters text files and adds a txt
        // suffix.
        QVERIFY(m_requests[0].save);
        QCOMPARE(m_requests[0].filter, QStringLiteral("Any File (*)"));
        QVERIFY(!m_requests[1].save);
        QCOMPARE(m_requests[1].filter, QStringLiteral("Text Files (*.txt);;Any Files (*)"));
        QCOMPARE(m_requests[1].defaultSuffix, QStringLiteral("txt"));
        dialog.show();
        guitest::screenshot(dialog, QStringLiteral("AddMachinesForm-imported"));
    }

    void importStopsAtARowWithoutName_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("kept");
        // Header names match in any letter case. Reading stops at the third data row, which has no
        // name, so C is never read.
        QTest::newRow("third row") << QByteArray("\"machine\",\"DESCRIPTION\",\r\n\"A\",,\r\n\"B\",\"b\",\r\n"
                                                 ",\"no name\",\r\n\"C\",,\r\n")
                                   << QStringList{"A", "B"};
        // Without a Machine column, the first data row already lacks a name and nothing is kept.
        QTest::newRow("no Machine column")
            << QByteArray("\"Name\",\"Description\",\r\n\"A\",,\r\n") << QStringList();
    }
    void importStopsAtARowWithoutName()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, kept);
        m_chosenFile = m_fixture.home.filePath(QStringLiteral("broken.txt"));
        QFile out(m_chosenFile);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(file);
        out.close();
        guitest::CaughtErrors errors;
        TAddMachinesForm dialog(m_fixture.mainForm.get());
        dialog.aiImport->trigger();
        QCOMPARE(errors.texts(), QStringList{QStringLiteral("Field 'Machine' must have a value")});
        QCOMPARE(namesOf(dialog.memTable()), kept);
        QVERIFY(!dialog.memTable().isEditing()); // the refused row is not left pending
    }

    void okEndsTheCellBeingEdited()
    {
        guitest::CaughtErrors errors;
        TAddMachinesForm dialog(m_fixture.mainForm.get());
        dialog.prepare(*m_fixture.session);
        dialog.memTable().appendRow(QStringLiteral("OLD"), QString());
        dialog.listChanged();
        dialog.cbDomain()->setEditText(QStringLiteral("CORP"));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QModelIndex name = dialog.Grid()->model()->index(0, 0);
        QCOMPARE(name.data().toString(), QStringLiteral("OLD"));
        dialog.Grid()->setCurrentIndex(name);

        dialog.Grid()->edit(name);
        QLineEdit *editor = openEditor(dialog.Grid());
        QVERIFY(editor);
        // The empty text is still only in the editor; OK commits it first, so the refusal comes
        // from the empty name.
        editor->clear();
        dialog.btOK()->click(); // a cell without a name is refused and the window stays
        QCOMPARE(errors.texts(), QStringList{QStringLiteral("Field 'Machine' must have a value")});
        QVERIFY(dialog.isVisible());
        // After the refusal the list still holds OLD.
        QCOMPARE(namesOf(dialog.memTable()), QStringList{QStringLiteral("OLD")});

        dialog.Grid()->edit(name);
        editor = openEditor(dialog.Grid());
        QVERIFY(editor);
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("new"));
        // The editor upper-cases typed letters.
        QCOMPARE(editor->text(), QStringLiteral("NEW"));
        dialog.btOK()->click();
        // OK with the editor open commits NEW and then accepts the dialog.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(namesOf(dialog.memTable()), QStringList{QStringLiteral("NEW")});
    }
};

QTEST_MAIN(TstAddMachinesForm)
#include "tst_AddMachinesForm.moc"
