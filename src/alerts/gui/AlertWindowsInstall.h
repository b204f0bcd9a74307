// Makes the alert catalog window and the alert mail of this library the main window's alert
// windows (ui::setAlertWindows). The program calls it once at start; window tests that want the
// alert display call it too.
//
// Thread safety: GUI thread, before the main window is made.
#pragma once

namespace quorvex::alerts::gui {

void installAlertWindows();

} // namespace quorvex::alerts::gui
