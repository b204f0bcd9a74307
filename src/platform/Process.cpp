#include "platform/Process.h"

#include <QFile>
#include <QFileInfo>

namespace quorvex::platform {

QString executablePath()
{
    static const QString path = [] {
        const QString link = QStringLiteral("/proc/self/exe");
        QString p = QFileInfo(link).canonicalFilePath();
        if (p.isEmpty()) {
            // The file was replaced or removed since the start (a package upgrade of a running
            // agent): the kernel still names where it was, followed by " (deleted)".
            p = QFile::symLinkTarget(link);
            const QLatin1StringView deleted(" (deleted)");
            if (p.endsWith(deleted))
                p.chop(deleted.size());
        }
        return p;
    }();
    return path;
}

QStringList processArguments()
{
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return {};
    // /proc files report size 0, so read until the end rather than by size.
    const QByteArray raw = cmdline.readAll();
    QStringList args;
    qsizetype start = 0;
    while (start < raw.size()) {
        qsizetype end = raw.indexOf('\0', start);
        if (end < 0)
            end = raw.size();
        args.append(QString::fromLocal8Bit(raw.constData() + start, end - start));
        start = end + 1;
    }
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

} // namespace quorvex::platform
