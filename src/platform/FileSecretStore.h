// The secret store in an encrypted file: a folder of the user's own (default
// ~/.config/Quorvane) holding "secret.key" (32 random bytes, mode 0600, owned by the user) and
// "secrets.json" (each name to base64(version | nonce | AES-256-GCM ciphertext | tag), the name
// bound as associated data). See SecretStore.h for the codes and the rules every store keeps.
//
// Thread safety: threads of one process and other processes on the same folder are serialised
// by an flock around each read-modify-write.
#pragma once

#include "platform/SecretStore.h"

#include <QMutex>

namespace quorvex::platform {

class FileSecretStore final : public SecretStore
{
public:
    // Uses the folder (created with mode 0700 when missing); the key file is created with the
    // first secret stored. An empty folder is defaultSecretFolder().
    explicit FileSecretStore(const QString &folder = {});

    WinError store(const QString &name, const QString &secret) override;
    WinError lookup(const QString &name, QString &secret) override;
    WinError remove(const QString &name) override;
    QString backendName() const override;

    QString folder() const { return m_folder; }
    QString keyFilePath() const;
    QString secretsFilePath() const;

private:
    QString m_folder;
    // Threads of one process also take the flock, each through its own descriptor; the mutex
    // only keeps them from contending for it needlessly.
    QMutex m_mutex;
};

} // namespace quorvex::platform
