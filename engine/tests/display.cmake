# Outside peer of the screen-stretch factors: scipy's normal quantile.
zylar_add_peer_tool(zylar_normal_quantile_tool ${CMAKE_CURRENT_LIST_DIR}/tools/normal_quantile_tool.cpp)
zylar_add_peer_test(display.normal_quantile_scipy
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/normal_quantile_scipy.py
  $<TARGET_FILE:zylar_normal_quantile_tool>)
