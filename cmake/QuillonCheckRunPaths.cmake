# Checks the run paths of every ELF executable and shared library under a
# set of folders: each entry of an RPATH or RUNPATH must be an absolute
# folder or begin with $ORIGIN. An empty entry (as in "::", or a leading or
# trailing ":") or a relative one is a folder relative to wherever the
# program is started, and lets a library lying there be loaded in place of
# the system's: a tool run inside a folder of evidence must never do that.
#
#   cmake -DREADELF=<readelf> -DROOTS=<folder;...> [-DEXCLUDE=<regex>]
#         [-DEXPECT=<file name;...>] -P QuillonCheckRunPaths.cmake
#
# EXCLUDE leaves out the files whose paths match it; each name in EXPECT
# must be among the files checked, so that a check that finds nothing
# fails.
cmake_minimum_required(VERSION 3.25)

foreach(variable READELF ROOTS)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "QuillonCheckRunPaths.cmake needs -D${variable}=...")
  endif()
endforeach()

# Whether `file` is an ELF executable or shared library (e_type 2 or 3, in
# the byte order that EI_DATA gives).
function(quillon_is_linked_elf file result)
  set(${result} FALSE PARENT_SCOPE)
  file(SIZE "${file}" size)
  if(size LESS 18)
    return()
  endif()
  file(READ "${file}" head LIMIT 18 HEX)
  if(NOT head MATCHES "^7f454c46")
    return()
  endif()
  string(SUBSTRING "${head}" 10 2 data)
  string(SUBSTRING "${head}" 32 4 type)
  if((data STREQUAL "01" AND type MATCHES "^0[23]00$") OR (data STREQUAL "02" AND type MATCHES "^000[23]$"))
    set(${result} TRUE PARENT_SCOPE)
  endif()
endfunction()

set(failures "")
set(checked "")
set(with_run_path 0)
foreach(root IN LISTS ROOTS)
  if(NOT IS_DIRECTORY "${root}")
    string(APPEND failures "  ${root}: no such folder\n")
    continue()
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false "${root}/*")
  foreach(file IN LISTS files)
    if(IS_SYMLINK "${file}" OR (DEFINED EXCLUDE AND file MATCHES "${EXCLUDE}"))
      continue()
    endif()
    quillon_is_linked_elf("${file}" linked)
    if(NOT linked)
      continue()
    endif()
    cmake_path(GET file FILENAME name)
    list(APPEND checked "${name}")
    execute_process(COMMAND "${READELF}" -d "${file}"
      OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      string(APPEND failures "  ${file}: ${READELF} -d failed (${status}): ${errors}\n")
      continue()
    endif()
    string(REPLACE "\n" ";" lines "${dynamic}")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "\\((RPATH|RUNPATH)\\)[^[]*\\[(.*)\\]$")
        continue()
      endif()
      set(kind "${CMAKE_MATCH_1}")
      set(value "${CMAKE_MATCH_2}")
      math(EXPR with_run_path "${with_run_path} + 1")
      # Split at each ":" by hand, so that every empty entry is seen and an
      # entry holding ";" stays one.
      set(rest "${value}")
      set(problem "")
      while(problem STREQUAL "")
        string(FIND "${rest}" ":" colon)
        if(colon EQUAL -1)
          set(entry "${rest}")
        else()
          string(SUBSTRING "${rest}" 0 ${colon} entry)
          math(EXPR next "${colon} + 1")
          string(SUBSTRING "${rest}" ${next} -1 rest)
        endif()
        if(entry STREQUAL "")
          set(problem "an empty entry (the current folder)")
        elseif(NOT entry MATCHES "^/" AND NOT entry MATCHES "^\\$(ORIGIN|{ORIGIN})(/|$)")
          set(problem "the relative entry '${entry}'")
        elseif(colon EQUAL -1)
          break()
        endif()
      endwhile()
      if(problem)
        string(APPEND failures "  ${file}: ${kind} [${value}] has ${problem}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

foreach(name IN LISTS EXPECT)
  if(NOT name IN_LIST checked)
    string(APPEND failures "  ${name} was not found under ${ROOTS}\n")
  endif()
endforeach()
if(NOT checked)
  string(APPEND failures "  no ELF executable or shared library found under ${ROOTS}\n")
endif()

if(failures)
  message(FATAL_ERROR "run paths with an entry that depends on the folder a program is started in:\n${failures}")
endif()
list(LENGTH checked count)
message(STATUS "${count} executables and shared libraries checked, ${with_run_path} with a run path, each entry absolute or below $ORIGIN: ${checked}")
