#include "platform/RegFile.h"

#include <gtest/gtest.h>
