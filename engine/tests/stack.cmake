# Outside references of the median spool, the combine engine and the
# calibration, through a small tool (raw floats or FITS in and out): numpy and
# plain-double Python for the stacking rules.
zylar_add_peer_tool(zylar_stack_tool ${CMAKE_CURRENT_LIST_DIR}/tools/stack_tool.cpp)
zylar_add_peer_test(stack_numpy_reference /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/stack_numpy.py
  $<TARGET_FILE:zylar_stack_tool>)

# ccdproc's combine, subtract_dark and flat_correct as a second opinion on the
# calibration masters and calibration (FITS frames written by astropy).
zylar_add_peer_test(calibration_ccdproc /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/calibration_ccdproc.py
  $<TARGET_FILE:zylar_stack_tool>)
