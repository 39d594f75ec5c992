#include "app/Services.h"
