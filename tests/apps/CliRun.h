// Runs quorvex-cli (the QUORVEX_CLI path each test target defines) to its end and keeps its exit
// status and what it wrote.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace clirun {

struct Result
{
    int exitCode = -1; // -1: it did not end normally within the time allowed
    QString out;
    QString err;
};

// input goes to its standard input, which is then closed unless keepInputOpen.
inline Result cli(const QStringList &args, const QByteArray &input = {}, bool keepInputOpen = false,
                  int timeoutMs = 300000)
{
    QProcess p;
    p.start(QStringLiteral(QUORVEX_CLI), args);
    if (!input.isEmpty())
        p.write(input);
    if (!keepInputOpen)
        p.closeWriteChannel();
    Result r;
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace clirun
