// Where a running agent can be reached: the endpoint file it writes under its computer's folder
// of the network folder (machines/<NAME>/agent/endpoint.json), which deployment and the client
// read. It names the address, the port, the agent's process id and its TLS certificate with the
// certificate's fingerprint, which the client pins.
//
// The file is written atomically (a new file renamed over the old) and removed by the agent when
// it stops. Threads: plain functions, callable from any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace quorvex::agent {

struct AgentEndpoint
{
    QString machine;
    QString address;
    std::uint16_t port = 0;
    qint64 pid = 0;
    QString fingerprint; // CertificateFingerprint(certificatePem)
    QByteArray certificatePem;
};

// machines/<NAME>/agent/endpoint.json of a computer's folder.
QString AgentEndpointFile(const QString &machineFolder);
// machines/<NAME>/agent/secrets: the computer's own secret store (an encrypted file store), where
// deployment places the per-installation secret for the agent of that computer alone.
QString AgentMachineSecretFolder(const QString &machineFolder);

bool WriteAgentEndpoint(const QString &file, const AgentEndpoint &endpoint, QString *error);
// False with *error naming the file and the problem: missing, not JSON, a field missing, or a
// fingerprint that is not the certificate's.
bool ReadAgentEndpoint(const QString &file, AgentEndpoint &endpoint, QString *error);

} // namespace quorvex::agent
