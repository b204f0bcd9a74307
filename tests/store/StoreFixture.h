// Helpers of the store tests: temporary Data folders, raw connections for building old or odd
// databases, and snapshots of a folder to show that a failed start changed nothing.
#pragma once

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <gtest/gtest.h>

namespace storetest {

inline std::string s(const QString &text)
{
    return text.toStdString();
}

// A raw connection to a database file, for building fixtures and reading results as SQL sees them.
class RawDb
{
public:
    explicit RawDb(const QString &file)
        : m_name(QStringLiteral("raw-%1").arg(serial().fetchAndAddRelaxed(1)))
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(file);
        EXPECT_TRUE(m_db.open()) << s(m_db.lastError().text());
    }
    ~RawDb()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;

    QSqlDatabase &db() { return m_db; }

    bool exec(const QString &sql)
    {
        QSqlQuery q(m_db);
        const bool ok = q.exec(sql);
        m_lastError = q.lastError().text();
        return ok;
    }
    void execAll(const QStringList &statements)
    {
        for (const QString &sql : statements)
            ASSERT_TRUE(exec(sql)) << s(sql) << ": " << s(m_lastError);
    }
    // The first column of every row.
    QStringList column(const QString &sql)
    {
        QSqlQuery q(m_db);
        EXPECT_TRUE(q.exec(sql)) << s(sql) << ": " << s(q.lastError().text());
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    QString value(const QString &sql)
    {
        const QStringList values = column(sql);
        return values.isEmpty() ? QStringLiteral("<no row>") : values.first();
    }
    // The program's tables: every table except SQLite's and our own ("_…").
    QStringList programTables()
    {
        return column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                     "'sqlite%' AND substr(name, 1, 1) <> '_' ORDER BY name"));
    }
    const QString &lastError() const { return m_lastError; }

private:
    static QAtomicInteger<quint64> &serial()
    {
        static QAtomicInteger<quint64> counter;
        return counter;
    }
    QString m_name;
    QSqlDatabase m_db;
    QString m_lastError;
};

// Every file below a folder with a hash of its contents and its permissions.
inline QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray entry = QByteArray::number(int(info.permissions())) + ':';
        QFile f(path);
        if (info.isFile() && f.open(QIODevice::ReadOnly))
            entry += QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex();
        files.insert(QDir(folder).relativeFilePath(path), entry);
    }
    return files;
}

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << s(path);
    f.write(bytes);
}

} // namespace storetest
