/*
 * Scrambles and unscrambles the SMTP password with one XOR keystream, finds this user's key in the
 * per-user settings, and overwrites byte buffers before they are freed.
 */
#include "store/PasswordScramble.h"

#include <QCryptographicHash>
#include <QSettings>
#include <QtEndian>
#include <cstring>

namespace quorvex::store {

QByteArray ScramblePassword(QByteArrayView bytes, const QString &key)
{
    const QByteArray keyBytes = key.toUtf8();
    QByteArray out(bytes.size(), Qt::Uninitialized);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArrayView block;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Each SHA-256 digest gives 32 stream bytes, so the block is rebuilt every 32 bytes. For
        // example, bytes 32 to 63 use the hash of the key followed by the counter 1. The counter
        // is written big-endian, so the stream does not depend on the host's byte order.
        const qsizetype offset = i % 32;
        if (offset == 0) {
            const quint32 counter = qToBigEndian(quint32(i / 32));
            hash.reset();
            hash.addData(keyBytes);
            hash.addData(QByteArrayView(reinterpret_cast<const char *>(&counter), sizeof counter));
            block = hash.resultView();
        }
        out[i] = char(bytes[i] ^ block[offset]);
    }
    hash.reset();
    return out;
}

QString scramblePasswordKey()
{
    const QSettings settings(QStringLiteral("Quorvane"), QStringLiteral("Quorvex"));
    const QString key = settings.value(QLatin1String(kScrambleKeySetting)).toString();
    return key.isEmpty() ? QString::fromLatin1(kDefaultScrambleKey) : key;
}

void wipeBytes(QByteArray &bytes)
{
    // A buffer shared with another owner is theirs to wipe.
    if (!bytes.isEmpty() && bytes.isDetached())
        explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace quorvex::store
