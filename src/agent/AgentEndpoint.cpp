/*
 * Writes and reads the JSON file through which an agent publishes its endpoint under a machine
 * folder: machine, address, port, pid, certificate fingerprint and PEM certificate. Writing goes
 * through QSaveFile, so readers see either the old file or the whole new one. Reading refuses a
 * file with no usable address or port, or one whose certificate does not match its fingerprint.
 */
#include "agent/AgentEndpoint.h"

#include "agent/AgentTls.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace quorvex::agent {

QString AgentEndpointFile(const QString &machineFolder)
{
    return QDir(machineFolder).filePath(QStringLiteral("agent/endpoint.json"));
}

QString AgentMachineSecretFolder(const QString &machineFolder)
{
    return QDir(machineFolder).filePath(QStringLiteral("agent/secrets"));
}

bool WriteAgentEndpoint(const QString &file, const AgentEndpoint &endpoint, QString *error)
{
    QJsonObject o;
    o[QStringLiteral("machine")] = endpoint.machine;
    o[QStringLiteral("address")] = endpoint.address;
    o[QStringLiteral("port")] = int(endpoint.port);
    o[QStringLiteral("pid")] = double(endpoint.pid);
    o[QStringLiteral("fingerprint")] = endpoint.fingerprint;
    // The PEM bytes go in as Latin-1 text, and reading turns them back with toLatin1.
    o[QStringLiteral("certificate")] = QString::fromLatin1(endpoint.certificatePem);
    if (!QDir().mkpath(QFileInfo(file).path())) {
        *error = QStringLiteral("Could not create the folder of %1").arg(file);
        return false;
    }
    QSaveFile out(file);
    // commit replaces the file only when every write before it succeeded.
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(o).toJson()) < 0 || !out.commit()) {
        *error = QStringLiteral("Could not write %1: %2").arg(file, out.errorString());
        return false;
    }
    return true;
}

bool ReadAgentEndpoint(const QString &file, AgentEndpoint &endpoint, QString *error)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The agent's endpoint file %1 cannot be read (%2): is the agent running?")
                     .arg(file, in.errorString());
        return false;
    }
    QJsonParseError parseError;
    // At most 64 KiB are read; a longer file is cut off, fails to parse and is reported as not a
    // JSON object.
    const QJsonDocument doc = QJsonDocument::fromJson(in.read(64 * 1024), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("The agent's endpoint file %1 is not a JSON object").arg(file);
        return false;
    }
    const QJsonObject o = doc.object();
    endpoint.machine = o.value(QStringLiteral("machine")).toString();
    endpoint.address = o.value(QStringLiteral("address")).toString();
    // A missing or non-numeric port reads as 0 and is refused below, as is anything above 65535.
    const int port = o.value(QStringLiteral("port")).toInt(0);
    endpoint.pid = qint64(o.value(QStringLiteral("pid")).toDouble(0));
    endpoint.fingerprint = o.value(QStringLiteral("fingerprint")).toString();
    endpoint.certificatePem = o.value(QStringLiteral("certificate")).toString().toLatin1();
    if (endpoint.address.isEmpty() || port <= 0 || port > 65535) {
        *error = QStringLiteral("The agent's endpoint file %1 names no address and port").arg(file);
        return false;
    }
    endpoint.port = std::uint16_t(port);
    if (endpoint.fingerprint.isEmpty() ||
        CertificateFingerprint(endpoint.certificatePem) != endpoint.fingerprint) {
        *error = QStringLiteral("The agent's endpoint file %1 holds a certificate that does not match its "
                                "fingerprint")
                     .arg(file);
        return false;
    }
    return true;
}

} // namespace quorvex::agent
