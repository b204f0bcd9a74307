// The profile functions both programs export by name, for tools that load them from the running
// program: C signatures over quorvex::platform::ZulGetProfileImagePath/ZulGetProfilesDirectory.
// Texts are UTF-8 and NUL-terminated; machineName may be null or empty for this computer. The path
// is written into path (pathSize bytes, the terminating NUL included); a buffer too small gives
// false with ERROR_INSUFFICIENT_BUFFER and an empty text. Failures are in the calling thread's
// error record. Thread safety: as the platform functions.
#pragma once

#include <cstddef>

extern "C" {
__attribute__((visibility("default"))) bool ZulGetProfilesDirectory(const char *machineName, const char *sid,
                                                                    char *path, std::size_t pathSize);
__attribute__((visibility("default"))) bool ZulGetProfileImagePath(const char *machineName, const char *sid,
                                                                   char *path, std::size_t pathSize);
}
