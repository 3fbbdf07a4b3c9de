# Outside peers of the FITS reader and writer: astropy (Debian's python3)
# and fitsverify, driving the engine through a small tool.
add_executable(fits_peer_tool ${CMAKE_CURRENT_SOURCE_DIR}/peer/fits_peer_tool.cpp)
target_link_libraries(fits_peer_tool PRIVATE zylar_engine zylar_warnings zylar_options)
set_target_properties(fits_peer_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
foreach(mode load save header keep)
  zylar_add_peer_test(FitsPeer.astropy_${mode}
    /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/peer/fits_peer.py ${mode} $<TARGET_FILE:fits_peer_tool>)
endforeach()
