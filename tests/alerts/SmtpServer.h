// A mail server on loopback for the alert mail tests: tests/alerts/smtp_server.py run by Debian's
// /usr/bin/python3 (aiosmtpd) on a free port, plain with AUTH LOGIN required, with STARTTLS and a
// certificate of a test CA made with openssl at test time, silent, or dropping the link in the
// middle of a message. Received messages are read back from its folder.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

namespace alerttest {

inline QString sourceDir()
{
    return QStringLiteral(QUORVEX_ALERT_TEST_DIR);
}

// A CA and a certificate for 127.0.0.1 and localhost signed by it, made in the folder.
struct TestCa
{
    QString caFile;
    QString certFile;
    QString keyFile;
    QString error;
};

inline bool runOpenssl(const QString &dir, const QStringList &args, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(args.join(u' '), QString::fromLocal8Bit(p.readAllStandardError()));
        return false;
    }
    return true;
}

inline TestCa makeTestCa(const QString &dir)
{
    TestCa ca;
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (ext.open(QIODevice::WriteOnly))
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
    ext.close();
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
         "-subj", "/CN=Quorvane Test CA"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj",
         "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
         "server.pem", "-days", "2", "-extfile", "server.ext"},
    };
    for (const QStringList &step : steps)
        if (!runOpenssl(dir, step, &ca.error))
            return ca;
    ca.caFile = dir + QStringLiteral("/ca.pem");
    ca.certFile = dir + QStringLiteral("/server.pem");
    ca.keyFile = dir + QStringLiteral("/server.key");
    return ca;
}

class SmtpServer
{
public:
    // mode: plain, starttls (needs the CA), silent, drop.
    explicit SmtpServer(const QString &mode, const TestCa *ca = nullptr,
                        const QString &user = QStringLiteral("alerts"),
                        const QString &password = QStringLiteral("secret"))
    {
        QStringList args = {sourceDir() + QStringLiteral("/smtp_server.py"),
                            QStringLiteral("--out"),
                            m_out.path(),
                            QStringLiteral("--mode"),
                            mode,
                            QStringLiteral("--user"),
                            user,
                            QStringLiteral("--password"),
                            password};
        if (ca)
            args << QStringLiteral("--cert") << ca->certFile << QStringLiteral("--key") << ca->keyFile;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), args);
        while (m_process.state() != QProcess::NotRunning && !m_process.canReadLine())
            m_process.waitForReadyRead(30000);
        const QByteArray line = m_process.readLine().trimmed();
        if (line.startsWith("PORT "))
            m_port = line.mid(5).toUShort();
    }
    ~SmtpServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    SmtpServer(const SmtpServer &) = delete;
    SmtpServer &operator=(const SmtpServer &) = delete;

    quint16 port() const { return m_port; }
    bool isRunning() const { return m_port != 0; }

    // The messages received so far, in order: the raw message and its envelope.
    struct Message
    {
        QByteArray raw;
        QJsonObject envelope;
    };
    QList<Message> messages() const
    {
        QList<Message> list;
        for (int n = 1;; ++n) {
            QFile eml(m_out.filePath(QStringLiteral("%1.eml").arg(n)));
            QFile json(m_out.filePath(QStringLiteral("%1.json").arg(n)));
            if (!eml.open(QIODevice::ReadOnly) || !json.open(QIODevice::ReadOnly))
                return list;
            list.append({eml.readAll(), QJsonDocument::fromJson(json.readAll()).object()});
        }
    }

private:
    QTemporaryDir m_out;
    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace alerttest
