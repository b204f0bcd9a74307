// The "Settings" pages of the main window: the options inspector (its rows, the read-only rows
// that follow their switches, the dependent check boxes, the password kept out of the row, the
// required values on leaving the inspector and on closing) and the event logs page (the fixed
// standard logs, the move buttons, the "Active" check boxes saved at once, the log dialog's
// suggestions).
#include "../foundation/gui/GuiFixture.h"

#include "foundation/gui/MessageDlg.h"
#include "platform/SecretStore.h"
#include "ui/EventLogsPage.h"
#include "ui/MainForm.h"
#include "ui/OptionsInspector.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

using namespace quorvex;

// Drives the main window's settings pages through a real session on a private database file, with
// a fresh session and form for each test. init deletes the Data folder, makes every message dialog
// answer OK by itself, opens the session with a secret store under the private home, and shows the
// form until its database is open. cleanup cancels any unfinished options edit, destroys the form
// before the session, and clears both static dialog hooks. Tests act through inspector(),
// logsPage() and the form's page widgets, and check results both on screen and on disk through
// count() and option().
class TstSettingsPages : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    // Owns the session the form is built on; cleanup resets m_form first, so the form never
    // outlives the session it was given.
    std::unique_ptr<store::TSessionDM> m_session;
    std::unique_ptr<ui::TMainForm> m_form;

    // The Data folder is wiped in init, so each test gets a newly created file; the password test
    // also reads this file byte by byte.
    QString databaseFile() const { return m_home.filePath(QStringLiteral("Data/Quorvex.db")); }
    // Returns the first column of the first row as an integer, so it serves both for count(*) and
    // for reading a single value such as SortOrder or isActive.
    qint64 count(const QString &sql, const QVariantList &params = {})
    {
        return m_session->QueryInteger(sql, params);
    }
    ui::TOptionsInspector &inspector() { return *m_form->OptionInspector(); }
    ui::TEventLogsPage &logsPage() { return *m_form->EventLogsPage(); }
    // Reads the options table's current record, so it shows inspector edits that have not been
    // posted yet, as the dependent check box test relies on.
    QVariant option(const char *field) { return m_session->tbOptions().value(QLatin1String(field)); }

    // Index 1 on both widgets brings the options inspector into view; tests that save by leaving
    // the page call this first, so that switching the settings pages to 0 is a real change.
    void showOptions()
    {
        m_form->LeftPages()->setCurrentIndex(1);
        m_form->SettingsPages()->setCurrentIndex(1);
    }

    // Writes straight to the session table and bypasses the page's dialog, so the grid only shows
    // the new log after logsPage().reload(). The fresh database already holds three standard logs,
    // so one call gives four rows.
    void addLog(const QString &name)
    {
        store::Table &logs = m_session->tbEventLogs();
        logs.append();
        logs.setValue(QStringLiteral("LogName"), name);
        logs.post();
    }

    // The captions of the rows in tree order, indented by depth.
    static void captions(QTreeWidgetItem *item, int depth, QStringList &out)
    {
        // Two spaces per level, so "Remove Service EXE" at depth 3 gets six leading spaces, as in
        // the expected list.
        out << QString(depth * 2, u' ') + item->text(0);
        for (int i = 0; i < item->childCount(); ++i)
            captions(item->child(i), depth + 1, out);
    }

private Q_SLOTS:
    // Set once, before the first init() builds a form.
    void initTestCase() { gui::RegIni_Path = QStringLiteral("Software"); }

    void init()
    {
        // Removing the old database is what makes counts such as "4 logs" and "no active logs"
        // hold in every test.
        QDir(m_home.filePath(QStringLiteral("Data"))).removeRecursively();
        // Without an answer a message dialog would block the test; tests that need another button
        // set their own hook, and cleanup clears it.
        gui::TZulMsgDialog::setShownHook(
            [](gui::TZulMsgDialog &dialog) { dialog.button(gui::mrOk)->click(); });
        m_session =
            std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface, databaseFile());
        // The password test relies on this store to hold the secret that the options row does not.
        m_session->setSecretStore(
            platform::openSecretStore({m_home.filePath(QStringLiteral("secrets")), false}));
        m_form = std::make_unique<ui::TMainForm>(*m_session);
        m_form->show();
        // The database may finish opening after show(), so QTRY polls until it is open.
        QTRY_VERIFY(m_form->databaseOpen());
    }

    void cleanup()
    {
        // A failed save can leave the options in Edit, as
        // missingSmtpServerKeepsTheEditAndTheWindow shows; cancelling means the form is destroyed
        // with no pending options edit.
        if (m_session->tbOptions().state() != store::Table::State::Browse)
            m_session->tbOptions().cancel();
        m_form.reset();
        m_session.reset();
        gui::TZulMsgDialog::setShownHook({});
        // Both hooks are static and capture a test's locals by reference; clearing them stops a
        // later test from running a lambda whose captures are gone.
        ui::TEventLogsInspectorForm::setShownHook({});
    }

    void optionRowsInTreeOrder()
    {
        QStringList shown;
        // Walks every top-level row recursively, so the list covers the whole tree and not only
        // the visible rows.
        for (int i = 0; i < inspector().topLevelItemCount(); ++i)
            captions(inspector().topLevelItem(i), 0, shown);
        // Captions and depths must match exactly; renaming a row or moving it under another switch
        // changes this list.
        const QStringList expected{"Timeout",
                                   "  Ping Timeout (ms)",
                                   "After Read Event Log",
                                   "  Clear Event Log",
                                   "    Backup Event Log",
                                   "    Backup Folder",
                                   "Use DCOM Service",
                                   "  Active",
                                   "    Uninstall on Disconnect",
                                   "      Remove Service EXE",
                                   "Auto Processing",
                                   "  Auto Fetch",
                                   "    Active",
                                   "    Interval / Frequency",
                                   "    Provider",
                                   "    Domain",
                                   "  Auto Update",
                                   "    Active",
                                   "    Interval / Freqency",
                                   "Alerts Options",
                                   "  Display New Alerts",
                                   "  Email New Alerts",
                                   "    Active",
                                   "    From",
                                   "    Recipient",
                                   "    SMTP Server",
                                   "    Attachment Type",
                                   "    Use Authentication",
                                   "      Active",
                                   "      User Name",
                                   "      Password",
                                   "    Port",
                                   "    TimeOut InSecs"};
        QCOMPARE(shown, expected);
        QCOMPARE(inspector().toolTip(), QStringLiteral("Setup preferences"));
        // Rows are looked up by their field name, not by their caption.
        QCOMPARE(inspector().itemOf(QStringLiteral("UseDCOMSvc"))->toolTip(0),
                 QStringLiteral("Use the DCOM service to get properly formatted event messages"));
        QVERIFY(inspector().itemOf(QStringLiteral("DCOM"))->font(0).bold());
        // rowOf gives the row's descriptor with its range; the default 1500 checked below lies
        // inside 100..30000.
        const ui::OptionRow *ping = inspector().rowOf(inspector().itemOf(QStringLiteral("PingTimeOut")));
        QCOMPARE(ping->minimum, 100);
        QCOMPARE(ping->maximum, 30000);
        // New-row values as shown.
        QCOMPARE(inspector().itemOf(QStringLiteral("PingTimeOut"))->text(1), QStringLiteral("1500"));
        // The interval is shown with its unit, and the comparison includes the two spaces between
        // the number and the unit.
        QCOMPARE(inspector().itemOf(QStringLiteral("AutoUpdateUpdateInterval"))->text(1),
                 QStringLiteral("1  minutes"));
        QCOMPARE(inspector().itemOf(QStringLiteral("EmailNewAlertsAttachmentType"))->text(1),
                 QStringLiteral("No Attachment"));
    }

    // Each dependent row is read-only (and grey) until its switch is on; switching "Use DCOM
    // Service" off clears both dependants, and on again leaves them off; a value that only turns
    // read-only keeps its value.
    void rowStatesAndDependentCheckBoxes()
    {
        // Each case pairs a switch with the rows that stay read-only until it is on. The order
        // matters: EmailNewAlertsUseAuthentication is itself read-only until EmailNewAlerts is on,
        // so moving its case earlier would make setValue throw.
        const struct
        {
            const char *switchField;
            QStringList rows;
        } cases[] = {
            {"ClearEventLogAfterRead", {"BackupEventLogBeforeClear"}},
            {"AutoUpdateUpdateActive", {"AutoUpdateUpdateInterval"}},
            {"AutoUpdateFetchActive",
             {"AutoUpdateFetchInterval", "AutoUpdateFetchProvider", "AutoUpdateFetchDomain"}},
            {"UseDCOMSvc", {"UninstallDCOMSvcOnDisconnect"}},
            {"EmailNewAlerts",
             {"EmailNewAlertsFrom", "EmailNewAlertsRecipient", "EmailNewAlertsSMTPServer",
              "EmailNewAlertsAttachmentType", "EmailNewAlertsUseAuthentication"}},
            {"EmailNewAlertsUseAuthentication", {"EmailNewAlertsAuthUserName", "EmailNewAlertsAuthPassword"}},
        };
        for (const auto &c : cases) {
            for (const QString &row : c.rows)
                QVERIFY2(inspector().isRowReadOnly(row), qPrintable(row));
            // "Grey" means the palette's disabled text colour; only the first dependant of each
            // case is checked.
            QCOMPARE(inspector().itemOf(c.rows.first())->foreground(0).color(),
                     inspector().palette().color(QPalette::Disabled, QPalette::Text));
            // Writing to a read-only row throws rather than being ignored silently.
            QVERIFY_THROWS_EXCEPTION(std::exception, inspector().setValue(c.rows.first(), true));
            inspector().setValue(QLatin1String(c.switchField), true);
            for (const QString &row : c.rows)
                QVERIFY2(!inspector().isRowReadOnly(row), qPrintable(row));
        }
        // PingTimeOut has no switch, so it is editable from the start.
        QVERIFY(!inspector().isRowReadOnly(QStringLiteral("PingTimeOut")));

        // UninstallDCOMSvcOnDisconnect became editable when the loop turned UseDCOMSvc on;
        // RemoveDCOMSvcOnUninstall depends on it.
        inspector().setValue(QStringLiteral("UninstallDCOMSvcOnDisconnect"), true);
        inspector().setValue(QStringLiteral("RemoveDCOMSvcOnUninstall"), true);
        // Turning a switch off clears its check box dependant as well as locking it.
        inspector().setValue(QStringLiteral("UninstallDCOMSvcOnDisconnect"), false);
        QCOMPARE(option("RemoveDCOMSvcOnUninstall").toBool(), false);
        QVERIFY(inspector().isRowReadOnly(QStringLiteral("RemoveDCOMSvcOnUninstall")));
        inspector().setValue(QStringLiteral("UninstallDCOMSvcOnDisconnect"), true);
        inspector().setValue(QStringLiteral("RemoveDCOMSvcOnUninstall"), true);
        // The clearing cascades two levels, from UseDCOMSvc through Uninstall to Remove.
        inspector().setValue(QStringLiteral("UseDCOMSvc"), false);
        QCOMPARE(option("UninstallDCOMSvcOnDisconnect").toBool(), false);
        QCOMPARE(option("RemoveDCOMSvcOnUninstall").toBool(), false);
        // Turning the switch back on does not restore the dependants' earlier true values.
        inspector().setValue(QStringLiteral("UseDCOMSvc"), true);
        QCOMPARE(option("UninstallDCOMSvcOnDisconnect").toBool(), false);
        QCOMPARE(option("RemoveDCOMSvcOnUninstall").toBool(), false);

        // This is the contrasting case: ClearEventLogAfterRead is still on from the loop, and
        // BackupEventLogBeforeClear keeps true when it only turns read-only.
        inspector().setValue(QStringLiteral("BackupEventLogBeforeClear"), true);
        inspector().setValue(QStringLiteral("ClearEventLogAfterRead"), false);
        QCOMPARE(option("BackupEventLogBeforeClear").toBool(), true);
        QVERIFY(inspector().isRowReadOnly(QStringLiteral("BackupEventLogBeforeClear")));
    }

    // "Email New Alerts" on with sender and recipient but no server: leaving the inspector fails
    // naming EmailNewAlertsSMTPServer, the row stays in edit, the inspector is on that row; with a
    // server the save goes through. Closing with invalid options keeps the window open.
    void missingSmtpServerKeepsTheEditAndTheWindow()
    {
        showOptions();
        // From and Recipient are filled, so the server is the only required value left missing.
        inspector().setValue(QStringLiteral("EmailNewAlerts"), true);
        inspector().setValue(QStringLiteral("EmailNewAlertsFrom"), QStringLiteral("alerts@corp.example"));
        inspector().setValue(QStringLiteral("EmailNewAlertsRecipient"), QStringLiteral("admin@corp.example"));
        {
            // Counts the error texts raised while this block runs; the block ends before the valid
            // save.
            guitest::CaughtErrors errors;
            m_form->SettingsPages()->setCurrentIndex(0); // leaving the options page saves them
            QCOMPARE(errors.texts().size(), 1);
            QVERIFY2(errors.texts().first().contains(
                         QStringLiteral("Field 'EmailNewAlertsSMTPServer' must have a value")),
                     qPrintable(errors.texts().first()));
            // The failed post leaves the row in Edit, so the user's values are kept for
            // correcting.
            QCOMPARE(m_session->tbOptions().state(), store::Table::State::Edit);
            QCOMPARE(inspector().currentItem(),
                     inspector().itemOf(QStringLiteral("EmailNewAlertsSMTPServer")));
            // Auto update shows as paused while the options stay unsaved; after the good save
            // below it reads "Off", since its Active switch was never set.
            QCOMPARE(m_form->AutoUpdateTimer()->glyph()->toolTip(), QStringLiteral("Auto Update Paused"));

            // close() returns false, so the window stays; the second error comes from the same
            // check on closing.
            QVERIFY(!m_form->close());
            QVERIFY(m_form->isVisible());
            QCOMPARE(errors.texts().size(), 2);
        }
        // Shown again so that the switch to index 0 below is a real change and triggers the save.
        showOptions();
        inspector().setValue(QStringLiteral("EmailNewAlertsSMTPServer"), QStringLiteral("smtp.corp.example"));
        m_form->SettingsPages()->setCurrentIndex(0);
        QCOMPARE(m_session->tbOptions().state(), store::Table::State::Browse);
        // Checks the saved row in the database, not only the table state.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM Options WHERE EmailNewAlerts = 1 AND "
                                      "EmailNewAlertsSMTPServer = 'smtp.corp.example'")),
                 1);
        QCOMPARE(m_form->AutoUpdateTimer()->glyph()->toolTip(), QStringLiteral("Auto Update Off"));
    }

    // The options fit their page at the default size and in a large window: every caption whole,
    // the values of a new settings row uncut (the ping time-out too), no sideways scrolling, not
    // even when an editor opens; a large window gives the left pane a share of its width.
    void optionsFitTheirPage()
    {
        showOptions();
        // Needs a header no wider than the viewport, no sideways scroll range, a caption column of
        // at least captionWidth, and a value column wider than each text plus 5 px; for example,
        // an 80 px text needs a column of over 85.
        auto valuesFit = [this] {
            QHeaderView *header = inspector().header();
            QVERIFY(header->length() <= inspector().viewport()->width());
            QCOMPARE(inspector().horizontalScrollBar()->maximum(), 0);
            QVERIFY(header->sectionSize(0) >= inspector().captionWidth());
            const QFontMetrics metrics(inspector().font());
            // The three keys cover a number, a free text and a list choice.
            for (const char *key : {"PingTimeOut", "EmailNewAlertsFrom", "EmailNewAlertsAttachmentType"}) {
                QTreeWidgetItem *item = inspector().itemOf(QLatin1String(key));
                QVERIFY2(!item->text(1).isEmpty(), key);
                QVERIFY2(header->sectionSize(1) > metrics.horizontalAdvance(item->text(1)) + 5,
                         qPrintable(QStringLiteral("%1: %2 for %3")
                                        .arg(QLatin1String(key))
                                        .arg(header->sectionSize(1))
                                        .arg(metrics.horizontalAdvance(item->text(1)))));
            }
        };
        // The window may take its new size later, so QTRY waits for it before anything is
        // measured.
        m_form->resize(850, 600);
        QTRY_COMPARE(m_form->size(), QSize(850, 600));
        valuesFit();
        guitest::screenshot(*m_form, QStringLiteral("settings_options_default_size"));
        QTreeWidgetItem *ping = inspector().itemOf(QStringLiteral("PingTimeOut"));
        // An editor opening in column 1 must not scroll the view sideways.
        inspector().setCurrentItem(ping, 1);
        inspector().editItem(ping, 1);
        // Lets the editor be created and any scrolling it causes take place before the checks.
        QCoreApplication::processEvents();
        QCOMPARE(inspector().horizontalScrollBar()->value(), 0);
        // The row's left edge must still be inside the viewport while editing.
        QVERIFY(inspector().viewport()->rect().contains(inspector().visualItemRect(ping).topLeft()));
        inspector().closePersistentEditor(ping, 1);

        m_form->resize(1920, 1040);
        QTRY_COMPARE(m_form->size(), QSize(1920, 1040));
        const int left = m_form->Splitter()->sizes().constFirst();
        // At 1920 px wide the left pane must be between 480 and 768 px, that is between a quarter
        // and two fifths.
        QVERIFY2(left > 1920 / 4 && left < 1920 * 2 / 5, qPrintable(QString::number(left)));
        valuesFit();
        guitest::screenshot(*m_form, QStringLiteral("settings_options_maximised"));
    }

    // The typed password goes to the secret store; the row and the database hold only the
    // marker, and the inspector shows stars.
    void passwordIsShownAsStarsAndKeptInTheSecretStore()
    {
        showOptions();
        // Authentication is editable only once EmailNewAlerts is on, and the user name only once
        // authentication is on, so this order is required.
        inspector().setValue(QStringLiteral("EmailNewAlerts"), true);
        inspector().setValue(QStringLiteral("EmailNewAlertsSMTPServer"), QStringLiteral("smtp.corp.example"));
        inspector().setValue(QStringLiteral("EmailNewAlertsRecipient"), QStringLiteral("admin@corp.example"));
        inspector().setValue(QStringLiteral("EmailNewAlertsUseAuthentication"), true);
        inspector().setValue(QStringLiteral("EmailNewAlertsAuthUserName"), QStringLiteral("mailer"));
        const QString typed = QStringLiteral("Sw0rdfish-42");
        // setPassword is used instead of setValue, so the typed text never becomes the row's
        // value.
        inspector().setPassword(typed);
        // Saved directly rather than by leaving the page.
        m_form->SaveOptions();
        // Twelve typed characters show as eight stars, so the shown text does not reveal the
        // length.
        QCOMPARE(inspector().itemOf(QStringLiteral("EmailNewAlertsAuthPassword"))->text(1),
                 QStringLiteral("********"));
        inspector().scrollToItem(inspector().itemOf(QStringLiteral("EmailNewAlertsAuthPassword")));
        guitest::screenshot(*m_form, QStringLiteral("settings_options"));
        // The row holds only the constant store::kPasswordInSecretStore.
        QCOMPARE(option("EmailNewAlertsAuthPassword").toString(),
                 QLatin1String(store::kPasswordInSecretStore));
        QByteArray scrambled;
        // Only checks that the store returns some bytes; they are not compared with the typed
        // text.
        QVERIFY(m_session->EmailAuthPassword(scrambled));
        QVERIFY(!scrambled.isEmpty());
        m_session->database().close(); // every byte of the database on disk
        QFile db(databaseFile());
        QVERIFY(db.open(QIODevice::ReadOnly));
        // Searches the raw file for the UTF-8 bytes of the typed password.
        QVERIFY(!db.readAll().contains(typed.toUtf8()));
    }

    // The standard logs are fixed; the fourth cannot move up, the last cannot move down; a move
    // swaps the sort orders and keeps the moved log current.
    void eventLogRulesAndMoves()
    {
        // The three added logs take rows 3, 4 and 5, after the three standard logs.
        addLog(QStringLiteral("DNS Server"));
        addLog(QStringLiteral("Directory Service"));
        addLog(QStringLiteral("Windows PowerShell"));
        logsPage().reload();
        QTableWidget *grid = logsPage().Grid();
        QCOMPARE(grid->rowCount(), 6);
        // For each row: whether Edit and Delete are enabled, and whether up and down moves are
        // allowed.
        const struct
        {
            int row;
            bool edit, up, down;
        } rules[] = {{0, false, false, false}, {1, false, false, false}, {2, false, false, false},
                     {3, true, false, true},   {4, true, true, true},    {5, true, true, false}};
        // Row 3 cannot move up into the standard block and row 5 cannot move down; New is always
        // enabled.
        for (const auto &r : rules) {
            grid->setCurrentCell(r.row, 0);
            QCOMPARE(logsPage().aiEventLogsEdit()->isEnabled(), r.edit);
            QCOMPARE(logsPage().aiEventLogsDelete()->isEnabled(), r.edit);
            QCOMPARE(logsPage().MoveUp()->isEnabled(), r.up);
            QCOMPARE(logsPage().MoveDown()->isEnabled(), r.down);
            QVERIFY(logsPage().aiEventLogsNew()->isEnabled());
        }
        grid->setCurrentCell(3, 0);
        m_form->LeftPages()->setCurrentIndex(1);
        guitest::screenshot(*m_form, QStringLiteral("settings_event_logs"));
        // Swaps rows 3 and 4; DNS Server ends at row 4 with SortOrder 5, and stays current.
        logsPage().MoveDown()->trigger();
        QCOMPARE(grid->item(3, 0)->text(), QStringLiteral("Directory Service"));
        QCOMPARE(grid->item(4, 0)->text(), QStringLiteral("DNS Server"));
        QCOMPARE(grid->currentRow(), 4);
        QCOMPARE(count(QStringLiteral("SELECT SortOrder FROM EventLogs WHERE LogName = 'DNS Server'")), 5);
        logsPage().MoveUp()->trigger();
        QCOMPARE(grid->item(3, 0)->text(), QStringLiteral("DNS Server"));
        QCOMPARE(grid->currentRow(), 3);
        logsPage().MoveUp()->trigger(); // disabled: the standard logs stay on top
        // System keeps SortOrder 3, which proves the disabled move changed nothing.
        QCOMPARE(count(QStringLiteral("SELECT SortOrder FROM EventLogs WHERE LogName = 'System'")), 3);

        // Delete after the "Delete current Record?" question.
        QStringList asked;
        // Answers Yes, unlike the default hook's OK, and records each question's caption.
        gui::TZulMsgDialog::setShownHook([&asked](gui::TZulMsgDialog &dialog) {
            asked << dialog.baseCaption();
            dialog.button(gui::mrYes)->click();
        });
        // The two moves restored the original order, so row 5 is Windows PowerShell.
        grid->setCurrentCell(5, 0);
        logsPage().aiEventLogsDelete()->trigger();
        QCOMPARE(asked, QStringList{QStringLiteral("Delete")});
        // Six rows become five, and the database row is gone too.
        QCOMPARE(grid->rowCount(), 5);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventLogs WHERE LogName = 'Windows PowerShell'")),
                 0);
    }

    // The grid of logs has its column headers.
    void eventLogGridHasHeaders()
    {
        QTableWidget *grid = logsPage().Grid();
        // The header must be visible as well as carry its texts.
        QVERIFY(!grid->horizontalHeader()->isHidden());
        QCOMPARE(grid->horizontalHeaderItem(0)->text(), QStringLiteral("Log Name"));
        QCOMPARE(grid->horizontalHeaderItem(1)->text(), QStringLiteral("Active"));
    }

    // A name that cannot be a log's is refused with a message that says why, the dialog staying
    // open on the name; blanks around a name are dropped.
    void logDialogRefusesBadNames_data()
    {
        // Each row gives a typed name and a part of the error text it must produce.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QString() << QStringLiteral("The Log Name must not be empty");
        QTest::newRow("blank") << QStringLiteral("   \t") << QStringLiteral("The Log Name must not be empty");
        QTest::newRow("slash") << QStringLiteral("../../Security")
                               << QStringLiteral("holds a path separator");
        QTest::newRow("backslash") << QStringLiteral("Logs\\System")
                                   << QStringLiteral("holds a path separator");
        QTest::newRow("line break") << QStringLiteral("DNS\nServer") << QStringLiteral("must be one line");
        // The escape character counts as a control character, so it is refused like a line break.
        QTest::newRow("control") << QStringLiteral("DNS\x1b[2J") << QStringLiteral("must be one line");
        // Security is a standard log; the check drops the blanks, ignores case, and quotes the
        // trimmed name.
        QTest::newRow("in the list, other case")
            << QStringLiteral(" security ")
            << QStringLiteral("An event log named \"security\" is in the list already.");
    }

    void logDialogRefusesBadNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        // Created before the dialog opens, so the error from the first click is caught.
        guitest::CaughtErrors caught;
        QStringList errors;
        bool stayedOpen = false;
        // Runs while the dialog is shown: it tries the bad name, records the result, then enters a
        // valid padded name so the dialog closes and trigger() returns.
        ui::TEventLogsInspectorForm::setShownHook([&](ui::TEventLogsInspectorForm &dialog) {
            dialog.LogNameBox()->setEditText(name);
            dialog.btOK()->click();
            // Snapshot taken right after the bad name, before the second click.
            errors = caught.texts();
            stayedOpen = dialog.isVisible();
            dialog.LogNameBox()->setEditText(QStringLiteral("  Windows PowerShell "));
            dialog.btOK()->click();
        });
        logsPage().aiEventLogsNew()->trigger();
        QVERIFY(stayedOpen);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(message), qPrintable(errors.first()));
        // Three standard logs plus one gives 4; the exact-match query finds the name stored
        // without its blanks.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventLogs")), 4);
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventLogs WHERE LogName = 'Windows PowerShell'")),
                 1);
    }

    // A click on an "Active" check box is saved at once, a standard log included.
    void activeCheckBoxIsPostedAtOnce()
    {
        logsPage().reload();
        // A fresh database has no active logs, so the test starts from 0.
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventLogs WHERE isActive = 1")), 0);
        // Row 1 is Security, as the queries below read.
        logsPage().setLogActive(1, true);
        QCOMPARE(count(QStringLiteral("SELECT isActive FROM EventLogs WHERE LogName = 'Security'")), 1);
        // The change was posted at once: the table is back in Browse without any save action.
        QCOMPARE(m_session->tbEventLogs().state(), store::Table::State::Browse);
        logsPage().setLogActive(1, false);
        QCOMPARE(count(QStringLiteral("SELECT isActive FROM EventLogs WHERE LogName = 'Security'")), 0);
    }

    // The dialog suggests only the well-known logs not yet listed (whatever their case); a new log
    // comes last and active; a cancelled one leaves nothing; a duplicate name keeps the dialog open.
    void logDialogSuggestsOnlyMissingLogs()
    {
        // The lower-case name shows that suggestions ignore case.
        addLog(QStringLiteral("dns server"));
        logsPage().reload();
        QStringList offered;
        ui::TEventLogsInspectorForm::setShownHook([&offered](ui::TEventLogsInspectorForm &dialog) {
            for (int i = 0; i < dialog.LogNameBox()->count(); ++i)
                offered << dialog.LogNameBox()->itemText(i);
            // A new log starts active, and OK is enabled before any name is typed.
            QVERIFY(dialog.ActiveBox()->isChecked());
            QVERIFY(dialog.btOK()->isEnabled());
            // Cancelling leaves nothing: the count stays 3 standard logs plus "dns server".
            dialog.reject();
        });
        logsPage().aiEventLogsNew()->trigger();
        // "dns server" hides the DNS Server suggestion, which leaves only these two well-known
        // logs.
        QCOMPARE(offered, (QStringList{QStringLiteral("Directory Service"),
                                       QStringLiteral("File Replication Service")}));
        QCOMPARE(count(QStringLiteral("SELECT count(*) FROM EventLogs")), 4);

        QStringList errors;
        guitest::CaughtErrors caught;
        // The second dialog first tries "System", a standard log already listed.
        ui::TEventLogsInspectorForm::setShownHook([&errors, &caught](ui::TEventLogsInspectorForm &dialog) {
            dialog.LogNameBox()->setEditText(QStringLiteral("System"));
            dialog.btOK()->click(); // the unique index refuses it; the dialog stays
            errors = caught.texts();
            QVERIFY(dialog.isVisible());
            dialog.LogNameBox()->setEditText(QStringLiteral("Directory Service"));
            dialog.btOK()->click();
        });
        logsPage().aiEventLogsNew()->trigger();
        // Exactly one error, from the refused duplicate.
        QCOMPARE(errors.size(), 1);
        // Four rows existed, so the new log comes last with SortOrder 5, active by default.
        QCOMPARE(
            count(QStringLiteral("SELECT SortOrder FROM EventLogs WHERE LogName = 'Directory Service' AND "
                                 "isActive = 1")),
            5);
        // After adding, the new log is the grid's current row.
        QCOMPARE(logsPage().Grid()->item(logsPage().Grid()->currentRow(), 0)->text(),
                 QStringLiteral("Directory Service"));
    }
};

// Builds the application and runs each private slot, with initTestCase once first and init/cleanup
// around every test.
QTEST_MAIN(TstSettingsPages)
#include "tst_SettingsPages.moc"
