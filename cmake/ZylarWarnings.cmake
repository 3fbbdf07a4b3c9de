# zylar_warnings: the warning set every target of ours links.
# Warnings are errors when CI is set in the environment.
add_library(zylar_warnings INTERFACE)
target_compile_options(zylar_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  target_compile_options(zylar_warnings INTERFACE -Werror)
endif()
