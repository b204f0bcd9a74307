// The version information file an update server offers, how versions compare, and the check that
// a package is the one the project released.
//
// The file is JSON: {"version": "2.4.0", "date": "2026-12-01", "message": "...", "url":
// "quorvane-2.4.0.zip", "size": 123456, "sha256": "<64 hex digits>", "signature": "<base64>"}.
// "url" may be relative to the file's own address. The signature is Ed25519 over
// signedStatement(): the version, size and SHA-256 together, so that neither an old package nor an
// old version number can be passed off with another's signature. Only the public half of the
// release key is in the program; the private half is never in the repository.
//
// Thread safety: plain functions over values.
#pragma once

#include <QByteArray>
#include <QString>

namespace quorvex::liveupdate {

// The largest information file read, and the largest package announced.
inline constexpr qint64 kMaxInformationFileBytes = 64 * 1024;
inline constexpr qint64 kMaxPackageBytes = qint64(1) << 30;

struct TVersionInfo
{
    QString version;
    QString date;
    QString message;
    QString packageUrl; // absolute
    qint64 size = 0;
    QByteArray sha256;    // 32 bytes
    QByteArray signature; // 64 bytes
};

// Parses the file fetched from baseUrl; false with a reason in *error for anything malformed.
bool parseVersionInfo(const QByteArray &json, const QString &baseUrl, TVersionInfo &info, QString *error);

// Whether a text is a version number: one to four dot-separated numbers.
bool isVersionNumber(const QString &version);
// <0, 0, >0 as a is older than, the same as or newer than b (missing parts count as 0).
int compareVersions(const QString &a, const QString &b);

// The text the release key signs for a package.
QByteArray signedStatement(const QString &version, qint64 size, const QByteArray &sha256);

// The public half of the release key built into this program (32 bytes; empty when the build
// has none, and then nothing can be installed).
QByteArray releasePublicKey();

// Checks an Ed25519 signature with a raw 32-byte public key.
bool verifyEd25519(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature);

// Checks a downloaded package against the information: size, SHA-256 and the signature with the
// public key. False with the reason in *error.
bool verifyPackage(const QString &file, const TVersionInfo &info, const QByteArray &publicKey,
                   QString *error);

} // namespace quorvex::liveupdate
