/*
 * Holds an in-memory registry tree and converts it to and from .reg text. Registry owns one RegKey
 * per root through RegistryData, which also maps every live key's id to its object. Each RegKey
 * keeps its subkeys sorted by compareNames and its values in insertion order, with a folded-name
 * hash once there are more than kIndexFrom values. readRegFile picks an encoding, checks the
 * header and runs RegParser, which applies lines to the tree and collects skipped ones as RegIssue
 * entries. RegWriter walks a key or the whole registry back out as UTF-16LE text.
 */
#include "platform/RegFile.h"

#include "platform/PlainFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace quorvex::platform {

namespace {

// Above this many entries a key keeps a hash of its folded names; below, a scan is cheaper.
constexpr std::size_t kIndexFrom = 8;

// Skipped lines listed one by one; the rest are counted.
constexpr qsizetype kMaxListedIssues = 10000;

// Position i holds the name of RegRoot(i): regRootFromName, regRootName and RegistryData's
// constructor all index these arrays by the enum's value.
constexpr std::array<const char16_t *, kRegRootCount> kRootNames = {
    u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER", u"HKEY_CLASSES_ROOT", u"HKEY_USERS", u"HKEY_CURRENT_CONFIG"};
constexpr std::array<const char16_t *, kRegRootCount> kRootShortNames = {u"HKLM", u"HKCU", u"HKCR", u"HKU",
                                                                         u"HKCC"};

// Windows compares names by upcasing each UTF-16 unit on its own (no special casing: "ß" stays).
inline char16_t upcase(char16_t c)
{
    // Below 0x80 only a to z change, by subtracting 32: 'q' (0x71) becomes 'Q' (0x51); every other
    // unit goes through QChar on its own.
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') ? char16_t(c - 32) : c;
    return QChar(c).toUpper().unicode();
}

// Builds the key of m_valueIndex: the same length as the input with each unit upcased, so names
// that regNamesEqual treats as equal fold to the same string.
QString foldName(QStringView name)
{
    QString folded(name.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(folded.data());
    const char16_t *in = name.utf16();
    for (qsizetype i = 0; i < name.size(); ++i)
        out[i] = upcase(in[i]);
    return folded;
}

inline bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Only spaces and tabs count as blanks here; other whitespace is kept as text.
QStringView trimLeft(QStringView s)
{
    qsizetype i = 0;
    while (i < s.size() && isBlank(s[i]))
        ++i;
    return s.mid(i);
}

QStringView trimRight(QStringView s)
{
    qsizetype n = s.size();
    while (n > 0 && isBlank(s[n - 1]))
        --n;
    return s.left(n);
}

// Returns the digit's value 0 to 15, or -1 for anything else; callers test for a negative result.
inline int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Removes every trailing backslash, not just one; the result may be empty.
QStringView stripTrailingBackslashes(QStringView s)
{
    while (!s.isEmpty() && s.back() == u'\\')
        s.chop(1);
    return s;
}

// Splits a relative path into its names; false when one is empty.
template <typename Visit> bool forEachName(QStringView path, Visit visit)
{
    // Trailing backslashes are ignored, so "A\B\" visits A and B; an empty path visits nothing and
    // succeeds, which callers take to mean the starting key itself.
    path = stripTrailingBackslashes(path);
    if (path.isEmpty())
        return true;
    qsizetype start = 0;
    while (true) {
        const qsizetype slash = path.indexOf(u'\\', start);
        const QStringView name = path.mid(start, slash < 0 ? path.size() - start : slash - start);
        // A doubled or leading backslash yields an empty name that fails the whole walk, so "A\\B"
        // stops after A; the visitor can also stop the walk by returning false.
        if (name.isEmpty() || !visit(name))
            return false;
        if (slash < 0)
            return true;
        start = slash + 1;
    }
}

// Windows code page 1252 for 0x80..0x9F; the five unassigned bytes map to the C1 controls, as
// MultiByteToWideChar maps them.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes 0x80 to 0x9F come from the table; every other byte is taken as the code point of the same
// value.
inline char16_t fromCp1252(unsigned char b)
{
    return (b >= 0x80 && b < 0xA0) ? kCp1252High[b - 0x80] : char16_t(b);
}

QString decodeCp1252(QByteArrayView bytes)
{
    QString s(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(s.data());
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = fromCp1252(static_cast<unsigned char>(bytes[i]));
    return s;
}

// An odd trailing byte is dropped: 5 bytes give 2 units.
QString decodeUtf16Le(QByteArrayView bytes)
{
    if (bytes.size() < 2)
        return QString(); // an empty view may have no data pointer at all
    QString s(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.data(), s.size(), s.data());
    return s;
}

// Compared exactly after the first line is trimmed on the left, so trailing blanks after either
// header make it fail.
const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");

} // namespace

// Types 0 to 11 are named; any other is shown in hex, so 32 gives "0x20".
QString regTypeName(std::uint32_t type)
{
    static constexpr std::array<const char *, 12> names = {"REG_NONE",
                                                           "REG_SZ",
                                                           "REG_EXPAND_SZ",
                                                           "REG_BINARY",
                                                           "REG_DWORD",
                                                           "REG_DWORD_BIG_ENDIAN",
                                                           "REG_LINK",
                                                           "REG_MULTI_SZ",
                                                           "REG_RESOURCE_LIST",
                                                           "REG_FULL_RESOURCE_DESCRIPTOR",
                                                           "REG_RESOURCE_REQUIREMENTS_LIST",
                                                           "REG_QWORD"};
    if (type < names.size())
        return QString::fromLatin1(names[type]);
    return QStringLiteral("0x%1").arg(type, 0, 16);
}

// Always ends with one NUL unit: empty text gives 2 zero bytes, and "ab" gives 6 bytes.
QByteArray regStringData(QStringView text)
{
    QByteArray data((text.size() + 1) * 2, Qt::Uninitialized);
    if (!text.isEmpty())
        qToLittleEndian<char16_t>(text.utf16(), text.size(), data.data());
    data[data.size() - 2] = 0;
    data[data.size() - 1] = 0;
    return data;
}

// Each string carries its own terminating NUL, and one more NUL unit ends the list; an empty list
// gives 2 zero bytes.
QByteArray regMultiStringData(const QStringList &strings)
{
    QByteArray data;
    for (const QString &s : strings)
        data += regStringData(s);
    data.append(2, '\0');
    return data;
}

QByteArray regDwordData(std::uint32_t value)
{
    QByteArray data(4, Qt::Uninitialized);
    qToLittleEndian(value, data.data());
    return data;
}

QByteArray regQwordData(std::uint64_t value)
{
    QByteArray data(8, Qt::Uninitialized);
    qToLittleEndian(value, data.data());
    return data;
}

// Stops at the first NUL unit or at the last whole unit, so data without a terminator is accepted
// and an odd trailing byte is ignored.
QString regStringFromData(QByteArrayView data)
{
    const qsizetype units = data.size() / 2;
    qsizetype n = 0;
    while (n < units && (data[2 * n] != 0 || data[2 * n + 1] != 0))
        ++n;
    return decodeUtf16Le(data.first(2 * n));
}

// Each string ends at a NUL unit, and two NULs in a row end the list; a last string without its
// NUL still counts.
QStringList regMultiStringFromData(QByteArrayView data)
{
    QStringList list;
    const qsizetype units = data.size() / 2;
    qsizetype start = 0;
    while (start < units) {
        qsizetype end = start;
        while (end < units && (data[2 * end] != 0 || data[2 * end + 1] != 0))
            ++end;
        if (end == start)
            break; // the empty string that ends the list
        list.append(decodeUtf16Le(data.sliced(2 * start, 2 * (end - start))));
        start = end + 1;
    }
    return list;
}

// Fewer than 4 bytes give nullopt; bytes beyond the first 4 are ignored.
std::optional<std::uint32_t> regDwordFromData(QByteArrayView data, bool bigEndian)
{
    if (data.size() < 4)
        return std::nullopt;
    return bigEndian ? qFromBigEndian<std::uint32_t>(data.data())
                     : qFromLittleEndian<std::uint32_t>(data.data());
}

std::optional<std::uint64_t> regQwordFromData(QByteArrayView data)
{
    if (data.size() < 8)
        return std::nullopt;
    return qFromLittleEndian<std::uint64_t>(data.data());
}

// Each factory stores the value already encoded, so a RegValue holds only a name, a type and
// bytes.
RegValue RegValue::string(const QString &name, QStringView text)
{
    return {name, REG_SZ, regStringData(text)};
}

RegValue RegValue::expandString(const QString &name, QStringView text)
{
    return {name, REG_EXPAND_SZ, regStringData(text)};
}

RegValue RegValue::multiString(const QString &name, const QStringList &strings)
{
    return {name, REG_MULTI_SZ, regMultiStringData(strings)};
}

RegValue RegValue::dword(const QString &name, std::uint32_t value)
{
    return {name, REG_DWORD, regDwordData(value)};
}

RegValue RegValue::qword(const QString &name, std::uint64_t value)
{
    return {name, REG_QWORD, regQwordData(value)};
}

// The bytes are stored as given, under whatever type is passed.
RegValue RegValue::binary(const QString &name, const QByteArray &bytes, std::uint32_t type)
{
    return {name, type, bytes};
}

// Uses the same rule as foldName: equal lengths and each unit equal after upcasing; identical
// units skip the upcase.
bool regNamesEqual(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const char16_t *pa = a.utf16();
    const char16_t *pb = b.utf16();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (pa[i] != pb[i] && upcase(pa[i]) != upcase(pb[i]))
            return false;
    }
    return true;
}

namespace {

// The order of a key's subkeys in a hive, which RegEnumKeyEx and regedit's export follow: unit by
// unit on the upcased names, a name before every longer name it begins.
int compareNames(QStringView a, QStringView b)
{
    // Example: "abc" sorts before "ABD" because 'C' is below 'D' after upcasing; "ab" sorts before
    // "AbC" because it is a prefix of it; "a" and "A" compare equal.
    const qsizetype n = std::min(a.size(), b.size());
    const char16_t *pa = a.utf16();
    const char16_t *pb = b.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] == pb[i])
            continue;
        const char16_t ua = upcase(pa[i]);
        const char16_t ub = upcase(pb[i]);
        if (ua != ub)
            return ua < ub ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

} // namespace

// root is used as an array index without a range check.
QString regRootName(RegRoot root)
{
    return QString::fromUtf16(kRootNames[std::size_t(root)]);
}

// Long names always match; short names such as "HKLM" match only with allowShort. Case is ignored,
// so "hkey_users" finds HKEY_USERS.
std::optional<RegRoot> regRootFromName(QStringView name, bool allowShort)
{
    for (std::size_t i = 0; i < kRootNames.size(); ++i) {
        if (regNamesEqual(name, QStringView(kRootNames[i])) ||
            (allowShort && regNamesEqual(name, QStringView(kRootShortNames[i]))))
            return RegRoot(i);
    }
    return std::nullopt;
}

// State shared by every key of one Registry. Ids come from nextId and are never reused, so the id
// of a deleted key finds nothing in byId.
struct RegistryData
{
    // Declared before the roots so that it outlives them: dying keys take their ids out.
    std::unordered_map<std::uint64_t, RegKey *> byId;
    // Starts at 1, so an id of 0 never names a key.
    std::uint64_t nextId = 1;
    std::array<std::unique_ptr<RegKey>, kRegRootCount> roots;

    // Each root gets a null parent, which is where path() and depth() stop walking.
    RegistryData()
    {
        for (std::size_t i = 0; i < roots.size(); ++i)
            roots[i].reset(new RegKey(this, nullptr, QString::fromUtf16(kRootNames[i])));
    }
};

// Every key, the roots included, registers itself in byId under a fresh id, so byId always holds
// exactly the live keys.
RegKey::RegKey(RegistryData *owner, RegKey *parent, const QString &name)
    : m_owner(owner)
    , m_parent(parent)
    , m_name(name)
    , m_id(owner->nextId++)
{
    m_owner->byId.emplace(m_id, this);
}

// Destroying a key also destroys its subkeys through m_subkeys, and each of them removes its own
// id in turn.
RegKey::~RegKey()
{
    m_owner->byId.erase(m_id);
}

// Builds the full path from the root down: a key "Run" whose ancestors are "HKEY_CURRENT_USER" and
// "Software" gives "HKEY_CURRENT_USER\Software\Run".
QString RegKey::path() const
{
    QString p = m_name;
    for (const RegKey *k = m_parent; k; k = k->m_parent)
        p = k->m_name + u'\\' + p;
    return p;
}

int RegKey::depth() const
{
    int d = 0;
    for (const RegKey *k = m_parent; k; k = k->m_parent)
        ++d;
    return d;
}

RegKey *RegKey::subkey(int index) const
{
    if (index < 0 || std::size_t(index) >= m_subkeys.size())
        return nullptr;
    return m_subkeys[std::size_t(index)].get();
}

// Binary search over the sorted subkeys; returns the position where name is, or where it would be
// inserted.
int RegKey::subkeyLowerBound(QStringView name) const
{
    const auto it = std::lower_bound(
        m_subkeys.begin(), m_subkeys.end(), name,
        [](const std::unique_ptr<RegKey> &k, QStringView n) { return compareNames(k->m_name, n) < 0; });
    return int(it - m_subkeys.begin());
}

// A match is the lower bound whose name is equal without regard to case; otherwise -1.
int RegKey::subkeyIndexOf(QStringView name) const
{
    const int i = subkeyLowerBound(name);
    return std::size_t(i) < m_subkeys.size() && regNamesEqual(m_subkeys[std::size_t(i)]->m_name, name) ? i
                                                                                                       : -1;
}

// Up to kIndexFrom values are scanned; above that, the hash answers, which setValue and
// deleteValue keep in step with m_values.
int RegKey::valueIndexOf(QStringView name) const
{
    if (m_values.size() <= kIndexFrom) {
        for (std::size_t i = 0; i < m_values.size(); ++i) {
            if (regNamesEqual(m_values[i].name, name))
                return int(i);
        }
        return -1;
    }
    // QHash::value returns the default -1 when the folded name is absent.
    return m_valueIndex.value(foldName(name), -1);
}

RegKey *RegKey::findSubkey(QStringView name) const
{
    const int i = subkeyIndexOf(name);
    return i < 0 ? nullptr : m_subkeys[std::size_t(i)].get();
}

// An empty path, or one made only of backslashes, returns this key itself.
RegKey *RegKey::findPath(QStringView relativePath) const
{
    const RegKey *key = this;
    const bool found = forEachName(relativePath, [&key](QStringView name) {
        key = key->findSubkey(name);
        return key != nullptr;
    });
    return found ? const_cast<RegKey *>(key) : nullptr;
}

// Returns the existing or new key. *created reports whether any level was added. *error is
// ERROR_INVALID_PARAMETER for an empty or too-long name, and ERROR_BADKEY when the deepest key
// would exceed kRegMaxDepth. Example: from a key of depth 1, "A\B" adds 2 levels and needs 3 to be
// at most kRegMaxDepth.
RegKey *RegKey::createPath(QStringView relativePath, bool *created, WinError *error)
{
    if (created)
        *created = false;
    // Check every name first, so that a bad path creates nothing.
    int levels = 0;
    bool tooLong = false;
    const bool namesOk = forEachName(relativePath, [&](QStringView name) {
        ++levels;
        tooLong = tooLong || name.size() > kRegMaxKeyNameLength;
        return true;
    });
    WinError err = ERROR_SUCCESS;
    if (!namesOk || tooLong)
        err = ERROR_INVALID_PARAMETER;
    else if (depth() + levels > kRegMaxDepth)
        err = ERROR_BADKEY;
    if (error)
        *error = err;
    if (err != ERROR_SUCCESS)
        return nullptr;

    RegKey *key = this;
    // Every name passed the check above, so this walk cannot stop early; each new key is inserted
    // at its lower bound, which keeps m_subkeys sorted.
    forEachName(relativePath, [&](QStringView name) {
        const int at = key->subkeyLowerBound(name);
        RegKey *next = std::size_t(at) < key->m_subkeys.size() &&
                               regNamesEqual(key->m_subkeys[std::size_t(at)]->m_name, name)
                           ? key->m_subkeys[std::size_t(at)].get()
                           : nullptr;
        if (!next) {
            // A new key keeps the case written in the path; an existing key keeps the case it was
            // created with.
            next = new RegKey(m_owner, key, name.toString());
            key->m_subkeys.insert(key->m_subkeys.begin() + at, std::unique_ptr<RegKey>(next));
            if (created)
                *created = true;
        }
        key = next;
        return true;
    });
    return key;
}

// Erasing the owning pointer destroys the key with its whole subtree, and each key unregisters its
// id.
bool RegKey::deleteSubkey(QStringView name)
{
    const int i = subkeyIndexOf(name);
    if (i < 0)
        return false;
    m_subkeys.erase(m_subkeys.begin() + i);
    return true;
}

const RegValue *RegKey::findValue(QStringView name) const
{
    const int i = valueIndexOf(name);
    return i < 0 ? nullptr : &m_values[std::size_t(i)];
}

// A name equal without regard to case is updated in place, keeping its stored name and position;
// any other name is appended.
void RegKey::setValue(const QString &name, std::uint32_t type, const QByteArray &data)
{
    const int i = valueIndexOf(name);
    if (i >= 0) {
        RegValue &v = m_values[std::size_t(i)];
        v.type = type;
        v.data = data;
        return;
    }
    m_values.push_back(RegValue{name, type, data});
    // Going from kIndexFrom to kIndexFrom + 1 values builds the hash for all of them; after that,
    // each new value adds one entry. With kIndexFrom at 8, the 9th value builds 9 entries.
    if (m_values.size() == kIndexFrom + 1) {
        for (std::size_t k = 0; k < m_values.size(); ++k)
            m_valueIndex.insert(foldName(m_values[k].name), int(k));
    } else if (m_values.size() > kIndexFrom) {
        m_valueIndex.insert(foldName(name), int(m_values.size() - 1));
    }
}

// Erasing shifts the positions that follow, so the hash is rebuilt from scratch, or left empty
// when kIndexFrom or fewer values remain.
bool RegKey::deleteValue(QStringView name)
{
    const int i = valueIndexOf(name);
    if (i < 0)
        return false;
    m_values.erase(m_values.begin() + i);
    m_valueIndex.clear();
    if (m_values.size() > kIndexFrom) {
        for (std::size_t k = 0; k < m_values.size(); ++k)
            m_valueIndex.insert(foldName(m_values[k].name), int(k));
    }
    return true;
}

// Compares names with regard to case, values in stored order and subkeys position by position, so
// two trees whose values differ only in order are not the same.
bool RegKey::sameContent(const RegKey &other) const
{
    if (m_name != other.m_name || m_values != other.m_values || m_subkeys.size() != other.m_subkeys.size())
        return false;
    for (std::size_t i = 0; i < m_subkeys.size(); ++i) {
        if (!m_subkeys[i]->sameContent(*other.m_subkeys[i]))
            return false;
    }
    return true;
}

Registry::Registry()
    : d(std::make_unique<RegistryData>())
{}

Registry::~Registry() = default;
// A move transfers the RegistryData pointer, so the keys' owner pointers and ids stay valid in the
// registry that receives it.
Registry::Registry(Registry &&) noexcept = default;
Registry &Registry::operator=(Registry &&) noexcept = default;

RegKey *Registry::root(RegRoot root) const
{
    return d->roots[std::size_t(root)].get();
}

namespace {

// Splits "HKLM\rest" into its root and the rest.
std::optional<RegRoot> splitRoot(QStringView fullPath, QStringView &rest)
{
    // Example: "HKLM\Software\X" gives the root from "HKLM" and rest "Software\X"; "HKEY_USERS"
    // alone gives an empty rest, meaning the root itself.
    const qsizetype slash = fullPath.indexOf(u'\\');
    rest = slash < 0 ? QStringView() : fullPath.mid(slash + 1);
    return regRootFromName(slash < 0 ? fullPath : fullPath.left(slash));
}

} // namespace

RegKey *Registry::findKey(QStringView fullPath) const
{
    QStringView rest;
    const auto r = splitRoot(fullPath, rest);
    return r ? root(*r)->findPath(rest) : nullptr;
}

RegKey *Registry::createKey(QStringView fullPath, bool *created, WinError *error)
{
    QStringView rest;
    const auto r = splitRoot(fullPath, rest);
    if (!r) {
        if (created)
            *created = false;
        if (error)
            *error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return root(*r)->createPath(rest, created, error);
}

// Roots are refused; any other key is removed with its subtree through its parent.
bool Registry::deleteKey(QStringView fullPath)
{
    RegKey *key = findKey(fullPath);
    if (!key || key->isRoot())
        return false;
    return key->parent()->deleteSubkey(key->name());
}

RegKey *Registry::keyById(std::uint64_t id) const
{
    const auto it = d->byId.find(id);
    return it == d->byId.end() ? nullptr : it->second;
}

// Counts every live key of this registry, the roots included.
int Registry::keyCount() const
{
    return int(d->byId.size());
}

bool Registry::sameContent(const Registry &other) const
{
    for (std::size_t i = 0; i < d->roots.size(); ++i) {
        if (!d->roots[i]->sameContent(*other.d->roots[i]))
            return false;
    }
    return true;
}

QString RegIssue::toString(const QString &fileName) const
{
    return QStringLiteral("%1 line %2: %3").arg(fileName).arg(line).arg(reason);
}

namespace {

class LineReader
{
public:
    // Views the text without copying it, so the string behind it must outlive the reader and every
    // line it returns.
    explicit LineReader(QStringView text)
        : m_text(text)
    {}

    // The next line without its break (LF, CR LF or a lone CR); false at the end.
    bool next(QStringView &line, int &number)
    {
        const qsizetype size = m_text.size();
        if (m_pos >= size)
            return false;
        const char16_t *p = m_text.utf16();
        qsizetype end = m_pos;
        while (end < size && p[end] != u'\n' && p[end] != u'\r')
            ++end;
        line = m_text.sliced(m_pos, end - m_pos);
        // CR LF counts as one break: "a\r\n\rb" gives "a", "", "b". A final break adds no empty
        // line, because the next call finds m_pos at the end.
        if (end < size)
            end += (p[end] == u'\r' && end + 1 < size && p[end + 1] == u'\n') ? 2 : 1;
        m_pos = end;
        number = ++m_number;
        return true;
    }

private:
    QStringView m_text;
    qsizetype m_pos = 0;
    int m_number = 0;
};

// A quoted string starting at s[0] == '"'; \\ and \" are its only escapes. On success, end is
// the position after the closing quote.
std::optional<QString> parseQuoted(QStringView s, qsizetype &end)
{
    // Copies runs of plain text between escapes rather than single characters. A backslash before
    // any other character stays: "C:\\x\q" in quotes gives C:\x\q.
    QString out;
    const qsizetype n = s.size();
    qsizetype i = 1;
    qsizetype runStart = 1;
    while (i < n) {
        const QChar c = s[i];
        if (c == u'\\' && i + 1 < n && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
            out += s.sliced(runStart, i - runStart);
            out += s[i + 1];
            i += 2;
            runStart = i;
            continue;
        }
        if (c == u'"') {
            out += s.sliced(runStart, i - runStart);
            end = i + 1;
            return out;
        }
        ++i;
    }
    return std::nullopt;
}

// After a value only blanks and a ';' comment may follow ('#' is no comment there).
bool tailOk(QStringView rest)
{
    rest = trimLeft(rest);
    return rest.isEmpty() || rest[0] == u';';
}

// One line's part of a hex list: "hh,hh,…" with 1 or 2 digits each and an optional trailing
// comma, which a line continued with a backslash must have.
bool parseHexChunk(QStringView s, QByteArray &out, bool continued)
{
    // Each item is one or two hex digits. So "a,0b" gives the bytes 0x0a and 0x0b, while "abc"
    // fails because the character after "ab" is not a comma. Bytes already appended stay in out
    // when a later item fails.
    const qsizetype n = s.size();
    qsizetype i = 0;
    bool endsWithComma = true; // an empty chunk is fine either way
    while (i < n) {
        int hi = hexDigit(s[i]);
        if (hi < 0)
            return false;
        ++i;
        if (i < n) {
            const int lo = hexDigit(s[i]);
            if (lo >= 0) {
                hi = hi * 16 + lo;
                ++i;
            }
        }
        out.append(char(hi));
        endsWithComma = false;
        if (i == n)
            break;
        if (s[i] != u',')
            return false;
        ++i;
        endsWithComma = true;
    }
    // A continued chunk must end with a comma: "01,02," before the stripped backslash passes,
    // while "01,02" fails.
    return !continued || endsWithComma;
}

// Applies each line to the registry as it is read, so everything before a skipped line is kept.
// m_key is the key that value lines write to; it is null after a key line that failed or deleted a
// key.
class RegParser
{
public:
    RegParser(QStringView text, bool regedit4, Registry &registry, QList<RegIssue> &issues)
        : m_lines(text)
        , m_regedit4(regedit4)
        , m_registry(registry)
        , m_issues(issues)
    {}

    // Runs over the lines after the header.
    void run()
    {
        QStringView line;
        int number = 0;
        while (takeLine(line, number)) {
            const QStringView t = trimLeft(line);
            // A line starting with '#' is a comment; after a value, tailOk accepts only ';'.
            if (t.isEmpty() || t[0] == u';' || t[0] == u'#')
                continue;
            if (t[0] == u'[')
                keyLine(t, number);
            else if (t[0] == u'@' || t[0] == u'"')
                valueLine(t, number);
            else
                issue(number, QStringLiteral("neither a key line, a value line nor a comment"));
        }
        if (m_unlisted > 0)
            m_issues.append(
                RegIssue{m_firstUnlisted, QStringLiteral("%1 more lines from here on were skipped "
                                                         "and are not listed")
                                              .arg(m_unlisted)});
    }

private:
    bool takeLine(QStringView &line, int &number)
    {
        // A line that ended a hex list is handed back once here, so it is parsed as a line of its
        // own under its own number.
        if (m_hasPending) {
            m_hasPending = false;
            line = m_pending;
            number = m_pendingNumber;
            return true;
        }
        return m_lines.next(line, number);
    }

    // A damaged file could skip millions of lines; the list stays readable and small.
    void issue(int line, const QString &reason)
    {
        // After kMaxListedIssues entries, only a count and the first unlisted line number are
        // kept; run() reports them as one last issue.
        if (m_issues.size() < kMaxListedIssues) {
            m_issues.append(RegIssue{line, reason});
        } else if (m_unlisted++ == 0) {
            m_firstUnlisted = line;
        }
    }

    // why holds %1 for the line number, filled in now, so later value lines can quote which key
    // line left them without a key.
    void noKey(int line, const QString &why)
    {
        m_key = nullptr;
        m_noKeyReason = why.arg(line);
    }

    void keyLine(QStringView t, int number)
    {
        // The last ']' closes the key, so key names may contain ']'; text after it is ignored.
        const qsizetype close = t.lastIndexOf(u']');
        if (close < 0) {
            issue(number, QStringLiteral("key line without a closing ']'"));
            noKey(number, QStringLiteral("the key line %1 was skipped"));
            return;
        }
        QStringView inner = t.sliced(1, close - 1);
        // A '-' right after '[' deletes the key and its subtree; a key that does not exist is no
        // issue.
        const bool remove = inner.startsWith(u'-');
        if (remove)
            inner = inner.sliced(1);
        QStringView rest;
        const qsizetype slash = inner.indexOf(u'\\');
        const QStringView rootName = slash < 0 ? inner : inner.left(slash);
        // Only long root names are accepted here; trailing backslashes are dropped, so
        // "[HKEY_CURRENT_USER\Software\]" gives rest "Software".
        rest = slash < 0 ? QStringView() : stripTrailingBackslashes(inner.sliced(slash + 1));
        const auto root = regRootFromName(rootName, false);
        if (!root) {
            issue(number, QStringLiteral("\"%1\" is not a root key (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, "
                                         "HKEY_CLASSES_ROOT, HKEY_USERS or HKEY_CURRENT_CONFIG)")
                              .arg(rootName.left(80)));
            noKey(number, QStringLiteral("the key line %1 was skipped"));
            return;
        }
        RegKey *rootKey = m_registry.root(*root);
        if (remove) {
            if (rest.isEmpty())
                issue(number, QStringLiteral("a root key cannot be deleted"));
            else if (RegKey *key = rootKey->findPath(rest))
                key->parent()->deleteSubkey(key->name());
            // Value lines after a deleting key line are reported as issues rather than written
            // anywhere.
            noKey(number, QStringLiteral("the key line %1 deletes a key"));
            return;
        }
        WinError error = ERROR_SUCCESS;
        // Opening an existing key is the same call as creating one, so later values add to what
        // the key already holds.
        m_key = rootKey->createPath(rest, nullptr, &error);
        if (!m_key) {
            issue(number, error == ERROR_BADKEY
                              ? QStringLiteral("the key lies deeper than %1 levels").arg(kRegMaxDepth)
                              : QStringLiteral("a key name is empty or longer than %1 characters")
                                    .arg(kRegMaxKeyNameLength));
            noKey(number, QStringLiteral("the key line %1 was skipped"));
        }
    }

    void valueLine(QStringView t, int number)
    {
        if (!m_key) {
            issue(number, QStringLiteral("value without a key: %1").arg(m_noKeyReason));
            return;
        }
        QString name;
        qsizetype pos = 1;
        // '@' stands for the default value, whose name stays empty; pos starts at 1 to skip it.
        if (t[0] == u'"') {
            auto quoted = parseQuoted(t, pos);
            if (!quoted) {
                issue(number, QStringLiteral("the value name has no closing quote"));
                return;
            }
            name = std::move(*quoted);
            if (name.size() > kRegMaxValueNameLength) {
                issue(number, QStringLiteral("the value name is longer than %1 characters")
                                  .arg(kRegMaxValueNameLength));
                return;
            }
        }
        // pos is past the name's closing quote, or 1 after '@'; blanks may stand on either side of
        // '='.
        QStringView rest = trimLeft(t.sliced(pos));
        if (!rest.startsWith(u'=')) {
            issue(number, QStringLiteral("'=' is missing after the value name"));
            return;
        }
        rest = trimLeft(rest.sliced(1));
        // '=-' deletes the value, and a value that does not exist is no issue.
        if (rest.startsWith(u'-')) {
            if (tailOk(rest.sliced(1)))
                m_key->deleteValue(name);
            else
                issue(number, QStringLiteral("text after '=-'"));
        } else if (rest.startsWith(u'"')) {
            // A quoted string is always stored as REG_SZ, with a terminating NUL added by
            // regStringData.
            qsizetype end = 0;
            const auto text = parseQuoted(rest, end);
            if (!text)
                issue(number, QStringLiteral("the string has no closing quote"));
            else if (!tailOk(rest.sliced(end)))
                issue(number, QStringLiteral("text after the closing quote (only a ';' comment may follow)"));
            else
                m_key->setValue(name, REG_SZ, regStringData(*text));
        } else if (rest.startsWith(u"dword:")) {
            dwordValue(name, rest.sliced(6), number);
        } else if (rest.startsWith(u"hex:")) {
            hexValue(name, REG_BINARY, rest.sliced(4), number);
        } else if (rest.startsWith(u"hex(")) {
            // Example: "hex(2):41,00" reads type 2 and ends with i at 5; nine or more digits leave
            // i at 13, and the value is refused.
            qsizetype i = 4;
            std::uint32_t type = 0;
            while (i < rest.size() && i < 13 && hexDigit(rest[i]) >= 0)
                type = type * 16 + std::uint32_t(hexDigit(rest[i++]));
            if (i == 4 || i > 12 || !rest.sliced(i).startsWith(u"):"))
                issue(number, QStringLiteral("hex(N): needs a type of 1 to 8 hex digits"));
            else
                hexValue(name, type, rest.sliced(i + 2), number);
        } else {
            issue(number, QStringLiteral("unknown data (expected \"string\", dword:, hex: or hex(N):)"));
        }
    }

    void dwordValue(const QString &name, QStringView s, int number)
    {
        // Takes up to 8 hex digits; a 9th digit is refused: "dword:0000000a" stores 10, while
        // "0x0a" stops at 'x' and fails the tail check.
        s = trimLeft(s);
        qsizetype i = 0;
        std::uint32_t v = 0;
        while (i < s.size() && hexDigit(s[i]) >= 0) {
            if (i == 8) {
                issue(number, QStringLiteral("dword: takes at most 8 hex digits"));
                return;
            }
            v = v * 16 + std::uint32_t(hexDigit(s[i++]));
        }
        if (i == 0)
            issue(number, QStringLiteral("dword: needs 1 to 8 hex digits"));
        else if (!tailOk(s.sliced(i)))
            issue(number, QStringLiteral("text after the dword (only a ';' comment may follow)"));
        else
            m_key->setValue(name, REG_DWORD, regDwordData(v));
    }

    void hexValue(const QString &name, std::uint32_t type, QStringView body, int number)
    {
        // Reads one chunk per line until a line with no trailing backslash. Once invalid, it still
        // consumes the continuation lines so they are not read as lines of their own. It reports
        // only the first reason, at the value's first line.
        QByteArray bytes;
        bool valid = true;
        QString why;
        while (true) {
            const qsizetype semicolon = body.indexOf(u';');
            if (semicolon >= 0)
                body = body.left(semicolon);
            body = trimRight(body);
            const bool continued = body.endsWith(u'\\');
            if (continued)
                body = trimRight(body.chopped(1));
            if (valid && !parseHexChunk(body, bytes, continued)) {
                valid = false;
                why = continued ? QStringLiteral("the hex list is not pairs of hex digits split by commas, "
                                                 "with a comma before the '\\'")
                                : QStringLiteral("the hex list is not pairs of hex digits split by commas");
            }
            // The loop ends at a line without a trailing backslash, or when nextHexLine finds no
            // further list line.
            if (!continued || !nextHexLine(body, valid, why))
                break;
        }
        if (!valid) {
            issue(number, why);
            return;
        }
        // In a REGEDIT4 file, each byte of these two types becomes one UTF-16 unit through code
        // page 1252, doubling the size; other types keep their bytes as read.
        if (m_regedit4 && (type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
            // REGEDIT4 files hold these strings as ANSI bytes.
            QByteArray wide(bytes.size() * 2, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i)
                qToLittleEndian<char16_t>(fromCp1252(static_cast<unsigned char>(bytes[i])),
                                          wide.data() + 2 * i);
            bytes = std::move(wide);
        }
        m_key->setValue(name, type, bytes);
    }

    // The next line of a hex list continued with a backslash: blank and ';' lines are skipped;
    // any line that does not start with a hex digit ends the value as invalid and is read again
    // as a line of its own. False when the list ends (end of the file included).
    bool nextHexLine(QStringView &body, bool &valid, QString &why)
    {
        QStringView line;
        int number = 0;
        while (m_lines.next(line, number)) {
            const QStringView t = trimLeft(line);
            if (t.isEmpty() || t[0] == u';')
                continue;
            if (hexDigit(t[0]) >= 0) {
                body = t;
                return true;
            }
            if (valid) {
                valid = false;
                why = QStringLiteral("the continuation line %1 does not start with hex digits").arg(number);
            }
            // line points into the parser's text, so the pending view stays valid until takeLine
            // hands it back.
            m_pending = line;
            m_pendingNumber = number;
            m_hasPending = true;
            return false;
        }
        return false;
    }

    LineReader m_lines;
    bool m_regedit4;
    Registry &m_registry;
    QList<RegIssue> &m_issues;
    RegKey *m_key = nullptr;
    QString m_noKeyReason = QStringLiteral("no key line came before it");
    QStringView m_pending;
    int m_pendingNumber = 0;
    bool m_hasPending = false;
    int m_unlisted = 0;
    int m_firstUnlisted = 0;
};

// The first line of a file without BOM, as bytes, for choosing its code page.
bool startsWithRegedit4(QByteArrayView bytes)
{
    // Leading blanks are allowed, and "REGEDIT4" must end the line or the data: "REGEDIT4x" does
    // not count.
    qsizetype i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t'))
        ++i;
    const QByteArrayView rest = bytes.sliced(i);
    return rest.startsWith("REGEDIT4") && (rest.size() == 8 || rest[8] == '\r' || rest[8] == '\n');
}

} // namespace

RegReadResult readRegFile(QByteArrayView bytes, Registry &registry)
{
    RegReadResult result;
    QString text;
    // A byte-order mark decides first and is left out of the text; without one, a REGEDIT4 first
    // line means code page 1252, and anything else is read as UTF-8.
    if (bytes.startsWith("\xFF\xFE")) {
        result.encoding = RegFileEncoding::Utf16Le;
        text = decodeUtf16Le(bytes.sliced(2));
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        result.encoding = RegFileEncoding::Utf8Bom;
        text = QString::fromUtf8(bytes.sliced(3));
    } else if (startsWithRegedit4(bytes)) {
        result.encoding = RegFileEncoding::Ansi;
        text = decodeCp1252(bytes);
    } else {
        result.encoding = RegFileEncoding::Utf8;
        text = QString::fromUtf8(bytes);
    }

    LineReader header(text);
    QStringView first;
    int number = 0;
    // Only the first line is the header, so an empty file, or one whose first line is blank, fails
    // with ERROR_INVALID_DATA.
    header.next(first, number);
    first = trimLeft(first);
    if (first != kHeader5 && first != kHeader4) {
        result.error = ERROR_INVALID_DATA;
        result.reason = QStringLiteral("line 1: \"%1\" is not the header of a registry file "
                                       "(\"Windows Registry Editor Version 5.00\" or \"REGEDIT4\")")
                            .arg(first.left(60));
        return result;
    }
    result.regedit4 = first == kHeader4;
    // first is a view into text, so its end offset comes from pointer difference. The parser's
    // first line is the empty rest of the header line, which makes the line after the header
    // number 2.
    const qsizetype firstEnd = first.data() - text.constData() + first.size();
    QStringView body = QStringView(text).sliced(firstEnd);
    // Keep line numbers: the body starts with the header's line break.
    RegParser parser(body, result.regedit4, registry, result.issues);
    parser.run();
    return result;
}

RegReadResult loadRegFile(const QString &fileName, Registry &registry)
{
    QFile file;
    QString why;
    // Any non-zero code is a failure; ERROR_OPEN_FAILED becomes ERROR_INVALID_DATA, and other
    // codes pass through as they are.
    if (const WinError opened = openPlainFile(file, fileName, &why)) {
        // A folder cannot be read, and a pipe or a device would never end: the hive is damaged.
        RegReadResult result;
        result.error = opened == ERROR_OPEN_FAILED ? ERROR_INVALID_DATA : opened;
        result.reason = QStringLiteral("%1: %2").arg(fileName, why);
        return result;
    }
    const QByteArray bytes = file.readAll();
    return readRegFile(bytes, registry);
}

namespace {

class RegWriter
{
public:
    // Builds the text as a QString with CR LF breaks; bytes() adds the UTF-16LE byte-order mark
    // that readRegFile checks first.
    RegWriter()
    {
        m_out.reserve(4096);
        m_out += kHeader5;
        m_out += u"\r\n\r\n";
    }

    void keyTree(const RegKey &key, const QString &path)
    {
        m_out += u'[';
        m_out += path;
        m_out += u"]\r\n";
        // regedit puts the default value first.
        for (int i = 0; i < key.valueCount(); ++i) {
            if (key.value(i).name.isEmpty())
                value(key.value(i));
        }
        for (int i = 0; i < key.valueCount(); ++i) {
            if (!key.value(i).name.isEmpty())
                value(key.value(i));
        }
        m_out += u"\r\n";
        // Subkeys come out in their stored, sorted order, each followed by its own subtree, so a
        // parent's block always comes before its children's.
        for (int i = 0; i < key.subkeyCount(); ++i) {
            const RegKey *sub = key.subkey(i);
            keyTree(*sub, path + u'\\' + sub->name());
        }
    }

    QByteArray bytes() const
    {
        // Two bytes for the byte-order mark, then two for each UTF-16 unit.
        QByteArray data(2 + m_out.size() * 2, Qt::Uninitialized);
        data[0] = char(0xFF);
        data[1] = char(0xFE);
        qToLittleEndian<char16_t>(m_out.utf16(), m_out.size(), data.data() + 2);
        return data;
    }

private:
    // Puts a backslash before each '\' and '"', the only escapes parseQuoted undoes; the escaped
    // character starts the next run.
    void quoted(QStringView s)
    {
        m_out += u'"';
        qsizetype run = 0;
        for (qsizetype i = 0; i < s.size(); ++i) {
            if (s[i] == u'\\' || s[i] == u'"') {
                m_out += s.sliced(run, i - run);
                m_out += u'\\';
                run = i;
            }
        }
        m_out += s.sliced(run);
        m_out += u'"';
    }

    // REG_SZ data that "…" gives back byte for byte: whole units, one NUL at the end, no line break.
    static bool plainString(const QByteArray &data)
    {
        const qsizetype units = data.size() / 2;
        if (data.size() % 2 != 0 || units == 0)
            return false;
        const char *p = data.constData();
        for (qsizetype i = 0; i < units; ++i) {
            const char16_t u = qFromLittleEndian<char16_t>(p + 2 * i);
            // Example: "ab" stored as 6 bytes with one NUL at the end passes. Data with an inner
            // NUL, no final NUL, an odd size, or a CR or LF is written as hex(1), so it reads back
            // byte for byte.
            if ((u == 0) != (i == units - 1) || u == u'\r' || u == u'\n')
                return false;
        }
        return true;
    }

    void value(const RegValue &v)
    {
        const qsizetype lineStart = m_out.size();
        if (v.name.isEmpty())
            m_out += u'@';
        else
            quoted(v.name);
        m_out += u'=';
        if (v.type == REG_SZ && plainString(v.data)) {
            quoted(
                QStringView(reinterpret_cast<const char16_t *>(v.data.constData()), v.data.size() / 2 - 1));
        } else if (v.type == REG_DWORD && v.data.size() == 4) {
            // Written as 8 zero-padded lowercase hex digits, so 10 becomes "dword:0000000a"; data
            // of any other size goes to hex(4).
            m_out += QStringLiteral("dword:%1")
                         .arg(qFromLittleEndian<std::uint32_t>(v.data.constData()), 8, 16, QChar(u'0'));
        } else {
            m_out +=
                v.type == REG_BINARY ? QStringLiteral("hex:") : QStringLiteral("hex(%1):").arg(v.type, 0, 16);
            // The column passed in counts the name, '=' and prefix already on this line, so where
            // the first line wraps depends on the name's length.
            hexList(v.data, m_out.size() - lineStart);
        }
        m_out += u"\r\n";
    }

    // regedit's wrapping: after each comma the column grows by 3; once it reaches 77 the line
    // ends with a backslash and the next starts with two blanks (so a first line holds up to 80
    // characters and a continuation line 25 bytes).
    void hexList(const QByteArray &data, qsizetype column)
    {
        // Example: after "@=hex:" the column starts at 6, so the 24th comma brings it to 78 and
        // the line wraps after 24 bytes; each continuation line then holds 25.
        static constexpr char16_t digits[] = u"0123456789abcdef";
        const qsizetype n = data.size();
        for (qsizetype i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(data[i]);
            const char16_t pair[2] = {digits[b >> 4], digits[b & 15]};
            m_out += QStringView(pair, 2);
            if (i + 1 == n)
                break;
            m_out += u',';
            column += 3;
            if (column >= 77) {
                m_out += u"\\\r\n  ";
                column = 2;
            }
        }
    }

    QString m_out;
};

WinError saveBytes(const QString &fileName, const QByteArray &bytes)
{
    // A missing folder gives ERROR_PATH_NOT_FOUND before anything is written; any open failure
    // gives ERROR_ACCESS_DENIED.
    if (!QFileInfo(fileName).absoluteDir().exists())
        return ERROR_PATH_NOT_FOUND;
    // QSaveFile writes to a temporary file and replaces fileName only on commit, so a failed write
    // leaves any existing file as it was.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return ERROR_ACCESS_DENIED;
    if (file.write(bytes) != bytes.size() || !file.commit())
        return ERROR_WRITE_FAULT;
    return ERROR_SUCCESS;
}

} // namespace

// Exports the key and its subtree under the key's full path, even when the key has no values.
QByteArray writeRegFile(const RegKey &key)
{
    RegWriter writer;
    writer.keyTree(key, key.path());
    return writer.bytes();
}

QByteArray writeRegFile(const Registry &registry)
{
    RegWriter writer;
    for (int i = 0; i < kRegRootCount; ++i) {
        const RegKey *root = registry.root(RegRoot(i));
        // Empty roots are left out, so an empty registry writes only the header and one blank
        // line.
        if (root->subkeyCount() > 0 || root->valueCount() > 0)
            writer.keyTree(*root, root->name());
    }
    return writer.bytes();
}

WinError saveRegFile(const QString &fileName, const RegKey &key)
{
    return saveBytes(fileName, writeRegFile(key));
}

WinError saveRegFile(const QString &fileName, const Registry &registry)
{
    return saveBytes(fileName, writeRegFile(registry));
}

} // namespace quorvex::platform
