// The secret store on the desktop's keyring: the freedesktop Secret Service on the D-Bus session
// bus, each secret an item with the attributes application="Quorvane", name=<name>. See
// SecretStore.h for the codes and the rules every store keeps.
//
// Thread safety: calls are serialised by a mutex; a call may block while the keyring asks the
// user to unlock it, so call it off the GUI thread.
#pragma once

#include "platform/SecretStore.h"

#include <QMutex>

#include <chrono>
#include <memory>

namespace quorvex::platform {

class KeyringSecretStore final : public SecretStore
{
public:
    // Whether a Secret Service answers on the session bus (DBUS_SESSION_BUS_ADDRESS, else
    // $XDG_RUNTIME_DIR/bus; a bus is never started for it) within the timeout: ERROR_SUCCESS,
    // RPC_S_SERVER_UNAVAILABLE when there is no bus or no Secret Service on it, ERROR_TIMEOUT
    // when the bus or the service does not answer in time. Sets the last error with a detail.
    static WinError probe(std::chrono::milliseconds timeout);

    // A store on the keyring, or null with the probe's code in error when none answers.
    static std::unique_ptr<KeyringSecretStore> open(std::chrono::milliseconds timeout, WinError &error);

    WinError store(const QString &name, const QString &secret) override;
    WinError lookup(const QString &name, QString &secret) override;
    WinError remove(const QString &name) override;
    QString backendName() const override;

    // Only open() makes a store, after the probe has found the service.
    class Passkey
    {
        friend class KeyringSecretStore;
        Passkey() = default;
    };
    // bus: the session bus connection libsecret works through, held so that it outlives every
    // call and so that its loss does not end the process.
    KeyringSecretStore(Passkey, std::shared_ptr<void> bus);

private:
    std::shared_ptr<void> m_bus;
    QMutex m_mutex;
};

} // namespace quorvex::platform
