# The video camera plug-in driven by the camera library's host wrapper over
# injected GStreamer devices.
if(TARGET CCDPlugKinevo AND TARGET zylar_camera_control)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(zylar_tests_KinevoHost_test ${CMAKE_CURRENT_SOURCE_DIR}/plugins/KinevoHost_test.cpp)
  target_link_libraries(zylar_tests_KinevoHost_test PRIVATE zylar_camera_control zylar_video_core Qt6::Widgets
    zylar_warnings zylar_options zylar_test_main GTest::gtest Threads::Threads)
  target_include_directories(zylar_tests_KinevoHost_test PRIVATE ${CMAKE_SOURCE_DIR}/plugins/video/tests)
  set_target_properties(zylar_tests_KinevoHost_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(zylar_tests_KinevoHost_test PRIVATE ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}" "ZYLAR_TEST_TMP=::getenv(\"ZYLAR_TEST_TMP\")")
  add_dependencies(zylar_tests_KinevoHost_test CCDPlugKinevo)
  gtest_discover_tests(zylar_tests_KinevoHost_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "plugin;video" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
