/*
 * Derives the demo network's layout from the options alone. makePlan draws the domain SID and the
 * newest event time from a generator seeded by the options' seed. It then splits the machine count
 * into roles, names them in role order and gives each an index, address and seed of its own. Last,
 * it marks which computer refuses, which is down and which is modern. The other functions read a
 * finished MachinePlan, and userOf also the Plan, to derive its address text, local SID, shown
 * user, system and domainRole.
 */
#include "platform/DemoPlan.h"

#include <algorithm>

namespace quorvex::platform::demo {

namespace {

// Zero-pads to width without cutting: numbered("SRV", 3, 2) gives "SRV03", and a longer number
// stays whole.
QString numbered(const char *prefix, int n, int width)
{
    return QString::fromLatin1(prefix) + QString::number(n).rightJustified(width, u'0');
}

} // namespace

Plan makePlan(const DemoNetworkOptions &o)
{
    Plan plan;
    Rng rng(mix64(o.seed));
    plan.domainSid = QStringLiteral("S-1-5-21-%1-%2-%3")
                         .arg(rng.between(100000000, 4000000000u))
                         .arg(rng.between(100000000, 4000000000u))
                         .arg(rng.between(100000000, 4000000000u));
    // The newest event lies up to 96 hours before kEpoch by the seed, plus the seconds drawn by
    // rng.below(3600).
    plan.end = kEpoch - qint64(o.seed % 97) * 3600 - qint64(rng.below(3600));

    // For 12 machines: 11 left after the admin computer, 1 controller, 2 servers, 2 lab computers
    // and 6 workstations. For 1 machine, every count is 0 and only the admin computer exists.
    int rest = o.machines - 1;
    const int controllers = std::min(rest, 1);
    rest -= controllers;
    const int servers = std::min(rest, std::max(1, o.machines / 6));
    rest -= servers;
    const int lab = std::min(rest, std::max(1, 2 + o.machines / 20));
    rest -= lab;
    const int workstations = rest;
    // Workstation numbers get at least 3 digits: WS001 for 12 machines, WS000001 for 100000.
    const int width = std::max(2, int(QString::number(o.machines).size()));

    auto add = [&](const QString &name, Role role) {
        MachinePlan m;
        m.name = name;
        m.role = role;
        m.index = int(plan.machines.size());
        // Each seed comes from the options' seed and the index only, so a machine's data is
        // independent of every other machine.
        m.seed = mix64(o.seed * 0x100000001B3ull + quint64(m.index) + 1);
        // 10.0.0.10 and up: one /24 for a network of up to 240 computers, the next ones after it.
        const quint32 host = quint32(m.index);
        m.ipv4 = (10u << 24) | ((host / 240) << 8) | (10 + host % 240);
        plan.machines.push_back(m);
    };
    // Added first so that it gets index 0 and networkJson names it as the local computer.
    add(o.localMachine.toUpper(), Admin);
    for (int i = 1; i <= controllers; ++i)
        add(numbered("DC", i, 2), Controller);
    for (int i = 1; i <= servers; ++i)
        add(numbered("SRV", i, 2), Server);
    for (int i = 1; i <= lab; ++i)
        add(numbered("LAB", i, 2), LabComputer);
    for (int i = 1; i <= workstations; ++i)
        add(numbered("WS", i, std::max(3, width)), Workstation);

    for (MachinePlan &m : plan.machines) {
        if (m.role == Controller)
            plan.controllers.push_back(m.name);
        // domainComputers holds every role but LabComputer, the admin computer included.
        if (m.role != LabComputer)
            plan.domainComputers.push_back(m.name);
    }
    // The first workgroup computer refuses remote registry connections; the last workstation
    // (or, without workstations, the last of two or more workgroup computers) is switched off.
    MachinePlan *firstLab = nullptr;
    MachinePlan *lastLab = nullptr;
    MachinePlan *lastWorkstation = nullptr;
    for (MachinePlan &m : plan.machines) {
        if (m.role == LabComputer) {
            if (!firstLab)
                firstLab = &m;
            lastLab = &m;
        }
        if (m.role == Workstation)
            lastWorkstation = &m;
    }
    // For 12 machines, LAB01 refuses and WS006 is down.
    if (firstLab)
        firstLab->refuses = true;
    // The fallback requires two distinct lab computers, so a single lab computer is never both
    // refusing and down.
    if (lastWorkstation)
        lastWorkstation->down = true;
    else if (lastLab && lastLab != firstLab)
        lastLab->down = true;
    // The Vista-generation computers: servers first, then workstations that answer.
    int modern = o.modernComputers;
    // Default is eligible/3 rounded up: for 12 machines, 2 servers and 5 answering workstations
    // give (7+2)/3 = 3.
    if (modern < 0) {
        const auto eligible =
            std::count_if(plan.machines.begin(), plan.machines.end(), [](const MachinePlan &m) {
                return (m.role == Server || m.role == Workstation) && !m.down;
            });
        modern = int((eligible + 2) / 3);
    }
    // The role loop runs outside the machine loop so that servers are taken first; for 12 machines
    // SRV01, SRV02 and WS001 are modern. A count above the eligible ones marks them all, and a
    // down computer is never marked.
    for (const Role role : {Server, Workstation}) {
        for (MachinePlan &m : plan.machines) {
            if (modern > 0 && m.role == role && !m.down) {
                m.modern = true;
                --modern;
            }
        }
    }
    return plan;
}

QString ipText(quint32 ip)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

QString machineSid(const MachinePlan &m)
{
    // The generator is seeded from the machine's own seed, so every call for the same machine
    // gives the same SID.
    Rng rng(m.seed ^ 0x5A5A5A5Aull);
    return QStringLiteral("S-1-5-21-%1-%2-%3")
        .arg(rng.between(100000000, 4000000000u))
        .arg(rng.between(100000000, 4000000000u))
        .arg(rng.between(100000000, 4000000000u));
}

UserOf userOf(const Plan &plan, const MachinePlan &m)
{
    // The admin computer and servers show CORP accounts under the domain SID; a lab computer shows
    // a local account named under its own computer and SID.
    switch (m.role) {
    case Admin:
        return {QStringLiteral("CORP"), QStringLiteral("sysadmin"),
                plan.domainSid + u'-' + QString::number(kAdminUserRid)};
    case Controller:
    case Server:
        return {QStringLiteral("CORP"), QStringLiteral("Administrator"),
                plan.domainSid + QStringLiteral("-500")};
    case LabComputer:
        return {m.name, QStringLiteral("labuser"), machineSid(m) + QStringLiteral("-1003")};
    case Workstation:
        break;
    }
    // Workstations cycle through userNames by index, so with more workstations than names some
    // share a user and its SID.
    const int u = m.index % int(userNames().size());
    return {QStringLiteral("CORP"), QString::fromLatin1(userNames()[u]),
            plan.domainSid + u'-' + QString::number(kFirstUserRid + quint32(u))};
}

OsFacts osOf(const MachinePlan &m)
{
    // The modern check comes before the role checks; only servers and workstations are ever
    // modern, so controllers always get Windows Server 2003.
    if (m.modern && m.role == Server)
        return {"Windows Server 2008 R2", "6.1", 7601, "Service Pack 1"};
    if (m.modern)
        return {"Windows 7 Professional", "6.1", 7601, "Service Pack 1"};
    if (m.role == Controller || m.role == Server)
        return {"Windows Server 2003", "5.2", 3790, "Service Pack 2"};
    // A non-modern workstation whose index ends in 4 or 9 shows Windows 2000; the admin and lab
    // computers fall through to XP.
    if (m.role == Workstation && m.index % 5 == 4)
        return {"Windows 2000 Professional", "5.0", 2195, "Service Pack 4"};
    return {"Windows XP Professional", "5.1", 2600, "Service Pack 3"};
}

const char *roleName(Role r)
{
    // Admin has no case of its own and gets memberWorkstation like a workstation.
    switch (r) {
    case Controller:
        return "primaryDomainController";
    case Server:
        return "memberServer";
    case LabComputer:
        return "standaloneWorkstation";
    case Admin:
    case Workstation:
        break;
    }
    return "memberWorkstation";
}

} // namespace quorvex::platform::demo
