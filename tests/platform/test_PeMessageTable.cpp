#include "platform/PeMessageTable.h"

#include <gtest/gtest.h>
