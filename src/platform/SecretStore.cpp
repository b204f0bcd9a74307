#include "platform/SecretStore.h"

#include "platform/FileSecretStore.h"
#include "platform/KeyringSecretStore.h"

#include <QStandardPaths>

namespace quorvex::platform {

QString defaultSecretFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quorvane");
}

std::unique_ptr<SecretStore> openSecretStore(const SecretStoreOptions &options)
{
    if (options.useKeyring) {
        WinError error = ERROR_SUCCESS;
        if (auto keyring = KeyringSecretStore::open(options.keyringTimeout, error))
            return keyring;
        // The probe's code and detail stay as the last error: they say why the file is used.
    } else {
        setLastError(ERROR_SUCCESS);
    }
    return std::make_unique<FileSecretStore>(options.folder);
}

} // namespace quorvex::platform
