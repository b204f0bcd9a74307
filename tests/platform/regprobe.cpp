// regprobe: writes registry values through the registry service, so that a test can run several
// of them at once on one hive file.
//   regprobe NETWORK MACHINE KEY PREFIX COUNT
// creates HKEY_LOCAL_MACHINE\KEY on MACHINE and sets the REG_DWORD values PREFIX0 … PREFIX<COUNT-1>
// (value i holds i), one write each. Exit 0 when all succeeded; 2 on bad arguments; 1 with the
// failing call on stderr.
#include "platform/RegistryService.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace quorvex::platform;

namespace {

int failed(const char *what, WinError code)
{
    std::fprintf(stderr, "regprobe: %s failed with %u: %s %s\n", what, unsigned(code),
                 qPrintable(sysErrorMessage(code)), qPrintable(lastErrorDetail()));
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool countOk = false;
    const int count = args.size() == 6 ? args[5].toInt(&countOk) : 0;
    if (!countOk || count < 0) {
        std::fprintf(stderr, "usage: regprobe NETWORK MACHINE KEY PREFIX COUNT\n");
        return 2;
    }
    QString error;
    const auto folder = NetworkFolder::open(args[1], &error);
    if (!folder) {
        std::fprintf(stderr, "regprobe: %s\n", qPrintable(error));
        return 1;
    }
    NetworkRegistry registry(folder);
    RegHandle root = 0;
    if (const WinError e = registry.connect(args[2], RegRoot::LocalMachine, root); e != ERROR_SUCCESS)
        return failed("connect", e);
    const RegKeyRef rootRef(registry, root);
    RegHandle key = 0;
    if (const WinError e = registry.createKey(root, args[3], KEY_ALL_ACCESS, key); e != ERROR_SUCCESS)
        return failed("createKey", e);
    const RegKeyRef keyRef(registry, key);
    for (int i = 0; i < count; ++i) {
        const QByteArray data = regDwordData(std::uint32_t(i));
        if (const WinError e = registry.setValue(key, args[4] + QString::number(i), REG_DWORD, data);
            e != ERROR_SUCCESS)
            return failed("setValue", e);
    }
    return 0;
}
