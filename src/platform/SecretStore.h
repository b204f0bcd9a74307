// The secret store: where the program keeps the passwords it needs later (the SMTP password of
// alert mail, a proxy password, the per-installation secret of the agent) without ever writing
// them in the clear.
//
// Two backends stand behind one abstract interface, so tests and later code can put a fake in
// its place, each in a file of its own:
//  - KeyringSecretStore.h: the desktop's keyring (the freedesktop Secret Service on the D-Bus
//    session bus), each secret an item with the attributes application="Quorvane", name=<name>.
//  - FileSecretStore.h: a folder of the user's own (default ~/.config/Quorvane) holding
//    "secret.key" (32 random bytes, mode 0600, owned by the user) and "secrets.json", which maps
//    each name to base64(version | nonce | AES-256-GCM ciphertext | tag) with the name bound as
//    associated data, so an entry cannot be moved to another name or altered unnoticed.
// openSecretStore() picks the keyring when one answers quickly, otherwise the file.
//
// Results are Windows codes: ERROR_NOT_FOUND when no secret has the name, ERROR_INVALID_DATA
// when a stored secret cannot be decrypted (a replaced key file, an altered entry),
// ERROR_ACCESS_DENIED for a key file that others could read or a folder that others could
// write (or that belongs to another user); lastErrorDetail() then names the file and what is
// wrong. Neither the secrets nor the key are ever logged or put into a detail; the buffers that
// held them are wiped after use.
//
// Ownership: the caller owns the store objects; they hold no secret between calls.
// Thread safety: every store may be called from several threads at once; FileSecretStore also
// serialises with other processes using the same folder (an flock around each
// read-modify-write). A keyring call may block while the keyring asks the user to unlock it,
// so call the stores off the GUI thread.
#pragma once

#include "platform/WinError.h"

#include <QString>
#include <chrono>
#include <memory>

namespace quorvex::platform {

class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // Keeps the secret under the name, replacing one stored before. An empty name is
    // ERROR_INVALID_PARAMETER.
    virtual WinError store(const QString &name, const QString &secret) = 0;
    // The secret stored under the name; ERROR_NOT_FOUND when there is none. On failure the
    // secret is left empty.
    virtual WinError lookup(const QString &name, QString &secret) = 0;
    // Forgets the secret; ERROR_NOT_FOUND when there is none.
    virtual WinError remove(const QString &name) = 0;
    // "system keyring" or "encrypted file": for the settings page to say where secrets go.
    virtual QString backendName() const = 0;
};

struct SecretStoreOptions
{
    // The folder of the encrypted file; empty is the user's default (defaultSecretFolder()).
    QString folder;
    // Whether to try the system keyring at all.
    bool useKeyring = true;
    // How long the keyring may take to answer before the file is used instead.
    std::chrono::milliseconds keyringTimeout{1500};
};

// The keyring when a Secret Service answers on the session bus within options.keyringTimeout,
// otherwise the encrypted file. Never null. When it falls back to the file, lastError() and
// lastErrorDetail() say why the keyring was not used.
std::unique_ptr<SecretStore> openSecretStore(const SecretStoreOptions &options = {});

// ~/.config/Quorvane (under $XDG_CONFIG_HOME when that is set).
QString defaultSecretFolder();

} // namespace quorvex::platform

// The two backends, for callers that choose one themselves.
#include "platform/FileSecretStore.h"    // IWYU pragma: export
#include "platform/KeyringSecretStore.h" // IWYU pragma: export
