# The second-generation camera plug-in driven by the camera library's host
# wrapper over the simulated camera.
if(TARGET CCDPlugVistrel2 AND TARGET zylar_camera_control)
  if(NOT TARGET zylar_sim_vistrel2)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/vistrel2_camera ${CMAKE_BINARY_DIR}/fixtures/vistrel2_camera)
  endif()
  add_executable(zylar_tests_Vistrel2Host_test ${CMAKE_CURRENT_SOURCE_DIR}/plugins/Vistrel2Host_test.cpp)
  target_link_libraries(zylar_tests_Vistrel2Host_test PRIVATE zylar_camera_control zylar_sim_vistrel2
    zylar_warnings zylar_options zylar_test_main GTest::gtest Threads::Threads)
  target_include_directories(zylar_tests_Vistrel2Host_test PRIVATE ${CMAKE_SOURCE_DIR}/plugins/vistrel2/tests)
  set_target_properties(zylar_tests_Vistrel2Host_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(zylar_tests_Vistrel2Host_test PRIVATE ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}" "ZYLAR_TEST_TMP=::getenv(\"ZYLAR_TEST_TMP\")")
  add_dependencies(zylar_tests_Vistrel2Host_test CCDPlugVistrel2)
  gtest_discover_tests(zylar_tests_Vistrel2Host_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS plugin ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
