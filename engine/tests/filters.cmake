# Filters and colour: the demosaic and filter tools and their comparison with
# OpenCV and with a plain reference of the gradient pass.
zylar_add_peer_tool(zylar_demosaic_tool ${CMAKE_CURRENT_LIST_DIR}/tools/demosaic_tool.cpp)
zylar_add_peer_test(Demosaic.NotWorseThanOpenCvBilinear
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/demosaic_opencv.py $<TARGET_FILE:zylar_demosaic_tool>)
zylar_add_peer_test(Demosaic.GradientPassFollowsItsRules
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/demosaic_numpy.py $<TARGET_FILE:zylar_demosaic_tool>)
zylar_add_peer_tool(zylar_filters_tool ${CMAKE_CURRENT_LIST_DIR}/tools/filters_tool.cpp)
zylar_add_peer_test(Filters.BlurAndUnsharpMatchOpenCv
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/filters_opencv.py $<TARGET_FILE:zylar_filters_tool>)
