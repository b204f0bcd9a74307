// Runs quorvex-cli (the QUORVEX_CLI path each test target defines) to its end and keeps its exit
// status and what it wrote.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace clirun {

// Standard output as the bytes written, for tests of exact output.
struct BytesResult
{
    int exitCode = -1; // -1: it did not end normally within the time allowed
    QByteArray out;
    QString err;
};

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

// input goes to its standard input, which is then closed unless keepInputOpen.
inline BytesResult cliBytes(const QStringList &args, const QByteArray &input = {}, bool keepInputOpen = false,
                            int timeoutMs = 300000)
{
    QProcess p;
    p.start(QStringLiteral(QUORVEX_CLI), args);
    if (!input.isEmpty())
        p.write(input);
    if (!keepInputOpen)
        p.closeWriteChannel();
    BytesResult r;
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

inline Result cli(const QStringList &args, const QByteArray &input = {}, bool keepInputOpen = false,
                  int timeoutMs = 300000)
{
    BytesResult r = cliBytes(args, input, keepInputOpen, timeoutMs);
    return {r.exitCode, QString::fromUtf8(r.out), std::move(r.err)};
}

// Starts quorvex-cli with its output thrown away and kills it outright (SIGKILL) as soon as
// `reached` says so. Whether it was killed (false: it had ended first); nullopt when it did not
// start or did not end.
inline std::optional<bool> killWhen(const QStringList &args, const std::function<bool()> &reached)
{
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral(QUORVEX_CLI), args);
    if (!p.waitForStarted())
        return std::nullopt;
    while (!p.waitForFinished(2) && !reached()) {
    }
    const bool killed = p.state() == QProcess::Running;
    if (killed) {
        ::kill(pid_t(p.processId()), SIGKILL);
        if (!p.waitForFinished(60000))
            return std::nullopt;
    }
    return killed;
}

} // namespace clirun
