#include "platform/FormatMessage.h"
