// The alert mail against a real mail server on loopback (aiosmtpd): what arrives (headers, the
// attachment of each kind as a zip holding the right file), LOGIN over a plain link and over
// STARTTLS with a certificate of a test CA, the failures (wrong password, unknown host, refused,
// silent and dropping servers, an unchecked certificate, line breaks), the files left behind,
// and what the end of a scan and the catalog deletions do with alert catalogs.
#include "AlertFixture.h"
#include "SmtpServer.h"

#include "alerts/AlertCatalogs.h"
#include "alerts/AlertMail.h"
#include "alerts/SMTPMailZul.h"
#include "foundation/LogZul.h"
#include "foundation/ZulLog.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvex;
using alerttest::SmtpServer;

namespace {

// Converts to std::string so gtest can print the value when a check fails.
std::string s(const QString &text)
{
    return text.toStdString();
}

// The received message as Python's email parser reads it.
QJsonObject parts(const QByteArray &raw)
{
    // Writes the raw message to a file and runs mail_parts.py on it with python3, then parses its
    // JSON output. If the script fails or exceeds 30 s, the result is an empty object and the
    // field checks fail.
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("mail.eml")));
    file.open(QIODevice::WriteOnly);
    file.write(raw);
    file.close();
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {alerttest::sourceDir() + QStringLiteral("/mail_parts.py"), file.fileName()});
    p.waitForFinished(30000);
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Authenticates as "alerts" with a 5-second timeout. "secret" is the password the plain server
// accepts in these tests, and "wrong" is refused.
alerts::TMailSettings login(quint16 port, const QString &password = QStringLiteral("secret"))
{
    alerts::TMailSettings settings;
    settings.UseAuthentication = true;
    settings.UserName = QStringLiteral("alerts");
    settings.Password = password;
    settings.Port = port;
    settings.TimeOut = 5;
    return settings;
}

// Returns an empty string when the log file cannot be opened.
QString logText()
{
    QFile log(ZulLog().FileName());
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

// Sends from a fixed sender, with an empty third argument and a null sixth; only the attachment,
// subject, recipient and host vary.
bool send(const alerts::TMailSettings &settings, const QString &attachment = {},
          const QString &subject = QString::fromLatin1(alerts::kAlertMailSubject),
          const QString &recipient = QStringLiteral("admin@corp.example"),
          const QString &host = QStringLiteral("127.0.0.1"))
{
    return alerts::SendMailTo(host, QStringLiteral("quorvex@corp.example"), QString(), &settings, attachment,
                              nullptr, subject, recipient);
}

// A loopback port nobody listens on any more.
quint16 closedPort()
{
    // Binding to port 0 on loopback lets the kernel pick a free port, which is read back and
    // closed, so connecting to it is refused. It returns 0 when bind or getsockname fails, and the
    // caller asserts against that.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

TEST(SmtpPlan, PortZeroIs25AndTimeOutZeroIsFiveSeconds)
{
    // Each case gives port, timeout, expected URL and connect timeout. Port 0 becomes 25, timeout
    // 0 becomes 5000 ms, timeout 2 becomes 2000 ms, and port 465 uses the smtps scheme.
    struct Case
    {
        quint16 port, timeOut;
        const char *url;
        long ms;
    } cases[] = {{0, 0, "smtp://mail.corp:25", 5000},
                 {2525, 2, "smtp://mail.corp:2525", 2000},
                 {465, 0, "smtps://mail.corp:465", 5000}};
    for (const Case &c : cases) {
        alerts::TMailSettings settings;
        settings.Port = c.port;
        settings.TimeOut = c.timeOut;
        const alerts::SmtpPlan plan = alerts::planSmtp(QStringLiteral("mail.corp"), &settings);
        EXPECT_EQ(s(plan.url), c.url);
        EXPECT_EQ(plan.connectTimeoutMs, c.ms);
    }
    // With no settings at all, the plan uses smtp on port 25.
    EXPECT_EQ(s(alerts::planSmtp(QStringLiteral("mail.corp"), nullptr).url), "smtp://mail.corp:25");
}

TEST(SmtpMail, LoginOverAPlainLinkDeliversTheMessageAndWarnsInTheLog)
{
    SmtpServer server(QStringLiteral("plain"));
    ASSERT_TRUE(server.isRunning());
    QTemporaryDir dir;
    // The 3000 bytes are not a real zip; the test checks only that the attachment arrives with its
    // name and exact size.
    QFile zip(dir.filePath(QStringLiteral("Alerts.zip")));
    ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
    zip.write(QByteArray(3000, 'z'));
    zip.close();
    ASSERT_TRUE(send(login(server.port()), zip.fileName())) << s(ThreadLastErrorText());

    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1);
    // The envelope is what the server recorded: the login name, whether TLS was on, and MAIL FROM.
    EXPECT_EQ(s(messages[0].envelope[QStringLiteral("login")].toString()), "alerts");
    EXPECT_FALSE(messages[0].envelope[QStringLiteral("tls")].toBool());
    EXPECT_EQ(s(messages[0].envelope[QStringLiteral("mail_from")].toString()), "quorvex@corp.example");
    const QJsonObject mail = parts(messages[0].raw);
    EXPECT_EQ(s(mail[QStringLiteral("Subject")].toString()), "New Alert Events");
    EXPECT_EQ(s(mail[QStringLiteral("From")].toString()), "quorvex@corp.example");
    EXPECT_EQ(s(mail[QStringLiteral("To")].toString()), "admin@corp.example");
    EXPECT_TRUE(mail[QStringLiteral("X-Priority")].toString().startsWith(u'1'));
    const QJsonArray attachments = mail[QStringLiteral("attachments")].toArray();
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(s(attachments[0][QStringLiteral("name")].toString()), "Alerts.zip");
    EXPECT_EQ(attachments[0][QStringLiteral("size")].toInt(), 3000);
    EXPECT_TRUE(logText().contains(QStringLiteral("went to 127.0.0.1 unencrypted")));
}

TEST(SmtpMail, StartTlsIsUsedAndAnUncheckedCertificateStopsTheMail)
{
    QTemporaryDir dir;
    const alerttest::TestCa ca = alerttest::makeTestCa(dir.path());
    ASSERT_TRUE(ca.error.isEmpty()) << s(ca.error);
    SmtpServer server(QStringLiteral("starttls"), &ca);
    ASSERT_TRUE(server.isRunning());

    // The test CA is not among the system's: the password never goes.
    EXPECT_FALSE(send(login(server.port())));
    EXPECT_EQ(LastErrorCode(), ZUL_ERROR_TEXT);
    EXPECT_TRUE(ThreadLastErrorText().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << s(ThreadLastErrorText());
    EXPECT_TRUE(server.messages().isEmpty());

    alerts::TMailSettings settings = login(server.port());
    settings.CaFile = ca.caFile;
    const QString before = logText();
    ASSERT_TRUE(send(settings)) << s(ThreadLastErrorText());
    const auto messages = server.messages();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].envelope[QStringLiteral("tls")].toBool());
    EXPECT_EQ(s(messages[0].envelope[QStringLiteral("login")].toString()), "alerts");
    // An unchanged count of "unencrypted" in the log shows that a TLS mail adds no warning.
    EXPECT_EQ(logText().count(QStringLiteral("unencrypted")), before.count(QStringLiteral("unencrypted")));
}

TEST(SmtpMail, EachFailureIsRecordedWithItsReason)
{
    SmtpServer plain(QStringLiteral("plain"));
    SmtpServer silent(QStringLiteral("silent"));
    SmtpServer drop(QStringLiteral("drop"));
    ASSERT_TRUE(plain.isRunning() && silent.isRunning() && drop.isRunning());
    const quint16 refusedPort = closedPort();
    ASSERT_NE(refusedPort, 0);

    struct Case
    {
        const char *what;
        QString host;
        alerts::TMailSettings settings;
        QString reason;
    };
    // A 1-second timeout lets the silent-server case end quickly.
    alerts::TMailSettings quick = login(silent.port());
    quick.TimeOut = 1;
    // Each reason is searched for case-insensitively in the error text; for the dropped link it is
    // the host address.
    const Case cases[] = {
        {"wrong password", QStringLiteral("127.0.0.1"), login(plain.port(), QStringLiteral("wrong")),
         QStringLiteral("Login denied")},
        {"unknown host", QStringLiteral("no-such-host.invalid"), login(25), QStringLiteral("resolve")},
        {"refused", QStringLiteral("127.0.0.1"), login(refusedPort), QStringLiteral("connect")},
        {"silent server", QStringLiteral("127.0.0.1"), quick, QStringLiteral("imeout")},
        {"dropped link", QStringLiteral("127.0.0.1"), login(drop.port()), QStringLiteral("127.0.0.1")},
    };
    for (const Case &c : cases) {
        // Resets the thread's last error, so a case cannot pass on the text left by the previous
        // one.
        RecordErrorText(QStringLiteral("before"), false);
        EXPECT_FALSE(alerts::SendMailTo(c.host, QStringLiteral("quorvex@corp.example"), QString(),
                                        &c.settings, QString(), nullptr, QStringLiteral("New Alert Events"),
                                        QStringLiteral("admin@corp.example")))
            << c.what;
        EXPECT_EQ(ThreadLastErrorRecord().code, ZUL_ERROR_TEXT) << c.what;
        EXPECT_TRUE(ThreadLastErrorText().contains(c.reason, Qt::CaseInsensitive))
            << c.what << ": " << s(ThreadLastErrorText());
    }
    // The wrong-password case reached the plain server, yet nothing was delivered.
    EXPECT_TRUE(plain.messages().isEmpty());
}

TEST(SmtpMail, LineBreaksInHeadersAreRefusedBeforeAnythingIsSent)
{
    SmtpServer server(QStringLiteral("plain"));
    ASSERT_TRUE(server.isRunning());
    const alerts::TMailSettings settings = login(server.port());
    // Each header field is checked on its own, and the error text names the one refused: subject,
    // recipient, sender.
    EXPECT_FALSE(send(settings, {}, QStringLiteral("Alerts\r\nBcc: other@evil.example")));
    EXPECT_TRUE(ThreadLastErrorText().contains(QStringLiteral("subject"))) << s(ThreadLastErrorText());
    EXPECT_FALSE(send(settings, {}, QStringLiteral("x"), QStringLiteral("admin@corp.example\nBcc: x@y")));
    EXPECT_TRUE(ThreadLastErrorText().contains(QStringLiteral("recipient"))) << s(ThreadLastErrorText());
    EXPECT_FALSE(alerts::SendMailTo(QStringLiteral("127.0.0.1"), QStringLiteral("a@b\r\nX: y"), QString(),
                                    &settings, QString(), nullptr, QStringLiteral("x"),
                                    QStringLiteral("admin@corp.example")));
    EXPECT_TRUE(ThreadLastErrorText().contains(QStringLiteral("sender"))) << s(ThreadLastErrorText());
    EXPECT_TRUE(server.messages().isEmpty());
}

// Each test gets its own plain server and a database holding catalog 3 with 4 hits.
class AlertMail : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.isRunning());
        m_db.addCatalog(3, 4);
    }
    QList<SmtpServer::Message> mails() const { return m_server.messages(); }
    QString archive() const { return m_db.home() + QStringLiteral("/Alerts.zip"); }

    SmtpServer m_server{QStringLiteral("plain")};
    alerttest::AlertDatabase m_db;
};

TEST_F(AlertMail, EachAttachmentKindArrivesAsAZipHoldingItsFile)
{
    // The index is the attachment kind; kind 0 sends no attachment, so it has no file.
    const QStringList files = {QString(),
                               QStringLiteral("Alerts.txt"),
                               QStringLiteral("Alerts.pdf"),
                               QStringLiteral("Alerts.html"),
                               QStringLiteral("Alerts.rtf"),
                               QStringLiteral("Alerts.jpeg"),
                               QStringLiteral("Alerts.xml"),
                               QStringLiteral("Alerts.xlsx")};
    // Each kind sends one mail, so after kind k the server holds k + 1 messages.
    for (int kind = 0; kind <= 7; ++kind) {
        m_db.setMail(true, m_server.port(), kind);
        ASSERT_TRUE(alerts::MailCatalogAlerts(*m_db.session, 3)) << kind;
        const auto received = mails();
        ASSERT_EQ(received.size(), kind + 1);
        const QJsonArray attachments = parts(received.last().raw)[QStringLiteral("attachments")].toArray();
        // The archive is gone once the mail left, however it went.
        EXPECT_FALSE(QFile::exists(archive())) << kind;
        if (kind == 0) {
            EXPECT_TRUE(attachments.isEmpty());
            continue;
        }
        ASSERT_EQ(attachments.size(), 1) << kind;
        EXPECT_EQ(s(attachments[0][QStringLiteral("name")].toString()), "Alerts.zip");
        const QJsonArray inside = attachments[0][QStringLiteral("files")].toArray();
        ASSERT_EQ(inside.size(), 1) << kind; // four events: one JPEG page
        EXPECT_EQ(s(inside[0].toString()), s(files[kind]));
        // The file inside must be larger than 100 bytes.
        EXPECT_GT(attachments[0][QStringLiteral("sizes")].toArray()[0].toInt(), 100) << kind;
        // The attachment folder keeps the file until the next mailing.
        EXPECT_TRUE(QFile::exists(m_db.home() + QStringLiteral("/Attachments/") + files[kind])) << kind;
    }
}

TEST_F(AlertMail, TheMailOffSendsNothing)
{
    m_db.setMail(false, m_server.port(), 2);
    // With the mail off, the call returns false, sends nothing and leaves no archive.
    EXPECT_FALSE(alerts::MailCatalogAlerts(*m_db.session, 3));
    EXPECT_TRUE(mails().isEmpty());
    EXPECT_FALSE(QFile::exists(archive()));
}

TEST_F(AlertMail, FailuresLeaveTheAlertsAndNoArchive)
{
    // A wrong password: "Unable to send the email" with the server's reason; the archive goes.
    m_db.setMail(true, m_server.port(), 1, true, QStringLiteral("wrong"));
    // The failure is thrown, not returned. The message is fixed, and Context1 carries the server's
    // reason.
    try {
        alerts::MailCatalogAlerts(*m_db.session, 3);
        ADD_FAILURE() << "mailed with a wrong password";
    } catch (const EErrorMessageException &e) {
        EXPECT_EQ(s(e.message()), "Unable to send the email");
        EXPECT_TRUE(e.Context1().contains(QStringLiteral("Login denied"))) << s(e.Context1());
    }
    EXPECT_FALSE(QFile::exists(archive()));

    // An attachment folder that cannot be made (a file has its name): said, nothing sent.
    m_db.setMail(true, m_server.port(), 1);
    // A plain file named Attachments stops the folder from being made.
    QDir(m_db.home() + QStringLiteral("/Attachments")).removeRecursively();
    QFile blocker(m_db.home() + QStringLiteral("/Attachments"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        alerts::MailCatalogAlerts(*m_db.session, 3);
        ADD_FAILURE() << "mailed without its attachment";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Attachments"))) << s(e.message());
    }
    EXPECT_TRUE(mails().isEmpty());
    // After both failures, catalog 3 still has its 4 hits and remains the only catalog.
    EXPECT_EQ(m_db.count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 3")), 4);
    EXPECT_EQ(m_db.count(QStringLiteral("SELECT COUNT(*) FROM AlertCatalog")), 1);
}

TEST(AlertCatalogs, EndOfScanKeepsOnlyCatalogsWithHitsAndDeletionsTakeTheirHits)
{
    alerttest::AlertDatabase db;
    // The second argument is the hit count: catalogs 0 and 5 have none, 6 has 2 and 7 has 3, which
    // makes 5 events.
    db.addCatalog(0, 0, QStringLiteral("Manual Event Retrieval"));
    db.addCatalog(5, 0);
    db.addCatalog(6, 2);
    db.addCatalog(7, 3);
    const auto catalogs = [&db] { return db.count(QStringLiteral("SELECT COUNT(*) FROM AlertCatalog")); };

    // A run that ended in an error leaves its catalog alone, even without hits.
    alerts::EndOfScanPlan plan = alerts::EndOfScan(*db.session, 5, QStringLiteral("The network went away"));
    EXPECT_FALSE(plan.mail || plan.display);
    EXPECT_EQ(catalogs(), 4);
    // No hits: the catalog goes, the manual one too.
    for (int id : {0, 5}) {
        // Removing 0 and 5 leaves 6 and 7.
        plan = alerts::EndOfScan(*db.session, id, QString());
        EXPECT_FALSE(plan.mail || plan.display) << id;
    }
    EXPECT_EQ(catalogs(), 2);
    // Hits: kept; mail and display as the settings say (a new settings row: display only).
    plan = alerts::EndOfScan(*db.session, 6, QString());
    EXPECT_EQ(plan.catalogId, 6);
    EXPECT_FALSE(plan.mail);
    EXPECT_TRUE(plan.display);
    // Mail is turned on with attachment kind 0 and display off, so the plan flips both flags.
    db.setMail(true, 25, 0);
    db.session->ExecSQL(QStringLiteral("UPDATE Options SET DisplayNewAlerts = 0"));
    db.session->tbOptions().close();
    db.session->tbOptions().open();
    plan = alerts::EndOfScan(*db.session, 6, QString());
    EXPECT_TRUE(plan.mail);
    EXPECT_FALSE(plan.display);
    EXPECT_EQ(catalogs(), 2);

    // Returns true when the catalog was deleted and false on the second call, once it is gone.
    EXPECT_TRUE(alerts::DeleteAlertCatalogWithHits(*db.session, 6));
    EXPECT_FALSE(alerts::DeleteAlertCatalogWithHits(*db.session, 6));
    EXPECT_EQ(db.count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 6")), 0);
    EXPECT_EQ(db.count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts WHERE AlertCatalogID = 7")), 3);
    // A catalog whose hits went another way is removed as empty; the others stay.
    db.addCatalog(8, 1);
    db.session->ExecSQL(QStringLiteral("DELETE FROM EventAlerts WHERE AlertCatalogID = 8"));
    EXPECT_EQ(alerts::RemoveEmptyAlertCatalogs(*db.session), 1);
    EXPECT_EQ(catalogs(), 1);
    EXPECT_EQ(alerts::DeleteAllAlertCatalogs(*db.session), 1);
    EXPECT_EQ(db.count(QStringLiteral("SELECT COUNT(*) FROM EventAlerts")), 0);
    // The events themselves stay: only the hits go.
    EXPECT_EQ(db.count(QStringLiteral("SELECT COUNT(*) FROM Events")), 6);
}

} // namespace

int main(int argc, char **argv)
{
    // Set before QGuiApplication is built, so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // the report attachments lay out text
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
