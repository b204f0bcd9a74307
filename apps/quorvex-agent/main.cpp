// quorvex-agent: the agent program that serves a computer's event logs to Quorvex.
#include "foundation/LogZul.h"
#include "foundation/Version.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QuorvexAgent"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(quorvex::kVersion));
    quorvex::LogTraceFmt(QStringLiteral("QuorvexAgent %s started"), {quorvex::kVersion});
    return 0;
}
