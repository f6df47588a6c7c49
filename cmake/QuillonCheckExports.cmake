# Checks what a built library exposes: exactly the eight functions.
#
#   cmake -DFORMAT=pe  -DTOOL=<objdump> -DLIBRARY=quillon.dll    -P QuillonCheckExports.cmake
#   cmake -DFORMAT=elf -DTOOL=<nm>      -DLIBRARY=libquillon.so  -P QuillonCheckExports.cmake
#
# pe: `objdump -p` shows the module name quillon.dll, ordinal base 1, the
#     eight names with ordinals 1 to 8 and nothing else, and imports from
#     system DLLs only (no libstdc++, libgcc or winpthread).
# elf: `nm -D --defined-only` shows the eight functions and no other symbol.

cmake_minimum_required(VERSION 3.25)

# In ordinal order, which is also the byte order of the names.
set(expected_exports
  CloseDiskDataBase
  FileExistsInDataBase
  FileToHash
  FindDiskDataBaseRecord
  GetFilesCount
  GetPackageName
  GetPackagesCount
  OpenDiskDataBase)

# Imports allowed in quillon.dll, lower case: DLLs that every Windows has.
set(system_dll_regex "^(kernel32|msvcrt|ucrtbase|ntdll|api-ms-win-[a-z0-9-]+)\\.dll$")

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

foreach(variable FORMAT TOOL LIBRARY)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "QuillonCheckExports.cmake needs -D${variable}=...")
  endif()
endforeach()

if(FORMAT STREQUAL "pe")
  execute_process(COMMAND "${TOOL}" -p "${LIBRARY}"
    OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} -p ${LIBRARY} failed (${status}):\n${errors}")
  endif()
  string(REPLACE "\r" "" dump "${dump}")
  string(REPLACE "\n" ";" lines "${dump}")

  set(section "")
  set(base "")
  set(module "")
  set(address_count "")
  set(name_count "")
  set(exports "")
  set(imports "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^The Export Tables")
      set(section edata)
    elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(section names)
    elseif(line MATCHES "^The Import Tables")
      set(section idata)
    elseif(line MATCHES "^The [A-Z]" OR line MATCHES "^PE File Base Relocations")
      set(section "")
    elseif(section STREQUAL "edata")
      if(line MATCHES "^Name[ \t]+[0-9a-fA-F]+ (.+)$")
        set(module "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^Ordinal Base[ \t]+([0-9]+)")
        set(base "${CMAKE_MATCH_1}")
      elseif(address_count STREQUAL "" AND line MATCHES "^[ \t]+Export Address Table[ \t]+([0-9a-fA-F]+)$")
        # The first such line is the count; a later one, the table's address.
        math(EXPR address_count "0x${CMAKE_MATCH_1}")
      elseif(line MATCHES "^[ \t]+\\[Name Pointer/Ordinal\\] Table[ \t]+([0-9a-fA-F]+)$")
        math(EXPR name_count "0x${CMAKE_MATCH_1}")
      endif()
    elseif(section STREQUAL "names")
      # Older binutils print the unbiased ordinal, newer ones add +base[n].
      if(line MATCHES "^[ \t]+\\[ *([0-9]+)\\] (\\+base\\[ *([0-9]+)\\] )?([^ \t]+)$")
        if(CMAKE_MATCH_2)
          set(ordinal "${CMAKE_MATCH_3}")
        else()
          math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
        endif()
        list(APPEND exports "${ordinal}:${CMAKE_MATCH_4}")
      endif()
    endif()
    if(line MATCHES "^[ \t]+DLL Name: (.+)$")
      list(APPEND imports "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  if(NOT module STREQUAL "quillon.dll")
    fail("module name is '${module}', not quillon.dll")
  endif()
  if(NOT base STREQUAL "1")
    fail("ordinal base is '${base}', not 1")
  endif()
  list(LENGTH expected_exports expected_count)
  if(NOT address_count STREQUAL expected_count OR NOT name_count STREQUAL expected_count)
    fail("export address table has '${address_count}' entries and name table '${name_count}', not ${expected_count}")
  endif()
  set(expected "")
  set(ordinal 1)
  foreach(name IN LISTS expected_exports)
    list(APPEND expected "${ordinal}:${name}")
    math(EXPR ordinal "${ordinal} + 1")
  endforeach()
  if(NOT exports STREQUAL expected)
    fail("exports (ordinal:name) are\n    ${exports}\n  expected\n    ${expected}")
  endif()
  if(NOT imports)
    fail("no imported DLL found in the dump")
  endif()
  foreach(dll IN LISTS imports)
    string(TOLOWER "${dll}" lower)
    if(NOT lower MATCHES "${system_dll_regex}")
      fail("imports ${dll}, which is not a system DLL")
    endif()
  endforeach()
  set(summary "exports ${exports}; imports ${imports}")

elseif(FORMAT STREQUAL "elf")
  execute_process(COMMAND "${TOOL}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${TOOL} -D --defined-only ${LIBRARY} failed (${status}):\n${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${dump}")
  set(symbols "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
      set(type "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      list(APPEND symbols "${name}")
      if(NOT type STREQUAL "T")
        fail("${name} has symbol type ${type}, not T (a function in .text)")
      endif()
    elseif(NOT line STREQUAL "")
      fail("unexpected nm line: ${line}")
    endif()
  endforeach()
  list(SORT symbols)
  if(NOT symbols STREQUAL expected_exports)
    fail("defined dynamic symbols are\n    ${symbols}\n  expected\n    ${expected_exports}")
  endif()
  set(summary "defined dynamic symbols ${symbols}")

else()
  message(FATAL_ERROR "FORMAT must be pe or elf, not '${FORMAT}'")
endif()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
message(STATUS "${LIBRARY}: ${summary}")
