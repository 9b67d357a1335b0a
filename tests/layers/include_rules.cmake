# Includes run one way through the program's own folders: crop and info take
# from app only what every part reaches directly (vadrelle_common's headers),
# and of the shell only the dispatch table includes crop or info.
# Run with -DSOURCE_DIR=<the source tree>.
cmake_minimum_required(VERSION 3.25)
set(common_headers app/state.h app/numbers.h app/config.h app/buttons.h)
set(faults "")

file(GLOB_RECURSE lower_sources ${SOURCE_DIR}/crop/*.h ${SOURCE_DIR}/crop/*.cpp
  ${SOURCE_DIR}/info/*.h ${SOURCE_DIR}/info/*.cpp)
foreach(source IN LISTS lower_sources)
  file(STRINGS ${source} includes REGEX "^#include \"app/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    if(NOT header IN_LIST common_headers)
      list(APPEND faults "${source} includes ${header}")
    endif()
  endforeach()
endforeach()

file(GLOB app_sources ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/app/*.cpp)
foreach(source IN LISTS app_sources)
  get_filename_component(name ${source} NAME)
  if(name STREQUAL "loop.cpp")
    continue()
  endif()
  file(STRINGS ${source} includes REGEX "^#include \"(crop|info)/")
  foreach(line IN LISTS includes)
    list(APPEND faults "${source}: ${line}")
  endforeach()
endforeach()

list(LENGTH lower_sources checked)
if(checked EQUAL 0)
  message(FATAL_ERROR "no crop or info sources under ${SOURCE_DIR}")
endif()
if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "includes running up a layer:\n  ${text}")
endif()
message(STATUS "${checked} crop and info files include downward only")
