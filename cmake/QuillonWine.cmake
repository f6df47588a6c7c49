# Runs the cross-built Windows tests under Wine.
#
# Included by the top-level CMakeLists.txt when cross-compiling; it then
# defines
#
#   quillon_wine_test(<test-name>)
#
# which gives an existing test (added with add_test in the calling directory)
# its Wine environment and the `quillon_wine` fixture. The fixture's setup
# creates the Wine prefix inside the build tree on first use and starts one
# persistent wineserver for all the tests; its cleanup stops that server.
#
# Without the fixture the first wine process of a test starts a wineserver
# and Wine's services, which inherit the test's output pipe: ctest then waits
# for them to exit (seconds per test) or, with a persistent server, hangs.
# The fixture starts the server and the services with their standard streams
# detached, so nothing outlives a test holding ctest's pipe.
#
# The same file is also the fixture's script: `cmake -P QuillonWine.cmake`
# with QUILLON_WINE_ACTION set to `start` or `stop`.

if(CMAKE_SCRIPT_MODE_FILE)
  # ---- Script mode: the fixture's setup and cleanup ------------------------
  # Expects WINEPREFIX in the environment and QUILLON_WINE_ACTION,
  # QUILLON_WINE and QUILLON_WINESERVER as -D definitions.
  set(prefix "$ENV{WINEPREFIX}")
  if(prefix STREQUAL "")
    message(FATAL_ERROR "WINEPREFIX is not set")
  endif()

  if(QUILLON_WINE_ACTION STREQUAL "start")
    file(MAKE_DIRECTORY "${prefix}")
    # A server for this prefix may still run from an interrupted run; then
    # this start fails (status 2) and the tests use that server.
    execute_process(COMMAND "${QUILLON_WINESERVER}" -p
      INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
      RESULT_VARIABLE started)
    if(NOT started EQUAL 0 AND NOT started EQUAL 2)
      message(FATAL_ERROR "wineserver -p failed with status ${started}")
    endif()
    # wineboot makes the prefix when it is new or out of date (wine writes
    # .update-timestamp when that is done) and starts Wine's own services.
    # They stay up with the server; started here, they hold the log and not
    # the output pipe of a test.
    if(NOT EXISTS "${prefix}/.update-timestamp")
      message(STATUS "Creating the Wine prefix ${prefix} (a few seconds, about 700 MB)")
    endif()
    # No Mono, Gecko or desktop menu integration: the tests need none.
    set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winemenubuilder.exe=d")
    execute_process(COMMAND "${QUILLON_WINE}" wineboot -i
      INPUT_FILE /dev/null
      OUTPUT_FILE "${prefix}/wineboot.log" ERROR_FILE "${prefix}/wineboot.log"
      RESULT_VARIABLE booted)
    if(NOT booted EQUAL 0 OR NOT EXISTS "${prefix}/.update-timestamp")
      file(READ "${prefix}/wineboot.log" log)
      message(FATAL_ERROR "wineboot -i failed (status ${booted}):\n${log}")
    endif()
  elseif(QUILLON_WINE_ACTION STREQUAL "stop")
    # Status 1 only means that no server was running.
    execute_process(COMMAND "${QUILLON_WINESERVER}" -k
      INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  else()
    message(FATAL_ERROR "QUILLON_WINE_ACTION must be start or stop, not '${QUILLON_WINE_ACTION}'")
  endif()
  return()
endif()

# ---- Configure mode --------------------------------------------------------
include_guard(GLOBAL)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "the Windows tests run under Wine, which the toolchain file did not find "
                      "(Debian: wine, wine64); configure with -DQUILLON_BUILD_TESTS=OFF to build without them")
endif()
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 _quillon_wine)
get_filename_component(_quillon_wine_dir "${_quillon_wine}" DIRECTORY)
find_program(QUILLON_WINESERVER NAMES wineserver wineserver64 HINTS "${_quillon_wine_dir}" REQUIRED)

set(QUILLON_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix for the Windows tests")

# The environment of every wine process of the tests and of the fixture: a
# prefix of our own, no debug channels and no display (nothing may open a
# window).
set(QUILLON_WINE_ENVIRONMENT
  "WINEPREFIX=set:${QUILLON_WINEPREFIX}"
  "WINEDEBUG=set:-all"
  "DISPLAY=unset:"
  "WAYLAND_DISPLAY=unset:")

set(_quillon_wine_script "${CMAKE_CURRENT_LIST_FILE}")
foreach(_quillon_action IN ITEMS start stop)
  add_test(NAME quillon_wine_${_quillon_action}
    COMMAND "${CMAKE_COMMAND}"
      "-DQUILLON_WINE_ACTION=${_quillon_action}"
      "-DQUILLON_WINE=${_quillon_wine}"
      "-DQUILLON_WINESERVER=${QUILLON_WINESERVER}"
      -P "${_quillon_wine_script}")
  set_tests_properties(quillon_wine_${_quillon_action} PROPERTIES
    ENVIRONMENT_MODIFICATION "${QUILLON_WINE_ENVIRONMENT}")
endforeach()
set_tests_properties(quillon_wine_start PROPERTIES FIXTURES_SETUP quillon_wine)
set_tests_properties(quillon_wine_stop PROPERTIES FIXTURES_CLEANUP quillon_wine)

function(quillon_wine_test name)
  if(NOT TEST ${name})
    message(FATAL_ERROR "quillon_wine_test: no test named ${name} in ${CMAKE_CURRENT_SOURCE_DIR}")
  endif()
  set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED quillon_wine)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT_MODIFICATION ${QUILLON_WINE_ENVIRONMENT})
endfunction()
