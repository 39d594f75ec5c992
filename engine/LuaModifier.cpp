#include "engine/LuaModifier.h"
