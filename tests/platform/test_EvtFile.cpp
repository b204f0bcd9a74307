#include "platform/EvtFile.h"

#include <gtest/gtest.h>
