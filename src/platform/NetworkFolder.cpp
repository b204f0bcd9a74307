/*
 * Opens a folder that describes a network: network.json lists providers, their domains or
 * workgroups and the computers in each, and machines/<name> holds one folder per computer with an
 * optional machine.json, registry files, event logs and drive folders. open() checks the folder,
 * parses network.json through JsonFile, and records the computer folders by upper-case name.
 * JsonFile turns the first wrong value into a message whose line JsonLocator finds. A computer's
 * description is read only when machine() first asks for it, and both results and load errors are
 * cached under a mutex so concurrent const calls share them. The other methods map names, registry
 * roots, log names and Windows paths to files inside a computer's folder, and check() walks all of
 * it to list every problem it meets.
 */
#include "platform/NetworkFolder.h"

#include "platform/EvtFile.h"
#include "platform/EvtxClassic.h"
#include "platform/EvtxFile.h"
#include "platform/Ping.h"
#include "platform/PlainFile.h"
#include "platform/Process.h"
#include "platform/Sid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <mutex>
#include <variant>

namespace quorvex::platform {

namespace {

using JsonPathElement = std::variant<QString, int>;
using JsonPath = std::vector<JsonPathElement>;

// Finds where the value at `path` starts in JSON text that has already parsed, so that a message
// about a wrong value can name its line (QJsonDocument keeps no positions).
class JsonLocator
{
public:
    // Holds only a reference, so the text must outlive the locator. It must also be text that
    // QJsonDocument accepted, because the scan relies on it being well formed.
    explicit JsonLocator(const QByteArray &text)
        : m_t(text)
    {}

    // Walks from the start of the text one path step at a time and returns the byte offset where
    // the addressed value begins, or -1 when a key or index is not there. For {"providers": [{…},
    // {…}]} and the path providers, 1, enterKey stops on the '['. enterIndex then skips the first
    // object and the comma and returns the offset of the second '{'.
    qsizetype locate(const JsonPath &path)
    {
        // Each call starts over, so one locator can answer several paths in turn.
        m_pos = 0;
        skipBlanks();
        for (const auto &element : path) {
            if (const QString *key = std::get_if<QString>(&element)) {
                if (!enterKey(*key))
                    return -1;
            } else if (!enterIndex(std::get<int>(element))) {
                return -1;
            }
        }
        return m_pos;
    }

private:
    // Past the end it yields '\0', which matches none of the characters the scanner tests for, so
    // comparisons fail there instead of reading out of range.
    char at() const { return m_pos < m_t.size() ? m_t.at(m_pos) : '\0'; }

    void skipBlanks()
    {
        // Only the four blank characters JSON allows between tokens are skipped.
        while (m_pos < m_t.size() && (at() == ' ' || at() == '\t' || at() == '\n' || at() == '\r'))
            ++m_pos;
    }

    // Past a string starting at m_pos; its raw bytes between the quotes go to *raw.
    void skipString(QByteArray *raw = nullptr)
    {
        // Expects m_pos on the opening quote. A backslash skips the character after it, so an
        // escaped quote does not end the string.
        const qsizetype start = ++m_pos;
        while (m_pos < m_t.size() && at() != '"')
            m_pos += at() == '\\' ? 2 : 1;
        if (raw)
            *raw = m_t.mid(start, m_pos - start);
        // Steps over the closing quote. The raw bytes handed out are still escaped, which
        // decodeKey undoes.
        ++m_pos;
    }

    // Leaves m_pos just past one value of any kind, so enterKey and enterIndex can step over the
    // members they do not want.
    void skipValue()
    {
        skipBlanks();
        if (at() == '"') {
            skipString();
            return;
        }
        if (at() == '{' || at() == '[') {
            // Brackets of both kinds share one counter, which is enough because text that parsed
            // pairs them correctly. Strings are skipped whole so that brackets inside them are not
            // counted.
            int depth = 0;
            while (m_pos < m_t.size()) {
                const char c = at();
                if (c == '"') {
                    skipString();
                    continue;
                }
                ++m_pos;
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return;
            }
            return;
        }
        // Numbers, true, false and null run until the next delimiter or blank.
        while (m_pos < m_t.size() && !QByteArrayView(",]} \t\r\n").contains(at()))
            ++m_pos;
    }

    static QString decodeKey(const QByteArray &raw)
    {
        if (!raw.contains('\\'))
            return QString::fromUtf8(raw);
        const QJsonDocument doc = QJsonDocument::fromJson("[\"" + raw + "\"]");
        return doc.array().at(0).toString();
    }

    // Expects m_pos on a '{'. On success it leaves m_pos on the first character of the value of
    // the first member named `key`. An empty object, or reaching the closing '}' without a match,
    // fails because '}' is neither a quote nor a comma.
    bool enterKey(const QString &key)
    {
        if (at() != '{')
            return false;
        ++m_pos;
        for (;;) {
            skipBlanks();
            if (at() != '"')
                return false;
            QByteArray raw;
            skipString(&raw);
            skipBlanks();
            if (at() != ':')
                return false;
            ++m_pos;
            skipBlanks();
            // Keys are compared after unescaping, in the form QJsonObject holds them.
            if (decodeKey(raw) == key)
                return true;
            skipValue();
            skipBlanks();
            if (at() != ',')
                return false;
            ++m_pos;
        }
    }

    // Expects m_pos on a '['. On success m_pos is on the first character of element `index`. An
    // index past the end, or a negative one, runs into the ']' and fails.
    bool enterIndex(int index)
    {
        if (at() != '[')
            return false;
        ++m_pos;
        for (int i = 0;; ++i) {
            skipBlanks();
            if (at() == ']')
                return false;
            if (i == index)
                return true;
            skipValue();
            skipBlanks();
            if (at() != ',')
                return false;
            ++m_pos;
        }
    }

    const QByteArray &m_t;
    qsizetype m_pos = 0;
};

int lineAt(const QByteArray &text, qsizetype offset)
{
    if (offset < 0)
        return 0;
    return int(std::count(text.cbegin(), text.cbegin() + std::min(offset, text.size()), '\n')) + 1;
}

// Writes a path the way a reader would type it: providers, 0, domains, 2, name becomes
// providers[0].domains[2].name.
QString describePath(const JsonPath &path)
{
    QString out;
    for (const auto &element : path) {
        if (const QString *key = std::get_if<QString>(&element))
            out += (out.isEmpty() ? QString() : QStringLiteral(".")) + *key;
        else
            out += QStringLiteral("[%1]").arg(std::get<int>(element));
    }
    return out;
}

// Reads one JSON file and turns every wrong value into "FILE line N: what is wrong".
class JsonFile
{
public:
    // Nothing is read until load(); the file name starts every message.
    explicit JsonFile(const QString &fileName)
        : m_fileName(fileName)
    {}

    // Fills `root` and returns true only when the file opens, parses and holds an object. Any
    // other outcome records a message and returns false. The text stays in m_text so that later
    // failures can be given a line.
    bool load(QJsonObject &root)
    {
        QFile f;
        QString why;
        // Each open result gets its own message: a missing file, an open failure with its reason,
        // and anything else as unreadable.
        switch (openPlainFile(f, m_fileName, &why)) {
        case ERROR_SUCCESS:
            break;
        case ERROR_FILE_NOT_FOUND:
            return fail(QStringLiteral("%1: the file does not exist").arg(m_fileName));
        case ERROR_OPEN_FAILED:
            return fail(QStringLiteral("%1: %2").arg(m_fileName, why));
        default:
            return fail(QStringLiteral("%1: cannot be read (%2)").arg(m_fileName, why));
        }
        m_text = f.readAll();
        QJsonParseError parseError;
        const QJsonDocument doc = QJsonDocument::fromJson(m_text, &parseError);
        // The parser's own offset gives the line of a syntax error directly.
        if (parseError.error != QJsonParseError::NoError)
            return fail(QStringLiteral("%1 line %2: not valid JSON: %3")
                            .arg(m_fileName)
                            .arg(lineAt(m_text, parseError.offset))
                            .arg(parseError.errorString()));
        if (!doc.isObject())
            return fail(
                QStringLiteral("%1 line 1: the file must hold one JSON object ({ … })").arg(m_fileName));
        root = doc.object();
        return true;
    }

    // Records the first problem only: one clear message is better than a cascade.
    bool fail(const QString &message)
    {
        if (m_error.isEmpty())
            m_error = message;
        return false;
    }
    bool fail(const JsonPath &path, const QString &what)
    {
        const int line = lineAt(m_text, JsonLocator(m_text).locate(path));
        const QString where = path.empty() ? QString() : QStringLiteral(" (%1)").arg(describePath(path));
        return fail(line > 0 ? QStringLiteral("%1 line %2%3: %4").arg(m_fileName).arg(line).arg(where, what)
                             : QStringLiteral("%1%2: %3").arg(m_fileName, where, what));
    }
    // Gives 0 when the path is not found.
    int lineOf(const JsonPath &path) const { return lineAt(m_text, JsonLocator(m_text).locate(path)); }

    const QString &error() const { return m_error; }
    // True until the first failure; later failures leave that message as it is.
    bool ok() const { return m_error.isEmpty(); }

    // Typed reads: absent keys keep the default; a value of the wrong kind is an error.
    bool checkKeys(const QJsonObject &object, const JsonPath &path, std::initializer_list<const char *> known)
    {
        // Fails on the first key, in the object's own order, that is not in `known`, and lists the
        // known keys in the message.
        for (auto it = object.begin(); it != object.end(); ++it) {
            bool found = false;
            for (const char *k : known)
                found = found || it.key() == QLatin1String(k);
            if (!found) {
                QStringList names;
                for (const char *k : known)
                    names << QLatin1String(k);
                JsonPath p = path;
                p.emplace_back(it.key());
                return fail(
                    p,
                    QStringLiteral("unknown key \"%1\" (known keys: %2)").arg(it.key(), names.join(u", ")));
            }
        }
        return true;
    }
    // `out` changes only when the key holds a string. A required key must be present and hold more
    // than blanks; an optional one may be empty.
    bool readString(const QJsonObject &o, const JsonPath &path, const char *key, QString &out,
                    bool required = false)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        JsonPath p = path;
        p.emplace_back(QString::fromLatin1(key));
        if (v.isUndefined()) {
            // A missing key has no position of its own, so the message points at the enclosing
            // object instead.
            if (required)
                return fail(path, QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
            return true;
        }
        if (!v.isString())
            return fail(p, QStringLiteral("\"%1\" must be a text in double quotes").arg(QLatin1String(key)));
        out = v.toString();
        if (required && out.trimmed().isEmpty())
            return fail(p, QStringLiteral("\"%1\" must not be empty").arg(QLatin1String(key)));
        return true;
    }
    // `out` is left untouched when the key is absent or holds the wrong kind of value.
    bool readBool(const QJsonObject &o, const JsonPath &path, const char *key, bool &out)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        JsonPath p = path;
        p.emplace_back(QString::fromLatin1(key));
        if (!v.isBool())
            return fail(p, QStringLiteral("\"%1\" must be true or false").arg(QLatin1String(key)));
        out = v.toBool();
        return true;
    }
    // A whole number from 0 to `max`; hex numbers may be written as text ("0x00020000").
    bool readUInt(const QJsonObject &o, const JsonPath &path, const char *key, std::uint32_t &out,
                  std::uint32_t max = 0xFFFFFFFFu)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return true;
        JsonPath p = path;
        p.emplace_back(QString::fromLatin1(key));
        const QString bad =
            QStringLiteral("\"%1\" must be a whole number from 0 to %2").arg(QLatin1String(key)).arg(max);
        if (v.isDouble()) {
            const double d = v.toDouble();
            // Only whole values in range pass, so 1.5 and -1 both fail. The range tests come
            // first, so the conversion to qint64 is made only on a value that fits.
            if (d < 0 || d > max || d != double(qint64(d)))
                return fail(p, bad);
            out = std::uint32_t(d);
            return true;
        }
        if (v.isString()) {
            bool ok = false;
            // Base 0 follows the C convention: a 0x prefix means hex, so "0x00020000" reads as
            // 131072. Surrounding blanks are trimmed first.
            const qulonglong n = v.toString().trimmed().toULongLong(&ok, 0);
            if (!ok || n > max)
                return fail(p, bad);
            out = std::uint32_t(n);
            return true;
        }
        // Booleans, null, arrays and objects are rejected with the same message as a number out of
        // range.
        return fail(p, bad);
    }
    // Reads the error keys that providers and domains share into `errors`, stopping at the first
    // bad one. Keys that are not given keep the values `errors` already had.
    bool readErrors(const QJsonObject &o, const JsonPath &path, NetContainerErrors &errors)
    {
        bool unavailable = false;
        std::uint32_t after = 0;
        if (!readUInt(o, path, "openError", errors.openError) ||
            !readBool(o, path, "unavailable", unavailable) ||
            !readUInt(o, path, "enumError", errors.enumError) ||
            !readUInt(o, path, "enumErrorAfter", after, 0x7FFFFFFF) ||
            !readString(o, path, "extendedErrorText", errors.extendedErrorText) ||
            !readString(o, path, "extendedErrorProvider", errors.extendedErrorProvider))
            return false;
        // enumErrorAfter was limited to 0x7FFFFFFF when it was read, so the cast to int cannot
        // overflow.
        errors.enumErrorAfter = int(after);
        // "unavailable": true stands for ERROR_NO_NETWORK only when no openError was given; an
        // explicit openError wins.
        if (unavailable && errors.openError == ERROR_SUCCESS)
            errors.openError = ERROR_NO_NETWORK;
        return true;
    }

private:
    QString m_fileName;
    QByteArray m_text;
    QString m_error;
};

// A computer name as it may be written: no separators, not empty, at most the 255 characters of a
// DNS name (NetBIOS names are 15, but folders collected from real computers may use longer ones).
bool isValidMachineName(const QString &name)
{
    // "." and ".." would name the machines folder itself or its parent. Separators, ':' and
    // control characters cannot be part of a single folder name either.
    if (name.isEmpty() || name.size() > 255 || name == u"." || name == u"..")
        return false;
    for (QChar c : name)
        if (c == u'\\' || c == u'/' || c == u':' || c.unicode() < 32)
            return false;
    return true;
}

// These are the only values machine.json may give for "domainRole", and they are compared
// case-sensitively.
const char *const kDomainRoles[] = {
    "primaryDomainController", "backupDomainController", "memberServer",
    "standaloneServer",        "memberWorkstation",      "standaloneWorkstation"};

// The entry of `dir` whose name equals `name` without regard to case (the exact one first).
QString findEntryNoCase(const QString &dir, const QString &name)
{
    // The exact spelling is tried first, which also answers at once on a file system that ignores
    // case. Otherwise every entry is compared, hidden and system ones included. Returns the
    // entry's name, not its path, and an empty string when nothing matches.
    if (QFileInfo::exists(dir + u'/' + name))
        return name;
    const QStringList entries =
        QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString &e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return e;
    return {};
}

// The problems of an .evtx log: one when it cannot be opened; with `records`, every damaged
// chunk and record met while all its records are decoded.
QStringList evtxProblems(const QString &file, bool records)
{
    EvtxReader reader;
    // A file that cannot be opened yields only the reader's error text.
    if (reader.open(file) != ERROR_SUCCESS)
        return {reader.errorText()};
    if (records) {
        EvtxEventFields fields;
        // Decoding every record is what lets the reader meet the damage and record it. The loop
        // stops at the first result other than ERROR_SUCCESS.
        while (reader.next(&fields, nullptr) == ERROR_SUCCESS) {
        }
    }
    QStringList problems;
    // Without `records`, only the problems found while opening are reported.
    for (const EvtxProblem &p : reader.problems())
        problems << p.text;
    return problems;
}

// The first damaged record of an opened log as a problem; empty when every record reads.
QString damagedRecord(EvtReader &reader, const QString &file)
{
    EvtRawRecord raw;
    quint64 read = 0;
    quint32 last = 0;
    WinError e = ERROR_SUCCESS;
    // Counts the readable records and remembers the number of the last one, so the message can say
    // where reading stopped.
    while ((e = reader.next(raw)) == ERROR_SUCCESS) {
        ++read;
        last = raw.recordNumber;
    }
    // ERROR_HANDLE_EOF means the end was reached and every record read; any other code is damage.
    // If records numbered 1 to 40 read and the next one fails, the message names record 40 and 40
    // readable records.
    if (e == ERROR_HANDLE_EOF)
        return {};
    if (read == 0)
        return QStringLiteral("%1: the first record is damaged (%2); no record can be read")
            .arg(file, reader.errorText());
    return QStringLiteral(
               "%1: the record after record %2 is damaged (%3); the %4 records before it can be read")
        .arg(file)
        .arg(last)
        .arg(reader.errorText())
        .arg(read);
}

// A computer meant to answer has to have an address: pings look its name up.
QString missingAddress(const MachineInfo &m)
{
    // Computers that do not answer pings, or that already have an address, need nothing.
    if (!m.answersPing || m.ipv4)
        return {};
    // The message names machine.json when there is one, and otherwise the folder, so the reader
    // knows which file to add or change.
    const QString file = m.folder + QStringLiteral("/machine.json");
    return QStringLiteral("%1: %2 has no \"ipv4\": every ping of it fails (11004, the name has no address), "
                          "so scans never read it; give it an address such as \"10.0.0.5\"")
        .arg(m.described ? file : m.folder + QStringLiteral(" (no machine.json)"), m.name);
}

} // namespace

// Holds everything open() parses, plus caches that const methods fill lazily.
struct NetworkFolder::Data
{
    QString path;
    QString localMachine;
    // Set only when network.json has pingWaitLimitMs; otherwise it is empty and no limit was
    // given.
    std::optional<std::uint32_t> pingWaitLimit;
    // Built by parseNetwork during open() and not changed afterwards, so the pointers domainOf
    // returns stay valid for the folder's life.
    QList<NetProvider> providers;
    QHash<QString, QString> folders;                     // upper-case name → folder name
    QHash<QString, std::pair<int, int>> domainOfMachine; // upper-case name → provider, domain index

    // Guards the four mutable members below, which machine() and machineByAddress() fill from
    // const calls.
    mutable std::mutex mutex;
    mutable QHash<QString, std::shared_ptr<const MachineInfo>> machines;
    // Load errors by upper-case name, kept so that a broken machine.json is not parsed again and
    // gives the same message each time.
    mutable QHash<QString, QString> machineErrors;
    // Once true, byAddress is complete and is not rebuilt.
    mutable bool addressIndexBuilt = false;
    mutable QHash<std::uint32_t, QString> byAddress;

    bool parseNetwork(JsonFile &file, const QJsonObject &root);
    std::shared_ptr<const MachineInfo> loadMachine(const QString &folderName, QString *error) const;
};

NetworkFolder::NetworkFolder()
    : d(std::make_unique<Data>())
{}
NetworkFolder::~NetworkFolder() = default;

// Reads network.json into localMachine, pingWaitLimit, providers and domainOfMachine, stopping at
// the first wrong value. Anything already appended stays, but open() then drops the whole folder.
bool NetworkFolder::Data::parseNetwork(JsonFile &file, const QJsonObject &root)
{
    if (!file.checkKeys(root, {}, {"localMachine", "pingWaitLimitMs", "providers", "comment"}))
        return false;
    QString local;
    if (!file.readString(root, {}, "localMachine", local))
        return false;
    local = NetworkFolder::normalizedName(local);
    // A local machine passed to open() takes precedence over the one in the file.
    if (localMachine.isEmpty())
        localMachine = local;
    // pingWaitLimit stays empty unless the key is present.
    if (root.contains(QLatin1String("pingWaitLimitMs"))) {
        std::uint32_t limit = 0;
        if (!file.readUInt(root, {}, "pingWaitLimitMs", limit))
            return false;
        pingWaitLimit = limit;
    }
    const QJsonValue providersValue = root.value(QLatin1String("providers"));
    // Having no providers is allowed; the network is then empty.
    if (providersValue.isUndefined())
        return true;
    if (!providersValue.isArray())
        return file.fail({QStringLiteral("providers")},
                         QStringLiteral("\"providers\" must be a list ([ … ]) of providers"));
    const QJsonArray providerArray = providersValue.toArray();
    for (int pi = 0; pi < providerArray.size(); ++pi) {
        const JsonPath pp{QStringLiteral("providers"), pi};
        if (!providerArray.at(pi).isObject())
            return file.fail(pp, QStringLiteral("a provider must be an object with at least a \"name\""));
        const QJsonObject po = providerArray.at(pi).toObject();
        NetProvider provider;
        // The line is kept so that later messages can point at this provider.
        provider.line = file.lineOf(pp);
        if (!file.checkKeys(po, pp,
                            {"name", "netType", "comment", "openError", "unavailable", "enumError",
                             "enumErrorAfter", "extendedErrorText", "extendedErrorProvider", "domains"}) ||
            !file.readString(po, pp, "name", provider.name, true) ||
            !file.readUInt(po, pp, "netType", provider.netType) ||
            !file.readString(po, pp, "comment", provider.comment) ||
            !file.readErrors(po, pp, provider.errors))
            return false;
        // An absent "domains" gives an empty list, because toArray() of an undefined value is
        // empty; the same holds for "computers" below.
        const QJsonValue domainsValue = po.value(QLatin1String("domains"));
        if (!domainsValue.isUndefined() && !domainsValue.isArray()) {
            JsonPath p = pp;
            p.emplace_back(QStringLiteral("domains"));
            return file.fail(p,
                             QStringLiteral("\"domains\" must be a list ([ … ]) of domains and workgroups"));
        }
        const QJsonArray domainArray = domainsValue.toArray();
        for (int di = 0; di < domainArray.size(); ++di) {
            JsonPath dp = pp;
            dp.emplace_back(QStringLiteral("domains"));
            dp.emplace_back(di);
            if (!domainArray.at(di).isObject())
                return file.fail(dp, QStringLiteral("a domain must be an object with at least a \"name\""));
            const QJsonObject dobj = domainArray.at(di).toObject();
            NetDomain domain;
            domain.line = file.lineOf(dp);
            // "type" defaults to "domain", and only the two spellings checked below are accepted.
            QString type = QStringLiteral("domain");
            if (!file.checkKeys(dobj, dp,
                                {"name", "type", "dnsName", "comment", "openError", "unavailable",
                                 "enumError", "enumErrorAfter", "extendedErrorText", "extendedErrorProvider",
                                 "computers"}) ||
                !file.readString(dobj, dp, "name", domain.name, true) ||
                !file.readString(dobj, dp, "type", type) ||
                !file.readString(dobj, dp, "dnsName", domain.dnsName) ||
                !file.readString(dobj, dp, "comment", domain.comment) ||
                !file.readErrors(dobj, dp, domain.errors))
                return false;
            if (type != u"domain" && type != u"workgroup") {
                JsonPath p = dp;
                p.emplace_back(QStringLiteral("type"));
                return file.fail(
                    p, QStringLiteral("\"type\" must be \"domain\" or \"workgroup\", not \"%1\"").arg(type));
            }
            domain.workgroup = type == u"workgroup";
            const QJsonValue computersValue = dobj.value(QLatin1String("computers"));
            JsonPath cp = dp;
            cp.emplace_back(QStringLiteral("computers"));
            if (!computersValue.isUndefined() && !computersValue.isArray())
                return file.fail(
                    cp, QStringLiteral("\"computers\" must be a list of names ([\"PC1\", \"PC2\"])"));
            const QJsonArray computerArray = computersValue.toArray();
            for (int ci = 0; ci < computerArray.size(); ++ci) {
                JsonPath np = cp;
                np.emplace_back(ci);
                QString name = computerArray.at(ci).toString();
                // Leading backslashes are dropped, so \\PC1 is stored as PC1. A value that is not
                // a string becomes empty here and fails the check below.
                while (name.startsWith(u'\\'))
                    name.remove(0, 1);
                if (!computerArray.at(ci).isString() || !isValidMachineName(name))
                    return file.fail(
                        np, QStringLiteral("a computer must be a name in double quotes, without \"\\\", "
                                           "\"/\" or \":\""));
                domain.computers << name;
                const QString key = name.toUpper();
                if (!domainOfMachine.contains(key)) // the first listing counts
                    domainOfMachine.insert(key, {int(providers.size()), int(provider.domains.size())});
            }
            provider.domains << domain;
        }
        providers << provider;
    }
    return true;
}

// Returns the opened folder, or null with *error set to the first problem when `error` is given.
// The problems are a missing path, a file in its place, or an unreadable or wrong network.json. A
// missing machines folder is not an error; the network then has no computer folders.
std::shared_ptr<const NetworkFolder> NetworkFolder::open(const QString &dir, QString *error,
                                                         const QString &localMachine)
{
    auto setError = [error](const QString &text) {
        if (error)
            *error = text;
        return nullptr;
    };
    const QFileInfo info(dir);
    if (!info.exists())
        return setError(QStringLiteral("%1: the network folder does not exist").arg(dir));
    if (!info.isDir())
        return setError(QStringLiteral("%1: is a file, not a network folder").arg(dir));

    std::shared_ptr<NetworkFolder> folder(new NetworkFolder());
    Data &d = *folder->d;
    d.path = info.absoluteFilePath();
    // Set before parsing, so parseNetwork keeps this value over the one in network.json.
    d.localMachine = normalizedName(localMachine);

    JsonFile file(d.path + QStringLiteral("/network.json"));
    QJsonObject root;
    if (!file.load(root) || !d.parseNetwork(file, root))
        return setError(file.error());

    const QDir machines(d.path + QStringLiteral("/machines"));
    // Only folder names that could be computer names are kept. If two differ only in case, the one
    // listed later replaces the earlier one under the shared upper-case key.
    const QStringList names = machines.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names)
        if (isValidMachineName(name))
            d.folders.insert(name.toUpper(), name);
    return folder;
}

// The explicit option wins, then the QUORVEX_NETWORK environment variable, then a Network folder
// beside the executable.
QString NetworkFolder::defaultPath(const QString &option)
{
    if (!option.isEmpty())
        return option;
    const QString fromEnvironment = qEnvironmentVariable("QUORVEX_NETWORK");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return QFileInfo(executablePath()).absolutePath() + QStringLiteral("/Network");
}

const QString &NetworkFolder::path() const
{
    return d->path;
}

const QString &NetworkFolder::localMachine() const
{
    return d->localMachine;
}

const QList<NetProvider> &NetworkFolder::providers() const
{
    return d->providers;
}

std::optional<std::uint32_t> NetworkFolder::pingWaitLimitMs() const
{
    return d->pingWaitLimit;
}

// An empty name means this computer. The result points into providers and is null for a computer
// that no domain lists.
const NetDomain *NetworkFolder::domainOf(QStringView machine) const
{
    const QString key = normalizedName(machine.isEmpty() ? QStringView(d->localMachine) : machine);
    const auto it = d->domainOfMachine.constFind(key);
    if (it == d->domainOfMachine.cend())
        return nullptr;
    return &d->providers[it->first].domains[it->second];
}

// Trims, drops leading backslashes and upper-cases, so "  \\pc1 " becomes PC1; the name lookups in
// this class use this form.
QString NetworkFolder::normalizedName(QStringView machine)
{
    QStringView name = machine.trimmed();
    while (name.startsWith(u'\\'))
        name = name.mid(1);
    return name.toString().toUpper();
}

// An empty name always means this computer. Without a localMachine, no other name does.
bool NetworkFolder::isLocal(QStringView machine) const
{
    const QString name = normalizedName(machine);
    return name.isEmpty() || (!d->localMachine.isEmpty() && name == d->localMachine);
}

// Builds the description of one computer folder. Without machine.json it returns the defaults with
// described left false. With one, the file must load and pass every check below, or the method
// returns null with *error set to the file's message.
std::shared_ptr<const MachineInfo> NetworkFolder::Data::loadMachine(const QString &folderName,
                                                                    QString *error) const
{
    auto info = std::make_shared<MachineInfo>();
    info->name = folderName;
    info->folder = path + QStringLiteral("/machines/") + folderName;
    const QString fileName = info->folder + QStringLiteral("/machine.json");
    if (!QFileInfo::exists(fileName))
        return info;

    JsonFile file(fileName);
    QJsonObject o;
    auto failed = [&]() -> std::shared_ptr<const MachineInfo> {
        if (error)
            *error = file.error();
        return nullptr;
    };
    if (!file.load(o))
        return failed();
    info->described = true;
    // The whole object is kept so that callers can read lists such as accounts and services, which
    // this method only checks are lists.
    info->json = o;
    const JsonPath top;
    // Registry access defaults to reachable when machine.json does not say.
    QString ipv4, registry = QStringLiteral("reachable");
    if (!file.checkKeys(o, top,
                        {"ipv4", "fqdn", "comment", "answersPing", "roundTripMs", "registry", "registryError",
                         "os", "domainRole", "lastLoggedOnUser", "currentUserSid", "environment", "accounts",
                         "groups", "services", "shares"}) ||
        !file.readString(o, top, "ipv4", ipv4) || !file.readString(o, top, "fqdn", info->fqdn) ||
        !file.readString(o, top, "comment", info->comment) ||
        !file.readBool(o, top, "answersPing", info->answersPing) ||
        !file.readUInt(o, top, "roundTripMs", info->roundTripMs, 600000) ||
        !file.readString(o, top, "registry", registry) ||
        !file.readUInt(o, top, "registryError", info->registryError) ||
        !file.readString(o, top, "domainRole", info->domainRole) ||
        !file.readString(o, top, "lastLoggedOnUser", info->lastLoggedOnUser) ||
        !file.readString(o, top, "currentUserSid", info->currentUserSid))
        return failed();
    // An empty ipv4 counts as absent.
    if (!ipv4.isEmpty()) {
        info->ipv4 = parseIPv4(ipv4);
        if (!info->ipv4) {
            file.fail(
                {QStringLiteral("ipv4")},
                QStringLiteral(
                    "\"ipv4\" must be an address of four numbers 0-255 such as \"10.0.0.5\", not \"%1\"")
                    .arg(ipv4));
            return failed();
        }
    }
    // The registry value is compared case-sensitively against the three accepted spellings.
    if (registry == u"reachable") {
        info->registry = RegistryAccess::Reachable;
    } else if (registry == u"refused") {
        info->registry = RegistryAccess::Refused;
    } else if (registry == u"needsConnection") {
        info->registry = RegistryAccess::NeedsConnection;
    } else {
        file.fail({QStringLiteral("registry")},
                  QStringLiteral(
                      "\"registry\" must be \"reachable\", \"refused\" or \"needsConnection\", not \"%1\"")
                      .arg(registry));
        return failed();
    }
    if (!info->domainRole.isEmpty()) {
        bool known = false;
        for (const char *role : kDomainRoles)
            known = known || info->domainRole == QLatin1String(role);
        if (!known) {
            QStringList roles;
            for (const char *role : kDomainRoles)
                roles << QLatin1String(role);
            file.fail({QStringLiteral("domainRole")},
                      QStringLiteral("\"domainRole\" must be one of %1").arg(roles.join(u", ")));
            return failed();
        }
    }
    // The SID is only checked to parse; its text is kept as written.
    if (!info->currentUserSid.isEmpty() && !sidFromString(info->currentUserSid)) {
        file.fail({QStringLiteral("currentUserSid")},
                  QStringLiteral("\"currentUserSid\" is not a SID such as \"S-1-5-21-1-2-3-1001\""));
        return failed();
    }
    const QJsonValue os = o.value(QLatin1String("os"));
    if (!os.isUndefined()) {
        const JsonPath op{QStringLiteral("os")};
        if (!os.isObject()) {
            file.fail(op, QStringLiteral("\"os\" must be an object ({\"name\": …, \"version\": …})"));
            return failed();
        }
        const QJsonObject oo = os.toObject();
        if (!file.checkKeys(oo, op, {"name", "version", "build", "servicePack"}) ||
            !file.readString(oo, op, "name", info->osName) ||
            !file.readString(oo, op, "version", info->osVersion) ||
            !file.readUInt(oo, op, "build", info->osBuild) ||
            !file.readString(oo, op, "servicePack", info->servicePack))
            return failed();
    }
    const QJsonValue env = o.value(QLatin1String("environment"));
    if (!env.isUndefined()) {
        const JsonPath ep{QStringLiteral("environment")};
        if (!env.isObject()) {
            file.fail(
                ep, QStringLiteral(
                        "\"environment\" must be an object of names and texts ({\"TEMP\": \"C:\\\\TEMP\"})"));
            return failed();
        }
        const QJsonObject eo = env.toObject();
        for (auto it = eo.begin(); it != eo.end(); ++it) {
            // Each value must be text, and each name must be non-empty and free of '=', since '='
            // separates name and value in an environment entry.
            if (!it.value().isString() || it.key().isEmpty() || it.key().contains(u'=')) {
                JsonPath p = ep;
                p.emplace_back(it.key());
                file.fail(
                    p, QStringLiteral("an environment variable needs a name without \"=\" and a text value"));
                return failed();
            }
            // Variables are kept in the order the object yields them.
            info->environment.append({it.key(), it.value().toString()});
        }
    }
    // The contents of these four lists are not checked here, only that each one is a list.
    for (const char *list : {"accounts", "groups", "services", "shares"}) {
        const QJsonValue v = o.value(QLatin1String(list));
        if (!v.isUndefined() && !v.isArray()) {
            file.fail({QString::fromLatin1(list)},
                      QStringLiteral("\"%1\" must be a list ([ … ])").arg(QLatin1String(list)));
            return failed();
        }
    }
    return info;
}

// An empty or blank name means this computer. Results and failures are both cached per upper-case
// name, so repeated calls return the same object or message without parsing the file again.
std::shared_ptr<const MachineInfo> NetworkFolder::machine(QStringView name, QString *error) const
{
    const QString key = name.trimmed().isEmpty() ? d->localMachine : normalizedName(name);
    const auto folder = d->folders.constFind(key);
    // An empty key here means that neither a name nor a localMachine was given.
    if (key.isEmpty() || folder == d->folders.cend()) {
        if (error)
            *error =
                key.isEmpty()
                    ? QStringLiteral("%1/network.json names no \"localMachine\" (this computer)").arg(d->path)
                    : QStringLiteral("%1: no computer \"%2\" (no folder machines/%2)").arg(d->path, key);
        return nullptr;
    }
    {
        std::lock_guard lock(d->mutex);
        if (auto it = d->machines.constFind(key); it != d->machines.cend())
            return *it;
        if (auto it = d->machineErrors.constFind(key); it != d->machineErrors.cend()) {
            if (error)
                *error = *it;
            return nullptr;
        }
    }
    // Read outside the lock: other threads go on meanwhile; if two read the same file, the first
    // one stored wins and both hand out equal objects.
    QString loadError;
    auto info = d->loadMachine(*folder, &loadError);
    std::lock_guard lock(d->mutex);
    if (!info) {
        d->machineErrors.insert(key, loadError);
        if (error)
            *error = loadError;
        return nullptr;
    }
    // Inserting value(key, info) puts back any entry another thread stored in the meantime, or
    // this one if there is none, and insert returns an iterator to it.
    return *d->machines.insert(key, d->machines.value(key, info));
}

// Finds the computer whose machine.json gives this address. The index is built on first use by
// loading every computer. Where several share an address, the first name in machineNames() order
// wins. Computers that fail to load or have no address are left out.
std::shared_ptr<const MachineInfo> NetworkFolder::machineByAddress(std::uint32_t ipv4) const
{
    bool built = false;
    {
        std::lock_guard lock(d->mutex);
        built = d->addressIndexBuilt;
    }
    // The index is built without the lock because machine() takes the same non-recursive mutex.
    // Two threads may both build it; only the first result is stored.
    if (!built) {
        QHash<std::uint32_t, QString> index;
        for (const QString &name : machineNames()) {
            auto m = machine(name);
            if (m && m->ipv4 && !index.contains(*m->ipv4))
                index.insert(*m->ipv4, name.toUpper());
        }
        std::lock_guard lock(d->mutex);
        if (!d->addressIndexBuilt) {
            d->byAddress = std::move(index);
            d->addressIndexBuilt = true;
        }
    }
    QString name;
    {
        std::lock_guard lock(d->mutex);
        name = d->byAddress.value(ipv4);
    }
    // An unknown address gives null.
    return name.isEmpty() ? nullptr : machine(name);
}

QStringList NetworkFolder::machineNames() const
{
    // Folder spellings as they are on disk, sorted without regard to case.
    QStringList names = d->folders.values();
    names.sort(Qt::CaseInsensitive);
    return names;
}

// The fqdn from machine.json wins. Otherwise the name is joined to its domain's dnsName, so PC1 in
// a domain with dnsName lan.test gives pc1.lan.test. Failing both, the bare name is used. The
// result is lower case.
QString NetworkFolder::fullName(const MachineInfo &machine) const
{
    if (!machine.fqdn.isEmpty())
        return machine.fqdn.toLower();
    const NetDomain *domain = domainOf(machine.name);
    if (domain && !domain->dnsName.isEmpty())
        return (machine.name + u'.' + domain->dnsName).toLower();
    return machine.name.toLower();
}

// Returns the path of the .reg file for a root, using the spelling found on disk, or the expected
// spelling when the file is not there, so callers must check that it exists. Roots other than the
// three listed give an empty string.
QString NetworkFolder::registryFile(const MachineInfo &machine, RegRoot root) const
{
    QString file;
    switch (root) {
    case RegRoot::LocalMachine:
        file = QStringLiteral("HKLM.reg");
        break;
    case RegRoot::ClassesRoot:
        file = QStringLiteral("HKCR.reg");
        break;
    case RegRoot::Users:
        file = QStringLiteral("HKU.reg");
        break;
    default:
        return {};
    }
    const QString dir = machine.folder + QStringLiteral("/registry");
    const QString found = findEntryNoCase(dir, file);
    return dir + u'/' + (found.isEmpty() ? file : found);
}

QString NetworkFolder::logsFolder(const MachineInfo &machine) const
{
    return machine.folder + QStringLiteral("/logs");
}

// Names with separators, "." or ".." are refused so the result stays inside the logs folder.
// Returns an empty string when no such log exists.
QString NetworkFolder::logFile(const MachineInfo &machine, QStringView logName) const
{
    if (logName.isEmpty() || logName.contains(u'/') || logName.contains(u'\\') || logName == u"." ||
        logName == u"..")
        return {};
    const QString dir = logsFolder(machine);
    // A computer of the Vista generation keeps .evtx logs; the older kind, .evt.
    QString found = findEntryNoCase(dir, logName.toString() + QStringLiteral(".evtx"));
    // When both kinds exist, the .evtx file is the one used.
    if (found.isEmpty())
        found = findEntryNoCase(dir, logName.toString() + QStringLiteral(".evt"));
    return found.isEmpty() ? QString() : dir + u'/' + found;
}

// Lists each log once by its name without extension, whether it exists as .evt, .evtx or both.
// Only files count.
QStringList NetworkFolder::logNames(const MachineInfo &machine) const
{
    QStringList names;
    const QStringList files = QDir(logsFolder(machine))
                                  .entryList({QStringLiteral("*.evt"), QStringLiteral("*.EVT"),
                                              QStringLiteral("*.evtx"), QStringLiteral("*.EVTX")},
                                             QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (const QString &f : files)
        names << f.left(f.lastIndexOf(u'.'));
    names.removeDuplicates();
    names.sort(Qt::CaseInsensitive);
    return names;
}

// Splits a Windows path into a drive letter, an optional server and the rest after the drive's
// separator, with separators turned into backslashes. \\PC1\c$\Windows/System32 gives server PC1,
// drive C and rest Windows\System32, and C:\Temp gives drive C and rest Temp. Anything else, such
// as a share that is not a drive share, gives nothing.
std::optional<DrivePath> splitDrivePath(QStringView path)
{
    if (path.startsWith(u"\\\\?\\"))
        path = path.mid(4);
    DrivePath out;
    auto isSeparator = [](QChar c) { return c == u'\\' || c == u'/'; };
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
        // \\SERVER\C$\rest
        const QStringView rest = path.mid(2);
        qsizetype i = 0;
        while (i < rest.size() && !isSeparator(rest[i]))
            ++i;
        out.server = rest.left(i).toString();
        QStringView share = rest.mid(std::min(i + 1, rest.size()));
        qsizetype j = 0;
        while (j < share.size() && !isSeparator(share[j]))
            ++j;
        const QStringView shareName = share.left(j);
        // The share must be one ASCII letter followed by $, the administrative share of a drive,
        // and the server must not be empty.
        if (out.server.isEmpty() || shareName.size() != 2 || shareName[1] != u'$' ||
            !shareName[0].isLetter() || shareName[0].unicode() > 127)
            return std::nullopt;
        out.drive = shareName[0].toUpper();
        out.rest = share.mid(std::min(j + 1, share.size())).toString();
    } else {
        if (path.size() < 2 || path[1] != u':' || !path[0].isLetter() || path[0].unicode() > 127)
            return std::nullopt;
        if (path.size() > 2 && !isSeparator(path[2]))
            return std::nullopt; // "C:x" is relative to a current folder we do not have
        out.drive = path[0].toUpper();
        // "C:" or "C:\" alone gives an empty rest.
        out.rest = path.mid(std::min<qsizetype>(3, path.size())).toString();
    }
    out.rest.replace(u'/', u'\\');
    return out;
}

// Maps a Windows path on `machine` to a path under its drives folder. It gives an empty string
// when the path is malformed, names another server, climbs with .., or leads off the drive through
// a link. Each part is matched without regard to case while the entries exist. From the first
// missing one on, the parts are appended as written, so the result may name a file that does not
// exist yet.
QString NetworkFolder::drivePath(const MachineInfo &machine, QStringView windowsPath) const
{
    const auto split = splitDrivePath(windowsPath);
    if (!split)
        return {};
    // A server part must be the computer's name or its full name, compared without regard to case.
    if (!split->server.isEmpty() && normalizedName(split->server) != machine.name.toUpper() &&
        split->server.compare(fullName(machine), Qt::CaseInsensitive) != 0)
        return {};
    const QString drives = machine.folder + QStringLiteral("/drives");
    QString driveFolder = findEntryNoCase(drives, QString(split->drive));
    QString current = drives + u'/' + (driveFolder.isEmpty() ? QString(split->drive) : driveFolder);
    bool exists = !driveFolder.isEmpty();
    const QString driveRoot = current;
    QString lastExisting; // the deepest entry below the drive folder that is there
    const QStringList parts = split->rest.split(u'\\', Qt::SkipEmptyParts);
    // C:\Windows\Temp\new.txt, with drives/c/WINDOWS present but no Temp below it, gives
    // …/drives/c/WINDOWS/Temp/new.txt, and lastExisting is …/drives/c/WINDOWS.
    for (const QString &part : parts) {
        if (part == u".")
            continue;
        if (part == u"..")
            return {};
        // Once one part is missing, nothing below it can exist, so no further lookups are made.
        QString entry = exists ? findEntryNoCase(current, part) : QString();
        exists = !entry.isEmpty();
        current += u'/' + (exists ? entry : part);
        if (exists)
            lastExisting = current;
    }
    // A link on the drive may point anywhere (folders collected from elsewhere); what it leads to
    // must still be on the drive, as message files are read and backups written through it. The
    // drive folder itself may be a link.
    if (!lastExisting.isEmpty()) {
        // Both sides are made canonical, so a drive folder that is itself a link is compared by
        // where it leads, and the deepest existing entry must lie strictly below it. A path to the
        // drive root alone has no existing part and skips this test.
        const QString root = QFileInfo(driveRoot).canonicalFilePath();
        const QString real = QFileInfo(lastExisting).canonicalFilePath();
        if (root.isEmpty() || real.isEmpty() || !real.startsWith(root + u'/'))
            return {};
    }
    return current;
}

// Gathers every problem it finds instead of stopping at the first. It compares the local machine
// and the listed computers with the folders. Then, for each computer, it checks machine.json, the
// address, the registry files that exist and the event logs. With CheckDepth::Records every log
// record is decoded too, which reads each log in full.
QStringList NetworkFolder::check(CheckDepth depth) const
{
    QStringList problems;
    if (d->localMachine.isEmpty())
        problems << QStringLiteral("%1/network.json: no \"localMachine\": nothing counts as this computer")
                        .arg(d->path);
    else if (!d->folders.contains(d->localMachine))
        problems << QStringLiteral("%1/network.json: \"localMachine\" %2 has no folder machines/%2")
                        .arg(d->path, d->localMachine);
    // A listed computer without a folder is reported with the line of its domain in network.json.
    for (const NetProvider &p : d->providers)
        for (const NetDomain &dom : p.domains)
            for (const QString &c : dom.computers)
                if (!d->folders.contains(c.toUpper()))
                    problems
                        << QStringLiteral(
                               "%1/network.json line %2: computer %3 of %4 has no folder machines/%3; it "
                               "answers as a computer that is switched off")
                               .arg(d->path)
                               .arg(dom.line)
                               .arg(c, dom.name);
    for (const QString &name : machineNames()) {
        QString error;
        const auto m = machine(name, &error);
        if (!m) {
            problems << error;
            continue;
        }
        if (const QString p = missingAddress(*m); !p.isEmpty())
            problems << p;
        // Missing registry files are not a problem; only files that exist are parsed. Their issues
        // are added even when loading succeeded, after the reason for any failure.
        for (RegRoot root : {RegRoot::LocalMachine, RegRoot::ClassesRoot, RegRoot::Users}) {
            const QString file = registryFile(*m, root);
            if (!QFileInfo::exists(file))
                continue;
            Registry registry;
            const RegReadResult result = loadRegFile(file, registry);
            if (!result.ok())
                problems << QStringLiteral("%1: %2").arg(file, result.reason);
            for (const RegIssue &issue : result.issues)
                problems << issue.toString(file);
        }
        const QStringList logs = logNames(*m);
        if (logs.isEmpty())
            problems << QStringLiteral("%1: no event logs (*.evt, *.evtx)").arg(logsFolder(*m));
        for (const QString &log : logs) {
            EvtReader reader;
            const QString file = logFile(*m, log);
            // .evtx logs go through evtxProblems; the reader declared above serves .evt files
            // only.
            if (isEvtxPath(file)) {
                problems << evtxProblems(file, depth == CheckDepth::Records);
                continue;
            }
            // An .evt log that opens is read in full only at Records depth.
            if (reader.open(file) != ERROR_SUCCESS)
                problems << QStringLiteral("%1: %2").arg(file, reader.errorText());
            else if (const QString p = depth == CheckDepth::Records ? damagedRecord(reader, file) : QString();
                     !p.isEmpty())
                problems << p;
        }
        // Opening such a log fails, so it is a problem too, though it is no log file to list.
        const QStringList folders = QDir(logsFolder(*m))
                                        .entryList({QStringLiteral("*.evt"), QStringLiteral("*.EVT"),
                                                    QStringLiteral("*.evtx"), QStringLiteral("*.EVTX")},
                                                   QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &f : folders)
            if (QFileInfo(logsFolder(*m) + u'/' + f).isDir()) // QDir lists links to devices as well
                problems
                    << QStringLiteral("%1/%2: is a folder, not an event log file").arg(logsFolder(*m), f);
    }
    return problems;
}

} // namespace quorvex::platform
