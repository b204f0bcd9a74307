/*
 * Guards each network management and LSA call on the RightsApi with a check that the functions it
 * needs were bound, then forwards the call unchanged. A missing network management function throws
 * through require(), while the LSA wrappers return STATUS_FUNCTION_UNBOUND instead. NetErrorText
 * turns a result code into display text, taking codes below 2100 from the system and the rest from
 * netmsg.dll.
 */
#include "discovery/NetApiZul.h"

#include "foundation/LogZul.h"

namespace quorvex::discovery {

// Throws rather than returning a code, so a caller of the Net wrappers sees a missing function as
// an exception, never as a WinError.
void NetApiZUL::require(ApiFunction function) const
{
    if (!m_api.isBound(function))
        throw EErrorMessageException(
            QStringLiteral("Cannot load library \"netapi32.dll\" or linked libraries"));
}

WinError NetApiZUL::NetGetDCName(QStringView server, QStringView domain, QString &dcName)
{
    require(ApiFunction::NetGetDCName);
    return m_api.NetGetDCName(server, domain, dcName);
}

WinError NetApiZUL::NetUserGetGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                     QStringList &names, std::uint32_t &totalEntries)
{
    require(ApiFunction::NetUserGetGroups);
    // The listing also needs NetApiBufferFree bound; if either is missing, require() throws before
    // the call is made.
    require(ApiFunction::NetApiBufferFree);
    return m_api.NetUserGetGroups(server, account, prefMaxLen, names, totalEntries);
}

WinError NetApiZUL::NetUserGetLocalGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                          QStringList &names, std::uint32_t &totalEntries)
{
    require(ApiFunction::NetUserGetLocalGroups);
    require(ApiFunction::NetApiBufferFree);
    return m_api.NetUserGetLocalGroups(server, account, prefMaxLen, names, totalEntries);
}

NTSTATUS LsaApiZul::LsaQueryPrimaryDomain(QStringView systemName, std::uint32_t access, QString &domainName,
                                          QByteArray &domainSid)
{
    // All four functions of the open, query, free and close sequence must be bound; the first
    // missing one returns at once, leaving domainName and domainSid untouched.
    for (ApiFunction f : {ApiFunction::LsaOpenPolicy, ApiFunction::LsaQueryInformationPolicy,
                          ApiFunction::LsaFreeMemory, ApiFunction::LsaClose}) {
        if (!m_api.isBound(f))
            return STATUS_FUNCTION_UNBOUND;
    }
    return m_api.LsaQueryPrimaryDomain(systemName, access, domainName, domainSid);
}

WinError LsaApiZul::LsaNtStatusToWinError(NTSTATUS status)
{
    if (!m_api.isBound(ApiFunction::LsaNtStatusToWinError))
        return STATUS_FUNCTION_UNBOUND;
    return m_api.LsaNtStatusToWinError(status);
}

QString NetErrorText(RightsApi &api, WinError code)
{
    // Codes below 2100 get the system's text; netmsg.dll is consulted only from 2100 on.
    if (code < 2100)
        return platform::sysErrorMessage(code);
    if (!api.netMessagesLoaded())
        return QStringLiteral("Unable to Load \"netmsg.dll\"");
    QString text;
    if (!api.NetMessageText(code, text))
        return platform::sysErrorMessage(code); // "Unknown error …" rather than an empty record
    // Capped at 256 characters, then trailing characters below '!' (spaces, line breaks, other
    // controls) and trailing '.' are cut: "Could not be found.\r\n" becomes "Could not be found".
    text.truncate(256);
    qsizetype n = text.size();
    while (n > 0 && (text.at(n - 1).unicode() < u'!' || text.at(n - 1) == u'.'))
        --n;
    text.truncate(n);
    return text;
}

} // namespace quorvex::discovery
