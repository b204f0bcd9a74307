// The alert mail sender: one message with at most one file attached, sent over SMTP with libcurl.
//
// The message has a sender, one recipient, an optional reply-to, a subject, optional body lines,
// the highest priority and the file as a MIME attachment. With authentication the password goes
// only over an encrypted link when the server offers one: STARTTLS whenever the server announces
// it on a plain port, implicit TLS on port 465. The server's certificate is checked against the
// system's CA store (or the settings' CA file); a failed check ends the mailing, it never falls
// back to plain text. Credentials sent over a link without TLS write a warning line to the log.
// A sender, recipient, name or subject holding a line break is refused before anything is sent.
//
// Failures return false with the reason recorded as the error record's text (code 0xE0020001).
//
// Thread safety: SendMail may run on any thread, several at once; it blocks for the whole SMTP
// exchange (at most the connect time-out to reach the server and finish its greeting).
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace quorvex::alerts {

struct TMailSettings
{
    // Told of each step of the exchange ("Connecting", "Sending", ...); may be empty.
    std::function<void(const QString &status)> OnStatus;
    bool UseAuthentication = false;
    QString UserName;    // at most 255 characters
    QString Password;    // at most 255 characters
    quint16 Port = 0;    // 0: 25
    quint16 TimeOut = 0; // seconds to connect, 0: 5
    // The certificates the server's is checked against; empty: the system's CA store.
    QString CaFile;
};

inline constexpr quint16 kDefaultSmtpPort = 25;
inline constexpr quint16 kDefaultSmtpTimeOut = 5;
inline constexpr quint16 kImplicitTlsPort = 465;

// What a mailing to a host with those settings asks of libcurl (settings may be null).
struct SmtpPlan
{
    QString url;           // "smtp://host:25" or "smtps://host:465"
    long connectTimeoutMs; // the settings' TimeOut (or 5) in milliseconds
    bool implicitTls;      // port 465
    bool authenticate;     // LOGIN with the user name and password
};
SmtpPlan planSmtp(const QString &host, const TMailSettings *settings);

bool SendMail(const QString &host, const QString &senderName, const QString &senderAddress,
              const TMailSettings *settings, const QString &attachmentFile, const QStringList *bodyLines,
              const QString &subject, const QString &recipientAddress, const QString &recipientName,
              const QString &replyToAddress, const QString &replyToName);

// SendMail without sender, recipient and reply-to names.
bool SendMailTo(const QString &host, const QString &senderAddress, const QString &replyToAddress,
                const TMailSettings *settings, const QString &attachmentFile, const QStringList *bodyLines,
                const QString &subject, const QString &recipientAddress);

} // namespace quorvex::alerts
