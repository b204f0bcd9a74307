/*
 * Reads the message table and any WEVT_TEMPLATE resource out of a PE image, and writes small
 * resource-only DLLs that hold such tables. ImageParser checks the headers and maps the resource
 * tree's RVA through the section table. It then walks the tree's type, name and language levels
 * and indexes every language's blocks and entries once, into a Data that PeMessageTable shares
 * read-only through a shared_ptr. A lookup resolves a language, binary-searches its sorted blocks
 * and decodes one entry. The writer lays the resource tree out at fixed offsets, appends each
 * language's data, then fills in the size-dependent DOS and PE headers and last the checksum;
 * writeMessageDll puts the image in place by renaming a temporary file.
 */
#include "platform/PeMessageTable.h"

#include "platform/PlainFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvex::platform {

namespace {

// Values of the PE format and of message resources, under their Windows SDK names; the parser and
// the writer both use them, so an image the writer builds reads back through the same numbers.
constexpr std::uint32_t RT_MESSAGETABLE = 11;
constexpr std::uint32_t IMAGE_RESOURCE_NAME_IS_STRING = 0x80000000;
constexpr std::uint32_t IMAGE_RESOURCE_DATA_IS_DIRECTORY = 0x80000000;
constexpr std::uint16_t IMAGE_NT_OPTIONAL_HDR32_MAGIC = 0x10B;
constexpr std::uint16_t IMAGE_NT_OPTIONAL_HDR64_MAGIC = 0x20B;
constexpr std::uint16_t MESSAGE_RESOURCE_UNICODE = 0x0001;
constexpr std::uint16_t MESSAGE_RESOURCE_UTF8 = 0x0002;
constexpr std::uint32_t IMAGE_DIRECTORY_ENTRY_RESOURCE = 2;
constexpr std::uint32_t IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16;

// PE fields are little-endian and may sit at any alignment; these readers check no bounds
// themselves, and each caller first proves the bytes lie in the image or the language's data.
std::uint16_t u16At(const char *p)
{
    return qFromLittleEndian<std::uint16_t>(p);
}

std::uint32_t u32At(const char *p)
{
    return qFromLittleEndian<std::uint32_t>(p);
}

// Upper-case hexadecimal with a 0x prefix, zero-padded to `width` digits: hex(0x409, 4) gives
// "0x0409", hex(255) gives "0xFF", and width 0 pads nothing.
QString hex(std::uint64_t value, int width = 0)
{
    return QLatin1String("0x") + QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

// Used only in error reasons: langName(0x409) gives "language 0x0409".
QString langName(std::uint16_t langId)
{
    return QStringLiteral("language %1").arg(hex(langId, 4));
}

// Windows-1252 at 0x80-0x9F. The five unassigned bytes map to the C1 controls of the same
// value, as Windows' own conversion does, so that every byte survives a round trip.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Turns one UTF-16 unit into a Windows-1252 byte for the writer's Ansi encoding. Units below 0x80
// and from 0xA0 to 0xFF are the same byte ('é', U+00E9, becomes 0xE9). Any other unit is searched
// for in kCp1252High, and the index found plus 0x80 is the byte. A unit found nowhere, such as a
// CJK character or a surrogate half, becomes '?', so Ansi text does not always read back as
// written.
char cp1252Byte(char16_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] == c)
            return static_cast<char>(0x80 + i);
    }
    return '?'; // what Windows writes for a character the code page lacks
}

// How the ANSI entries of one language are decoded, chosen once from the data entry's code page.
enum class AnsiDecoding {
    Cp1252,
    Utf8,
    Latin1,
    // Named: a code page that QStringDecoder accepts, by the name kept in Language::codecName.
    Named,
};

// One MESSAGE_RESOURCE_ENTRY that indexMessages has checked. `length` counts the 4-byte length and
// flags header, so the text is length - 4 bytes at offset + 4. `flags` selects UTF-16, UTF-8 or
// ANSI decoding.
struct EntryRef
{
    std::uint32_t offset; // of the MESSAGE_RESOURCE_ENTRY within the language's data
    std::uint16_t length;
    std::uint16_t flags;
};

// One block's inclusive id range. The entry of an id is entries[firstEntry + id - lowId], because
// indexMessages appends a block's entries one after another, and sorting the blocks later leaves
// firstEntry unchanged.
struct BlockRef
{
    std::uint32_t lowId;
    std::uint32_t highId;
    std::uint32_t firstEntry; // index into Language::entries
};

// One language of the table: its own copy of the data bytes plus the index built over them, so
// nothing refers back to the image once parsing ends.
struct Language
{
    std::uint16_t langId = 0;
    AnsiDecoding ansi = AnsiDecoding::Cp1252;
    QByteArray codecName;         // for AnsiDecoding::Named
    QByteArray data;              // the MESSAGE_RESOURCE_DATA
    std::vector<BlockRef> blocks; // ascending, disjoint
    std::vector<EntryRef> entries;
};

} // namespace

// The immutable result that every PeMessageTable copy points at. error and reason describe the
// message table. The manifest fields stand apart: manifestError keeps
// ERROR_RESOURCE_TYPE_NOT_FOUND when the image has no WEVT_TEMPLATE resource or parsing stopped
// before it was looked for.
struct PeMessageTable::Data
{
    WinError error = ERROR_SUCCESS;
    QString reason;
    std::vector<Language> languages; // ascending by langId
    WinError manifestError = ERROR_RESOURCE_TYPE_NOT_FOUND;
    QString manifestReason;
    std::vector<WevtProvider> providers;
};

namespace {

// The four section-header fields that mapRva needs, in section-table order.
struct Section
{
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawPointer;
};

// Walks an image from its DOS header to the message table. Every read is checked against the
// image first; the resource tree is walked at its three fixed levels only (type, name,
// language), with each sub-directory checked against the directories above it, so that no
// damaged tree can make it loop.
class ImageParser
{
public:
    // Keeps only a view: the bytes must outlive parse(), which is why load() unmaps the file only
    // after fromImage has returned.
    explicit ImageParser(QByteArrayView image)
        : m_image(image)
    {}

    // The headers are read first, then the resources. On any failure the languages found so far
    // are dropped, so a Data with an error never carries a partial table. The manifest fields
    // survive such a failure, because readManifest runs before the message table is looked up.
    PeMessageTable::Data parse()
    {
        PeMessageTable::Data result;
        if (!parseHeaders() || !parseResources(result))
            result.languages.clear();
        result.error = m_error;
        result.reason = m_reason;
        return result;
    }

private:
    // Records the latest failure and returns false, so that every step can end with `return
    // fail(...)`.
    bool fail(WinError code, const QString &reason)
    {
        m_error = code;
        m_reason = reason;
        return false;
    }

    // ERROR_BAD_EXE_FORMAT marks structural damage; a resource that is simply absent gets one of
    // the RESOURCE_*_NOT_FOUND codes instead.
    bool damaged(const QString &reason) { return fail(ERROR_BAD_EXE_FORMAT, reason); }

    std::uint64_t size() const { return static_cast<std::uint64_t>(m_image.size()); }
    const char *at(std::uint64_t offset) const { return m_image.data() + offset; }

    bool parseHeaders()
    {
        // 0x40 bytes guarantee that the PE header offset at 0x3C can be read.
        if (size() < 0x40)
            return damaged(QStringLiteral("the file is shorter than a DOS header (%1 bytes)").arg(size()));
        if (m_image[0] != 'M' || m_image[1] != 'Z')
            return damaged(QStringLiteral("the file does not begin with the MZ signature"));
        const std::uint64_t peOffset = u32At(at(0x3C));
        // 24 bytes cover the 4-byte signature and the 20-byte COFF header, so the reads at coff +
        // 2 and coff + 16 below stay inside the file. peOffset is 64-bit, so adding 24 to any
        // 32-bit value cannot wrap.
        if (peOffset + 24 > size())
            return damaged(
                QStringLiteral("the PE header offset %1 points past the end of the file").arg(hex(peOffset)));
        if (std::memcmp(at(peOffset), "PE\0\0", 4) != 0)
            return damaged(QStringLiteral("the PE signature is missing at %1").arg(hex(peOffset)));
        const std::uint64_t coff = peOffset + 4;
        // NumberOfSections lies at COFF + 2 and SizeOfOptionalHeader at COFF + 16; the optional
        // header follows the 20-byte COFF header.
        const std::uint32_t sectionCount = u16At(at(coff + 2));
        const std::uint64_t optionalSize = u16At(at(coff + 16));
        const std::uint64_t optional = coff + 20;
        // At least 2 bytes are needed for the magic. Every later read in the optional header is
        // checked against optionalSize, which this line keeps inside the file.
        if (optionalSize < 2 || optional + optionalSize > size())
            return damaged(QStringLiteral("the optional header runs past the end of the file"));
        const std::uint16_t magic = u16At(at(optional));
        std::uint64_t countField = 0;
        // The offset of NumberOfRvaAndSizes. PE32+ drops the 4-byte BaseOfData but widens
        // ImageBase by 4 and the four stack and heap sizes by 4 each, so 92 becomes 92 - 4 + 4 +
        // 16 = 108.
        if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC)
            countField = 92;
        else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
            countField = 108;
        else
            return damaged(QStringLiteral("the optional header has the unknown magic %1").arg(hex(magic)));

        const std::uint64_t sectionTable = optional + optionalSize;
        // Each section header is 40 bytes. At most 65535 sections make this at most about 2.6 MB,
        // so the product cannot overflow.
        if (sectionTable + 40ull * sectionCount > size())
            return damaged(QStringLiteral("the section table runs past the end of the file"));
        m_sections.reserve(sectionCount);
        for (std::uint32_t i = 0; i < sectionCount; ++i) {
            const char *s = at(sectionTable + 40ull * i);
            // VirtualAddress lies at +12, VirtualSize at +8, SizeOfRawData at +16 and
            // PointerToRawData at +20, pushed in the order of Section's fields.
            m_sections.push_back({u32At(s + 12), u32At(s + 8), u32At(s + 16), u32At(s + 20)});
        }

        // The data directories follow the count field at 8 bytes each, and the resource directory
        // is entry 2: for PE32 that is 92 + 4 + 16 = 112 bytes into the optional header.
        const std::uint64_t directory = countField + 4 + 8ull * IMAGE_DIRECTORY_ENTRY_RESOURCE;
        // The entry counts only if the declared directory count goes past index 2 and the entry
        // lies within SizeOfOptionalHeader. Otherwise the image has no resources, which is not
        // damage.
        if (countField + 4 > optionalSize ||
            u32At(at(optional + countField)) <= IMAGE_DIRECTORY_ENTRY_RESOURCE ||
            directory + 8 > optionalSize)
            return fail(ERROR_RESOURCE_DATA_NOT_FOUND, QStringLiteral("the image has no resource directory"));
        m_resourceRva = u32At(at(optional + directory));
        // A zero RVA or a zero size both mean the image declares no resources.
        if (m_resourceRva == 0 || u32At(at(optional + directory + 4)) == 0)
            return fail(ERROR_RESOURCE_DATA_NOT_FOUND, QStringLiteral("the image has no resource directory"));
        return true;
    }

    // The file offset of `length` bytes at `rva`, and how many bytes the section holds from
    // there on. False (with the reason) when they are not all in one section's data in the file.
    bool mapRva(std::uint32_t rva, std::uint64_t length, const QString &what, std::uint64_t &offset,
                std::uint64_t *available = nullptr)
    {
        // The first section whose span (the larger of its virtual and raw sizes) holds `rva`
        // decides the result. The whole `length` must lie in that section's raw data and in the
        // file, so bytes that exist only in memory are refused. Example: VA 0x1000, raw pointer
        // 0x400, raw size 0x200, rva 0x1010 gives offset 0x410 and 0x1F0 bytes available.
        for (const Section &s : m_sections) {
            const std::uint64_t span = std::max(s.virtualSize, s.rawSize);
            if (rva < s.virtualAddress || rva - s.virtualAddress >= span)
                continue;
            const std::uint64_t delta = rva - s.virtualAddress;
            const std::uint64_t rawEnd = std::uint64_t(s.rawPointer) + s.rawSize;
            offset = s.rawPointer + delta;
            if (offset + length > rawEnd)
                return damaged(QStringLiteral("%1 runs past the data of its section").arg(what));
            if (offset + length > size())
                return damaged(QStringLiteral("%1 runs past the end of the file").arg(what));
            if (available)
                *available = std::min(rawEnd, size()) - offset;
            return true;
        }
        return damaged(QStringLiteral("%1 (RVA %2) lies outside every section").arg(what, hex(rva)));
    }

    // What a read that ends at `end` (relative to the tree) runs past: the file when it was cut
    // short, else the section.
    QString treeEndName(std::uint64_t end) const
    {
        // Example: when the tree starts at 0x400 in a file of 0x500 bytes, a read ending at +0x120
        // ends at 0x520 and so blames the file; a shorter read blames the section.
        return m_treeOffset + end > size() ? QStringLiteral("the file") : QStringLiteral("its section");
    }

    // The raw 8-byte directory entry. `name` is an id, or a string offset when the high bit is
    // set. `target` is a subdirectory offset when its high bit is set, and otherwise the offset of
    // a data entry.
    struct DirEntry
    {
        std::uint32_t name;
        std::uint32_t target;
    };

    // The entries of the directory at `rel` (relative to the root of the tree).
    bool readDirectory(std::uint32_t rel, std::vector<DirEntry> &entries)
    {
        // Every offset is checked against m_treeSize, the bytes from the tree's root to the end of
        // its section's data, so no directory or entry can reach beyond that section.
        if (std::uint64_t(rel) + 16 > m_treeSize)
            return damaged(QStringLiteral("the resource directory at +%1 runs past the end of %2")
                               .arg(hex(rel), treeEndName(rel + 16)));
        const char *d = at(m_treeOffset + rel);
        // The 16-byte header holds the count of named entries at +12 and the count of id entries
        // at +14; the 8-byte entries of both kinds follow it. At most 131070 entries can be
        // declared.
        const std::uint64_t count = std::uint64_t(u16At(d + 12)) + u16At(d + 14);
        if (rel + 16 + 8 * count > m_treeSize)
            return damaged(
                QStringLiteral("the entries of the resource directory at +%1 run past the end of %2")
                    .arg(hex(rel), treeEndName(rel + 16 + 8 * count)));
        // The caller's vector is overwritten, and parseResources reuses one vector for each level,
        // so an iterator into it must be used before the next readDirectory call.
        entries.resize(count);
        for (std::uint64_t i = 0; i < count; ++i)
            entries[i] = {u32At(d + 16 + 8 * i), u32At(d + 20 + 8 * i)};
        return true;
    }

    // Yields the subdirectory offset with its flag bit cleared. `above` lists the offsets of the
    // directories already on the path (root 0, then the type directory), and a target equal to one
    // of them is reported as damage. The offset itself is bounds-checked only when readDirectory
    // reads it.
    bool subdirectory(const DirEntry &entry, const std::vector<std::uint32_t> &above, const QString &what,
                      std::uint32_t &rel)
    {
        if (!(entry.target & IMAGE_RESOURCE_DATA_IS_DIRECTORY))
            return damaged(QStringLiteral("%1 is data where a directory belongs").arg(what));
        rel = entry.target & ~IMAGE_RESOURCE_DATA_IS_DIRECTORY;
        if (std::find(above.begin(), above.end(), rel) != above.end())
            return damaged(QStringLiteral("%1 points back to a resource directory above it").arg(what));
        return true;
    }

    bool parseResources(PeMessageTable::Data &result)
    {
        // Maps the 16-byte root header and takes as the tree's size everything its section holds
        // from there, because the tree's offsets may point anywhere in that span.
        if (!mapRva(m_resourceRva, 16, QStringLiteral("the resource directory"), m_treeOffset, &m_treeSize))
            return false;

        std::vector<DirEntry> entries;
        if (!readDirectory(0, entries))
            return false;
        // The manifest is read from the root directory before the message table is looked for, so
        // an image without a message table can still report its providers.
        readManifest(entries, result);
        const auto type = std::find_if(entries.begin(), entries.end(), [](const DirEntry &e) {
            // Only the numeric id 11 matches; a named type has its high bit set and never equals
            // 11.
            return !(e.name & IMAGE_RESOURCE_NAME_IS_STRING) && e.name == RT_MESSAGETABLE;
        });
        if (type == entries.end())
            return fail(ERROR_RESOURCE_TYPE_NOT_FOUND,
                        QStringLiteral("the image holds no message table resource"));
        std::uint32_t typeDir = 0;
        // {0}: the root is the only directory above the type directory.
        if (!subdirectory(*type, {0}, QStringLiteral("the message table resource"), typeDir))
            return false;

        // The message compiler names the table 1, which is the one Windows looks for; an image
        // that names it otherwise still has its first one read.
        if (!readDirectory(typeDir, entries))
            return false;
        if (entries.empty())
            return fail(ERROR_RESOURCE_NAME_NOT_FOUND,
                        QStringLiteral("the message table resource has no entries"));
        // A named entry carries the high bit, so only an id entry can equal 1; without one, the
        // first entry in directory order is used.
        auto name =
            std::find_if(entries.begin(), entries.end(), [](const DirEntry &e) { return e.name == 1; });
        if (name == entries.end())
            name = entries.begin();
        std::uint32_t nameDir = 0;
        if (!subdirectory(*name, {0, typeDir}, QStringLiteral("the message table's name entry"), nameDir))
            return false;

        if (!readDirectory(nameDir, entries))
            return false;
        // One flag per 16-bit language id, so that a repeated language keeps its first entry only.
        std::vector<bool> seen(0x10000);
        for (const DirEntry &e : entries) {
            if (e.name & IMAGE_RESOURCE_NAME_IS_STRING)
                continue; // languages are numbers; Windows never matches a named one
            const auto langId = static_cast<std::uint16_t>(e.name);
            // A directory at the language level is damage, not something to skip, and it fails the
            // whole table.
            if (e.target & IMAGE_RESOURCE_DATA_IS_DIRECTORY)
                return damaged(
                    QStringLiteral("the entry of %1 is a directory, not data").arg(langName(langId)));
            if (seen[langId])
                continue; // Windows takes the first
            seen[langId] = true;
            Language language;
            language.langId = langId;
            // Any damaged language fails the whole table, and parse() then drops the languages
            // already read.
            if (!readLanguage(e.target, language))
                return false;
            result.languages.push_back(std::move(language));
        }
        // Reached when every language entry was named and therefore skipped.
        if (result.languages.empty())
            return fail(ERROR_RESOURCE_LANG_NOT_FOUND,
                        QStringLiteral("the message table resource has no languages"));
        // Languages end up in ascending id order whatever order the directory lists them in;
        // languages() reports them in this order and resolve() falls back to the first.
        std::sort(result.languages.begin(), result.languages.end(),
                  [](const Language &a, const Language &b) { return a.langId < b.langId; });
        return true;
    }

    // Whether a named entry of the root directory is called `name` (its length-prefixed UTF-16
    // string lies in the tree).
    bool entryNamed(const DirEntry &e, QStringView name) const
    {
        // Only entries with the string bit can match. The low bits give the offset of a
        // length-prefixed UTF-16 name, which must match unit for unit, case included. A name lying
        // outside the tree simply does not match rather than counting as damage.
        if (!(e.name & IMAGE_RESOURCE_NAME_IS_STRING))
            return false;
        const std::uint64_t rel = e.name & ~IMAGE_RESOURCE_NAME_IS_STRING;
        if (rel + 2 > m_treeSize)
            return false;
        const std::uint64_t length = u16At(at(m_treeOffset + rel));
        if (length != std::uint64_t(name.size()) || rel + 2 + 2 * length > m_treeSize)
            return false;
        for (std::uint64_t i = 0; i < length; ++i) {
            if (u16At(at(m_treeOffset + rel + 2 + 2 * i)) != name.at(qsizetype(i)).unicode())
                return false;
        }
        return true;
    }

    // The WEVT_TEMPLATE resource (its first name and language), into result's manifest fields.
    // Its damage is its own: the message table is read all the same.
    void readManifest(const std::vector<DirEntry> &root, PeMessageTable::Data &result)
    {
        // Only the first root entry named WEVT_TEMPLATE is read.
        const auto type = std::find_if(root.begin(), root.end(),
                                       [this](const DirEntry &e) { return entryNamed(e, u"WEVT_TEMPLATE"); });
        if (type == root.end())
            return;
        // The helpers below report through m_error and m_reason. `broken` moves their reason into
        // manifestReason and restores the saved pair, so damage in the manifest never makes the
        // message table fail. An empty `why` takes the reason the failing helper has just set.
        const WinError savedError = m_error;
        const QString savedReason = m_reason;
        auto broken = [&](const QString &why) {
            result.manifestError = ERROR_BAD_EXE_FORMAT;
            result.manifestReason = why.isEmpty() ? m_reason : why;
            m_error = savedError;
            m_reason = savedReason;
        };
        std::vector<DirEntry> entries;
        std::uint32_t typeDir = 0, nameDir = 0;
        if (!subdirectory(*type, {0}, QStringLiteral("the WEVT_TEMPLATE resource"), typeDir) ||
            !readDirectory(typeDir, entries))
            return broken({});
        if (entries.empty())
            return broken(QStringLiteral("the WEVT_TEMPLATE resource has no entries"));
        if (!subdirectory(entries.front(), {0, typeDir}, QStringLiteral("the WEVT_TEMPLATE name entry"),
                          nameDir) ||
            !readDirectory(nameDir, entries))
            return broken({});
        if (entries.empty())
            return broken(QStringLiteral("the WEVT_TEMPLATE resource has no languages"));
        // The data entry is 16 bytes: the data's RVA at +0, its size at +4 and a code page at +8.
        // Only the first language's entry is used.
        const std::uint32_t dataEntry = entries.front().target;
        if ((dataEntry & IMAGE_RESOURCE_DATA_IS_DIRECTORY) || std::uint64_t(dataEntry) + 16 > m_treeSize)
            return broken(QStringLiteral("the data entry of the WEVT_TEMPLATE resource is damaged"));
        const char *e = at(m_treeOffset + dataEntry);
        std::uint64_t offset = 0;
        // mapRva checks the whole size against one section, so the view handed to
        // parseWevtManifest lies entirely in the file.
        if (!mapRva(u32At(e), u32At(e + 4), QStringLiteral("the WEVT_TEMPLATE resource"), offset))
            return broken({});
        QString why;
        // Whatever parseWevtManifest returns becomes manifestError, together with its reason.
        result.manifestError =
            parseWevtManifest(QByteArrayView(at(offset), qsizetype(u32At(e + 4))), result.providers, &why);
        result.manifestReason = why;
    }

    // The data entry's first field is an RVA, not an offset within the tree, so it goes through
    // mapRva. The code page at +8 chooses the ANSI decoding before the data is mapped.
    bool readLanguage(std::uint32_t dataEntry, Language &language)
    {
        const QString what = QStringLiteral("the message table of %1").arg(langName(language.langId));
        if (std::uint64_t(dataEntry) + 16 > m_treeSize)
            return damaged(QStringLiteral("the data entry of %1 runs past the end of %2")
                               .arg(langName(language.langId), treeEndName(dataEntry + 16ull)));
        const char *e = at(m_treeOffset + dataEntry);
        const std::uint32_t rva = u32At(e);
        const std::uint32_t length = u32At(e + 4);
        chooseAnsiDecoding(u32At(e + 8), language);
        std::uint64_t offset = 0;
        if (!mapRva(rva, length, what, offset))
            return false;
        // The languages' tables lie apart in a sound file; many languages pointing at one big
        // table would otherwise cost a copy each.
        m_dataTotal += length;
        // Each language's data is copied, so the sum of all copies is held to the file's size.
        // Example: in a 1 MB file whose language entries all point at one 100 KB table, ten
        // languages total 1,024,000 bytes and pass, and the eleventh brings the total to 1,126,400
        // bytes and is refused.
        if (m_dataTotal > size())
            return damaged(
                QStringLiteral("the message tables of the languages hold more bytes than the file"));
        // The copy lets Data outlive the image view and the file mapping.
        language.data = QByteArray(at(offset), static_cast<qsizetype>(length));
        return indexMessages(language, what);
    }

    // Code page 0 is treated as 1252. A known code page picks a built-in decoding; any other code
    // page is looked up by name.
    static void chooseAnsiDecoding(std::uint32_t codePage, Language &language)
    {
        switch (codePage) {
        case 0:
        case 1252:
            language.ansi = AnsiDecoding::Cp1252;
            return;
        case 65001:
            language.ansi = AnsiDecoding::Utf8;
            return;
        case 28591:
            language.ansi = AnsiDecoding::Latin1;
            return;
        default:
            break;
        }
        // Other code pages only where this Qt knows them; Windows-1252 otherwise.
        for (const char *prefix : {"windows-", "cp", "ibm"}) {
            const QByteArray name = QByteArray(prefix) + QByteArray::number(codePage);
            if (QStringDecoder(name.constData()).isValid()) {
                language.ansi = AnsiDecoding::Named;
                language.codecName = name;
                return;
            }
        }
        language.ansi = AnsiDecoding::Cp1252;
    }

    // Checks every block and entry once, so that lookups need no checks and find an entry by
    // index instead of walking its block.
    bool indexMessages(Language &language, const QString &what)
    {
        // MESSAGE_RESOURCE_DATA starts with a 32-bit block count, followed by 12-byte blocks (low
        // id, high id, offset of the first entry from the data's start). Each entry starts with a
        // 16-bit length and 16-bit flags.
        const QByteArray &data = language.data;
        const std::uint64_t size = static_cast<std::uint64_t>(data.size());
        if (size < 4)
            return damaged(QStringLiteral("%1 is too short to hold its block count").arg(what));
        const std::uint64_t blockCount = u32At(data.constData());
        if (4 + 12 * blockCount > size)
            return damaged(QStringLiteral("the block table of %1 runs past its end").arg(what));
        // Entries take at least 4 bytes each and never share bytes: this bounds the work a
        // damaged table can ask for.
        const std::uint64_t entryBudget = (size - 4 - 12 * blockCount) / 4;
        std::uint64_t entryCount = 0;
        language.blocks.reserve(blockCount);
        for (std::uint64_t b = 0; b < blockCount; ++b) {
            const char *block = data.constData() + 4 + 12 * b;
            const std::uint32_t low = u32At(block);
            const std::uint32_t high = u32At(block + 4);
            std::uint64_t pos = u32At(block + 8);
            if (high < low)
                return damaged(QStringLiteral("block %1 of %2 ends (%3) before it begins (%4)")
                                   .arg(QString::number(b), what, hex(high, 8), hex(low, 8)));
            // The range is inclusive and the count is 64-bit, so a block from 0 to 0xFFFFFFFF
            // counts 2^32 without wrapping.
            const std::uint64_t count = std::uint64_t(high) - low + 1;
            if (entryCount + count > entryBudget)
                return damaged(
                    QStringLiteral("the blocks of %1 claim more messages than it holds").arg(what));
            // firstEntry is the index this block's first entry is about to get.
            language.blocks.push_back({low, high, static_cast<std::uint32_t>(language.entries.size())});
            // A block's entries lie back to back, each starting where the previous one ends.
            // Nothing requires them to be aligned when they are read.
            for (std::uint64_t i = 0; i < count; ++i) {
                const std::uint64_t id = low + i;
                if (pos + 4 > size)
                    return damaged(
                        QStringLiteral("message %1 of %2 lies past its end").arg(hex(id, 8), what));
                const std::uint16_t length = u16At(data.constData() + pos);
                // A length below 4 would not even cover the entry's own header, and a length of 0
                // would leave pos where it is.
                if (length < 4)
                    return damaged(QStringLiteral("message %1 of %2 has the entry length %3")
                                       .arg(hex(id, 8), what, QString::number(length)));
                if (pos + length > size)
                    return damaged(
                        QStringLiteral("message %1 of %2 runs past its end").arg(hex(id, 8), what));
                language.entries.push_back(
                    {static_cast<std::uint32_t>(pos), length, u16At(data.constData() + pos + 2)});
                pos += length;
            }
            entryCount += count;
        }
        // Windows scans the blocks in order; sorted and disjoint, binary search finds the same.
        std::stable_sort(language.blocks.begin(), language.blocks.end(),
                         [](const BlockRef &a, const BlockRef &b) { return a.lowId < b.lowId; });
        for (std::size_t i = 1; i < language.blocks.size(); ++i) {
            const BlockRef &prev = language.blocks[i - 1];
            const BlockRef &next = language.blocks[i];
            if (next.lowId <= prev.highId)
                return damaged(QStringLiteral("the blocks %1-%2 and %3-%4 of %5 overlap")
                                   .arg(hex(prev.lowId, 8), hex(prev.highId, 8), hex(next.lowId, 8),
                                        hex(next.highId, 8), what));
        }
        return true;
    }

    QByteArrayView m_image;
    std::vector<Section> m_sections;
    std::uint32_t m_resourceRva = 0;
    // The file offset of the resource tree's root; every offset within the tree is relative to it.
    std::uint64_t m_treeOffset = 0;
    // How many bytes, from m_treeOffset, the section's data (limited by the file) holds; every
    // read within the tree is checked against it.
    std::uint64_t m_treeSize = 0;
    // The sum of all languages' data sizes so far, compared with the file size in readLanguage.
    std::uint64_t m_dataTotal = 0;
    WinError m_error = ERROR_SUCCESS;
    QString m_reason;
};

// Decodes into `text`, reusing its buffer where the decoding allows: lookups run once per event
// record, and a caller that keeps its string then costs no allocation.
void decodeAnsi(const Language &language, const char *p, qsizetype n, QString &text)
{
    // Utf8 and Named build new strings. Latin1 and Cp1252 fall through to the loop below, which
    // writes one QChar per byte into text's existing buffer. Byte 0xE9 gives U+00E9 in both; only
    // Cp1252 maps bytes 0x80 to 0x9F through kCp1252High.
    switch (language.ansi) {
    case AnsiDecoding::Utf8:
        text = QString::fromUtf8(p, n);
        return;
    case AnsiDecoding::Latin1:
        break;
    case AnsiDecoding::Named: {
        // A fresh decoder for each entry starts without any state left by an earlier entry.
        QStringDecoder decoder(language.codecName.constData());
        text = decoder.decode(QByteArrayView(p, n));
        return;
    }
    case AnsiDecoding::Cp1252:
        break;
    }
    text.resize(n);
    QChar *out = text.data();
    const bool cp1252 = language.ansi == AnsiDecoding::Cp1252;
    for (qsizetype i = 0; i < n; ++i) {
        const auto byte = static_cast<unsigned char>(p[i]);
        out[i] = QChar(cp1252 && byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : char16_t(byte));
    }
}

// The text of one entry, up to its first NUL.
void decodeEntry(const Language &language, const EntryRef &entry, QString &text)
{
    // Skips the entry's 4-byte header; indexMessages guaranteed that the entry lies within the
    // data.
    const char *p = language.data.constData() + entry.offset + 4;
    const qsizetype n = entry.length - 4;
    if (entry.flags & MESSAGE_RESOURCE_UNICODE) {
        qsizetype units = 0;
        // The text stops at the first zero UTF-16 unit or after n / 2 units, and an odd last byte
        // is ignored. Example: length 12 with the text bytes 'H' 0 'i' 0 0 0 0 0 gives n = 8 and 2
        // units, "Hi".
        while (units < n / 2 && (p[2 * units] != 0 || p[2 * units + 1] != 0))
            ++units;
        text.resize(units);
        if (units > 0)
            std::memcpy(text.data(), p, std::size_t(units) * 2); // the data may sit at an odd address
        // The data is little-endian; big-endian hosts swap each unit after the byte-wise copy.
        if constexpr (QSysInfo::ByteOrder == QSysInfo::BigEndian) {
            for (QChar &c : text)
                c = QChar(qbswap(c.unicode()));
        }
        return;
    }
    // ANSI and UTF-8 text end at the first NUL, or at the end of the entry without one, which also
    // drops the padding the writer appends.
    const void *nul = std::memchr(p, 0, std::size_t(n));
    const qsizetype length = nul ? static_cast<const char *>(nul) - p : n;
    if (entry.flags & MESSAGE_RESOURCE_UTF8)
        text = QString::fromUtf8(p, length);
    else
        decodeAnsi(language, p, length, text);
}

const BlockRef *findBlock(const Language &language, std::uint32_t id)
{
    // upper_bound finds the first block starting after `id`, so the block before it is the only
    // one that can hold `id`. Example: with [1-5] and [10-12], id 11 finds [10-12]; id 7 reaches
    // [1-5] but 7 > 5 gives nullptr; id 0 stops at begin and gives nullptr.
    auto it = std::upper_bound(language.blocks.begin(), language.blocks.end(), id,
                               [](std::uint32_t v, const BlockRef &b) { return v < b.lowId; });
    if (it == language.blocks.begin())
        return nullptr;
    --it;
    return id <= it->highId ? &*it : nullptr;
}

// An exact match only, with no fallback.
const Language *findLanguage(const PeMessageTable::Data &d, std::uint16_t langId)
{
    for (const Language &l : d.languages) {
        if (l.langId == langId)
            return &l;
    }
    return nullptr;
}

// Only LangIdNeutral falls back: first to a neutral table, then to LangIdEnglishUs, then to the
// lowest language id, since the languages are sorted. Any other id must match exactly, and with no
// languages every request gives nullptr.
const Language *resolve(const PeMessageTable::Data &d, std::uint16_t langId)
{
    if (langId != LangIdNeutral || d.languages.empty())
        return findLanguage(d, langId);
    if (const Language *l = findLanguage(d, LangIdNeutral))
        return l;
    if (const Language *l = findLanguage(d, LangIdEnglishUs))
        return l;
    return &d.languages.front();
}

std::shared_ptr<const PeMessageTable::Data> failedData(WinError code, const QString &reason)
{
    auto d = std::make_shared<PeMessageTable::Data>();
    d->error = code;
    d->reason = reason;
    return d;
}

} // namespace

// A table that was never read reports ERROR_RESOURCE_TYPE_NOT_FOUND on every lookup.
PeMessageTable::PeMessageTable()
    : d(failedData(ERROR_RESOURCE_TYPE_NOT_FOUND, QStringLiteral("no message file was read")))
{}

PeMessageTable::PeMessageTable(std::shared_ptr<const Data> data)
    : d(std::move(data))
{}

// The parser's view of `image` ends with this call; the Data it returns owns copies of everything
// it keeps.
PeMessageTable PeMessageTable::fromImage(QByteArrayView image)
{
    return PeMessageTable(std::make_shared<const Data>(ImageParser(image).parse()));
}

PeMessageTable PeMessageTable::load(const QString &path)
{
    QFile file;
    QString why;
    // A missing file and a missing folder both become ERROR_FILE_NOT_FOUND with a "does not exist"
    // reason; any other failure passes its code through, with openPlainFile's reason.
    switch (const WinError opened = openPlainFile(file, path, &why)) {
    case ERROR_SUCCESS:
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return PeMessageTable(
            failedData(ERROR_FILE_NOT_FOUND, QStringLiteral("%1 does not exist").arg(path)));
    default:
        return PeMessageTable(failedData(opened, QStringLiteral("%1 cannot be opened: %2").arg(path, why)));
    }
    // Mapping reads only the pages the headers and the resources lie in; the table copies what
    // it keeps, so the mapping ends with this function.
    if (file.size() > 0) {
        if (const uchar *mapped = file.map(0, file.size())) {
            PeMessageTable table = fromImage(QByteArrayView(mapped, file.size()));
            // Unmapping at once is possible because fromImage has copied every byte it keeps.
            file.unmap(const_cast<uchar *>(mapped));
            return table;
        }
    }
    const QByteArray bytes = file.readAll();
    return fromImage(bytes);
}

// The manifest accessors ignore error(): an image whose message table is damaged or absent may
// still report providers.
WinError PeMessageTable::manifestError() const
{
    return d->manifestError;
}

QString PeMessageTable::manifestReason() const
{
    return d->manifestReason;
}

const std::vector<WevtProvider> &PeMessageTable::manifestProviders() const
{
    return d->providers;
}

WinError PeMessageTable::error() const
{
    return d->error;
}

QString PeMessageTable::errorReason() const
{
    return d->reason;
}

// Ascending ids; empty when the table failed to read.
QList<std::uint16_t> PeMessageTable::languages() const
{
    QList<std::uint16_t> ids;
    ids.reserve(qsizetype(d->languages.size()));
    for (const Language &l : d->languages)
        ids.append(l.langId);
    return ids;
}

// Follows the same path as lookup(), so a caller learns which language a neutral request lands on.
// Example: a file holding only two languages, neither neutral nor LangIdEnglishUs, resolves a
// neutral request to the lower of the two ids.
WinError PeMessageTable::resolveLanguage(std::uint16_t langId, std::uint16_t &resolved) const
{
    if (d->error != ERROR_SUCCESS)
        return d->error;
    const Language *language = resolve(*d, langId);
    if (!language)
        return ERROR_RESOURCE_LANG_NOT_FOUND;
    resolved = language->langId;
    return ERROR_SUCCESS;
}

// Errors come in a fixed order: the file's own error, then ERROR_RESOURCE_LANG_NOT_FOUND, then
// ERROR_MR_MID_NOT_FOUND for an id in no block. Example: for the block 100-104 with firstEntry 7,
// id 103 reads entries[10].
WinError PeMessageTable::lookup(std::uint32_t id, std::uint16_t langId, QString &text) const
{
    if (d->error != ERROR_SUCCESS)
        return d->error;
    const Language *language = resolve(*d, langId);
    if (!language)
        return ERROR_RESOURCE_LANG_NOT_FOUND;
    const BlockRef *block = findBlock(*language, id);
    if (!block)
        return ERROR_MR_MID_NOT_FOUND;
    decodeEntry(*language, language->entries[block->firstEntry + (id - block->lowId)], text);
    return ERROR_SUCCESS;
}

// An exact language only, with no fallback; a failed or unknown table gives an empty list. The
// blocks come in ascending order.
QList<PeMessageBlock> PeMessageTable::blocks(std::uint16_t langId) const
{
    QList<PeMessageBlock> result;
    if (const Language *language = findLanguage(*d, langId)) {
        for (const BlockRef &b : language->blocks)
            result.append({b.lowId, b.highId});
    }
    return result;
}

// Every id of every block, in ascending order. The 64-bit loop variable lets a block that ends at
// 0xFFFFFFFF stop instead of wrapping to 0.
std::vector<PeMessage> PeMessageTable::messages(std::uint16_t langId) const
{
    std::vector<PeMessage> result;
    const Language *language = findLanguage(*d, langId);
    if (!language)
        return result;
    result.reserve(language->entries.size());
    for (const BlockRef &b : language->blocks) {
        for (std::uint64_t id = b.lowId; id <= b.highId; ++id) {
            PeMessage &m = result.emplace_back();
            m.id = static_cast<std::uint32_t>(id);
            decodeEntry(*language, language->entries[b.firstEntry + (id - b.lowId)], m.text);
        }
    }
    return result;
}

// ---- writer

namespace {

// The writer's fixed layout: headers fill the first 0x200 bytes of the file, and the one resource
// section follows at file offset 0x200 and RVA 0x1000.
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
// The DOS stub and its text fit between 0x40 and 0x80; the static_assert in writeDosHeader keeps
// them there.
constexpr std::uint32_t kPeOffset = 0x80;
constexpr std::uint32_t kHeadersSize = 0x200; // every header fits in one file-aligned unit
constexpr std::uint32_t kResourceRva = kSectionAlignment;
constexpr std::uint16_t IMAGE_FILE_MACHINE_I386 = 0x014C;
constexpr std::uint16_t IMAGE_FILE_MACHINE_AMD64 = 0x8664;
constexpr std::uint16_t IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002;
constexpr std::uint16_t IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x0020;
constexpr std::uint16_t IMAGE_FILE_32BIT_MACHINE = 0x0100;
constexpr std::uint16_t IMAGE_FILE_DLL = 0x2000;
constexpr std::uint16_t IMAGE_SUBSYSTEM_WINDOWS_GUI = 2;
constexpr std::uint16_t IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020;
constexpr std::uint16_t IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040;
constexpr std::uint16_t IMAGE_DLLCHARACTERISTICS_NX_COMPAT = 0x0100;
constexpr std::uint16_t IMAGE_DLLCHARACTERISTICS_NO_SEH = 0x0400;
constexpr std::uint32_t IMAGE_SCN_CNT_INITIALIZED_DATA = 0x00000040;
constexpr std::uint32_t IMAGE_SCN_MEM_READ = 0x40000000;
constexpr std::uint32_t kMaxEntryLength = 0xFFFC; // the largest multiple of 4 a u16 holds

// The alignment must be a power of two. Example: alignUp(0x201, 0x200) gives 0x400, alignUp(0x200,
// 0x200) gives 0x200, and 0 stays 0.
constexpr std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

// These writers do not grow the array: the image must already reach offset + size.
void put16(QByteArray &image, std::uint32_t offset, std::uint16_t value)
{
    qToLittleEndian(value, image.data() + offset);
}

void put32(QByteArray &image, std::uint32_t offset, std::uint32_t value)
{
    qToLittleEndian(value, image.data() + offset);
}

void put64(QByteArray &image, std::uint32_t offset, std::uint64_t value)
{
    qToLittleEndian(value, image.data() + offset);
}

// Every input the writer rejects comes back as ERROR_INVALID_PARAMETER, with the reason when the
// caller asked for one.
WinError invalid(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return ERROR_INVALID_PARAMETER;
}

// A real-mode stub that prints a line and exits, as DOS would run it.
void writeDosHeader(QByteArray &image)
{
    image[0] = 'M';
    image[1] = 'Z';
    put16(image, 0x02, 0x90);   // bytes on the last page
    put16(image, 0x04, 3);      // pages
    put16(image, 0x08, 4);      // header paragraphs
    put16(image, 0x0C, 0xFFFF); // most extra paragraphs
    put16(image, 0x10, 0xB8);   // initial SP
    put16(image, 0x18, 0x40);   // relocation table offset
    // The PE header offset, which parseHeaders reads from 0x3C, points to where writePeHeaders
    // puts the PE signature.
    put32(image, 0x3C, kPeOffset);
    static constexpr unsigned char code[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09,
                                             0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    std::memcpy(image.data() + 0x40, code, sizeof code);
    static constexpr char text[] = "This file holds messages for Windows only.\r\r\n$";
    static_assert(0x4E + sizeof text <= kPeOffset);
    // The text is copied without the C string's terminating NUL.
    std::memcpy(image.data() + 0x4E, text, sizeof text - 1);
}

void writePeHeaders(QByteArray &image, PeMachine machine, std::uint32_t resourceSize)
{
    // I386 gets a PE32 image; every other machine gets PE32+.
    const bool pe32 = machine == PeMachine::I386;
    // The fixed fields plus 16 directory entries of 8 bytes: 96 + 128 = 224 bytes for PE32 and 112
    // + 128 = 240 for PE32+.
    const std::uint16_t optionalSize =
        pe32 ? 96 + 8 * IMAGE_NUMBEROF_DIRECTORY_ENTRIES : 112 + 8 * IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    // SizeOfRawData and SizeOfInitializedData are both the resource size rounded up to the file
    // alignment, which is how large buildMessageDll makes the section in the file.
    const std::uint32_t rawSize = alignUp(resourceSize, kFileAlignment);
    std::memcpy(image.data() + kPeOffset, "PE\0\0", 4);
    const std::uint32_t coff = kPeOffset + 4;
    put16(image, coff, pe32 ? IMAGE_FILE_MACHINE_I386 : IMAGE_FILE_MACHINE_AMD64);
    put16(image, coff + 2, 1); // one section: .rsrc
    put16(image, coff + 16, optionalSize);
    put16(image, coff + 18,
          IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL |
              (pe32 ? IMAGE_FILE_32BIT_MACHINE : IMAGE_FILE_LARGE_ADDRESS_AWARE));

    const std::uint32_t opt = coff + 20;
    put16(image, opt, pe32 ? IMAGE_NT_OPTIONAL_HDR32_MAGIC : IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    image[opt + 2] = 14;            // linker version
    put32(image, opt + 8, rawSize); // SizeOfInitializedData
    if (pe32) {
        put32(image, opt + 24, kResourceRva); // BaseOfData
        put32(image, opt + 28, 0x10000000);   // ImageBase
    } else {
        // In PE32+ the 8-byte ImageBase starts at +24 and takes the place of PE32's BaseOfData.
        put64(image, opt + 24, 0x180000000ull);
    }
    put32(image, opt + 32, kSectionAlignment);
    put32(image, opt + 36, kFileAlignment);
    put16(image, opt + 40, 6); // operating system version 6.0 (Vista)
    put16(image, opt + 48, 6); // subsystem version 6.0
    // SizeOfImage: the section's RVA plus its size rounded up to the section alignment. Example:
    // resourceSize 0x2345 gives 0x1000 + 0x3000 = 0x4000.
    put32(image, opt + 56, kResourceRva + alignUp(resourceSize, kSectionAlignment)); // SizeOfImage
    put32(image, opt + 60, kHeadersSize);
    put16(image, opt + 68, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    std::uint16_t dllCharacteristics = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE |
                                       IMAGE_DLLCHARACTERISTICS_NX_COMPAT | IMAGE_DLLCHARACTERISTICS_NO_SEH;
    if (!pe32)
        dllCharacteristics |= IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA;
    put16(image, opt + 70, dllCharacteristics);
    // PE32 stores each of the four sizes in 4 bytes and PE32+ in 8, which is why the count field
    // lies 16 bytes further on in PE32+.
    const std::uint32_t sizes = opt + 72; // stack reserve/commit, heap reserve/commit
    if (pe32) {
        put32(image, sizes, 0x100000);
        put32(image, sizes + 4, 0x1000);
        put32(image, sizes + 8, 0x100000);
        put32(image, sizes + 12, 0x1000);
    } else {
        put64(image, sizes, 0x100000);
        put64(image, sizes + 8, 0x1000);
        put64(image, sizes + 16, 0x100000);
        put64(image, sizes + 24, 0x1000);
    }
    // The same offsets parseHeaders reads, so a written image reads back through ImageParser.
    const std::uint32_t countField = opt + (pe32 ? 92 : 108);
    put32(image, countField, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
    const std::uint32_t resourceDirectory = countField + 4 + 8 * IMAGE_DIRECTORY_ENTRY_RESOURCE;
    put32(image, resourceDirectory, kResourceRva);
    // The directory's size is the unpadded resourceSize, that is the tree plus all data.
    put32(image, resourceDirectory + 4, resourceSize);

    // The section header follows the optional header directly: 0x80 + 24 + 224 = 0x178 for PE32
    // and 0x188 for PE32+. With its 40 bytes it ends at 0x1A0 or 0x1B0, inside kHeadersSize.
    const std::uint32_t section = opt + optionalSize;
    std::memcpy(image.data() + section, ".rsrc\0\0\0", 8);
    // VirtualSize, VirtualAddress, SizeOfRawData and PointerToRawData: the section begins right
    // after the headers in the file and at 0x1000 in memory.
    put32(image, section + 8, resourceSize);
    put32(image, section + 12, kResourceRva);
    put32(image, section + 16, rawSize);
    put32(image, section + 20, kHeadersSize);
    put32(image, section + 36, IMAGE_SCN_CNT_INITIALIZED_DATA | IMAGE_SCN_MEM_READ);
}

// The checksum Windows' loader checks for drivers: 16-bit one's-complement-style sum of the
// file with the field itself read as zero, plus the file length.
void writeChecksum(QByteArray &image)
{
    // kPeOffset + 24 is the start of the optional header, and CheckSum lies 64 bytes into it in
    // both PE32 and PE32+.
    const std::uint32_t field = kPeOffset + 24 + 64;
    std::uint64_t sum = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(image.constData());
    const auto size = static_cast<std::uint32_t>(image.size()); // even: a multiple of the file alignment
    for (std::uint32_t i = 0; i < size; i += 2) {
        // Both 16-bit halves of the field are skipped, which counts the field as zero whatever it
        // held before.
        if (i == field || i == field + 2)
            continue;
        sum += std::uint32_t(bytes[i]) | (std::uint32_t(bytes[i + 1]) << 8);
        // Folding after every addition keeps the sum within 17 bits; the fold after the loop adds
        // the last carry.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    // Because the sum covers every byte, this must stay the last write to the image.
    put32(image, field, static_cast<std::uint32_t>(sum + size));
}

// Appends one entry's text in the chosen encoding with its NUL; false when the text holds a NUL
// (it would end the text early when read).
bool appendText(QByteArray &out, const QString &text, MessageEncoding encoding)
{
    // A NUL would end the text early when decodeEntry reads it back, so such text is refused
    // instead.
    if (text.contains(QChar(0)))
        return false;
    switch (encoding) {
    // Each UTF-16 unit is written little-endian, a surrogate pair as two units, followed by a
    // 2-byte NUL.
    case MessageEncoding::Utf16: {
        const qsizetype start = out.size();
        out.resize(start + 2 * text.size() + 2);
        char *p = out.data() + start;
        for (const QChar c : text) {
            qToLittleEndian(c.unicode(), p);
            p += 2;
        }
        p[0] = p[1] = 0;
        return true;
    }
    case MessageEncoding::Utf8:
        out.append(text.toUtf8());
        out.append('\0');
        return true;
    // One byte per UTF-16 unit through cp1252Byte; a character missing from Windows-1252 is
    // written as '?'.
    case MessageEncoding::Ansi: {
        const qsizetype start = out.size();
        out.resize(start + text.size() + 1);
        char *p = out.data() + start;
        for (const QChar c : text)
            *p++ = cp1252Byte(c.unicode());
        *p = 0;
        return true;
    }
    }
    // Reached only for a MessageEncoding value that none of the cases names.
    return false;
}

// Appends the MESSAGE_RESOURCE_DATA of one language: blocks of consecutive ids, entries padded
// to multiples of 4, as the message compiler lays them out.
WinError appendMessageData(QByteArray &out, const PeMessageLanguage &language, MessageEncoding encoding,
                           QString *reason)
{
    // Pointers are sorted by id, leaving the caller's messages in their order.
    std::vector<const PeMessage *> sorted;
    sorted.reserve(language.messages.size());
    for (const PeMessage &m : language.messages)
        sorted.push_back(&m);
    std::sort(sorted.begin(), sorted.end(),
              [](const PeMessage *a, const PeMessage *b) { return a->id < b->id; });
    std::uint32_t blockCount = 0;
    // The first pass rejects repeated ids and counts runs of consecutive ids: the ids 1, 2, 3, 7,
    // 8 make 2 blocks.
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (i > 0 && sorted[i]->id == sorted[i - 1]->id)
            return invalid(reason, QStringLiteral("message %1 appears twice in %2")
                                       .arg(hex(sorted[i]->id, 8), langName(language.langId)));
        if (i == 0 || sorted[i]->id != sorted[i - 1]->id + 1)
            ++blockCount;
    }

    const auto start = static_cast<std::uint32_t>(out.size());
    // The block table is sized in advance because the entries are appended after it.
    out.resize(start + 4 + 12 * blockCount);
    put32(out, start, blockCount);
    std::uint32_t block = start + 4;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const std::uint32_t id = sorted[i]->id;
        // A new block starts wherever the id is not the previous one plus 1. Its offset field is
        // the entry's position relative to the start of this language's data.
        if (i == 0 || id != sorted[i - 1]->id + 1) {
            if (i > 0)
                block += 12;
            put32(out, block, id);
            put32(out, block + 8, static_cast<std::uint32_t>(out.size()) - start);
        }
        // Rewritten for each message, so the block ends with the last id of its run.
        put32(out, block + 4, id);
        const auto entry = static_cast<std::uint32_t>(out.size());
        // A 4-byte header placeholder, filled in once the text and its padding have been appended.
        out.resize(entry + 4);
        if (!appendText(out, sorted[i]->text, encoding))
            return invalid(reason, QStringLiteral("the text of message %1 in %2 holds a NUL character")
                                       .arg(hex(id, 8), langName(language.langId)));
        // Entries are padded with NULs to a multiple of 4. buildMessageDll starts each language's
        // data at a multiple of 8, so alignment in the image is also alignment within the data.
        out.resize(alignUp(static_cast<std::uint32_t>(out.size()), 4), '\0');
        // The length counts the header, the text, its NUL and the padding. Example: UTF-16 "Hi" is
        // 4 + 6 bytes, padded to 12.
        const std::uint32_t length = static_cast<std::uint32_t>(out.size()) - entry;
        if (length > kMaxEntryLength)
            return invalid(reason,
                           QStringLiteral("the text of message %1 in %2 takes %3 bytes, more than one entry "
                                          "holds (%4)")
                               .arg(hex(id, 8), langName(language.langId), QString::number(length - 4),
                                    QString::number(kMaxEntryLength - 4)));
        put16(out, entry, static_cast<std::uint16_t>(length));
        // The entry's flags word takes the encoding's value, which decodeEntry tests for its
        // UTF-16 and UTF-8 bits.
        put16(out, entry + 2, static_cast<std::uint16_t>(encoding));
    }
    return ERROR_SUCCESS;
}

} // namespace

WinError buildMessageDll(const PeMessageDllSpec &spec, QByteArray &image, QString *reason)
{
    if (spec.languages.empty())
        return invalid(reason, QStringLiteral("a message file needs at least one language"));
    std::vector<const PeMessageLanguage *> languages;
    for (const PeMessageLanguage &l : spec.languages)
        languages.push_back(&l);
    std::sort(languages.begin(), languages.end(),
              [](const PeMessageLanguage *a, const PeMessageLanguage *b) { return a->langId < b->langId; });
    for (std::size_t i = 1; i < languages.size(); ++i) {
        if (languages[i]->langId == languages[i - 1]->langId)
            return invalid(reason, QStringLiteral("%1 is given twice").arg(langName(languages[i]->langId)));
    }
    // The name directory counts its entries in 16 bits.
    if (languages.size() > 0xFFFF)
        return invalid(reason, QStringLiteral("a message file holds at most 65535 languages"));

    // The resource tree: root (the named type WEVT_TEMPLATE when there is a manifest, then type
    // 11) -> type (name 1) -> name (one entry per language) -> one data entry per language, then
    // the manifest's directories, data entry and type name, then the data.
    const bool hasManifest = !spec.manifest.isEmpty();
    const auto languageCount = static_cast<std::uint32_t>(languages.size());
    const std::uint32_t rootEntries = hasManifest ? 2 : 1;
    // Offsets within the tree. Example with no manifest and 2 languages: typeDir 24, nameDir 48,
    // data entries at 80, and the tree ends at 112. With a manifest and 1 language: 32, 56, 80,
    // then 96, 120, 144 and the name at 160, and the tree ends at alignUp(160 + 2 + 26, 8) = 192.
    const std::uint32_t typeDir = 16 + 8 * rootEntries;
    const std::uint32_t nameDir = typeDir + 16 + 8;
    const std::uint32_t dataEntries = nameDir + 16 + 8 * languageCount;
    const std::uint32_t manifestTypeDir = dataEntries + 16 * languageCount;
    const std::uint32_t manifestNameDir = manifestTypeDir + 16 + 8;
    const std::uint32_t manifestDataEntry = manifestNameDir + 16 + 8;
    const std::uint32_t manifestTypeName = manifestDataEntry + 16;
    static constexpr char16_t kManifestType[] = u"WEVT_TEMPLATE";
    constexpr std::uint32_t kManifestTypeLength = std::size(kManifestType) - 1;
    const std::uint32_t treeEnd =
        hasManifest ? alignUp(manifestTypeName + 2 + 2 * kManifestTypeLength, 8) : manifestTypeDir;

    // Only a capacity hint for reserve; the image grows as needed when it is larger.
    std::size_t estimate = kHeadersSize + treeEnd + 8 * languageCount + std::size_t(spec.manifest.size());
    for (const PeMessageLanguage *l : languages) {
        for (const PeMessage &m : l->messages)
            estimate += 16 + 2 * std::size_t(m.text.size()) + 4;
    }
    image.clear();
    image.reserve(qsizetype(estimate + kFileAlignment));
    // Headers and tree start as zeros; the tree is filled in below and the headers last, once the
    // resource size is known.
    image.resize(kHeadersSize + treeEnd, '\0');

    const std::uint32_t tree = kHeadersSize;
    // Named entries come before numbered ones.
    const std::uint32_t tableEntry = tree + 16 + (hasManifest ? 8 : 0);
    put16(image, tree + 12, hasManifest ? 1 : 0);
    put16(image, tree + 14, 1);
    put32(image, tableEntry, RT_MESSAGETABLE);
    put32(image, tableEntry + 4, IMAGE_RESOURCE_DATA_IS_DIRECTORY | typeDir);
    // The type directory holds one id entry, name 1, which is the name parseResources looks for
    // first.
    put16(image, tree + typeDir + 14, 1);
    put32(image, tree + typeDir + 16, 1);
    put32(image, tree + typeDir + 20, IMAGE_RESOURCE_DATA_IS_DIRECTORY | nameDir);
    put16(image, tree + nameDir + 14, static_cast<std::uint16_t>(languageCount));
    for (std::uint32_t i = 0; i < languageCount; ++i) {
        const std::uint32_t dirEntry = tree + nameDir + 16 + 8 * i;
        const std::uint32_t dataEntry = dataEntries + 16 * i;
        // Language ids are written in ascending order, since `languages` is sorted.
        put32(image, dirEntry, languages[i]->langId);
        // No directory bit: the target is a leaf data entry.
        put32(image, dirEntry + 4, dataEntry);

        // Each language's data starts at a multiple of 8.
        image.resize(qsizetype(alignUp(static_cast<std::uint32_t>(image.size()), 8)), '\0');
        const auto start = static_cast<std::uint32_t>(image.size());
        // On failure the image is left unfinished, and writeMessageDll returns before writing it.
        if (const WinError error = appendMessageData(image, *languages[i], spec.encoding, reason))
            return error;
        // A data entry's first field is an RVA: the section's 0x1000 plus the data's place in the
        // tree. Example: data at tree + 0x70 gives 0x1070.
        put32(image, tree + dataEntry, kResourceRva + (start - tree));
        put32(image, tree + dataEntry + 4, static_cast<std::uint32_t>(image.size()) - start);
        // 1252 makes chooseAnsiDecoding pick Cp1252. UTF-16 and UTF-8 entries never consult the
        // code page, so they get 0.
        put32(image, tree + dataEntry + 8, spec.encoding == MessageEncoding::Ansi ? 1252 : 0);
    }
    if (hasManifest) {
        // The root's first entry: the name's offset with the string bit set, pointing at the
        // WEVT_TEMPLATE directory.
        put32(image, tree + 16, IMAGE_RESOURCE_NAME_IS_STRING | manifestTypeName);
        put32(image, tree + 20, IMAGE_RESOURCE_DATA_IS_DIRECTORY | manifestTypeDir);
        put16(image, tree + manifestTypeDir + 14, 1);
        put32(image, tree + manifestTypeDir + 16, 1);
        put32(image, tree + manifestTypeDir + 20, IMAGE_RESOURCE_DATA_IS_DIRECTORY | manifestNameDir);
        put16(image, tree + manifestNameDir + 14, 1);
        put32(image, tree + manifestNameDir + 16, LangIdNeutral);
        put32(image, tree + manifestNameDir + 20, manifestDataEntry);
        // The length-prefixed UTF-16 name that entryNamed compares unit for unit.
        put16(image, tree + manifestTypeName, static_cast<std::uint16_t>(kManifestTypeLength));
        for (std::uint32_t i = 0; i < kManifestTypeLength; ++i)
            put16(image, tree + manifestTypeName + 2 + 2 * i, kManifestType[i]);
        image.resize(qsizetype(alignUp(static_cast<std::uint32_t>(image.size()), 8)), '\0');
        const auto start = static_cast<std::uint32_t>(image.size());
        // The manifest bytes are copied unchanged, and its data entry gets their RVA and size.
        image.append(spec.manifest);
        put32(image, tree + manifestDataEntry, kResourceRva + (start - tree));
        put32(image, tree + manifestDataEntry + 4, static_cast<std::uint32_t>(spec.manifest.size()));
    }

    const auto resourceSize = static_cast<std::uint32_t>(image.size()) - tree;
    // The section is padded to the file alignment, matching the SizeOfRawData that writePeHeaders
    // computes from the same resourceSize.
    image.resize(qsizetype(tree + alignUp(resourceSize, kFileAlignment)), '\0');
    // The headers need resourceSize, so they come after the tree and data; the checksum needs
    // every byte, so it comes last.
    writeDosHeader(image);
    writePeHeaders(image, spec.machine, resourceSize);
    writeChecksum(image);
    return ERROR_SUCCESS;
}

WinError writeMessageDll(const QString &path, const PeMessageDllSpec &spec, QString *reason)
{
    QByteArray image;
    if (const WinError error = buildMessageDll(spec, image, reason))
        return error;
    // A temporary file beside the target, renamed over it: readers see the old file or the new
    // one, never a part. No flush to the disk: the demo network writes hundreds of these, and a
    // message file lost in a crash is simply written again.
    const QFileInfo target(path);
    // Checked first so that a missing folder is reported as ERROR_PATH_NOT_FOUND rather than as a
    // failure to create the file.
    if (!target.absoluteDir().exists()) {
        if (reason)
            *reason = QStringLiteral("the folder of %1 does not exist").arg(path);
        return ERROR_PATH_NOT_FOUND;
    }
    // The temporary name is the target's name plus a random suffix in the same folder, so the
    // rename stays within one file system.
    QTemporaryFile file(target.absoluteFilePath() + QLatin1String(".XXXXXX"));
    if (!file.open()) {
        if (reason)
            *reason = QStringLiteral("%1 cannot be created: %2").arg(path, file.errorString());
        return ERROR_ACCESS_DENIED;
    }
    // Owner read and write, group and others read: the permissions the finished file keeps after
    // the rename.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    // flush passes Qt's buffer to the operating system; nothing forces the data to the disk.
    if (file.write(image) != image.size() || !file.flush()) {
        if (reason)
            *reason = QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
        return ERROR_WRITE_FAULT;
    }
    file.close();
    if (std::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData()) !=
        0) {
        // errno is saved before later calls can change it.
        const int error = errno;
        if (reason)
            *reason = QStringLiteral("%1 could not be replaced: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        return winErrorFromErrno(error);
    }
    // Until this point every early return lets QTemporaryFile remove the temporary file; after a
    // successful rename that name no longer exists, and auto-removal is switched off.
    file.setAutoRemove(false);
    return ERROR_SUCCESS;
}

} // namespace quorvex::platform
