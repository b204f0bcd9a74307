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
    const QString logError = quorvex::LogProgramStart(QStringLiteral("QuorvexAgent"));
    if (!logError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(logError));
        return 1;
    }
    return 0;
}
