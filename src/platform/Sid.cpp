#include "platform/Sid.h"
