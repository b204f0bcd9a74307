// Saved placement: one set of keys per screen resolution, the normal rectangle with State 2 for a
// maximised window, unchanged sizes when nothing moved, and the errors of a bad owner or folder.
#include "GuiFixture.h"

#include "foundation/Exception.h"
#include "foundation/gui/SavedForm.h"

#include <QSettings>
#include <QtTest>

using quorvex::Exception;
using quorvex::gui::TSavedForm;

// Drives TSavedForm directly on a bare widget, with a fixed screen size, and reads the ini file
// back key by key.
class TstSavedForm : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();

    QString iniPath() const { return m_home.filePath(QStringLiteral("Settings.ini")); }

    // A widget named MainForm with its TSavedForm. The screen size is injected, so key names do
    // not depend on the machine running the test.
    struct Window
    {
        QWidget widget;
        TSavedForm *saved;
        explicit Window(QSize screen)
            : saved(new TSavedForm(&widget))
        {
            widget.setObjectName(QStringLiteral("MainForm"));
            saved->Section = QStringLiteral("MainForm_Positions");
            saved->setScreenSizeSource([screen] { return screen; });
            // The placement that LoadPlacement must leave alone when nothing is stored for the
            // screen's resolution.
            widget.setGeometry(10, 20, 850, 600); // the design placement
        }
    };

    // Returns -1 for an absent key, so a stored 0, such as State, can be told apart from a missing
    // one.
    int stored(const QString &key)
    {
        QSettings ini(iniPath(), QSettings::IniFormat);
        return ini.value(QStringLiteral("MainForm_Positions/") + key, -1).toInt();
    }

private Q_SLOTS:
    // Each test starts without Settings.ini, so no earlier placement leaks in.
    void init() { QFile::remove(iniPath()); }

    // Keys join the object name, the resolution and the field: a 1280x1024 screen with Left 100
    // gives MainForm1280x1024Left = 100.
    void keysPerScreenResolution()
    {
        {
            Window at1280(QSize(1280, 1024));
            at1280.widget.setGeometry(100, 50, 700, 500);
            at1280.saved->SavePlacement();
        }
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Left")), 100);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Top")), 50);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Width")), 700);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Height")), 500);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024State")), 0);

        Window at1920(QSize(1920, 1080)); // a new resolution keeps the design placement
        at1920.saved->LoadPlacement();
        QCOMPARE(at1920.widget.geometry(), QRect(10, 20, 850, 600));

        Window again(QSize(1280, 1024));
        again.saved->LoadPlacement();
        QCOMPARE(again.widget.geometry(), QRect(100, 50, 700, 500));
    }

    // A maximised window stores State 2 together with the rectangle it had before maximising, not
    // the maximised one.
    void maximisedKeepsTheNormalRectangle()
    {
        {
            Window closing(QSize(1280, 1024));
            closing.widget.setGeometry(120, 80, 640, 480);
            closing.widget.showMaximized();
            // Maximising is carried out by the window system later, so the check polls.
            QTRY_VERIFY(closing.widget.isMaximized());
            closing.saved->SavePlacement();
        }
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024State")), 2);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Left")), 120);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Top")), 80);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Width")), 640);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Height")), 480);

        Window next(QSize(1280, 1024));
        next.saved->LoadPlacement();
        next.widget.show();
        // State 2 makes the loaded window show maximised, and showNormal gives back the stored
        // rectangle.
        QTRY_VERIFY(next.widget.isMaximized());
        next.widget.showNormal();
        QTRY_COMPARE(next.widget.geometry(), QRect(120, 80, 640, 480));
    }

    // Odd sizes, loaded and saved twice, would show any drift that builds up over several runs.
    void roundTripWithoutResizingKeepsTheSize()
    {
        {
            Window first(QSize(1280, 1024));
            first.widget.setGeometry(30, 40, 901, 613);
            first.saved->SavePlacement();
        }
        for (int run = 0; run < 2; ++run) {
            Window w(QSize(1280, 1024));
            w.saved->LoadPlacement();
            w.saved->SavePlacement();
        }
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Width")), 901);
        QCOMPARE(stored(QStringLiteral("MainForm1280x1024Height")), 613);
    }

    void centredWhenNothingIsStored()
    {
        Window w(QSize(1280, 1024));
        w.saved->CenterForm = true;
        w.saved->LoadPlacement();
        // Centring on the injected screen: (1280 - 850) / 2 = 215 and (1024 - 600) / 2 = 212.
        QCOMPARE(w.widget.pos(), QPoint((1280 - 850) / 2, (1024 - 600) / 2));
    }

    // A plain QObject owner is refused in the constructor. A missing ini folder is refused by both
    // load and save, each with the same message.
    void errors()
    {
        QObject notAWindow;
        try {
            TSavedForm bad(&notAWindow);
            QFAIL("an owner that is not a window was accepted");
        } catch (const Exception &error) {
            QCOMPARE(error.message(), QStringLiteral("TSavedForm: owner is not a TForm"));
        }

        Window w(QSize(1280, 1024));
        // A relative folder that the test never creates.
        w.saved->IniFile = QStringLiteral("missing-folder/Settings.ini");
        for (const bool load : {true, false}) {
            try {
                load ? w.saved->LoadPlacement() : w.saved->SavePlacement();
                QFAIL("a missing folder was accepted");
            } catch (const Exception &error) {
                QCOMPARE(error.message(), QStringLiteral("TSavedForm: folder for ini file does not exist"));
            }
        }
    }
};

QTEST_MAIN(TstSavedForm)
#include "tst_SavedForm.moc"
