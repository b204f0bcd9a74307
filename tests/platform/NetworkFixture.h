// Small network folders built in code for the tests of the services.
//
//   NetworkFixture net;                         // a temporary folder, removed at the end
//   net.setLocalMachine("ADMIN");
//   net.addDomain("Microsoft Windows Network", "CORP", {"ADMIN", "SRV1"});
//   net.addMachine("SRV1", R"({"ipv4": "10.0.0.2"})");
//   net.setRegistry("SRV1", "HKLM", "[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"A\"=\"b\"\n");
//   net.addLog("SRV1", "System", records);
//   auto folder = net.open();                   // NetworkFolder::open, failing the test on error
#pragma once

#include "platform/EvtFile.h"
#include "platform/NetworkFolder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace quorvex::test {

class NetworkFixture
{
public:
    NetworkFixture() { m_dir.setAutoRemove(true); }

    QString path() const { return m_dir.path(); }
    QString machineDir(const QString &name) const
    {
        return m_dir.filePath(QStringLiteral("machines/") + name);
    }

    void setLocalMachine(const QString &name) { m_network[QStringLiteral("localMachine")] = name; }

    // Adds a provider (once) and a domain with its computers; extra keys go into the domain's
    // object as they are (e.g. {"openError": 1222}).
    void addDomain(const QString &provider, const QString &domain, const QStringList &computers,
                   const QJsonObject &extra = {})
    {
        QJsonObject d = extra;
        d[QStringLiteral("name")] = domain;
        d[QStringLiteral("computers")] = QJsonArray::fromStringList(computers);
        QJsonObject &p = providerObject(provider);
        QJsonArray domains = p[QStringLiteral("domains")].toArray();
        domains.append(d);
        p[QStringLiteral("domains")] = domains;
    }
    // A provider's own keys (e.g. {"openError": 1222}).
    void setProvider(const QString &provider, const QJsonObject &extra)
    {
        QJsonObject &p = providerObject(provider);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            p[it.key()] = it.value();
    }

    // The computer's folder with machine.json (any text, so that tests can break it; empty
    // text: no machine.json at all).
    void addMachine(const QString &name, const QByteArray &machineJson = "{}")
    {
        QDir().mkpath(machineDir(name) + QStringLiteral("/registry"));
        QDir().mkpath(machineDir(name) + QStringLiteral("/logs"));
        QDir().mkpath(machineDir(name) + QStringLiteral("/drives/C"));
        if (!machineJson.isEmpty())
            write(machineDir(name) + QStringLiteral("/machine.json"), machineJson);
    }

    // registry/<hive>.reg from the lines after the header (UTF-8 text; hive "HKLM", "HKCR", "HKU").
    void setRegistry(const QString &machine, const QString &hive, const QString &body)
    {
        const QByteArray text = ("Windows Registry Editor Version 5.00\r\n\r\n" + body).toUtf8();
        write(machineDir(machine) + QStringLiteral("/registry/") + hive + QStringLiteral(".reg"), text);
    }

    // logs/<name>.evt holding these records (their numbers are given by the writer).
    QString addLog(const QString &machine, const QString &log,
                   const std::vector<platform::EvtRecord> &records, quint32 maxSize = 0x80000)
    {
        platform::EvtWriter writer(maxSize);
        for (const auto &r : records)
            EXPECT_EQ(writer.append(r), platform::ERROR_SUCCESS);
        const QString file = machineDir(machine) + QStringLiteral("/logs/") + log + QStringLiteral(".evt");
        QDir().mkpath(machineDir(machine) + QStringLiteral("/logs"));
        EXPECT_EQ(writer.save(file), platform::ERROR_SUCCESS);
        return file;
    }

    // A file on the computer's drive: drivePath "WINDOWS/system32/x.dll" (slashes) under drives/C.
    QString driveFile(const QString &machine, const QString &relative, QChar drive = u'C') const
    {
        return machineDir(machine) + QStringLiteral("/drives/") + drive + u'/' + relative;
    }
    void writeDriveFile(const QString &machine, const QString &relative, const QByteArray &bytes)
    {
        const QString file = driveFile(machine, relative);
        QDir().mkpath(QFileInfo(file).path());
        write(file, bytes);
    }

    // Writes network.json (unless a test wrote its own) and opens the folder.
    std::shared_ptr<const platform::NetworkFolder> open(const QString &localMachine = {})
    {
        writeNetworkJson();
        QString error;
        auto folder = platform::NetworkFolder::open(path(), &error, localMachine);
        EXPECT_TRUE(folder) << error.toStdString();
        return folder;
    }
    void writeNetworkJson()
    {
        QJsonObject root = m_network;
        QJsonArray providers;
        for (const auto &p : m_providers)
            providers.append(p);
        root[QStringLiteral("providers")] = providers;
        write(m_dir.filePath(QStringLiteral("network.json")), QJsonDocument(root).toJson());
    }

    static void write(const QString &file, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
        f.write(bytes);
    }

private:
    QJsonObject &providerObject(const QString &name)
    {
        for (auto &p : m_providers)
            if (p[QStringLiteral("name")].toString() == name)
                return p;
        QJsonObject p;
        p[QStringLiteral("name")] = name;
        p[QStringLiteral("domains")] = QJsonArray();
        m_providers.push_back(p);
        return m_providers.back();
    }

    QTemporaryDir m_dir;
    QJsonObject m_network;
    std::vector<QJsonObject> m_providers;
};

} // namespace quorvex::test
