#include "platform/Ping.h"
