// The walk of an IPv4 range that turns addresses into computer names: each address of the range
// that is not on the ignore list is announced through the progress channel and looked up
// backwards; the first label of each name found, in upper case, is the computer.
//
// The range is a box, not an interval: each of the four address bytes runs on its own from the
// start's byte to the end's byte (the first byte outermost), so 10.0.1.1-10.0.3.2 gives six
// addresses and 10.0.1.250-10.0.2.5 none. The walk asks the channel before each address whether
// it should stop, so a long range ends between two lookups.
//
// Ownership: the names list and the ignore list are the caller's; the walk keeps nothing.
// Thread safety: runs on the calling (scan) thread; the resolver must be safe to call from it.
#pragma once

#include "discovery/ProgressChannel.h"
#include "platform/Ping.h"

#include <QString>
#include <QStringList>

namespace quorvex::discovery {

// Appends to `names` the computers of the range, in walk order (duplicates kept). False when
// Winsock could not be started or a text is not an address ("10.0.0.256", "10.0.0", …); true
// otherwise, also when the walk was stopped. Addresses without a name are skipped silently.
bool EnumerateIPRange(const QString &startText, const QString &endText, const QStringList &ignoreList,
                      platform::ResolverApi &resolver, ProgressChannel &channel, QStringList &names);

// The computer name a reverse lookup's answer stands for: the part before the first ".", in
// upper case.
QString computerNameFromHostName(const QString &hostName);

} // namespace quorvex::discovery
