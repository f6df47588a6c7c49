# The Windows tool on names that the system would cut short or read as
# others: a file 330 characters deep and a folder of names that are devices
# or lose their last character to the Win32 rules (CON, aux.txt, COM1,
# "trail.", "space "). The tree is made on the host, which has no such
# rules; the tool runs under the emulator and must list, hash, build and
# scan every file, and hash the deep one by its own path.
#
#   cmake -DTOOL=<quillon.exe> -DEMULATOR=<wine> -DWORK=<folder> -P paths_test.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable TOOL EMULATOR WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "paths_test.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
set(tree "${WORK}/tree")

# The deep file: folders of 60 characters until its path passes 330.
string(REPEAT "d" 60 part)
set(deep "deep")
set(index 0)
while(TRUE)
  string(LENGTH "Z:${tree}/${deep}/long.txt" length)
  if(length GREATER_EQUAL 330)
    break()
  endif()
  math(EXPR index "${index} + 1")
  string(APPEND deep "/${part}${index}")
endwhile()
file(WRITE "${tree}/${deep}/long.txt" "deep\n")
set(files "${deep}/long.txt")
set(sizes 5)

foreach(name IN ITEMS CON aux.txt COM1 nul.txt "trail." "space " ok.txt)
  file(WRITE "${tree}/names/${name}" "${name}\n")
  list(APPEND files "names/${name}")
  string(LENGTH "${name}\n" size)
  list(APPEND sizes ${size})
endforeach()

function(windows_path variable path)
  string(REPLACE "/" "\\" path "Z:${path}")
  set(${variable} "${path}" PARENT_SCOPE)
endfunction()

function(run)
  execute_process(COMMAND ${EMULATOR} "${TOOL}" ${ARGN}
    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "quillon ${command}: exit ${code}, expected 0\n${out}${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  set(out "${out}" PARENT_SCOPE)
endfunction()

windows_path(tree_argument "${tree}")
set(failures "")

# Every file listed, under its path as given and with its size (the
# content hash and size alone, so that the size comes before the path).
run(hash --listing --digest crc64 "${tree_argument}")
set(listing "${out}")
foreach(file size IN ZIP_LISTS files sizes)
  string(REPLACE "/" "\\" shown "${file}")
  string(FIND "${listing}" "\t${size}\t${tree_argument}\\${shown}\n" at)
  if(at LESS 0)
    string(APPEND failures "  hash --listing left out ${shown} (${size} bytes)\n")
  endif()
endforeach()

# The deep file by its own path, through the tool and through the library.
windows_path(deep_argument "${tree}/${deep}/long.txt")
run(hash "${deep_argument}")
string(REGEX MATCH "^[0-9a-f]+" deep_hash "${out}")
string(REPLACE "/" "\\" deep_shown "${deep}/long.txt")
string(FIND "${listing}" "${deep_hash}\t5\t${tree_argument}\\${deep_shown}\n" at)
if(deep_hash STREQUAL "" OR at LESS 0)
  string(APPEND failures "  hash of the deep file by its path gave '${out}', not its hash in the listing\n")
endif()
run(build -o "${WORK}/tree.kfix" --package paths --tag 7 "${tree_argument}")
run(find "${WORK}/tree.kfix" "${deep_argument}")

# A scan finds every file by its content.
windows_path(database "${WORK}/tree.kfix")
run(scan "${database}" "${tree_argument}" --csv)
foreach(file IN LISTS files)
  string(REPLACE "/" "\\" shown "${file}")
  string(FIND "${out}" "${shown}" at)
  if(at LESS 0)
    string(APPEND failures "  scan left out ${shown}\n")
  endif()
endforeach()
string(REGEX MATCHALL "content,7,paths" known "${out}")
list(LENGTH known known_count)
list(LENGTH files file_count)
if(NOT known_count EQUAL file_count)
  string(APPEND failures "  scan found ${known_count} of the ${file_count} files by content:\n${out}\n")
endif()

if(failures)
  message(FATAL_ERROR "the tool does not reach every name:\n${failures}listing:\n${listing}")
endif()
string(LENGTH "${deep_argument}" deep_length)
message(STATUS "${file_count} files listed, built and scanned, the deepest path ${deep_length} characters")
