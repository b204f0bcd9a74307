/*
 * Performs the HTTP(S) transfers of the live update with libcurl: fetching a small file into
 * memory and downloading a package to disk with resume. Both build an easy handle through
 * configure(), which applies the connection and proxy settings, install their own write callback
 * and turn the curl result into a TransferResult through finish() and classify(). The write
 * callbacks stop a transfer by returning 0 and record why in their sink, and the callers check
 * those flags before finish(), because curl itself reports only a write error. Messages show
 * addresses without user info.
 */
#include "liveupdate/HttpTransfer.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quorvex::liveupdate {

namespace {

// curl_global_init is run once per process, whichever thread calls first, before any handle is
// made.
void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Keeps the option texts alive as long as the handle uses them, and wipes the password.
struct CurlTexts
{
    // Each text is stored in this object, which the caller keeps on its stack beside the handle
    // until the transfer ends; the destructor overwrites the password bytes with zeros.
    QByteArray url, user, password, proxy, noProxy, caFile;
    ~CurlTexts() { password.fill('\0'); }
};

// Drops the user name and password from an address before it is placed in a message or log.
QString safeUrl(const QString &url)
{
    return QUrl(url).toString(QUrl::RemoveUserInfo);
}

// Applies the settings shared by both transfers; errorBuffer must stay valid until
// curl_easy_perform returns, since curl writes its detail text there.
void configure(CURL *c, const QString &url, const TConnectionSettings &connection,
               const TransferOptions &options, CurlTexts &texts, char *errorBuffer)
{
    texts.url = url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, texts.url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps curl from using signals for timeouts, so transfers may run on a worker thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Both the first request and every redirect are limited to http and https, with at most five
    // redirects.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    // Makes an HTTP status of 400 or above end the transfer as CURLE_HTTP_RETURNED_ERROR instead
    // of delivering the error page as data.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    // Less than 1 byte per second for stallSeconds ends the transfer with a timeout, which
    // finish() treats as a lost connection once data has arrived.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stallSeconds);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without a CA file curl uses its built-in certificate store; peer and host checks are on in
    // either case.
    if (!options.caFile.isEmpty()) {
        texts.caFile = QFile::encodeName(options.caFile);
        curl_easy_setopt(c, CURLOPT_CAINFO, texts.caFile.constData());
    }
    if (!connection.HttpUsername.isEmpty()) {
        texts.user = connection.HttpUsername.toUtf8();
        texts.password = connection.HttpPassword.toUtf8();
        curl_easy_setopt(c, CURLOPT_USERNAME, texts.user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, texts.password.constData());
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));
        // Only the server first named gets the credentials, not one a redirect leads to.
        curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }
    // atPreconfig leaves the proxy unset, so curl's environment handling applies.
    switch (connection.ProxyAccess) {
    case ProxyAccessType::atPreconfig:
        break; // libcurl reads the proxy variables of the environment
    case ProxyAccessType::atDirect:
        // An empty proxy string makes curl connect directly even when proxy variables are set in
        // the environment.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
        break;
    case ProxyAccessType::atUseProxy:
        texts.proxy = connection.ProxyServer.trimmed().toUtf8();
        curl_easy_setopt(c, CURLOPT_PROXY, texts.proxy.constData());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, long(connection.ProxyPort));
        QString bypass = connection.ProxyByPass;
        // curl's no-proxy list is comma-separated, so semicolon-separated bypass entries are
        // converted, e.g. "a.lan;b.lan" becomes "a.lan,b.lan".
        bypass.replace(u';', u',');
        texts.noProxy = bypass.toUtf8();
        curl_easy_setopt(c, CURLOPT_NOPROXY, texts.noProxy.constData());
        break;
    }
}

TransferFailure classify(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return TransferFailure::None;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return TransferFailure::HostUnreachable;
    // Every HTTP error status arrives here because of CURLOPT_FAILONERROR; finish() splits off the
    // login refusals.
    case CURLE_HTTP_RETURNED_ERROR:
        return TransferFailure::NotFound;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return TransferFailure::ConnectionLost;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransferFailure::Cancelled;
    default:
        return TransferFailure::Other;
    }
}

// Reads the HTTP status even on success, then classifies the curl code and builds a message only
// for failures.
TransferResult finish(CURL *c, CURLcode code, const char *errorBuffer, const QString &url)
{
    TransferResult result;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // A connection that never came up times out before anything is received.
    if (code == CURLE_OPERATION_TIMEDOUT) {
        curl_off_t received = 0;
        curl_easy_getinfo(c, CURLINFO_SIZE_DOWNLOAD_T, &received);
        // No status and no bytes received means the connection itself never came up, so the
        // timeout is reported as HostUnreachable rather than ConnectionLost.
        if (result.httpStatus == 0 && received == 0)
            code = CURLE_COULDNT_CONNECT;
    }
    result.failure = classify(code);
    if (result.failure == TransferFailure::None)
        return result;
    // A 401 or 407 is a refused login, not a missing file, so it becomes Other with a hint to the
    // connection settings.
    if (result.failure == TransferFailure::NotFound &&
        (result.httpStatus == 401 || result.httpStatus == 407)) {
        result.failure = TransferFailure::Other;
        result.message =
            QStringLiteral("%1 refused the login (HTTP %2): check the HTTP user name and password (or "
                           "the proxy) in the Live Update connection settings.")
                .arg(safeUrl(url))
                .arg(result.httpStatus);
        return result;
    }
    // The message reads "address: curl's text (error buffer text)." and leaves out the buffer when
    // it is empty or repeats curl's text.
    QString reason = QString::fromUtf8(curl_easy_strerror(code));
    const QString detail = QString::fromUtf8(errorBuffer).trimmed();
    if (!detail.isEmpty() && detail != reason)
        reason += QStringLiteral(" (") + detail + u')';
    result.message = QStringLiteral("%1: %2.").arg(safeUrl(url), reason);
    return result;
}

// State for writeMemory: the target array, the byte limit, and whether the limit was passed.
struct MemorySink
{
    QByteArray *body;
    qint64 maxBytes;
    bool tooLarge = false;
};

size_t writeMemory(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<MemorySink *>(user);
    const size_t bytes = size * count;
    // The limit covers all bytes received so far plus this block; stopping with 0 aborts the
    // transfer before the limit is exceeded.
    if (sink->body->size() + qint64(bytes) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body->append(data, qsizetype(bytes));
    return bytes;
}

struct FileSink
{
    CURL *curl;
    QFile *file;
    qint64 expected;
    qint64 resumeFrom;
    bool checkedRange = false;
    bool tooLarge = false;
    bool writeFailed = false;
};

// Writes received bytes at the file's current position and never lets the file grow past the
// expected size.
size_t writeFile(char *data, size_t size, size_t count, void *user)
{
    auto *sink = static_cast<FileSink *>(user);
    const size_t bytes = size * count;
    // The range is checked only on the first block, when the response status is known.
    if (!sink->checkedRange) {
        sink->checkedRange = true;
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        // A server that ignores the range sends the whole package again.
        if (sink->resumeFrom > 0 && status != 206) {
            if (!sink->file->resize(0) || !sink->file->seek(0)) {
                sink->writeFailed = true;
                return 0;
            }
        }
    }
    // Uses the file position, which includes resumed bytes: with 900 bytes expected and 600
    // already on disk, a 400-byte block stops the download as too large.
    if (sink->file->pos() + qint64(bytes) > sink->expected) {
        sink->tooLarge = true;
        return 0;
    }
    if (sink->file->write(data, qint64(bytes)) != qint64(bytes)) {
        sink->writeFailed = true;
        return 0;
    }
    return bytes;
}

struct ProgressSink
{
    const std::function<bool(qint64, qint64)> *progress;
    QFile *file;
    qint64 total;
};

// Ignores curl's own counters and reports the file position against the announced size, so a
// resumed download shows its true share.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *sink = static_cast<ProgressSink *>(user);
    // An empty function never cancels; a function returning false makes curl abort, which
    // classify() maps to Cancelled.
    if (*sink->progress && !(*sink->progress)(sink->file->pos(), sink->total))
        return 1;
    return 0;
}

} // namespace

// Fetches url into body, stopping once more than maxBytes would be held.
TransferResult fetchToMemory(const QString &url, const TConnectionSettings &connection, qint64 maxBytes,
                             QByteArray &body, const TransferOptions &options)
{
    initCurl();
    // Cleared first so body never holds a previous content, even when the handle cannot be
    // created.
    body.clear();
    CurlHandle curl(curl_easy_init());
    if (!curl)
        return {TransferFailure::Other, QStringLiteral("The transfer library could not be started."), 0};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlTexts texts;
    configure(curl.get(), url, connection, options, texts, errorBuffer);
    MemorySink sink{&body, maxBytes};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &writeMemory);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl.get());
    // Checked before finish() because an aborted write otherwise appears only as a generic curl
    // write error.
    if (sink.tooLarge)
        return {TransferFailure::TooLarge,
                QStringLiteral("%1 sent more than %2 bytes, more than the file may hold.")
                    .arg(safeUrl(url))
                    .arg(maxBytes),
                0};
    return finish(curl.get(), code, errorBuffer, url);
}

// Downloads url into file, resuming from the bytes already there, until the file holds exactly
// expectedSize bytes.
TransferResult downloadToFile(const QString &url, const TConnectionSettings &connection, const QString &file,
                              qint64 expectedSize, const std::function<bool(qint64, qint64)> &progress,
                              const TransferOptions &options)
{
    initCurl();
    QFile out(file);
    // ReadWrite opens without truncating, so an earlier partial download stays in place to be
    // resumed.
    if (!out.open(QIODevice::ReadWrite))
        return {TransferFailure::Other,
                QStringLiteral("The package cannot be written to %1: %2.").arg(file, out.errorString()), 0};
    // A file already longer than the expected size cannot be a prefix of the package, so it is
    // emptied and downloaded again.
    qint64 resumeFrom = out.size();
    if (resumeFrom > expectedSize) {
        out.resize(0);
        resumeFrom = 0;
    }
    // A file already of the expected size is returned at once, without contacting the server, and
    // the caller's verification decides whether it is usable.
    if (resumeFrom == expectedSize)
        return {};
    out.seek(resumeFrom);
    CurlHandle curl(curl_easy_init());
    if (!curl)
        return {TransferFailure::Other, QStringLiteral("The transfer library could not be started."), 0};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    CurlTexts texts;
    configure(curl.get(), url, connection, options, texts, errorBuffer);
    // Asks for only the missing bytes; writeFile handles a server that ignores the request.
    if (resumeFrom > 0)
        curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE, curl_off_t(resumeFrom));
    FileSink sink{curl.get(), &out, expectedSize, resumeFrom};
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &writeFile);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &sink);
    // progress is held by pointer and must outlive the transfer, which it does as a parameter of
    // this call.
    ProgressSink progressSink{&progress, &out, expectedSize};
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &progressSink);
    curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
    const CURLcode code = curl_easy_perform(curl.get());
    // Flushed so the size checks below and later verification see all written bytes.
    out.flush();
    // The sink flags are checked before finish() for the same reason as in fetchToMemory.
    if (sink.tooLarge)
        return {TransferFailure::TooLarge,
                QStringLiteral("%1 sent more than the announced %2 bytes; the download was stopped.")
                    .arg(safeUrl(url))
                    .arg(expectedSize),
                0};
    if (sink.writeFailed)
        return {TransferFailure::Other,
                QStringLiteral("The package cannot be written to %1: %2.").arg(file, out.errorString()), 0};
    TransferResult result = finish(curl.get(), code, errorBuffer, url);
    // A transfer curl calls complete may still be shorter than announced; that is reported as
    // Other, so upgrade() deletes the file.
    if (result.failure == TransferFailure::None && out.size() != expectedSize)
        return {TransferFailure::Other,
                QStringLiteral("%1 is %2 bytes long where the version information announces %3.")
                    .arg(safeUrl(url))
                    .arg(out.size())
                    .arg(expectedSize),
                result.httpStatus};
    return result;
}

} // namespace quorvex::liveupdate
