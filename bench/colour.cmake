# The Combine Color timing (its own program: it links the dialog's module for
# the pixel loops) and its numpy side (colour_combine_side_by_side.sh).
if(TARGET zylar_colourcombine)
  add_executable(colour_combine_timing ${CMAKE_CURRENT_LIST_DIR}/colour_combine_timing.cpp)
  target_link_libraries(colour_combine_timing PRIVATE zylar_colourcombine zylar_options)
  set_target_properties(colour_combine_timing PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endif()
