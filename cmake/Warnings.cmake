# Warnings for the project's own targets; errors only in the project's own top-level build.
add_library(vantorlix_warnings INTERFACE)
target_compile_options(vantorlix_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough)
if(VANTORLIX_WERROR AND PROJECT_IS_TOP_LEVEL)
  target_compile_options(vantorlix_warnings INTERFACE -Werror)
endif()
