// The plan of the demo network: which computers it has, with their roles, names, addresses and
// seeds, and the facts derived from them (the user each one shows, its system, its own SID), and
// network.json written from it. Part of the demo network writer (DemoNetwork.h).
//
// Thread safety: pure functions over constant data.
#pragma once

#include "platform/DemoCatalog.h"
#include "platform/DemoNetwork.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace quorvex::platform::demo {

struct MachinePlan
{
    QString name;
    Role role = Workstation;
    int index = 0; // in the plan (the admin computer is 0)
    quint32 ipv4 = 0;
    bool down = false;
    bool refuses = false;
    bool modern = false; // of the Vista generation: .evtx logs
    quint64 seed = 0;
};

struct Plan
{
    std::vector<MachinePlan> machines;
    QString domainSid; // "S-1-5-21-a-b-c"
    qint64 end = 0;    // the newest event's time
    std::vector<QString> controllers;
    std::vector<QString> domainComputers;
};

// The newest events lie shortly before the epoch; a computer's events span kSpan before that.
constexpr qint64 kEpoch = 1793491200; // 2026-11-01T00:00:00Z
constexpr qint64 kSpan = 60 * 86400;

Plan makePlan(const DemoNetworkOptions &o);

// "10.0.0.5" from an address whose first number is in the highest byte.
QString ipText(quint32 ip);
// The computer's own SID prefix (its local accounts): a workgroup computer has only these.
QString machineSid(const MachinePlan &m);

struct UserOf
{
    QString domain;
    QString name;
    QString sid;
};

UserOf userOf(const Plan &plan, const MachinePlan &m);

struct OsFacts
{
    const char *name;
    const char *version;
    quint32 build;
    const char *servicePack;
};

OsFacts osOf(const MachinePlan &m);
// Its domainRole in machine.json.
const char *roleName(Role r);

// network.json: the providers, the domain CORP and the workgroup LAB with their computers.
QByteArray networkJson(const Plan &plan);

} // namespace quorvex::platform::demo
