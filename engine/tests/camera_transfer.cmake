# The camera transfer tests load the fake camera library at run time.
if(NOT TARGET FakeCCD)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/fake_ccd ${CMAKE_BINARY_DIR}/fixtures/fake_ccd)
endif()
add_dependencies(zylar_engine_CameraTransfer_test FakeCCD)
target_include_directories(zylar_engine_CameraTransfer_test PRIVATE
  ${CMAKE_SOURCE_DIR}/tests/fixtures/fake_ccd ${CMAKE_SOURCE_DIR}/tests/contract)
target_compile_definitions(zylar_engine_CameraTransfer_test PRIVATE
  FAKE_CCD_DIR="$<TARGET_FILE_DIR:FakeCCD>")

# Outside peer: astropy reads DATE-OBS, EXPTIME and the pixels of a camera
# frame saved as FITS.
zylar_add_peer_tool(zylar_camera_transfer_tool ${CMAKE_CURRENT_LIST_DIR}/tools/camera_transfer_tool.cpp)
target_include_directories(zylar_camera_transfer_tool PRIVATE ${CMAKE_SOURCE_DIR}/tests/fixtures/fake_ccd)
target_compile_definitions(zylar_camera_transfer_tool PRIVATE FAKE_CCD_DIR="$<TARGET_FILE_DIR:FakeCCD>")
add_dependencies(zylar_camera_transfer_tool FakeCCD)
zylar_add_peer_test(CameraTransfer.KeywordsReadBackByAstropy
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/camera_transfer_astropy.py
  $<TARGET_FILE:zylar_camera_transfer_tool>)
