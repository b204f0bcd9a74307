// quorvex: the interactive program.
#include "foundation/LogZul.h"
#include "foundation/Version.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setApplicationVersion(QString::fromLatin1(quorvex::kVersion));
    const QString logError = quorvex::LogProgramStart(QStringLiteral("Quorvex"));
    if (!logError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(logError));
        return 1;
    }
    return 0;
}
