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
    try {
        quorvex::LogTraceFmt(QStringLiteral("Quorvex %s started"), {quorvex::kVersion});
    } catch (const quorvex::Exception &e) {
        // The log beside the program cannot be written: say why and stop, rather than abort.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
