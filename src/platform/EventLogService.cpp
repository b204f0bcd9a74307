#include "platform/EventLogService.h"
