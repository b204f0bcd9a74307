#include "platform/DemoNetwork.h"
