// The agent's TLS identity: a key pair and a self-signed certificate made at the agent's first
// start and kept in the secret store, and the fingerprint by which a client pins it.
//
// Threads: plain functions, callable from any thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace quorvex::agent {

// The name the agent's certificate is issued to; clients check the server against it.
inline constexpr char kAgentTlsHostName[] = "quorvex-agent";

struct AgentTlsIdentity
{
    QByteArray privateKeyPem;
    QByteArray certificatePem;
};

// A new P-256 key and a self-signed certificate for kAgentTlsHostName, valid for 20 years. False
// with *error on an OpenSSL failure.
bool CreateAgentTlsIdentity(const QString &machineName, AgentTlsIdentity &identity, QString *error);

// "SHA256:" and the upper-case hex of the SHA-256 of the certificate's DER form, the bytes in
// pairs separated by ':'; empty when the PEM text holds no certificate.
QString CertificateFingerprint(const QByteArray &certificatePem);

// Whether two secrets are equal, taking the same time wherever they differ.
bool SecretsEqual(const QByteArray &a, const QByteArray &b);

} // namespace quorvex::agent

namespace quorvex::agent {

// The names the agent's secrets have in the secret store, per computer served: the secret
// clients must show (placed by deployment), and the TLS key and certificate the agent keeps.
QString AgentSecretName(const QString &machineName);
QString AgentTlsKeyName(const QString &machineName);
QString AgentTlsCertificateName(const QString &machineName);

} // namespace quorvex::agent
