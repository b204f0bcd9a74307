/*
 * Creates the agent's TLS identity with OpenSSL, computes the fingerprint clients pin, compares
 * secrets, and builds the secret-store names for each computer. CreateAgentTlsIdentity makes a
 * P-256 key and a self-signed certificate and returns both as PEM; CertificateFingerprint reads
 * such PEM back and hashes its DER form. OpenSSL objects are held in unique_ptrs with their
 * matching free function, so an early return releases them.
 */
#include "agent/AgentTls.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QCryptographicHash>
#include <memory>

namespace quorvex::agent {

namespace {

template <typename T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Copies the bytes out of a memory BIO, since the pointer BIO_get_mem_data gives belongs to the
// BIO.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}

// Issuer and subject are both cert because the certificate signs itself. The extension is built
// from OpenSSL's text form, such as "critical,CA:FALSE", and freed here once added.
bool addExtension(X509 *cert, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

} // namespace

bool CreateAgentTlsIdentity(const QString &machineName, AgentTlsIdentity &identity, QString *error)
{
    const auto fail = [error](const char *what) {
        if (error)
            *error =
                QStringLiteral("Could not create the agent's TLS certificate (%1)").arg(QLatin1String(what));
        return false;
    };
    PKeyPtr key(EVP_EC_gen("P-256"));
    if (!key)
        return fail("key generation");
    X509Ptr cert(X509_new());
    // Version value 2 means an X.509 v3 certificate, which the extensions below need.
    if (!cert || X509_set_version(cert.get(), 2) != 1)
        return fail("certificate");
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1)
        return fail("serial number");
    // Clearing the top bit keeps the 16-byte serial a positive integer.
    serial[0] &= 0x7F;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    ASN1_INTEGER *asn1Serial = bn ? BN_to_ASN1_INTEGER(bn, nullptr) : nullptr;
    BN_free(bn);
    if (!asn1Serial)
        return fail("serial number");
    X509_set_serialNumber(cert.get(), asn1Serial);
    ASN1_INTEGER_free(asn1Serial);
    // Starts one hour back, so a client whose clock runs slightly behind still accepts the
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // 20 years of 365 days each, not counting leap days.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 20L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>(kAgentTlsHostName), -1, -1, 0);
    const QByteArray org = QStringLiteral("QuorvexAgent %1").arg(machineName).toUtf8();
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(org.constData()), int(org.size()), -1,
                               0);
    // Issuer equals subject, making the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    const QByteArray san = QByteArray("DNS:") + kAgentTlsHostName;
    if (!addExtension(cert.get(), NID_subject_alt_name, san.constData()) ||
        !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(cert.get(), NID_ext_key_usage, "serverAuth"))
        return fail("extensions");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return fail("signature");

    BioPtr keyBio(BIO_new(BIO_s_mem()));
    BioPtr certBio(BIO_new(BIO_s_mem()));
    // The private key is written without a cipher. identity is filled only after every step
    // succeeds, so a failure leaves it unchanged.
    if (!keyBio || !certBio ||
        PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certBio.get(), cert.get()) != 1)
        return fail("PEM");
    identity.privateKeyPem = bioText(keyBio.get());
    identity.certificatePem = bioText(certBio.get());
    return true;
}

QString CertificateFingerprint(const QByteArray &certificatePem)
{
    // BIO_new_mem_buf reads the caller's bytes in place, without copying them.
    BioPtr bio(BIO_new_mem_buf(certificatePem.constData(), int(certificatePem.size())));
    if (!bio)
        return {};
    X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert)
        return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1)
        return {};
    const QByteArray hex =
        QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex(':').toUpper();
    return QStringLiteral("SHA256:") + QString::fromLatin1(hex);
}

bool SecretsEqual(const QByteArray &a, const QByteArray &b)
{
    // Hashing first gives both sides one length, so the comparison time says nothing about it.
    const QByteArray ha = QCryptographicHash::hash(a, QCryptographicHash::Sha256);
    const QByteArray hb = QCryptographicHash::hash(b, QCryptographicHash::Sha256);
    // An empty a never matches, even against an empty b, so an empty secret is never accepted.
    return CRYPTO_memcmp(ha.constData(), hb.constData(), size_t(ha.size())) == 0 && !a.isEmpty();
}

} // namespace quorvex::agent

namespace quorvex::agent {

namespace {

// Leading backslashes are dropped and the name is upper-cased, so "\\pc1" and "PC1" both give
// "QuorvexAgent/PC1/", and the names below share one prefix per computer.
QString storePrefix(const QString &machineName)
{
    QString name = machineName;
    while (name.startsWith(u'\\'))
        name.remove(0, 1);
    return QStringLiteral("QuorvexAgent/") + name.toUpper() + u'/';
}

} // namespace

QString AgentSecretName(const QString &machineName)
{
    return storePrefix(machineName) + QStringLiteral("secret");
}

QString AgentTlsKeyName(const QString &machineName)
{
    return storePrefix(machineName) + QStringLiteral("tls-key");
}

QString AgentTlsCertificateName(const QString &machineName)
{
    return storePrefix(machineName) + QStringLiteral("tls-certificate");
}

} // namespace quorvex::agent
