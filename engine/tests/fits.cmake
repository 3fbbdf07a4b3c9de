# Outside peers of the FITS reader and writer: astropy (Debian's python3)
# and fitsverify, driving the engine through a small tool.
zylar_add_peer_tool(zylar_fits_tool ${CMAKE_CURRENT_LIST_DIR}/tools/fits_tool.cpp)
foreach(mode load save header keep)
  zylar_add_peer_test(FitsPeer.astropy_${mode}
    /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/fits_astropy.py ${mode} $<TARGET_FILE:zylar_fits_tool>)
endforeach()
