# The camera server over a simulated camera, for the network side by side.
if(TARGET zylar_alpaca)
  if(NOT TARGET zylar_sim_vistrel2)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/vistrel2_camera ${CMAKE_BINARY_DIR}/fixtures/vistrel2_camera)
  endif()
  add_executable(alpaca_bench_server ${CMAKE_SOURCE_DIR}/ascom-driver/tests/AlpacaSimServer.cpp)
  target_link_libraries(alpaca_bench_server PRIVATE zylar_alpaca zylar_sim_vistrel2 zylar_options)
  set_target_properties(alpaca_bench_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endif()
