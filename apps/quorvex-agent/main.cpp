// quorvex-agent: the agent program that serves a computer's event logs to Quorvex.
#include "agent/AgentServer.h"
#include "agent/AgentTypeLibrary.h"
#include "agent/ServiceUnit.h"
#include "foundation/LogZul.h"
#include "foundation/Version.h"

#include <QCoreApplication>
#include <array>
#include <cstdio>

// The type library, readable from this program's file (the "TYPELIB" resource of the program).
[[gnu::used,
  gnu::section(
      QUORVEX_AGENT_TYPELIB_SECTION)]] const std::array<char, sizeof quorvex::agent::kTypeLibraryText>
    kQuorvexAgentTypeLib = std::to_array(quorvex::agent::kTypeLibraryText);

int main(int argc, char *argv[])
{
    // Before any thread exists: the stop control arrives as a signal the event loop waits for.
    quorvex::agent::AgentServer::CaptureStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuorvexAgent"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(quorvex::kVersion));
    const QString logError = quorvex::LogProgramStart(QStringLiteral("QuorvexAgent"));
    if (!logError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(logError));
        return 1;
    }
    return quorvex::agent::RunAgentProgram(QCoreApplication::arguments().mid(1));
}
