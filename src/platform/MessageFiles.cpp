#include "platform/MessageFiles.h"
