# The image view's repaint beside Qt's own scaler (its own program: it links
# the document and view library and Qt, not Google Benchmark).
if(TARGET zylar_docview)
  add_executable(view_repaint_bench ${CMAKE_CURRENT_LIST_DIR}/view_repaint.cpp)
  target_link_libraries(view_repaint_bench PRIVATE zylar_docview zylar_options)
  set_target_properties(view_repaint_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endif()
