// Security identifiers (SIDs) in their binary layout, as event records and account data store
// them, and in their text form "S-1-5-21-…".
//
// Binary: revision (1), sub-authority count n (at most 15), a 48-bit identifier authority stored
// big-endian, then n sub-authorities, each a little-endian 32-bit value: 8 + 4n bytes in all.
// Text: "S-" revision "-" authority, then "-" and each sub-authority in decimal; an authority of
// 2^32 or more is written as "0x" and 12 hex digits, as Windows writes it.
//
// Plain functions over values: safe from any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <optional>

namespace quorvex::platform {

inline constexpr int SID_REVISION = 1;
inline constexpr int SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr int SECURITY_MAX_SID_SIZE = 8 + 4 * SID_MAX_SUB_AUTHORITIES;

// True when the bytes are exactly one well-formed SID: revision 1, at most 15 sub-authorities
// and a length of exactly 8 + 4n bytes.
bool isValidSid(QByteArrayView sid);

// The text form of a valid SID; an empty string when isValidSid() is false.
QString sidToString(QByteArrayView sid);

// The binary SID of a text form; nothing when the text is not a SID: not "S-1-" followed by an
// authority (decimal below 2^48, or 0x with 1 to 12 hex digits) and 0 to 15 decimal
// sub-authorities below 2^32, separated by single hyphens, without blanks or signs.
std::optional<QByteArray> sidFromString(QStringView text);

} // namespace quorvex::platform
