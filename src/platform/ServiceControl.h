// The service control manager of a computer (OpenSCManager, OpenService, CreateService,
// QueryServiceConfig, QueryServiceStatusEx, StartService, ControlService, DeleteService,
// EnumDependentServices, CloseServiceHandle), answered from a network folder.
//
// Service entries live where Windows keeps them, under
// HKLM\SYSTEM\CurrentControlSet\Services\<name> of the computer's registry export (ImagePath,
// DisplayName, Start, Type, ErrorControl, DependOnService, ObjectName, and DeleteFlag while an
// entry is marked for deletion). A key counts as a service when it has a Type or an ImagePath;
// machine.json's "services" list adds the services the folder only describes, with their state.
//
// A service whose ImagePath names a program on the computer's drive (drives/C/…) is real: starting
// it starts that program as a process, with "--machine NAME --network DIR" after the arguments of
// the ImagePath; its process id is kept in machines/<NAME>/services/<name>.json, and state
// queries look at that process. Stopping sends it SIGTERM (the stop control); while it runs on,
// the service is stop pending with a wait hint of stopWaitHintMs() and a check point that is the
// process's CPU time in clock ticks, so a process that no longer works stops advancing it.
// Services without a program here keep the state machine.json gives them ("running" or
// "stopped"; none given: stopped) and refuse start and stop controls. A dependency that the
// computer does not describe at all counts as running.
//
// DeleteService marks the entry (DeleteFlag); the entry goes when the service is stopped and the
// last handle of this object to it is closed. While marked, the service cannot be started or
// created again (ERROR_SERVICE_MARKED_FOR_DELETE).
//
// Results are Windows codes: ERROR_BAD_NETPATH for an unknown or switched-off computer (the
// registry's own failure for one whose registry refuses), ERROR_SERVICE_DOES_NOT_EXIST,
// ERROR_SERVICE_EXISTS, ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_NOT_ACTIVE,
// ERROR_DEPENDENT_SERVICES_RUNNING (a stop while dependants run), ERROR_SERVICE_DEPENDENCY_FAIL
// (a start while a dependency is stopped), ERROR_FILE_NOT_FOUND (the program is not there),
// ERROR_INVALID_HANDLE. The calling thread's last error carries a sentence naming the computer
// and the service (lastErrorDetail()).
//
// Thread safety: every member may be called from any thread; handles belong to this object.
#pragma once

#include "platform/NetworkFolder.h"
#include "platform/WinError.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>

namespace quorvex::platform {

class RegistryApi;

using ScHandle = std::uint64_t;

inline constexpr std::uint32_t SERVICE_KERNEL_DRIVER = 0x01;
inline constexpr std::uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr std::uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr std::uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;

inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;
inline constexpr std::uint32_t SERVICE_DISABLED = 4;

inline constexpr std::uint32_t SERVICE_ERROR_IGNORE = 0;
inline constexpr std::uint32_t SERVICE_ERROR_NORMAL = 1;

inline constexpr std::uint32_t SERVICE_STOPPED = 1;
inline constexpr std::uint32_t SERVICE_START_PENDING = 2;
inline constexpr std::uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr std::uint32_t SERVICE_RUNNING = 4;

inline constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;

inline constexpr std::uint32_t SERVICE_ACTIVE = 1;
inline constexpr std::uint32_t SERVICE_INACTIVE = 2;
inline constexpr std::uint32_t SERVICE_STATE_ALL = 3;

inline constexpr std::uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr std::uint32_t SERVICE_ALL_ACCESS = 0xF01FF;

struct ServiceConfig
{
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t startType = SERVICE_DEMAND_START;
    std::uint32_t errorControl = SERVICE_ERROR_NORMAL;
    QString binaryPathName; // as the entry keeps it (REG_EXPAND_SZ variables left in)
    QStringList dependencies;
    QString serviceStartName; // "LocalSystem"
    QString displayName;
};

struct ServiceStatus
{
    std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
    std::uint32_t currentState = SERVICE_STOPPED;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
    qint64 processId = 0;
};

struct DependentService
{
    QString serviceName;
    QString displayName;
    ServiceStatus status;
};

class ServiceControlApi
{
public:
    virtual ~ServiceControlApi() = default;

    virtual WinError openManager(QStringView machine, ScHandle &manager) = 0;
    virtual WinError openService(ScHandle manager, QStringView name, ScHandle &service) = 0;
    // The password is not kept: the computers of a folder run every service as the caller.
    virtual WinError createService(ScHandle manager, QStringView name, const ServiceConfig &config,
                                   ScHandle &service) = 0;
    // The binary path with its variables expanded for the computer, as QueryServiceConfig gives it.
    virtual WinError queryConfig(ScHandle service, ServiceConfig &config) = 0;
    // ChangeServiceConfig with every field given (callers read the configuration first).
    virtual WinError changeConfig(ScHandle service, const ServiceConfig &config) = 0;
    virtual WinError queryStatus(ScHandle service, ServiceStatus &status) = 0;
    virtual WinError start(ScHandle service) = 0;
    virtual WinError control(ScHandle service, std::uint32_t code, ServiceStatus &status) = 0;
    virtual WinError deleteService(ScHandle service) = 0;
    // The services that depend on this one (directly or not), in the state asked for.
    virtual WinError enumDependentServices(ScHandle service, std::uint32_t state,
                                           QList<DependentService> &services) = 0;
    virtual WinError closeHandle(ScHandle handle) = 0;
};

class NetworkServiceControl final : public ServiceControlApi
{
public:
    NetworkServiceControl(std::shared_ptr<const NetworkFolder> folder, std::shared_ptr<RegistryApi> registry);
    ~NetworkServiceControl() override;
    NetworkServiceControl(const NetworkServiceControl &) = delete;
    NetworkServiceControl &operator=(const NetworkServiceControl &) = delete;

    WinError openManager(QStringView machine, ScHandle &manager) override;
    WinError openService(ScHandle manager, QStringView name, ScHandle &service) override;
    WinError createService(ScHandle manager, QStringView name, const ServiceConfig &config,
                           ScHandle &service) override;
    WinError queryConfig(ScHandle service, ServiceConfig &config) override;
    WinError changeConfig(ScHandle service, const ServiceConfig &config) override;
    WinError queryStatus(ScHandle service, ServiceStatus &status) override;
    WinError start(ScHandle service) override;
    WinError control(ScHandle service, std::uint32_t code, ServiceStatus &status) override;
    WinError deleteService(ScHandle service) override;
    WinError enumDependentServices(ScHandle service, std::uint32_t state,
                                   QList<DependentService> &services) override;
    WinError closeHandle(ScHandle handle) override;

    // The wait hint a stop-pending program service reports (default 1000 ms).
    void setStopWaitHintMs(std::uint32_t ms);
    std::uint32_t stopWaitHintMs() const;

    // The processes of the folder's services that run now (for tests that must leave none).
    QList<qint64> runningServiceProcesses() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Whether a process id names a live process (a zombie counts as ended) that started at the
// given clock tick (0: any).
bool processAlive(qint64 pid, std::uint64_t startTicks = 0);
// The clock tick a process started at (/proc/<pid>/stat), 0 when it does not exist.
std::uint64_t processStartTicks(qint64 pid);

} // namespace quorvex::platform
