// Prepared networks for the discovery tests: a WNet tree built in code (with failures placed
// where a test wants them), ICMP and resolver answers, a recording progress channel, and a log
// file of the test's own.
#pragma once

#include "discovery/ProgressChannel.h"
#include "foundation/LogZul.h"
#include "platform/NetEnum.h"
#include "platform/Ping.h"

#include "../foundation/TestFiles.h"

#include <QHash>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <vector>

namespace quorvex::test {

// One container or leaf of a prepared network; `remote` is the remote name handed out.
struct FakeNode
{
    QString remote;
    std::vector<FakeNode> children;
    // When not success, openEnum on this node returns this error and hands out no handle.
    platform::WinError openError = platform::ERROR_SUCCESS;
    // When not success, the node's listing ends with this error instead of ERROR_NO_MORE_ITEMS;
    // enumErrorAfter children are handed out first, capped at the child count. For example, with 5
    // children and enumErrorAfter 2, the first call gives 2 records and the next returns
    // enumError.
    platform::WinError enumError = platform::ERROR_SUCCESS;
    int enumErrorAfter = 0;
};

inline FakeNode leaf(const QString &remote)
{
    // The remaining fields keep their defaults, so a leaf opens and lists cleanly and has no
    // children.
    return FakeNode{remote, {}};
}
inline FakeNode node(const QString &remote, std::vector<FakeNode> children)
{
    return FakeNode{remote, std::move(children)};
}
// Takes the node by value and returns the changed copy, so it can be written inline inside a
// node(...) child list.
inline FakeNode failing(FakeNode n, platform::WinError openError)
{
    n.openError = openError;
    return n;
}

// openEnum resolves the parent by name in root and gives it a handle with its own State;
// enumResource pages through that node's children; closeEnum frees the handle. openHandles counts
// the handles open now, so a test can check that each opened listing was closed.
class FakeWNet : public platform::WNetApi
{
public:
    FakeNode root;
    int recordsPerCall = 1000; // the most records one enumResource call hands out
    QStringList opened;        // the remote names of the containers opened ("<root>" for the root)
    int openHandles = 0;
    bool neverFits = false;           // ERROR_MORE_DATA without a record, and no larger size asked for
    std::uint32_t asksForMore = 0;    // with neverFits: each answer asks for this much more than offered
    std::uint32_t firstCallNeeds = 0; // the first call of each container asks for this buffer size
    std::function<void()> onEnum;     // runs at each enumResource call (a test throws from it)
    QString extendedText;
    QString extendedProvider;
    platform::WinError extendedResult = platform::ERROR_SUCCESS;
    platform::WinError providerNameError = platform::ERROR_SUCCESS;
    QString providerName = QStringLiteral("Microsoft Windows Network");

    platform::WinError openEnum(std::uint32_t, std::uint32_t, std::uint32_t,
                                const platform::NetResource *parent, platform::EnumHandle &h) override
    {
        // With no parent, the root itself is listed; otherwise the parent is looked up by remote
        // name, or by provider when the remote name is empty.
        const FakeNode *n = parent ? find(*parent) : &root;
        // This is recorded before the lookup and error checks, so opens that fail also appear in
        // opened.
        opened.append(parent ? (parent->remoteName.isEmpty() ? parent->provider : parent->remoteName)
                             : QStringLiteral("<root>"));
        if (!n)
            return platform::ERROR_BAD_NETPATH;
        if (n->openError != platform::ERROR_SUCCESS)
            return n->openError;
        // m_next starts at 0, so handles run 1, 2, 3… and none is reused within one fake.
        h = ++m_next;
        m_enums[h] = State{n, 0, false};
        ++openHandles;
        return platform::ERROR_SUCCESS;
    }

    platform::WinError enumResource(platform::EnumHandle h, std::uint32_t &count,
                                    std::vector<platform::NetResource> &records,
                                    std::uint32_t &bufferSize) override
    {
        // Cleared first, so any failing answer leaves no records behind.
        records.clear();
        // Runs before the handle is checked, so a throw from it happens on every call, even with a
        // closed handle.
        if (onEnum)
            onEnum();
        auto it = m_enums.find(h);
        if (it == m_enums.end())
            return platform::ERROR_INVALID_HANDLE;
        State &s = it->second;
        if (neverFits) {
            count = 0;
            // With asksForMore 0 the size asked for never changes, so a caller that only grows on
            // request cannot get out of this loop.
            bufferSize += asksForMore;
            return platform::ERROR_MORE_DATA;
        }
        // Until a call offers at least firstCallNeeds, it answers MORE_DATA and names that size.
        // For example, with firstCallNeeds 4096 a call with 1024 gets 0 records and bufferSize
        // 4096, and the retry with 4096 gets records. Once met, later calls on that handle skip
        // the check.
        if (firstCallNeeds && !s.grown) {
            if (bufferSize < firstCallNeeds) {
                count = 0;
                bufferSize = firstCallNeeds;
                return platform::ERROR_MORE_DATA;
            }
            s.grown = true;
        }
        const FakeNode &n = *s.node;
        const int end =
            n.enumError ? std::min<int>(n.enumErrorAfter, int(n.children.size())) : int(n.children.size());
        std::uint32_t given = 0;
        // A call gives at most the count asked for, recordsPerCall and the children left. For
        // example, count 3 with 5 children gives 3, then 2, then ERROR_NO_MORE_ITEMS.
        while (given < count && int(given) < recordsPerCall && s.position < end) {
            platform::NetResource r;
            r.scope = platform::RESOURCE_GLOBALNET;
            r.usage = platform::RESOURCEUSAGE_CONTAINER;
            // Each child comes back as a global container named by its remote, which a test can
            // pass back as the parent to openEnum.
            r.remoteName = n.children[std::size_t(s.position)].remote;
            r.comment = QStringLiteral("");
            records.push_back(r);
            ++s.position;
            ++given;
        }
        count = given;
        // Any call that gives records succeeds; the end or the node's error is reported only on a
        // call that gives none.
        if (given > 0)
            return platform::ERROR_SUCCESS;
        return n.enumError ? n.enumError : platform::ERROR_NO_MORE_ITEMS;
    }

    platform::WinError closeEnum(platform::EnumHandle h) override
    {
        // An unknown or already closed handle erases nothing, so a double close returns
        // ERROR_INVALID_HANDLE and leaves openHandles unchanged.
        if (m_enums.erase(h) == 0)
            return platform::ERROR_INVALID_HANDLE;
        --openHandles;
        return platform::ERROR_SUCCESS;
    }

    platform::WinError getLastError(std::uint32_t &code, QString &description, QString &provider) override
    {
        // The code is always ERROR_EXTENDED_ERROR; extendedResult lets a test make this lookup
        // fail as a whole.
        code = platform::ERROR_EXTENDED_ERROR;
        description = extendedText;
        provider = extendedProvider;
        return extendedResult;
    }

    platform::WinError getProviderName(std::uint32_t, QString &name) override
    {
        // On failure the name is empty, and the thread's last error matches the returned code.
        name = providerNameError ? QString() : providerName;
        if (providerNameError)
            platform::setLastError(providerNameError);
        return providerNameError;
    }

    platform::WinError addConnection2(const platform::NetResource &, QStringView, QStringView,
                                      std::uint32_t) override
    {
        return platform::ERROR_NOT_SUPPORTED;
    }
    platform::WinError cancelConnection2(QStringView, std::uint32_t, bool) override
    {
        return platform::ERROR_NOT_SUPPORTED;
    }
    bool hasConnection(QStringView) const override { return false; }

private:
    // Per open handle: the node being listed, the index of its next child, and whether the
    // firstCallNeeds size has been met.
    struct State
    {
        const FakeNode *node = nullptr;
        int position = 0;
        bool grown = false;
    };

    // A container by its remote name (depth first); with no remote name, the provider named.
    const FakeNode *find(const platform::NetResource &parent) const
    {
        // Search is depth first and the root itself is never compared, so with a repeated remote
        // name the first match wins.
        const QString &wanted = parent.remoteName.isEmpty() ? parent.provider : parent.remoteName;
        return findIn(root, wanted);
    }
    static const FakeNode *findIn(const FakeNode &n, const QString &wanted)
    {
        for (const FakeNode &c : n.children) {
            if (c.remote == wanted)
                return &c;
            if (const FakeNode *f = findIn(c, wanted))
                return f;
        }
        return nullptr;
    }

    platform::EnumHandle m_next = 0;
    std::map<platform::EnumHandle, State> m_enums;
};

// Reverse and forward lookups from a table; remembers what was asked.
class FakeResolver : public platform::ResolverApi
{
public:
    // Keys must be upper case, because hostByName upper-cases the name before looking it up; for
    // example, "pc1" finds "PC1".
    QHash<QString, std::uint32_t> byName;    // name → address
    QHash<std::uint32_t, QString> byAddress; // address → full name
    QStringList namesAsked;
    QStringList addressesAsked;

    platform::WinError hostByName(QStringView name, QList<std::uint32_t> &addresses, QString *) override
    {
        addresses.clear();
        namesAsked.append(name.toString());
        // Dotted IPv4 text is answered directly, without the table, but it is still recorded in
        // namesAsked.
        if (const auto a = platform::parseIPv4(name)) {
            addresses.append(*a);
            return platform::ERROR_SUCCESS;
        }
        const auto it = byName.constFind(name.toString().toUpper());
        if (it == byName.cend()) {
            platform::setLastError(platform::WSAHOST_NOT_FOUND);
            return platform::WSAHOST_NOT_FOUND;
        }
        addresses.append(*it);
        return platform::ERROR_SUCCESS;
    }
    platform::WinError hostByAddress(std::uint32_t address, QString &name) override
    {
        addressesAsked.append(platform::ipv4Text(address));
        // The name is empty for an unknown address; both error paths also set the thread's last
        // error.
        name = byAddress.value(address);
        if (!byAddress.contains(address)) {
            platform::setLastError(platform::WSAHOST_NOT_FOUND);
            return platform::WSAHOST_NOT_FOUND;
        }
        return platform::ERROR_SUCCESS;
    }
};

inline std::uint32_t ip(const char *text)
{
    // Text that does not parse gives 0.
    return platform::parseIPv4(QString::fromLatin1(text)).value_or(0);
}

// Echo answers: a table of address → round trip; other addresses time out.
class FakeIcmp : public platform::IcmpApi
{
public:
    // Only addresses in this table answer; every other address fails with failStatus.
    QHash<std::uint32_t, std::uint32_t> roundTrip;
    platform::WinError createError = platform::ERROR_SUCCESS;
    std::uint32_t failStatus = platform::IP_REQ_TIMED_OUT;
    int openHandles = 0;
    QStringList sentTo;
    QByteArray lastData;
    std::uint32_t lastTimeout = 0;

    platform::WinError createFile(platform::IcmpHandle &h) override
    {
        if (createError) {
            platform::setLastError(createError);
            return createError;
        }
        h = ++m_next;
        ++openHandles;
        return platform::ERROR_SUCCESS;
    }
    // Records the target, payload and timeout of every send, and returns the number of replies: 1
    // for a table address with its round trip, or 0 with reply.status set to failStatus.
    std::uint32_t sendEcho(platform::IcmpHandle, std::uint32_t address, QByteArrayView data,
                           std::uint32_t timeoutMs, platform::IcmpEchoReply &reply) override
    {
        sentTo.append(platform::ipv4Text(address));
        lastData = data.toByteArray();
        lastTimeout = timeoutMs;
        // Reset so that no field from an earlier call remains.
        reply = platform::IcmpEchoReply();
        if (!roundTrip.contains(address)) {
            reply.status = failStatus;
            platform::setLastError(failStatus);
            return 0;
        }
        reply.address = address;
        reply.roundTripTime = roundTrip.value(address);
        return 1;
    }
    platform::WinError closeHandle(platform::IcmpHandle) override
    {
        // No handle check is made, so each call lowers the count.
        --openHandles;
        return platform::ERROR_SUCCESS;
    }

private:
    platform::IcmpHandle m_next = 0;
};

// Remembers every announcement; asks the walk to stop after `stopAfter` of them (-1: never).
class RecordingChannel : public discovery::ProgressChannel
{
public:
    QStringList steps; // "code:text"
    int stopAfter = -1;

    void announceStep(int code, const QString &text) override
    {
        steps.append(QString::number(code) + u':' + text);
    }
    // True once the number of announcements reaches stopAfter. For example, stopAfter 2 turns true
    // after the second step, and 0 asks for a stop from the start.
    bool terminationRequested() const override { return stopAfter >= 0 && steps.size() >= stopAfter; }
};

// Points the process's log at a file of the test's own.
class LogCapture
{
public:
    LogCapture()
    {
        // m_dir is declared first, so it exists before this body runs; the log lives in the test's
        // temporary directory, which goes away with the capture.
        m_path = m_dir.filePath(QStringLiteral("test.Log"));
        ZulLog().SetFileName(m_path);
    }
    // The log is detached before m_dir deletes the file.
    ~LogCapture() { ZulLog().SetFileName(QString()); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Rereads the whole file on every call.
    QStringList lines() const { return readLogLines(m_path); }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace quorvex::test

// Readable failure messages for Qt's strings.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '{';
    // Prints a separator before every item except the first, for example {"a", "b"}.
    for (qsizetype i = 0; i < l.size(); ++i)
        *os << (i ? ", \"" : "\"") << l[i].toStdString() << '"';
    *os << '}';
}
