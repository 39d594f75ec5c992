#include "formats/JsonFiles.h"
