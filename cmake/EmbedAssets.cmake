# vantorlix_embed_assets(<target> DIST <folder> FUNCTION <namespace::name>
#                        [SCRIPT_HASH <key>...] [DEPENDS <file>...])
#
# Compresses every file of <folder> into an asset table compiled into <target>, reachable through
# `framework::AssetTable <namespace::name>()` (declare it where it is used). Each SCRIPT_HASH key adds the
# hash source of that file to the table's global script hashes. The table is rebuilt when a file of the folder
# changes; a folder that is itself built pass DEPENDS, the output of the step that writes it, in its place.
function(vantorlix_embed_assets target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIST;FUNCTION" "SCRIPT_HASH;DEPENDS")
  if(NOT arg_DIST OR NOT arg_FUNCTION)
    message(FATAL_ERROR "vantorlix_embed_assets(${target}): DIST and FUNCTION are required")
  endif()
  string(MAKE_C_IDENTIFIER "${arg_FUNCTION}" id)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${id}.cpp)
  set(hash_args "")
  foreach(key IN LISTS arg_SCRIPT_HASH)
    list(APPEND hash_args --script-hash ${key})
  endforeach()
  set(inputs ${arg_DEPENDS})
  if(NOT inputs)
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${arg_DIST}/*)
  endif()
  add_custom_command(OUTPUT ${generated}
    COMMAND vantorlix_embed_assets_tool --dist ${arg_DIST} --output ${generated} --function ${arg_FUNCTION}
            ${hash_args}
    DEPENDS vantorlix_embed_assets_tool ${inputs}
    COMMENT "Embedding ${arg_DIST} as ${arg_FUNCTION}()"
    VERBATIM)
  # The generated source holds megabytes of string literals, longer than the pedantic limit the project's
  # warnings enforce, so it builds apart from them.
  add_library(${id}_objects OBJECT ${generated})
  target_include_directories(${id}_objects PRIVATE ${PROJECT_SOURCE_DIR}/src)
  set_target_properties(${id}_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${id}_objects>)
endfunction()
