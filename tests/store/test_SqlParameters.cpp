// The parameters of an SQL text as SQLite numbers them, and the values bound by position for the
// computer parameter of saved filters; checked against SQLite's own numbering.
#include "store/SqlParameters.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace quorvex::store;

namespace {

// Asks SQLite itself which parameters a statement has. It prepares the statement on an empty
// in-memory database and reads each parameter by its 1-based index. A nameless parameter (a plain
// ? or a ?N, whose name is null or starts with '?') becomes a null string, so the list lines up
// with sqlParameterNames position for position. A failed prepare yields one "<error: ...>" entry
// holding SQLite's message.
QStringList sqliteNames(const QString &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // The quoted column "x:y" lets the cases that name x:y in double quotes or brackets prepare,
    // so a colon inside an identifier is checked not to start a parameter.
    sqlite3_exec(db, "CREATE TABLE t (a, b, \"x:y\")", nullptr, nullptr, nullptr);
    sqlite3_stmt *statement = nullptr;
    QStringList names;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &statement, nullptr) == SQLITE_OK) {
        const int count = sqlite3_bind_parameter_count(statement);
        for (int i = 1; i <= count; ++i) {
            const char *name = sqlite3_bind_parameter_name(statement, i);
            // For "a = ?3 AND b = :Name" SQLite reports four parameters: indices 1 and 2 have no
            // name, and 3 is "?3". That gives three null entries before ":Name".
            names << (name && name[0] != '?' ? QString::fromUtf8(name) : QString());
        }
    } else {
        names << QStringLiteral("<error: %1>").arg(QString::fromUtf8(sqlite3_errmsg(db)));
    }
    // Finalize runs on the error path too, where statement is still null.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return names;
}

} // namespace

TEST(SqlParameters, NumberedAsSqliteNumbersThem)
{
    const char *cases[] = {
        "SELECT a FROM t WHERE a = :MachineName",
        "SELECT a FROM t WHERE a = :MachineName OR b = :MachineName",
        "SELECT a FROM t WHERE a = ? AND b = :Name AND a = ?",
        "SELECT a FROM t WHERE a = ?3 AND b = :Name",
        "SELECT a FROM t WHERE a = @x AND b = $y AND a = :x",
        "SELECT a FROM t WHERE a = ':NotOne' AND b = \"x:y\" AND a = [x:y] -- :Nor\n AND b = :Yes",
        "SELECT a FROM t /* :no ? */ WHERE a = 'it''s :no' AND b = :yes",
        "SELECT a FROM t WHERE a = :a1_b AND b = :A1_B",
    };
    // SQLite gives a repeated name one index. So the second case must yield a single
    // ":MachineName", not two entries.
    for (const char *sql : cases)
        EXPECT_EQ(sqlParameterNames(QString::fromUtf8(sql)), sqliteNames(QString::fromUtf8(sql))) << sql;
}

TEST(SqlParameters, TheComputerParameterIsFoundAndBoundWithoutRegardToCase)
{
    const QString sql = QStringLiteral("SELECT a FROM t WHERE a = :other AND b = :machinename AND a = ?");
    EXPECT_TRUE(sqlHasParameter(sql, QStringLiteral("MachineName")));
    // Text inside a string literal is not a parameter, so only a real :MachineName counts.
    EXPECT_FALSE(sqlHasParameter(QStringLiteral("SELECT ':MachineName'"), QStringLiteral("MachineName")));
    // There is one value per numbered parameter. Only the position whose name matches MachineName
    // without regard to case (":machinename") gets the value; ":other" and "?" get a null
    // QVariant.
    EXPECT_EQ(sqlParameterValues(sql, QStringLiteral("MachineName"), QStringLiteral("PC1")),
              (QVariantList{QVariant(), QStringLiteral("PC1"), QVariant()}));
}
