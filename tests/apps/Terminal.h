// Runs quorvex-cli with its standard output on a pseudo-terminal, as a person at a terminal sees
// it, and hands back what it wrote there (the terminal in raw mode, so the bytes are the
// program's own).
#pragma once

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

struct TerminalRun
{
    int exitCode = -1;
    QByteArray out; // what reached the terminal
    QString err;    // standard error, a pipe
};

inline TerminalRun runOnTerminal(const QString &program, const QStringList &args)
{
    TerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        return run;
    }
    const QString slaveName = QString::fromLocal8Bit(::ptsname(master));
    // Held open here so that the terminal stays raw and readable until everything is read.
    const int slave = ::open(QFile::encodeName(slaveName).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
        ::close(master);
        return run;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);

    auto drain = [&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
            run.out.append(buf, n);
    };
    QProcess p;
    p.setStandardOutputFile(slaveName);
    QEventLoop loop;
    QSocketNotifier readable(master, QSocketNotifier::Read);
    QObject::connect(&readable, &QSocketNotifier::activated, &loop, drain);
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    p.start(program, args);
    loop.exec();
    drain();
    if (p.state() == QProcess::NotRunning && p.exitStatus() == QProcess::NormalExit) {
        run.exitCode = p.exitCode();
        run.err = QString::fromUtf8(p.readAllStandardError());
    }
    ::close(slave);
    ::close(master);
    return run;
}
