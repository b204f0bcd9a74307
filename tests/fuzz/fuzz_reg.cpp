// Any bytes as a .reg file: reading must never crash or hang, and what was read must survive
// being written and read again unchanged.
#include "FuzzSeeds.h"
#include "platform/RegFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace quorvex::platform;

namespace {

// The writer puts a key's default value first; everything else keeps its order.
std::vector<RegValue> exportOrder(const RegKey &key)
{
    // The first pass takes the default value (empty name), the second the named ones, each in
    // stored order. For example, values B, (default), A become (default), B, A.
    std::vector<RegValue> values;
    for (int i = 0; i < key.valueCount(); ++i) {
        if (key.value(i).name.isEmpty())
            values.push_back(key.value(i));
    }
    for (int i = 0; i < key.valueCount(); ++i) {
        if (!key.value(i).name.isEmpty())
            values.push_back(key.value(i));
    }
    return values;
}

// Compares two trees recursively by name, subkey count and value order after export ordering.
// Subkeys are paired by index, so their order must survive the round trip too.
bool sameAsExported(const RegKey &read, const RegKey &reread)
{
    if (read.name() != reread.name() || read.subkeyCount() != reread.subkeyCount() ||
        exportOrder(read) != exportOrder(reread))
        return false;
    for (int i = 0; i < read.subkeyCount(); ++i) {
        if (!sameAsExported(*read.subkey(i), *reread.subkey(i)))
            return false;
    }
    return true;
}

void writeSeeds(const QString &dir)
{
    // Builds a registry with each value type the writer emits. It includes a name with quotes, a
    // long binary value, raw bytes tagged REG_SZ, an event log source key and a default value
    // under HKCR.
    Registry registry;
    RegKey *app = registry.createKey(u"HKLM\\SOFTWARE\\Vendor\\App");
    app->setValue(RegValue::string(QString(), u"Default"));
    app->setValue(RegValue::string(QStringLiteral("Dir \"q\""), u"C:\\Program Files\\App"));
    app->setValue(RegValue::dword(QStringLiteral("Version"), 42));
    app->setValue(RegValue::qword(QStringLiteral("Big"), 0x0102030405060708ULL));
    app->setValue(RegValue::expandString(QStringLiteral("Path"), u"%SystemRoot%\\system32;%SystemRoot%"));
    app->setValue(
        RegValue::multiString(QStringLiteral("List"), {QStringLiteral("one"), QStringLiteral("two")}));
    app->setValue(RegValue::binary(QStringLiteral("Blob"), QByteArray(90, '\x5a')));
    // Three bytes with a NUL inside, stored under type REG_SZ rather than read as a string, so the
    // writer must emit them as hex.
    app->setValue(RegValue::binary(QStringLiteral("Odd"), QByteArray("a\0b", 3), REG_SZ));
    RegKey *source =
        registry.createKey(u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\App");
    source->setValue(RegValue::expandString(QStringLiteral("EventMessageFile"), u"%SystemRoot%\\app.dll"));
    source->setValue(RegValue::dword(QStringLiteral("TypesSupported"), 7));
    registry.createKey(u"HKCR\\.evt")->setValue(RegValue::string(QString(), u"evtfile"));
    // export.reg holds the whole registry. subtree.reg holds only the event log source key and its
    // values.
    quorvex::fuzz::writeSeed(dir, QStringLiteral("export.reg"), writeRegFile(registry));
    quorvex::fuzz::writeSeed(dir, QStringLiteral("subtree.reg"), writeRegFile(*source));
    // A handwritten REGEDIT4 file for syntax the writer never produces. It has a byte above 0x7F,
    // hex(2) and hex(7) values, a dword with a trailing ;comment, a key deletion, a value
    // deletion, a # comment line, and a hex value continued with a backslash onto the next line.
    quorvex::fuzz::writeSeed(
        dir, QStringLiteral("regedit4.reg"),
        QByteArray("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\T]\r\n@=\"\x80uro\"\r\n"
                   "\"E\"=hex(2):25,50,41,54,48,25,00\r\n\"M\"=hex(7):61,00,62,00,00\r\n"
                   "\"D\"=dword:1234;comment\r\n\r\n[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
                   "\"Gone\"=-\r\n# comment\r\n\"W\"=hex:01,02,\\\r\n  03\r\n"));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // With QUORVEX_FUZZ_SEEDS=DIR, write valid inputs into DIR and exit.
    return quorvex::fuzz::writeSeedsIfAsked(writeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Input the reader rejects ends the run. Only accepted input is written and read again.
    Registry read;
    const RegReadResult r =
        readRegFile(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), read);
    if (!r.ok())
        return 0;
    const QByteArray written = writeRegFile(read);
    Registry reread;
    // Even when the original reading produced issues, the writer's own output must read back with
    // none.
    const RegReadResult again = readRegFile(written, reread);
    if (!again.ok() || !again.issues.isEmpty())
        std::abort();
    // All kRegRootCount roots are compared, by index from 0.
    for (int i = 0; i < kRegRootCount; ++i) {
        if (!sameAsExported(*read.root(RegRoot(i)), *reread.root(RegRoot(i))))
            std::abort();
    }
    // Writing is stable: writing what was re-read must give byte for byte the same text.
    if (writeRegFile(reread) != written)
        std::abort();
    return 0;
}
