// quorvex: the interactive program.
#include "foundation/LogZul.h"
#include "foundation/Version.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setApplicationVersion(QString::fromLatin1(quorvex::kVersion));
    quorvex::LogTraceFmt(QStringLiteral("Quorvex %s started"), {quorvex::kVersion});
    return 0;
}
