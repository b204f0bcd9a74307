// The rules of the settings row that the "Options" page applies: which option values are required
// while others are on (checked in a fixed order before the row is posted).
//
// Thread safety: pure functions over a table the caller owns; GUI thread in practice.
#pragma once

#include "store/Table.h"

#include <QString>

namespace quorvex::ui {

// The column name of the first required option that is null or empty in the settings row (its
// edit buffer included), in the order they are checked; empty when every required value is there.
QString missingRequiredOption(const store::Table &options);

} // namespace quorvex::ui
