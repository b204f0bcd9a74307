#include "platform/RegFile.h"
