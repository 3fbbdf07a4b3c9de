# Outside references of the median spool, the combine engine and the
# calibration, through a small tool (raw floats or FITS in and out): numpy and
# plain-double Python for the stacking rules.
add_executable(stack_peer_tool ${CMAKE_CURRENT_SOURCE_DIR}/StackPeerTool.cpp)
target_link_libraries(stack_peer_tool PRIVATE zylar_engine zylar_warnings zylar_options)
set_target_properties(stack_peer_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
zylar_add_peer_test(stack_numpy_reference /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/stack_peer.py
  $<TARGET_FILE:stack_peer_tool> ${ZYLAR_TEST_TMP}/stack_numpy_reference)

# ccdproc's combine, subtract_dark and flat_correct as a second opinion on the
# calibration masters and calibration (FITS frames written by astropy).
zylar_add_peer_test(calibration_ccdproc /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/cal_peer.py
  $<TARGET_FILE:stack_peer_tool> ${ZYLAR_TEST_TMP}/calibration_ccdproc)
