#include "engine/MidiQueue.h"
