# vantorlix_layer(<target> <entry>...)
#
# A static library for one layer of src/ (src/CMakeLists.txt lists the layers and their arrows). Every file
# includes the project's headers as "<layer>/..." from src/, but no target has src/ itself on its include
# path: each layer gets an include root of its own, a folder in the build tree that holds a link to each of its
# <entry>s (folders or headers of src/) and nothing else. A layer and whoever links it reach the headers of that
# layer and of the layers it links, so an include that goes against the arrows (a platform file including a
# framework header, say) is not found and fails the build.
function(vantorlix_layer target)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(entry IN LISTS ARGN)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${entry})
      message(FATAL_ERROR "vantorlix_layer(${target}): src/${entry} does not exist")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${entry} ${root}/${entry} SYMBOLIC)
  endforeach()
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PRIVATE vantorlix_warnings)
endfunction()
