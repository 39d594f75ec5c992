// The Ogg Vorbis decoder's implementation, compiled once: decoding from memory only.
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#include KORVANE_STB_VORBIS_SOURCE
