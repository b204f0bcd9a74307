#include "platform/RegistryService.h"
