// Debugger output: the stand-in for OutputDebugStringA.
//
// Offers:
//  - OutputDebugText: writes text to the process's standard error, where a debugger or the
//    terminal that started the program shows it.
// Does not offer: wide text, detecting whether a debugger is attached.
#pragma once

#include <string_view>

namespace Platform {

// Any thread. Written unbuffered and whole (a short write is continued); failures are ignored.
void OutputDebugText(std::string_view text);

}  // namespace Platform
