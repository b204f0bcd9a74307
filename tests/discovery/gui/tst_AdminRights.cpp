// The administrator rights window on the demo network (answers, progress texts, no domain, stop
// while it works, Save As) and the logged-on user dialog.
#include "../../foundation/gui/GuiFixture.h"

#include "discovery/gui/HaveIAdministratorRightsForm.h"
#include "discovery/gui/LoggedOnUser.h"
#include "foundation/gui/MessageDlg.h"
#include "foundation/gui/StatusPanes.h"
#include "platform/DemoNetwork.h"
#include "platform/NetworkFolder.h"
#include "platform/Platform.h"

#include <QFile>
#include <QFileDialog>
#include <QProgressBar>
#include <QPushButton>
#include <QSemaphore>
#include <QTableView>
#include <QtTest>

using namespace quorvex;
using namespace quorvex::discovery::gui;
using quorvex::gui::TZulMsgDialog;

namespace {

// Builds one unjudged row per computer name under the LAN Manager provider. Names that start with
// "LAB" get the domain LAB and all others get CORP, so "LAB01" gets LAB and "WS006" gets CORP. The
// rights field starts empty for the form to fill in.
QList<TAdminRightsRow> rowsFor(const QStringList &machines)
{
    QList<TAdminRightsRow> rows;
    for (const QString &m : machines)
        rows.append({platform::kLanManProviderName,
                     m.startsWith(u"LAB") ? QStringLiteral("LAB") : QStringLiteral("CORP"),
                     m,
                     {}});
    return rows;
}

// Reads each row as "NAME=rights" from the machine-name and rights columns in table order, so one
// comparison checks both the answers and that the rows kept their order.
QStringList rightsTexts(TAdminRightsTable &table)
{
    QStringList texts;
    for (int r = 0; r < table.rowCount(); ++r)
        texts << table.index(r, TAdminRightsTable::colMachineName).data().toString() + u'=' +
                     table.index(r, TAdminRightsTable::colRights).data().toString();
    return texts;
}

} // namespace

// All tests share one private home and one demo network written there once; each test installs the
// platform it needs and cleanup removes it again.
class TestAdminRights : public QObject
{
    Q_OBJECT

    QTemporaryDir &m_home = guitest::privateHome();
    QString m_network;

    // Opens the demo network folder, seen from localMachine when one is given, and makes its
    // services the platform for the code under test; a folder that will not open fails with the
    // error text from open.
    void useNetwork(const QString &localMachine = {})
    {
        QString error;
        const auto folder = platform::NetworkFolder::open(m_network, &error, localMachine);
        QVERIFY2(folder, qPrintable(error));
        platform::setPlatform(platform::networkServices(folder));
    }

private Q_SLOTS:
    // The registry path is set before any form is built, and the network is written with no events
    // per machine, since these tests use only computers, domains and accounts.
    void initTestCase()
    {
        quorvex::gui::RegIni_Path = QStringLiteral("Software");
        m_network = m_home.filePath(QStringLiteral("Network"));
        platform::DemoNetworkOptions options;
        options.eventsPerMachine = 0;
        QString error;
        QCOMPARE(platform::writeDemoNetwork(m_network, options, &error), platform::ERROR_SUCCESS);
    }
    // Both the message hook and the platform are process-wide, so they are reset after every test
    // to keep one test's answers and services out of the next.
    void cleanup()
    {
        TZulMsgDialog::setShownHook({});
        platform::setPlatform({});
    }

    // The status count comes from the constructor's rows alone, so it reads "7 Records" before the
    // form is shown; showing the form is what starts the worker.
    void answersForTheDemoNetwork()
    {
        useNetwork();
        THaveIAdministratorRightsToMachinesForm form(
            rowsFor({"ADMINPC", "DC01", "SRV01", "WS001", "LAB01", "WS006", "GONE"}));
        QCOMPARE(form.windowTitle(), QStringLiteral("Have I Administrator Rights"));
        QCOMPARE(form.StatusCancelPane()->caption(), QStringLiteral("7 Records"));
        form.show();
        // Waiting first for the thread to appear and then for it to be gone means every computer
        // has been judged before the table is read.
        QTRY_VERIFY(form.Thread());
        QTRY_VERIFY(!form.Thread());
        QCOMPARE(rightsTexts(form.tbAdminRights()),
                 (QStringList{"ADMINPC=True", "DC01=True", "SRV01=True", "WS001=True", "LAB01=False",
                              "WS006=False", "GONE=False"}));
        // Row 1 is DC01, whose rights cell carries a checked check state alongside its "True"
        // text.
        QCOMPARE(
            form.grid()->model()->index(1, TAdminRightsTable::colRights).data(Qt::CheckStateRole).toInt(),
            int(Qt::Checked));
        QCOMPARE(form.StatusPane()->caption(), QString());
        QVERIFY(form.actionSaveAs()->isEnabled() && form.actionPrint()->isEnabled());
        guitest::screenshot(form, QStringLiteral("Have I Administrator Rights"));

        // Save As writes every row, each text value in double quotes.
        const QString file = m_home.filePath(QStringLiteral("rights.txt"));
        // The handler picks the target file in the file dialog and accepts it, so Save As writes
        // without anyone at the keyboard.
        guitest::onModal([&file](QDialog *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            QVERIFY(files);
            files->selectFile(file);
            QMetaObject::invokeMethod(files, "accept");
        });
        form.actionSaveAs()->trigger();
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(saved.readAll());
        QVERIFY2(text.contains(QStringLiteral("\"DC01\"\t\"True\"")), qPrintable(text));
        // The LAB01 line shows the saved column order: machine name, rights, provider name, then
        // domain.
        QVERIFY2(
            text.contains(QStringLiteral("\"LAB01\"\t\"False\"\t\"Microsoft Windows Network\"\t\"LAB\"")),
            qPrintable(text));
    }

    void everyComputerIsFalseOutsideADomain()
    {
        // Seen from LAB02, which sits outside the domain, even the controller DC01 gets False.
        useNetwork(QStringLiteral("LAB02"));
        THaveIAdministratorRightsToMachinesForm form(rowsFor({"DC01", "SRV01", "LAB02"}));
        form.show();
        QTRY_VERIFY(form.Thread());
        QTRY_VERIFY(!form.Thread());
        QCOMPARE(rightsTexts(form.tbAdminRights()),
                 (QStringList{"DC01=False", "SRV01=False", "LAB02=False"}));
    }

    void closingWhileItWorksAsksToStop()
    {
        // The third constructor argument judges each computer and always answers true. It releases
        // entered when it starts and then blocks on release, so the test can hold the worker
        // inside the check of a known computer and end each check when it chooses.
        QSemaphore entered;
        QSemaphore release;
        THaveIAdministratorRightsToMachinesForm form(rowsFor({"SRV01", "SRV02"}), nullptr,
                                                     [&](const QString &) {
                                                         entered.release();
                                                         release.acquire();
                                                         return true;
                                                     });
        form.show();
        QTRY_COMPARE(entered.available(), 1);
        entered.acquire();
        // The computer at hand, in red, while it is judged; the progress bar still at 0.
        QTRY_COMPARE(form.StatusPane()->caption(), QStringLiteral("Processing: <RED>\\\\SRV01</RED>"));
        QCOMPARE(form.progressBar()->value(), 0);
        QString asked;
        // Answering No keeps the form open and the worker running inside SRV01's check.
        TZulMsgDialog::setShownHook([&asked](TZulMsgDialog &dialog) {
            asked = dialog.copyText();
            dialog.button(quorvex::gui::mrNo)->click();
        });
        QVERIFY(!form.close());
        QVERIFY(asked.contains(QStringLiteral("Stop process?")));
        QVERIFY(form.isVisible() && form.Thread() && form.Thread()->isRunning());
        // Lets SRV01's check return, then waits until the worker is blocked inside SRV02's check.
        release.release();
        QTRY_COMPARE(entered.available(), 1);
        entered.acquire();

        // Yes stops it after the computer at hand: the second answer is kept, no third asked.
        TZulMsgDialog::setShownHook([&release](TZulMsgDialog &dialog) {
            // Freeing the blocked SRV02 check while the question is shown lets that check return
            // its true answer before the close completes.
            release.release();
            dialog.button(quorvex::gui::mrYes)->click();
        });
        QVERIFY(form.close());
        QCOMPARE(rightsTexts(form.tbAdminRights()), (QStringList{"SRV01=True", "SRV02=True"}));
    }

    // WS001 yields user, domain and SID lines, and only that dialog is photographed; WS006 yields
    // the failure text. The hook closes every dialog through its OK button.
    void loggedOnUserDialog()
    {
        useNetwork();
        QString shown;
        TZulMsgDialog::setShownHook([&shown](TZulMsgDialog &dialog) {
            shown = dialog.copyText();
            if (shown.contains(QStringLiteral("SID:")))
                guitest::screenshot(dialog, QStringLiteral("Current logged on User"));
            dialog.button(quorvex::gui::mrOk)->click();
        });
        ShowLoggedOnUser(nullptr, QStringLiteral("WS001"));
        QVERIFY2(shown.contains(QStringLiteral(" User: ")) &&
                     shown.contains(QStringLiteral("Domain: CORP")) &&
                     shown.contains(QStringLiteral("SID: S-1-5-21-")),
                 qPrintable(shown));
        ShowLoggedOnUser(nullptr, QStringLiteral("WS006"));
        QVERIFY2(shown.contains(QStringLiteral("Unable to access current logged on user information!")),
                 qPrintable(shown));
    }
};

QTEST_MAIN(TestAdminRights)
#include "tst_AdminRights.moc"
