// Any bytes as a live update's version information file: reading must never crash or hang, and
// what it accepts must hold what the updater relies on.
#include "FuzzSeeds.h"
#include "liveupdate/VersionInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace quorvex::liveupdate;

namespace {

// The address the information file is treated as coming from. The first seed's relative url is
// taken against it, and the check below requires an http or https packageUrl even then.
const QString kBase = QStringLiteral("https://updates.example/quorvane/version.json");

// Two seeds: one with a relative package url, a date and a message, and one with an absolute http
// url and no date. Both have 64 hex digits for sha256 (32 bytes) and a base64 text of 64 bytes for
// the signature.
void writeSeeds(const QString &dir)
{
    quorvex::fuzz::writeSeed(dir, QStringLiteral("version.json"),
                             "{\"version\": \"2.4.0.7\", \"date\": \"2026-12-01\", \"message\": \"Faster\", "
                             "\"url\": \"quorvane-2.4.0.zip\", \"size\": 18234567, \"sha256\": \"" +
                                 QByteArray(64, 'a') + "\", \"signature\": \"" +
                                 QByteArray(64, '\x01').toBase64() + "\"}");
    quorvex::fuzz::writeSeed(
        dir, QStringLiteral("absolute.json"),
        "{\"version\": \"3\", \"url\": \"http://mirror.example/p.zip\", \"size\": 1, \"sha256\": \"" +
            QByteArray(64, 'F') + "\", \"signature\": \"" + QByteArray(64, '\0').toBase64() + "\"}");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // With QUORVEX_FUZZ_SEEDS=DIR, write valid inputs into DIR and exit.
    return quorvex::fuzz::writeSeedsIfAsked(writeSeeds);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    TVersionInfo info;
    QString error;
    const QByteArray json(reinterpret_cast<const char *>(data), qsizetype(size));
    // A rejected file must always come with an error text.
    if (!parseVersionInfo(json, kBase, info, &error)) {
        if (error.isEmpty())
            std::abort();
        return 0;
    }
    // An accepted file must give a version that parses and compares equal to itself. The hash must
    // decode to 32 bytes and the signature to 64. The size must be between 1 and kMaxPackageBytes,
    // and the package url must be absolute http or https.
    if (!isVersionNumber(info.version) || compareVersions(info.version, info.version) != 0 ||
        info.sha256.size() != 32 || info.signature.size() != 64 || info.size < 1 ||
        info.size > kMaxPackageBytes ||
        !(info.packageUrl.startsWith(QLatin1String("http://")) ||
          info.packageUrl.startsWith(QLatin1String("https://"))))
        std::abort();
    return 0;
}
