// The Windows registry calls the program makes (RegConnectRegistry, RegOpenKeyEx, RegCreateKeyEx,
// RegQueryValueEx, RegEnumKeyEx, …), answered from the .reg files of a network folder.
//
// RegistryApi is the interface the rest of the program calls, so that tests can put a fake in
// its place; NetworkRegistry answers it from machines/<NAME>/registry/HKLM.reg, HKCR.reg and
// HKU.reg. Each hive is read once into memory and shared by every handle and thread; it is read
// again when its file changed on disk (checked when a key is connected, opened or created, not
// on every value read). A change is written back at once, the whole hive, under a file lock
// beside it (registry/.HKLM.reg.lock) that first re-reads a file another process changed, so
// that several programs writing the same hive lose nothing.
//
// Handles are opaque numbers; 0 is never a handle. A handle remembers its key, and after the
// hive was read again finds it again by its path; a key deleted meanwhile gives
// ERROR_KEY_DELETED. Results are Windows codes; where a code alone says too little about the
// folder (an unreadable machine.json, a file that is not a registry script), the calling
// thread's last error also carries a sentence naming the file (lastErrorDetail()).
//
// Ownership: NetworkRegistry holds the folder through a shared_ptr; handles left open are freed
// with the object. Thread safety: every member of NetworkRegistry may be called from any thread
// at once, with the same or different handles. RegKeyRef is a plain value owned by one thread.
#pragma once

#include "platform/NetworkFolder.h"
#include "platform/RegFile.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorvex::platform {

using RegHandle = std::uint64_t;

// Access rights of a key handle, with their Windows numbers.
inline constexpr std::uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr std::uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr std::uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr std::uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr std::uint32_t KEY_NOTIFY = 0x0010;
inline constexpr std::uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr std::uint32_t KEY_WOW64_64KEY = 0x0100;
inline constexpr std::uint32_t KEY_WOW64_32KEY = 0x0200;
inline constexpr std::uint32_t DELETE = 0x00010000;
inline constexpr std::uint32_t READ_CONTROL = 0x00020000;
inline constexpr std::uint32_t WRITE_DAC = 0x00040000;
inline constexpr std::uint32_t WRITE_OWNER = 0x00080000;
inline constexpr std::uint32_t MAXIMUM_ALLOWED = 0x02000000;
inline constexpr std::uint32_t GENERIC_ALL = 0x10000000;
inline constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t KEY_READ = 0x20019;
inline constexpr std::uint32_t KEY_EXECUTE = 0x20019;
inline constexpr std::uint32_t KEY_WRITE = 0x20006;
inline constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

// What RegQueryInfoKey reports. Lengths are in UTF-16 units without a terminating NUL; the data
// length is in bytes.
struct RegKeyInfo
{
    std::uint32_t subkeyCount = 0;
    std::uint32_t maxSubkeyNameLength = 0;
    std::uint32_t valueCount = 0;
    std::uint32_t maxValueNameLength = 0;
    std::uint32_t maxValueDataLength = 0;
};

class RegistryApi
{
public:
    virtual ~RegistryApi() = default;

    // RegConnectRegistry: a root key of a computer ("" is this computer; "\\NAME" or "NAME").
    // LocalMachine, ClassesRoot and Users of any computer; CurrentUser of this computer only
    // (ERROR_INVALID_HANDLE for another). ERROR_BAD_NETPATH for an unknown or switched-off
    // computer.
    virtual WinError connect(QStringView machine, RegRoot root, RegHandle &key) = 0;
    // RegOpenKeyEx: a key below `parent` (an empty path opens `parent` again).
    virtual WinError openKey(RegHandle parent, QStringView subKey, std::uint32_t access, RegHandle &key) = 0;
    // RegCreateKeyEx: opens the key, creating it and the keys above it when missing; *created
    // tells which. Creating needs KEY_CREATE_SUB_KEY on `parent`. A name with a line break gives
    // ERROR_INVALID_PARAMETER (here and in setValue): a .reg file cannot keep it.
    virtual WinError createKey(RegHandle parent, QStringView subKey, std::uint32_t access, RegHandle &key,
                               bool *created = nullptr) = 0;
    // RegDeleteKey: ERROR_ACCESS_DENIED while the key has subkeys, and for a root key. As in
    // Windows, the rights of `parent` do not matter; an empty path deletes the handle's own key
    // and needs DELETE on it.
    virtual WinError deleteKey(RegHandle parent, QStringView subKey) = 0;
    // RegDeleteTree: the key with everything below it; an empty path empties the handle's key
    // (subkeys and values) and keeps it. Needs DELETE, KEY_ENUMERATE_SUB_KEYS and KEY_QUERY_VALUE.
    virtual WinError deleteTree(RegHandle parent, QStringView subKey) = 0;
    // RegQueryValueEx: ERROR_FILE_NOT_FOUND when missing; an empty name is the default value.
    virtual WinError queryValue(RegHandle key, QStringView name, std::uint32_t *type, QByteArray *data) = 0;
    // RegSetValueEx: needs KEY_SET_VALUE.
    virtual WinError setValue(RegHandle key, QStringView name, std::uint32_t type, QByteArrayView data) = 0;
    // RegDeleteValue: needs KEY_SET_VALUE; ERROR_FILE_NOT_FOUND when missing.
    virtual WinError deleteValue(RegHandle key, QStringView name) = 0;
    // RegEnumKeyEx: subkeys sorted as a hive keeps them; ERROR_NO_MORE_ITEMS after the last.
    virtual WinError enumKey(RegHandle key, std::uint32_t index, QString &name) = 0;
    // RegEnumValue: values in the order they were created; ERROR_NO_MORE_ITEMS after the last.
    virtual WinError enumValue(RegHandle key, std::uint32_t index, QString &name, std::uint32_t *type,
                               QByteArray *data) = 0;
    // RegQueryInfoKey.
    virtual WinError queryInfo(RegHandle key, RegKeyInfo &info) = 0;
    // RegCloseKey: ERROR_INVALID_HANDLE for 0, an unknown or an already closed handle.
    virtual WinError closeKey(RegHandle key) = 0;
};

// A handle that is closed when it goes; movable, not copyable.
class RegKeyRef
{
public:
    RegKeyRef() = default;
    RegKeyRef(RegistryApi &api, RegHandle key)
        : m_api(&api)
        , m_key(key)
    {}
    ~RegKeyRef() { reset(); }
    RegKeyRef(RegKeyRef &&other) noexcept
        : m_api(other.m_api)
        , m_key(other.release())
    {}
    RegKeyRef &operator=(RegKeyRef &&other) noexcept;
    RegKeyRef(const RegKeyRef &) = delete;
    RegKeyRef &operator=(const RegKeyRef &) = delete;

    RegHandle get() const { return m_key; }
    explicit operator bool() const { return m_key != 0; }
    // Gives the handle up without closing it.
    RegHandle release();
    // Closes the handle held (if any); the second form then holds `key` of `api`.
    void reset();
    void reset(RegistryApi &api, RegHandle key);

private:
    RegistryApi *m_api = nullptr;
    RegHandle m_key = 0;
};

// A REG_SZ or REG_EXPAND_SZ value as text (unexpanded), as RegGetValue with RRF_RT_REG_SZ |
// RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND gives it: ERROR_FILE_NOT_FOUND when missing,
// ERROR_UNSUPPORTED_TYPE for a value of another type.
WinError readString(RegistryApi &api, RegHandle key, QStringView name, QString &text);

class NetworkRegistry final : public RegistryApi
{
public:
    explicit NetworkRegistry(std::shared_ptr<const NetworkFolder> folder);
    ~NetworkRegistry() override;
    NetworkRegistry(const NetworkRegistry &) = delete;
    NetworkRegistry &operator=(const NetworkRegistry &) = delete;

    // Whether a network connection to a computer exists (the normalized computer name as its
    // folder is named); asked when connecting to a computer whose registry needs one
    // (machine.json "registry": "NeedsConnection"). Unset: no connection exists. The function may
    // be called from any thread.
    void setHasConnection(std::function<bool(const QString &machine)> hasConnection);

    WinError connect(QStringView machine, RegRoot root, RegHandle &key) override;
    WinError openKey(RegHandle parent, QStringView subKey, std::uint32_t access, RegHandle &key) override;
    WinError createKey(RegHandle parent, QStringView subKey, std::uint32_t access, RegHandle &key,
                       bool *created = nullptr) override;
    WinError deleteKey(RegHandle parent, QStringView subKey) override;
    WinError deleteTree(RegHandle parent, QStringView subKey) override;
    WinError queryValue(RegHandle key, QStringView name, std::uint32_t *type, QByteArray *data) override;
    WinError setValue(RegHandle key, QStringView name, std::uint32_t type, QByteArrayView data) override;
    WinError deleteValue(RegHandle key, QStringView name) override;
    WinError enumKey(RegHandle key, std::uint32_t index, QString &name) override;
    WinError enumValue(RegHandle key, std::uint32_t index, QString &name, std::uint32_t *type,
                       QByteArray *data) override;
    WinError queryInfo(RegHandle key, RegKeyInfo &info) override;
    WinError closeKey(RegHandle key) override;

    // How often connect, openKey and createKey compare a hive file with what was read: every
    // time by default (0). Bulk readers that open thousands of keys a second may allow a file
    // edited by hand to be seen up to this much later; changes made through this object are
    // seen at once, and every write still starts from the newest file.
    void setChangeCheckInterval(std::chrono::nanoseconds interval);

    // The lines skipped in the registry files read so far, one sentence each naming the file and
    // the line ("…/machines/SRV1/registry/HKLM.reg line 7: …").
    QStringList issues() const;
    // Handles open now (for tests and leak checks).
    int openHandleCount() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quorvex::platform
