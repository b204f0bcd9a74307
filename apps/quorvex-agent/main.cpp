// quorvex-agent: the agent program that serves a computer's event logs to Quorvex.
#include "foundation/LogZul.h"
#include "foundation/Version.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuorvexAgent"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(quorvex::kVersion));
    try {
        quorvex::LogTraceFmt(QStringLiteral("QuorvexAgent %s started"), {quorvex::kVersion});
    } catch (const quorvex::Exception &e) {
        // The log beside the program cannot be written: say why and stop, rather than abort.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
