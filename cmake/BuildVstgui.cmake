# Configures (once) and builds VSTGUI's release libraries into a folder shared by every build tree
# of the checkout. Run by the trees' builds (cmake -P) under flock, so two trees building at once
# build it once and the second waits for the first.
#
#   -DSRC=<VSTGUI sources> -DBUILD=<its build folder> -DJOBS=<jobs>
#   -DCC=<C compiler> -DCXX=<C++ compiler>
foreach(_var SRC BUILD JOBS CC CXX)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "BuildVstgui.cmake: -D${_var}= is missing")
  endif()
endforeach()

if(NOT EXISTS "${BUILD}/build.ninja")
  message(STATUS "VSTGUI: configuring its release build in ${BUILD}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SRC}" -B "${BUILD}" -G Ninja
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_POSITION_INDEPENDENT_CODE=ON
            # In batches: a third of the processor time of a build file by file.
            -DCMAKE_UNITY_BUILD=ON
            -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
            -DVSTGUI_STANDALONE=OFF -DVSTGUI_STANDALONE_EXAMPLES=OFF -DVSTGUI_TOOLS=OFF
            -DVSTGUI_UISCRIPTING=OFF -DVSTGUI_ENABLE_WAYLAND_SUPPORT=OFF
            -DVSTGUI_ENABLE_OPENGL_SUPPORT=OFF
    OUTPUT_FILE "${BUILD}.configure.log"
    ERROR_FILE "${BUILD}.configure.log"
    RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    file(REMOVE "${BUILD}/build.ninja")
    message(FATAL_ERROR "VSTGUI did not configure (see ${BUILD}.configure.log)")
  endif()
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} --build "${BUILD}" -j ${JOBS} --target vstgui vstgui_uidescription
  OUTPUT_FILE "${BUILD}.build.log"
  ERROR_FILE "${BUILD}.build.log"
  RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "VSTGUI did not build (see ${BUILD}.build.log)")
endif()
