#include "platform/PeMessageTable.h"
