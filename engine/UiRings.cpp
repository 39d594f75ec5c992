#include "engine/UiRings.h"
