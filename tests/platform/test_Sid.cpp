#include "platform/Sid.h"

#include <gtest/gtest.h>
