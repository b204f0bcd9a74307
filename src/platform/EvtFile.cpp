#include "platform/EvtFile.h"
