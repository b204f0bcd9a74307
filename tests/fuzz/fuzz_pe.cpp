// Feeds any bytes to the message table reader, looks up every id it claims in every language,
// and writes what it read (with its event manifest) into a new DLL, which must read back the same.
#include "FuzzSeeds.h"

#include "platform/PeMessageTable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace quorvex::platform;

namespace {

// Builds a two-language message DLL spec. The ids include ones with high bits set (0x40000064,
// 0xC1000065), and the texts use inserts such as %1, %n, %0 and a !08X! format. The manifest has
// one provider whose two events point at exactly those two ids, so reading the seed links events
// to messages.
PeMessageDllSpec seedSpec(PeMachine machine, MessageEncoding encoding)
{
    PeMessageDllSpec spec;
    spec.machine = machine;
    spec.encoding = encoding;
    // The German entry has a non-ASCII character and a euro sign, so the three encodings in
    // writeSeeds differ in what they must store.
    spec.languages.push_back({LangIdGerman,
                              {{1, QStringLiteral("Kategorie\r\n")},
                               {10, QStringLiteral("Zehn %1 für € %2\r\n")},
                               {11, QStringLiteral("Elf %1%n\r\n")},
                               {0x40000064, QStringLiteral("Dienst %1 gestartet.%0\r\n")}}});
    spec.languages.push_back({LangIdEnglishUs,
                              {{1, QStringLiteral("Category\r\n")},
                               {2, QStringLiteral("Two\r\n")},
                               {0xC1000065, QStringLiteral("Failure in %1 (code %2!08X!).%0\r\n")}}});
    spec.manifest = buildWevtManifest(
        {{QUuid(QStringLiteral("{8A1F2C3D-4B5E-4F60-9A7B-1C2D3E4F5A6B}")),
          kWevtNoMessage,
          {{100, 0, 16, 4, 0, 1, 0x8000000000000001ull, 0x40000064}, {101, 1, 16, 2, 0, 2, 0, 0xC1000065}}}});
    return spec;
}

void writeSeeds(const QString &dir)
{
    // Three seeds cover both machine types and the ANSI, UTF-16 and UTF-8 encodings. A spec that
    // fails to build is skipped without a seed.
    const struct
    {
        const char *name;
        PeMachine machine;
        MessageEncoding encoding;
    } seeds[] = {
        {"msgs32-ansi.dll", PeMachine::I386, MessageEncoding::Ansi},
        {"msgs64-utf16.dll", PeMachine::Amd64, MessageEncoding::Utf16},
        {"msgs64-utf8.dll", PeMachine::Amd64, MessageEncoding::Utf8},
    };
    for (const auto &s : seeds) {
        QByteArray image;
        if (buildMessageDll(seedSpec(s.machine, s.encoding), image) == ERROR_SUCCESS)
            quorvex::fuzz::writeSeed(dir, QString::fromLatin1(s.name), image);
    }
}

// Rebuilds a DLL from everything the reader returned and reads it back. The second read must give
// the same language list, the same messages per language and the same manifest outcome.
void roundTrip(const PeMessageTable &table)
{
    PeMessageDllSpec spec;
    for (std::uint16_t lang : table.languages())
        spec.languages.push_back({lang, table.messages(lang)});
    // The manifest is carried over only when it read without error. Otherwise the spec has none.
    if (table.manifestError() == ERROR_SUCCESS)
        spec.manifest = buildWevtManifest(table.manifestProviders());
    QByteArray image;
    if (buildMessageDll(spec, image) != ERROR_SUCCESS)
        return; // a text too long for one UTF-16 entry: nothing to compare
    const PeMessageTable again = PeMessageTable::fromImage(image);
    if (!again.isValid() || again.languages() != table.languages())
        std::abort();
    for (const PeMessageLanguage &l : spec.languages) {
        if (again.messages(l.langId) != l.messages)
            std::abort();
    }
    // The expected manifest result of the rebuilt image. It is success when the source had a
    // readable manifest; otherwise the rebuilt spec carries none, and
    // ERROR_RESOURCE_TYPE_NOT_FOUND is required whatever the original error was.
    const WinError manifest =
        table.manifestError() == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_RESOURCE_TYPE_NOT_FOUND;
    if (again.manifestError() != manifest ||
        (table.manifestError() == ERROR_SUCCESS && again.manifestProviders() != table.manifestProviders()))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // With QUORVEX_FUZZ_SEEDS=DIR, write valid inputs into DIR and exit.
    return quorvex::fuzz::writeSeedsIfAsked(writeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Any bytes at all are handed to the reader; nothing checks them first.
    const PeMessageTable table =
        PeMessageTable::fromImage(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)));
    QString text;
    // A manifest reported as a bad format must always come with a reason text.
    if (table.manifestError() == ERROR_BAD_EXE_FORMAT && table.manifestReason().isEmpty())
        std::abort();
    // An invalid table must explain itself. A lookup on it must return the same error the table
    // reports, not a different one.
    if (!table.isValid()) {
        if (table.errorReason().isEmpty() || table.lookup(1, 0, text) != table.error())
            std::abort();
        return 0;
    }
    for (std::uint16_t lang : table.languages()) {
        for (const PeMessageBlock &b : table.blocks(lang)) {
            // The counter is 64-bit because a block may end at 0xFFFFFFFF. A 32-bit id would wrap
            // to 0 after that value and the loop would never end.
            for (std::uint64_t id = b.lowId; id <= b.highId; ++id) {
                // Every id inside a block the table claims must resolve in that block's language.
                if (table.lookup(std::uint32_t(id), lang, text) != ERROR_SUCCESS)
                    std::abort();
            }
        }
    }
    std::uint16_t resolved = 0;
    // Resolving language 0 must succeed on any table that read as valid.
    if (table.resolveLanguage(0, resolved) != ERROR_SUCCESS)
        std::abort();
    roundTrip(table);
    return 0;
}
