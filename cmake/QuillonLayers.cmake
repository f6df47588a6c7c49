# The library's layers, each a static library of its own:
#
#   quillon_layer(<name> [USES <lower layer>...] SOURCES <file>...)
#
# makes quillon_<name> from the sources of the folder <name>. Its sources
# include headers as "<name>/header.h", and the build lets them reach only
# their own folder and those of the layers it uses: each layer has an include
# root in the build tree that holds just a link to its folder, so a header of
# a higher layer is not found. The public header is found by every layer.
function(quillon_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "USES;SOURCES")
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${name} ${root}/${name} SYMBOLIC COPY_ON_ERROR)
  endif()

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
