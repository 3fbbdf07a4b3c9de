# Image files against outside tools (Pillow, astropy, tiffinfo, tiffdump, pngcheck,
# djpeg/cjpeg, tiffcp, raw2tiff). The tool writes and loads through the engine.
zylar_add_peer_tool(zylar_files_tool ${CMAKE_CURRENT_LIST_DIR}/tools/files_tool.cpp)
zylar_add_peer_test(ImageFiles.OutsideTools
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/files_outside_tools.py
  $<TARGET_FILE:zylar_files_tool>)
