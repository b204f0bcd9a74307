// quorvex: the interactive program.
#include "acquisition/ScanThreads.h"
#include "alerts/gui/AlertWindowsInstall.h"
#include "foundation/LogZul.h"
#include "foundation/Version.h"
#include "foundation/gui/BaseForms.h"
#include "foundation/gui/CustomDialogMsg.h"
#include "foundation/gui/ErrorHandler.h"
#include "platform/Platform.h"
#include "remote/QuorvexAgentUnit.h"
#include "store/SessionDM.h"
#include "ui/MainForm.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_termPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_termPipe[0], &byte, 1);
}

// SIGTERM (a session ending, systemd, kill) closes the main window as the user would, so the
// placement is saved and the database closed, instead of ending the process mid-write.
void closeOnTerminate(QWidget &mainWindow)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_termPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_termPipe[1], QSocketNotifier::Read, &mainWindow);
    QObject::connect(notifier, &QSocketNotifier::activated, &mainWindow, [&mainWindow, notifier] {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(g_termPipe[1], &byte, 1);
        notifier->setEnabled(false);
        // An open dialog (the question at start, the wizard) is cancelled first, as the user
        // would close it; the window then closes once their loops have returned.
        QWidget *previous = nullptr;
        while (QWidget *modal = QApplication::activeModalWidget()) {
            if (modal == previous)
                break;
            previous = modal;
            modal->close();
        }
        mainWindow.close();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object is the error handler: an exception leaving any command is shown and
    // the message loop goes on.
    quorvex::gui::ZulApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setApplicationVersion(QString::fromLatin1(quorvex::kVersion));
    const QString logError = quorvex::LogProgramStart(QStringLiteral("Quorvex"));
    if (!logError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(logError));
        return 1;
    }
    quorvex::gui::RegIni_Path = QStringLiteral("Software");
    // The network the scans read: --network is the command line's; here QUORVEX_NETWORK or the
    // program folder's Network. Without one the window still opens on the stored data.
    QString networkError;
    if (!quorvex::platform::useNetworkFolder(QString(), &networkError))
        std::fprintf(stderr, "%s\n", qPrintable(networkError));
    // "Use DCOM Service" scans read through the agent, deployed where it is missing.
    quorvex::acquisition::SetDefaultEventLogAccessFactory(quorvex::remote::AgentAccessFactory());

    // Data modules first, then the main window, then the windows made once and reused; the
    // database opens once the main window is shown. The image, export and reporting modules and
    // the about, live-update and "Save SQL" windows join this sequence in that order as they are
    // built. Leaving main() destroys them in reverse: the windows, then the session, which closes
    // every table and the connection.
    quorvex::store::TSessionDM session(quorvex::store::TSessionDM::Instance::UserInterface);
    quorvex::alerts::gui::installAlertWindows();
    try {
        quorvex::ui::TMainForm mainForm(session);
        quorvex::gui::TFrmCustomDialogMsg dialogMsg;
        quorvex::gui::TFrmCustomDialogMsgYesNo dialogMsgYesNo;
        closeOnTerminate(mainForm);
        mainForm.setOfferWizardAtStart(true);
        mainForm.show();
        return app.exec();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", qPrintable(quorvex::gui::exceptionMessage(error)));
        return 1;
    }
}
