#include "windows/Addresses.h"

#include "app/Services.h"

void OpenAddress(const char* address) { (void)OpenWithShell(address); }
