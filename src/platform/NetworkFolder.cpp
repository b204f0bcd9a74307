#include "platform/NetworkFolder.h"
