#include "engine/RoutesHistory.h"
