// A Windows network laid out as files: the network folder every platform service answers from.
//
//   <network>/network.json                  providers → domains and workgroups → computer names,
//                                           and which computer is "this computer" (localMachine)
//   <network>/machines/<NAME>/machine.json  address, ping answer, registry reachability, system facts
//   <network>/machines/<NAME>/registry/     HKLM.reg, HKCR.reg, HKU.reg (regedit exports)
//   <network>/machines/<NAME>/logs/         Application.evt, System.evt, … (legacy event log files)
//   <network>/machines/<NAME>/drives/C/     the computer's C: drive (\\NAME\C$)
//
// docs/network-folder.md describes both JSON files for people who build a folder by hand.
//
// NetworkFolder reads network.json when it is opened and each machine.json when that computer is
// first asked for (a network of ten thousand computers opens at once); what it read stays until
// the object goes. Computer names match without regard to case and with or without a leading
// "\\". A computer without a folder under machines/ is unknown: the services answer for it as
// Windows answers for a computer that is not there.
//
// Thread safety: all const members may be called from any thread at once (the lazy reads are
// guarded inside). Services hold the folder through a shared_ptr<const NetworkFolder>.
#pragma once

#include "platform/RegFile.h"
#include "platform/WinError.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>

namespace quorvex::platform {

// Network provider types (WNNC_NET_*) a folder may name.
inline constexpr std::uint32_t WNNC_NET_LANMAN = 0x00020000;
inline constexpr std::uint32_t WNNC_NET_RDR2SAMPLE = 0x00250000;
inline constexpr std::uint32_t WNNC_NET_DAV = 0x002E0000;

// The name Windows gives the LAN Manager provider.
inline const QString kLanManProviderName = QStringLiteral("Microsoft Windows Network");

// A failure a container of the network answers with: on opening it (openError), or while it is
// being enumerated, after `enumErrorAfter` records were handed out (enumError).
struct NetContainerErrors
{
    WinError openError = ERROR_SUCCESS;
    WinError enumError = ERROR_SUCCESS;
    int enumErrorAfter = 0;
    // What WNetGetLastError reports after ERROR_EXTENDED_ERROR from this container.
    QString extendedErrorText;
    QString extendedErrorProvider;
};

struct NetDomain
{
    QString name;
    bool workgroup = false;
    QString dnsName; // "corp.example.com": the suffix of its computers' full names; may be empty
    QString comment;
    NetContainerErrors errors;
    QStringList computers; // as listed, in order (not sorted, duplicates kept)
    int line = 0;          // where it stands in network.json
};

struct NetProvider
{
    QString name;
    std::uint32_t netType = WNNC_NET_LANMAN;
    QString comment;
    NetContainerErrors errors;
    QList<NetDomain> domains;
    int line = 0;
};

// How a computer answers a remote registry connection.
enum class RegistryAccess {
    Reachable,
    Refused,        // always fails with `registryError`
    NeedsConnection // fails with ERROR_ACCESS_DENIED until a network connection to it exists
};

// One computer's machine.json. Every field is optional in the file; the defaults are those of a
// reachable Windows XP workstation without an address.
struct MachineInfo
{
    QString name;           // as its folder is named
    QString folder;         // absolute path of machines/<name>
    bool described = false; // machine.json exists

    std::optional<std::uint32_t> ipv4; // network byte order: the first byte is the first number
    QString fqdn;                      // full DNS name; empty: name + "." + its domain's dnsName
    QString comment;                   // the server comment the network browser shows

    bool answersPing = true;
    std::uint32_t roundTripMs = 1;

    RegistryAccess registry = RegistryAccess::Reachable;
    WinError registryError = ERROR_BAD_NETPATH;

    QString osName;    // "Windows Server 2003"
    QString osVersion; // "5.2"
    std::uint32_t osBuild = 0;
    QString servicePack;
    QString domainRole; // "primaryDomainController", "memberServer", "memberWorkstation", …

    QString lastLoggedOnUser; // "CORP\\alice"
    QString currentUserSid;   // the SID whose HKEY_USERS branch is this computer's HKEY_CURRENT_USER
    // Process environment of a program started on that computer (USERPROFILE, …), sorted by name.
    QList<std::pair<QString, QString>> environment;

    QJsonObject json; // the whole file, for what later services read (accounts, groups, services)
};

class NetworkFolder
{
public:
    // Opens a network folder: reads and checks network.json. On failure returns nullptr and puts
    // into *error a sentence naming the file, the line and what is wrong ("…/network.json line 7:
    // \"computers\" must be a list of names"). `localMachine` overrides the file's choice of
    // "this computer" (an agent serves the computer it was started for).
    static std::shared_ptr<const NetworkFolder> open(const QString &dir, QString *error,
                                                     const QString &localMachine = {});

    // The folder a program uses: the option's value when given, else $QUORVEX_NETWORK, else
    // "Network" in the program folder.
    static QString defaultPath(const QString &option = {});

    ~NetworkFolder();
    NetworkFolder(const NetworkFolder &) = delete;
    NetworkFolder &operator=(const NetworkFolder &) = delete;

    const QString &path() const;
    // The name of "this computer" as network.json or the caller gave it (may be empty: then no
    // computer is local and local requests fail as for an unknown computer).
    const QString &localMachine() const;
    const QList<NetProvider> &providers() const;
    // The longest a ping of a computer that is down waits before it times out (network.json
    // "pingWaitLimitMs"; absent: the caller's whole time-out), so that demo and test networks can
    // keep scans of dead computers short.
    std::optional<std::uint32_t> pingWaitLimitMs() const;
    // The domain a computer is listed under (the first listing), or nullptr.
    const NetDomain *domainOf(QStringView machine) const;

    // "\\srv1", "SRV1" and "srv1" are the same computer; an empty name is this computer.
    static QString normalizedName(QStringView machine);
    bool isLocal(QStringView machine) const;

    // The computer, or nullptr when it has no folder (unknown) or its machine.json cannot be read
    // (then *error names the file, the line and the problem). The result stays valid and
    // unchanged for the life of the folder object.
    std::shared_ptr<const MachineInfo> machine(QStringView name, QString *error = nullptr) const;
    // The computer whose ipv4 is this address (the first in name order), or nullptr. The first
    // call reads every machine.json.
    std::shared_ptr<const MachineInfo> machineByAddress(std::uint32_t ipv4) const;
    // The names of the computer folders, sorted.
    QStringList machineNames() const;

    // The full DNS name of a computer: its fqdn, or its name with its domain's dnsName, or its
    // name alone, in lower case as resolvers give it.
    QString fullName(const MachineInfo &machine) const;

    // machines/<NAME>/registry/HKLM.reg (HKCR.reg, HKU.reg); empty for other roots.
    QString registryFile(const MachineInfo &machine, RegRoot root) const;
    QString logsFolder(const MachineInfo &machine) const;
    // The file of a log ("system" finds System.evtx, else System.evt), or empty when the computer
    // has none.
    QString logFile(const MachineInfo &machine, QStringView logName) const;
    // The logs a computer has, by file name without ".evt" or ".evtx", sorted.
    QStringList logNames(const MachineInfo &machine) const;
    // The file in the computer's drives/ folder that a Windows path names: "C:\WINDOWS\x.dll",
    // "\\NAME\C$\WINDOWS\x.dll" (NAME must be this computer). Components match existing files
    // and folders without regard to case; missing ones keep their case. Empty when the path has
    // no drive, or would leave the drive ("..", or a link leading elsewhere).
    QString drivePath(const MachineInfo &machine, QStringView windowsPath) const;

    // Every problem of the folder, one sentence each (unreadable machine.json files, computers
    // listed without a folder or without an address to answer pings with, registry files with
    // skipped lines, missing or damaged logs): what "quorvex-cli network check" prints. Headers
    // checks each log's header and end-of-file record only; Records also reads every record of
    // every log and names the first damaged one of each file.
    enum class CheckDepth {
        Headers,
        Records
    };
    QStringList check(CheckDepth depth = CheckDepth::Headers) const;

private:
    NetworkFolder();
    struct Data;
    std::unique_ptr<Data> d;
};

// Windows path helpers shared by the services.
// "C:\x\y" → ('C', "x\y"); "\\NAME\C$\x" → ('C', "x") with *server = "NAME"; nullopt otherwise.
struct DrivePath
{
    QChar drive;
    QString server; // empty for a plain drive path
    QString rest;   // backslash-separated, without the leading backslash
};
std::optional<DrivePath> splitDrivePath(QStringView windowsPath);

} // namespace quorvex::platform
