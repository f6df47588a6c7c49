# What `cmake --install` puts under the prefix, in three components:
#
#   runtime      the shared library (lib/libquillon.so.1.0.0 and its SONAME
#                link; bin/quillon.dll)
#   development  the header, the .so link or the import libraries and the
#                .def, the CMake package and the pkg-config file
#   tool         bin/quillon with its man page and bash completion; it links
#                the library's layers in and needs no libquillon; and the
#                manual: README.md, CHANGELOG.md and docs/ in share/doc/quillon
#
# The Windows install (the zip) holds the same manual beside bin/: README.md,
# CHANGELOG.md, LICENSE, THIRD-PARTY-NOTICES.txt (the licences of the runtime
# linked in statically) and docs/.
#
# Every path is relative to the prefix, so an install can be moved: the CMake
# package and the pkg-config file find the prefix from where they lie.
set(QUILLON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quillon)
set(QUILLON_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# ---- The library ------------------------------------------------------------
install(TARGETS quillon EXPORT quillonTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/quillon/quillon.h ${PROJECT_BINARY_DIR}/include/quillon/quillon_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quillon COMPONENT development)

if(WIN32)
  # The module definition file, and from it an import library in the format
  # that MSVC's linker (and lld-link) takes, beside mingw's libquillon.dll.a.
  install(FILES ${QUILLON_EXPORT_FILES}/quillon.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  find_program(QUILLON_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
  if(QUILLON_DLLTOOL)
    set(quillon_lib ${PROJECT_BINARY_DIR}/frame/quillon.lib)
    add_custom_command(OUTPUT ${quillon_lib}
      COMMAND ${QUILLON_DLLTOOL} -m i386:x86-64 -d ${QUILLON_EXPORT_FILES}/quillon.def -D quillon.dll -l ${quillon_lib}
      DEPENDS ${QUILLON_EXPORT_FILES}/quillon.def
      COMMENT "Making quillon.lib, the import library for MSVC's linker")
    add_custom_target(quillon_msvc_import_library ALL DEPENDS ${quillon_lib})
    install(FILES ${quillon_lib} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  else()
    message(WARNING "llvm-dlltool (Debian: llvm) not found: no quillon.lib for MSVC's linker is made")
  endif()
endif()

# ---- CMake package: find_package(quillon CONFIG), target quillon::quillon --
include(CMakePackageConfigHelpers)
install(EXPORT quillonTargets NAMESPACE quillon:: FILE quillonTargets.cmake
  DESTINATION ${QUILLON_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/quillonConfig.cmake.in ${PROJECT_BINARY_DIR}/quillonConfig.cmake
  INSTALL_DESTINATION ${QUILLON_CMAKE_DIR})
# 1.x takes any 1.y: the ABI changes only with the major version.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quillonConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quillonConfig.cmake ${PROJECT_BINARY_DIR}/quillonConfigVersion.cmake
  DESTINATION ${QUILLON_CMAKE_DIR} COMPONENT development)

# ---- pkg-config: prefix found from the file's own place -------------------
# except under /usr, the system's own prefix, which is never moved: there the
# flags name /usr/include and the system's library folder as they are, and
# pkg-config leaves such flags out, as it does for every system library.
file(RELATIVE_PATH QUILLON_PC_TO_PREFIX /${QUILLON_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" QUILLON_PC_TO_PREFIX "${QUILLON_PC_TO_PREFIX}")
set(QUILLON_PC_PREFIX "\${pcfiledir}/${QUILLON_PC_TO_PREFIX}")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(QUILLON_PC_PREFIX /usr)
endif()
configure_file(cmake/quillon.pc.in ${PROJECT_BINARY_DIR}/quillon.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quillon.pc DESTINATION ${QUILLON_PKGCONFIG_DIR} COMPONENT development)

# ---- The tool ---------------------------------------------------------------
if(TARGET quillon_cli)
  install(TARGETS quillon_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
  if(NOT WIN32)
    # bin/quillon loads nothing of this project: its run path holds only the
    # folders of the libraries it was linked with that the system's loader
    # does not search itself (none where The Sleuth Kit is the system's).
    # An install run path longer than the build's would also have the build
    # pad its run path with empty entries, which the loader takes for the
    # current folder.
    set_target_properties(quillon_cli PROPERTIES INSTALL_RPATH_USE_LINK_PATH ON)
    # The man page with the project's version, compressed, as man-db reads
    # it and Debian ships it.
    configure_file(packaging/quillon.1 ${PROJECT_BINARY_DIR}/packaging/quillon.1 @ONLY)
    set(man_page ${PROJECT_BINARY_DIR}/packaging/quillon.1.gz)
    add_custom_command(OUTPUT ${man_page}
      COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/packaging/quillon.1 > ${man_page}
      DEPENDS ${PROJECT_BINARY_DIR}/packaging/quillon.1
      COMMENT "Compressing the man page")
    add_custom_target(quillon_man_page ALL DEPENDS ${man_page})
    install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
    install(FILES packaging/bash-completion/quillon
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT tool)
  endif()
endif()

# ---- The manual ---------------------------------------------------------------
# README.md and CHANGELOG.md with the pages of docs/ below them, as in the
# sources, so that the README's links hold where it is installed.
file(GLOB quillon_manual_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
file(GLOB quillon_manual_pictures CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/reports/*.png)
if(WIN32)
  install(FILES README.md CHANGELOG.md LICENSE DESTINATION . COMPONENT runtime)
  install(FILES packaging/windows-notices.txt DESTINATION . RENAME THIRD-PARTY-NOTICES.txt COMPONENT runtime)
  install(FILES ${quillon_manual_pages} DESTINATION docs COMPONENT runtime)
  install(FILES ${quillon_manual_pictures} DESTINATION docs/reports COMPONENT runtime)
elseif(TARGET quillon_cli)
  install(FILES README.md CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillon COMPONENT tool)
  install(FILES ${quillon_manual_pages} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillon/docs COMPONENT tool)
  install(FILES ${quillon_manual_pictures} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/quillon/docs/reports
          COMPONENT tool)
endif()
