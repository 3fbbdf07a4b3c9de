# The second-generation camera's settings dialog reached as a user reaches
# it: the camera window's Setup button over the plug-in and its dialogs'
# library, both copied into the camera library's folder.
if(TARGET CCDPlugVistrel2 AND TARGET Vistrel2Dlg AND TARGET zylar_camera_control)
  if(NOT TARGET zylar_sim_vistrel2)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/vistrel2_camera ${CMAKE_BINARY_DIR}/fixtures/vistrel2_camera)
  endif()
  if(NOT TARGET CCDPlugDummy)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/dummy_ccd ${CMAKE_BINARY_DIR}/fixtures/dummy_ccd)
  endif()
  add_executable(zylar_tests_Vistrel2Setup_test ${CMAKE_CURRENT_SOURCE_DIR}/plugins/Vistrel2Setup_test.cpp)
  target_link_libraries(zylar_tests_Vistrel2Setup_test PRIVATE zylar_camera_control zylar_sim_vistrel2
    zylar_warnings zylar_options zylar_test_main GTest::gtest Threads::Threads)
  target_include_directories(zylar_tests_Vistrel2Setup_test PRIVATE ${CMAKE_SOURCE_DIR}/camera-control/tests
    ${CMAKE_SOURCE_DIR}/tests/fixtures/dummy_ccd ${CMAKE_SOURCE_DIR}/tests/contract)
  set_target_properties(zylar_tests_Vistrel2Setup_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(zylar_tests_Vistrel2Setup_test PRIVATE ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}" "ZYLAR_TEST_TMP=::getenv(\"ZYLAR_TEST_TMP\")"
    ZYLAR_PLUGIN_FIXTURE_DIR="${ZYLAR_PLUGIN_FIXTURE_DIR}")
  add_dependencies(zylar_tests_Vistrel2Setup_test CCDPlugVistrel2 Vistrel2Dlg zylar_plugin_fixtures)
  gtest_discover_tests(zylar_tests_Vistrel2Setup_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS gui ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
