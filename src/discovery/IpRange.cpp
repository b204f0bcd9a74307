/*
 * Turns an IPv4 range into computer names by walking every address in the box the two ends span
 * and looking each one up in reverse. A Winsock session stays open for the whole walk, the names
 * collect in the caller's list, and the progress channel is asked before each address whether the
 * walk should stop.
 */
#include "discovery/IpRange.h"

#include "discovery/SocketZul.h"

#include <QSet>
#include <cstring>

namespace quorvex::discovery {

namespace pf = quorvex::platform;

QString computerNameFromHostName(const QString &hostName)
{
    // Only the text before the first dot counts: "pc12.corp.local" gives "PC12", and a name that
    // starts with a dot gives an empty name.
    const qsizetype dot = hostName.indexOf(u'.');
    return (dot < 0 ? hostName : hostName.left(dot)).toUpper();
}

bool EnumerateIPRange(const QString &startText, const QString &endText, const QStringList &ignoreList,
                      pf::ResolverApi &resolver, ProgressChannel &channel, QStringList &names)
{
    // The session lives until the function returns, so every return path ends it.
    const WinsockSession winsock(&resolver);
    if (!winsock.ok())
        return false;
    const std::uint32_t start = inetAddr(startText);
    const std::uint32_t end = inetAddr(endText);
    if (start == kInaddrNone || end == kInaddrNone)
        return false;

    std::uint8_t from[4];
    std::uint8_t to[4];
    // The loops walk the bytes in the order they lie in the values inetAddr returned, the first
    // byte outermost; the inner byte restarts at the start's byte for each outer value.
    std::memcpy(from, &start, 4);
    std::memcpy(to, &end, 4);
    // A set, so that a long ignore list costs nothing per address.
    const QSet<QString> ignored(ignoreList.cbegin(), ignoreList.cend());

    // int counters: a byte loop that runs to 255 must not wrap around to 0.
    std::uint8_t b[4];
    for (int b1 = from[0]; b1 <= to[0]; ++b1) {
        b[0] = static_cast<std::uint8_t>(b1);
        for (int b2 = from[1]; b2 <= to[1]; ++b2) {
            b[1] = static_cast<std::uint8_t>(b2);
            for (int b3 = from[2]; b3 <= to[2]; ++b3) {
                b[2] = static_cast<std::uint8_t>(b3);
                for (int b4 = from[3]; b4 <= to[3]; ++b4) {
                    // A stop returns true, and the names found so far stay in `names`.
                    if (channel.terminationRequested())
                        return true;
                    b[3] = static_cast<std::uint8_t>(b4);
                    std::uint32_t address = 0;
                    std::memcpy(&address, b, 4);
                    const QString text = AddressToText(address);
                    if (ignored.contains(text))
                        continue;
                    channel.announceStep(kStepAddress, text);
                    QString hostName;
                    // A failed reverse lookup skips the address without recording an error.
                    if (resolver.hostByAddress(address, hostName) != pf::ERROR_SUCCESS)
                        continue;
                    QString name = computerNameFromHostName(hostName);
                    // An answer without a name (or one that begins with a dot) names no computer.
                    if (!name.isEmpty())
                        names.append(std::move(name));
                }
            }
        }
    }
    return true;
}

} // namespace quorvex::discovery
