/*
 * Builds the bytes of network.json from a plan. It walks the plan's machines twice to list the
 * CORP domain's computers, with the controller and servers ahead of the admin computer and
 * workstations, while lab computers go to the LAB workgroup. LAB is added only when it has
 * computers. Both groups sit under the first of three providers; the second is marked unavailable
 * and the third has no domains. The local computer is the plan's first machine, which makePlan
 * always adds as the admin computer.
 */
#include "platform/DemoMachineWriter.h"
#include "platform/DemoPlan.h"
#include "platform/NetworkFolder.h"

#include <QJsonArray>
#include <QJsonObject>

namespace quorvex::platform::demo {

QByteArray networkJson(const Plan &plan)
{
    QJsonArray corp;
    QJsonArray lab;
    // Listed as a browser lists them: the controller, the servers, then the rest.
    for (const MachinePlan &m : plan.machines) {
        if (m.role == Controller || m.role == Server)
            corp.append(m.name);
    }
    // The second pass keeps plan order, so the admin computer (index 0) comes right after the
    // servers.
    for (const MachinePlan &m : plan.machines) {
        if (m.role == Admin || m.role == Workstation)
            corp.append(m.name);
        if (m.role == LabComputer)
            lab.append(m.name);
    }
    QJsonArray domains{QJsonObject{{QStringLiteral("name"), QStringLiteral("CORP")},
                                   {QStringLiteral("type"), QStringLiteral("domain")},
                                   {QStringLiteral("dnsName"), QStringLiteral("corp.example.com")},
                                   {QStringLiteral("comment"), QStringLiteral("Head office")},
                                   {QStringLiteral("computers"), corp}}};
    // With 2 machines, makePlan gives no lab computers (the admin computer plus DC01), so only
    // CORP is written.
    if (!lab.isEmpty())
        domains.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("LAB")},
                                   {QStringLiteral("type"), QStringLiteral("workgroup")},
                                   {QStringLiteral("comment"), QStringLiteral("Test benches")},
                                   {QStringLiteral("computers"), lab}});
    const QJsonArray providers{
        QJsonObject{{QStringLiteral("name"), kLanManProviderName},
                    {QStringLiteral("netType"), qint64(WNNC_NET_LANMAN)},
                    {QStringLiteral("domains"), domains}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Web Client Network")},
                    {QStringLiteral("netType"), qint64(WNNC_NET_DAV)},
                    {QStringLiteral("unavailable"), true},
                    {QStringLiteral("domains"), QJsonArray()}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("Remote Drive Redirector")},
                    {QStringLiteral("netType"), qint64(WNNC_NET_RDR2SAMPLE)},
                    {QStringLiteral("comment"), QStringLiteral("Installed, with nothing to show")},
                    {QStringLiteral("domains"), QJsonArray()}},
    };
    // front() is never missing, because makePlan always adds the admin computer first; the ping
    // limit is fixed whatever the options.
    return jsonBytes(QJsonObject{{QStringLiteral("localMachine"), plan.machines.front().name},
                                 {QStringLiteral("pingWaitLimitMs"), 250},
                                 {QStringLiteral("providers"), providers}});
}

} // namespace quorvex::platform::demo
