# Outside peers of the geometry kernels and the date functions: scipy's
# ndimage shift and affine_transform, astropy's Time. A small tool runs our
# code on raw float files; Debian's python compares.
zylar_add_peer_tool(zylar_geometry_tool ${CMAKE_CURRENT_LIST_DIR}/tools/geometry_tool.cpp)
foreach(peer scipy_shift scipy_transform astropy_dates)
  zylar_add_peer_test(GeometryPeer.${peer} /usr/bin/python3
    ${CMAKE_CURRENT_LIST_DIR}/peer/geometry_scipy.py ${peer} $<TARGET_FILE:zylar_geometry_tool>)
endforeach()
