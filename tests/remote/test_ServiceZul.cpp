// TZulService over the service control manager of a network folder, with real processes: shell
// scripts standing in for service programs.
#include "RemoteFixture.h"
#include "remote/ServiceZul.h"

#include <QDeadlineTimer>
#include <QThread>

namespace quorvex::test {
namespace {

namespace pf = quorvex::platform;
using remote::TZulService;

// Fixture for TZulService against SRV1. Its helpers install shell scripts as services and build
// the registry paths of service entries.
class ServiceZulTest : public RemoteFixture
{
protected:
    // Installs a script as the service `name` on SRV1 and starts it.
    bool install(TZulService &service, const QString &name, const QString &program, bool overwrite = true,
                 const QStringList *dependencies = nullptr)
    {
        // Install reads ServiceName, so the name must be set before the call, as the blank-name
        // test shows. The display name becomes the name plus " Display", which the dependants test
        // then sees in its failure text.
        service.ServiceName = name;
        // Every service installed through this helper uses demand start and normal error control,
        // and the two flags passed as true stay the same for all of them.
        return service.Install(name + QStringLiteral(" Display"), program, true, pf::SERVICE_DEMAND_START,
                               pf::SERVICE_ERROR_NORMAL, true, dependencies, overwrite);
    }
    // The path of a service's entry under HKEY_LOCAL_MACHINE, used to check whether the entry
    // exists or is gone.
    static QString serviceKey(const QString &name)
    {
        return QStringLiteral("SYSTEM\\CurrentControlSet\\Services\\") + name;
    }
};

// A name with no, one or two leading backslashes becomes exactly two backslashes. An empty name
// means the local computer, ADMIN here. An unknown computer leaves the object unconnected and sets
// a failure text.
TEST_F(ServiceZulTest, MachineNameIsKeptWithTwoBackslashes)
{
    for (const QString &given :
         {QStringLiteral("SRV1"), QStringLiteral("\\SRV1"), QStringLiteral("\\\\SRV1")}) {
        TZulService service(given);
        EXPECT_EQ(service.MachineName, QStringLiteral("\\\\SRV1")) << given.toStdString();
        EXPECT_TRUE(service.IsConnected()) << service.FailureText.toStdString();
    }
    TZulService local{QString()};
    EXPECT_EQ(local.MachineName, QStringLiteral("\\\\ADMIN"));
    TZulService unknown(QStringLiteral("NOSUCH"));
    EXPECT_FALSE(unknown.IsConnected());
    EXPECT_FALSE(unknown.FailureText.isEmpty());
}

// A name made only of blanks is refused with a fixed message. The check runs before the copy, so
// no file reaches the target's system32.
TEST_F(ServiceZulTest, BlankServiceNameFailsBeforeAnythingIsCopied)
{
    TZulService service(QStringLiteral("SRV1"));
    EXPECT_FALSE(install(service, QStringLiteral("  "), script(QStringLiteral("sleeper"), "exec sleep 300")));
    EXPECT_EQ(service.FailureText, QStringLiteral("ServiceName must be set first"));
    EXPECT_FALSE(
        QFile::exists(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("WINDOWS/system32/sleeper"))));
}

TEST_F(ServiceZulTest, InstallCopiesCreatesAndStartsAndRemoveStopsAndDeletes)
{
    const QStringList dependencies{QStringLiteral("Eventlog")};
    TZulService service(QStringLiteral("SRV1"));
    ASSERT_TRUE(install(service, QStringLiteral("Sleeper"),
                        script(QStringLiteral("sleeper"), "exec sleep 300"), true, &dependencies))
        << service.FailureText.toStdString();
    // The helper starts the service, so it reports running right after the install.
    EXPECT_EQ(service.CurrentState(), pf::SERVICE_RUNNING);
    EXPECT_TRUE(QFileInfo(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("WINDOWS/system32/sleeper")))
                    .isExecutable());
    const QString key = serviceKey(QStringLiteral("Sleeper"));
    // ImagePath holds the target's own Windows path, C:\WINDOWS\system32 plus the program's file
    // name, while the file itself lands in the network folder's drive.
    EXPECT_EQ(regText(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, key, QStringLiteral("ImagePath")),
              QStringLiteral("C:\\WINDOWS\\system32\\sleeper"));
    EXPECT_EQ(regText(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, key, QStringLiteral("ObjectName")),
              QStringLiteral("LocalSystem"));
    // The object records the service type as own process combined with interactive.
    EXPECT_EQ(service.ServiceType, pf::SERVICE_WIN32_OWN_PROCESS | pf::SERVICE_INTERACTIVE_PROCESS);
    EXPECT_EQ(service.StartType, pf::SERVICE_DEMAND_START);
    // The same file reached through the administrative share: \\SRV1, then \C$, then the path
    // after the drive letter.
    EXPECT_EQ(service.CurrentFileUNC(), QStringLiteral("\\\\SRV1\\C$\\WINDOWS\\system32\\sleeper"));

    // The entry goes once no handle holds it: the installing object lets go of its own first.
    service.CloseHandles();
    // A second object, given the name with two backslashes, opens the existing entry.
    // RemoveWithFile then stops the service and deletes both the entry and the program file.
    TZulService again(QStringLiteral("\\\\SRV1"));
    again.OpenService(QStringLiteral("Sleeper"));
    ASSERT_TRUE(again.IsOpen());
    EXPECT_TRUE(again.RemoveWithFile()) << again.FailureText.toStdString();
    EXPECT_FALSE(keyExists(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, key));
    EXPECT_FALSE(
        QFile::exists(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("WINDOWS/system32/sleeper"))));
    // After the removal the object is connected with no service open, ready for a new install.
    EXPECT_TRUE(again.IsConnected());
    EXPECT_FALSE(again.IsOpen());
}

// A service whose check point never advances must make StopAndWait give up. The entry and the file
// must then stay, because removal must not go ahead while the service still runs.
TEST_F(ServiceZulTest, ServiceThatStopsProgressingIsGivenUpAndNothingIsDeleted)
{
    auto *scm = dynamic_cast<pf::NetworkServiceControl *>(pf::platform().services.get());
    // Shortens the wait hint the network control manager reports to 200 ms, so the wait on the
    // stuck service ends quickly. The test later reads this value back as WaitHint.
    scm->setStopWaitHintMs(200);
    TZulService service(QStringLiteral("SRV1"));
    // Ignores the stop control and does no work: its check point never moves. It says when it
    // ignores it, so the stop is not sent to a shell still starting.
    const QString ready = m_home.filePath(QStringLiteral("stubborn.ready"));
    // The script ignores TERM, creates the ready file once the trap is set and then sleeps. The
    // path of the ready file is quoted into the script text.
    ASSERT_TRUE(install(
        service, QStringLiteral("Stubborn"),
        script(QStringLiteral("stubborn"), "trap '' TERM\n: > '" + ready.toUtf8() + "'\nexec sleep 300")))
        << service.FailureText.toStdString();
    ASSERT_EQ(service.CurrentState(), pf::SERVICE_RUNNING);
    // Polls for up to 30 seconds, yielding between checks, so that the stop is sent only after the
    // trap is in place.
    QDeadlineTimer deadline(30000);
    while (!QFile::exists(ready) && !deadline.hasExpired())
        QThread::yieldCurrentThread();
    ASSERT_TRUE(QFile::exists(ready));
    // StopAndWait returns false once the service stays in stop pending without progress. The
    // object keeps the last state it read.
    EXPECT_FALSE(service.StopAndWait());
    EXPECT_EQ(service.CurrentState(), pf::SERVICE_STOP_PENDING);
    EXPECT_EQ(service.WaitHint, 200);

    // A separate object fails to remove the stuck service, and the registry entry and the program
    // file both stay in place.
    TZulService other(QStringLiteral("SRV1"));
    other.OpenService(QStringLiteral("Stubborn"));
    EXPECT_FALSE(other.RemoveWithFile());
    EXPECT_TRUE(
        keyExists(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, serviceKey(QStringLiteral("Stubborn"))));
    EXPECT_TRUE(
        QFile::exists(net.driveFile(QStringLiteral("SRV1"), QStringLiteral("WINDOWS/system32/stubborn"))));
    m_expectNoneLeft = false; // it cannot be stopped by its control: the fixture kills it
}

// Base has two running dependants, one with a comma in its name. Stopping Base is refused, and the
// failure text names both dependants by display name.
TEST_F(ServiceZulTest, StopRefusedByDependantsListsTheirNames)
{
    TZulService service(QStringLiteral("SRV1"));
    ASSERT_TRUE(install(service, QStringLiteral("Base"), script(QStringLiteral("base"), "exec sleep 300")));
    const QStringList onBase{QStringLiteral("Base")};
    TZulService first(QStringLiteral("SRV1"));
    ASSERT_TRUE(install(first, QStringLiteral("Watcher"), script(QStringLiteral("watcher"), "exec sleep 300"),
                        true, &onBase));
    TZulService second(QStringLiteral("SRV1"));
    // The comma in this name shows how the list formatting treats commas inside quoted names.
    second.ServiceName = QStringLiteral("Auditor, Nightly");
    ASSERT_TRUE(second.Install(QStringLiteral("Auditor, Nightly"),
                               script(QStringLiteral("auditor"), "exec sleep 300"), false,
                               pf::SERVICE_DEMAND_START, pf::SERVICE_ERROR_NORMAL, true, &onBase, true));

    EXPECT_FALSE(service.Stop());
    // The text starts with the system message for dependent services running and then lists the
    // names.
    EXPECT_TRUE(service.FailureText.startsWith(pf::sysErrorMessage(pf::ERROR_DEPENDENT_SERVICES_RUNNING)))
        << service.FailureText.toStdString();
    // The names as a comma text whose every comma became a line break and a blank: the one
    // inside a quoted name too.
    EXPECT_TRUE(
        service.FailureText.endsWith(QStringLiteral("\r\n \"Auditor\r\n  Nightly\"\r\n \"Watcher Display\"")))
        << service.FailureText.toStdString();
    // Remove(true) is refused as well while dependants run, and Base keeps running.
    EXPECT_FALSE(service.Remove(true));
    EXPECT_EQ(service.CurrentState(), pf::SERVICE_RUNNING);

    // Once its dependants are removed, Base can be removed too.
    for (TZulService *s : {&first, &second})
        EXPECT_TRUE(s->Remove(true)) << s->FailureText.toStdString();
    EXPECT_TRUE(service.Remove(true)) << service.FailureText.toStdString();
}

// A file already at the target path is kept when the last Install argument is false and replaced
// when it is true.
TEST_F(ServiceZulTest, OverwriteDecidesWhetherAnExistingProgramIsReplaced)
{
    // The existing file holds plain text, not a script.
    net.writeDriveFile(QStringLiteral("SRV1"), QStringLiteral("WINDOWS/system32/tool"), "old program");
    const QString program = script(QStringLiteral("tool"), "exec sleep 300");
    const QString target = net.driveFile(QStringLiteral("SRV1"), QStringLiteral("WINDOWS/system32/tool"));
    {
        TZulService service(QStringLiteral("SRV1"));
        service.ServiceName = QStringLiteral("Tool");
        // With overwrite false, the copy is skipped and the install still succeeds over the old
        // file.
        ASSERT_TRUE(service.Install(QStringLiteral("Tool"), program, false, pf::SERVICE_DEMAND_START,
                                    pf::SERVICE_ERROR_NORMAL, false, nullptr, false));
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("old program"));
        EXPECT_TRUE(service.Remove(true));
    }
    TZulService service(QStringLiteral("SRV1"));
    service.ServiceName = QStringLiteral("Tool");
    // The old file is no program: the start fails, the install still counts.
    ASSERT_TRUE(service.Install(QStringLiteral("Tool"), program, false, pf::SERVICE_DEMAND_START,
                                pf::SERVICE_ERROR_NORMAL, false, nullptr, true));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file is now the script, which starts with its shell line.
    EXPECT_TRUE(f.readAll().startsWith("#!/bin/sh"));
    EXPECT_TRUE(service.Remove(true));
}

// A file that cannot run still installs. Install returns true, FailureText explains the failed
// start, the service is stopped and its entry exists.
TEST_F(ServiceZulTest, FailedStartStillInstallsAndSaysWhy)
{
    const QString data = m_home.filePath(QStringLiteral("notaprogram"));
    NetworkFixture::write(data, "just data");
    TZulService service(QStringLiteral("SRV1"));
    ASSERT_TRUE(install(service, QStringLiteral("Broken"), data));
    EXPECT_FALSE(service.FailureText.isEmpty());
    EXPECT_EQ(service.CurrentState(), pf::SERVICE_STOPPED);
    EXPECT_TRUE(
        keyExists(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, serviceKey(QStringLiteral("Broken"))));
}

// While a second handle holds the entry open, Remove succeeds but the key stays. A new install
// under the same name fails with the marked-for-delete message until that handle goes, and then
// the key is gone.
TEST_F(ServiceZulTest, DeletedEntryStaysMarkedUntilTheLastHandleCloses)
{
    TZulService service(QStringLiteral("SRV1"));
    ASSERT_TRUE(
        install(service, QStringLiteral("Marked"), script(QStringLiteral("marked"), "exec sleep 300")));
    // Kept in a unique_ptr so the holder can be destroyed partway through the test with reset.
    auto holder = std::make_unique<TZulService>(QStringLiteral("SRV1"));
    holder->OpenService(QStringLiteral("Marked"));
    ASSERT_TRUE(holder->IsOpen());
    ASSERT_TRUE(service.Remove(true)) << service.FailureText.toStdString();
    EXPECT_TRUE(
        keyExists(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, serviceKey(QStringLiteral("Marked"))));
    TZulService again(QStringLiteral("SRV1"));
    again.ServiceName = QStringLiteral("Marked");
    EXPECT_FALSE(again.Install(QStringLiteral("Marked"), script(QStringLiteral("marked"), "exec sleep 300"),
                               false, pf::SERVICE_DEMAND_START, pf::SERVICE_ERROR_NORMAL, false, nullptr,
                               true));
    EXPECT_TRUE(again.FailureText.startsWith(pf::sysErrorMessage(pf::ERROR_SERVICE_MARKED_FOR_DELETE)));
    // Destroying the holder releases the last handle, and the marked entry then disappears.
    holder.reset();
    EXPECT_FALSE(
        keyExists(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, serviceKey(QStringLiteral("Marked"))));
}

// The script appends its first argument to a trace file. RegisterServer must run it exactly once
// with /REGSERVER and leave ImagePath naming the plain program.
TEST_F(ServiceZulTest, RegisterServerRunsTheProgramOnceWithRegServerAndRestoresItsPath)
{
    const QString trace = m_home.filePath(QStringLiteral("regserver.trace"));
    TZulService service(QStringLiteral("SRV1"));
    service.ServiceName = QStringLiteral("Registrar");
    ASSERT_TRUE(
        service.Install(QStringLiteral("Registrar"),
                        script(QStringLiteral("registrar"), "echo \"$1\" >> '" + trace.toUtf8() + "'"), false,
                        pf::SERVICE_DEMAND_START, pf::SERVICE_ERROR_NORMAL, false, nullptr, true))
        << service.FailureText.toStdString();
    const QString key = serviceKey(QStringLiteral("Registrar"));
    const QString image = QStringLiteral("C:\\WINDOWS\\system32\\registrar");
    ASSERT_EQ(regText(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, key, QStringLiteral("ImagePath")),
              image);

    service.RegisterServer();
    // The program was started with the switch, and the entry names the plain program again.
    EXPECT_EQ(regText(QStringLiteral("SRV1"), pf::RegRoot::LocalMachine, key, QStringLiteral("ImagePath")),
              image);
    // ReadConfig refreshes BinaryPathName from the service configuration, so this checks that the
    // control manager also holds the plain path.
    service.ReadConfig();
    EXPECT_EQ(service.BinaryPathName, image);
    // The program runs as a separate process, so the trace is polled for up to 30 seconds until a
    // complete line has been written.
    QDeadlineTimer deadline(30000);
    QByteArray lines;
    while (!lines.endsWith('\n') && !deadline.hasExpired()) {
        QFile f(trace);
        if (f.open(QIODevice::ReadOnly))
            lines = f.readAll();
        QThread::yieldCurrentThread();
    }
    // A single line shows one run, with /REGSERVER as its first argument.
    EXPECT_EQ(lines, QByteArray("/REGSERVER\n"));
    EXPECT_TRUE(service.Remove(true)) << service.FailureText.toStdString();
}

} // namespace
} // namespace quorvex::test
