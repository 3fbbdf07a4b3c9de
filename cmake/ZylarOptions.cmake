# zylar_options: code generation every target of ours shares.
# Never -ffast-math: the engine relies on IEEE infinities and NaNs.
add_library(zylar_options INTERFACE)
# (-ffast-math is simply never passed; -fno-fast-math would also undo a
# module's own -fno-trapping-math, so it is not passed either.)
target_compile_options(zylar_options INTERFACE -fno-strict-aliasing)
target_compile_definitions(zylar_options INTERFACE
  $<$<CONFIG:Debug>:ZYLAR_DEBUG=1>)

# Sets the "X.so" file name that the loader expects for a module called "X".
function(zylar_module_name target)
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so")
endfunction()
