// The Advanced Find window over a small store: what Find finds for its fields (grouped by
// computer, counted in the record pane), values with quotes, the pick lists filled once, the
// report commands' enable rules, the inspector on a double click, and errors shown with the
// window usable afterwards.
#include "../foundation/gui/GuiFixture.h"

#include "foundation/gui/MessageDlg.h"
#include "store/EventWriter.h"
#include "store/SessionDM.h"
#include "store/Transaction.h"
#include "ui/AdvancedFindForm.h"
#include "ui/EventInspectorForm.h"

#include <QAction>
#include <QCheckBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTimeEdit>
#include <QtTest>

using namespace quorvex;
using ui::TAdvancedFindForm;

namespace {

// 600 events, spread over three computers by i % 3, giving 200 each. Every tenth event (i % 10 ==
// 0) carries the printer message, so 60 events match the message searches.
constexpr int kEvents = 600;
// Categories are i % 256, so the 600 events cover every one of the 256 values at least once.
constexpr int kCategories = 256; // distinct categories: a pick list of exactly 256 values

} // namespace

class TstAdvancedFind : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // The store path shared by every test. It is built once in initTestCase.
    QString m_file;
    // Captions of the message dialogs shown during the current test. The list is collected by the
    // hook set in init.
    QStringList m_shown;

    // Waits until the log list has entries. The wait's result is discarded, so a timeout is
    // reported by the caller's own checks.
    std::unique_ptr<TAdvancedFindForm> openForm()
    {
        auto form = std::make_unique<TAdvancedFindForm>(nullptr, m_file);
        form->show();
        // The window reads the logs once it is shown; the test checks the outcome.
        (void)QTest::qWaitFor([&] { return form->lcLogFile->count() > 0; });
        return form;
    }

    // Runs Find and waits for the window to be ready again.
    static void find(TAdvancedFindForm &form)
    {
        // Clicks Find, then polls for up to 20 seconds until the button is enabled again.
        form.btFind->click();
        QTRY_VERIFY_WITH_TIMEOUT(form.btFind->isEnabled(), 20000);
    }

    static qint64 records(TAdvancedFindForm &form)
    {
        const QString text = form.recordPane()->text();
        // 9 is the length of "Records: ". Any other text gives -1, so a pane showing something
        // else can never match a real count.
        return text.startsWith(QLatin1String("Records: ")) ? text.mid(9).toLongLong() : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the store opens, as the base path the gui layer reads its settings from.
        gui::RegIni_Path = QStringLiteral("Software");
        m_file = m_home.filePath(QStringLiteral("Data/Quorvex.db"));
        store::TSessionDM dm(store::TSessionDM::Instance::UserInterface, m_file);
        dm.OpenDatabase();
        dm.OpenTables();
        // Machines with IDs 1 to 3, named PC1 to PC3, matching the machineId values given to the
        // events.
        for (int m = 1; m <= 3; ++m)
            dm.ExecSQL(
                QStringLiteral("INSERT INTO Machines (ID, Status, ProviderName, DomainName, MachineName, "
                               "LastUpdateDateTime) VALUES (?, 1, 'P', 'CORP', ?, '2026-12-13 10:00:00')"),
                {m, QStringLiteral("PC%1").arg(m)});
        // All 600 inserts go in one transaction, and the commit must succeed before any test runs.
        store::Transaction tx(dm.database());
        for (int i = 0; i < kEvents; ++i) {
            store::EventRow row;
            // The log and the machine both follow i % 3. PC1 therefore gets events 0, 3, 6, 9 and
            // so on, which sit at grid rows 1, 2, 3, 4 under its group row.
            row.eventLogId = 1 + i % 3;
            row.machineId = 1 + i % 3;
            // Days 1 to 5 of the month, hours 8 to 17, minute i % 60. For example, i = 11 gives
            // day 2 at 09:11.
            row.generated = QDateTime(QDate(2026, 12, 1 + i % 5), QTime(8 + i % 10, i % 60, 0));
            row.eventId = 100 + i % 20;
            row.eventType = i % 2 ? 1 : 4;
            row.eventCategory = QStringLiteral("Category %1").arg(i % kCategories, 3, 10, QLatin1Char('0'));
            // Only event 7 has a source containing apostrophes.
            row.sourceName = i == 7 ? QStringLiteral("O'Brien's Service") : QStringLiteral("Disk");
            row.message = i % 10 == 0 ? QStringLiteral("The printer spooler stopped.")
                                      : QStringLiteral("Volume C: is almost full.");
            dm.eventWriter().insert(row);
        }
        QVERIFY(tx.commit());
    }

    void init()
    {
        m_shown.clear();
        // Records each message dialog's caption and presses its OK button, so no dialog stays open
        // and blocks the test.
        gui::TZulMsgDialog::setShownHook([this](gui::TZulMsgDialog &dialog) {
            m_shown << dialog.baseCaption();
            dialog.button(gui::mrOk)->click();
        });
    }

    void cleanup()
    {
        // Both hooks are cleared so that none outlives its test.
        gui::TZulMsgDialog::setShownHook({});
        ui::TBaseEventsForm::setReportHook({});
    }

    void fieldsFindTheirEvents()
    {
        auto form = openForm();
        // Before any Find, the pane shows zero records.
        QCOMPARE(form->recordPane()->text(), QStringLiteral("Records: 0"));
        QCOMPARE(form->lcLogFile->count(), 3);
        // Every field empty: all events, grouped by their computer.
        find(*form);
        QCOMPARE(records(*form), qint64(kEvents));
        gui::GridModel *model = form->Grid()->model();
        QCOMPARE(model->groupCount(), 3);
        // Each group adds one header row above its events, so 600 events give 603 rows.
        QCOMPARE(model->rowCount(), kEvents + 3); // every group expanded
        // Row 1 is the first event under PC1. QTRY retries until its record is filled in.
        QTRY_VERIFY(!model->record(1).isEmpty());
        QCOMPARE(model->record(1).value(QStringLiteral("MachineName")).toString(), QStringLiteral("PC1"));
        QCOMPARE(model->record(1).value(QStringLiteral("EventLogName")).toString(),
                 QStringLiteral("Application"));
        form->resize(1100, 700);
        QTRY_VERIFY(!model->record(20).isEmpty());
        guitest::screenshot(*form, QStringLiteral("advanced-find-grouped"));

        // 5 to 0 is a range with nothing in it.
        form->seEventIDFrom->setValue(5);
        find(*form);
        QCOMPARE(records(*form), 0);
        QVERIFY(form->Grid()->isOpen());

        form->Reset();
        // Matches only event 7, so the apostrophes in the value must survive into the query.
        form->peEventSource->setEditText(QStringLiteral("O'Brien's Service"));
        find(*form);
        QCOMPARE(records(*form), 1);

        form->Reset();
        // Index 1 is "begins with", and "The print" matches the 60 printer messages.
        form->leMessageSearchType->setCurrentIndex(1); // begins with
        form->edMessage->setText(QStringLiteral("The print"));
        find(*form);
        QCOMPARE(records(*form), qint64(kEvents / 10));
        // Index 3 is "has the words". The trailing * lets "spool" match "spooler".
        form->leMessageSearchType->setCurrentIndex(3); // has the words
        form->edMessage->setText(QStringLiteral("spool*"));
        find(*form);
        QCOMPARE(records(*form), qint64(kEvents / 10));

        form->Reset();
        form->ckGeneratedDate->setChecked(true);
        form->deFromGeneratedDate->setDate(QDate(2026, 12, 2));
        form->deToGeneratedDate->setDate(QDate(2026, 12, 3));
        form->ckGeneratedTime->setChecked(true);
        form->teFromGeneratedTime->setTime(QTime(9, 0));
        form->teToGeneratedTime->setTime(QTime(10, 0));
        find(*form);
        // Recounts with the same formulas used to generate the data. For example, i = 1 (day 2,
        // 09:01) counts, but i = 5 (day 1) does not.
        int expected = 0;
        for (int i = 0; i < kEvents; ++i) {
            const int day = 1 + i % 5;
            const QTime time(8 + i % 10, i % 60, 0);
            expected += day >= 2 && day <= 3 && time >= QTime(9, 0) && time <= QTime(10, 0);
        }
        QCOMPARE(records(*form), qint64(expected));
        // No message dialog may appear during any of these searches.
        QVERIFY(m_shown.isEmpty());
    }

    void fieldRulesOfTheWindow()
    {
        auto form = openForm();
        // The date and time boxes follow their check boxes; leaving a "from" carries it over.
        QVERIFY(!form->deFromGeneratedDate->isEnabled());
        form->ckGeneratedDate->setChecked(true);
        QVERIFY(form->deFromGeneratedDate->isEnabled() && form->deToGeneratedDate->isEnabled());
        form->deFromGeneratedDate->setDate(QDate(2026, 1, 5));
        // The signal is emitted directly, as if the user had left the field. The "to" date then
        // takes the "from" value.
        Q_EMIT form->deFromGeneratedDate->editingFinished();
        QCOMPARE(form->deToGeneratedDate->date(), QDate(2026, 1, 5));
        form->seEventIDFrom->setValue(300);
        Q_EMIT form->seEventIDFrom->editingFinished();
        QCOMPARE(form->seEventIDTo->value(), 300);
        // Leaving the ID "from" also raises the minimum of "to", so "to" cannot fall below "from".
        QCOMPARE(form->seEventIDTo->minimum(), 300);

        // "%" in the message is warned about and kept.
        QTest::keyClicks(form->edMessage, QStringLiteral("50%"));
        // Typing "%" shows one warning dialog, and the character is still kept in the text.
        QCOMPARE(m_shown, QStringList{QStringLiteral("Invalid Character")});
        QCOMPARE(form->edMessage->text(), QStringLiteral("50%"));

        // "[ALL]" empties a list.
        form->ieEventType->setCurrentIndex(0);
        QCOMPARE(form->ieEventType->currentText(), QStringLiteral("Error"));
        // Picking the last entry clears the selection, leaving no current index.
        form->ieEventType->setCurrentIndex(form->ieEventType->count() - 1);
        Q_EMIT form->ieEventType->activated(form->ieEventType->count() - 1);
        QCOMPARE(form->ieEventType->currentIndex(), -1);

        // Reset (also at every showing) empties every field.
        form->Reset();
        // Reset brings "to" back to 0 even though its minimum had been raised to 300. The date
        // boxes go back to today's date.
        QCOMPARE(form->seEventIDTo->value(), 0);
        QVERIFY(!form->ckGeneratedDate->isChecked());
        QCOMPARE(form->deFromGeneratedDate->date(), QDate::currentDate());
        QVERIFY(form->edMessage->text().isEmpty());
        QCOMPARE(form->lcLogFile->currentIndex(), -1);
        QCOMPARE(form->leMessageSearchType->currentIndex(), 0);
    }

    void pickListsAreFilledOnceTheyHoldValues()
    {
        auto form = openForm();
        ui::TFindPickList *list = form->peEventCategory;
        // Opening the popup triggers the fill, and QTRY waits for it.
        list->showPopup();
        QTRY_VERIFY(list->filled());
        QCOMPARE(list->count(), 1 + kCategories); // "[ALL]" and the 256 categories
        QCOMPARE(list->itemText(0), QStringLiteral("[ALL]"));
        list->hidePopup();
        list->showPopup();
        list->hidePopup();
        // Opening and closing the popup again does not fill the list a second time.
        QCOMPARE(list->fillCount(), 1);

        // Choosing "[ALL]" sets no condition.
        list->setCurrentIndex(5);
        // Choosing entry 0 after entry 5 leaves no value, so no condition is set.
        Q_EMIT list->activated(0);
        QVERIFY(list->value().isEmpty());
    }

    void reportCommandsFollowTheRowsAndTheSelection()
    {
        QList<bool> calls;
        // Runs in place of the report. The grid must be disabled while the report runs, and each
        // call records its selectedOnly flag.
        ui::TBaseEventsForm::setReportHook([&](ui::TBaseEventsForm &form, bool, bool selectedOnly) {
            QVERIFY(!form.Grid()->isEnabled());
            calls << selectedOnly;
        });
        auto form = openForm();
        QVERIFY(!form->aiReporting->isEnabled());
        find(*form);
        QVERIFY(form->aiReporting->isEnabled() && form->aiExporting->isEnabled());
        QVERIFY(!form->aiReportSelected->isEnabled() && !form->aiExportSelected->isEnabled());
        // Selects the whole of row 2 through one of its cells.
        form->Grid()->view()->selectionModel()->select(
            form->Grid()->model()->index(2, 2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(form->aiReportSelected->isEnabled() && form->aiExportSelected->isEnabled());
        form->aiReportSelected->trigger();
        QCOMPARE(calls, QList<bool>{true});
        // The grid is enabled again once the report returns.
        QVERIFY(form->Grid()->isEnabled());
        form->Grid()->clearSelection();
        QVERIFY(!form->aiReportSelected->isEnabled());
    }

    void exportSelectedWritesTheSelectedRowsThroughTheEventReport()
    {
        auto form = openForm();
        find(*form);
        gui::GridModel *model = form->Grid()->model();
        QItemSelectionModel *selection = form->Grid()->view()->selectionModel();
        // Rows 4 and 1 of computer PC1, in that order: events 9 and 0.
        for (int row : {4, 1})
            selection->select(model->index(row, 2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QTemporaryDir out;
        bool shown = false;
        // The file dialog is modal, so it is driven by a timer parented to the form. The timer
        // polls every 10 ms until a visible QFileDialog is active, then stops, points the dialog
        // at the temporary directory, names the file, and accepts.
        auto *poll = new QTimer(form.get());
        connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll->stop();
            shown = true;
            dialog->setDirectory(out.path());
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(QStringLiteral("picked"));
            static_cast<QDialog *>(dialog)->accept();
        });
        poll->start(10);
        form->aiExportSelected->trigger();
        QVERIFY(shown);
        // The test expects ".txt" to be appended to the name typed in the dialog.
        QFile file(out.filePath(QStringLiteral("picked.txt")));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(QDir(out.path()).entryList().join(u' ')));
        const QString text = QString::fromUtf8(file.readAll());
        QCOMPARE(text.count(QStringLiteral("The printer spooler stopped.")), 1); // event 0
        QCOMPARE(text.count(QStringLiteral("Volume C: is almost full.")), 1);    // event 9
        // Event 9 comes before event 0, the order in which the rows were selected. The saved file
        // in the next test follows display order instead.
        QVERIFY(text.indexOf(QStringLiteral("Volume C:")) < text.indexOf(QStringLiteral("The printer")));
        QVERIFY(form->Grid()->isEnabled());
    }

    void saveSelectedRowsWritesThemUnderTheirComputer()
    {
        auto form = openForm();
        // Save As stays disabled until a Find has returned rows.
        QVERIFY(!form->mnuSaveAs->isEnabled());
        find(*form);
        QVERIFY(form->mnuSaveAs->isEnabled() && form->aiSaveAllRows->isEnabled());
        QVERIFY(!form->aiSaveSelectedRows->isEnabled());
        gui::GridModel *model = form->Grid()->model();
        QItemSelectionModel *selection = form->Grid()->view()->selectionModel();
        // Rows 4 and 1 of computer PC1 (events 9 and 0): grouped rows go in display order.
        for (int row : {4, 1})
            selection->select(model->index(row, 2), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        QVERIFY(form->aiSaveSelectedRows->isEnabled());
        QTemporaryDir out;
        auto *poll = new QTimer(form.get());
        connect(poll, &QTimer::timeout, poll, [&, poll] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            poll->stop();
            dialog->setDirectory(out.path());
            if (auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                edit->setText(QStringLiteral("rows"));
            static_cast<QDialog *>(dialog)->accept();
        });
        poll->start(10);
        form->aiSaveSelectedRows->trigger();
        QFile file(out.filePath(QStringLiteral("rows.txt")));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(QDir(out.path()).entryList().join(u' ')));
        // The file has four lines: header, computer, and two rows. The fifth piece counted is
        // whatever follows the last "\r\n".
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 5);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Event Log\tDate\tTime")), qPrintable(lines[0]));
        QCOMPARE(lines[1], QStringLiteral("Machine: PC1"));
        // Event 0 (row 1) comes first here, as displayed, even though row 4 was selected first.
        QVERIFY2(lines[2].contains(QStringLiteral("\tThe printer spooler stopped.\t")), qPrintable(lines[2]));
        QVERIFY2(lines[3].contains(QStringLiteral("\tVolume C: is almost full.\t")), qPrintable(lines[3]));
        QVERIFY(form->Grid()->isEnabled());
    }

    void doubleClickInspectsARowAndNothingOnAnEmptyGrid()
    {
        auto form = openForm();
        QStringList inspected;
        // Queues a check that runs once control returns to the event loop. If a modal dialog is
        // active it records the title, takes a screenshot and closes the dialog. Otherwise it
        // records nothing.
        auto watchInspector = [&] {
            QTimer::singleShot(0, [&] {
                if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                    inspected << dialog->windowTitle();
                    guitest::screenshot(*dialog, QStringLiteral("event-inspector"));
                    dialog->reject();
                }
            });
        };
        // The second press of a double click comes as a double-click event.
        auto doubleClick = [&](const QPoint &at) {
            QTest::mouseClick(form->Grid()->view()->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(form->Grid()->view()->viewport(), Qt::LeftButton, {}, at);
        };
        watchInspector();
        // On the empty grid before any Find, the double click opens nothing. processEvents lets
        // the queued check run and find no dialog.
        doubleClick(QPoint(50, 10));
        QCoreApplication::processEvents();
        QVERIFY(inspected.isEmpty());

        find(*form);
        gui::GridModel *model = form->Grid()->model();
        QTRY_VERIFY(!model->record(1).isEmpty());
        // Row 1 is event 0, the first event under PC1.
        const QRect row = form->Grid()->view()->visualRect(model->index(1, 2));
        watchInspector();
        doubleClick(row.center());
        QCOMPARE(inspected, QStringList{QStringLiteral("Event Inspector")});
    }

    void errorsAreShownAndTheWindowStaysUsable()
    {
        // Collects the error texts reported while it is in scope.
        guitest::CaughtErrors errors;
        auto form = openForm();
        // The store goes away under the window: Find says why, and the window can Find again.
        const QString moved = m_file + QStringLiteral(".away");
        // The store is moved away after the form has opened. The next Find must then fail with a
        // single "does not exist" error.
        QVERIFY(QFile::rename(m_file, moved));
        find(*form);
        QCOMPARE(errors.texts().size(), 1);
        QVERIFY2(errors.texts().first().contains(QLatin1String("does not exist")),
                 qPrintable(errors.texts().first()));
        // After the failure, Reset stays usable and the grid is closed.
        QVERIFY(form->btReset->isEnabled());
        QVERIFY(!form->Grid()->isOpen());
        QVERIFY(QFile::rename(moved, m_file));
        find(*form);
        QCOMPARE(records(*form), qint64(kEvents));
        // After a successful Find, no override cursor is left set.
        QCOMPARE(QApplication::overrideCursor(), nullptr);

        // A scan writing meanwhile holds the write lock: Find reads what is committed.
        {
            store::TSessionDM scan(store::TSessionDM::Instance::UserInterface, m_file);
            scan.OpenDatabase();
            scan.OpenTables();
            // A second session inserts a row and leaves it uncommitted. Find must still count only
            // the committed 600.
            store::Transaction tx(scan.database());
            store::EventRow row;
            row.eventLogId = 1;
            row.machineId = 1;
            row.generated = QDateTime(QDate(2026, 12, 14), QTime(12, 0));
            row.message = QStringLiteral("Not committed yet");
            scan.eventWriter().insert(row);
            find(*form);
            QCOMPARE(records(*form), qint64(kEvents));
        }
        // The open writer causes no new error: the one error is still the earlier missing-store
        // error.
        QCOMPARE(errors.texts().size(), 1);
    }
};

QTEST_MAIN(TstAdvancedFind)
#include "tst_AdvancedFind.moc"
