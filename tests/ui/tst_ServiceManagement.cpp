// The computer tree's "Service Management (EventLog Service)" submenu on a demo network: which
// item it offers, the deployment and removal of the agent (a real process) with their messages,
// and a computer that refuses.
#include "../foundation/gui/GuiFixture.h"
#include "foundation/gui/MessageDlg.h"
#include "platform/DemoNetwork.h"
#include "platform/Platform.h"
#include "platform/SecretStore.h"
#include "platform/ServiceControl.h"
#include "remote/QuorvexAgentUnit.h"
#include "ui/ComputerTreePane.h"
#include "ui/MachineTreeList.h"
#include "ui/MainForm.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <csignal>

using namespace quorvex;

// Each test gets a fresh session and main form from init, destroyed again in cleanup, while the
// demo network folder, the platform and the agent deployment settings are set up once in
// initTestCase and reset in cleanupTestCase.
class TstServiceManagement : public QObject
{
    Q_OBJECT
    QTemporaryDir &m_home = guitest::privateHome();
    // Holds the demo network written in initTestCase; a deployed agent program shows up under
    // net/machines/<machine>/drives/C/WINDOWS/system32 inside it.
    QTemporaryDir m_network;
    std::unique_ptr<store::TSessionDM> m_session;
    std::unique_ptr<ui::TMainForm> m_form;

    // Searches every QMenu below the computer pane's context menu and picks the one whose menu
    // action has the submenu's object name; returns nullptr when none matches.
    QMenu *serviceMenu()
    {
        for (QMenu *m : m_form->ComputerPane()->contextMenu()->findChildren<QMenu *>())
            if (m->menuAction()->objectName() == u"mniServiceManagement")
                return m;
        return nullptr;
    }
    // Looks the action up by object name inside the submenu, so it is meant for use after
    // focusAndOpen has opened the menus.
    QAction *item(const char *name) { return serviceMenu()->findChild<QAction *>(QLatin1String(name)); }

    // Focuses a computer of CORP in the tree and opens the context menu and its submenu.
    void focusAndOpen(const QString &machine)
    {
        // The row is added only when the machine is not yet in the table; after posting it, the
        // tree is rebuilt so the new computer can be found below.
        store::Table &machines = m_session->tbMachines();
        if (!machines.locate(QStringLiteral("MachineName"), machine)) {
            machines.append();
            machines.setValue(QStringLiteral("ProviderName"), QStringLiteral("Microsoft Windows Network"));
            machines.setValue(QStringLiteral("DomainName"), QStringLiteral("CORP"));
            machines.setValue(QStringLiteral("MachineName"), machine);
            machines.setValue(QStringLiteral("Status"), 1);
            machines.post();
            m_form->RebuildComputerTree();
        }
        ui::MachineTreeList &tree = *m_form->MachineTreeList();
        // Takes the first child of the first top-level node as the CORP domain and loads its
        // machines before searching them.
        QTreeWidgetItem *domain = tree.topLevelItem(0)->child(0);
        tree.LoadDomainMachines(domain);
        domain->setExpanded(true);
        // Selection goes by the text in column 0; if no child matches, the current item stays as
        // it was.
        for (int i = 0; i < domain->childCount(); ++i)
            if (domain->child(i)->text(0) == machine)
                tree.setCurrentItem(domain->child(i));
        // Lets the selection change be handled before the menus compute which items are enabled.
        QCoreApplication::processEvents();
        // Emitting aboutToShow runs the enable and disable logic without showing anything; the
        // parent menu goes first, then the submenu.
        Q_EMIT m_form->ComputerPane()->contextMenu()->aboutToShow();
        Q_EMIT serviceMenu()->aboutToShow();
    }

private Q_SLOTS:
    void initTestCase()
    {
        gui::RegIni_Path = QStringLiteral("Software");
        platform::DemoNetworkOptions options;
        // A small network of four computers with 20 events each.
        options.machines = 4;
        options.eventsPerMachine = 20;
        QString error;
        QCOMPARE(platform::writeDemoNetwork(m_network.filePath(QStringLiteral("net")), options, &error),
                 platform::ERROR_SUCCESS);
        QVERIFY2(platform::useNetworkFolder(m_network.filePath(QStringLiteral("net")), &error),
                 qPrintable(error));
        remote::AgentDeploymentSettings settings;
        settings.agentProgram = QStringLiteral(QUORVEX_AGENT);
        const QString secrets = m_home.filePath(QStringLiteral("secrets"));
        // The lambda captures the path by value, so each call creates a new FileSecretStore over
        // the same file in the private home.
        settings.secretStore = [secrets] { return std::make_unique<platform::FileSecretStore>(secrets); };
        remote::SetAgentDeploymentSettings(settings);
    }

    void cleanupTestCase()
    {
        // The cast gives access to the agent processes still running; any left are killed and
        // waited for before the check, so a failing case still leaves no process behind.
        const auto scm =
            std::dynamic_pointer_cast<platform::NetworkServiceControl>(platform::platform().services);
        const QList<qint64> left = scm->runningServiceProcesses();
        for (qint64 pid : left)
            ::kill(pid_t(pid), SIGKILL);
        for (qint64 pid : left)
            QTRY_VERIFY(!platform::processAlive(pid));
        QVERIFY2(left.isEmpty(), "agents were left running");
        platform::setPlatform({});
        remote::SetAgentDeploymentSettings({});
    }

    void init()
    {
        // Deleting Data makes every test start from a new database file.
        QDir(m_home.filePath(QStringLiteral("Data"))).removeRecursively();
        m_session = std::make_unique<store::TSessionDM>(store::TSessionDM::Instance::UserInterface,
                                                        m_home.filePath(QStringLiteral("Data/Quorvex.db")));
        m_form = std::make_unique<ui::TMainForm>(*m_session);
        m_form->show();
        // Polls until the form reports the database open.
        QTRY_VERIFY(m_form->databaseOpen());
    }

    void cleanup()
    {
        // The hook can capture locals of a finished test, such as the asked list, so it is cleared
        // before the next test.
        gui::TZulMsgDialog::setShownHook({});
        m_form.reset();
        m_session.reset();
    }

    void deployAndUninstallFromTheTree()
    {
        guitest::CaughtErrors errors;
        focusAndOpen(QStringLiteral("DC01"));
        QVERIFY(serviceMenu()->menuAction()->isEnabled());
        QVERIFY(item("mniDeployService")->isEnabled());
        QVERIFY(!item("mniUninstallService")->isEnabled());
        // The menus are popped up at fixed points only for the screenshot and then hidden again.
        m_form->ComputerPane()->contextMenu()->popup(m_form->mapToGlobal(QPoint(40, 80)));
        serviceMenu()->popup(m_form->mapToGlobal(QPoint(240, 120)));
        guitest::screenshot(*serviceMenu(), QStringLiteral("service_management_menu"));
        serviceMenu()->hide();
        m_form->ComputerPane()->contextMenu()->hide();

        QStringList asked;
        // Records each message as caption, a bar, and the fourth CRLF-separated line of its text,
        // which is empty when there are fewer lines; then it answers Yes when that button exists,
        // otherwise OK.
        gui::TZulMsgDialog::setShownHook([&asked](gui::TZulMsgDialog &dialog) {
            asked << dialog.baseCaption() + u'|' + dialog.copyText().split(QStringLiteral("\r\n")).value(3);
            guitest::screenshot(dialog, QStringLiteral("service_message_") +
                                            dialog.baseCaption().toLower().replace(u' ', u'_'));
            dialog.button(dialog.button(gui::mrYes) ? gui::mrYes : gui::mrOk)->click();
        });
        item("mniDeployService")->trigger();
        QVERIFY2(errors.texts().isEmpty(), qPrintable(errors.texts().join(u'\n')));
        QCOMPARE(asked, QStringList{QStringLiteral("Install Event Service|Install Completed Sucessfully")});
        const QString program =
            m_network.filePath(QStringLiteral("net/machines/DC01/drives/C/WINDOWS/system32/quorvex-agent"));
        QVERIFY(QFile::exists(program));

        // The menu is reopened so the enabled states are recomputed for the installed agent.
        focusAndOpen(QStringLiteral("DC01"));
        QVERIFY(!item("mniDeployService")->isEnabled());
        QVERIFY(item("mniUninstallService")->isEnabled());
        asked.clear();
        item("mniUninstallService")->trigger();
        QVERIFY2(errors.texts().isEmpty(), qPrintable(errors.texts().join(u'\n')));
        // Uninstalling first asks for confirmation, which the hook accepts, and then reports
        // completion.
        QCOMPARE(asked,
                 (QStringList{QStringLiteral("Remove Service|Remove the file from the system?"),
                              QStringLiteral("Uninstall Event Service|Uninstall Completed Sucessfully")}));
        QVERIFY(!QFile::exists(program));
    }

    void aComputerThatRefusesIsNamedInTheError()
    {
        guitest::CaughtErrors errors;
        // The demo's computer whose registry refuses connections.
        QString refusing;
        // Keeps the last computer that answers ping while its registry is not Reachable.
        for (const QString &name : platform::platform().network->machineNames()) {
            const auto m = platform::platform().network->machine(name);
            if (m && m->answersPing && m->registry != platform::RegistryAccess::Reachable)
                refusing = name;
        }
        QVERIFY(!refusing.isEmpty());
        focusAndOpen(refusing);
        QVERIFY(item("mniDeployService")->isEnabled());
        item("mniDeployService")->trigger();
        // Exactly one error is expected, and its text must name the refusing computer.
        QCOMPARE(errors.texts().size(), 1);
        QVERIFY2(errors.texts().first().startsWith(
                     QStringLiteral("Unable to Install Event Service onto Machine: \"%1\", with Error: ")
                         .arg(refusing)),
                 qPrintable(errors.texts().first()));
    }
};

QTEST_MAIN(TstServiceManagement)
#include "tst_ServiceManagement.moc"
