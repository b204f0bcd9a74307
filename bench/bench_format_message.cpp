// Event messages per second: our FormatMessage (message-table text with CR LF line ends, 4 inserts,
// a %n) next to the same substitution done with QString::arg and with a naive replace loop.
//
//   bench_format_message [--messages N]
#include "platform/FormatMessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <cstdio>
#include <functional>

using namespace quorvex::platform;

namespace {

// As a message DLL holds it: every line ends with CR LF, %n adds a hard break.
const QString kText = QStringLiteral("The %1 service terminated with the following error:%n\r\n"
                                     "%2\r\n"
                                     "The service was started by %3 on computer %4; it will be restarted in "
                                     "60000 milliseconds.\r\n"
                                     "Check the System log for the events that came before it.\r\n");

const QStringList kArgs = {QStringLiteral("Print Spooler"),
                           QStringLiteral("The system cannot find the file specified."),
                           QStringLiteral("NT AUTHORITY\\SYSTEM"), QStringLiteral("WS-ACCT-0042")};

struct Figure
{
    double perSecond = 0;
    qsizetype checksum = 0; // keeps the work from being optimised away
    QString sample;
};

Figure measure(int messages, const std::function<QString()> &formatOne)
{
    Figure f;
    f.sample = formatOne();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < messages; ++i)
        f.checksum += formatOne().size();
    f.perSecond = messages / (double(t.nsecsElapsed()) / 1e9);
    return f;
}

QString naiveReplace()
{
    QString s = kText;
    for (qsizetype i = 0; i < kArgs.size(); ++i)
        s.replace(QLatin1Char('%') + QString::number(i + 1), kArgs[i]);
    s.replace(QLatin1String("%n"), QLatin1String("\r\n"));
    return s;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int messages = 1000000;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--messages")
            messages = qMax(1, args[i + 1].toInt());
    }
    const std::uint32_t flags =
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY;
    const QStringView views[] = {kArgs[0], kArgs[1], kArgs[2], kArgs[3]};

    const Figure ours = measure(messages, [&] { return formatMessage(kText, flags, &kArgs).text; });
    const Figure oursViews = measure(messages, [&] { return formatMessage(kText, flags, views).text; });
    const Figure arg = measure(messages, [] { return kText.arg(kArgs[0], kArgs[1], kArgs[2], kArgs[3]); });
    const Figure naive = measure(messages, naiveReplace);

    // The peers leave the hard break alone or treat it crudely; they must at least insert the same.
    if (ours.sample != naive.sample || ours.sample != oursViews.sample) {
        std::fprintf(stderr, "bench_format_message: the results differ:\n%s\n---\n%s\n",
                     qPrintable(ours.sample), qPrintable(naive.sample));
        return 1;
    }
    std::printf("messages/s, %d messages of %lld characters, 4 inserts:\n", messages,
                static_cast<long long>(ours.sample.size()));
    std::printf("  formatMessage (string list)  %10.0f\n", ours.perSecond);
    std::printf("  formatMessage (views)        %10.0f\n", oursViews.perSecond);
    std::printf("  QString::arg (4 strings)     %10.0f   formatMessage is %.2fx\n", arg.perSecond,
                arg.perSecond > 0 ? ours.perSecond / arg.perSecond : 0.0);
    std::printf("  naive replace loop           %10.0f   formatMessage is %.2fx\n", naive.perSecond,
                naive.perSecond > 0 ? ours.perSecond / naive.perSecond : 0.0);
    return (ours.checksum + oursViews.checksum + arg.checksum + naive.checksum) > 0 ? 0 : 1;
}
