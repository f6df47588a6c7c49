# Builds each probe of tests/rooms/CMakeLists.txt in the build tree BUILD:
#
#   cmake -DBUILD=<build tree> [-DCONFIG=<config>] -DPROBES=<target|header|BUILDS or FAILS;...>
#         -P rooms_check.cmake
#
# A FAILS probe must fail to compile because its own include is not found;
# a BUILDS probe must build, which shows that the failures come from the
# include roots and not from the probes themselves.
cmake_minimum_required(VERSION 3.25)

foreach(variable BUILD PROBES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "rooms_check.cmake needs -D${variable}=...")
  endif()
endforeach()

set(config "")
if(CONFIG)
  set(config --config "${CONFIG}")
endif()

set(failures "")
set(refused 0)
set(built 0)
foreach(probe IN LISTS PROBES)
  string(REPLACE "|" ";" fields "${probe}")
  list(GET fields 0 target)
  list(GET fields 1 header)
  list(GET fields 2 expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD}" ${config} --target "${target}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "([.+])" "\\\\\\1" pattern "${header}")
  # gcc, clang and MSVC, each in its words.
  set(not_found "${pattern}: No such file|'${pattern}' file not found|Cannot open include file: '${pattern}'")
  if(expected STREQUAL "FAILS")
    if(status EQUAL 0)
      string(APPEND failures "  ${target} built: its include of ${header} should not be found\n")
    elseif(NOT "${out}${err}" MATCHES "${not_found}")
      string(APPEND failures "  ${target} failed, but not because ${header} was not found:\n${out}${err}\n")
    else()
      math(EXPR refused "${refused} + 1")
    endif()
  elseif(expected STREQUAL "BUILDS")
    if(NOT status EQUAL 0)
      string(APPEND failures "  ${target} did not build (its include of ${header} is allowed):\n${out}${err}\n")
    else()
      math(EXPR built "${built} + 1")
    endif()
  else()
    message(FATAL_ERROR "probe ${target}: expected BUILDS or FAILS, not '${expected}'")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "the build does not keep the layers and rooms apart:\n${failures}")
endif()
message(STATUS "${refused} includes of a higher layer or room refused, ${built} allowed includes built")
