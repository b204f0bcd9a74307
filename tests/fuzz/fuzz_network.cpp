// Any bytes as a network folder's network.json (first byte even) or machine.json (odd): opening
// the folder and reading the computer must never crash or hang, whatever the file holds, and an
// error must always say where.
#include "FuzzSeeds.h"
#include "platform/NetworkFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace quorvex::platform;

namespace {

// The network.json used whenever machine.json is the fuzzed file. It gives two providers, one of
// them marked unavailable, and domains with DNS names, comments, a workgroup type and enumeration
// errors. The CORP computer list includes "A", whose machines/A folder the other file is written
// into.
const char kNetwork[] = R"({
    "localMachine": "ADMIN",
    "pingWaitLimitMs": 250,
    "providers": [
        {"name": "Microsoft Windows Network", "netType": "0x00020000", "domains": [
            {"name": "CORP", "dnsName": "corp.example.com", "comment": "Head office",
             "computers": ["ADMIN", "\\\\SRV1", "A"]},
            {"name": "LAB", "type": "workgroup", "enumError": 59, "enumErrorAfter": 1, "computers": ["PC9"]}]},
        {"name": "Web Client Network", "unavailable": true, "extendedErrorText": "x", "domains": []}
    ]
})";

// The machine.json written to machines/A whenever network.json is the fuzzed file, so that the
// machine lookup below has a readable file to parse.
const char kMachine[] = R"({
    "ipv4": "10.0.0.20", "fqdn": "srv1.corp.example.com", "comment": "File server",
    "answersPing": true, "roundTripMs": 2, "registry": "needsConnection", "registryError": 5,
    "os": {"name": "Windows Server 2003", "version": "5.2", "build": 3790, "servicePack": "Service Pack 2"},
    "domainRole": "memberServer", "lastLoggedOnUser": "CORP\\alice",
    "currentUserSid": "S-1-5-21-1-2-3-1104", "environment": {"USERPROFILE": "C:\\Documents and Settings\\alice"},
    "accounts": [{"name": "alice"}], "services": []
})";

// Each seed starts with its selector byte. 'N' is 78, which is even, so the rest is taken as
// network.json. 'M' is 77, which is odd, so the rest goes to machine.json.
void writeSeeds(const QString &dir)
{
    quorvex::fuzz::writeSeed(dir, QStringLiteral("network.json"), QByteArray("N") + kNetwork);
    quorvex::fuzz::writeSeed(dir, QStringLiteral("machine.json"), QByteArray("M") + kMachine);
}

// Truncate keeps a shorter input from leaving the tail of the previous run in the file. Aborting
// on a failed open keeps a run from quietly testing stale content.
void write(const QString &file, QByteArrayView bytes)
{
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    f.write(bytes.data(), bytes.size());
}

// One temporary folder is created on first use and serves every run of the process. Each run
// overwrites the same two files in it.
QTemporaryDir *folder()
{
    static QTemporaryDir dir;
    return &dir;
}

} // namespace

// The machines/A folder is made once here, so each run only has to rewrite the two files.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const int seeds = quorvex::fuzz::writeSeedsIfAsked(writeSeeds);
    QDir().mkpath(folder()->filePath(QStringLiteral("machines/A")));
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An empty input has no selector byte to read.
    if (size == 0)
        return 0;
    // The body is everything after the selector byte. For a one-byte input it is empty, which
    // tests empty files.
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    const bool network = data[0] % 2 == 0;
    const QString root = folder()->path();
    // The file that is not under test always gets its valid seed, so any failure can only come
    // from the fuzzed file.
    write(root + QStringLiteral("/network.json"), network ? body : QByteArrayView(kNetwork));
    write(root + QStringLiteral("/machines/A/machine.json"), network ? QByteArrayView(kMachine) : body);

    QString error;
    const auto net = NetworkFolder::open(root, &error);
    // Open may fail only when network.json is the fuzzed file, and only with an error that names
    // it. When machine.json is fuzzed, the network file is the valid seed and opening must
    // succeed.
    if (!net) {
        if (!network || !error.contains(QStringLiteral("network.json")))
            std::abort();
        return 0;
    }
    // Every listed computer name goes through domainOf, whatever the fuzzed network file put
    // there. The results are discarded; only crashes or hangs matter.
    for (const NetProvider &p : net->providers())
        for (const NetDomain &d : p.domains)
            for (const QString &c : d.computers)
                (void)net->domainOf(c);
    // The lookup asks for "a" while the folder on disk is machines/A. Whether it finds a machine
    // or not, a failure is accepted only if the error names machine.json.
    const auto machine = net->machine(u"a", &error);
    if (!machine && !error.contains(QStringLiteral("machine.json")))
        std::abort();
    // fullName is called only on a machine that was actually read.
    if (machine)
        (void)net->fullName(*machine);
    return 0;
}
