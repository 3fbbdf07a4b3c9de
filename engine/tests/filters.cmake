# Filters and colour: the demosaic tool and its comparison with OpenCV.
add_executable(zylar_demosaic_tool ${CMAKE_CURRENT_LIST_DIR}/tools/demosaic_tool.cpp)
target_link_libraries(zylar_demosaic_tool PRIVATE zylar_engine zylar_warnings zylar_options)
set_target_properties(zylar_demosaic_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
zylar_add_peer_test(Demosaic.NotWorseThanOpenCvBilinear
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/demosaic_opencv.py $<TARGET_FILE:zylar_demosaic_tool>)
zylar_add_peer_test(Demosaic.GradientPassFollowsItsRules
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/demosaic_gradient_reference.py $<TARGET_FILE:zylar_demosaic_tool>)
add_executable(zylar_filter_tool ${CMAKE_CURRENT_LIST_DIR}/tools/filter_tool.cpp)
target_link_libraries(zylar_filter_tool PRIVATE zylar_engine zylar_warnings zylar_options)
set_target_properties(zylar_filter_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
zylar_add_peer_test(Filters.BlurAndUnsharpMatchOpenCv
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/filters_opencv.py $<TARGET_FILE:zylar_filter_tool>)
