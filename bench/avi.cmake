# The video library's AVI tools, loaded from the build's bin folder.
if(TARGET avi_bench)
  target_link_libraries(avi_bench PRIVATE zylar_platform zylar_contracts)
  target_compile_definitions(avi_bench PRIVATE ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}")
  if(TARGET CCDPlugKinevo)
    add_dependencies(avi_bench CCDPlugKinevo)
  endif()
endif()
