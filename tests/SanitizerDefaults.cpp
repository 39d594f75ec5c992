// Defaults for the AddressSanitizer in every test binary (ASAN_OPTIONS still adds to them).
//
// Clearing a large stretch of shadow memory (a longjmp out of deep C recursion, as a stopped Lua
// call does at every level it unwinds) normally hands the shadow pages back to the system, and the
// next call faults them in again: hundreds of page faults a call, whose cost follows the machine's
// load, not the code under test. Clearing them in place keeps the tests' processor time the code's.
extern "C" const char* __asan_default_options() { return "clear_shadow_mmap_threshold=1073741824"; }
