/*
 * Implements the client side of the agent link with Cap'n Proto RPC on the calling thread's kj
 * event loop, with TLS pinned to one certificate unless plain TCP is asked for. Connect reaches
 * the endpoint, logs in with the secret and keeps the ParserFactory it gets back; CreateInstance
 * asks that factory for an EventLogParser. Each AgentParser shares its connection's Impl, so every
 * call goes through Impl::call, which waits under the call time-out and keeps the first failure in
 * linkError; after that, calls on that connection fail without being sent. ReadEventLogRecords
 * keeps up to kAgentReadAhead batch requests in flight and keeps the records it does not hand out
 * in pending. ReadEventLogRecord drains those records before asking the agent for single records.
 */
#include "agent/AgentClient.h"

#include "agent/AgentTls.h"
#include "agent/EventLogParser.capnp.h"

#include <capnp/rpc-twoparty.h>
#include <kj/async-io.h>
#include <kj/compat/tls.h>

#include <algorithm>
#include <deque>
#include <optional>

namespace quorvex::agent {

namespace {

// kj allows one event loop per thread: the connections of a thread share it.
struct ThreadIo
{
    kj::AsyncIoContext io = kj::setupAsyncIo();
};

// Returns the thread's ThreadIo, or makes one when none is alive. The weak_ptr keeps the loop
// alive only while some connection holds it, so after the thread's last connection goes, the next
// one gets a fresh loop.
std::shared_ptr<ThreadIo> threadIo()
{
    static thread_local std::weak_ptr<ThreadIo> current;
    std::shared_ptr<ThreadIo> io = current.lock();
    if (!io) {
        io = std::make_shared<ThreadIo>();
        current = io;
    }
    return io;
}

QString describe(const kj::Exception &e)
{
    return QString::fromUtf8(e.getDescription().cStr());
}

QString fromText(capnp::Text::Reader text)
{
    return QString::fromUtf8(text.cStr(), qsizetype(text.size()));
}

// Copies one wire record into a plain AgentRecord, with texts turned into QStrings, so the record
// outlives the response message it came from.
AgentRecord toRecord(rpc::EventRecord::Reader r)
{
    AgentRecord out;
    out.RecordNumber = r.getRecordNumber();
    out.GenerateDateTime = r.getGenerateDateTime();
    out.EventID = r.getEventId();
    out.EventType = r.getEventType();
    out.EventCategory = fromText(r.getEventCategory());
    out.SourceName = fromText(r.getSourceName());
    out.ComputerName = fromText(r.getComputerName());
    out.Msg = fromText(r.getMsg());
    out.UserID = fromText(r.getUserId());
    return out;
}

} // namespace

struct AgentConnection::Impl
{
    // Declared first so that it goes last: everything below runs on its loop.
    std::shared_ptr<ThreadIo> io = threadIo();
    QString where;
    // Zero until Connect sets it from the options.
    std::chrono::milliseconds timeout{0};
    // Connect gives the TLS context a pointer to this certificate, so the destructor releases it
    // after tls.
    kj::Own<kj::TlsCertificate> trusted;
    kj::Own<kj::TlsContext> tls;
    kj::Own<kj::AsyncIoStream> stream;
    kj::Own<capnp::TwoPartyClient> client;
    // Null until a login succeeds; CreateInstance sends its requests through it.
    rpc::ParserFactory::Client factory{nullptr};
    // Empty while the link works; once set, call refuses every later call, until Connect clears it
    // for a new attempt.
    QString linkError;

    // Releases in the reverse order of building: capability, RPC client, stream, TLS context,
    // certificate.
    ~Impl()
    {
        factory = nullptr;
        client = nullptr;
        stream = nullptr;
        tls = nullptr;
        trusted = nullptr;
    }

    // Races the promise against a timer on this loop; when the time runs out first, kj throws an
    // OVERLOADED exception, which call tells apart from a lost link.
    template <typename T> T wait(kj::Promise<T> &&promise)
    {
        return io->io.provider->getTimer()
            .timeoutAfter(timeout.count() * kj::MILLISECONDS, kj::mv(promise))
            .wait(io->io.waitScope);
    }

    // Runs one call to its end. False when the link is broken, now or before; then linkError says
    // why and stays.
    template <typename F> bool call(F &&send)
    {
        if (!linkError.isEmpty())
            return false;
        try {
            wait(send());
            return true;
        } catch (const kj::Exception &e) {
            // OVERLOADED is the type of the time-out from wait; a timeout of 1500 ms reads as "1.5
            // s".
            if (e.getType() == kj::Exception::Type::OVERLOADED)
                linkError = QStringLiteral("The agent at %1 did not answer within %2 s")
                                .arg(where)
                                .arg(double(timeout.count()) / 1000.0);
            else
                linkError =
                    QStringLiteral("The connection to the agent at %1 was lost: %2").arg(where, describe(e));
            return false;
        }
    }

    // Waits for a call already sent; false when the link is broken (linkError says why).
    template <typename T> bool await(kj::Promise<T> &&promise, std::optional<T> &out)
    {
        // The value lands in out only when the promise resolves; on failure out stays empty. The
        // captures by reference hold because call runs send at once and waits for it.
        return call([&] { return promise.then([&out](T &&value) { out.emplace(kj::mv(value)); }); });
    }

    // Runs the events that are ready without blocking, so queued requests and releases are written
    // out. Errors are dropped here: the next call reports a broken link.
    void poll()
    {
        try {
            io->io.waitScope.poll();
        } catch (const kj::Exception &) {
        }
    }
};

using BatchResponse = capnp::Response<rpc::EventLogParser::ReadEventLogRecordsResults>;

struct AgentParser::Impl
{
    std::shared_ptr<AgentConnection::Impl> connection;
    rpc::EventLogParser::Client parser{nullptr};
    // Batches asked for ahead, oldest first: the agent formats them while the caller handles
    // the one before.
    std::deque<kj::Promise<BatchResponse>> ahead;
    // The max of the latest batch sent; ReadEventLogRecord uses it when it takes a batch from
    // ahead.
    std::uint32_t aheadMax = 0;
    // Records of a batch fetched ahead that single reads have not taken yet.
    std::vector<AgentRecord> pending;
    // Index of the next untaken record: pending[pendingAt..] are the records still owed to the
    // caller.
    std::size_t pendingAt = 0;

    ~Impl()
    {
        // Releasing the object frees its table on the agent: let the release go out now.
        ahead.clear();
        parser = nullptr;
        connection->poll();
    }

    // Dropping a kj promise cancels waiting for it, so no record of the log read before an Open or
    // Close can reach the caller afterwards.
    void dropReadAhead()
    {
        ahead.clear();
        pending.clear();
        pendingAt = 0;
    }

    void send(std::uint32_t max)
    {
        auto request = parser.readEventLogRecordsRequest();
        request.setMax(max);
        // The then turns the request's remote promise into a plain promise of the response, which
        // the deque holds.
        ahead.push_back(request.send().then([](BatchResponse &&r) { return kj::mv(r); }));
        aheadMax = max;
    }

    // Tops the queue up to kAgentReadAhead. With 2: the first ReadEventLogRecords waits on one
    // batch and then sends two; each later call takes one and sends one more.
    void askAhead(std::uint32_t max)
    {
        while (ahead.size() < kAgentReadAhead)
            send(max);
        connection->poll(); // puts the requests on the wire before the caller goes on
    }

    // The oldest batch asked for ahead, or a new one; false when the link broke. At the end the
    // batches behind it are dropped: they hold nothing either.
    bool nextBatch(std::uint32_t max, std::optional<BatchResponse> &response)
    {
        // Nothing asked for ahead: the batch is asked for now, with the caller's max.
        if (ahead.empty())
            send(max);
        kj::Promise<BatchResponse> promise = kj::mv(ahead.front());
        ahead.pop_front();
        const bool ok = connection->await(kj::mv(promise), response);
        // When the link broke, response is empty, and the short circuit keeps it from being read.
        if (!ok || response->getResult() != S_OK)
            ahead.clear();
        return ok;
    }
};

// Private: only AgentConnection::CreateInstance makes parsers.
AgentParser::AgentParser(std::unique_ptr<Impl> impl)
    : d(std::move(impl))
{}
AgentParser::~AgentParser() = default;

QString AgentParser::LinkError() const
{
    // Reads the shared connection's text, so every parser of a connection reports the same break.
    return d->connection->linkError;
}

HRESULT AgentParser::OpenEventLogData(const QString &LogName, std::int32_t &RecordsReturned)
{
    // Any read-ahead belongs to the log opened before; it goes before the new log is opened.
    d->dropReadAhead();
    // Stays E_FAIL when the link breaks; RecordsReturned is written only with S_OK.
    HRESULT hr = E_FAIL;
    const QByteArray name = LogName.toUtf8();
    d->connection->call([&] {
        auto request = d->parser.openEventLogDataRequest();
        // The reader points into name's bytes, which live until call has waited for the answer.
        request.setLogName(capnp::Text::Reader(name.constData(), size_t(name.size())));
        return request.send().then([&](capnp::Response<rpc::EventLogParser::OpenEventLogDataResults> &&r) {
            hr = r.getResult();
            if (hr == S_OK)
                RecordsReturned = r.getRecordsReturned();
        });
    });
    return hr;
}

HRESULT AgentParser::CloseEventLogData()
{
    d->dropReadAhead();
    HRESULT hr = E_FAIL;
    d->connection->call([&] {
        return d->parser.closeEventLogDataRequest().send().then(
            [&](capnp::Response<rpc::EventLogParser::CloseEventLogDataResults> &&r) { hr = r.getResult(); });
    });
    return hr;
}

// Records come from three places in turn: those left in pending, the oldest batch asked for ahead,
// and otherwise one request per record.
HRESULT AgentParser::ReadEventLogRecord(std::int32_t &RecordNumber, double &GenerateDateTime,
                                        std::int32_t &EventID, std::int32_t &EventType,
                                        QString &EventCategory, QString &SourceName, QString &ComputerName,
                                        QString &Msg, QString &UserID)
{
    EventCategory.clear();
    SourceName.clear();
    ComputerName.clear();
    Msg.clear();
    UserID.clear();
    // A batch is taken only when pending is spent; no new batch is asked for here, so once the
    // queue is empty, single requests take over. A batch that is not S_OK ends the log with
    // E_FAIL.
    if (d->pendingAt == d->pending.size() && !d->ahead.empty()) {
        std::optional<BatchResponse> response;
        if (!d->nextBatch(d->aheadMax, response) || response->getResult() != S_OK)
            return E_FAIL;
        d->pending.clear();
        d->pendingAt = 0;
        for (const auto rec : response->getRecords())
            d->pending.push_back(toRecord(rec));
    }
    if (d->pendingAt < d->pending.size()) {
        // The texts are moved out; the slot stays behind, since pendingAt has passed it.
        AgentRecord &rec = d->pending[d->pendingAt++];
        RecordNumber = rec.RecordNumber;
        GenerateDateTime = rec.GenerateDateTime;
        EventID = rec.EventID;
        EventType = rec.EventType;
        EventCategory = std::move(rec.EventCategory);
        SourceName = std::move(rec.SourceName);
        ComputerName = std::move(rec.ComputerName);
        Msg = std::move(rec.Msg);
        UserID = std::move(rec.UserID);
        return S_OK;
    }
    HRESULT hr = E_FAIL;
    d->connection->call([&] {
        return d->parser.readEventLogRecordRequest().send().then(
            [&](capnp::Response<rpc::EventLogParser::ReadEventLogRecordResults> &&r) {
                hr = r.getResult();
                if (hr != S_OK)
                    return;
                AgentRecord rec = toRecord(r.getRecord());
                RecordNumber = rec.RecordNumber;
                GenerateDateTime = rec.GenerateDateTime;
                EventID = rec.EventID;
                EventType = rec.EventType;
                EventCategory = std::move(rec.EventCategory);
                SourceName = std::move(rec.SourceName);
                ComputerName = std::move(rec.ComputerName);
                Msg = std::move(rec.Msg);
                UserID = std::move(rec.UserID);
            });
    });
    return hr;
}

HRESULT AgentParser::ClearEventLog(const QString &LogName, const QString &BackupFileName)
{
    HRESULT hr = E_FAIL;
    const QByteArray name = LogName.toUtf8();
    const QByteArray backup = BackupFileName.toUtf8();
    // Both strings are converted first, so the readers set below point at bytes that live through
    // the call.
    d->connection->call([&] {
        auto request = d->parser.clearEventLogRequest();
        request.setLogName(capnp::Text::Reader(name.constData(), size_t(name.size())));
        request.setBackupFileName(capnp::Text::Reader(backup.constData(), size_t(backup.size())));
        return request.send().then(
            [&](capnp::Response<rpc::EventLogParser::ClearEventLogResults> &&r) { hr = r.getResult(); });
    });
    return hr;
}

// Always S_OK; when the link is broken, the agent cannot be asked, so the link's own text is given
// instead.
HRESULT AgentParser::GetLastError(QString &LastError)
{
    LastError.clear();
    const bool ok = d->connection->call([&] {
        return d->parser.getLastErrorRequest().send().then(
            [&](capnp::Response<rpc::EventLogParser::GetLastErrorResults> &&r) {
                LastError = fromText(r.getLastError());
            });
    });
    if (!ok)
        LastError = d->connection->linkError;
    return S_OK;
}

HRESULT AgentParser::ReadEventLogRecords(std::uint32_t max, std::vector<AgentRecord> &records)
{
    records.clear();
    // A max of 0 counts as 1.
    max = std::max(max, 1u);
    // Leftovers are served first without a network call, even when there are fewer than max: 70
    // left and max 30 give 30, and then 40 on the next call.
    if (d->pendingAt < d->pending.size()) {
        while (records.size() < max && d->pendingAt < d->pending.size())
            records.push_back(std::move(d->pending[d->pendingAt++]));
        return S_OK;
    }
    std::optional<BatchResponse> response;
    // The link broke: E_FAIL with records empty.
    if (!d->nextBatch(max, response))
        return E_FAIL;
    // Anything other than S_OK marks the end of the log, and no further batch is asked for.
    const HRESULT hr = response->getResult();
    // The next batch is asked for before this one is handed over; at the end nothing is.
    if (hr == S_OK)
        d->askAhead(max);
    const auto list = response->getRecords();
    records.reserve(std::min<std::size_t>(list.size(), max));
    d->pending.clear();
    d->pendingAt = 0;
    // A batch asked for ahead with a larger max keeps what is over for the next calls.
    for (const auto rec : list)
        (records.size() < max ? records : d->pending).push_back(toRecord(rec));
    return hr;
}

AgentConnection::AgentConnection()
    : d(std::make_shared<Impl>())
{}
AgentConnection::~AgentConnection() = default;

QString AgentConnection::LinkError() const
{
    return d->linkError;
}

bool AgentConnection::Connect(const AgentEndpoint &endpoint, const QByteArray &secret, QString *error,
                              const AgentConnectOptions &options)
{
    d->timeout = options.callTimeout;
    d->where = QStringLiteral("%1 port %2").arg(endpoint.address).arg(endpoint.port);
    // Cleared so that a new Connect after a broken link lets calls run again.
    d->linkError.clear();
    // The pinned certificate is checked before any network traffic; an empty fingerprint is
    // refused as well.
    if (!options.plainTcp && (endpoint.fingerprint.isEmpty() ||
                              CertificateFingerprint(endpoint.certificatePem) != endpoint.fingerprint)) {
        *error = QStringLiteral("The agent's certificate does not match the fingerprint of its endpoint");
        return false;
    }
    auto &io = d->io->io;
    try {
        const QByteArray address = endpoint.address.toUtf8();
        // Address parsing and connecting both run under the call time-out.
        auto addr = d->wait(
            io.provider->getNetwork().parseAddress(kj::StringPtr(address.constData()), endpoint.port));
        d->stream = d->wait(addr->connect());
        if (!options.plainTcp) {
            d->trusted = kj::heap<kj::TlsCertificate>(kj::StringPtr(endpoint.certificatePem.constData()));
            kj::TlsContext::Options tlsOptions;
            // Only the endpoint's own certificate is trusted, and wrapClient checks it under the
            // name kAgentTlsHostName.
            tlsOptions.useSystemTrustStore = false;
            tlsOptions.trustedCertificates = kj::arrayPtr(d->trusted.get(), 1);
            d->tls = kj::heap<kj::TlsContext>(kj::mv(tlsOptions));
            d->stream = d->wait(d->tls->wrapClient(kj::mv(d->stream), kAgentTlsHostName));
        }
        d->client = kj::heap<capnp::TwoPartyClient>(*d->stream);
        // The bootstrap capability is the login interface; only a successful login hands out the
        // factory.
        auto login = d->client->bootstrap().castAs<rpc::AgentLogin>();
        auto request = login.loginRequest();
        request.setSecret(capnp::Data::Reader(reinterpret_cast<const kj::byte *>(secret.constData()),
                                              size_t(secret.size())));
        // A refused secret comes back as an exception and ends in the catch below.
        auto response = d->wait(request.send().then(
            [](capnp::Response<rpc::AgentLogin::LoginResults> &&r) { return r.getFactory(); }));
        d->factory = kj::mv(response);
        return true;
    } catch (const kj::Exception &e) {
        *error = QStringLiteral("Could not connect to the agent at %1: %2").arg(d->where, describe(e));
        d->factory = nullptr;
        d->client = nullptr;
        d->stream = nullptr;
        // Kept in linkError, so a later CreateInstance reports this failure rather than a bare
        // "Not connected".
        d->linkError = *error;
        return false;
    }
}

std::unique_ptr<AgentParser> AgentConnection::CreateInstance(QString *error)
{
    auto impl = std::make_unique<AgentParser::Impl>();
    impl->connection = d;
    // client is set only by a Connect that got as far as the RPC layer.
    if (!d->client) {
        *error = d->linkError.isEmpty() ? QStringLiteral("Not connected to the agent") : d->linkError;
        return nullptr;
    }
    const bool ok = d->call([&] {
        return d->factory.createInstanceRequest().send().then(
            [&](capnp::Response<rpc::ParserFactory::CreateInstanceResults> &&r) {
                impl->parser = r.getParser();
            });
    });
    if (!ok) {
        *error = d->linkError;
        return nullptr;
    }
    return std::unique_ptr<AgentParser>(new AgentParser(std::move(impl)));
}

} // namespace quorvex::agent
