/*
 * Parses the version information JSON into a TVersionInfo, compares version numbers and verifies a
 * downloaded package. parseVersionInfo checks each field's form and resolves the package address
 * against the information file's own address. verifyPackage then checks the file's size and
 * SHA-256 against those fields and finally an Ed25519 signature, through OpenSSL, over a text
 * statement built from version, size and checksum. The checksum ties the file to the statement and
 * the signature ties the statement to the release key, so both checks are needed.
 */
#include "liveupdate/VersionInfo.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <openssl/evp.h>

#include <memory>

namespace quorvex::liveupdate {

namespace {

bool fail(QString *error, const QString &text)
{
    *error = text;
    return false;
}

QString textField(const QJsonObject &o, const char *name)
{
    // A missing or non-string field reads as an empty string.
    return o.value(QLatin1String(name)).toString();
}

} // namespace

bool isVersionNumber(const QString &version)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    return pattern.match(version).hasMatch();
}

// Missing parts count as 0, so "2.3" equals "2.3.0", and parts compare as numbers, so "2.10" is
// above "2.9"; a part that is not a number reads as 0.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList pa = a.split(u'.');
    const QStringList pb = b.split(u'.');
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const qlonglong x = i < pa.size() ? pa[i].toLongLong() : 0;
        const qlonglong y = i < pb.size() ? pb[i].toLongLong() : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

bool parseVersionInfo(const QByteArray &json, const QString &baseUrl, TVersionInfo &info, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    // fromJson returns a null document on error, with parseError giving the reason and byte
    // offset.
    if (doc.isNull())
        return fail(error, QStringLiteral("The version information file is not valid JSON (%1 at byte %2).")
                               .arg(parseError.errorString())
                               .arg(parseError.offset));
    if (!doc.isObject())
        return fail(error, QStringLiteral("The version information file holds no JSON object."));
    const QJsonObject o = doc.object();
    // These four must be non-empty strings; date and message are optional and become empty when
    // missing.
    for (const char *name : {"version", "url", "sha256", "signature"})
        if (!o.value(QLatin1String(name)).isString() || textField(o, name).isEmpty())
            return fail(error, QStringLiteral("The version information file lacks the text field \"%1\".")
                                   .arg(QLatin1String(name)));
    info.version = textField(o, "version");
    if (!isVersionNumber(info.version))
        return fail(error,
                    QStringLiteral("The version information file names the version \"%1\", which is not "
                                   "a version number such as 2.3.10.121.")
                        .arg(info.version.left(40)));
    info.date = textField(o, "date");
    info.message = textField(o, "message");
    const QJsonValue size = o.value(QLatin1String("size"));
    // JSON numbers arrive as double; the test demands a whole number from 1 to kMaxPackageBytes,
    // so 1048576 passes while 0, 2.5 or the string "100" fail.
    const double sizeValue = size.toDouble(-1);
    if (!size.isDouble() || sizeValue < 1 || sizeValue > double(kMaxPackageBytes) ||
        sizeValue != qint64(sizeValue))
        return fail(error, QStringLiteral("The version information file gives no package size from 1 byte to "
                                          "1 GiB (\"size\")."));
    info.size = qint64(sizeValue);
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    // Exactly 64 hexadecimal digits, the 32 bytes of a SHA-256 digest.
    if (!hex.match(textField(o, "sha256")).hasMatch())
        return fail(
            error, QStringLiteral("The version information file's \"sha256\" is not 64 hexadecimal digits."));
    info.sha256 = QByteArray::fromHex(textField(o, "sha256").toLatin1());
    // AbortOnBase64DecodingErrors rejects any stray character instead of skipping it; 64 bytes is
    // the size of an Ed25519 signature.
    const auto signature = QByteArray::fromBase64Encoding(textField(o, "signature").toLatin1(),
                                                          QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != 64)
        return fail(error,
                    QStringLiteral("The version information file's \"signature\" is not a base64 Ed25519 "
                                   "signature."));
    info.signature = signature.decoded;
    // A relative url resolves against the information file's address, so a bare file name takes
    // that file's scheme, host and folder; an absolute one stands as given.
    const QUrl package = QUrl(baseUrl).resolved(QUrl(textField(o, "url")));
    if (!package.isValid() || package.host().isEmpty() ||
        (package.scheme() != u"http" && package.scheme() != u"https"))
        return fail(error, QStringLiteral("The version information file's package address \"%1\" is not an "
                                          "http or https address.")
                               .arg(textField(o, "url").left(200)));
    info.packageUrl = package.toString();
    return true;
}

QByteArray signedStatement(const QString &version, qint64 size, const QByteArray &sha256)
{
    // The bytes that are signed: a fixed first line, then version, decimal size and lowercase hex
    // checksum, each ending in a newline; any change in this form breaks every existing signature.
    return "Quorvane update\n" + version.toLatin1() + '\n' + QByteArray::number(size) + '\n' +
           sha256.toHex() + '\n';
}

QByteArray releasePublicKey()
{
    // The key is built in as base64 through QUORVEX_UPDATE_PUBLIC_KEY; verifyPackage refuses any
    // key that does not decode to 32 bytes.
    return QByteArray::fromBase64(QByteArrayLiteral(QUORVEX_UPDATE_PUBLIC_KEY));
}

bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature)
{
    // Ed25519 keys are 32 bytes and signatures 64; other sizes fail before OpenSSL is called.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()), 32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest argument is null and the one-shot
    // EVP_DigestVerify gets the whole message.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only a return of 1 means valid; 0 and negative errors both count as not verified.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size())) == 1;
}

bool verifyPackage(const QString &file, const TVersionInfo &info, const QByteArray &publicKey, QString *error)
{
    QFile package(file);
    if (!package.open(QIODevice::ReadOnly))
        return fail(
            error,
            QStringLiteral("The downloaded package %1 cannot be read: %2.").arg(file, package.errorString()));
    // The size is compared first, before the file is hashed.
    if (package.size() != info.size)
        return fail(error,
                    QStringLiteral("The package has %1 bytes where the version information announces %2.")
                        .arg(package.size())
                        .arg(info.size));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData reads the open file through to its end.
    if (!hash.addData(&package))
        return fail(
            error,
            QStringLiteral("The downloaded package %1 cannot be read: %2.").arg(file, package.errorString()));
    if (hash.result() != info.sha256)
        return fail(error,
                    QStringLiteral("The package's SHA-256 checksum differs from the announced one: it was "
                                   "damaged or altered on its way."));
    // A build without a 32-byte key fails every package here, after size and checksum have passed.
    if (publicKey.size() != 32)
        return fail(error,
                    QStringLiteral("This program was built without the release key, so no package can be "
                                   "verified."));
    // The statement is rebuilt from the parsed fields, so a changed version, size or checksum in
    // the information file breaks the signature.
    if (!verifyEd25519(publicKey, signedStatement(info.version, info.size, info.sha256), info.signature))
        return fail(error, QStringLiteral("The package is not signed with the project's release key."));
    return true;
}

} // namespace quorvex::liveupdate
