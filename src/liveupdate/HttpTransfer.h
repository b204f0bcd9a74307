// The two transfers of the updater, over libcurl: the version information file into memory, and
// the package into a file, resumed where an earlier download stopped.
//
// The connection settings become libcurl's options: the HTTP user and password (any method the
// server offers), and the proxy: pre-configured is libcurl's own rule (the http_proxy,
// https_proxy and no_proxy variables of the environment), direct sets no proxy at all, and
// through a proxy names the server and port with the bypass list (entries separated by ';' or
// ','). Only http and https are spoken, redirects included; https certificates are checked
// against the system's CA store (or caFile).
//
// A transfer never takes more than it was told to expect: a body longer than the limit is cut
// off and reported as TooLarge, so an endless answer cannot fill the disk.
//
// Thread safety: each call is independent and blocks until its transfer ends; run them off the
// GUI thread. The progress callback runs on the calling thread.
#pragma once

#include "liveupdate/LiveUpdateSettings.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace quorvex::liveupdate {

enum class TransferFailure {
    None,
    HostUnreachable, // no connection to the server (or the proxy) could be made
    NotFound,        // the server answered, but not with the file (an HTTP error status but a refused login)
    ConnectionLost,  // the connection broke or went silent during the transfer
    TooLarge,        // more bytes came than expected
    // (a transfer that ends normally with another size than expected is Other)
    Cancelled, // the progress callback asked to stop
    Other,     // anything else: TLS, a refused login, a bad address…
};

struct TransferResult
{
    TransferFailure failure = TransferFailure::None;
    QString message; // what went wrong, for a person
    long httpStatus = 0;
};

struct TransferOptions
{
    QString caFile; // empty: the system's CA store
    long connectTimeoutMs = 10000;
    long stallSeconds = 30; // silence that counts as a lost connection
};

// Fetches url into body, at most maxBytes.
TransferResult fetchToMemory(const QString &url, const TConnectionSettings &connection, qint64 maxBytes,
                             QByteArray &body, const TransferOptions &options = {});

// Downloads url into file, which ends with exactly expectedSize bytes on success. A shorter file
// left there by an earlier attempt is resumed with a range request (started over when the server
// ignores the range); a longer one is started over. progress(done, total) is told as bytes come
// and returns false to cancel.
TransferResult downloadToFile(const QString &url, const TConnectionSettings &connection, const QString &file,
                              qint64 expectedSize, const std::function<bool(qint64, qint64)> &progress,
                              const TransferOptions &options = {});

} // namespace quorvex::liveupdate
