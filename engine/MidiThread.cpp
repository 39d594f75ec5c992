#include "engine/MidiThread.h"
