# Packages made by cpack from the install's components (cmake/QuillonInstall.cmake):
#
#   Linux (the `package` preset, prefix /usr), cpack -G DEB:
#     libquillon1      the runtime component: the shared library
#     libquillon-dev   the development component: header, .so link, CMake
#                      package, pkg-config file; depends on libquillon1 of
#                      the same version
#     quillon          the tool component: bin/quillon, its man page and
#                      bash completion; depends on what dpkg-shlibdeps
#                      finds (the C library) and on The Sleuth Kit and
#                      libcrypto, which it loads when it needs them, not on
#                      libquillon1: the tool links the library's layers and
#                      the C++ runtime in
#   Windows, cpack -G ZIP: one archive of the whole install.
#
# Each Debian package carries its copyright file and changelog under
# share/doc/<package>, installed here in a component of its own for each;
# libquillon-dev carries the library's pages of the manual there too (the
# tool's package carries the whole manual, cmake/QuillonInstall.cmake).
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "quillon")
set(CPACK_PACKAGE_CONTACT "quillon maintainers <maintainers@users.noreply.c-seed-9836bd20.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME quillon-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The runtime package's shlibs file (libquillon 1 libquillon1 (>= version)),
# and the ldconfig trigger that Debian's libraries use.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The trigger is the whole of it: cpack would add a postinst and a postrm
# that call ldconfig for a library under /usr/lib, and a postrm keeps a
# removed package in dpkg's config-files state ("rc"). cpack writes neither
# when the control files name a postinst and a postrm; these two names are
# files that do not exist, so that none is shipped (cpack notes "missing
# file" and goes on).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers
    ${PROJECT_SOURCE_DIR}/packaging/no-maintainer-script/postinst
    ${PROJECT_SOURCE_DIR}/packaging/no-maintainer-script/postrm)
set(quillon_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libquillon${QUILLON_SOVERSION})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Descriptions: the first line is the synopsis, an empty line separates
# paragraphs; cpack indents the rest. cpack puts any summary but its default
# before a component's description, so the summary stays the default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(quillon_deb_about "quillon answers, for a file on disk, whether a database of known files lists
it: by its name and size, or by its content hash, with the tag and package it
was listed with. The database is a single file that the library only reads.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "lookup library for a database of known files
${quillon_deb_about}

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libquillon-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libquillon${QUILLON_SOVERSION} (= ${quillon_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "lookup library for a database of known files (development files)
${quillon_deb_about}

This package holds the C header, the CMake package (quillon::quillon) and
the pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME quillon)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
# The tool loads The Sleuth Kit by its soname when it reads an image, and
# libcrypto when it makes a digest, which the libraries found by shlibdeps
# do not show.
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libtsk19, libssl3")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "build and query databases of known files
quillon builds databases of known files, scans trees against them, answers
single lookups by content or by name and size, and checks database files
against the format.")

# share/doc/<package>/copyright and changelog.Debian.gz of each package.
# The date of the release that CHANGELOG.md names first.
set(quillon_changelog_date "Thu, 24 Dec 2026 00:00:00 +0000")
foreach(component IN ITEMS RUNTIME DEVELOPMENT TOOL)
  string(TOLOWER ${component} lower)
  set(package ${CPACK_DEBIAN_${component}_PACKAGE_NAME})
  set(doc ${PROJECT_BINARY_DIR}/debian-doc/${package})
  file(MAKE_DIRECTORY ${doc})
  file(WRITE ${doc}/changelog.Debian
    "${package} (${quillon_deb_version}) unstable; urgency=medium\n\n"
    "  * Release ${PROJECT_VERSION}; see CHANGELOG.md of the source.\n\n"
    " -- ${CPACK_PACKAGE_CONTACT}  ${quillon_changelog_date}\n")
  add_custom_command(OUTPUT ${doc}/changelog.Debian.gz
    COMMAND gzip -9nf -k ${doc}/changelog.Debian
    DEPENDS ${doc}/changelog.Debian)
  list(APPEND quillon_deb_docs ${doc}/changelog.Debian.gz)
  install(FILES packaging/copyright ${doc}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${lower} EXCLUDE_FROM_ALL)
endforeach()
install(FILES docs/library.md
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}
  COMPONENT development EXCLUDE_FROM_ALL)
add_custom_target(quillon_deb_docs ALL DEPENDS ${quillon_deb_docs})

include(CPack)
cpack_add_component(runtime DISPLAY_NAME "quillon library")
cpack_add_component(development DISPLAY_NAME "quillon development files" DEPENDS runtime)
cpack_add_component(tool DISPLAY_NAME "quillon tool")
