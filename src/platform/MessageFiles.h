// Message files of "this computer": the calls the event reader makes to turn an event's id and
// insertion strings into its text — LoadLibraryEx(LOAD_LIBRARY_AS_DATAFILE), FreeLibrary and
// FormatMessage(FROM_HMODULE [|FROM_SYSTEM] [|IGNORE_INSERTS|ARGUMENT_ARRAY]).
//
// MessageFileApi is the interface (so tests can fake it); NetworkMessageFiles answers from the
// drives/ folder of the network folder's local computer. Paths are Windows paths of that computer
// after environment expansion ("C:\WINDOWS\system32\netmsg.dll", "\\ADMIN\C$\…"); a bare file
// name is searched for in %SystemRoot%\system32, %SystemRoot%\system and %SystemRoot%, where
// LoadLibrary finds system DLLs.
//
// The event reader loads and frees its message files for every record, so a loaded message
// table is kept by file (path, size and modification time) after its last handle is freed: the
// next load of an unchanged file costs a look-up, not a read. Whether the file changed is asked
// of the disk at most once per `recheckAfter` for each name (a stat costs more than all the rest
// of a load), so a DLL replaced during a scan is seen within that time. Loading the same
// unchanged file again gives the same handle with one more reference, as Windows does; a file
// replaced on disk is read again and gets a handle of its own.
//
// Ownership and thread safety: handles belong to the object that gave them and die with it.
// Every function may be called from any thread at once; the tables are immutable and shared.
#pragma once

#include "platform/FormatMessage.h"
#include "platform/NetworkFolder.h"
#include "platform/PeMessageTable.h"
#include "platform/SystemInfo.h"
#include "platform/WinError.h"

#include <QString>
#include <QStringView>
#include <QUuid>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

namespace quorvex::platform {

// An HMODULE: opaque, 0 is never valid.
using ModuleHandle = std::uint64_t;

class MessageFileApi
{
public:
    virtual ~MessageFileApi() = default;

    // LoadLibraryEx(fileName, LOAD_LIBRARY_AS_DATAFILE). ERROR_MOD_NOT_FOUND when there is no such
    // file (or the path is relative or names another computer), ERROR_BAD_EXE_FORMAT when it is
    // no PE image (lastErrorDetail() says why). An image without a message table loads; formatting
    // from it then fails with the table's code.
    virtual WinError loadLibraryAsDatafile(QStringView fileName, ModuleHandle &module) = 0;
    // FreeLibrary: drops one reference; ERROR_INVALID_HANDLE for 0 or a handle no longer loaded.
    virtual WinError freeLibrary(ModuleHandle module) = 0;

    // FormatMessage with FROM_HMODULE (the module's table) and/or FROM_SYSTEM (the system table,
    // searched after the module). langId 0 takes the module's languages in Windows' order. The
    // other flags (IGNORE_INSERTS, ARGUMENT_ARRAY, ALLOCATE_BUFFER, the width) and bufferSize act
    // as in formatMessage(). An id in neither table gives ERROR_MR_MID_NOT_FOUND; a module without
    // a message table its own code (ERROR_RESOURCE_TYPE_NOT_FOUND) unless the system table has
    // the id; FROM_STRING or neither source ERROR_INVALID_PARAMETER.
    virtual FormattedMessage formatMessage(std::uint32_t flags, ModuleHandle module, std::uint32_t messageId,
                                           std::uint16_t langId, std::span<const QStringView> arguments,
                                           std::uint32_t bufferSize) = 0;
    // Without an argument array: inserts then fail unless IGNORE_INSERTS is given.
    virtual FormattedMessage formatMessage(std::uint32_t flags, ModuleHandle module, std::uint32_t messageId,
                                           std::uint16_t langId, std::uint32_t bufferSize) = 0;

    // The message id that the event manifest (WEVT_TEMPLATE resource) of a loaded module gives
    // event `eventId` of a manifest provider: of that version, or (version < 0) of the highest
    // version it defines. ERROR_INVALID_HANDLE for a handle not loaded; the module's manifest
    // error (ERROR_RESOURCE_TYPE_NOT_FOUND without one, ERROR_BAD_EXE_FORMAT for a damaged one);
    // ERROR_MR_MID_NOT_FOUND when the provider or the event is not in it or has no message.
    virtual WinError manifestMessageId(ModuleHandle module, const QUuid &provider, std::uint16_t eventId,
                                       int version, std::uint32_t &messageId) = 0;
};

class NetworkMessageFiles : public MessageFileApi
{
public:
    explicit NetworkMessageFiles(std::shared_ptr<const NetworkFolder> folder,
                                 std::chrono::milliseconds recheckAfter = std::chrono::seconds(2));
    ~NetworkMessageFiles() override;

    WinError loadLibraryAsDatafile(QStringView fileName, ModuleHandle &module) override;
    WinError freeLibrary(ModuleHandle module) override;
    FormattedMessage formatMessage(std::uint32_t flags, ModuleHandle module, std::uint32_t messageId,
                                   std::uint16_t langId, std::span<const QStringView> arguments,
                                   std::uint32_t bufferSize) override;
    FormattedMessage formatMessage(std::uint32_t flags, ModuleHandle module, std::uint32_t messageId,
                                   std::uint16_t langId, std::uint32_t bufferSize) override;
    WinError manifestMessageId(ModuleHandle module, const QUuid &provider, std::uint16_t eventId, int version,
                               std::uint32_t &messageId) override;

    // The file in the network folder a Windows path loads, or empty (as LoadLibrary would find
    // it, with ".dll" added to a name without extension).
    QString resolvePath(QStringView fileName);

    // How many files were read from disk so far (the cache's misses), for tests and benchmarks.
    std::uint64_t fileReads() const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

} // namespace quorvex::platform
