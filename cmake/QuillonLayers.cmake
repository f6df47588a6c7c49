# The library's layers, each a static library of its own:
#
#   quillon_layer(<name> [USES <lower layer>...] SOURCES <file>...)
#
# makes quillon_<name> from the sources of the folder <name>. Its sources
# include headers as "<name>/header.h", and the build lets them reach only
# their own folder and those of the layers it uses: each layer has an include
# root in the build tree that holds just a link to its folder, so a header of
# a higher layer is not found. The public header is found by every layer.
#
#   quillon_include_root(<variable> <folder> <root>)
#
# makes such a root: the directory <root> of the build tree, holding only a
# link <root>/<folder> to the source folder <folder> (which may have several
# parts, as tool/core), and sets <variable> to it. The writer and the tool's
# rooms (tool/CMakeLists.txt) are kept apart the same way.
function(quillon_include_root variable folder root)
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC COPY_ON_ERROR)
  endif()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()

function(quillon_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "USES;SOURCES")
  quillon_include_root(root ${name} ${PROJECT_BINARY_DIR}/layers/${name})

  set(target quillon_${name})
  add_library(${target} STATIC ${layer_SOURCES})
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC quillon_headers)
  foreach(lower IN LISTS layer_USES)
    target_link_libraries(${target} PUBLIC quillon_${lower})
  endforeach()
  target_compile_features(${target} PUBLIC cxx_std_20)
  target_compile_definitions(${target} PRIVATE QUILLON_BUILDING_LIBRARY)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
endfunction()
