# The first deep-space camera's and the autoguider camera's plug-ins driven
# by the camera library's host wrapper over their simulated cameras.
if(TARGET CCDPlugKavro AND TARGET CCDPlugTRAQ AND TARGET zylar_camera_control)
  foreach(fixture quill_camera traq_camera)
    string(REPLACE "_camera" "" short ${fixture})
    if(NOT TARGET zylar_sim_${short})
      add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/${fixture} ${CMAKE_BINARY_DIR}/fixtures/${fixture})
    endif()
  endforeach()
  add_executable(zylar_tests_KavroTraqHost_test ${CMAKE_CURRENT_SOURCE_DIR}/plugins/KavroTraqHost_test.cpp)
  target_link_libraries(zylar_tests_KavroTraqHost_test PRIVATE zylar_camera_control zylar_sim_quill zylar_sim_traq
    zylar_warnings zylar_options zylar_test_main GTest::gtest Threads::Threads)
  set_target_properties(zylar_tests_KavroTraqHost_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(zylar_tests_KavroTraqHost_test PRIVATE ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}" "ZYLAR_TEST_TMP=::getenv(\"ZYLAR_TEST_TMP\")")
  add_dependencies(zylar_tests_KavroTraqHost_test CCDPlugKavro QuillDLL CCDPlugTRAQ TRAQIF libusb0)
  gtest_discover_tests(zylar_tests_KavroTraqHost_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS plugin ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
