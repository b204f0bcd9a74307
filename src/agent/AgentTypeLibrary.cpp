/*
 * Reads the agent's type library description, a JSON text, into a TypeLibraryInfo, either from the
 * text compiled into this build or from a named section of an agent program file on disk.
 * ReadTypeLibraryFromFile pulls the section bytes out with elfSection without executing the file
 * and hands them to ParseTypeLibrary. BuiltInTypeLibrary parses the embedded text once and keeps
 * the result. Every failure reports the same kNotFound text.
 */
#include "agent/AgentTypeLibrary.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <elf.h>

namespace quorvex::agent {

namespace {

// The one error text of this file: a file that cannot be opened, an absent section and text
// without the three GUIDs are all reported alike.
const QString kNotFound = QStringLiteral("Type library not found");

// The bytes of the named section of a 64-bit little-endian ELF file; empty when there is none.
QByteArray elfSection(const QByteArray &file, const char *wanted)
{
    // True when the range from offset of length size lies inside the file. The size is compared
    // against what remains after the offset, so a huge offset plus size cannot wrap around
    // quint64. Example: a 100-byte file accepts (90, 10) but refuses (90, 11).
    const auto fits = [&file](quint64 offset, quint64 size) {
        return offset <= quint64(file.size()) && size <= quint64(file.size()) - offset;
    };
    Elf64_Ehdr eh;
    if (!fits(0, sizeof eh))
        return {};
    // Copied rather than cast, so the header needs no particular alignment in the QByteArray
    // buffer.
    std::memcpy(&eh, file.constData(), sizeof eh);
    // Only 64-bit little-endian files with the expected section-header size are read. The
    // name-table index must name an existing header, so header(e_shstrndx) below stays inside the
    // table checked next.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shstrndx >= eh.e_shnum)
        return {};
    // The whole section-header table must lie in the file, so every header(i) with i below e_shnum
    // reads in bounds. The product is taken in quint64, so it cannot overflow for any 16-bit
    // count.
    if (!fits(eh.e_shoff, quint64(eh.e_shnum) * sizeof(Elf64_Shdr)))
        return {};
    const auto header = [&](int i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.constData() + eh.e_shoff + quint64(i) * sizeof(Elf64_Shdr), sizeof sh);
        return sh;
    };
    const Elf64_Shdr names = header(eh.e_shstrndx);
    if (!fits(names.sh_offset, names.sh_size))
        return {};
    // The terminating NUL is compared too, so a longer name that merely starts with the wanted one
    // does not match.
    const std::size_t wantedSize = std::strlen(wanted) + 1;
    for (int i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = header(i);
        // Skips headers whose name offset leaves fewer than wantedSize bytes in the name table, so
        // the memcmp below never reads past it.
        if (sh.sh_name >= names.sh_size || names.sh_size - sh.sh_name < wantedSize)
            continue;
        if (std::memcmp(file.constData() + names.sh_offset + sh.sh_name, wanted, wantedSize) != 0)
            continue;
        // The first section with the name decides. If it has no file bytes or runs past the end of
        // the file, the result is empty, even if a later section has the same name.
        if (sh.sh_type == SHT_NOBITS || !fits(sh.sh_offset, sh.sh_size))
            return {};
        QByteArray bytes = file.mid(qsizetype(sh.sh_offset), qsizetype(sh.sh_size));
        // Only the text before the first NUL is kept, so padding after the JSON does not reach the
        // parser.
        const qsizetype end = bytes.indexOf('\0');
        return end >= 0 ? bytes.left(end) : bytes;
    }
    return {};
}

} // namespace

QString TypeLibraryInfo::versionText() const
{
    // Example: major 2 and minor 30 give "2.30"; a minor of 5 gives "2.5", not "2.05".
    return QStringLiteral("%1.%2").arg(majorVersion).arg(minorVersion);
}

bool ParseTypeLibrary(const QByteArray &text, TypeLibraryInfo &info, QString *error)
{
    QJsonParseError parseError;
    // parseError is not consulted: invalid JSON gives a document that is not an object, and the
    // check below fails.
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parseError);
    const QJsonObject lib = doc.object();
    const QJsonObject itf = lib.value(QStringLiteral("interface")).toObject();
    const QJsonObject cls = lib.value(QStringLiteral("coclass")).toObject();
    // Acceptance needs only a document object and non-empty library, interface and class GUIDs.
    // Every other key is optional and reads as an empty string or 0.
    if (!doc.isObject() || lib.value(QStringLiteral("guid")).toString().isEmpty() ||
        itf.value(QStringLiteral("guid")).toString().isEmpty() ||
        cls.value(QStringLiteral("guid")).toString().isEmpty()) {
        if (error)
            *error = kNotFound;
        return false;
    }
    const auto str = [](const QJsonObject &o, const char *key) {
        return o.value(QLatin1String(key)).toString();
    };
    const auto num = [](const QJsonObject &o, const char *key) {
        return o.value(QLatin1String(key)).toInt();
    };
    // Reset first so that nothing from an earlier parse into the same info survives, above all the
    // methods list, which is appended to. On the failure above, info is left as it was.
    info = {};
    info.name = str(lib, "name");
    info.guid = str(lib, "guid");
    info.majorVersion = num(lib, "majorVersion");
    info.minorVersion = num(lib, "minorVersion");
    info.lcid = std::uint32_t(num(lib, "lcid"));
    info.helpString = str(lib, "helpString");
    info.interfaceName = str(itf, "name");
    info.interfaceGuid = str(itf, "guid");
    info.interfaceHelpString = str(itf, "helpString");
    info.interfaceMajorVersion = num(itf, "majorVersion");
    info.interfaceMinorVersion = num(itf, "minorVersion");
    for (const QJsonValue &m : itf.value(QStringLiteral("methods")).toArray()) {
        TypeLibMethod method;
        method.dispid = num(m.toObject(), "dispid");
        method.name = str(m.toObject(), "name");
        for (const QJsonValue &p : m.toObject().value(QStringLiteral("params")).toArray())
            method.params.push_back({str(p.toObject(), "name"), str(p.toObject(), "type"),
                                     str(p.toObject(), "dir") == QLatin1String("out")});
        info.methods.push_back(method);
    }
    info.className = str(cls, "name");
    info.classGuid = str(cls, "guid");
    info.classHelpString = str(cls, "helpString");
    info.classMajorVersion = num(cls, "majorVersion");
    info.classMinorVersion = num(cls, "minorVersion");
    return true;
}

const TypeLibraryInfo &BuiltInTypeLibrary()
{
    static const TypeLibraryInfo info = [] {
        TypeLibraryInfo parsed;
        // The result is ignored: if the embedded text failed to parse, callers would get a
        // default-constructed info. The language rules for function-local statics run this
        // initialisation once, even across threads.
        ParseTypeLibrary(QByteArray(kTypeLibraryText), parsed, nullptr);
        return parsed;
    }();
    return info;
}

bool ReadTypeLibraryFromFile(const QString &programFile, TypeLibraryInfo &info, QString *error)
{
    QFile file(programFile);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = kNotFound;
        return false;
    }
    // The whole program file is read into memory before the section is looked up.
    const QByteArray text = elfSection(file.readAll(), QUORVEX_AGENT_TYPELIB_SECTION);
    if (text.isEmpty()) {
        if (error)
            *error = kNotFound;
        return false;
    }
    return ParseTypeLibrary(text, info, error);
}

} // namespace quorvex::agent
