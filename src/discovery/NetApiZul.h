// NetApiZUL and LsaApiZul: the network management and local security authority functions as the
// program binds them at start (netapi32.dll with netmsg.dll for the texts, advapi32.dll), over a
// RightsApi. A network management function that could not be bound raises
// EErrorMessageException "Cannot load library "netapi32.dll" or linked libraries"; an LSA
// function that could not be bound answers the status 0xFFFF.
//
// Thread safety: as the RightsApi given (the wrappers hold only a reference to it).
#pragma once

#include "discovery/RightsApi.h"

namespace quorvex::discovery {

// The level-0 listings ask for this much at a time.
inline constexpr std::uint32_t kGroupListPreferredLength = 32768;

class NetApiZUL
{
public:
    explicit NetApiZUL(RightsApi &api)
        : m_api(api)
    {}

    WinError NetGetDCName(QStringView server, QStringView domain, QString &dcName);
    WinError NetUserGetGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                              QStringList &names, std::uint32_t &totalEntries);
    WinError NetUserGetLocalGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                   QStringList &names, std::uint32_t &totalEntries);

private:
    void require(ApiFunction function) const;

    RightsApi &m_api;
};

class LsaApiZul
{
public:
    explicit LsaApiZul(RightsApi &api)
        : m_api(api)
    {}

    NTSTATUS LsaQueryPrimaryDomain(QStringView systemName, std::uint32_t access, QString &domainName,
                                   QByteArray &domainSid);
    WinError LsaNtStatusToWinError(NTSTATUS status);

private:
    RightsApi &m_api;
};

// The text of a network management result: the system's text below 2100, netmsg.dll's from 2100
// on with trailing blanks, control characters and full stops removed, or "Unable to Load
// "netmsg.dll"" when that library is missing.
QString NetErrorText(RightsApi &api, WinError code);

} // namespace quorvex::discovery
