// The event inspectors (rows, event type texts, the message box, Esc) and the list picker (its OK
// rule and what Execute returns).
#include "../foundation/gui/GuiFixture.h"

#include "foundation/Exception.h"
#include "ui/EventInspectorForm.h"
#include "ui/ListSelectPopupForm.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

using namespace quorvex;

namespace {

// Runs action on the modal window once its loop is running.
void whenModal(std::function<void(QWidget *)> action)
{
    // The zero-delay shot fires only when the event loop runs again, which for a modal window is
    // inside its own exec loop, so activeModalWidget is the window the caller has just opened. A
    // failed QVERIFY here leaves only the lambda, so a missing window skips the action and does
    // not abort the test function.
    QTimer::singleShot(0, [action] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        action(modal);
    });
}

// One event row holding every field the inspectors list. EventType 16 is the value the tests
// expect to read as "Audit Failure", and the message has a line break so the multi-line box gets
// real text.
QVariantMap eventRecord()
{
    return {{QStringLiteral("ID"), 7},
            {QStringLiteral("MachineName"), QStringLiteral("ALPHA")},
            {QStringLiteral("EventLogName"), QStringLiteral("Security")},
            {QStringLiteral("GeneratedDate"), QDate(2026, 12, 4)},
            {QStringLiteral("GeneratedTime"), QStringLiteral("23:59:58")},
            {QStringLiteral("EventID"), 4625},
            {QStringLiteral("EventType"), 16},
            {QStringLiteral("EventCategory"), QStringLiteral("Logon")},
            {QStringLiteral("SourceName"), QStringLiteral("Security")},
            {QStringLiteral("ComputerSource"), QStringLiteral("ALPHA")},
            {QStringLiteral("Message"), QStringLiteral("An account failed to log on.\nReason: bad password")},
            {QStringLiteral("UserSID"), QStringLiteral("S-1-5-18")}};
}

// Reads column 0 of each top-level row in order, so a comparison with a list checks the row order
// and that no extra rows appear.
QStringList captionsOf(gui::PropertyInspector *inspector)
{
    QStringList captions;
    for (int i = 0; i < inspector->topLevelItemCount(); ++i)
        captions << inspector->topLevelItem(i)->text(0);
    return captions;
}

// Clicks the centre of the row's visual rectangle on the viewport, which is where a list view
// takes its mouse events.
void click(QListWidget *list, int row, bool twice = false)
{
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    if (twice) // the second press of a double click comes as a double-click event
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// One main window is shared by all tests as the parent of every inspector and picker, so the
// picker's position can be checked against it.
class TstEventBrowsing : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // Made in initTestCase and destroyed in cleanupTestCase, so the window never outlives the test
    // run's application object.
    std::unique_ptr<gui::TZulBaseForm> m_main;

private Q_SLOTS:
    void initTestCase()
    {
        // Set before the first form is built, so every form made in this run reads the same
        // RegIni_Path.
        gui::RegIni_Path = QStringLiteral("Software");
        m_main = std::make_unique<gui::TZulBaseForm>();
        m_main->setGeometry(50, 50, 600, 450);
        m_main->show();
    }
    void cleanupTestCase() { m_main.reset(); }

    // Two variants. The event-list inspector starts with MachineName and the main-window one
    // leaves it out. Both then show the same ten rows in the same order, with Message last even
    // though the record lists it before UserSID.
    void inspectorsShowTheRowReadOnly_data()
    {
        QTest::addColumn<bool>("main");
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<QStringList>("rows");
        const QStringList rest{QStringLiteral("EventLogName"),  QStringLiteral("GeneratedDate"),
                               QStringLiteral("GeneratedTime"), QStringLiteral("EventID"),
                               QStringLiteral("EventType"),     QStringLiteral("EventCategory"),
                               QStringLiteral("SourceName"),    QStringLiteral("ComputerSource"),
                               QStringLiteral("UserSID"),       QStringLiteral("Message")};
        QTest::newRow("event lists") << false << QStringLiteral("Inspet your eventlog data.")
                                     << QStringList{QStringLiteral("MachineName")} + rest;
        QTest::newRow("main window") << true << QStringLiteral("Inspection of event items.") << rest;
    }
    void inspectorsShowTheRowReadOnly()
    {
        QFETCH(bool, main);
        QFETCH(QString, explanation);
        QFETCH(QStringList, rows);
        // Held through the base type so the same checks run on either form.
        std::unique_ptr<gui::TZulBaseInspectorForm> form;
        if (main)
            form = std::make_unique<ui::TMainEventInspectorForm>(m_main.get(), eventRecord());
        else
            form = std::make_unique<ui::TEventInspectorForm>(m_main.get(), eventRecord());
        form->show();
        QCOMPARE(form->windowTitle(), QStringLiteral("Event Inspector"));
        QCOMPARE(form->header()->lblTop()->text(), QStringLiteral("Event Inspector"));
        QCOMPARE(form->header()->lblBottom()->text(), explanation);
        // The inspectors only show data: OK is hidden and Cancel becomes a Close button.
        QVERIFY(form->btOK()->isHidden());
        QCOMPARE(form->btCancel()->text(), QStringLiteral("&Close"));

        gui::PropertyInspector *inspector = form->Inspector();
        QCOMPARE(captionsOf(inspector), rows);
        // Rows show converted text, not the raw variants: the type code as its name, the QDate in
        // ISO form and the event number as plain digits.
        QCOMPARE(inspector->shownText(QStringLiteral("EventType")), QStringLiteral("Audit Failure"));
        QCOMPARE(inspector->shownText(QStringLiteral("GeneratedDate")), QStringLiteral("2026-12-04"));
        QCOMPARE(inspector->shownText(QStringLiteral("EventID")), QStringLiteral("4625"));
        // Read-only is checked in two places: no item carries the editable flag, and writing
        // through setFieldValue must throw Exception.
        for (int i = 0; i < inspector->topLevelItemCount(); ++i)
            QVERIFY(!(inspector->topLevelItem(i)->flags() & Qt::ItemIsEditable));
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 inspector->setFieldValue(QStringLiteral("SourceName"), QString()));
        // The refused write must not enable OK.
        QVERIFY(!form->btOK()->isEnabled());

        // Message is not item text. It is a separate widget in column 1, found through the row
        // that itemOf returns.
        auto *message = qobject_cast<QPlainTextEdit *>(
            inspector->itemWidget(inspector->itemOf(QStringLiteral("Message")), 1));
        QVERIFY(message);
        QCOMPARE(message->toPlainText(), eventRecord().value(QStringLiteral("Message")).toString());
        // The box is a fixed 60 pixels with a scroll bar always shown, and the row's rectangle is
        // the same height so the box is not clipped.
        QCOMPARE(message->height(), 60);
        QCOMPARE(message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QVERIFY(message->isReadOnly());
        QCOMPARE(inspector->visualItemRect(inspector->itemOf(QStringLiteral("Message"))).height(), 60);
        // Each variant saves its own screenshot, so the two forms do not overwrite each other.
        guitest::screenshot(*form, main ? QStringLiteral("main-event-inspector")
                                        : QStringLiteral("event-inspector"));
    }

    // Only the six listed values have names. A 3 between listed values, 32 past the last one and a
    // null variant all show empty text.
    void eventTypeTexts_data()
    {
        QTest::addColumn<QVariant>("type");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << QVariant(0) << QStringLiteral("Success");
        QTest::newRow("1") << QVariant(1) << QStringLiteral("Error");
        QTest::newRow("2") << QVariant(2) << QStringLiteral("Warning");
        QTest::newRow("4") << QVariant(4) << QStringLiteral("Information");
        QTest::newRow("8") << QVariant(8) << QStringLiteral("Audit Success");
        QTest::newRow("16") << QVariant(16) << QStringLiteral("Audit Failure");
        QTest::newRow("3") << QVariant(3) << QString();
        QTest::newRow("32") << QVariant(32) << QString();
        QTest::newRow("null") << QVariant() << QString();
    }
    void eventTypeTexts()
    {
        QFETCH(QVariant, type);
        QFETCH(QString, text);
        // A record holding only EventType is enough to build the form. It is never shown, because
        // shownText reads the inspector directly.
        ui::TEventInspectorForm form(m_main.get(), {{QStringLiteral("EventType"), type}});
        QCOMPARE(form.Inspector()->shownText(QStringLiteral("EventType")), text);
    }

    // inMessage sends the keys to the message's text box, which is an editor that gets the key
    // before the form does.
    void escapeClosesTheInspector_data()
    {
        QTest::addColumn<bool>("main");
        QTest::addColumn<bool>("inMessage"); // the key pressed in the message's text box
        QTest::newRow("event lists") << false << false;
        QTest::newRow("main window") << true << false;
        QTest::newRow("in the message box") << false << true;
    }
    void escapeClosesTheInspector()
    {
        QFETCH(bool, main);
        QFETCH(bool, inMessage);
        bool closed = false;
        // Runs inside the loop of Execute below, and reports back through the captured flag.
        whenModal([&closed, inMessage](QWidget *modal) {
            auto *form = qobject_cast<gui::TZulBaseInspectorForm *>(modal);
            QVERIFY(form);
            QWidget *target = form->Inspector();
            if (inMessage)
                target =
                    form->Inspector()->itemWidget(form->Inspector()->itemOf(QStringLiteral("Message")), 1);
            // Shift+Esc must leave the window open, and only then must a plain Esc close it.
            QTest::keyClick(target, Qt::Key_Escape, Qt::ShiftModifier);
            QVERIFY(form->isVisible()); // only Esc without modifiers closes
            QTest::keyClick(target, Qt::Key_Escape);
            closed = !form->isVisible();
            // If Esc did not close the window, reject lets Execute return, so the test fails on
            // closed instead of hanging.
            if (!closed)
                form->reject();
        });
        const bool ok = main ? ui::TMainEventInspectorForm::Execute(m_main.get(), eventRecord())
                             : ui::TEventInspectorForm::Execute(m_main.get(), eventRecord());
        // Closing with Esc counts as not confirmed, so Execute returns false for both forms.
        QVERIFY(!ok);
        QVERIFY(closed);
    }

    // A preselection of -1 leaves nothing selected, so OK starts disabled.
    void listPickerOkFollowsTheSelection()
    {
        const QStringList texts{QStringLiteral("Event Log"), QStringLiteral("Source"),
                                QStringLiteral("Type")};
        ui::TListSelectPopupForm form(m_main.get(), texts, -1);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.windowTitle(), QStringLiteral("Select"));
        QCOMPARE(form.minimumSize(), QSize(200, 200));
        // The picker must be centred over the main window, within 4 pixels of Manhattan distance
        // to allow for rounding.
        QVERIFY((form.frameGeometry().center() - m_main->frameGeometry().center()).manhattanLength() < 4);
        QCOMPARE(form.List()->count(), 3);
        QCOMPARE(form.List()->item(2)->text(), QStringLiteral("Type"));
        QVERIFY(form.btOK()->isDefault());
        QVERIFY(!form.btOK()->isEnabled());

        click(form.List(), 1);
        QVERIFY(form.btOK()->isEnabled());
        form.miSelectAll()->trigger(); // a single choice stays a single choice
        QCOMPARE(form.List()->selectedItems().size(), 1);
        QVERIFY(form.btOK()->isEnabled());
        form.miClearSelection()->trigger();
        QVERIFY(!form.btOK()->isEnabled());
        // After a clear, Select All selects nothing, so OK stays off. Moving the current row with
        // the Down arrow selects again.
        form.miSelectAll()->trigger();
        QVERIFY(!form.btOK()->isEnabled());
        QTest::keyClick(form.List(), Qt::Key_Down); // moving by keys selects too
        QVERIFY(form.btOK()->isEnabled());

        // Index 2 is selected and enables OK without the form being shown. Index 3 is past the
        // last of the three items, so nothing is selected and OK stays off.
        ui::TListSelectPopupForm preselected(m_main.get(), texts, 2);
        QVERIFY(preselected.btOK()->isEnabled());
        QCOMPARE(preselected.selectedIndex(), 2);
        ui::TListSelectPopupForm outside(m_main.get(), texts, 3);
        QVERIFY(!outside.btOK()->isEnabled());
    }

    // how is a list of steps separated by ", ". result is the index Execute returns for an
    // accepted choice, or -1 for Cancel or Esc.
    void listPickerExecuteGivesTheChoice_data()
    {
        QTest::addColumn<int>("preselected");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK on the preselected") << 1 << QStringLiteral("ok") << 1;
        QTest::newRow("click and OK") << -1 << QStringLiteral("click 2, ok") << 2;
        QTest::newRow("double click") << -1 << QStringLiteral("double 0") << 0;
        QTest::newRow("Cancel") << 1 << QStringLiteral("cancel") << -1;
        QTest::newRow("Esc") << 1 << QStringLiteral("esc") << -1;
    }
    void listPickerExecuteGivesTheChoice()
    {
        QFETCH(int, preselected);
        QFETCH(QString, how);
        QFETCH(int, result);
        bool leftOpen = false;
        whenModal([how, &leftOpen](QWidget *modal) {
            auto *form = qobject_cast<ui::TListSelectPopupForm *>(modal);
            QVERIFY(form);
            QVERIFY(QTest::qWaitForWindowExposed(form));
            // Any step other than ok, cancel or esc is "click N" or "double N". The row comes from
            // the last character's digit value, so only rows 0 to 9 can be named.
            for (const QString &step : how.split(QStringLiteral(", "))) {
                if (step == QLatin1String("ok"))
                    form->btOK()->click();
                else if (step == QLatin1String("cancel"))
                    form->btCancel()->click();
                else if (step == QLatin1String("esc"))
                    QTest::keyClick(form->List(), Qt::Key_Escape);
                else
                    click(form->List(), step.back().digitValue(), step.startsWith(QLatin1String("double")));
            }
            // If the window is still visible after all steps, none of them closed it.
            leftOpen = form->isVisible();
            if (leftOpen)
                form->reject(); // a step that failed to close the window fails the test, not hangs it
        });
        const QStringList texts{QStringLiteral("Event Log"), QStringLiteral("Source"),
                                QStringLiteral("Type")};
        // Execute blocks in its modal loop. The handler queued above runs inside that loop and
        // drives the picker.
        QCOMPARE(ui::TListSelectPopupForm::Execute(m_main.get(), texts, preselected), result);
        QVERIFY(!leftOpen);
    }
};

QTEST_MAIN(TstEventBrowsing)
#include "tst_EventBrowsing.moc"
