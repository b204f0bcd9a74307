// Where an account's profile lives on a computer of the network: the two profile functions both
// programs export by name (for tools that load them), answered through the registry service of
// platform() and, for this computer, its system-information service.
//
// ZulGetProfileImagePath reads the value "ProfileImagePath" of the key
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\<SID>" in HKEY_LOCAL_MACHINE of the
// named computer ("NAME" or "\\NAME"; empty is this computer) and expands its %NAME% references:
// for this computer with the process environment (ExpandEnvironmentStrings, which keeps an unknown
// name as it is); for another computer with its system environment read from its registry (the
// values of "SYSTEM\CurrentControlSet\Control\Session Manager\Environment", with SystemRoot from
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion" and SystemDrive from it when that key lacks
// them), names compared without regard to case and replaced until none is left, so that a value
// naming another variable is expanded too. There an unknown name, or variables that refer to each
// other without end, fail with ERROR_NO_TOKEN (1008).
//
// Failures return false and record the Windows code in the calling thread's error record
// (setLastError): the registry's code when the computer, the key or the value cannot be read,
// ERROR_NOT_READY when no registry service is installed.
//
// Thread safety: may be called from any thread once platform() is set up.
#pragma once

#include <QString>

namespace quorvex::platform {

// The account's profile folder.
bool ZulGetProfileImagePath(const QString &machineName, const QString &sid, QString &path);
// The folder that holds the account's profile: the profile folder without its last component.
bool ZulGetProfilesDirectory(const QString &machineName, const QString &sid, QString &path);

} // namespace quorvex::platform
