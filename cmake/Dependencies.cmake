# Third-party libraries. Include after project():
#   include(cmake/Dependencies.cmake)
#
# Debian 12 packages come through find_package; Lua 5.5, Dear ImGui 1.92 and miniaudio 0.11 are
# fetched from Debian's development suite by scripts/setup-deps into KORVANE_DEPS_DIR and built
# here. Targets:
#   korvane_lua        static C library; include <lua.hpp> from C++
#   korvane_imgui      static library: ImGui core, misc/cpp/imgui_stdlib, SDL2 + OpenGL3 back ends
#   korvane_miniaudio  interface (header only): one TU defines MINIAUDIO_IMPLEMENTATION
#   korvane_stb        interface for stb_vorbis: one TU does #include KORVANE_STB_VORBIS_SOURCE,
#                      other TUs define STB_VORBIS_HEADER_ONLY first
#   nlohmann_json::nlohmann_json, fmt::fmt, EXPAT::EXPAT, GTest::gtest / GTest::gmock /
#   GTest::gtest_main and Freetype::Freetype (required unless KORVANE_BUILD_TESTS is OFF), benchmark::benchmark
#   (required unless KORVANE_BUILD_BENCH is OFF),
#   CURL::libcurl, SDL2::SDL2, OpenGL::GL, Threads::Threads
include_guard(GLOBAL)

set(KORVANE_DEPS_DIR "${CMAKE_SOURCE_DIR}/.deps" CACHE PATH
    "Folder that scripts/setup-deps fills with Lua, Dear ImGui and miniaudio")

set(_korvane_setup_hint "run scripts/setup-deps (it fetches into KORVANE_DEPS_DIR=${KORVANE_DEPS_DIR})")

# Reads the integer value of '#define NAME value' from a header; empty when absent.
function(_korvane_header_define header name out_var)
  file(STRINGS "${header}" _line REGEX "^#[ \t]*define[ \t]+${name}[ \t]+")
  set(_value "")
  if(_line)
    list(GET _line 0 _line)
    string(REGEX REPLACE "^#[ \t]*define[ \t]+${name}[ \t]+\"?([0-9]+)\"?.*$" "\\1" _value "${_line}")
    if(NOT _value MATCHES "^[0-9]+$")
      set(_value "")
    endif()
  endif()
  set(${out_var} "${_value}" PARENT_SCOPE)
endfunction()

# Fetched headers are reconfigured on when setup-deps replaces them.
function(_korvane_require_file path what)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${what} not found (${path} is missing): ${_korvane_setup_hint}")
  endif()
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
endfunction()

find_package(Threads REQUIRED)

# ---------------------------------------------------------------- Debian 12 packages

find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt 9 REQUIRED)
find_package(EXPAT REQUIRED)
find_package(CURL REQUIRED)
find_package(SDL2 REQUIRED CONFIG)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED)

# Tests and benchmarks: required when built (an unset switch counts as on), looked for otherwise.
if(NOT DEFINED KORVANE_BUILD_TESTS OR KORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(Freetype REQUIRED)  # the glyph-coverage test reads the UI fonts' character maps
else()
  find_package(GTest QUIET)
endif()
if(NOT DEFINED KORVANE_BUILD_BENCH OR KORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
else()
  find_package(benchmark QUIET)
endif()

# Debian ships stb_vorbis.c (source with its implementation) renamed to stb/stb_vorbis.h.
find_file(KORVANE_STB_VORBIS_SOURCE NAMES stb_vorbis.c stb_vorbis.h PATH_SUFFIXES stb
          DOC "stb_vorbis source (declarations and implementation in one file)")
if(NOT KORVANE_STB_VORBIS_SOURCE)
  message(FATAL_ERROR "stb_vorbis not found (Debian package libstb-dev): run scripts/setup-deps")
endif()
add_library(korvane_stb INTERFACE)
get_filename_component(_stb_dir "${KORVANE_STB_VORBIS_SOURCE}" DIRECTORY)
target_include_directories(korvane_stb SYSTEM INTERFACE "${_stb_dir}")
target_compile_definitions(korvane_stb INTERFACE
                           "KORVANE_STB_VORBIS_SOURCE=\"${KORVANE_STB_VORBIS_SOURCE}\"")

# ---------------------------------------------------------------- Lua 5.5 (from sid)

set(KORVANE_LUA_SRC_DIR "${KORVANE_DEPS_DIR}/lua/src")
_korvane_require_file("${KORVANE_LUA_SRC_DIR}/lua.h" "Lua 5.5 sources")
_korvane_header_define("${KORVANE_LUA_SRC_DIR}/lua.h" LUA_VERSION_MAJOR_N _lua_major)
_korvane_header_define("${KORVANE_LUA_SRC_DIR}/lua.h" LUA_VERSION_MINOR_N _lua_minor)
if(_lua_major STREQUAL "")  # Lua up to 5.4 spells them as strings without _N
  _korvane_header_define("${KORVANE_LUA_SRC_DIR}/lua.h" LUA_VERSION_MAJOR _lua_major)
  _korvane_header_define("${KORVANE_LUA_SRC_DIR}/lua.h" LUA_VERSION_MINOR _lua_minor)
endif()
if(NOT "${_lua_major}.${_lua_minor}" STREQUAL "5.5")
  message(FATAL_ERROR "Lua in ${KORVANE_LUA_SRC_DIR} is version '${_lua_major}.${_lua_minor}', "
                      "Korvane needs 5.5: ${_korvane_setup_hint}")
endif()

file(GLOB _lua_sources "${KORVANE_LUA_SRC_DIR}/*.c")
list(FILTER _lua_sources EXCLUDE REGEX "/(lua|luac|onelua)\\.c$")
add_library(korvane_lua STATIC ${_lua_sources} "${PROJECT_SOURCE_DIR}/engine/shaping/LuaInterpreterLimits.c")
target_include_directories(korvane_lua SYSTEM PUBLIC "${KORVANE_LUA_SRC_DIR}")
target_include_directories(korvane_lua PRIVATE "${PROJECT_SOURCE_DIR}")
set_target_properties(korvane_lua PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS ON
  POSITION_INDEPENDENT_CODE ON)  # also linked into the plug-in module
target_compile_definitions(korvane_lua PRIVATE LUA_USE_LINUX)
# Lua reads numerals with strtod and orders strings with strcoll inside single instructions, where no
# hook can stop it: numerals of any length and the locale's collation made those unbounded.
# engine/shaping/LuaInterpreterLimits.c gives bounded versions (see there).
target_compile_definitions(korvane_lua PRIVATE strtod=korvane_lua_strtod strcoll=korvane_lua_strcoll)
# When the allocator refuses a block, Lua collects the whole heap before trying again: an
# uninterruptible pass over every live object. The state's embedder decides whether it may; its
# gate sits in the state's extra space, cleared when the state is built (see there).
set_source_files_properties("${KORVANE_LUA_SRC_DIR}/lmem.c" PROPERTIES
  COMPILE_DEFINITIONS "luaC_fullgc=korvane_lua_emergency_collect")
set_source_files_properties("${KORVANE_LUA_SRC_DIR}/lstate.c" PROPERTIES
  COMPILE_DEFINITIONS "luai_userstateopen=korvane_lua_state_opened"
  COMPILE_OPTIONS "-include;${PROJECT_SOURCE_DIR}/engine/shaping/LuaInterpreterLimits.h")
# Third-party code: its warnings are not ours, and the project's -Werror must not stop it.
target_compile_options(korvane_lua PRIVATE -w)
target_link_libraries(korvane_lua PUBLIC m ${CMAKE_DL_LIBS})
message(STATUS "Lua ${_lua_major}.${_lua_minor}: ${KORVANE_LUA_SRC_DIR}")

# ---------------------------------------------------------------- Dear ImGui 1.92 (from sid)

set(KORVANE_IMGUI_DIR "${KORVANE_DEPS_DIR}/imgui")
_korvane_require_file("${KORVANE_IMGUI_DIR}/imgui.h" "Dear ImGui sources")
_korvane_header_define("${KORVANE_IMGUI_DIR}/imgui.h" IMGUI_VERSION_NUM _imgui_version)
if(_imgui_version STREQUAL "" OR _imgui_version LESS 19200)
  message(FATAL_ERROR "Dear ImGui in ${KORVANE_IMGUI_DIR} is version '${_imgui_version}', "
                      "Korvane needs 1.92 (19200) or later: ${_korvane_setup_hint}")
endif()

add_library(korvane_imgui STATIC
  "${KORVANE_IMGUI_DIR}/imgui.cpp"
  "${KORVANE_IMGUI_DIR}/imgui_demo.cpp"
  "${KORVANE_IMGUI_DIR}/imgui_draw.cpp"
  "${KORVANE_IMGUI_DIR}/imgui_tables.cpp"
  "${KORVANE_IMGUI_DIR}/imgui_widgets.cpp"
  "${KORVANE_IMGUI_DIR}/misc/cpp/imgui_stdlib.cpp"
  "${KORVANE_IMGUI_DIR}/backends/imgui_impl_sdl2.cpp"
  "${KORVANE_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp")
target_include_directories(korvane_imgui SYSTEM PUBLIC
  "${KORVANE_IMGUI_DIR}" "${KORVANE_IMGUI_DIR}/backends" "${KORVANE_IMGUI_DIR}/misc/cpp")
set_target_properties(korvane_imgui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(korvane_imgui PRIVATE -w)
# The test-engine hooks report each item's rectangle, only while a test recorder is attached
# (platform/window/ItemRects.h); otherwise they cost a flag test per item.
target_compile_definitions(korvane_imgui PUBLIC IMGUI_ENABLE_TEST_ENGINE)
target_link_libraries(korvane_imgui PUBLIC SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
message(STATUS "Dear ImGui ${_imgui_version}: ${KORVANE_IMGUI_DIR}")

# ---------------------------------------------------------------- miniaudio 0.11 (from sid)

set(KORVANE_MINIAUDIO_DIR "${KORVANE_DEPS_DIR}/miniaudio")
_korvane_require_file("${KORVANE_MINIAUDIO_DIR}/miniaudio.h" "miniaudio")
_korvane_header_define("${KORVANE_MINIAUDIO_DIR}/miniaudio.h" MA_VERSION_MAJOR _ma_major)
_korvane_header_define("${KORVANE_MINIAUDIO_DIR}/miniaudio.h" MA_VERSION_MINOR _ma_minor)
if(NOT "${_ma_major}.${_ma_minor}" STREQUAL "0.11")
  message(FATAL_ERROR "miniaudio in ${KORVANE_MINIAUDIO_DIR} is version '${_ma_major}.${_ma_minor}', "
                      "Korvane needs 0.11: ${_korvane_setup_hint}")
endif()

add_library(korvane_miniaudio INTERFACE)
target_include_directories(korvane_miniaudio SYSTEM INTERFACE "${KORVANE_MINIAUDIO_DIR}")
# The implementation loads its audio back ends with dlopen and runs a device thread.
target_link_libraries(korvane_miniaudio INTERFACE Threads::Threads m ${CMAKE_DL_LIBS})
message(STATUS "miniaudio ${_ma_major}.${_ma_minor}: ${KORVANE_MINIAUDIO_DIR}")

# ---------------------------------------------------------------- audio preview: tests and benchmark
# libvorbisenc encodes the tests' compressed SoundFonts; FluidSynth is the benchmark's reference
# synthesizer and is never linked into the program. Targets (when found):
#   PkgConfig::KORVANE_VORBISENC, PkgConfig::KORVANE_FLUIDSYNTH
find_package(PkgConfig REQUIRED)
if(NOT DEFINED KORVANE_BUILD_TESTS OR KORVANE_BUILD_TESTS)
  pkg_check_modules(KORVANE_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
endif()
if(KORVANE_BUILD_BENCH)
  pkg_check_modules(KORVANE_FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth>=2.2)
endif()
# ---------------------------------------------------------------- tray icon (Debian 12)

# The desktop program's tray icon (libayatana-appindicator3-dev, GTK 3).
#   PkgConfig::KORVANE_APPINDICATOR
pkg_check_modules(KORVANE_APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# ---------------------------------------------------------------- JACK (Debian 12)

# The MIDI services layer's real back end (libjack-jackd2-dev); tests also need jackd (jackd2).
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack>=1.9)
# ---------------------------------------------------------------- VST3 interfaces and VSTGUI 4.15
# (from sid; the plug-in only)
#   korvane_vst3_interfaces  static library: the pluginterfaces headers of libvst3sdk-dev and its
#                            four base/*.cpp compiled here (never its prebuilt static libraries)
#   korvane_vstgui           VSTGUI 4.15 (lib + uidescription, X11/xcb/cairo), built once in
#                            release mode into KORVANE_VSTGUI_BUILD_DIR and shared by every build
#                            tree (sanitizer trees included: it takes minutes to compile)
# The plug-in needs g++ (the fuzz tree is clang and builds only the plug-in's pure readers).
if(NOT DEFINED KORVANE_BUILD_PLUGIN)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KORVANE_FUZZ)
    set(_korvane_plugin_default ON)
  else()
    set(_korvane_plugin_default OFF)
  endif()
  option(KORVANE_BUILD_PLUGIN "Build the VST3 plug-in bundle (needs VSTGUI)" ${_korvane_plugin_default})
endif()

set(KORVANE_VST3_DIR "${KORVANE_DEPS_DIR}/vst3sdk")
if(KORVANE_BUILD_PLUGIN)
  _korvane_require_file("${KORVANE_VST3_DIR}/pluginterfaces/base/funknown.cpp" "VST3 interfaces")
  _korvane_require_file("${KORVANE_VST3_DIR}/pluginterfaces/vst/vsttypes.h" "VST3 interfaces")
  file(STRINGS "${KORVANE_VST3_DIR}/pluginterfaces/vst/vsttypes.h" _vst3_version
       REGEX "^#define kVstVersionString[ \t]+\"VST 3\\.[0-9.]+\"")
  if(NOT _vst3_version MATCHES "VST 3\\.([8-9]|[1-9][0-9])")
    message(FATAL_ERROR "VST3 interfaces in ${KORVANE_VST3_DIR} are '${_vst3_version}', "
                        "Korvane needs SDK 3.8 or later: ${_korvane_setup_hint}")
  endif()
  add_library(korvane_vst3_interfaces STATIC
    "${KORVANE_VST3_DIR}/pluginterfaces/base/conststringtable.cpp"
    "${KORVANE_VST3_DIR}/pluginterfaces/base/coreiids.cpp"
    "${KORVANE_VST3_DIR}/pluginterfaces/base/funknown.cpp"
    "${KORVANE_VST3_DIR}/pluginterfaces/base/ustring.cpp")
  target_include_directories(korvane_vst3_interfaces SYSTEM PUBLIC "${KORVANE_VST3_DIR}")
  set_target_properties(korvane_vst3_interfaces PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(korvane_vst3_interfaces PRIVATE -w)
  message(STATUS "VST3 interfaces: ${_vst3_version}")

  set(KORVANE_VSTGUI_SRC_DIR "${KORVANE_DEPS_DIR}/vstgui")
  set(KORVANE_VSTGUI_BUILD_DIR "${CMAKE_SOURCE_DIR}/build/vstgui" CACHE PATH
      "Release build of VSTGUI shared by all build trees of this checkout")
  _korvane_require_file("${KORVANE_VSTGUI_SRC_DIR}/vstgui/lib/vstguibase.h" "VSTGUI sources")
  _korvane_header_define("${KORVANE_VSTGUI_SRC_DIR}/vstgui/lib/vstguibase.h" VSTGUI_VERSION_MAJOR _vg_major)
  _korvane_header_define("${KORVANE_VSTGUI_SRC_DIR}/vstgui/lib/vstguibase.h" VSTGUI_VERSION_MINOR _vg_minor)
  if(NOT "${_vg_major}.${_vg_minor}" STREQUAL "4.15")
    message(FATAL_ERROR "VSTGUI in ${KORVANE_VSTGUI_SRC_DIR} is version '${_vg_major}.${_vg_minor}', "
                        "Korvane needs 4.15: ${_korvane_setup_hint}")
  endif()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KORVANE_VSTGUI_DEPS REQUIRED IMPORTED_TARGET
    x11 xcb xcb-util xcb-cursor xcb-keysyms xcb-xkb xkbcommon xkbcommon-x11 glib-2.0 cairo
    pangocairo pangoft2 fontconfig freetype2)

  # One build for all trees, made by the trees' builds beside their own sources (a first configure
  # does not wait minutes for it): under flock, so two trees building at once build it once.
  # VSTGUI as the main project puts its release archives in Release/libs/.
  set(_vg_outputs "${KORVANE_VSTGUI_BUILD_DIR}/Release/libs/libvstgui_uidescription.a"
                  "${KORVANE_VSTGUI_BUILD_DIR}/Release/libs/libvstgui.a")
  find_program(KORVANE_FLOCK flock REQUIRED)
  # As many jobs as the tree is built with (the test scripts pass theirs as KORVANE_JOBS), else
  # CMAKE_BUILD_PARALLEL_LEVEL from the environment, else every core.
  set(KORVANE_JOBS "" CACHE STRING
      "Jobs of the VSTGUI build (empty: CMAKE_BUILD_PARALLEL_LEVEL, else every core)")
  if(KORVANE_JOBS MATCHES "^[1-9][0-9]*$")
    set(_vg_jobs ${KORVANE_JOBS})
  elseif("$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" MATCHES "^[1-9][0-9]*$")
    set(_vg_jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  else()
    include(ProcessorCount)
    ProcessorCount(_vg_jobs)
    if(_vg_jobs EQUAL 0)
      set(_vg_jobs 4)
    endif()
  endif()
  get_filename_component(_vg_parent "${KORVANE_VSTGUI_BUILD_DIR}" DIRECTORY)
  file(MAKE_DIRECTORY "${_vg_parent}")
  add_custom_command(
    OUTPUT ${_vg_outputs}
    COMMAND ${KORVANE_FLOCK} "${KORVANE_VSTGUI_BUILD_DIR}.lock"
            ${CMAKE_COMMAND} -DSRC=${KORVANE_VSTGUI_SRC_DIR} -DBUILD=${KORVANE_VSTGUI_BUILD_DIR}
            -DJOBS=${_vg_jobs} -DCC=${CMAKE_C_COMPILER} -DCXX=${CMAKE_CXX_COMPILER}
            -P "${CMAKE_CURRENT_LIST_DIR}/BuildVstgui.cmake"
    COMMENT "VSTGUI: building its release libraries, ${_vg_jobs} jobs (minutes the first time, then nothing)"
    VERBATIM)
  add_custom_target(korvane_vstgui_build DEPENDS ${_vg_outputs})

  add_library(korvane_vstgui INTERFACE)
  add_dependencies(korvane_vstgui korvane_vstgui_build)
  target_include_directories(korvane_vstgui SYSTEM INTERFACE "${KORVANE_VSTGUI_SRC_DIR}")
  # The definitions VSTGUI's release build compiled with: class layouts depend on them.
  target_compile_definitions(korvane_vstgui INTERFACE
    RELEASE=1 VSTGUI_ENABLE_DEPRECATED_METHODS=1 VSTGUI_ENABLE_XML_PARSER=1 VSTGUI_OPENGL_SUPPORT=0)
  target_link_libraries(korvane_vstgui INTERFACE ${_vg_outputs} PkgConfig::KORVANE_VSTGUI_DEPS
                        EXPAT::EXPAT Threads::Threads ${CMAKE_DL_LIBS})
  message(STATUS "VSTGUI ${_vg_major}.${_vg_minor}: ${KORVANE_VSTGUI_BUILD_DIR}")
endif()

# ---------------------------------------------------------------- UI fonts (npm, woff2)

# Font Awesome Free 7 ships only .woff2: woff2_decompress (Debian's woff2) makes the TTF at build
# time. Bravura Text comes from npm staff-code. Both land in "fonts" beside the program.
set(KORVANE_NPM_DIR "${KORVANE_DEPS_DIR}/npm")
set(KORVANE_ICON_FONT_WOFF2 "${KORVANE_NPM_DIR}/fontawesome-free/webfonts/fa-solid-900.woff2")
set(KORVANE_MUSIC_FONT "${KORVANE_NPM_DIR}/staff-code/dist/package/assets/fonts/BravuraTextSC.otf")
_korvane_require_file("${KORVANE_ICON_FONT_WOFF2}" "Font Awesome Free 7 (npm @fortawesome/fontawesome-free)")
_korvane_require_file("${KORVANE_MUSIC_FONT}" "Bravura Text (npm staff-code)")
find_program(KORVANE_WOFF2_DECOMPRESS woff2_decompress REQUIRED)
