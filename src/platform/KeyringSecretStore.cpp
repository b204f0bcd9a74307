/*
 * Stores, reads and removes named secrets in the desktop Secret Service through libsecret, reached
 * over the D-Bus session bus. open must run first: it probes the bus and the service under a
 * timeout and only then takes GLib's shared session connection. The store holds that connection
 * and stops it from ending the process when it closes. Each store, lookup and remove call is
 * serialized by the store's mutex and matches items by the application name and the secret's name.
 * GLib and libsecret errors are mapped onto WinError codes by keyringFailure.
 */
#include "platform/KeyringSecretStore.h"

#include "platform/SecretStoreDetail.h"

#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libsecret/secret.h>

namespace quorvex::platform {

using namespace secretstore;

namespace {

// Cancels a GLib call when it has not finished within the timeout, so that a bus or service
// that accepts a connection but never answers cannot hang the caller. The timer thread sleeps
// in poll() on an eventfd that finish() signals: plain descriptors, which ThreadSanitizer
// follows, where a timed condition variable wait of libstdc++ 12 would look like a race.
class CancelAfter
{
public:
    // Without an eventfd no thread is started and finish reports false.
    CancelAfter(GCancellable *cancellable, std::chrono::milliseconds timeout)
        : m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        if (m_wake.get() < 0)
            return; // no timer then; the call still ends when the bus answers or closes
        // The thread uses this object's members, so the object must not go away before finish
        // joins it; the destructor does that.
        m_thread = std::thread([this, cancellable, timeout] {
            const auto deadline = std::chrono::steady_clock::now() + timeout;
            for (;;) {
                // The time left is recomputed on each pass, so an EINTR retry does not extend the
                // deadline. Rounding up keeps poll from waking a little early and spinning with a
                // zero timeout.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd wake{m_wake.get(), POLLIN, 0};
                // A timeout of zero or less skips the wait and cancels at once.
                const int ready = left.count() > 0
                                      ? ::poll(&wake, 1,
                                               static_cast<int>(std::min<std::chrono::milliseconds::rep>(
                                                   left.count(), INT_MAX)))
                                      : 0;
                // The eventfd became readable, so finish asked the thread to stop before the
                // deadline, and nothing is cancelled.
                if (ready > 0)
                    return;
                if (ready == 0) {
                    m_fired.store(true);
                    g_cancellable_cancel(cancellable);
                    return;
                }
                // Any poll error other than EINTR ends the timer without cancelling.
                if (errno != EINTR)
                    return;
            }
        });
    }
    CancelAfter(const CancelAfter &) = delete;
    CancelAfter &operator=(const CancelAfter &) = delete;
    ~CancelAfter() { finish(); }

    // Stops the timer; true when it had already cancelled the call.
    bool finish()
    {
        // After the first call the thread is no longer joinable, so later calls, including the
        // destructor's, only read the flag.
        if (m_thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_wake.get(), &one, sizeof one);
            m_thread.join();
        }
        // Read after the join, so the flag is final; it can be true even when the call finished
        // just as the timer fired.
        return m_fired.load();
    }

private:
    FileDescriptor m_wake;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

template <typename T> struct GObjectDeleter
{
    // Null-safe, so an empty pointer from a failed GLib call needs no check.
    void operator()(T *object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorHolder
{
    GError *error = nullptr;
    GErrorHolder() = default;
    GErrorHolder(const GErrorHolder &) = delete;
    GErrorHolder &operator=(const GErrorHolder &) = delete;
    // g_clear_error frees the error and resets the pointer to null.
    ~GErrorHolder() { g_clear_error(&error); }
    QString message() const { return error ? QString::fromUtf8(error->message) : QString(); }
};

// The session bus as GLib finds it, but never by starting one: the variable, else the
// per-user socket systemd provides.
QByteArray sessionBusAddress()
{
    // An address already in the environment wins, whatever it names.
    const QByteArray fromEnvironment = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return {};
    const QByteArray socketPath = runtimeDir + "/bus";
    struct stat st
    {};
    // The runtime path counts only when it is a socket; empty means there is no bus to use.
    if (::stat(socketPath.constData(), &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    return "unix:path=" + socketPath;
}

const char *const SecretServiceName = "org.freedesktop.secrets";

WinError keyringFailure(const GErrorHolder &error, bool timedOut, const QString &what)
{
    WinError code = ERROR_GEN_FAILURE;
    // Timeouts are checked first. A cancellation by CancelAfter surfaces as G_IO_ERROR_CANCELLED,
    // and timedOut makes it a timeout rather than ERROR_CANCELLED.
    if (timedOut || g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
        g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        code = ERROR_TIMEOUT;
    else if (g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
             g_error_matches(error.error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        code = ERROR_CANCELLED;
    else if (g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
             g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
             g_error_matches(error.error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
             g_error_matches(error.error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
             (error.error && error.error->domain == G_IO_ERROR))
        code = RPC_S_SERVER_UNAVAILABLE;
    const QString why = timedOut ? QStringLiteral("no answer in time") : error.message();
    return fail(code, QStringLiteral("System keyring: %1: %2").arg(what, why));
}

const SecretSchema *quorvaneSchema()
{
    // Built once, on first use. The value-initialized attribute array ends with zeroed entries
    // after the two string attributes, which ends the list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quorvane.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"name", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

} // namespace

WinError KeyringSecretStore::probe(std::chrono::milliseconds timeout)
{
    // An empty address means neither the variable nor the runtime socket gave a bus.
    const QByteArray address = sessionBusAddress();
    if (address.isEmpty())
        return fail(
            RPC_S_SERVER_UNAVAILABLE,
            QStringLiteral("System keyring: there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is "
                           "not set and $XDG_RUNTIME_DIR/bus does not exist)"));
    const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    CancelAfter timer(cancellable.get(), timeout);
    GErrorHolder error;
    // A private connection, not the shared one, so a failed probe leaves nothing behind for
    // libsecret. The message bus flag makes it register on the bus before it returns, and the
    // timer covers both connecting and the call below.
    const GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.constData(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable.get(), &error.error));
    if (!connection) {
        const bool timedOut = timer.finish();
        return keyringFailure(
            error, timedOut,
            QStringLiteral("the session bus at %1 does not answer").arg(QString::fromUtf8(address)));
    }
    // Ping starts a service the bus can activate and answers for any that runs.
    const int timeoutMs =
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout.count(), INT_MAX));
    GVariant *reply = g_dbus_connection_call_sync(
        connection.get(), SecretServiceName, "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer", "Ping",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, cancellable.get(), &error.error);
    // The timer is stopped before the connection is closed and released, so it cannot cancel
    // during the cleanup.
    const bool timedOut = timer.finish();
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    if (!reply)
        return keyringFailure(error, timedOut,
                              QStringLiteral("no Secret Service (%1) answers on the session bus")
                                  .arg(QLatin1String(SecretServiceName)));
    g_variant_unref(reply);
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

std::unique_ptr<KeyringSecretStore> KeyringSecretStore::open(std::chrono::milliseconds timeout,
                                                             WinError &error)
{
    // The probe fails fast within the timeout when there is no bus or no service, before GLib's
    // shared connection is ever created.
    error = probe(timeout);
    if (error != ERROR_SUCCESS)
        return nullptr;
    // libsecret works through GLib's shared session connection. GLib would end the process when
    // that connection is lost; a lost keyring must only fail the call.
    const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    CancelAfter timer(cancellable.get(), timeout);
    GErrorHolder busError;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable.get(), &busError.error);
    const bool timedOut = timer.finish();
    if (!bus) {
        error = keyringFailure(busError, timedOut, QStringLiteral("cannot connect to the session bus"));
        return nullptr;
    }
    // Turns off GLib's default of ending the process when the shared connection closes.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // The shared pointer releases the reference that g_bus_get_sync returned when the store is
    // destroyed. The Passkey keeps construction to open, so every store has passed the probe.
    return std::make_unique<KeyringSecretStore>(Passkey(), std::shared_ptr<void>(bus, g_object_unref));
}

KeyringSecretStore::KeyringSecretStore(Passkey, std::shared_ptr<void> bus)
    : m_bus(std::move(bus))
{}

WinError KeyringSecretStore::store(const QString &name, const QString &secret)
{
    // An empty name is rejected before the mutex is taken or the bus is used.
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QByteArray nameUtf8 = name.toUtf8();
    // The label is the visible title of the item, e.g. "<application>: db-password"; items are
    // found by the attributes, not by it.
    const QByteArray label = QByteArray(kApplicationName) + ": " + nameUtf8;
    const SecretBytes plain(secret.toUtf8());
    GErrorHolder error;
    // The attribute list after the error argument is name, value pairs ending in nullptr and must
    // match the schema's two attributes.
    const gboolean stored = secret_password_store_sync(
        quorvaneSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), plain.bytes.constData(), nullptr,
        &error.error, "application", kApplicationName, "name", nameUtf8.constData(), nullptr);
    if (!stored)
        return keyringFailure(error, false, QStringLiteral("cannot store the secret \"%1\"").arg(name));
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

WinError KeyringSecretStore::lookup(const QString &name, QString &secret)
{
    // The output is cleared first, so every failure leaves it empty.
    secret.clear();
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QByteArray nameUtf8 = name.toUtf8();
    GErrorHolder error;
    gchar *found = secret_password_lookup_sync(quorvaneSchema(), nullptr, &error.error, "application",
                                               kApplicationName, "name", nameUtf8.constData(), nullptr);
    // The error is checked before the result. A result that comes with an error is still freed;
    // secret_password_free accepts null.
    if (error.error) {
        secret_password_free(found);
        return keyringFailure(error, false, QStringLiteral("cannot read the secret \"%1\"").arg(name));
    }
    // No error and no result means nothing matched the attributes.
    if (!found)
        return fail(ERROR_NOT_FOUND, QStringLiteral("System keyring: no secret \"%1\"").arg(name));
    secret = QString::fromUtf8(found);
    secret_password_free(found); // wipes
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

WinError KeyringSecretStore::remove(const QString &name)
{
    if (name.isEmpty())
        return invalidName();
    const QMutexLocker locker(&m_mutex);
    const QByteArray nameUtf8 = name.toUtf8();
    GErrorHolder error;
    const gboolean removed =
        secret_password_clear_sync(quorvaneSchema(), nullptr, &error.error, "application", kApplicationName,
                                   "name", nameUtf8.constData(), nullptr);
    // As with lookup, an error takes precedence over the result.
    if (error.error)
        return keyringFailure(error, false, QStringLiteral("cannot remove the secret \"%1\"").arg(name));
    // FALSE without an error means no item matched, which is reported as not found.
    if (!removed)
        return fail(ERROR_NOT_FOUND, QStringLiteral("System keyring: no secret \"%1\"").arg(name));
    setLastError(ERROR_SUCCESS);
    return ERROR_SUCCESS;
}

QString KeyringSecretStore::backendName() const
{
    // A fixed name for this backend, independent of the connection or its state.
    return QStringLiteral("system keyring");
}

} // namespace quorvex::platform
