// The export of computer names: the machine list file ("Machine","Description", then one line a
// computer) of the computers with the given Machines IDs, in the order given; an ID that Machines
// no longer holds is passed over. The file has the layout the add-computers dialog imports
// (discovery/MachineListFile), so it can be read in again.
//
// The file is written under a temporary name beside the chosen one and renamed when complete;
// failures raise quorvex::Exception saying what and where. Thread safety: opens its own read-only
// connection; any one thread.
#pragma once

#include <QList>
#include <QString>

namespace quorvex::reporting {

// Writes the file; returns the number of computers written.
int writeMachineNames(const QString &databaseFile, const QList<int> &machineIds, const QString &fileName);

} // namespace quorvex::reporting
