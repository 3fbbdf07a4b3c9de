# The second-generation camera's frame download over the simulated camera.
if(TARGET vistrel2_download_bench)
  if(NOT TARGET zylar_sim_vistrel2)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/vistrel2_camera ${CMAKE_BINARY_DIR}/fixtures/vistrel2_camera)
  endif()
  target_link_libraries(vistrel2_download_bench PRIVATE zylar_vistrel2_core zylar_sim_vistrel2)
endif()
