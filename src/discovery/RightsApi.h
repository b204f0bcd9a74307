// The operating-system calls the domain, account and rights queries rest on, as one small
// interface: the network management and local security authority functions (which Windows binds
// at run time, so each may be missing), LookupAccountName, GetComputerName and reading a
// computer's registry. NetworkRightsApi answers from the platform services in use
// (platform::platform()); tests give prepared answers of their own.
//
// Ownership and thread safety: NetworkRightsApi holds nothing of its own and may be called from
// any thread at once; a fake decides for itself.
#pragma once

#include "platform/RegFile.h"
#include "platform/WinError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>

namespace quorvex::discovery {

using platform::WinError;
using NTSTATUS = std::uint32_t;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = 0xC0000022;
inline constexpr NTSTATUS RPC_NT_SERVER_UNAVAILABLE = 0xC0020017;
// What an LSA call answers when its function could not be bound.
inline constexpr NTSTATUS STATUS_FUNCTION_UNBOUND = 0xFFFF;
inline constexpr std::uint32_t POLICY_VIEW_LOCAL_INFORMATION = 1;

enum class ApiFunction {
    NetApiBufferFree,
    NetUserGetGroups,
    NetUserGetLocalGroups,
    NetGetDCName,
    LsaOpenPolicy,
    LsaClose,
    LsaFreeMemory,
    LsaQueryInformationPolicy,
    LsaNtStatusToWinError,
};

class RightsApi
{
public:
    virtual ~RightsApi() = default;

    // Whether a library function was bound at start, and whether netmsg.dll was loaded.
    virtual bool isBound(ApiFunction) const { return true; }
    virtual bool netMessagesLoaded() const { return true; }

    // NetGetDCName: the controller of a domain (empty server and domain: this computer's
    // primary domain) in UNC form.
    virtual WinError NetGetDCName(QStringView server, QStringView domain, QString &dcName) = 0;
    // NetUserGetGroups / NetUserGetLocalGroups at level 0: the names of one call and the total.
    virtual WinError NetUserGetGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                      QStringList &names, std::uint32_t &totalEntries) = 0;
    virtual WinError NetUserGetLocalGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                           QStringList &names, std::uint32_t &totalEntries) = 0;
    // netmsg.dll's text of a code from 2100 on; false when it has none.
    virtual bool NetMessageText(WinError code, QString &text) = 0;

    // LsaOpenPolicy with this access, LsaQueryInformationPolicy for the primary domain (its name,
    // and its SID, empty for a workgroup computer) and LsaClose.
    virtual NTSTATUS LsaQueryPrimaryDomain(QStringView systemName, std::uint32_t access, QString &domainName,
                                           QByteArray &domainSid) = 0;
    virtual WinError LsaNtStatusToWinError(NTSTATUS status) = 0;

    // LookupAccountName: with sid null it asks for the sizes, answering ERROR_INSUFFICIENT_BUFFER
    // with sidSize and domainSize set; then fills sid, domain and use (SidType…). A system name
    // "." or empty is this computer.
    virtual WinError LookupAccountName(QStringView systemName, QStringView account, QByteArray *sid,
                                       std::uint32_t &sidSize, QString *domain, std::uint32_t &domainSize,
                                       int &use) = 0;
    virtual WinError GetComputerName(QString &name) = 0;

    // A key of a computer's registry (empty machine: this computer) opened for reading, in the
    // 64-bit view when asked; RegKeyExists only opens it.
    virtual WinError RegKeyExists(QStringView machine, platform::RegRoot root, QStringView path,
                                  bool view64) = 0;
    virtual WinError RegReadString(QStringView machine, platform::RegRoot root, QStringView path, bool view64,
                                   QStringView value, QString &text) = 0;
};

class NetworkRightsApi : public RightsApi
{
public:
    WinError NetGetDCName(QStringView server, QStringView domain, QString &dcName) override;
    WinError NetUserGetGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                              QStringList &names, std::uint32_t &totalEntries) override;
    WinError NetUserGetLocalGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                   QStringList &names, std::uint32_t &totalEntries) override;
    bool NetMessageText(WinError code, QString &text) override;
    NTSTATUS LsaQueryPrimaryDomain(QStringView systemName, std::uint32_t access, QString &domainName,
                                   QByteArray &domainSid) override;
    WinError LsaNtStatusToWinError(NTSTATUS status) override;
    WinError LookupAccountName(QStringView systemName, QStringView account, QByteArray *sid,
                               std::uint32_t &sidSize, QString *domain, std::uint32_t &domainSize,
                               int &use) override;
    WinError GetComputerName(QString &name) override;
    WinError RegKeyExists(QStringView machine, platform::RegRoot root, QStringView path,
                          bool view64) override;
    WinError RegReadString(QStringView machine, platform::RegRoot root, QStringView path, bool view64,
                           QStringView value, QString &text) override;
};

} // namespace quorvex::discovery
