#include "platform/NetEnum.h"
