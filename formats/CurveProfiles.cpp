#include "formats/CurveProfiles.h"
