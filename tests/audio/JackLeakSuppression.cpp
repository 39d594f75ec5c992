// libjack keeps a few small objects when a client cannot reach a server, and the audio library
// unloads it afterwards; keep it loaded so the leak report names it, and leave that one out.
#include <dlfcn.h>

namespace {
[[maybe_unused]] void* const KeepJackLoaded = dlopen("libjack.so.0", RTLD_NOW | RTLD_NODELETE);
}

extern "C" const char* __lsan_default_suppressions() { return "leak:libjack.so\n"; }
