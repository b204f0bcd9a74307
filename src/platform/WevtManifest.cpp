/*
 * Reads and writes the WEVT_TEMPLATE byte layout. A CRIM header leads to a table of 20-byte
 * provider entries, each holding a GUID and the offset of that provider's WEVT block. A WEVT block
 * lists element offsets, and the first element that starts with "EVNT" holds fixed 48-byte event
 * records. Parsing widens every offset and count to 64 bits before checking it against the
 * resource size. Building places each provider's WEVT block right after the previous one, with a
 * single element that points to the EVNT table directly behind it.
 */
#include "platform/WevtManifest.h"

#include <QtEndian>
#include <cstring>

namespace quorvex::platform {

namespace {

constexpr std::uint32_t kCrimHeader = 16;  // "CRIM", size, major, minor, provider count
constexpr std::uint32_t kProviderRef = 20; // GUID, offset
constexpr std::uint32_t kWevtHeader = 20;  // "WEVT", size, message id, element count, unknown count
constexpr std::uint32_t kElementRef = 8;   // offset, unknown
constexpr std::uint32_t kEvntHeader = 16;  // "EVNT", size, count, unknown
// Parsing reads only the first 20 bytes of each record. Building leaves the remaining 28 bytes
// zero.
constexpr std::uint32_t kEventSize = 48;

std::uint16_t u16At(const char *p)
{
    return qFromLittleEndian<std::uint16_t>(p);
}
std::uint32_t u32At(const char *p)
{
    return qFromLittleEndian<std::uint32_t>(p);
}
std::uint64_t u64At(const char *p)
{
    return qFromLittleEndian<std::uint64_t>(p);
}

// A GUID as Windows stores it: the first three fields little-endian.
QUuid guidAt(const char *p)
{
    const auto *b = reinterpret_cast<const uchar *>(p);
    return QUuid(u32At(p), u16At(p + 4), u16At(p + 6), b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// Writes the same field layout that guidAt reads, so a GUID survives a build followed by a parse
// unchanged.
void putGuid(char *p, const QUuid &g)
{
    qToLittleEndian<std::uint32_t>(g.data1, p);
    qToLittleEndian<std::uint16_t>(g.data2, p + 4);
    qToLittleEndian<std::uint16_t>(g.data3, p + 6);
    std::memcpy(p + 8, g.data4, 8);
}

// Every damage path returns this value directly, so the caller always gets ERROR_BAD_EXE_FORMAT,
// and a null reason only skips the message.
WinError damaged(QString *reason, const QString &why)
{
    if (reason)
        *reason = why;
    return ERROR_BAD_EXE_FORMAT;
}

QString guidText(const QUuid &g)
{
    return g.toString(QUuid::WithBraces);
}

} // namespace

WinError parseWevtManifest(QByteArrayView resource, std::vector<WevtProvider> &providers, QString *reason)
{
    // If parsing fails, providers keeps the entries parsed before the damaged one, and the damaged
    // provider itself is never added.
    providers.clear();
    // The checks use 64-bit sums because counts come from 32-bit fields. A count of 0xFFFFFFFF
    // needs about 85.9e9 bytes, so it fails the check instead of wrapping around to a small
    // number.
    const std::uint64_t size = std::uint64_t(resource.size());
    const char *base = resource.data();
    if (size < kCrimHeader || std::memcmp(base, "CRIM", 4) != 0)
        return damaged(reason, QStringLiteral("the manifest does not begin with the CRIM signature"));
    const std::uint64_t count = u32At(base + 12);
    if (kCrimHeader + count * kProviderRef > size)
        return damaged(reason, QStringLiteral("the manifest's %1 providers run past its end").arg(count));
    providers.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const char *ref = base + kCrimHeader + i * kProviderRef;
        WevtProvider provider;
        provider.guid = guidAt(ref);
        const std::uint64_t wevt = u32At(ref + 16);
        const QString who = QStringLiteral("provider %1").arg(guidText(provider.guid));
        // Checking wevt + 20 covers the message id at +8 and the element count at +12 before
        // either is read.
        if (wevt + kWevtHeader > size || std::memcmp(base + wevt, "WEVT", 4) != 0)
            return damaged(
                reason,
                QStringLiteral("the WEVT header of %1 is missing or runs past the manifest").arg(who));
        provider.messageId = u32At(base + wevt + 8);
        const std::uint64_t elements = u32At(base + wevt + 12);
        if (wevt + kWevtHeader + elements * kElementRef > size)
            return damaged(reason, QStringLiteral("the element list of %1 runs past the manifest").arg(who));
        bool seenEvents = false;
        for (std::uint64_t e = 0; e < elements; ++e) {
            const std::uint64_t at = u32At(base + wevt + kWevtHeader + e * kElementRef);
            // Four bytes are enough to compare the signature. The full 16-byte header is checked
            // only once the element turns out to be an EVNT table.
            if (at + 4 > size)
                return damaged(reason, QStringLiteral("an element of %1 lies past the manifest").arg(who));
            if (std::memcmp(base + at, "EVNT", 4) != 0 || seenEvents)
                continue; // channels, levels, tasks, templates…: not needed for message texts
            seenEvents = true;
            if (at + kEvntHeader > size)
                return damaged(reason,
                               QStringLiteral("the EVNT table of %1 runs past the manifest").arg(who));
            const std::uint64_t n = u32At(base + at + 8);
            // For example, two events at offset 64 need 64 + 16 + 96 = 176 bytes.
            if (at + kEvntHeader + n * kEventSize > size)
                return damaged(reason,
                               QStringLiteral("the %1 events of %2 run past the manifest").arg(n).arg(who));
            provider.events.reserve(n);
            for (std::uint64_t k = 0; k < n; ++k) {
                const char *d = base + at + kEvntHeader + k * kEventSize;
                WevtEvent ev;
                ev.id = u16At(d);
                ev.version = std::uint8_t(d[2]);
                ev.channel = std::uint8_t(d[3]);
                ev.level = std::uint8_t(d[4]);
                ev.opcode = std::uint8_t(d[5]);
                ev.task = u16At(d + 6);
                ev.keywords = u64At(d + 8);
                ev.messageId = u32At(d + 16);
                provider.events.push_back(ev);
            }
        }
        providers.push_back(std::move(provider));
    }
    // On success any reason left over from an earlier call is cleared.
    if (reason)
        reason->clear();
    return ERROR_SUCCESS;
}

QByteArray buildWevtManifest(const std::vector<WevtProvider> &providers)
{
    // For one provider with two events, the CRIM part ends at 16 + 20 = 36, so the WEVT block
    // starts at 36 and the EVNT table at 36 + 20 + 8 = 64, with a table size of 16 + 96 = 112. The
    // WEVT size field is then 176 − 36 = 140, and 176 is also written as the total size at offset
    // 4.
    const auto count = std::uint32_t(providers.size());
    QByteArray out(qsizetype(kCrimHeader + count * kProviderRef), '\0');
    std::memcpy(out.data(), "CRIM", 4);
    qToLittleEndian<std::uint16_t>(3, out.data() + 8);
    qToLittleEndian<std::uint16_t>(1, out.data() + 10);
    qToLittleEndian<std::uint32_t>(count, out.data() + 12);
    for (std::uint32_t i = 0; i < count; ++i) {
        const WevtProvider &p = providers[i];
        const auto wevt = std::uint32_t(out.size());
        const std::uint32_t evnt = wevt + kWevtHeader + kElementRef;
        const auto events = std::uint32_t(p.events.size());
        const std::uint32_t evntSize = kEvntHeader + events * kEventSize;
        putGuid(out.data() + kCrimHeader + i * kProviderRef, p.guid);
        qToLittleEndian<std::uint32_t>(wevt, out.data() + kCrimHeader + i * kProviderRef + 16);

        // The resize zero-fills the unknown element field and the unused record bytes. It may also
        // reallocate, which is why w and t are taken from out.data() only after it.
        out.resize(qsizetype(evnt + evntSize), '\0');
        char *w = out.data() + wevt;
        std::memcpy(w, "WEVT", 4);
        qToLittleEndian<std::uint32_t>(evnt + evntSize - wevt, w + 4);
        qToLittleEndian<std::uint32_t>(p.messageId, w + 8);
        qToLittleEndian<std::uint32_t>(1, w + 12);
        qToLittleEndian<std::uint32_t>(evnt, w + kWevtHeader);
        char *t = out.data() + evnt;
        std::memcpy(t, "EVNT", 4);
        qToLittleEndian<std::uint32_t>(evntSize, t + 4);
        qToLittleEndian<std::uint32_t>(events, t + 8);
        for (std::uint32_t k = 0; k < events; ++k) {
            const WevtEvent &ev = p.events[k];
            char *d = t + kEvntHeader + k * kEventSize;
            qToLittleEndian<std::uint16_t>(ev.id, d);
            d[2] = char(ev.version);
            d[3] = char(ev.channel);
            d[4] = char(ev.level);
            d[5] = char(ev.opcode);
            qToLittleEndian<std::uint16_t>(ev.task, d + 6);
            qToLittleEndian<std::uint64_t>(ev.keywords, d + 8);
            qToLittleEndian<std::uint32_t>(ev.messageId, d + 16);
        }
    }
    qToLittleEndian<std::uint32_t>(std::uint32_t(out.size()), out.data() + 4);
    return out;
}

// Only the first provider with a matching GUID is searched. An exact version returns the first
// match. With version −1 the strict > keeps the earliest of equal versions, so versions 0, 2, 1
// give 2.
const WevtEvent *findWevtEvent(const std::vector<WevtProvider> &providers, const QUuid &provider,
                               std::uint16_t id, int version)
{
    for (const WevtProvider &p : providers) {
        if (p.guid != provider)
            continue;
        const WevtEvent *best = nullptr;
        for (const WevtEvent &e : p.events) {
            if (e.id != id)
                continue;
            if (version >= 0 ? e.version == version : (!best || e.version > best->version))
                best = &e;
            if (version >= 0 && best)
                return best;
        }
        return best;
    }
    return nullptr;
}

} // namespace quorvex::platform
