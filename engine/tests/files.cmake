# Image files against outside tools (Pillow, astropy, tiffinfo, tiffdump, pngcheck,
# djpeg/cjpeg, tiffcp, raw2tiff). The tool writes and loads through the engine.
add_executable(files_peer_tool ${CMAKE_CURRENT_SOURCE_DIR}/peer/files_peer_tool.cpp)
target_link_libraries(files_peer_tool PRIVATE zylar_engine zylar_warnings zylar_options)
set_target_properties(files_peer_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
zylar_add_peer_test(ImageFiles.OutsideTools
  /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/peer/files_peer.py
  $<TARGET_FILE:files_peer_tool> ${ZYLAR_TEST_TMP}/files-peer)
