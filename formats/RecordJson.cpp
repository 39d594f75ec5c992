#include "formats/RecordJson.h"
