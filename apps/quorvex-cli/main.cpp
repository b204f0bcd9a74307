// quorvex-cli: the headless front end. Each command calls the same core operation that the
// corresponding window command calls.
#include "CliApplication.h"
#include "acquisition/ScanThreads.h"
#include "remote/QuorvexAgentUnit.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <memory>

int main(int argc, char *argv[])
{
    // Reports lay out text with fonts, which needs Qt GUI; it runs without a display.
    // So do a scan and "alerts mail", whose alert mail may attach a report.
    bool report = false;
    for (int i = 1; i < argc; ++i) {
        const char *next = i + 1 < argc ? argv[i + 1] : "";
        if ((qstrcmp(argv[i], "events") == 0 && qstrcmp(next, "report") == 0) ||
            (qstrcmp(argv[i], "alerts") == 0 && qstrcmp(next, "mail") == 0) || qstrcmp(argv[i], "scan") == 0)
            report = true;
    }
    // Without a session (cron), Qt would warn on every run that there is no runtime folder.
    std::unique_ptr<QTemporaryDir> runtimeDir;
    if (report && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtimeDir = std::make_unique<QTemporaryDir>();
        if (runtimeDir->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir->path()));
    }
    std::unique_ptr<QCoreApplication> app;
    if (report) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    // "Use DCOM Service" scans read through the agent, deployed where it is missing.
    quorvex::acquisition::SetDefaultEventLogAccessFactory(quorvex::remote::AgentAccessFactory());
    return quorvex::cli::run(QCoreApplication::arguments());
}
