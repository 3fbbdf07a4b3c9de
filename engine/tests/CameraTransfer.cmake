# The camera transfer tests load the fake camera library at run time.
if(NOT TARGET FakeCCD)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/fake_ccd ${CMAKE_BINARY_DIR}/fixtures/fake_ccd)
endif()
add_dependencies(zylar_engine_CameraTransfer_test FakeCCD)
target_include_directories(zylar_engine_CameraTransfer_test PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/fixtures/fake_ccd)
target_compile_definitions(zylar_engine_CameraTransfer_test PRIVATE
  FAKE_CCD_DIR="$<TARGET_FILE_DIR:FakeCCD>")
