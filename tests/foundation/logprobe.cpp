// logprobe: logs like the real programs, driven by its arguments.
//   logprobe trace TEXT       one trace line (written only with the FORCELOG switch)
//   logprobe error TEXT       one error line
//   logprobe later TEXT       prints "waiting", waits for a line on stdin, then one error line
//   logprobe burst TAG N      "Error,TAG,ready", prints "ready", waits for a line on stdin,
//                             then writes "Error,TAG,0" ... "Error,TAG,N-1" from two threads
// The FORCELOG switch may stand anywhere; the log module reads it itself. Exit 3 on a log failure.
#include "foundation/LogZul.h"

#include <QCoreApplication>
#include <QTextStream>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

using namespace quorvex;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeIf([](const QString &a) { return a.mid(1).compare(u"FORCELOG", Qt::CaseInsensitive) == 0; });
    try {
        if (args.size() >= 3 && args[1] == u"trace") {
            LogTrace(args[2]);
        } else if (args.size() >= 3 && args[1] == u"error") {
            LogError(args[2]);
        } else if (args.size() >= 3 && args[1] == u"later") {
            std::cout << "waiting" << std::endl;
            std::string go;
            std::getline(std::cin, go);
            LogError(args[2]);
        } else if (args.size() >= 4 && args[1] == u"burst") {
            const QString tag = args[2];
            const int count = args[3].toInt();
            LogError(tag, QStringLiteral("ready"));
            std::cout << "ready" << std::endl;
            std::string go;
            std::getline(std::cin, go);
            // Two threads share the numbers; each line still carries its own.
            std::atomic<int> next{0};
            auto work = [&] {
                for (int i = next++; i < count; i = next++)
                    LogError(tag, QString::number(i));
            };
            std::thread other(work);
            work();
            other.join();
        } else {
            std::cerr << "usage: logprobe trace|error|later TEXT | burst TAG N" << std::endl;
            return 2;
        }
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
        return 3;
    }
    return 0;
}
