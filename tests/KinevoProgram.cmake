# The Live Video window through the program: the camera library and the
# video plug-in in a program folder of the test's own.
if(TARGET CCDPlugKinevo AND TARGET CCD AND TARGET zylar_app)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
  add_executable(zylar_tests_LiveVideoProgram_test ${CMAKE_CURRENT_SOURCE_DIR}/plugins/LiveVideoProgram_test.cpp)
  target_link_libraries(zylar_tests_LiveVideoProgram_test PRIVATE zylar_app zylar_video_core Qt6::Widgets Qt6::Test
    zylar_warnings zylar_options zylar_test_main GTest::gtest Threads::Threads)
  target_include_directories(zylar_tests_LiveVideoProgram_test PRIVATE ${CMAKE_SOURCE_DIR}/app/tests
    ${CMAKE_SOURCE_DIR}/plugins/video/tests)
  set_target_properties(zylar_tests_LiveVideoProgram_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(zylar_tests_LiveVideoProgram_test PRIVATE ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}" "ZYLAR_TEST_TMP=::getenv(\"ZYLAR_TEST_TMP\")")
  add_dependencies(zylar_tests_LiveVideoProgram_test CCDPlugKinevo CCD)
  gtest_discover_tests(zylar_tests_LiveVideoProgram_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "gui;video" ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
