// The main window's frame and start: the panes and status bar as laid out, commands present and
// disabled, the database opened once the window is shown, and a database of the refused version
// shown as an error with the window left open and no table opened.
#include "GuiFixture.h"

#include "foundation/gui/CustomDialogMsg.h"
#include "store/Schema.h"
#include "ui/MainForm.h"

#include <QMenuBar>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QtTest>

using namespace quorvex;

// Checks the main window against one session whose database file lies in the private home that the
// fixture shares.
class TstMainForm : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();

    // Both tests point their session at this path, and init deletes its folder before each test.
    QString databaseFile() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }

private Q_SLOTS:
    void initTestCase() { gui::RegIni_Path = QStringLiteral("Software"); }

    // Runs before each test, so every start finds no database and no saved placement. The first
    // test then sees the window create its data, and the second sees only the version three file
    // it writes itself.
    void init()
    {
        QDir(m_home.filePath(QStringLiteral("Data"))).removeRecursively();
        QFile::remove(m_home.filePath(QStringLiteral("Settings.ini")));
    }

    void startOpensTheDatabaseAndClosingSavesThePlacement()
    {
        // Gathers error texts while it lives. A normal start must leave it empty; the refused
        // version must leave exactly one text.
        guitest::CaughtErrors errors;
        store::TSessionDM session(store::TSessionDM::Instance::UserInterface, databaseFile());
        ui::TMainForm form(session);
        QCOMPARE(form.minimumSize(), QSize(850, 600));
        QCOMPARE(form.windowTitle(), QStringLiteral("Quorvane - Capture EventLogs in Network"));
        QVERIFY(!session.tbMachines().isOpen()); // nothing is opened before the window shows
        form.show();
        // The database opens only after show returns, so the check polls the event loop rather
        // than testing once.
        QTRY_VERIFY(form.databaseOpen());
        QVERIFY(errors.texts().isEmpty());
        QVERIFY(session.tbMachines().isOpen());
        QVERIFY(!form.hasEvents());
        QVERIFY(!form.hasAlerts());

        // Tabs are found by object name and index: index 0 and 2 on the left pane, index 1 on the
        // right.
        auto *left = form.findChild<QTabWidget *>(QStringLiteral("pgcLeft"));
        QCOMPARE(left->tabText(0), QStringLiteral("Available Computers"));
        QCOMPARE(left->tabText(2), QStringLiteral("Alerts"));
        QCOMPARE(form.findChild<QTabWidget *>(QStringLiteral("pgcRight"))->tabText(1),
                 QStringLiteral("Filter Builder"));
        QStringList menus;
        // The menu bar's top-level actions, in their order on the bar.
        for (QAction *menu : form.findChild<QMenuBar *>()->actions())
            menus << menu->text();
        QCOMPARE(menus, QStringList({QStringLiteral("&File"), QStringLiteral("&Wizards"),
                                     QStringLiteral("&Live Update"), QStringLiteral("&Help")}));
        // The scan commands, the wizard and Advanced Find work once the database is open; the
        // others come with their windows.
        for (QAction *button : form.findChild<QToolBar *>()->actions())
            QVERIFY2(button->isEnabled() == (button->text() == QLatin1String("Wizard") ||
                                             button->text() == QLatin1String("Scan Network") ||
                                             button->text() == QLatin1String("Add Computer(s)") ||
                                             button->text() == QLatin1String("Advanced Find")),
                     qPrintable(button->text()));
        // The status bar panes keep fixed widths: 100 for cancel, 165 for progress and 172 for the
        // event count.
        QCOMPARE(form.findChild<QWidget *>(QStringLiteral("CancelPane"))->width(), 100);
        QCOMPARE(form.findChild<QWidget *>(QStringLiteral("ProgressBar"))->width(), 165);
        QCOMPARE(form.findChild<QWidget *>(QStringLiteral("EventCountPane"))->width(), 172);
        guitest::screenshot(form, QStringLiteral("mainform"));

        // "Reset Dialogs State" forgets the fixed message windows' show flags only.
        gui::vendorUserSettings()->setValue(QStringLiteral("Dialogs/Clear Log"), 0);
        // A saved response under a different key, set to 7 so the test can show the reset leaves
        // it alone.
        form.UserPrefs().setValue(QStringLiteral("Saved Dialog Responses/Delete"), 7);
        form.findChild<QAction *>(QStringLiteral("aiResetDialogsState"))->trigger();
        // The flag was stored as 0 just above, so reading true proves the reset cleared it.
        QVERIFY(gui::dialogShowFlag(QStringLiteral("Clear Log")));
        QCOMPARE(form.UserPrefs().value(QStringLiteral("Saved Dialog Responses/Delete")).toInt(), 7);

        // Closing saves the placement into Settings.ini in the private home, which init emptied.
        form.close();
        QSettings ini(m_home.filePath(QStringLiteral("Settings.ini")), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("MainForm_Positions"));
        // One set of placement keys for the current resolution, each starting with the form's
        // name, as the saved-placement test names them.
        QCOMPARE(ini.childKeys().size(), 5);
        QVERIFY(ini.childKeys().first().startsWith(QStringLiteral("MainForm")));
    }

    void versionThreeDatabaseKeepsTheWindowOpen()
    {
        {
            QDir().mkpath(m_home.filePath(QStringLiteral("Data")));
            // A named connection of its own, removed below only after the block ends and its
            // handle is out of scope.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("v3"));
            db.setDatabaseName(databaseFile());
            QVERIFY(db.open());
            // The schema of version 3; the control row below carries the same 3.
            store::CreateDatabase(db, 3);
            QSqlQuery(db).exec(QStringLiteral("INSERT INTO control VALUES (1, 3)"));
            db.close();
        }
        // Qt warns when a connection is removed while a QSqlDatabase still refers to it, so the
        // block above must close first.
        QSqlDatabase::removeDatabase(QStringLiteral("v3"));

        guitest::CaughtErrors errors;
        store::TSessionDM session(store::TSessionDM::Instance::UserInterface, databaseFile());
        ui::TMainForm form(session);
        form.show();
        // The error comes after show, so the check waits for it instead of reading at once.
        QTRY_COMPARE(errors.texts().size(), 1);
        QVERIFY(errors.texts().first().startsWith(QStringLiteral("UNSUPPORTED DATABASE VERSION")));
        // The refusal leaves the window up, with the database and both tables closed.
        QVERIFY(form.isVisible());
        QVERIFY(!form.databaseOpen());
        QVERIFY(!session.tbMachines().isOpen());
        QVERIFY(!session.tbEventLogs().isOpen());
    }
};

QTEST_MAIN(TstMainForm)
#include "tst_MainForm.moc"
