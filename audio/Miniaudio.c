// The audio library's implementation, compiled once for the audio library.
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"
