/*
 * Converts SIDs between their binary bytes and their text form. sidToString reads the bytes only
 * after isValidSid has checked the length against the count byte. sidFromString splits the text on
 * hyphens, parses each field with parseNumber, and writes the bytes in the same layout that
 * isValidSid checks.
 */
#include "platform/Sid.h"

#include <QList>
#include <QtEndian>

namespace quorvex::platform {

namespace {

// The revision byte, the count byte and six authority bytes come before the sub-authorities.
constexpr int kSidFixedSize = 8;

// Digits of one hyphen-separated field, checked against an upper bound; nothing on any
// character that is not a digit of the base, on an empty field or on overflow.
std::optional<quint64> parseNumber(QStringView field, int base, quint64 limit)
{
    if (field.isEmpty() || field.size() > 20)
        return std::nullopt;
    quint64 value = 0;
    for (QChar c : field) {
        int digit = -1;
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (base == 16 && u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * quint64(base) + quint64(digit);
        // The limit is checked after every digit, so value never exceeds 2^48 before the next
        // multiply and cannot wrap in 64 bits.
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

} // namespace

bool isValidSid(QByteArrayView sid)
{
    if (sid.size() < kSidFixedSize)
        return false;
    const auto *b = reinterpret_cast<const uchar *>(sid.data());
    // A count byte of 2 needs exactly 16 bytes, so any extra or missing byte fails.
    return b[0] == SID_REVISION && b[1] <= SID_MAX_SUB_AUTHORITIES && sid.size() == kSidFixedSize + 4 * b[1];
}

QString sidToString(QByteArrayView sid)
{
    if (!isValidSid(sid))
        return {};
    const auto *b = reinterpret_cast<const uchar *>(sid.data());
    quint64 authority = 0;
    // The six authority bytes are read big-endian: bytes 00 00 00 00 00 05 give 5.
    for (int i = 2; i < kSidFixedSize; ++i)
        authority = (authority << 8) | b[i];
    QString text = QStringLiteral("S-") + QString::number(b[0]) + u'-';
    if (authority < (quint64(1) << 32))
        text += QString::number(authority);
    else
        text += QStringLiteral("0x") + QStringLiteral("%1").arg(authority, 12, 16, QChar(u'0')).toUpper();
    for (int i = 0; i < b[1]; ++i)
        text += u'-' + QString::number(qFromLittleEndian<quint32>(b + kSidFixedSize + 4 * i));
    return text;
}

std::optional<QByteArray> sidFromString(QStringView text)
{
    const QList<QStringView> fields = text.split(u'-');
    // "S-1-5" is three fields with no sub-authorities. Doubled hyphens leave empty fields, which
    // parseNumber rejects.
    if (fields.size() < 3 || fields.size() > 3 + SID_MAX_SUB_AUTHORITIES)
        return std::nullopt;
    if (fields[0].compare(u"S", Qt::CaseInsensitive) != 0 || fields[1] != u"1")
        return std::nullopt;

    std::optional<quint64> authority;
    const quint64 maxAuthority = (quint64(1) << 48) - 1;
    if (fields[2].startsWith(u"0x", Qt::CaseInsensitive)) {
        const QStringView hex = fields[2].mid(2);
        // More than 12 hex digits are refused here, and a bare "0x" leaves an empty field that
        // parseNumber refuses.
        if (hex.size() <= 12)
            authority = parseNumber(hex, 16, maxAuthority);
    } else {
        authority = parseNumber(fields[2], 10, maxAuthority);
    }
    if (!authority)
        return std::nullopt;

    const int count = int(fields.size()) - 3;
    QByteArray sid(kSidFixedSize + 4 * count, '\0');
    auto *b = reinterpret_cast<uchar *>(sid.data());
    b[0] = SID_REVISION;
    b[1] = uchar(count);
    // Shifts of 40 down to 0 store the authority big-endian.
    for (int i = 0; i < 6; ++i)
        b[2 + i] = uchar(*authority >> (8 * (5 - i)));
    for (int i = 0; i < count; ++i) {
        // A sub-authority at 2^32 or above drops the partly built array.
        const std::optional<quint64> sub = parseNumber(fields[3 + i], 10, 0xFFFFFFFFu);
        if (!sub)
            return std::nullopt;
        qToLittleEndian<quint32>(quint32(*sub), b + kSidFixedSize + 4 * i);
    }
    return sid;
}

} // namespace quorvex::platform
