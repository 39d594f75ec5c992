#include "engine/Snapshots.h"
