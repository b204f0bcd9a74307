/*
 * Builds and reads Windows self-relative security descriptors byte by byte, and resolves
 * well-known SIDs and account names through the platform's accounts service. AddAllowed and
 * AddDenied look up each account's SID locally, once per name, and reject duplicates regardless of
 * letter case. SetOwner and SetGroup keep optional SIDs, and Build lays out header, DACL, owner
 * and group in that order. DecodeSelfRelativeSecurityDescriptor reads the same layout back,
 * checking bounds at each step. Failures are reported through the platform's last-error value or
 * the error record.
 */
#include "remote/SecurityZul.h"

#include "foundation/LogZul.h"
#include "platform/Accounts.h"
#include "platform/Platform.h"
#include "platform/Sid.h"
#include "platform/WinError.h"

#include <QtEndian>

namespace quorvex::remote {

namespace pf = quorvex::platform;

namespace {

// Indexed by the same numbers GetWellKnownSid accepts; its size is fixed by
// kWellKnownAccountCount.
constexpr const char *kWellKnownSids[kWellKnownAccountCount] = {
    "S-1-1-0",      "S-1-5-32-544", "S-1-5-32-545", "S-1-5-32-546", "S-1-5-32-547",
    "S-1-5-32-548", "S-1-5-32-549", "S-1-5-32-550", "S-1-5-32-551",
};

void put16(QByteArray &b, qsizetype at, std::uint16_t v)
{
    // These helpers do no bounds checking, so callers must have sized the array to cover the
    // offset beforehand.
    qToLittleEndian(v, b.data() + at);
}
void put32(QByteArray &b, qsizetype at, std::uint32_t v)
{
    qToLittleEndian(v, b.data() + at);
}
std::uint16_t get16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<std::uint16_t>(b.constData() + at);
}
std::uint32_t get32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<std::uint32_t>(b.constData() + at);
}

// The SID at an offset, or empty when it does not fit.
QString sidAt(const QByteArray &b, qsizetype at)
{
    // A zero offset means absent. The 8-byte fixed part (revision, sub-authority count, six-byte
    // authority) must fit before byte 1, the count, is read.
    if (at <= 0 || at + 8 > b.size())
        return {};
    const int count = std::uint8_t(b[at + 1]);
    // Each sub-authority adds 4 bytes. For example, S-1-5-32-544 has two sub-authorities, so it
    // takes 8 + 8 = 16 bytes.
    const qsizetype size = 8 + 4 * count;
    if (at + size > b.size())
        return {};
    return pf::sidToString(QByteArrayView(b).sliced(at, size));
}

// LookupAccountName on the computer running the program.
QByteArray lookupSid(const QString &name)
{
    const auto &accounts = pf::platform().accounts;
    if (!accounts) {
        // Sets the last error like a failed lookup, so callers handle a missing accounts service
        // the same way.
        pf::setLastError(pf::ERROR_CALL_NOT_IMPLEMENTED);
        return {};
    }
    QByteArray sid;
    pf::AccountName found;
    // An empty system name asks the computer running the program.
    if (accounts->lookupAccountName(u"", name, sid, found) != pf::ERROR_SUCCESS)
        return {};
    return sid;
}

} // namespace

QByteArray GetWellKnownSid(int index)
{
    // Out-of-range indexes fail before the table is read.
    if (index < 0 || index >= kWellKnownAccountCount) {
        pf::setLastError(pf::ERROR_INVALID_PARAMETER);
        RecordLastOSError(false);
        return {};
    }
    return *pf::sidFromString(QString::fromLatin1(kWellKnownSids[index]));
}

bool GetWellKnownAccountName(const QString &machine, int index, QString &name, QString &domain)
{
    name.clear();
    domain.clear();
    const QByteArray sid = GetWellKnownSid(index);
    if (sid.isEmpty())
        return false;
    const auto &accounts = pf::platform().accounts;
    pf::AccountName found;
    if (!accounts || accounts->lookupAccountSid(machine, sid, found) != pf::ERROR_SUCCESS) {
        if (!accounts)
            pf::setLastError(pf::ERROR_CALL_NOT_IMPLEMENTED);
        RecordLastOSError(false);
        return false;
    }
    name = found.name;
    domain = found.domain;
    return true;
}

bool IsDomainMember(const QString &machine)
{
    const auto &accounts = pf::platform().accounts;
    QString domainName;
    QByteArray domainSid;
    // A missing accounts service gives a non-success code, so it is recorded and logged like a
    // failed query.
    const pf::WinError e = accounts ? accounts->primaryDomain(machine, domainName, domainSid) : 0xFFFF;
    if (e != pf::ERROR_SUCCESS) {
        RecordError(e, false);
        LogLastError();
        return false;
    }
    // Membership is judged only by whether a domain SID came back.
    return !domainSid.isEmpty();
}

bool TSelfRelativeSecurityDescriptorBuilder::add(QList<Named> &list, const QString &name, std::uint32_t mask)
{
    // The duplicate check runs before the lookup, so a repeated name costs no account lookup.
    for (const Named &n : std::as_const(list))
        if (n.name.compare(name, Qt::CaseInsensitive) == 0)
            return false;
    const QByteArray sid = lookupSid(name);
    if (sid.isEmpty())
        return false;
    list.append({name, mask, sid});
    return true;
}

bool TSelfRelativeSecurityDescriptorBuilder::AddAllowed(const QString &name, std::uint32_t mask)
{
    return add(m_allowed, name, mask);
}

bool TSelfRelativeSecurityDescriptorBuilder::AddDenied(const QString &name, std::uint32_t mask)
{
    return add(m_denied, name, mask);
}

bool TSelfRelativeSecurityDescriptorBuilder::SetOwner(const QString &accountName)
{
    m_ownerSid = lookupSid(accountName);
    return !m_ownerSid.isEmpty();
}

bool TSelfRelativeSecurityDescriptorBuilder::SetGroup(int wellKnownIndex)
{
    m_groupSid = GetWellKnownSid(wellKnownIndex);
    return !m_groupSid.isEmpty();
}

bool TSelfRelativeSecurityDescriptorBuilder::Build(QByteArray &descriptor)
{
    descriptor.clear();
    const qsizetype names = m_allowed.size() + m_denied.size();
    // An empty DACL is refused, so every built descriptor has at least one entry.
    if (names == 0) {
        pf::setLastError(pf::ERROR_INVALID_PARAMETER);
        return false;
    }
    // The ACL is as large as the entries could need (16 bytes a name beside its SID), as it was
    // initialised; the self-relative copy keeps its declared size.
    qsizetype aclSize = names * 16;
    for (const QList<Named> *list : {&m_allowed, &m_denied})
        for (const Named &n : *list)
            aclSize += n.sid.size();
    // The ACL size field is 16 bits.
    if (aclSize > 0xFFFF) {
        pf::setLastError(pf::ERROR_INVALID_PARAMETER);
        return false;
    }
    QByteArray acl(aclSize, '\0');
    acl[0] = 2; // ACL_REVISION
    put16(acl, 2, std::uint16_t(aclSize));
    put16(acl, 4, std::uint16_t(names));
    qsizetype at = 8;
    auto addAce = [&](std::uint8_t type, const Named &n) {
        // Each entry is a type byte, a zero flags byte, a 16-bit size, the 32-bit mask and the
        // SID.
        const auto size = std::uint16_t(8 + n.sid.size());
        acl[at] = char(type);
        acl[at + 1] = 0;
        put16(acl, at + 2, size);
        put32(acl, at + 4, n.mask);
        std::copy(n.sid.begin(), n.sid.end(), acl.begin() + at + 8);
        at += size;
    };
    // Allowed entries are written before denied ones, so the DACL keeps that order whatever order
    // the calls came in.
    for (const Named &n : std::as_const(m_allowed))
        addAce(ACCESS_ALLOWED_ACE_TYPE, n);
    for (const Named &n : std::as_const(m_denied))
        addAce(ACCESS_DENIED_ACE_TYPE, n);

    std::uint16_t control = SE_SELF_RELATIVE | SE_DACL_PRESENT;
    // Each defaulted flag is set exactly when the matching SID is included.
    if (!m_ownerSid.isEmpty())
        control |= SE_OWNER_DEFAULTED;
    if (!m_groupSid.isEmpty())
        control |= SE_GROUP_DEFAULTED;
    QByteArray sd(20, '\0');
    sd[0] = 1; // SECURITY_DESCRIPTOR_REVISION
    put16(sd, 2, control);
    // The DACL always sits straight after the 20-byte header, at offset 20.
    const auto daclOffset = std::uint32_t(sd.size());
    sd += acl;
    std::uint32_t ownerOffset = 0;
    if (!m_ownerSid.isEmpty()) {
        ownerOffset = std::uint32_t(sd.size());
        sd += m_ownerSid;
    }
    std::uint32_t groupOffset = 0;
    if (!m_groupSid.isEmpty()) {
        groupOffset = std::uint32_t(sd.size());
        sd += m_groupSid;
    }
    put32(sd, 4, ownerOffset);
    put32(sd, 8, groupOffset);
    // The SACL offset stays zero because no SACL is written.
    put32(sd, 12, 0);
    put32(sd, 16, daclOffset);
    descriptor = sd;
    return true;
}

std::optional<DecodedSecurityDescriptor> DecodeSelfRelativeSecurityDescriptor(const QByteArray &b)
{
    // Anything shorter than the 20-byte header is rejected before any field is read.
    if (b.size() < 20)
        return std::nullopt;
    DecodedSecurityDescriptor d;
    d.revision = std::uint8_t(b[0]);
    d.control = get16(b, 2);
    if (d.revision != 1 || !(d.control & SE_SELF_RELATIVE))
        return std::nullopt;
    const std::uint32_t owner = get32(b, 4);
    const std::uint32_t group = get32(b, 8);
    const std::uint32_t dacl = get32(b, 16);
    if (owner) {
        d.owner = sidAt(b, owner);
        if (d.owner.isEmpty())
            return std::nullopt;
    }
    if (group) {
        d.group = sidAt(b, group);
        if (d.group.isEmpty())
            return std::nullopt;
    }
    // A DACL counts only when the control flag is set and its offset is non-zero.
    d.hasDacl = (d.control & SE_DACL_PRESENT) && dacl != 0;
    if (d.hasDacl) {
        if (qsizetype(dacl) + 8 > b.size())
            return std::nullopt;
        d.aclRevision = std::uint8_t(b[dacl]);
        d.aclSize = get16(b, dacl + 2);
        const int count = get16(b, dacl + 4);
        // The declared ACL size must fit in the buffer, and every entry is then checked against
        // that declared size, not just against the buffer.
        if (qsizetype(dacl) + d.aclSize > b.size())
            return std::nullopt;
        qsizetype at = dacl + 8;
        for (int i = 0; i < count; ++i) {
            if (at + 8 > qsizetype(dacl) + d.aclSize)
                return std::nullopt;
            DecodedAce ace;
            ace.type = std::uint8_t(b[at]);
            ace.flags = std::uint8_t(b[at + 1]);
            const std::uint16_t size = get16(b, at + 2);
            ace.mask = get32(b, at + 4);
            ace.sid = sidAt(b, at + 8);
            // Sixteen is the smallest valid entry: an 8-byte header plus an 8-byte SID with no
            // sub-authorities.
            if (size < 16 || ace.sid.isEmpty() || at + size > qsizetype(dacl) + d.aclSize)
                return std::nullopt;
            d.aces.append(ace);
            at += size;
        }
    }
    return d;
}

} // namespace quorvex::remote
