#include "formats/InstanceBridge.h"
