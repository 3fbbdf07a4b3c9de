# Outside reference of the median spool and the combine engine: numpy and
# plain-double Python against the engine through a small raw-float tool.
add_executable(stack_peer_tool ${CMAKE_CURRENT_SOURCE_DIR}/StackPeerTool.cpp)
target_link_libraries(stack_peer_tool PRIVATE zylar_engine zylar_warnings zylar_options)
set_target_properties(stack_peer_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
zylar_add_peer_test(stack_numpy_reference /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/stack_peer.py
  $<TARGET_FILE:stack_peer_tool> ${ZYLAR_TEST_TMP}/stack_numpy_reference)
