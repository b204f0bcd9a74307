// The keyed scramble of the SMTP password: the session data module stores the scrambled password
// (in the secret store, never in the database) and the mail sender applies the same transform to
// get the typed text back. The scramble only keeps the text from being read at a glance; the
// protection of the stored value is the secret store's.
//
// Thread safety: pure functions; scramblePasswordKey() reads the per-user settings and may be
// called from any thread.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace quorvex::store {

// The per-user setting that holds the scramble key, and its value where the user set none.
inline constexpr char kScrambleKeySetting[] = "Security/ScramblePasswordKey";
inline constexpr char kDefaultScrambleKey[] = "{5C3E81A7-0F42-4B9D-A6E3-9D7B2C14F0E8}";

// Each byte exclusive-or'ed with a stream drawn from the key (SHA-256 of the key's UTF-8 bytes
// and a block counter), so that applying it twice with the same key gives the bytes back.
// Callers pass the password's UTF-8 bytes; the result is binary.
QByteArray ScramblePassword(QByteArrayView bytes, const QString &key);

// The key of this user: kScrambleKeySetting in the program's per-user settings (organisation
// "Quorvane", application "Quorvex"), or kDefaultScrambleKey when unset or empty. A password
// stored under one key must be set again after the key changed.
QString scramblePasswordKey();

// Overwrites the bytes before the buffer is freed.
void wipeBytes(QByteArray &bytes);

} // namespace quorvex::store
