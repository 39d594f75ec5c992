#include "engine/ArpeggiatorSteps.h"
