// Where the database lives: beside the executable (or QUORVEX_HOME), never the working folder;
// and when a database counts as existing.
#include "StoreFixture.h"

#include "store/DatabaseLocation.h"

#include <QFileInfo>
#include <QTemporaryDir>

using namespace quorvex::store;
using storetest::RawDb;
using storetest::s;

namespace {

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnv
{
public:
    // A null QByteArray means "unset", which is not the same as an empty value. m_had records
    // whether the variable existed at all, so the destructor restores it as unset or as its old
    // value, even when that value was empty. m_name is kept as a pointer, so the string passed in
    // must outlive the object.
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// Moves the working folder for the scope and restores the old one afterwards. A path wrongly taken
// from the working folder would then show up under the temporary folder.
class ScopedWorkingFolder
{
public:
    explicit ScopedWorkingFolder(const QString &folder)
        : m_old(QDir::currentPath())
    {
        EXPECT_TRUE(QDir::setCurrent(folder));
    }
    ~ScopedWorkingFolder() { QDir::setCurrent(m_old); }
    ScopedWorkingFolder(const ScopedWorkingFolder &) = delete;
    ScopedWorkingFolder &operator=(const ScopedWorkingFolder &) = delete;

private:
    QString m_old;
};

} // namespace

TEST(DatabaseLocation, FollowsTheExecutableOrQuorvexHomeNotTheWorkingFolder)
{
    QTemporaryDir elsewhere;
    const ScopedWorkingFolder cwd(elsewhere.path());
    // The executable's folder comes from /proc/self/exe with its last path section removed, so
    // this test relies on Linux.
    const QString exeFolder =
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    {
        const ScopedEnv noHome("QUORVEX_HOME", QByteArray());
        EXPECT_EQ(programFolder(), exeFolder + QLatin1Char('/'));
        EXPECT_EQ(homeFolder(), programFolder());
        EXPECT_EQ(databaseFolder(), exeFolder + QStringLiteral("/Data/"));
        EXPECT_EQ(databaseFilePath(), exeFolder + QStringLiteral("/Data/Quorvex.db"));
    }
    {
        // A trailing slash on QUORVEX_HOME still gives a single slash before Data. The program
        // folder itself is unaffected.
        const ScopedEnv home("QUORVEX_HOME", elsewhere.path().toUtf8() + "/inst/");
        EXPECT_EQ(programFolder(), exeFolder + QLatin1Char('/'));
        EXPECT_EQ(databaseFilePath(), elsewhere.path() + QStringLiteral("/inst/Data/Quorvex.db"));
    }
    {
        // A relative QUORVEX_HOME is taken from the working folder once, as an absolute path.
        const ScopedEnv home("QUORVEX_HOME", "rel");
        // canonicalPath is used because the temporary folder's path may pass through a symbolic
        // link.
        EXPECT_EQ(databaseFolder(), QDir(elsewhere.path()).canonicalPath() + QStringLiteral("/rel/Data/"));
    }
}

// The file counts as a database only when SQLite can read it and it has a Machines table. The name
// is matched regardless of case, which is why MACHINES counts. Each RawDb sits in its own block,
// so its connection is closed before the check runs. A missing file must not be created by the
// check, and a folder never counts.
TEST(DatabaseLocation, ExistsOnlyWhenTheFileIsADatabaseWithMachines)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/Quorvex.db");
    EXPECT_FALSE(databaseExists(file));
    EXPECT_FALSE(QFileInfo::exists(file)) << "probing created the file";
    storetest::writeFile(file, "not a database at all, just text");
    EXPECT_FALSE(databaseExists(file));
    QFile::remove(file);
    {
        RawDb raw(file);
        raw.execAll({QStringLiteral("CREATE TABLE Events (ID INTEGER)")});
    }
    EXPECT_FALSE(databaseExists(file));
    {
        RawDb raw(file);
        raw.execAll({QStringLiteral("CREATE TABLE MACHINES (ID INTEGER)")});
    }
    EXPECT_TRUE(databaseExists(file));
    EXPECT_FALSE(databaseExists(dir.path()));
}
