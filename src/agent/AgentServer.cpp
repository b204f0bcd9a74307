/*
 * Runs the agent's RPC server on one kj event loop. AgentServer::run sets up TLS from the
 * configured key pair, opens the listening port at the loop's first idle moment, and accepts
 * connections until SIGTERM or SIGINT. Each accepted socket is wrapped in TLS, then in a
 * GuardedStream that checks the size of every incoming Cap'n Proto message before the RPC system
 * reads it. A connection's bootstrap object is a LoginImpl; only a correct secret returns a
 * FactoryImpl, whose createInstance hands out ParserImpl objects that each own a TEventLogParser.
 * A per-connection login flag, shared by LoginImpl and the deadline in serve, decides whether the
 * connection outlives the login time-out.
 */
#include "agent/AgentServer.h"

#include "agent/EventLogParser.capnp.h"
#include "agent/EventLogParserUnit.h"
#include "foundation/LogZul.h"

#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/async-unix.h>
#include <kj/compat/tls.h>
#include <kj/debug.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <utility>

namespace quorvex::agent {

namespace {

// The most records and text bytes one batch carries: well below what a client accepts in one
// message, and enough that a batch costs little more than its records.
constexpr std::uint32_t kMaxBatchRecords = 4096;
// The text limit is checked only after a row is added, so a batch can pass it by one row. With 3
// MiB messages, the first row leaves the total at 3 MiB, under the limit, so the second is still
// taken and the batch carries 6 MiB.
constexpr std::size_t kMaxBatchTextBytes = 4 * 1024 * 1024;

// Copies the UTF-8 bytes, using the reader's size rather than a terminating zero.
QString fromText(capnp::Text::Reader text)
{
    return QString::fromUtf8(text.cStr(), qsizetype(text.size()));
}

// Points into bytes without copying, so bytes must outlive the reader; the capnp setters that
// receive it copy the text into the message.
capnp::Text::Reader toText(const QByteArray &bytes)
{
    return capnp::Text::Reader(bytes.constData(), size_t(bytes.size()));
}

// Copies one parsed row into an RPC record; the single-record and batch calls both use it, so they
// send the same fields.
void fillRecord(rpc::EventRecord::Builder out, const TEventLogRow &row)
{
    out.setRecordNumber(row.RecordNumber);
    out.setGenerateDateTime(row.GeneratedDateTime);
    out.setEventId(row.EventID);
    out.setEventType(row.EventType);
    out.setEventCategory(toText(row.EventCategory));
    out.setSourceName(toText(row.SourceName));
    out.setComputerName(toText(row.ComputerName));
    out.setMsg(toText(row.Msg));
    out.setUserId(toText(row.UserSid));
}

// Describes the remote end for log lines: "host:port" for IPv4, "[host]:port" for IPv6, and "an
// unknown peer" when the address cannot be read or is of another family.
QString peerText(kj::AsyncIoStream &stream)
{
    sockaddr_storage addr{};
    kj::uint length = sizeof addr;
    try {
        // getpeername reports failure by throwing; any exception falls back to the unknown-peer
        // text.
        stream.getpeername(reinterpret_cast<sockaddr *>(&addr), &length);
    } catch (...) {
        return QStringLiteral("an unknown peer");
    }
    char host[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        // ntohs turns the port from network byte order into a plain number.
        return QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(ntohs(in->sin_port));
    }
    if (addr.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&addr);
        inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return QStringLiteral("[%1]:%2").arg(QLatin1String(host)).arg(ntohs(in6->sin6_port));
    }
    return QStringLiteral("an unknown peer");
}

QString exceptionText(const kj::Exception &e)
{
    return QString::fromUtf8(e.getDescription().cStr());
}

// The stream of one connection as the RPC system sees it: it follows the message framing of what
// the client sends, so that a message over the limit is refused before it is read, and notes
// whether the client ended the connection itself.
class GuardedStream final : public kj::AsyncIoStream
{
public:
    // maxMessageBytes bounds the segment table plus segments of each message; peer is used only in
    // log lines.
    GuardedStream(kj::Own<kj::AsyncIoStream> inner, std::size_t maxMessageBytes, QString peer)
        : m_inner(kj::mv(inner))
        , m_max(maxMessageBytes)
        , m_peer(std::move(peer))
    {}

    bool peerClosed() const { return m_peerClosed; }
    bool refused() const { return m_refused; }

    // kj returns fewer than minBytes only at the end of the stream, which marks the client as
    // having closed. Every byte that arrived is still fed to the framing tracker before the RPC
    // system gets it.
    kj::Promise<size_t> tryRead(void *buffer, size_t minBytes, size_t maxBytes) override
    {
        return m_inner->tryRead(buffer, minBytes, maxBytes)
            .then(
                [this, buffer, minBytes](size_t n) -> size_t {
                    if (n < minBytes)
                        m_peerClosed = true;
                    follow(static_cast<const kj::byte *>(buffer), n);
                    return n;
                },
                [this](kj::Exception &&e) -> size_t {
                    // A reset connection: the client went without saying so.
                    m_peerClosed = true;
                    // Rethrows so the RPC system still sees the read failure.
                    kj::throwFatalException(kj::mv(e));
                });
    }
    // Writes and socket calls pass straight to the TLS stream; only reads are watched.
    kj::Promise<void> write(const void *buffer, size_t size) override { return m_inner->write(buffer, size); }
    kj::Promise<void> write(kj::ArrayPtr<const kj::ArrayPtr<const kj::byte>> pieces) override
    {
        return m_inner->write(pieces);
    }
    kj::Promise<void> whenWriteDisconnected() override { return m_inner->whenWriteDisconnected(); }
    void shutdownWrite() override
    {
        // The RPC system ends a connection itself only after a message it could not read; the line
        // goes out before the client can see the end.
        if (!m_peerClosed && !m_refused)
            LogError(QStringLiteral("Agent closed the connection from %1 after a message it could not read")
                         .arg(m_peer));
        m_inner->shutdownWrite();
    }
    void abortRead() override { m_inner->abortRead(); }
    void getsockopt(int level, int option, void *value, kj::uint *length) override
    {
        m_inner->getsockopt(level, option, value, length);
    }
    void setsockopt(int level, int option, const void *value, kj::uint length) override
    {
        m_inner->setsockopt(level, option, value, length);
    }
    void getsockname(struct sockaddr *addr, kj::uint *length) override { m_inner->getsockname(addr, length); }
    void getpeername(struct sockaddr *addr, kj::uint *length) override { m_inner->getpeername(addr, length); }

private:
    // Walks the bytes read: each message is a segment table (count - 1, then each segment's size in
    // words, padded to a whole word) followed by its segments.
    void follow(const kj::byte *p, size_t n)
    {
        // State carries across reads: m_bodyLeft counts segment bytes still to skip, and m_header
        // collects the table byte by byte, so a table split over two reads is still parsed.
        while (n > 0) {
            if (m_bodyLeft > 0) {
                const size_t take = size_t(std::min<std::uint64_t>(m_bodyLeft, n));
                m_bodyLeft -= take;
                p += take;
                n -= take;
                continue;
            }
            m_header.push_back(*p++);
            --n;
            if (m_header.size() < 4)
                continue;
            // The first word holds the segment count minus one.
            const std::uint32_t segments = readWord(0) + 1;
            // The table is a 4-byte count plus 4 bytes per segment, rounded up to a multiple of 8.
            // One segment needs 8 bytes; two need 12, which round up to 16.
            const size_t tableBytes = (4 + 4 * size_t(segments) + 7) & ~size_t(7);
            // This is checked as soon as the count is known, before the table is collected, so
            // m_header never grows past the table of 512 segments.
            if (segments > 512) {
                refuse(QStringLiteral("a message of %1 segments").arg(segments));
                return;
            }
            if (m_header.size() < tableBytes)
                continue;
            std::uint64_t words = 0;
            for (std::uint32_t i = 0; i < segments; ++i)
                words += readWord(4 + 4 * size_t(i));
            // Segment sizes are in 8-byte words and are summed in 64 bits.
            const std::uint64_t bytes = words * 8;
            // With the default limit of 1 MiB, one segment of 131072 words is 1048576 bytes plus
            // an 8-byte table, 1048584 in all, so it is refused.
            if (bytes + tableBytes > m_max) {
                refuse(QStringLiteral("a message of %1 bytes (the most is %2)")
                           .arg(bytes + tableBytes)
                           .arg(m_max));
                return;
            }
            // The body is skipped, not inspected; the byte after it starts the next message's
            // table.
            m_bodyLeft = bytes;
            m_header.clear();
        }
    }
    // Reads a little-endian 32-bit word from the collected table, as Cap'n Proto framing stores
    // it.
    std::uint32_t readWord(size_t at) const
    {
        return std::uint32_t(m_header[at]) | std::uint32_t(m_header[at + 1]) << 8 |
               std::uint32_t(m_header[at + 2]) << 16 | std::uint32_t(m_header[at + 3]) << 24;
    }
    // Sets m_refused so shutdownWrite does not log a second line, then throws. The throw rejects
    // the pending read, so the RPC system never receives the oversized message.
    [[noreturn]] void refuse(const QString &what)
    {
        m_refused = true;
        LogError(QStringLiteral("Agent refused %1 from %2; the connection is closed").arg(what, m_peer));
        KJ_FAIL_REQUIRE("message refused by the agent");
    }

    kj::Own<kj::AsyncIoStream> m_inner;
    std::size_t m_max;
    QString m_peer;
    // Bytes of the table being collected; cleared once a table is complete and checked.
    std::vector<kj::byte> m_header;
    std::uint64_t m_bodyLeft = 0;
    bool m_peerClosed = false;
    bool m_refused = false;
};

// One object per createInstance call, each owning its own TEventLogParser, so different clients'
// record tables stay apart; each call answers with the parser's HRESULT.
class ParserImpl final : public rpc::EventLogParser::Server
{
public:
    kj::Promise<void> openEventLogData(OpenEventLogDataContext context) override
    {
        std::int32_t count = 0;
        // The parser reports how many records it holds through count.
        const HRESULT hr = m_parser.OpenEventLogData(fromText(context.getParams().getLogName()), count);
        auto results = context.getResults();
        results.setResult(hr);
        results.setRecordsReturned(count);
        return kj::READY_NOW;
    }
    kj::Promise<void> closeEventLogData(CloseEventLogDataContext context) override
    {
        context.getResults().setResult(m_parser.CloseEventLogData());
        return kj::READY_NOW;
    }
    kj::Promise<void> readEventLogRecord(ReadEventLogRecordContext context) override
    {
        auto results = context.getResults();
        // The first row of the reusable batch storage serves as scratch space for the
        // single-record call.
        m_batch.resize(1);
        // The end of the records, or a parser failure, is reported as E_FAIL with no record.
        if (!m_parser.NextRow(m_batch[0])) {
            results.setResult(E_FAIL);
            return kj::READY_NOW;
        }
        fillRecord(results.initRecord(), m_batch[0]);
        results.setResult(S_OK);
        return kj::READY_NOW;
    }
    kj::Promise<void> clearEventLog(ClearEventLogContext context) override
    {
        const auto params = context.getParams();
        context.getResults().setResult(
            m_parser.ClearEventLog(fromText(params.getLogName()), fromText(params.getBackupFileName())));
        return kj::READY_NOW;
    }
    kj::Promise<void> getLastError(GetLastErrorContext context) override
    {
        QString text;
        const HRESULT hr = m_parser.GetLastError(text);
        auto results = context.getResults();
        results.setResult(hr);
        // Kept in a named local so the bytes outlive toText's reader until setLastError copies
        // them.
        const QByteArray utf8 = text.toUtf8();
        results.setLastError(toText(utf8));
        return kj::READY_NOW;
    }
    kj::Promise<void> readEventLogRecords(ReadEventLogRecordsContext context) override
    {
        // Asking for none would look like the end of the records.
        const std::uint32_t max = std::clamp(context.getParams().getMax(), 1u, kMaxBatchRecords);
        // Grows the reusable storage up front to the rows this batch can take, at most RowCount.
        // It is never shrunk, so later batches reuse the same rows and their strings.
        if (m_batch.size() < std::min<std::size_t>(max, m_parser.RowCount()))
            m_batch.resize(std::min<std::size_t>(max, m_parser.RowCount()));
        std::size_t count = 0;
        std::size_t bytes = 0;
        // Rows are read straight into the reusable storage, which grows one row at a time if more
        // rows come than the up-front size allowed.
        while (count < max && bytes < kMaxBatchTextBytes) {
            if (count == m_batch.size())
                m_batch.emplace_back();
            TEventLogRow &row = m_batch[count];
            if (!m_parser.NextRow(row))
                break;
            bytes += std::size_t(row.Msg.size() + row.EventCategory.size() + row.SourceName.size() +
                                 row.ComputerName.size() + row.UserSid.size());
            ++count;
        }
        auto results = context.getResults();
        // An empty batch signals the end of the records or a failure, which is why max is at least
        // 1.
        results.setResult(count == 0 ? E_FAIL : S_OK);
        // Only the first count rows are sent; rows past count still hold data from earlier
        // batches.
        auto list = results.initRecords(kj::uint(count));
        for (kj::uint i = 0; i < count; ++i)
            fillRecord(list[i], m_batch[i]);
        return kj::READY_NOW;
    }

private:
    TEventLogParser m_parser;
    std::vector<TEventLogRow> m_batch; // rows of the batch being sent; their storage is reused
};

// Reached only after a successful login; each createInstance makes a fresh ParserImpl, owned by
// the client's capability.
class FactoryImpl final : public rpc::ParserFactory::Server
{
public:
    kj::Promise<void> createInstance(CreateInstanceContext context) override
    {
        context.getResults().setParser(kj::heap<ParserImpl>());
        return kj::READY_NOW;
    }
};

class LoginImpl final : public rpc::AgentLogin::Server
{
public:
    // secret refers to the server options' secret and loggedIn to the connection's flag in serve;
    // both must outlive this object.
    LoginImpl(const QByteArray &secret, bool &loggedIn, QString peer)
        : m_secret(secret)
        , m_loggedIn(loggedIn)
        , m_peer(std::move(peer))
    {}
    kj::Promise<void> login(LoginContext context) override
    {
        const auto shown = context.getParams().getSecret();
        const QByteArray given(reinterpret_cast<const char *>(shown.begin()), qsizetype(shown.size()));
        // One attempt per connection: guessing costs a connection (and its TLS handshake) a try.
        const bool secondTry = std::exchange(m_tried, true) && !m_loggedIn;
        // SecretsEqual also refuses an empty given secret.
        if (secondTry || !SecretsEqual(given, m_secret)) {
            LogError(QStringLiteral("Agent refused a login from %1").arg(m_peer),
                     secondTry         ? QStringLiteral("second attempt")
                     : given.isEmpty() ? QStringLiteral("no secret")
                                       : QStringLiteral("wrong secret"));
            // The rejected call gives the client FAILED and no factory. The connection stays open
            // until the login deadline closes it, since the flag stays false.
            return KJ_EXCEPTION(FAILED, "Access is denied: the agent's secret was not shown");
        }
        // Once set, the deadline in serve leaves the connection open past the login time-out.
        m_loggedIn = true;
        context.getResults().setFactory(kj::heap<FactoryImpl>());
        return kj::READY_NOW;
    }

private:
    const QByteArray &m_secret;
    bool &m_loggedIn;
    QString m_peer;
    bool m_tried = false;
};

// One client's connection, from the end of its TLS handshake until it goes.
struct Connection
{
    // Members are built in declaration order, each from the one before: the peer text, the guarded
    // stream over TLS, the network over the stream, then the RPC system over the network with
    // LoginImpl as bootstrap. Destruction runs in reverse, so the RPC system goes first.
    Connection(kj::Own<kj::AsyncIoStream> tls, const AgentServerOptions &options, QString peerName,
               bool &loggedIn)
        : peer(std::move(peerName))
        , stream(kj::heap<GuardedStream>(kj::mv(tls), options.maxMessageBytes, peer))
        , network(*stream, capnp::rpc::twoparty::Side::SERVER)
        , rpcSystem(capnp::makeRpcServer(network, kj::heap<LoginImpl>(options.secret, loggedIn, peer)))
    {}

    QString peer;
    kj::Own<GuardedStream> stream;
    capnp::TwoPartyVatNetwork network;
    capnp::RpcSystem<capnp::rpc::twoparty::VatId> rpcSystem;
};

} // namespace

// Owns everything the loop uses; as the TaskSet's error handler, it logs each connection task that
// fails.
struct AgentServer::Impl final : public kj::TaskSet::ErrorHandler
{
    explicit Impl(AgentServerOptions o)
        : options(std::move(o))
    {}

    void taskFailed(kj::Exception &&exception) override
    {
        LogError(QStringLiteral("Agent connection failed"), exceptionText(exception));
    }

    // Each accepted connection goes to the task set and runs on its own while the loop waits for
    // the next. An accept error waits 100 ms and retries rather than ending the loop.
    kj::Promise<void> acceptLoop(kj::ConnectionReceiver &port)
    {
        return port.accept().then(
            [this, &port](kj::Own<kj::AsyncIoStream> &&raw) {
                tasks->add(serve(kj::mv(raw)));
                return acceptLoop(port);
            },
            [this, &port](kj::Exception &&e) {
                // Out of descriptors and the like: the agent goes on serving once it can.
                LogError(QStringLiteral("Agent could not accept a connection"), exceptionText(e));
                return timer->afterDelay(100 * kj::MILLISECONDS).then([this, &port]() {
                    return acceptLoop(port);
                });
            });
    }

    // One connection: TLS handshake, then RPC until the client goes; closed with a log line when
    // it has not logged in within the time-out. The login flag outlives the connection.
    kj::Promise<void> serve(kj::Own<kj::AsyncIoStream> raw)
    {
        // Read from the raw socket, before the TLS wrap.
        const QString peer = peerText(*raw);
        // The flag lives on the heap and is attached to the returned promise, so both the
        // Connection's LoginImpl and the deadline can refer to it for as long as either runs.
        auto loggedIn = kj::heap<bool>(false);
        bool &flag = *loggedIn;
        auto connection =
            tls->wrapServer(kj::mv(raw))
                .then(
                    [this, peer, &flag](kj::Own<kj::AsyncIoStream> &&stream) -> kj::Promise<void> {
                        auto conn = kj::heap<Connection>(kj::mv(stream), options, peer, flag);
                        Connection &c = *conn;
                        return c.network.onDisconnect().attach(kj::mv(conn));
                    },
                    [peer](kj::Exception &&e) {
                        LogError(
                            QStringLiteral("Agent refused a connection from %1: no TLS handshake").arg(peer),
                            exceptionText(e));
                    });
        // The timer starts before the handshake, so the handshake counts toward the login
        // time-out. With the default 30000 ms, a client that finishes TLS after 5 s has 25 s left
        // to log in.
        auto deadline =
            timer->afterDelay(options.loginTimeout.count() * kj::MILLISECONDS)
                .then([peer, &flag]() -> kj::Promise<void> {
                    // NEVER_DONE leaves it to the connection branch to end the join.
                    if (flag)
                        return kj::NEVER_DONE;
                    LogError(QStringLiteral("Agent closed the connection from %1: no login within "
                                            "the time allowed")
                                 .arg(peer));
                    return kj::READY_NOW;
                });
        // Whichever branch finishes first cancels the other; cancelling the connection branch
        // destroys the Connection and closes the socket.
        return connection.exclusiveJoin(kj::mv(deadline)).attach(kj::mv(loggedIn));
    }

    int run(kj::AsyncIoContext &io, const IdleHook &firstIdle, const ListeningHook &listening)
    {
        timer = &io.provider->getTimer();
        tasks = kj::heap<kj::TaskSet>(*this);
        // QByteArray keeps a terminating zero after its data, which StringPtr's length lookup
        // relies on.
        keypair = kj::heap<kj::TlsKeypair>(
            kj::TlsKeypair{kj::TlsPrivateKey(kj::StringPtr(options.tls.privateKeyPem.constData())),
                           kj::TlsCertificate(kj::StringPtr(options.tls.certificatePem.constData()))});
        kj::TlsContext::Options tlsOptions;
        // No system certificate authorities are loaded; the context presents only the agent's own
        // key pair.
        tlsOptions.useSystemTrustStore = false;
        tlsOptions.defaultKeypair = *keypair;
        tls = kj::heap<kj::TlsContext>(kj::mv(tlsOptions));
        // Kept as a member because parseAddress runs asynchronously and its StringPtr must stay
        // valid until it finishes.
        listenAddress = options.listenAddress.toUtf8();

        // evalLast runs the lambda only after every other queued event, which is the first idle
        // moment the header speaks of.
        auto serving = kj::evalLast([&]() -> kj::Promise<int> {
                           if (!firstIdle())
                               return 1;
                           return io.provider->getNetwork()
                               .parseAddress(kj::StringPtr(listenAddress.constData()), options.port)
                               .then([&](kj::Own<kj::NetworkAddress> &&addr) -> kj::Promise<int> {
                                   // With port 0 the system picks a free port; getPort reports the
                                   // one actually bound, and the listening hook receives that
                                   // port.
                                   receiver = addr->listen();
                                   if (!listening(std::uint16_t(receiver->getPort())))
                                       return 1;
                                   return acceptLoop(*receiver).then([]() { return 1; });
                               });
                       }).catch_([this](kj::Exception &&e) {
            // Any failure while parsing the address or listening ends run with 1.
            LogError(QStringLiteral("Agent could not listen on %1 port %2")
                         .arg(options.listenAddress)
                         .arg(options.port),
                     exceptionText(e));
            return 1;
        });
        // Either signal ends this promise with 0.
        auto stop = io.unixEventPort.onSignal(SIGTERM)
                        .then([](siginfo_t) { return 0; })
                        .exclusiveJoin(io.unixEventPort.onSignal(SIGINT).then([](siginfo_t) { return 0; }));
        // Blocks this thread in the event loop until serving or a stop signal finishes first; the
        // other is cancelled.
        const int code = serving.exclusiveJoin(kj::mv(stop)).wait(io.waitScope);
        // Connections go before what they use.
        tasks = nullptr;
        receiver = nullptr;
        tls = nullptr;
        keypair = nullptr;
        // The timer belongs to the io context; the pointer is cleared so nothing uses it after run
        // returns.
        timer = nullptr;
        return code;
    }

    AgentServerOptions options;
    QByteArray listenAddress;
    kj::Own<kj::TlsKeypair> keypair;
    kj::Own<kj::TlsContext> tls;
    // The listening socket; acceptLoop holds it by reference, so it must live as long as the loop
    // runs.
    kj::Own<kj::ConnectionReceiver> receiver;
    kj::Timer *timer = nullptr;
    kj::Own<kj::TaskSet> tasks;
};

AgentServer::AgentServer(AgentServerOptions options)
    : d(std::make_unique<Impl>(std::move(options)))
{}
AgentServer::~AgentServer() = default;

// Creates a fresh async I/O context for this call; it and its event loop exist only while run
// lasts.
int AgentServer::run(const IdleHook &firstIdle, const ListeningHook &listening)
{
    auto io = kj::setupAsyncIo();
    return d->run(io, firstIdle, listening);
}

// Capturing blocks the signals, so kj's event port receives them instead of their default action
// ending the process.
void AgentServer::CaptureStopSignals()
{
    kj::UnixEventPort::captureSignal(SIGTERM);
    kj::UnixEventPort::captureSignal(SIGINT);
}

} // namespace quorvex::agent
