// TListSelectPopupForm lives with the window foundation, where the grids' chart command reaches it;
// the event windows know it by this name too.
#pragma once

#include "foundation/gui/ListSelectPopupForm.h"

namespace quorvex::ui {

using gui::TListSelectPopupForm;

} // namespace quorvex::ui
