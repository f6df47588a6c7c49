# The consumer tests: the library as its users take it, from an install.
#
#   cmake -DSTEP=<step> -DBUILD=<build tree> -DSOURCE=<quillon sources>
#         -DWORK=<work dir> [-DEMULATOR=wine] [-DC_COMPILER=... -DCXX_COMPILER=...]
#         [-DTOOLCHAIN=<file>] [-DCLANG=... -DLLD_LINK=... -DDLLTOOL=...]
#         -P consumer_test.cmake
#
# Steps (the first is the others' fixture):
#   install       cmake --install BUILD into WORK/staged, then moves it to
#                 WORK/prefix (the install must be relocatable), and makes a
#                 database with the installed tool run from there
#   find_package  the C and C++ programs through find_package(quillon CONFIG)
#   pkg_config    the C program built with the flags of `pkg-config quillon`
#   subproject    a C++17 parent that builds quillon with add_subdirectory
#   mingw         the C program cross-built with mingw against the installed
#                 CMake package (libquillon.dll.a), run under Wine
#   msvc          a program compiled by clang in MSVC mode and linked by
#                 lld-link against quillon.lib, run under Wine
#
# Each program looks up a known file by content and by name and size, and an
# unknown file, and prints one line; the test compares it word for word.
foreach(variable STEP BUILD SOURCE WORK)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "consumer_test.cmake needs -D${variable}=...")
  endif()
endforeach()

set(prefix "${WORK}/prefix")
set(files "${WORK}/files")
set(database "${WORK}/known.kfix")
set(package "consumer-pkg")
set(tag 42)
file(READ "${BUILD}/include/quillon/quillon_version.h" version_header)
string(REGEX MATCH "QUILLON_VERSION_STRING \"([^\"]+)\"" ignored "${version_header}")
set(version "${CMAKE_MATCH_1}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}: status ${status}\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# Runs a consumer program and compares its line with what the database holds.
function(check_consumer language)
  run(${ARGN})
  set(expected "quillon ${version} (${language}): found, tag ${tag}, package ${package}; name key found; unknown file not found\n")
  string(REPLACE "\r\n" "\n" out "${out}")
  if(NOT out STREQUAL expected)
    message(FATAL_ERROR "the ${language} consumer printed\n  ${out}expected\n  ${expected}")
  endif()
  message(STATUS "${out}")
endfunction()

# Configures and builds a consumer project; extra arguments go to configure.
function(build_project source binary)
  file(REMOVE_RECURSE "${binary}")
  set(compilers "")
  if(C_COMPILER)
    list(APPEND compilers "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}")
  endif()
  run("${CMAKE_COMMAND}" -S "${source}" -B "${binary}" -G Ninja -DCMAKE_BUILD_TYPE=Release ${compilers} ${ARGN})
  run("${CMAKE_COMMAND}" --build "${binary}")
endfunction()

set(consumer_args "${database}" "${files}/known.txt" "${files}/unknown.txt")
# Under Wine, drive Z: is the root of the Unix file system. A Windows program
# gets Windows paths: the library takes a file's name after the last `\`.
set(windows_args "")
foreach(path IN LISTS consumer_args)
  string(REPLACE "/" "\\" path "Z:${path}")
  list(APPEND windows_args "${path}")
endforeach()

if(STEP STREQUAL "install")
  file(REMOVE_RECURSE "${WORK}")
  run("${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/staged")
  file(RENAME "${WORK}/staged" "${prefix}")
  file(WRITE "${files}/known.txt" "a file the database lists\n")
  file(WRITE "${files}/unknown.txt" "a file it does not list\n")
  if(EMULATOR)
    set(tool "${prefix}/bin/quillon.exe")
  else()
    set(tool "${prefix}/bin/quillon")
  endif()
  # The tool runs from the moved prefix, with the library installed beside it.
  run(${EMULATOR} "${tool}" build -q -o "${database}" --package ${package} --tag ${tag} "${files}/known.txt")
  run(${EMULATOR} "${tool}" --version)
  if(NOT out MATCHES "${version}")
    message(FATAL_ERROR "the installed tool says '${out}', not version ${version}")
  endif()

elseif(STEP STREQUAL "find_package")
  build_project("${SOURCE}/tests/consumer/find_package" "${WORK}/find_package" "-DCMAKE_PREFIX_PATH=${prefix}")
  check_consumer(C "${WORK}/find_package/consumer_c" ${consumer_args})
  check_consumer(C++ "${WORK}/find_package/consumer_cpp" ${consumer_args})

elseif(STEP STREQUAL "pkg_config")
  set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
  run(pkg-config --cflags --libs quillon)
  string(STRIP "${out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  # The folders it names are those of the moved prefix.
  list(FILTER flags INCLUDE REGEX "^-I")
  list(TRANSFORM flags REPLACE "^-I" "")
  file(REAL_PATH "${flags}" include_dir)
  file(REAL_PATH "${prefix}/include" expected_dir)
  if(NOT include_dir STREQUAL expected_dir)
    message(FATAL_ERROR "pkg-config gives the include folder '${flags}', not that of ${prefix}")
  endif()
  string(STRIP "${out}" flags)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  if(NOT C_COMPILER)
    set(C_COMPILER cc)
  endif()
  file(MAKE_DIRECTORY "${WORK}/pkg_config")
  run("${C_COMPILER}" -std=c11 -Wall -Wextra -Werror "${SOURCE}/tests/consumer/consumer.c" ${flags}
      -o "${WORK}/pkg_config/consumer_c")
  check_consumer(C "${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${prefix}/lib" "${WORK}/pkg_config/consumer_c"
                 ${consumer_args})

elseif(STEP STREQUAL "subproject")
  build_project("${SOURCE}/tests/consumer/subproject" "${WORK}/subproject" "-DQUILLON_SOURCE_DIR=${SOURCE}")
  check_consumer(C++ "${WORK}/subproject/consumer_cpp" ${consumer_args})

elseif(STEP STREQUAL "mingw")
  # The toolchain keeps find_package inside the mingw root; quillon_DIR
  # points it at the install.
  build_project("${SOURCE}/tests/consumer/find_package" "${WORK}/mingw" "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}"
                "-Dquillon_DIR=${prefix}/lib/cmake/quillon")
  # A Windows program finds the DLL beside itself.
  file(COPY "${prefix}/bin/quillon.dll" DESTINATION "${WORK}/mingw")
  check_consumer(C ${EMULATOR} "${WORK}/mingw/consumer_c.exe" ${windows_args})

elseif(STEP STREQUAL "msvc")
  set(out_dir "${WORK}/msvc")
  file(REMOVE_RECURSE "${out_dir}")
  file(MAKE_DIRECTORY "${out_dir}")
  set(msvc_source "${SOURCE}/tests/consumer/msvc")
  run("${CLANG}" --target=x86_64-pc-windows-msvc -ffreestanding -fno-stack-protector -O2 -Wall -Werror
      "-I${prefix}/include" -c "${msvc_source}/consumer_msvc.c" -o "${out_dir}/consumer_msvc.obj")
  run("${DLLTOOL}" -m i386:x86-64 -d "${msvc_source}/kernel32.def" -l "${out_dir}/kernel32.lib")
  run("${LLD_LINK}" /nologo /subsystem:console /entry:Start /nodefaultlib "/out:${out_dir}/consumer_msvc.exe"
      "${out_dir}/consumer_msvc.obj" "${prefix}/lib/quillon.lib" "${out_dir}/kernel32.lib")
  file(COPY "${prefix}/bin/quillon.dll" DESTINATION "${out_dir}")
  # Wine passes the environment on to the program.
  list(GET windows_args 0 windows_database)
  list(GET windows_args 1 windows_known)
  list(GET windows_args 2 windows_unknown)
  check_consumer(MSVC "${CMAKE_COMMAND}" -E env "QUILLON_CONSUMER_DATABASE=${windows_database}"
                 "QUILLON_CONSUMER_KNOWN=${windows_known}" "QUILLON_CONSUMER_UNKNOWN=${windows_unknown}"
                 ${EMULATOR} "${out_dir}/consumer_msvc.exe")

else()
  message(FATAL_ERROR "unknown STEP '${STEP}'")
endif()
