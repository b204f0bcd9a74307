// quorvex-cli: the headless front end. Each command calls the same core operation that the
// corresponding window command calls.
#include "CliApplication.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return quorvex::cli::run(QCoreApplication::arguments());
}
