// Every reader of the platform refuses a pipe or a device in a file's place at once, where it
// would otherwise wait for a writer for ever (a FIFO) or never reach the end (/dev/zero).
#include "NetworkFixture.h"
#include "platform/EvtFile.h"
#include "platform/FileSecretStore.h"
#include "platform/NetworkFolder.h"
#include "platform/PeMessageTable.h"
#include "platform/PlainFile.h"
#include "platform/RegFile.h"

#include <QDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace quorvex::platform;
using quorvex::test::NetworkFixture;

namespace {

// Turns a QString into std::string for gtest messages.
std::string s(const QString &text)
{
    return text.toStdString();
}

// A FIFO, a link to /dev/zero and a folder, each where a file should be.
struct Impostors
{
    // Creates the folder first, since mkfifo and the link need it to exist. The zero entry is a
    // symbolic link, so a reader that follows links finds the character device /dev/zero behind a
    // name that looks like a file.
    explicit Impostors(const QString &dir)
        : fifo(dir + QStringLiteral("/fifo"))
        , zero(dir + QStringLiteral("/zero"))
        , folder(dir + QStringLiteral("/folder"))
    {
        QDir().mkpath(dir);
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        EXPECT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
        EXPECT_TRUE(QDir().mkpath(folder));
    }
    QString fifo, zero, folder;
};

// openPlainFile answers ERROR_SUCCESS only for a plain file or a link to one, and leaves the QFile
// open in just that case. It fills the why text when it returns ERROR_OPEN_FAILED. A missing file
// is ERROR_FILE_NOT_FOUND; a path going on below a plain file, where no folder can be, is
// ERROR_PATH_NOT_FOUND.
TEST(PlainFile, OpensPlainFilesOnlyAndSaysWhatTheRestAre)
{
    NetworkFixture net;
    const Impostors bad(net.path() + QStringLiteral("/x"));
    const QString plain = net.path() + QStringLiteral("/plain.txt");
    NetworkFixture::write(plain, "text");
    ASSERT_TRUE(QFile::link(plain, net.path() + QStringLiteral("/link.txt")));

    struct Case
    {
        QString path;
        WinError code;
        const char *why;
    };
    const Case cases[] = {
        {plain, ERROR_SUCCESS, ""},
        {net.path() + QStringLiteral("/link.txt"), ERROR_SUCCESS, ""}, // a link to a plain file is fine
        {bad.fifo, ERROR_OPEN_FAILED, "is a pipe (FIFO), not a plain file"},
        {bad.zero, ERROR_OPEN_FAILED, "is a device, not a plain file"},
        {bad.folder, ERROR_OPEN_FAILED, "is a folder, not a plain file"},
        {net.path() + QStringLiteral("/missing"), ERROR_FILE_NOT_FOUND, ""},
        {plain + QStringLiteral("/below"), ERROR_PATH_NOT_FOUND, ""},
    };
    for (const Case &c : cases) {
        QFile file;
        QString why;
        EXPECT_EQ(openPlainFile(file, c.path, &why), c.code) << s(c.path);
        if (c.code == ERROR_OPEN_FAILED) {
            EXPECT_EQ(s(why), c.why);
        }
        EXPECT_EQ(file.isOpen(), c.code == ERROR_SUCCESS) << s(c.path);
    }
    QFile file;
    ASSERT_EQ(openPlainFile(file, plain), ERROR_SUCCESS);
    EXPECT_EQ(file.readAll(), "text");
}

// Each reader refuses both impostors with its own code: the event log reader, writer and
// clearEvtFile say ERROR_OPEN_FAILED, the registry loader ERROR_INVALID_DATA with the reason in
// its result, and PeMessageTable::load ERROR_OPEN_FAILED.
TEST(PlainFile, EveryReaderRefusesPipesAndDevices)
{
    NetworkFixture net;
    const Impostors bad(net.path() + QStringLiteral("/x"));
    for (const QString &path : {bad.fifo, bad.zero}) {
        SCOPED_TRACE(s(path));
        EvtReader reader;
        EXPECT_EQ(reader.open(path), ERROR_OPEN_FAILED);
        EXPECT_TRUE(reader.errorText().contains(QStringLiteral("not a plain file"))) << s(reader.errorText());
        EvtWriter writer;
        EXPECT_EQ(writer.load(path), ERROR_OPEN_FAILED);
        EXPECT_EQ(clearEvtFile(path), ERROR_OPEN_FAILED);

        Registry registry;
        const RegReadResult reg = loadRegFile(path, registry);
        EXPECT_EQ(reg.error, ERROR_INVALID_DATA);
        EXPECT_TRUE(reg.reason.contains(QStringLiteral("not a plain file"))) << s(reg.reason);

        EXPECT_EQ(PeMessageTable::load(path).error(), ERROR_OPEN_FAILED);
    }
}

TEST(PlainFile, NetworkFilesInPipesOrDevicesAreProblemsNotHangs)
{
    NetworkFixture net;
    net.setLocalMachine(QStringLiteral("A"));
    net.addDomain(kLanManProviderName, QStringLiteral("CORP"), {QStringLiteral("A"), QStringLiteral("B")});
    net.addMachine(QStringLiteral("A"), "{\"ipv4\": \"10.0.0.1\"}");
    // mkfifo below succeeds only where nothing exists yet, so B is added without a machine.json
    // and the FIFO takes its place.
    net.addMachine(QStringLiteral("B"), "");
    const QString machineJson = net.machineDir(QStringLiteral("B")) + QStringLiteral("/machine.json");
    ASSERT_EQ(::mkfifo(QFile::encodeName(machineJson).constData(), 0600), 0);
    const QString logs = net.machineDir(QStringLiteral("A")) + QStringLiteral("/logs");
    // A's logs and registry folders must already exist for the FIFO and links to be made in them.
    ASSERT_EQ(::mkfifo(QFile::encodeName(logs + QStringLiteral("/Pipe.evt")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), logs + QStringLiteral("/Zero.evt")));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"),
                            net.machineDir(QStringLiteral("A")) + QStringLiteral("/registry/HKLM.reg")));
    const auto folder = net.open();

    QString error;
    // Looking B up fails with the path of its machine.json and what stands there, instead of
    // blocking on the FIFO.
    EXPECT_FALSE(folder->machine(u"B", &error));
    EXPECT_EQ(s(error), s(machineJson + QStringLiteral(": is a pipe (FIFO), not a plain file")));
    // check() gathers the problems of the folder as a list; each impostor must appear in it, named
    // by its full path and its kind.
    const QString all = folder->check().join(u'\n');
    for (const QString &expected : {machineJson + QStringLiteral(": is a pipe (FIFO), not a plain file"),
                                    logs + QStringLiteral("/Pipe.evt: is a pipe (FIFO), not a plain file"),
                                    logs + QStringLiteral("/Zero.evt: is a device, not a plain file"),
                                    net.machineDir(QStringLiteral("A")) +
                                        QStringLiteral("/registry/HKLM.reg: is a device, not a plain file")})
        EXPECT_TRUE(all.contains(expected)) << s(expected) << "\n in: " << s(all);

    // network.json itself.
    QFile::remove(net.path() + QStringLiteral("/network.json"));
    // With network.json itself a link to /dev/zero, opening the folder fails and the error ends
    // with that file's name and kind.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), net.path() + QStringLiteral("/network.json")));
    EXPECT_FALSE(NetworkFolder::open(net.path(), &error));
    EXPECT_TRUE(error.endsWith(QStringLiteral("network.json: is a device, not a plain file"))) << s(error);
}

TEST(PlainFile, SecretFilesThatArePipesAreRefused)
{
    NetworkFixture net;
    const QString folder = net.path() + QStringLiteral("/secrets");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    FileSecretStore store(folder);
    // The secrets file as a FIFO makes lookup fail with ERROR_ACCESS_DENIED and a detail saying
    // why.
    ASSERT_EQ(::mkfifo(QFile::encodeName(store.secretsFilePath()).constData(), 0600), 0);
    QString secret;
    EXPECT_EQ(store.lookup(QStringLiteral("x"), secret), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(lastErrorDetail().contains(QStringLiteral("not a plain file"))) << s(lastErrorDetail());
    QFile::remove(store.secretsFilePath());
    // With the secrets FIFO removed, a FIFO in the key file's place makes store fail with the same
    // code.
    ASSERT_EQ(::mkfifo(QFile::encodeName(store.keyFilePath()).constData(), 0600), 0);
    EXPECT_EQ(store.store(QStringLiteral("x"), QStringLiteral("y")), ERROR_ACCESS_DENIED);
}

} // namespace
