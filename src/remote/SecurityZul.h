// Accounts and security descriptors for the agent's DCOM access settings: the table of
// well-known accounts, their names on a computer, whether a computer is a domain member, and
// TSelfRelativeSecurityDescriptorBuilder, which makes a self-relative security descriptor in the
// binary layout Windows defines (what "AccessPermission" and "LaunchPermission" hold).
//
// Self-relative layout, little-endian: revision 1, a zero byte, the control word (SE_SELF_RELATIVE
// | SE_DACL_PRESENT, plus SE_OWNER_DEFAULTED / SE_GROUP_DEFAULTED when those are set), then the
// offsets of the owner, the group, the SACL (0) and the DACL; the DACL follows the 20-byte header,
// then the owner SID, then the group SID. The ACL: revision 2, a zero byte, its size, the number
// of entries, two zero bytes, then per entry its type (0 allowed, 1 denied), flags 0, size, the
// access mask and the SID.
//
// Names are looked up on the computer that runs the program, through the platform's accounts.
// Threads: a builder belongs to one thread; the functions may run on any thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

namespace quorvex::remote {

inline constexpr int kWellKnownAccountCount = 9;

// The SID of a well-known account by index (0 Everyone, 1 BUILTIN\Administrators, 2 Users,
// 3 Guests, 4 Power Users, 5 Account Operators, 6 Server Operators, 7 Print Operators, 8 Backup
// Operators); empty (and the failure recorded) for another index.
QByteArray GetWellKnownSid(int index);

// The name and domain of a well-known account on a computer (empty: the one running the program).
// False with both emptied and the system error recorded when it cannot be looked up.
bool GetWellKnownAccountName(const QString &machine, int index, QString &name, QString &domain);

// Whether a computer belongs to a domain (its primary domain has a SID). A failed query records
// the error, writes it to the log and counts as not a member.
bool IsDomainMember(const QString &machine);

inline constexpr std::uint16_t SE_OWNER_DEFAULTED = 0x0001;
inline constexpr std::uint16_t SE_GROUP_DEFAULTED = 0x0002;
inline constexpr std::uint16_t SE_DACL_PRESENT = 0x0004;
inline constexpr std::uint16_t SE_SELF_RELATIVE = 0x8000;
inline constexpr std::uint8_t ACCESS_ALLOWED_ACE_TYPE = 0;
inline constexpr std::uint8_t ACCESS_DENIED_ACE_TYPE = 1;
inline constexpr std::uint32_t COM_RIGHTS_EXECUTE = 1;

class TSelfRelativeSecurityDescriptorBuilder
{
public:
    TSelfRelativeSecurityDescriptorBuilder() = default;
    virtual ~TSelfRelativeSecurityDescriptorBuilder() = default;

    // False for a name already in the list or one that cannot be looked up.
    bool AddAllowed(const QString &name, std::uint32_t mask);
    bool AddDenied(const QString &name, std::uint32_t mask);
    // An owner or group that cannot be looked up is left out of the descriptor.
    bool SetOwner(const QString &accountName);
    bool SetGroup(int wellKnownIndex);

    // The self-relative descriptor; false with no names at all.
    virtual bool Build(QByteArray &descriptor);

private:
    struct Named
    {
        QString name;
        std::uint32_t mask = 0;
        QByteArray sid;
    };
    bool add(QList<Named> &list, const QString &name, std::uint32_t mask);

    QList<Named> m_allowed;
    QList<Named> m_denied;
    QByteArray m_ownerSid;
    QByteArray m_groupSid;
};

// A descriptor taken apart again (for tests and for showing what a computer holds).
struct DecodedAce
{
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t mask = 0;
    QString sid;
};
struct DecodedSecurityDescriptor
{
    std::uint8_t revision = 0;
    std::uint16_t control = 0;
    QString owner;
    QString group;
    bool hasDacl = false;
    std::uint8_t aclRevision = 0;
    std::uint16_t aclSize = 0;
    QList<DecodedAce> aces;
};
// nullopt when the bytes are not a well-formed self-relative descriptor.
std::optional<DecodedSecurityDescriptor> DecodeSelfRelativeSecurityDescriptor(const QByteArray &bytes);

} // namespace quorvex::remote
