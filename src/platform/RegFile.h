// The registry of a computer of the network folder, held in memory, and its .reg text files.
//
// A Registry is a tree of keys under the five root keys; it reads the HKLM.reg, HKCR.reg and
// HKU.reg exports of a computer (readRegFile applies a file's additions and deletions to it) and
// writes them back as regedit exports them (writeRegFile, saveRegFile). Key and value names
// compare case-insensitively and keep their case. Subkeys enumerate sorted by their upcased
// names, as a hive keeps them and RegEnumKeyEx and regedit list them; values enumerate in the
// order they were created, as RegEnumValue gives them. A lookup by path costs a binary search per
// level and allocates nothing.
//
// Ownership: the Registry owns every key; a RegKey pointer stays valid until that key or one of
// its ancestors is deleted, or the Registry is destroyed. Each key has an id that is never
// reused within its Registry, so a handle can hold the id and learn through keyById() that its
// key was deleted (ERROR_KEY_DELETED) even when a key of the same name was created since.
//
// Thread safety: none of its own. Reading functions (const members) may run on several threads
// at once; anything that changes the tree needs the caller's lock around every access.
#pragma once

#include "platform/WinError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quorvex::platform {

// Value types, with their Windows numbers.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;
inline constexpr std::uint32_t REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t REG_LINK = 6;
inline constexpr std::uint32_t REG_MULTI_SZ = 7;
inline constexpr std::uint32_t REG_RESOURCE_LIST = 8;
inline constexpr std::uint32_t REG_FULL_RESOURCE_DESCRIPTOR = 9;
inline constexpr std::uint32_t REG_RESOURCE_REQUIREMENTS_LIST = 10;
inline constexpr std::uint32_t REG_QWORD = 11;
inline constexpr std::uint32_t REG_QWORD_LITTLE_ENDIAN = 11;

// Registry limits Windows enforces (characters, levels below a root key).
inline constexpr int kRegMaxKeyNameLength = 255;
inline constexpr int kRegMaxValueNameLength = 16383;
inline constexpr int kRegMaxDepth = 512;

// "REG_SZ" for 1; "0x100" style hex for a number without a name.
QString regTypeName(std::uint32_t type);

// Data as the registry stores it, made from and read back into C++ values. The readers accept
// whatever data a value holds: a missing terminator, an odd byte count (the last byte is
// dropped) or too few bytes for a number (nullopt).
QByteArray regStringData(QStringView text);                // UTF-16LE with its NUL
QByteArray regMultiStringData(const QStringList &strings); // each with its NUL, then one more
QByteArray regDwordData(std::uint32_t value);              // 4 bytes little-endian
QByteArray regQwordData(std::uint64_t value);              // 8 bytes little-endian
QString regStringFromData(QByteArrayView data);            // up to the first NUL
QStringList regMultiStringFromData(QByteArrayView data);   // up to the first empty string
std::optional<std::uint32_t> regDwordFromData(QByteArrayView data, bool bigEndian = false);
std::optional<std::uint64_t> regQwordFromData(QByteArrayView data);

struct RegValue
{
    QString name; // empty: the key's default value, shown as "@" or "(Default)"
    std::uint32_t type = REG_NONE;
    QByteArray data;

    static RegValue string(const QString &name, QStringView text);
    static RegValue expandString(const QString &name, QStringView text);
    static RegValue multiString(const QString &name, const QStringList &strings);
    static RegValue dword(const QString &name, std::uint32_t value);
    static RegValue qword(const QString &name, std::uint64_t value);
    static RegValue binary(const QString &name, const QByteArray &bytes, std::uint32_t type = REG_BINARY);

    QString toString() const { return regStringFromData(data); }
    QStringList toStringList() const { return regMultiStringFromData(data); }
    std::optional<std::uint32_t> toDword() const
    {
        return regDwordFromData(data, type == REG_DWORD_BIG_ENDIAN);
    }
    std::optional<std::uint64_t> toQword() const { return regQwordFromData(data); }

    // Exact: names compare with their case.
    bool operator==(const RegValue &) const = default;
};

// True when two key or value names are the same to the registry (case-insensitive, one UTF-16
// unit at a time as Windows upcases them).
bool regNamesEqual(QStringView a, QStringView b);

enum class RegRoot {
    LocalMachine,
    CurrentUser,
    ClassesRoot,
    Users,
    CurrentConfig
};
inline constexpr int kRegRootCount = 5;

// "HKEY_LOCAL_MACHINE" for RegRoot::LocalMachine.
QString regRootName(RegRoot root);
// A root from its full name, or also from its short form (HKLM, HKCU, HKCR, HKU, HKCC) when
// allowShort; case-insensitive.
std::optional<RegRoot> regRootFromName(QStringView name, bool allowShort = true);

struct RegistryData;

class RegKey
{
public:
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;
    ~RegKey();

    const QString &name() const { return m_name; }
    RegKey *parent() const { return m_parent; }
    bool isRoot() const { return m_parent == nullptr; }
    std::uint64_t id() const { return m_id; }
    // "HKEY_LOCAL_MACHINE\SOFTWARE\Vendor"
    QString path() const;
    // Levels below the root key (0 for a root).
    int depth() const;

    int subkeyCount() const { return int(m_subkeys.size()); }
    RegKey *subkey(int index) const;
    RegKey *findSubkey(QStringView name) const;
    // A key below this one by a backslash path relative to it; an empty path gives this key.
    // A trailing backslash is ignored; an empty component finds nothing.
    RegKey *findPath(QStringView relativePath) const;
    // Like findPath, creating what is missing. nullptr with *error set when a name is empty
    // or too long (ERROR_INVALID_PARAMETER) or the tree would become too deep (ERROR_BADKEY).
    RegKey *createPath(QStringView relativePath, bool *created = nullptr, WinError *error = nullptr);
    // Deletes a direct subkey with everything below it; false when there is none.
    bool deleteSubkey(QStringView name);

    int valueCount() const { return int(m_values.size()); }
    const RegValue &value(int index) const { return m_values[std::size_t(index)]; }
    const RegValue *findValue(QStringView name) const;
    // Replaces the data and type of a value of that name (keeping its case and its place) or
    // appends a new one. The name's length is the caller's to check (kRegMaxValueNameLength).
    void setValue(const QString &name, std::uint32_t type, const QByteArray &data);
    void setValue(const RegValue &v) { setValue(v.name, v.type, v.data); }
    bool deleteValue(QStringView name);

    // The same names (with case), values and subkeys in the same order, all the way down.
    bool sameContent(const RegKey &other) const;

private:
    friend struct RegistryData;
    RegKey(RegistryData *owner, RegKey *parent, const QString &name);

    // Subkeys are kept sorted and found by binary search. Value names fold once into a hash
    // when a key has many values; short lists are scanned, which is faster and costs no memory.
    int subkeyLowerBound(QStringView name) const;
    int subkeyIndexOf(QStringView name) const;
    int valueIndexOf(QStringView name) const;

    RegistryData *m_owner;
    RegKey *m_parent;
    QString m_name;
    std::uint64_t m_id;
    std::vector<std::unique_ptr<RegKey>> m_subkeys;
    std::vector<RegValue> m_values;
    mutable QHash<QString, int> m_valueIndex;
};

class Registry
{
public:
    Registry();
    ~Registry();
    Registry(Registry &&) noexcept;
    Registry &operator=(Registry &&) noexcept;
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    RegKey *root(RegRoot root) const;
    // "HKLM\SYSTEM\CurrentControlSet" or "HKEY_LOCAL_MACHINE\SYSTEM\…"; a root alone gives the root.
    RegKey *findKey(QStringView fullPath) const;
    RegKey *createKey(QStringView fullPath, bool *created = nullptr, WinError *error = nullptr);
    // Deletes a key and its subtree; roots cannot be deleted. False when there was nothing.
    bool deleteKey(QStringView fullPath);
    // The key with that id, or nullptr once it has been deleted.
    RegKey *keyById(std::uint64_t id) const;
    // Number of keys, the roots included.
    int keyCount() const;

    bool sameContent(const Registry &other) const;

private:
    std::unique_ptr<RegistryData> d;
};

// One line of a .reg file that was skipped, and why.
struct RegIssue
{
    int line = 0; // 1-based
    QString reason;

    // "HKLM.reg line 42: reason"
    QString toString(const QString &fileName) const;
};

enum class RegFileEncoding {
    Utf16Le, // BOM FF FE, as regedit writes version 5 files
    Utf8Bom,
    Utf8,
    Ansi // REGEDIT4 without BOM: code page 1252
};

struct RegReadResult
{
    // ERROR_SUCCESS, or ERROR_INVALID_DATA when the file is not a registry script (bad header):
    // then nothing was applied. loadRegFile adds the file errors (ERROR_FILE_NOT_FOUND, …).
    WinError error = ERROR_SUCCESS;
    QString reason;        // why, when error is set
    bool regedit4 = false; // "REGEDIT4" header rather than version 5
    RegFileEncoding encoding = RegFileEncoding::Utf16Le;
    // Lines skipped while the rest was applied, as regedit skips them silently; after 10,000 of
    // them one last entry counts the rest.
    QList<RegIssue> issues;

    bool ok() const { return error == ERROR_SUCCESS; }
};

// Applies a .reg file to a registry: creates keys, sets and deletes values, deletes keys.
RegReadResult readRegFile(QByteArrayView bytes, Registry &registry);
RegReadResult loadRegFile(const QString &fileName, Registry &registry);

// The file regedit writes on export (version 5, UTF-16LE with BOM, CR LF): of one key with its
// subtree, or of every root key that holds anything. Data a quoted string cannot hold exactly
// (REG_SZ without its NUL or with one inside, line breaks, a DWORD that is not 4 bytes) is
// written in hex form so that reading the file back gives the very same bytes. Names cannot
// hold line breaks in this format: the registry read from files never has such names.
QByteArray writeRegFile(const RegKey &key);
QByteArray writeRegFile(const Registry &registry);
// Writes through a temporary file and a rename, so a reader never sees half a file.
WinError saveRegFile(const QString &fileName, const RegKey &key);
WinError saveRegFile(const QString &fileName, const Registry &registry);

} // namespace quorvex::platform
