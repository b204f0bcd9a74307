/*
 * Runs the agent program. RunAgentProgram parses the command line and handles the service and
 * registration switches; otherwise it hands over to TEventLogReader::Run. Run opens the served
 * computer in the network folder, takes the agent's secret and TLS identity from a secret store,
 * and runs an AgentServer with two callbacks: one performs the deferred initialisation, including
 * COM registration, and the other writes the endpoint file once the port is known. The endpoint
 * file is removed at the end only if this process wrote it and the file still carries its pid. COM
 * registration writes or removes keys built from BuiltInTypeLibrary.
 */
#include "agent/ServiceUnit.h"

#include "agent/AgentEndpoint.h"
#include "agent/AgentServer.h"
#include "agent/AgentTls.h"
#include "agent/AgentTypeLibrary.h"
#include "agent/W2K3ServiceFixZul.h"
#include "foundation/LogZul.h"
#include "platform/Platform.h"
#include "platform/Process.h"
#include "platform/RegistryService.h"
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace quorvex::agent {

namespace pf = quorvex::platform;

namespace {

// Printed only when the program is given no arguments at all.
const char kUsage[] =
    "usage: quorvex-agent --machine NAME [--network DIR] [--listen ADDRESS] [--port N] [--secrets DIR]\n"
    "                     [--login-timeout-ms N] [-FORCELOG]\n"
    "       quorvex-agent /REGSERVER | /UNREGSERVER | /INSTALL | /UNINSTALL --machine NAME [--network DIR]\n"
    "Serves the event logs of one computer of a network folder to Quorvex; see docs/agent.md.\n";

// Each error goes both to the log and to stderr; the detail follows after a colon only when there
// is one.
void reportError(const QString &text, const QString &detail = {})
{
    LogError(text, detail);
    std::fprintf(stderr, "quorvex-agent: %s%s%s\n", qPrintable(text), detail.isEmpty() ? "" : ": ",
                 qPrintable(detail));
}

QByteArray regSz(const QString &text)
{
    // REG_SZ data as UTF-16 code units in host order, including the terminating NUL that utf16()
    // supplies. Example: "ab" gives 6 bytes.
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), (text.size() + 1) * 2);
}

// Writes (or removes) the class, its ProgID, the interface and the type library under the
// computer's HKEY_CLASSES_ROOT, as a COM server registers itself.
pf::WinError updateComRegistration(bool unregister)
{
    const auto &registry = pf::platform().registry;
    if (!registry)
        return pf::ERROR_INVALID_FUNCTION;
    pf::RegHandle root = 0;
    if (const pf::WinError e = registry->connect(u"", pf::RegRoot::ClassesRoot, root); e != pf::ERROR_SUCCESS)
        return e;
    const pf::RegKeyRef rootRef(*registry, root);
    const TypeLibraryInfo &tlb = BuiltInTypeLibrary();
    // The ProgID is the library name, a dot and the class name.
    const QString progId = tlb.name + u'.' + tlb.className;
    const QString classKey = QStringLiteral("CLSID\\") + tlb.classGuid;
    const QString libKey = QStringLiteral("TypeLib\\") + tlb.guid;
    const QString itfKey = QStringLiteral("Interface\\") + tlb.interfaceGuid;
    if (unregister) {
        // Each subtree is deleted, then the key itself. A key that is already absent counts as
        // removed, so unregistering twice succeeds. The result of deleteKey is not checked.
        for (const QString &key : {progId, classKey, libKey, itfKey}) {
            const pf::WinError e = registry->deleteTree(root, key);
            if (e != pf::ERROR_SUCCESS && e != pf::ERROR_FILE_NOT_FOUND)
                return e;
            registry->deleteKey(root, key);
        }
        return pf::ERROR_SUCCESS;
    }
    // A program on the served computer's drive registers its path as that computer sees it.
    QString program = pf::executablePath();
    // network is expected to be open here, because initializeComServer opens the computer first
    // whenever no network folder is in use.
    if (const auto computer = pf::platform().network->machine(pf::platform().network->localMachine())) {
        const QString drives = QFileInfo(computer->folder + QStringLiteral("/drives")).canonicalFilePath();
        const QString real = QFileInfo(program).canonicalFilePath();
        // The path is translated only when the canonical program path lies under the computer's
        // drives folder with at least a drive letter and a slash after it. Otherwise the host path
        // is registered as it is.
        if (!drives.isEmpty() && real.startsWith(drives + u'/') && real.size() > drives.size() + 2) {
            const QString rest = real.mid(drives.size() + 1); // "C/WINDOWS/system32/quorvex-agent"
            // Example: a drives folder /net/PC1/drives and a program at
            // /net/PC1/drives/c/WINDOWS/system32/quorvex-agent give
            // C:\WINDOWS\system32\quorvex-agent.
            program =
                rest.left(1).toUpper() + QStringLiteral(":\\") + QString(rest.mid(2)).replace(u'/', u'\\');
        }
    }
    const QString version = tlb.versionText();
    // Each pair is a key path and its default value. The version keys use versionText, so this
    // build registers the library under 2.30.
    const QList<std::pair<QString, QString>> values = {
        {progId, tlb.classHelpString},
        {progId + QStringLiteral("\\Clsid"), tlb.classGuid},
        {classKey, tlb.classHelpString},
        {classKey + QStringLiteral("\\ProgID"), progId},
        {classKey + QStringLiteral("\\LocalServer32"), program},
        {classKey + QStringLiteral("\\TypeLib"), tlb.guid},
        {classKey + QStringLiteral("\\Version"), version},
        {libKey + u'\\' + version, tlb.helpString},
        {libKey + u'\\' + version + QStringLiteral("\\0\\win32"), program},
        {libKey + u'\\' + version + QStringLiteral("\\FLAGS"), QStringLiteral("0")},
        {libKey + u'\\' + version + QStringLiteral("\\HELPDIR"),
         program.left(std::max(program.lastIndexOf(u'\\'), program.lastIndexOf(u'/')))},
        {itfKey, tlb.interfaceName},
        {itfKey + QStringLiteral("\\ProxyStubClsid32"),
         QStringLiteral("{00020420-0000-0000-C000-000000000046}")},
        {itfKey + QStringLiteral("\\TypeLib"), tlb.guid},
    };
    // Keys are created in list order, and the loop stops at the first failure, leaving the keys
    // already written in place.
    for (const auto &[path, value] : values) {
        pf::RegHandle key = 0;
        if (const pf::WinError e = registry->createKey(root, path, pf::KEY_ALL_ACCESS, key);
            e != pf::ERROR_SUCCESS)
            return e;
        const pf::RegKeyRef keyRef(*registry, key);
        if (const pf::WinError e = registry->setValue(key, u"", pf::REG_SZ, regSz(value));
            e != pf::ERROR_SUCCESS)
            return e;
    }
    return pf::ERROR_SUCCESS;
}

// The platform of the computer served; false after reporting why.
bool openComputer(const AgentProgramOptions &options)
{
    if (options.machine.isEmpty()) {
        reportError(QStringLiteral("No computer to serve: start the agent with --machine NAME"));
        return false;
    }
    QString error;
    // The folder is opened with the machine name, and then the machine must also be found in it;
    // each failure is reported with the reason the platform gives.
    if (!pf::useNetworkFolder(options.network, &error, options.machine)) {
        reportError(QStringLiteral("The network folder cannot be opened"), error);
        return false;
    }
    if (!pf::platform().network->machine(options.machine, &error)) {
        reportError(QStringLiteral("The computer %1 is not in the network folder %2")
                        .arg(options.machine, pf::platform().network->path()),
                    error);
        return false;
    }
    return true;
}

// The COM server's initialisation: the registration, then the end of the process for
// REGSERVER and UNREGSERVER.
std::optional<int> initializeComServer(const QStringList &arguments, const AgentProgramOptions &options)
{
    // When both switches are present, unregistering wins and its error text is used.
    const bool regServer = IsSwitchPresent(arguments, QStringLiteral("REGSERVER"));
    const bool unregServer = IsSwitchPresent(arguments, QStringLiteral("UNREGSERVER"));
    // Opens the computer only when no network folder is in use yet, so a call after Run's
    // openComputer does not open it again.
    if (!pf::platform().network && !openComputer(options))
        return 1;
    // The registration is rewritten on every start, not only under REGSERVER. A failure ends the
    // program only when one of the two switches asked for registration; otherwise it is ignored.
    const pf::WinError e = updateComRegistration(unregServer);
    if (e != pf::ERROR_SUCCESS && (regServer || unregServer)) {
        reportError(unregServer ? QStringLiteral("The agent's registration could not be removed")
                                : QStringLiteral("The agent could not be registered"),
                    ErrorCodeText(e));
        return 1;
    }
    if (regServer || unregServer)
        return 0;
    // nullopt tells the caller to go on and serve.
    return std::nullopt;
}

// The TLS key and certificate of the agent, made and stored at its first start.
bool loadTlsIdentity(pf::SecretStore &store, const QString &machine, AgentTlsIdentity &identity)
{
    QString key;
    QString certificate;
    // The stored pair is reused only when both entries exist and the certificate yields a
    // fingerprint. Otherwise a new identity is made and replaces both entries.
    if (store.lookup(AgentTlsKeyName(machine), key) == pf::ERROR_SUCCESS &&
        store.lookup(AgentTlsCertificateName(machine), certificate) == pf::ERROR_SUCCESS &&
        !CertificateFingerprint(certificate.toLatin1()).isEmpty()) {
        identity.privateKeyPem = key.toLatin1();
        identity.certificatePem = certificate.toLatin1();
        return true;
    }
    QString error;
    if (!CreateAgentTlsIdentity(machine, identity, &error)) {
        reportError(error);
        return false;
    }
    // The key is stored first, and the certificate only if that worked. Either failure ends the
    // start with the new identity unused.
    pf::WinError e = store.store(AgentTlsKeyName(machine), QString::fromLatin1(identity.privateKeyPem));
    if (e == pf::ERROR_SUCCESS)
        e = store.store(AgentTlsCertificateName(machine), QString::fromLatin1(identity.certificatePem));
    if (e != pf::ERROR_SUCCESS) {
        reportError(
            QStringLiteral("The agent's TLS certificate cannot be kept in the %1").arg(store.backendName()),
            ErrorCodeText(e));
        return false;
    }
    LogTrace(QStringLiteral("Agent made its TLS certificate"),
             CertificateFingerprint(identity.certificatePem));
    return true;
}

} // namespace

bool ParseAgentOptions(const QStringList &arguments, AgentProgramOptions &options, QString *error)
{
    // Only arguments starting with "--" are read here, each taking the following argument as its
    // value. The value is taken whatever it looks like, so "--machine --port" sets the machine to
    // "--port". error must not be null.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (!a.startsWith(QStringLiteral("--")))
            continue; // a switch ("-X", "/X") or a stray word: the switch readers judge those
        if (i + 1 >= arguments.size()) {
            *error = QStringLiteral("The option %1 needs a value").arg(a);
            return false;
        }
        const QString value = arguments[++i];
        bool ok = true;
        if (a == QLatin1String("--machine"))
            options.machine = value;
        else if (a == QLatin1String("--network"))
            options.network = value;
        else if (a == QLatin1String("--listen"))
            options.listenAddress = value;
        else if (a == QLatin1String("--port")) {
            // Example: "8443" is accepted, while "70000" or "x" fails. options.port is written
            // before the check, but the function then returns false.
            const uint port = value.toUInt(&ok);
            ok = ok && port <= 65535;
            options.port = std::uint16_t(port);
        } else if (a == QLatin1String("--secrets"))
            options.secretsFolder = value;
        else if (a == QLatin1String("--login-timeout-ms")) {
            const int ms = value.toInt(&ok);
            // Zero and negative timeouts are refused.
            ok = ok && ms > 0;
            options.loginTimeout = std::chrono::milliseconds(ms);
        } else {
            *error =
                QStringLiteral("Unknown option %1 (known: --machine, --network, --listen, --port, --secrets, "
                               "--login-timeout-ms)")
                    .arg(a);
            return false;
        }
        if (!ok) {
            *error = QStringLiteral("The option %1 does not take the value \"%2\"").arg(a, value);
            return false;
        }
    }
    return true;
}

TEventLogReader::TEventLogReader(AgentProgramOptions options)
    : m_options(std::move(options))
{}

const TServiceProperties &TEventLogReader::Properties()
{
    // One default-constructed instance, shared by every caller.
    static const TServiceProperties properties;
    return properties;
}

int TEventLogReader::Run(const QStringList &arguments)
{
    if (!openComputer(m_options))
        return 1;
    const QString machine = m_options.machine;
    // A deployed agent reads the store deployment gave its computer; one started by hand the
    // user's store, unless told otherwise.
    QString secretsFolder = m_options.secretsFolder;
    // Without --secrets, the computer's own secret folder is used when it exists as a directory;
    // otherwise the store from openSecretStore is used. The machine lookup cannot be null here,
    // because openComputer has found it.
    if (secretsFolder.isEmpty()) {
        const QString own = AgentMachineSecretFolder(pf::platform().network->machine(machine)->folder);
        if (QFileInfo(own).isDir())
            secretsFolder = own;
    }
    std::unique_ptr<pf::SecretStore> store = secretsFolder.isEmpty()
                                                 ? pf::openSecretStore()
                                                 : std::make_unique<pf::FileSecretStore>(secretsFolder);
    QString secret;
    // The secret must already be in the store; the agent never makes one.
    if (const pf::WinError e = store->lookup(AgentSecretName(machine), secret); e != pf::ERROR_SUCCESS) {
        reportError(
            QStringLiteral("The agent has no secret for %1 in the %2 (\"%3\"); deployment places it there")
                .arg(machine, store->backendName(), AgentSecretName(machine)),
            ErrorCodeText(e));
        return 1;
    }
    AgentServerOptions serverOptions;
    serverOptions.listenAddress = m_options.listenAddress;
    serverOptions.port = m_options.port;
    serverOptions.secret = secret.toUtf8();
    serverOptions.loginTimeout = m_options.loginTimeout;
    // Overwrites the QString's characters once the UTF-8 copy is in serverOptions.
    secret.fill(u'\0');
    if (!loadTlsIdentity(*store, machine, serverOptions.tls))
        return 1;
    // The store is released before serving starts.
    store.reset();

    const auto computer = pf::platform().network->machine(machine);
    const QString endpointFile = AgentEndpointFile(computer->folder);
    AgentEndpoint endpoint;
    endpoint.machine = computer->name;
    endpoint.pid = qint64(::getpid());
    endpoint.certificatePem = serverOptions.tls.certificatePem;
    endpoint.fingerprint = CertificateFingerprint(endpoint.certificatePem);
    endpoint.address = serverOptions.listenAddress;
    // Listening on every address: clients reach it at the computer's own address, else loopback.
    if (endpoint.address == QLatin1String("0.0.0.0") || endpoint.address == QLatin1String("*") ||
        endpoint.address == QLatin1String("::")) {
        if (computer->ipv4) {
            const std::uint32_t a = *computer->ipv4; // network byte order: the first byte first
            const auto *b = reinterpret_cast<const unsigned char *>(&a);
            endpoint.address = QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
        } else {
            endpoint.address = QStringLiteral("127.0.0.1");
        }
    }
    bool wroteEndpoint = false;

    AgentServer server(std::move(serverOptions));
    // The first callback returns true only when the deferred initialisation produced no exit code.
    // The second receives the port and returns false when the endpoint file cannot be written.
    const int code = server.run(
        [&] {
            const std::optional<int> exitCode =
                DeferredInitialize([&] { return initializeComServer(arguments, m_options); });
            return !exitCode.has_value();
        },
        [&](std::uint16_t port) {
            endpoint.port = port;
            QString error;
            if (!WriteAgentEndpoint(endpointFile, endpoint, &error)) {
                reportError(error);
                return false;
            }
            // Marks the file as written by this process, so it is removed at the end.
            wroteEndpoint = true;
            // Whoever started the agent can wait for this line instead of watching for the file.
            std::printf("quorvex-agent: serving %s at %s port %u\n", qPrintable(machine),
                        qPrintable(endpoint.address), unsigned(port));
            std::fflush(stdout);
            LogTrace(QStringLiteral("Agent for %1 listening").arg(machine),
                     QStringLiteral("%1 port %2").arg(endpoint.address).arg(port));
            return true;
        });
    // The endpoint goes with the agent, unless another agent for the computer wrote its own since.
    AgentEndpoint current;
    QString ignored;
    // The file is removed only when it still carries this process's pid; a file that a later agent
    // rewrote is left alone.
    if (wroteEndpoint && ReadAgentEndpoint(endpointFile, current, &ignored) && current.pid == endpoint.pid)
        QFile::remove(endpointFile);
    LogTrace(QStringLiteral("Agent for %1 stopped").arg(machine));
    return code;
}

int RunAgentProgram(const QStringList &arguments)
{
    // Started by hand without anything to do, as a service program started outside the service
    // control manager: it says how it is used and ends.
    if (arguments.isEmpty()) {
        std::printf("%s", kUsage);
        return 0;
    }
    AgentProgramOptions options;
    QString error;
    // Bad options end with 2, distinct from the 1 of other failures.
    if (!ParseAgentOptions(arguments, options, &error)) {
        reportError(error);
        return 2;
    }
    const auto initialize = [&]() { return initializeComServer(arguments, options); };
    // When the service-program initialisation yields an exit code, the process ends with it and
    // does not serve.
    if (const std::optional<int> exitCode = InitializeServiceProgram(arguments, initialize))
        return *exitCode;
    TEventLogReader service(options);
    // The checks run in this order: INSTALL or UNINSTALL fails with 1, install mode ends with 0,
    // and only then does the agent serve.
    if (IsSwitchPresent(arguments, QStringLiteral("INSTALL")) ||
        IsSwitchPresent(arguments, QStringLiteral("UNINSTALL"))) {
        // The computers of a network folder have no service control manager of their own to
        // keep an entry: Quorvex's deployment starts and stops the agent as a process.
        reportError(
            QStringLiteral("Service entries are not kept on this platform: Quorvex starts the agent for a "
                           "computer itself"));
        return 1;
    }
    if (InInstallMode(arguments))
        return 0;
    return service.Run(arguments);
}

} // namespace quorvex::agent
