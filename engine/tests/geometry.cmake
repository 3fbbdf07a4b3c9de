# Outside peers of the geometry kernels and the date functions: scipy's
# ndimage shift and affine_transform, astropy's Time. A small tool runs our
# code on raw float files; Debian's python compares.
add_executable(geometry_peer_tool ${CMAKE_CURRENT_SOURCE_DIR}/geometry_peer_tool.cpp)
target_link_libraries(geometry_peer_tool PRIVATE zylar_engine zylar_warnings zylar_options)
set_target_properties(geometry_peer_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)

foreach(peer scipy_shift scipy_transform astropy_dates)
  zylar_add_peer_test(GeometryPeer.${peer} /usr/bin/python3
    ${CMAKE_CURRENT_SOURCE_DIR}/geometry_peer.py ${peer} $<TARGET_FILE:geometry_peer_tool>)
endforeach()
