// The message dialog's remembered answers, count-down, Esc rules and Ctrl+C text, and the fixed
// message windows' heights, show flags and "Reset Dialogs State".
#include "GuiFixture.h"

#include "foundation/gui/CustomDialogMsg.h"
#include "foundation/gui/MessageDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace quorvex::gui;

namespace {

using guitest::onModal;

} // namespace

class TestMessageDlg : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Holds saved dialog responses under "Saved Dialog Responses/<caption>"; it is recreated and
    // cleared before each test.
    std::unique_ptr<QSettings> m_prefs;
    // Records each dialog type that would have played a sound, in order.
    QList<TMsgDlgType> m_sounds;
    int m_shown = 0;

    // The shown hook: counts the dialogs shown and runs the step of the test on them.
    void whenShown(std::function<void(TZulMsgDialog &)> step)
    {
        // The hook replaces any earlier one. Each step must close the modal dialog, or the Zul
        // dialog call under test would not return.
        TZulMsgDialog::setShownHook([this, step](TZulMsgDialog &dialog) {
            ++m_shown;
            step(dialog);
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Both formats are redirected so that the response store and vendorUserSettings write into
        // the temporary folder.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_home.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path());
        QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorvex"));
        TZulMsgDialog::setSoundPlayer([this](TMsgDlgType type) { m_sounds.append(type); });
    }

    // Each test starts with an empty store, reset show flags, no shown hook and the default clock.
    void init()
    {
        m_prefs = std::make_unique<QSettings>(QStringLiteral("Quorvane"), QStringLiteral("Quorvex"));
        m_prefs->clear();
        ResetDialogsState();
        m_sounds.clear();
        m_shown = 0;
        TZulMsgDialog::setShownHook({});
        TZulMsgDialog::setClock({});
    }

    // Esc on Yes and No answers No, and the checked box stores "7" under the caption. Later calls
    // with that caption return No without showing a dialog, and each plays the mtCustom sound.
    void escapeStoredAsNoAndAnsweredAtOnceAfter()
    {
        whenShown([](TZulMsgDialog &dialog) {
            QCOMPARE(dialog.saveResponseBox()->text(),
                     QStringLiteral("&Save Response and don't display again"));
            QVERIFY(dialog.button(mrNo)->isDefault()); // focused button 2 of Yes, No
            guitest::screenshot(dialog, QStringLiteral("message_dialog"));
            dialog.saveResponseBox()->setChecked(true);
            QTest::keyClick(&dialog, Qt::Key_Escape);
        });
        QCOMPARE(
            ZulConfirmDlg(QStringLiteral("Remove the computer?"), QStringLiteral("Remove"), m_prefs.get()),
            false);
        QCOMPARE(m_shown, 1);
        QCOMPARE(m_sounds, QList<TMsgDlgType>{TMsgDlgType::mtConfirmation});
        m_prefs->sync();
        QCOMPARE(m_prefs->value(QStringLiteral("Saved Dialog Responses/Remove")).toString(),
                 QStringLiteral("7"));

        // Any later dialog of the same caption is answered from the store, with the default beep.
        m_sounds.clear();
        QCOMPARE(ZulConfirmDlg(QStringLiteral("Another question"), QStringLiteral("Remove"), m_prefs.get()),
                 false);
        // The saved answer is looked up by caption alone, so it also answers a dialog with other
        // buttons and another type.
        QCOMPARE(ZulMessageDlg(QStringLiteral("x"), TMsgDlgType::mtWarning, mbYes | mbNo | mbCancel, 1,
                               QStringLiteral("Remove"), -1, m_prefs.get(), 0),
                 int(mrNo));
        QCOMPARE(m_shown, 1);
        QCOMPARE(m_sounds, (QList<TMsgDlgType>{TMsgDlgType::mtCustom, TMsgDlgType::mtCustom}));

        // Without a store, or with the box unchecked, nothing is remembered.
        whenShown([](TZulMsgDialog &dialog) { dialog.button(mrYes)->click(); });
        QCOMPARE(ZulConfirmDlg(QStringLiteral("q"), QStringLiteral("Remove"), nullptr), true);
        whenShown([](TZulMsgDialog &dialog) { dialog.button(mrCancel)->click(); });
        QCOMPARE(ZulOkCancelDlg(QStringLiteral("q"), QStringLiteral("Other"), m_prefs.get()), false);
        // Nothing is stored here, because Cancel was clicked with the box left unchecked.
        QVERIFY(!m_prefs->contains(QStringLiteral("Saved Dialog Responses/Other")));
    }

    // A stored value that does not read as a number is ignored, and the dialog is shown.
    void unreadableAnswerShowsTheDialog()
    {
        m_prefs->setValue(QStringLiteral("Saved Dialog Responses/Delete"), QStringLiteral("not a number"));
        whenShown([](TZulMsgDialog &dialog) { dialog.button(mrYes)->click(); });
        QCOMPARE(
            ZulConfirmDlg(QStringLiteral("Delete current Record?"), QStringLiteral("Delete"), m_prefs.get()),
            true);
        QCOMPARE(m_shown, 1);
    }

    // Esc picks Cancel when it is present, then No, then OK. With none of these, Esc does nothing
    // and the step clicks Retry instead.
    void escapeRules_data()
    {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("expected"); // -1: Esc does nothing
        QTest::newRow("Yes No Cancel -> Cancel") << int(mbYes | mbNo | mbCancel) << int(mrCancel);
        QTest::newRow("Yes No -> No") << int(mbYes | mbNo) << int(mrNo);
        QTest::newRow("OK -> OK") << int(mbOK) << int(mrOk);
        QTest::newRow("Abort Retry Ignore -> nothing") << int(mbAbort | mbRetry | mbIgnore) << -1;
    }

    void escapeRules()
    {
        QFETCH(int, buttons);
        QFETCH(int, expected);
        whenShown([](TZulMsgDialog &dialog) {
            QTest::keyClick(&dialog, Qt::Key_Escape);
            if (dialog.isVisible())
                dialog.button(mrRetry)->click();
        });
        const int result = ZulMessageDlg(QStringLiteral("text"), TMsgDlgType::mtWarning,
                                         TMsgDlgButtons::fromInt(buttons), 1, {}, 0, nullptr, 0);
        QCOMPARE(result, expected == -1 ? int(mrRetry) : expected);
    }

    // Buttons appear in a fixed order whatever the order of the flags, "OK" has no accelerator,
    // and an empty caption falls back to the display name.
    void buttonsInFixedOrderAndCaptionFallback()
    {
        QStringList captions;
        QString title;
        whenShown([&](TZulMsgDialog &dialog) {
            for (QPushButton *b : dialog.buttons())
                captions << b->text();
            title = dialog.windowTitle();
            dialog.button(mrOk)->click();
        });
        ZulMessageDlg(QStringLiteral("t"), TMsgDlgType::mtCustom, mbHelp | mbOK | mbNo | mbYes | mbIgnore, 1,
                      {}, -1, nullptr, 0);
        QCOMPARE(captions, (QStringList{"&Yes", "&No", "OK", "&Ignore", "&Help"}));
        QCOMPARE(title, QStringLiteral("Quorvex"));
    }

    // The copied text is dashed lines around the caption, the text and the button captions, each
    // caption followed by two spaces, with CR LF line ends.
    void copyTextOfDeleteConfirmation()
    {
        QString copied;
        whenShown([&](TZulMsgDialog &dialog) {
            QTest::keyClick(&dialog, Qt::Key_C, Qt::ControlModifier);
            copied = QGuiApplication::clipboard()->text();
            if (copied.isEmpty()) // a platform without a clipboard: the text the key would copy
                copied = dialog.copyText();
            dialog.button(mrNo)->click();
        });
        ZulConfirmDlg(QStringLiteral("Delete current Record?"), QStringLiteral("Delete"), nullptr);
        const QString dashes(25, QLatin1Char('-'));
        QCOMPARE(copied, dashes + "\r\nDelete\r\n" + dashes + "\r\nDelete current Record?\r\n" + dashes +
                             "\r\n&Yes  &No  \r\n" + dashes + "\r\n");
    }

    // Each tick advances the fake clock by 500 ms, so ten ticks cover the 5000 ms timeout. The
    // caption counts whole seconds down from 5 to 1, and the dialog then closes with mrIgnore. A
    // caption is recorded only when it changes, so each appears once although it lasts two ticks.
    void countdownThenIgnore()
    {
        qint64 now = 1'000'000;
        TZulMsgDialog::setClock([&now] { return now; });
        QStringList captions;
        whenShown([&](TZulMsgDialog &dialog) {
            captions << dialog.windowTitle();
            for (int step = 0; step < 10 && dialog.isVisible(); ++step) {
                now += 500;
                dialog.tick();
                if (dialog.isVisible() && captions.last() != dialog.windowTitle())
                    captions << dialog.windowTitle();
            }
        });
        const int result = ZulMessageDlg(QStringLiteral("Continue?"), TMsgDlgType::mtConfirmation,
                                         mbYes | mbNo, 1, QStringLiteral("Wait"), 5000, nullptr, 0);
        QCOMPARE(result, int(mrIgnore));
        QCOMPARE(captions,
                 (QStringList{"Wait, time remaining: 5", "Wait, time remaining: 4", "Wait, time remaining: 3",
                              "Wait, time remaining: 2", "Wait, time remaining: 1"}));
    }

    // A single tick past the 2000 ms timeout closes the dialog; with the box checked, the Ignore
    // answer is stored as "5".
    void ignoreByTimeOutIsRemembered()
    {
        qint64 now = 0;
        TZulMsgDialog::setClock([&now] { return now; });
        whenShown([&](TZulMsgDialog &dialog) {
            dialog.saveResponseBox()->setChecked(true);
            now += 2000;
            dialog.tick();
        });
        QCOMPARE(ZulMessageDlg(QStringLiteral("q"), TMsgDlgType::mtInformation, mbOK, 1,
                               QStringLiteral("Timed"), 2000, m_prefs.get(), 0),
                 int(mrIgnore));
        QCOMPARE(m_prefs->value(QStringLiteral("Saved Dialog Responses/Timed")).toString(),
                 QStringLiteral("5"));
    }

    // Zero and one line give the same size, and each further line adds 13 to both the window and
    // the label. For example, 5 lines give 103 + 4×13 = 155 and a label of 5×13 = 65.
    void fixedWindowHeights_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("window");
        QTest::addColumn<int>("label");
        QTest::newRow("0 lines") << 0 << 103 << 13;
        QTest::newRow("1 line") << 1 << 103 << 13;
        QTest::newRow("2 lines") << 2 << 116 << 26;
        QTest::newRow("5 lines") << 5 << 155 << 65;
    }

    void fixedWindowHeights()
    {
        QFETCH(int, lines);
        QFETCH(int, window);
        QFETCH(int, label);
        TFrmCustomDialogMsg msg;
        int shownHeight = 0, labelHeight = 0;
        QList<bool> icons;
        // onModal is set up before Execute, because Execute blocks until the dialog closes; the
        // callback keeps retrying until the modal dialog is visible.
        onModal([&](QDialog *dialog) {
            shownHeight = dialog->height();
            labelHeight = msg.textLabel()->height();
            for (int i = 0; i < 4; ++i)
                icons << msg.iconLabel(i)->isVisible();
            dialog->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
        });
        // With the last argument 2, only icon label 2 is visible.
        msg.Execute(QStringLiteral("Some text"), QStringLiteral("Heights"), false, lines, 2);
        QCOMPARE(shownHeight, window);
        QCOMPARE(labelHeight, label);
        QCOMPARE(icons, (QList<bool>{false, false, true, false}));
    }

    void showFlagsAndReset()
    {
        // Without the box, OK stores show = 1.
        TFrmCustomDialogMsg ok;
        onModal([](QDialog *d) {
            QVERIFY(d->findChild<QCheckBox *>()->isHidden());
            guitest::screenshot(*d, QStringLiteral("custom_dialog_msg"));
            d->findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
        });
        ok.Execute(QStringLiteral("Done."), QStringLiteral("Finished"), false, 1, 0);
        // Show flags live in the vendor user settings under "Dialogs/<caption>", apart from the
        // response store.
        auto vendor = vendorUserSettings();
        QCOMPARE(vendor->value(QStringLiteral("Dialogs/Finished")).toInt(), 1);

        // Yes with "&Do not show dialog again" stores 0; the next call returns 2 unseen.
        TFrmCustomDialogMsgYesNo yesNo;
        onModal([](QDialog *d) {
            auto *box = d->findChild<QCheckBox *>();
            QCOMPARE(box->text(), QStringLiteral("&Do not show dialog again"));
            QVERIFY(!box->isChecked());
            guitest::screenshot(*d, QStringLiteral("custom_dialog_msg_yesno"));
            box->setChecked(true);
            d->findChild<QPushButton *>(QStringLiteral("btnYes"))->click();
        });
        // Yes returns 0 and, with the box checked, stores 0. The next call then returns 2 without
        // showing anything, so no onModal is set for it.
        QCOMPARE(yesNo.Execute(QStringLiteral("Go on?"), QStringLiteral("Go"), true, 1, 1), 0);
        vendor->sync();
        QCOMPARE(vendor->value(QStringLiteral("Dialogs/Go")).toInt(), 0);
        QCOMPARE(yesNo.Execute(QStringLiteral("Go on?"), QStringLiteral("Go"), true, 1, 1), 2);

        // A message dialog answer stored meanwhile survives the reset; the show flags do not.
        m_prefs->setValue(QStringLiteral("Saved Dialog Responses/Go"), QStringLiteral("6"));
        m_prefs->sync();
        ResetDialogsState();
        m_prefs->sync();
        QCOMPARE(m_prefs->value(QStringLiteral("Saved Dialog Responses/Go")).toString(), QStringLiteral("6"));

        // Shown again; Esc answers 1 and writes nothing; No answers 1 and writes show = 1.
        onModal([](QDialog *d) { QTest::keyClick(d, Qt::Key_Escape); });
        // Both Esc and No return 1; only No stores a flag of 1.
        QCOMPARE(yesNo.Execute(QStringLiteral("Go on?"), QStringLiteral("Go"), true, 1, 1), 1);
        vendor->sync();
        QVERIFY(!vendor->contains(QStringLiteral("Dialogs/Go")));
        onModal([](QDialog *d) { d->findChild<QPushButton *>(QStringLiteral("btnNo"))->click(); });
        QCOMPARE(yesNo.Execute(QStringLiteral("Go on?"), QStringLiteral("Go"), true, 1, 1), 1);
        vendor->sync();
        QCOMPARE(vendor->value(QStringLiteral("Dialogs/Go")).toInt(), 1);
    }
};

// QTEST_MAIN creates the application before initTestCase redirects the settings paths.
QTEST_MAIN(TestMessageDlg)
#include "test_MessageDlg.moc"
