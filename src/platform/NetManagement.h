// The network management calls the rights queries make (NetGetDCName, NetUserGetGroups and
// NetUserGetLocalGroups at level 0) and netmsg.dll's texts of the network codes (2100 and up),
// answered from a network folder.
//
// Groups come from machine.json's "groups" lists (see Accounts.h): a computer's global groups
// ("type": "global", kept by a domain controller) and its local groups, each with the "members"
// it lists by name. A listing names the groups whose members name the account directly (level 0,
// no indirect membership); a group may itself be a member, so asking for a group's groups follows
// nesting one step at a time.
//
// As on Windows, the group listings take no resume handle: a listing longer than the preferred
// buffer answers ERROR_MORE_DATA with the names that fit and the total, and asking again answers
// the same first names.
//
// Results are Windows codes: ERROR_BAD_NETPATH for a computer that is not there or switched off,
// NERR_UserNotFound for an account the computer does not know, NERR_DCNotFound for a workgroup
// computer or a domain without a controller. Thread safety: any thread.
#pragma once

#include "platform/NetworkFolder.h"
#include "platform/WinError.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <memory>

namespace quorvex::platform {

// The preferred length that asks for everything at once.
inline constexpr std::uint32_t MAX_PREFERRED_LENGTH = 0xFFFFFFFF;

class NetManagementApi
{
public:
    virtual ~NetManagementApi() = default;

    // NetGetDCName: the controller of `domain` (empty: the primary domain of `server`; an empty
    // server is this computer), as "\\NAME".
    virtual WinError getDCName(QStringView server, QStringView domain, QString &dcName) = 0;
    // NetUserGetGroups / NetUserGetLocalGroups, level 0: the group names that fit into prefMaxLen
    // bytes (a pointer and the UTF-16 name with its NUL each) and the number there are in all.
    virtual WinError userGetGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                   QStringList &names, std::uint32_t &totalEntries) = 0;
    virtual WinError userGetLocalGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                        QStringList &names, std::uint32_t &totalEntries) = 0;
    // The netmsg.dll text of a code from 2100 on; false when it has none.
    virtual bool netMessage(WinError code, QString &text) const = 0;
};

class NetworkNetManagement : public NetManagementApi
{
public:
    explicit NetworkNetManagement(std::shared_ptr<const NetworkFolder> folder);

    WinError getDCName(QStringView server, QStringView domain, QString &dcName) override;
    WinError userGetGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                           QStringList &names, std::uint32_t &totalEntries) override;
    WinError userGetLocalGroups(QStringView server, QStringView account, std::uint32_t prefMaxLen,
                                QStringList &names, std::uint32_t &totalEntries) override;
    bool netMessage(WinError code, QString &text) const override;

private:
    WinError groupsOf(QStringView server, QStringView account, bool global, std::uint32_t prefMaxLen,
                      QStringList &names, std::uint32_t &totalEntries);

    std::shared_ptr<const NetworkFolder> m_folder;
};

} // namespace quorvex::platform
