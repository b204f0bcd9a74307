#include "platform/FormatMessage.h"

#include <gtest/gtest.h>
