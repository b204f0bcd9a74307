/*
 * Sends one plain-text mail to one recipient over SMTP through libcurl, with at most one file
 * attached. SendMail is the boundary: it runs send, which checks every header value and address
 * and asks planSmtp for the URL, the timeout and whether to log in. send then sets up a curl easy
 * handle with a MIME body and performs the exchange. Any failure is thrown as MailError, and
 * SendMail records its text and returns false instead. Status lines go to the settings' OnStatus
 * callback when one is given.
 */
#include "alerts/SMTPMailZul.h"

#include "foundation/LogZul.h"

#include <QFileInfo>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quorvex::alerts {

namespace {

// libcurl's global state is made once, before the first handle, on whichever thread comes first.
void initCurl()
{
    static std::once_flag once;
    // curl_global_init may not run alongside other libcurl calls, and the job may mail from a
    // worker thread, so the first caller on any thread runs it and concurrent callers wait until
    // it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
    void operator()(curl_mime *mime) const { curl_mime_free(mime); }
};

class MailError
{
public:
    explicit MailError(QString text)
        : message(std::move(text))
    {}
    QString message;
};

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

void refuseLineBreak(const QString &value, const char *what)
{
    // Each line break in the quoted value is shown as a space, so the message stays on one line.
    if (hasLineBreak(value))
        throw MailError(
            QStringLiteral("The %1 \"%2\" holds a line break, which a mail header cannot carry: "
                           "correct it in the mail settings.")
                .arg(QLatin1String(what), QString(value).replace(u'\r', u' ').replace(u'\n', u' ')));
}

// A header text as it may travel: ASCII as it is, anything else as one UTF-8 encoded word.
QByteArray headerText(const QString &text)
{
    bool ascii = true;
    // A single character outside printable ASCII, such as a tab or an accented letter, sends the
    // whole text as one base64 encoded word: "Alarm" travels as it is, "Überlauf" as
    // =?UTF-8?B?…?=.
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            ascii = false;
    if (ascii)
        return text.toLatin1();
    return "=?UTF-8?B?" + text.toUtf8().toBase64() + "?=";
}

QByteArray mailbox(const QString &name, const QString &address)
{
    const QByteArray angle = "<" + address.toUtf8() + ">";
    if (name.isEmpty())
        return angle;
    QString quoted = name;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    // The two encodings are equal only for an all-ASCII name, which is quoted with its backslashes
    // and quotes escaped, the name A "B" becoming "A \"B\"" before the address. Any other name
    // becomes an encoded word of the unescaped text.
    return (name.toLatin1() == name.toUtf8() ? "\"" + quoted.toLatin1() + "\"" : headerText(name)) + " " +
           angle;
}

void check(CURLcode code, const char *errorBuffer, const QString &host)
{
    if (code == CURLE_OK)
        return;
    QString reason = QString::fromUtf8(curl_easy_strerror(code));
    const QString detail = QString::fromUtf8(errorBuffer).trimmed();
    // The error buffer often repeats or sharpens libcurl's generic text, so it is appended in
    // parentheses only when it adds something.
    if (!detail.isEmpty() && detail != reason)
        reason += QStringLiteral(" (") + detail + u')';
    throw MailError(QStringLiteral("Sending the mail through %1 failed: %2.").arg(host, reason));
}

// Sees the commands sent (nothing else is looked at, nothing kept): notes a STARTTLS.
int watchCommands(CURL *, curl_infotype type, char *data, size_t size, void *startTls)
{
    // STARTTLS shows up as an outgoing header line; the debug callback must return 0 to let the
    // transfer go on.
    if (type == CURLINFO_HEADER_OUT && size >= 8 && qstrnicmp(data, "STARTTLS", 8) == 0)
        *static_cast<bool *>(startTls) = true;
    return 0;
}

struct Status
{
    const TMailSettings *settings;
    void operator()(const QString &text) const
    {
        if (settings && settings->OnStatus)
            settings->OnStatus(text);
    }
};

void send(const QString &host, const QString &senderName, const QString &senderAddress,
          const TMailSettings *settings, const QString &attachmentFile, const QStringList *bodyLines,
          const QString &subject, const QString &recipientAddress, const QString &recipientName,
          const QString &replyToAddress, const QString &replyToName)
{
    if (host.trimmed().isEmpty())
        throw MailError(QStringLiteral("No SMTP server is set: enter it in the mail settings."));
    if (recipientAddress.trimmed().isEmpty())
        throw MailError(QStringLiteral("No recipient is set: enter it in the mail settings."));
    // A host with a slash, an at sign, a space or a line break would change the URL built from it,
    // so it is refused before anything is set up.
    if (host.contains(u'/') || host.contains(u'@') || host.contains(u' ') || hasLineBreak(host))
        throw MailError(QStringLiteral("\"%1\" is not the name or address of an SMTP server.").arg(host));
    refuseLineBreak(senderName, "sender name");
    refuseLineBreak(senderAddress, "sender");
    refuseLineBreak(recipientAddress, "recipient");
    refuseLineBreak(recipientName, "recipient name");
    refuseLineBreak(replyToAddress, "reply-to address");
    refuseLineBreak(replyToName, "reply-to name");
    refuseLineBreak(subject, "subject");
    // The addresses are wrapped in angle brackets below, so brackets inside them would break the
    // envelope and the headers.
    for (const QString *address : {&senderAddress, &recipientAddress, &replyToAddress})
        if (address->contains(u'<') || address->contains(u'>'))
            throw MailError(QStringLiteral("\"%1\" is not a mail address: give it without angle brackets.")
                                .arg(*address));

    initCurl();
    const SmtpPlan plan = planSmtp(host, settings);
    const Status status{settings};
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw MailError(QStringLiteral("The mail library could not be started (out of memory)."));
    CURL *c = curl.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // No signals for the timeouts, which libcurl requires when it is used from several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const QByteArray url = plan.url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, plan.connectTimeoutMs);
    // A server that stops answering in the middle is given up after a minute of silence.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // TLS is used when the server offers STARTTLS; without it the exchange goes on unencrypted,
    // which the warning after the send reports.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    QByteArray caFile;
    if (settings && !settings->CaFile.isEmpty()) {
        caFile = QFile::encodeName(settings->CaFile);
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    }
    // The guard zeroes the password bytes when send returns or throws; the user name is left as it
    // is.
    QByteArray user, password;
    struct Wipe
    {
        QByteArray &bytes;
        ~Wipe() { bytes.fill('\0'); }
    } wipe{password};
    if (plan.authenticate) {
        // Both are cut to 255 characters before encoding; plan.authenticate is true only when
        // settings is not null, so the dereference holds.
        user = settings->UserName.left(255).toUtf8();
        password = settings->Password.left(255).toUtf8();
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }

    const QByteArray from = "<" + senderAddress.toUtf8() + ">";
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    std::unique_ptr<curl_slist, CurlDeleter> recipients(
        curl_slist_append(nullptr, QByteArray("<" + recipientAddress.toUtf8() + ">").constData()));
    // One envelope recipient; the list must outlive curl_easy_perform, which the unique_ptr
    // ensures by living to the end of send.
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());

    QList<QByteArray> lines;
    lines << "From: " + mailbox(senderName, senderAddress);
    lines << "To: " + mailbox(recipientName, recipientAddress);
    // A reply-to without an address would only be an empty header.
    if (!replyToAddress.isEmpty())
        lines << "Reply-To: " + mailbox(replyToName, replyToAddress);
    lines << "Subject: " + headerText(subject);
    lines << "X-Priority: 1 (Highest)"
          << "X-MSMail-Priority: High"
          << "Importance: High";
    curl_slist *rawHeaders = nullptr;
    for (const QByteArray &line : std::as_const(lines))
        rawHeaders = curl_slist_append(rawHeaders, line.constData());
    std::unique_ptr<curl_slist, CurlDeleter> headers(rawHeaders);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    std::unique_ptr<curl_mime, CurlDeleter> mime(curl_mime_init(c));
    curl_mimepart *text = curl_mime_addpart(mime.get());
    // Lines are joined with CRLF and end with one; without body lines the text part holds a lone
    // CRLF.
    const QByteArray body =
        bodyLines ? bodyLines->join(QStringLiteral("\r\n")).toUtf8() + "\r\n" : QByteArray("\r\n");
    curl_mime_data(text, body.constData(), size_t(body.size()));
    curl_mime_type(text, "text/plain; charset=UTF-8");
    curl_mime_encoder(text, "quoted-printable");
    // A missing or empty file is not an error: the mail goes without it.
    const QFileInfo attachment(attachmentFile);
    QByteArray attachmentPath, attachmentName;
    // An empty name, a path that does not exist or a path that is not a regular file adds no part
    // at all.
    if (!attachmentFile.isEmpty() && attachment.isFile()) {
        attachmentPath = QFile::encodeName(attachment.absoluteFilePath());
        attachmentName = attachment.fileName().toUtf8();
        curl_mimepart *part = curl_mime_addpart(mime.get());
        check(curl_mime_filedata(part, attachmentPath.constData()), errorBuffer, host);
        curl_mime_filename(part, attachmentName.constData());
        // A .zip suffix in any letter case is sent as application/zip, anything else as a generic
        // binary stream.
        curl_mime_type(part, attachment.suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0
                                 ? "application/zip"
                                 : "application/octet-stream");
        curl_mime_encoder(part, "base64");
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);

    // Whether the link was encrypted: implicit TLS, or a STARTTLS that the server took (a failed
    // handshake after it ends the exchange with an error).
    bool startTls = false;
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &watchCommands);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, &startTls);
    // The debug callback is only called in verbose mode, so this switches it on for watchCommands.
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

    status(QStringLiteral("Connecting to %1").arg(host));
    check(curl_easy_perform(c), errorBuffer, host);
    if (plan.authenticate) {
        // Reached only after a successful exchange: with a port other than the implicit-TLS one
        // and no STARTTLS seen, the credentials went in clear, and the log says so with the user
        // name.
        if (!plan.implicitTls && !startTls)
            WriteLogLine(TLogLevel::Info,
                         QStringLiteral("Warning: the SMTP password of %1 went to %2 unencrypted (the server "
                                        "offers no STARTTLS)")
                             .arg(settings->UserName, host));
    }
    status(QStringLiteral("Sent"));
}

} // namespace

SmtpPlan planSmtp(const QString &host, const TMailSettings *settings)
{
    // A zero or absent port or timeout falls back to the defaults, so a request clamped to 0 still
    // connects.
    const quint16 port = settings && settings->Port != 0 ? settings->Port : kDefaultSmtpPort;
    const quint16 timeOut = settings && settings->TimeOut != 0 ? settings->TimeOut : kDefaultSmtpTimeOut;
    SmtpPlan plan;
    // Only the implicit-TLS port selects the smtps scheme; every other port starts in clear and
    // may upgrade by STARTTLS.
    plan.implicitTls = port == kImplicitTlsPort;
    // An IPv6 address goes in brackets in a URL.
    const QString hostPart = host.contains(u':') ? u'[' + host + u']' : host;
    plan.url = QStringLiteral("%1://%2:%3").arg(plan.implicitTls ? "smtps" : "smtp", hostPart).arg(port);
    // Seconds to milliseconds: 30 becomes 30000, and the largest setting, 65535, still fits a
    // long.
    plan.connectTimeoutMs = long(timeOut) * 1000;
    plan.authenticate = settings && settings->UseAuthentication;
    return plan;
}

bool SendMail(const QString &host, const QString &senderName, const QString &senderAddress,
              const TMailSettings *settings, const QString &attachmentFile, const QStringList *bodyLines,
              const QString &subject, const QString &recipientAddress, const QString &recipientName,
              const QString &replyToAddress, const QString &replyToName)
{
    try {
        send(host, senderName, senderAddress, settings, attachmentFile, bodyLines, subject, recipientAddress,
             recipientName, replyToAddress, replyToName);
        return true;
    } catch (const MailError &error) {
        // Validation and libcurl failures alike end here; the text is recorded with
        // RecordErrorText instead of thrown, so the caller only sees false.
        RecordErrorText(error.message, false, ZUL_ERROR_TEXT);
    } catch (const std::exception &error) {
        RecordErrorText(QString::fromUtf8(error.what()), false, ZUL_ERROR_TEXT);
    }
    return false;
}

bool SendMailTo(const QString &host, const QString &senderAddress, const QString &replyToAddress,
                const TMailSettings *settings, const QString &attachmentFile, const QStringList *bodyLines,
                const QString &subject, const QString &recipientAddress)
{
    // Sends with no sender, recipient or reply-to display names, so the From and To headers carry
    // bare angle addresses.
    return SendMail(host, QString(), senderAddress, settings, attachmentFile, bodyLines, subject,
                    recipientAddress, QString(), replyToAddress, QString());
}

} // namespace quorvex::alerts
