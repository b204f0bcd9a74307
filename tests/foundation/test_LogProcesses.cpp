// The log as whole programs use it: several processes on one file, and the FORCELOG switch.
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

using quorvex::test::readFile;
using quorvex::test::readLogLines;
using quorvex::test::writeFile;

namespace {

// A copy of the probe program in a folder of its own, so that its log ("<dir>/probe.Log")
// belongs to this test alone.
class ProbeFolder
{
public:
    // Gives each test its own copy of the probe, at the path the QUORVEX_LOGPROBE macro supplies,
    // so logs from different tests never meet in one folder.
    explicit ProbeFolder(const QString &exeName = QStringLiteral("probe"))
    {
        m_exe = m_dir.filePath(exeName);
        QFile::copy(QStringLiteral(QUORVEX_LOGPROBE), m_exe);
        // Owner read, write and execute are set on the copy explicitly so that it can be started.
        QFile::setPermissions(m_exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString exe() const { return m_exe; }
    // The log name stays "probe.Log" whatever exeName is, which
    // AnExecutableWithAnExtensionLogsUnderItsBaseName relies on when the copy is named probe.exe.
    QString logPath() const { return m_dir.filePath(QStringLiteral("probe.Log")); }

    // Runs the probe to its end and returns its exit code.
    int run(const QStringList &args) const
    {
        QProcess p;
        p.start(m_exe, args);
        // A timeout and an abnormal exit both return -1, so a caller's ASSERT_EQ(..., 0) fails in
        // either case.
        if (!p.waitForFinished(60000))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private:
    QTemporaryDir m_dir;
    QString m_exe;
};

} // namespace

TEST(LogProcesses, TwoProcessesWritingAtOnceLoseAndInterleaveNothing)
{
    ProbeFolder probe;
    // The shape check further down accepts only A or B lines, so this leftover must have been
    // truncated away by the first opening.
    writeFile(probe.logPath(), "Error,left by an earlier run\r\n");
    constexpr int kLines = 3000;

    std::vector<std::unique_ptr<QProcess>> procs;
    // Each probe gets "burst", its tag and the line count; the checks below expect one "ready"
    // line and then the numbers 0 to kLines-1 from each probe.
    for (const char *tag : {"A", "B"}) {
        auto p = std::make_unique<QProcess>();
        p->start(probe.exe(), {QStringLiteral("burst"), QString::fromLatin1(tag), QString::number(kLines)});
        ASSERT_TRUE(p->waitForStarted());
        procs.push_back(std::move(p));
    }
    // Both have the log open before either starts its burst.
    for (auto &p : procs) {
        // This waits on A and then on B; neither is sent "go" until both have printed ready.
        while (!p->canReadLine())
            ASSERT_TRUE(p->waitForReadyRead(30000)) << "probe never got ready";
        ASSERT_EQ(p->readLine().trimmed(), QByteArray("ready"));
    }
    for (auto &p : procs) {
        p->write("go\n");
        // Closing stdin after "go" means a probe that reads past the go line sees end of input
        // instead of blocking.
        p->closeWriteChannel();
    }
    for (auto &p : procs) {
        ASSERT_TRUE(p->waitForFinished(120000));
        ASSERT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }

    const QByteArray raw = readFile(probe.logPath());
    // A last line without CR LF would mean the final write was cut short.
    EXPECT_TRUE(raw.endsWith("\r\n"));
    const QStringList lines = readLogLines(probe.logPath());
    // A line in any other shape means two writes were mixed inside one line, or the earlier run's
    // line survived.
    const QRegularExpression shape(QStringLiteral("^Error,([AB]),(ready|\\d+)$"));
    std::map<QString, std::set<int>> seen;
    int ready = 0;
    for (const QString &line : lines) {
        const auto m = shape.match(line);
        ASSERT_TRUE(m.hasMatch()) << "torn or foreign line: " << line.toStdString();
        if (m.captured(2) == u"ready") {
            ++ready;
            continue;
        }
        // std::set::insert returns false in second when the number is already present, which marks
        // a line written twice.
        EXPECT_TRUE(seen[m.captured(1)].insert(m.captured(2).toInt()).second)
            << "doubled: " << line.toStdString();
    }
    EXPECT_EQ(ready, 2);
    // With kLines = 3000 this is 6002: two ready lines plus 3000 numbered lines per tag. Together
    // with the per-tag checks of size 3000, minimum 0 and maximum 2999, every number appears
    // exactly once.
    EXPECT_EQ(lines.size(), 2 * kLines + 2);
    for (const char *tag : {"A", "B"}) {
        const auto &numbers = seen[QString::fromLatin1(tag)];
        EXPECT_EQ(int(numbers.size()), kLines) << tag;
        if (!numbers.empty()) {
            EXPECT_EQ(*numbers.begin(), 0);
            EXPECT_EQ(*numbers.rbegin(), kLines - 1);
        }
    }
}

TEST(LogProcesses, TheForceLogSwitchInEachFormTurnsOnTraceLines)
{
    // The switch is recognised with either a - or a / prefix and in any letter case; each form
    // gets a fresh folder, so no log carries over between forms.
    for (const char *form : {"-FORCELOG", "/forcelog", "-ForceLog", "/FORCELOG"}) {
        SCOPED_TRACE(form);
        ProbeFolder probe;
        ASSERT_EQ(probe.run({QStringLiteral("trace"), QStringLiteral("hello"), QString::fromLatin1(form)}),
                  0);
        EXPECT_EQ(readLogLines(probe.logPath()),
                  (QStringList{QStringLiteral("Trace,FORCELOG=True"), QStringLiteral("Trace,hello")}));
    }
    // With the switch the announcement comes first even when the first line is an error.
    ProbeFolder probe;
    // Here the switch comes before the command, so its position among the arguments does not
    // matter.
    ASSERT_EQ(probe.run({QStringLiteral("/FORCELOG"), QStringLiteral("error"), QStringLiteral("boom")}), 0);
    EXPECT_EQ(readLogLines(probe.logPath()),
              (QStringList{QStringLiteral("Trace,FORCELOG=True"), QStringLiteral("Error,boom")}));
}

TEST(LogProcesses, WithoutTheSwitchARunThatWritesNoErrorLeavesTheLogAlone)
{
    // Near misses: a double dash, no prefix, extra letters, a bare dash, and the empty string,
    // which adds no argument at all (see the check just below).
    for (const char *notTheSwitch : {"", "--forcelog", "FORCELOG", "-FORCELOGX", "-"}) {
        SCOPED_TRACE(notTheSwitch);
        ProbeFolder probe;
        QStringList args{QStringLiteral("trace"), QStringLiteral("hidden")};
        if (*notTheSwitch)
            args.append(QString::fromLatin1(notTheSwitch));
        ASSERT_EQ(probe.run(args), 0);
        // A run that writes only trace lines, without the switch, does not even create the file.
        EXPECT_FALSE(QFile::exists(probe.logPath()));

        writeFile(probe.logPath(), "Error,from the previous run\r\n");
        ASSERT_EQ(probe.run(args), 0);
        // That run also leaves an earlier run's log exactly as it was, byte for byte.
        EXPECT_EQ(readFile(probe.logPath()), QByteArray("Error,from the previous run\r\n"));

        // The first line of a run replaces the previous run's log.
        ASSERT_EQ(probe.run({QStringLiteral("error"), QStringLiteral("fresh")}), 0);
        // The first line written by a run truncates the old log, so only the new line remains.
        EXPECT_EQ(readLogLines(probe.logPath()), QStringList{QStringLiteral("Error,fresh")});
    }
}

TEST(LogProcesses, AnExecutableWithAnExtensionLogsUnderItsBaseName)
{
    // The copy is named probe.exe, yet its log is probe.Log and not probe.exe.Log.
    ProbeFolder probe(QStringLiteral("probe.exe"));
    ASSERT_EQ(probe.run({QStringLiteral("error"), QStringLiteral("x")}), 0);
    EXPECT_EQ(readLogLines(probe.logPath()), QStringList{QStringLiteral("Error,x")});
}

TEST(LogProcesses, AProgramReplacedWhileRunningStillLogsBesideWhereItWas)
{
    // As when a package upgrade replaces a running agent before its first log line.
    ProbeFolder probe;
    QProcess p;
    p.start(probe.exe(), {QStringLiteral("later"), QStringLiteral("after the upgrade")});
    ASSERT_TRUE(p.waitForStarted());
    while (!p.canReadLine())
        ASSERT_TRUE(p.waitForReadyRead(30000)) << "probe never got ready";
    // In "later" mode the probe prints "waiting" and holds its log line until it reads "go".
    ASSERT_EQ(p.readLine().trimmed(), QByteArray("waiting"));
    // The executable is deleted while it is running; the log must still appear in the folder it
    // was started from.
    ASSERT_TRUE(QFile::remove(probe.exe()));
    p.write("go\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(readLogLines(probe.logPath()), QStringList{QStringLiteral("Error,after the upgrade")});
}

TEST(LogProcesses, AnUnwritableLogIsReportedToTheCaller)
{
    ProbeFolder probe;
    // A folder where the log file should be: opening it as a file fails.
    QDir().mkpath(probe.logPath());
    QProcess p;
    p.start(probe.exe(), {QStringLiteral("error"), QStringLiteral("x")});
    ASSERT_TRUE(p.waitForFinished(60000));
    // The test expects exit code 3 from the probe, with the log's error text on stderr.
    EXPECT_EQ(p.exitCode(), 3);
    EXPECT_EQ(p.readAllStandardError().trimmed(), QByteArray("LogZul CreateFile, Error: Access was denied"));
}
