// The wait window: the error without a shown window, a second ShowWait changing only texts,
// Cancel and the refused close, and the windows it disables.
#include "GuiFixture.h"

#include "foundation/LogZul.h"
#include "foundation/gui/WaitForm.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

using namespace quorvex::gui;

class TestWaitForm : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();

private Q_SLOTS:
    // The window is one of the base windows, which share the per-user preferences.
    void initTestCase() { RegIni_Path = QStringLiteral("Software"); }
    // Hiding after each test means the next ShowWait makes a new window, which also clears
    // Cancelled.
    void cleanup() { TZulWaitAVIForm::HideWait(); }

    void settersNeedAShownWindow()
    {
        // Each setter is tried in turn, and all three must throw the same message while no window
        // is shown.
        const std::function<void()> calls[] = {
            [] { TZulWaitAVIForm::SetNote(QStringLiteral("n")); },
            [] { TZulWaitAVIForm::SetDetail(QStringLiteral("d"), true); },
            [] { TZulWaitAVIForm::SetProgress(5); },
        };
        for (const auto &call : calls) {
            try {
                call();
                // This is reached only when the call did not throw.
                QFAIL("no exception");
            } catch (const quorvex::EErrorMessageException &error) {
                QCOMPARE(error.message(), QStringLiteral("WaitAVIForm must be shown first"));
            }
        }
    }

    void secondShowWaitChangesOnlyTexts()
    {
        int firstCalls = 0, secondCalls = 0;
        // The fields are positional: caption, heading, detail, note, cancel callback, callback
        // target, three flags and the animation. On a new window the first two flags set whether
        // Cancel is enabled and whether the progress bar shows.
        WaitOptions first{QStringLiteral("Deleting"),
                          QStringLiteral("Deleting events"),
                          QStringLiteral("SRV01"),
                          QStringLiteral("Please wait"),
                          [&] { ++firstCalls; },
                          {},
                          true,
                          true,
                          false,
                          kAnimationDelete};
        TZulWaitAVIForm::ShowWait(first);
        TZulWaitAVIForm *form = TZulWaitAVIForm::instance();
        QVERIFY(form && form->isVisible());
        QVERIFY(!TZulWaitAVIForm::Cancelled());
        TZulWaitAVIForm::SetProgress(25);
        guitest::screenshot(*form, QStringLiteral("wait_window"));

        WaitOptions second{QStringLiteral("Sending"),
                           QStringLiteral("Sending mail"),
                           QStringLiteral("WS07"),
                           QStringLiteral("Almost done"),
                           [&] { ++secondCalls; },
                           {},
                           false,
                           false,
                           false,
                           kAnimationCopy};
        // A second ShowWait on the shown window reuses the same instance. It replaces only the
        // title and the three texts, while the first call's callback, Cancel state, progress bar
        // and animation stay.
        TZulWaitAVIForm::ShowWait(second);
        QCOMPARE(TZulWaitAVIForm::instance(), form);
        QCOMPARE(form->windowTitle(), QStringLiteral("Sending"));
        QCOMPARE(form->headingLabel()->text(), QStringLiteral("Sending mail"));
        QCOMPARE(form->detailLabel()->text(), QStringLiteral("WS07"));
        QCOMPARE(form->noteLabel()->text(), QStringLiteral("Almost done"));
        QVERIFY(form->cancelButton()->isEnabled());
        QVERIFY(form->progressBar()->isVisible());
        QCOMPARE(form->animation(), kAnimationDelete);

        TZulWaitAVIForm::SetProgress(40);
        QCOMPARE(form->progressBar()->value(), 40);
        // Cancel runs the callback of the first ShowWait once, sets Cancelled, disables itself and
        // replaces the note.
        form->cancelButton()->click();
        QCOMPARE(firstCalls, 1);
        QCOMPARE(secondCalls, 0);
        QVERIFY(TZulWaitAVIForm::Cancelled());
        QVERIFY(!form->cancelButton()->isEnabled());
        QCOMPARE(form->noteLabel()->text(), QStringLiteral("Process cancelled, may take several minutes..."));

        // Cancelled lasts until a new window is made.
        TZulWaitAVIForm::HideWait();
        QVERIFY(!TZulWaitAVIForm::instance());
        QVERIFY(TZulWaitAVIForm::Cancelled());
        // A new window clears Cancelled and applies the second options' flags, so Cancel is
        // disabled and the progress bar hidden.
        TZulWaitAVIForm::ShowWait(second);
        QVERIFY(!TZulWaitAVIForm::Cancelled());
        QVERIFY(!TZulWaitAVIForm::instance()->cancelButton()->isEnabled());
        QVERIFY(TZulWaitAVIForm::instance()->progressBar()->isHidden());
    }

    void closeActsAsCancel()
    {
        int calls = 0;
        TZulWaitAVIForm::ShowWait(
            {QStringLiteral("c"), {}, {}, {}, [&] { ++calls; }, {}, true, true, false, 8});
        TZulWaitAVIForm *form = TZulWaitAVIForm::instance();
        // Close does not hide the window. It runs the cancel callback and sets Cancelled, and
        // Escape is likewise refused.
        form->close();
        QVERIFY(form->isVisible());
        QCOMPARE(calls, 1);
        QVERIFY(TZulWaitAVIForm::Cancelled());
        QTest::keyClick(form, Qt::Key_Escape);
        QVERIFY(form->isVisible());
    }

    void callbackOfAGoneObjectIsNotCalled()
    {
        int calls = 0;
        auto target = std::make_unique<QObject>();
        TZulWaitAVIForm::ShowWait(
            {QStringLiteral("c"), {}, {}, {}, [&] { ++calls; }, target.get(), true, true, false, 8});
        // Once the target given in the options is destroyed, Cancel skips the callback but still
        // sets Cancelled.
        target.reset();
        TZulWaitAVIForm::instance()->cancelButton()->click();
        QCOMPARE(calls, 0);
        QVERIFY(TZulWaitAVIForm::Cancelled());
    }

    void otherWindowsDisabledWhileShown()
    {
        QWidget main;
        main.show();
        QWidget alreadyOff;
        alreadyOff.setEnabled(false);
        alreadyOff.show();
        // With the third flag set, shown windows are disabled while the wait window is up.
        TZulWaitAVIForm::ShowWait({QStringLiteral("c"), {}, {}, {}, {}, {}, true, true, true, 8});
        QVERIFY(!main.isEnabled());
        // With the second argument true, a long path is shortened: it keeps its start and end and
        // drops below 200 characters.
        TZulWaitAVIForm::SetDetail(QStringLiteral("/a/very/long/path/") + QString(200, 'x') + "/end.evt",
                                   true);
        const QString shown = TZulWaitAVIForm::instance()->detailLabel()->text();
        QVERIFY(shown.startsWith("/a/very") && shown.endsWith("end.evt") && shown.size() < 200);
        TZulWaitAVIForm::HideWait();
        QVERIFY(main.isEnabled());
        // A window that was already disabled stays disabled after HideWait, so only the windows
        // the wait window turned off are turned back on.
        QVERIFY(!alreadyOff.isEnabled());
    }
};

QTEST_MAIN(TestWaitForm)
#include "test_WaitForm.moc"
