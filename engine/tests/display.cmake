# Outside peer of the screen-stretch factors: scipy's normal quantile.
add_executable(zylar_normal_quantile_dump ${CMAKE_CURRENT_SOURCE_DIR}/peer/normal_quantile_dump.cpp)
target_link_libraries(zylar_normal_quantile_dump PRIVATE zylar_engine zylar_warnings zylar_options)
set_target_properties(zylar_normal_quantile_dump PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
zylar_add_peer_test(display.normal_quantile_scipy
  /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/peer/normal_quantile_peer.py
  $<TARGET_FILE:zylar_normal_quantile_dump>)
