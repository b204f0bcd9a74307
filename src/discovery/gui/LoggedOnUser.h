// "Current logged on &User": who is logged on at a computer, shown in an information dialog
// (" User: …  Domain: …  SID: …", or "Unable to access current logged on user information!").
//
// GUI thread; the query runs there with the hourglass cursor (it answers from the network folder
// at once, or fails at once for a computer that does not answer).
#pragma once

#include <QString>

class QWidget;

namespace quorvex::discovery::gui {

// The machine as the tree names it; it is put in UNC form before the query.
void ShowLoggedOnUser(QWidget *parent, const QString &machine);

} // namespace quorvex::discovery::gui
