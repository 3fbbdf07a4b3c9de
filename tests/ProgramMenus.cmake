# The main menu of the program as main() wires it, with images open.
if(TARGET zylar_program_wiring)
  add_executable(zylar_tests_ProgramMenus_test ${CMAKE_CURRENT_SOURCE_DIR}/program/ProgramMenus_test.cpp)
  target_link_libraries(zylar_tests_ProgramMenus_test PRIVATE zylar_program_wiring zylar_docview zylar_processing
    zylar_warnings zylar_options zylar_test_main GTest::gtest Threads::Threads)
  target_include_directories(zylar_tests_ProgramMenus_test PRIVATE ${CMAKE_SOURCE_DIR}/docview/tests
    ${CMAKE_SOURCE_DIR}/processing/tests)
  set_target_properties(zylar_tests_ProgramMenus_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(zylar_tests_ProgramMenus_test PRIVATE ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}" "ZYLAR_TEST_TMP=::getenv(\"ZYLAR_TEST_TMP\")")
  gtest_discover_tests(zylar_tests_ProgramMenus_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS gui ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
