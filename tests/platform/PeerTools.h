// Running the independent tools that format tests compare against (evtexport, python3 with
// pyevt or pefile, the MinGW resource tools). A missing tool fails the test with the package
// to install: these tests never skip silently.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace quorvex::test {

struct ToolResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Absolute path of a tool, or empty with a test failure naming the package that brings it.
inline QString requireTool(const QString &name, const char *package)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        ADD_FAILURE() << name.toStdString() << " is missing: install the Debian package " << package
                      << " (tools/install-deps.sh does)";
    return path;
}

// Debian's python3 with its dist-packages (pyevt, pefile): not the first python3 on PATH.
inline QString debianPython()
{
    return requireTool(QStringLiteral("/usr/bin/python3"), "python3");
}

inline ToolResult runTool(const QString &program, const QStringList &args, const QByteArray &input = {},
                          int timeoutMs = 120000)
{
    ToolResult r;
    if (program.isEmpty())
        return r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return r;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace quorvex::test
