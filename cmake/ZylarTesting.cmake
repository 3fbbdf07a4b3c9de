# zylar_add_tests(TARGET LABEL [LIBS ...])
# Builds one GoogleTest executable for every *_test.cpp in the calling folder,
# linked with TARGET, and registers its cases with CTest under LABEL.
find_package(GTest REQUIRED)
include(GoogleTest)

# The tests' scratch root. Its name holds a space, a dot and a non-ASCII
# letter so that every test that builds a path meets them. Each test program
# works in a folder of its own below it and removes that folder when it
# passes (tests/support/Scratch.h).
set(ZYLAR_TEST_TMP "${CMAKE_BINARY_DIR}/test tmp.d/é")
file(MAKE_DIRECTORY ${ZYLAR_TEST_TMP})

add_library(zylar_test_scratch STATIC ${CMAKE_SOURCE_DIR}/tests/support/Scratch.cpp)
target_include_directories(zylar_test_scratch PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(zylar_test_scratch PRIVATE ZYLAR_TEST_ROOT="${ZYLAR_TEST_TMP}")
target_link_libraries(zylar_test_scratch PRIVATE zylar_warnings zylar_options)

# main() of every GoogleTest program: it runs the tests in their scratch folder.
add_library(zylar_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
target_link_libraries(zylar_test_main PUBLIC zylar_test_scratch GTest::gtest
  PRIVATE zylar_warnings zylar_options)

# Runs an outside program in a scratch folder of its own (peers, the program).
add_executable(zylar_scratch_run ${CMAKE_SOURCE_DIR}/tests/support/ScratchRun.cpp)
target_link_libraries(zylar_scratch_run PRIVATE zylar_test_scratch zylar_warnings zylar_options)
set_target_properties(zylar_scratch_run PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)

function(zylar_add_tests target label)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${target}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${target} zylar_warnings zylar_options zylar_test_main
      GTest::gtest GTest::gmock Threads::Threads ${T_LIBS} ${T_UNPARSED_ARGUMENTS})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
    # ZYLAR_TEST_TMP names the running program's own scratch folder, which
    # its main() makes before the first test.
    target_compile_definitions(${exe} PRIVATE
      ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}"
      "ZYLAR_TEST_TMP=::getenv(\"ZYLAR_TEST_TMP\")")
    # One entry only: gtest_discover_tests hands a list-valued property on
    # flattened, so that every entry after the first would be lost. main()
    # sets the rest of the environment.
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()

# zylar_add_peer_test(NAME COMMAND...) : a test that runs an outside program
# (Debian's python3 with astropy, fitsverify, tiffinfo ...) in its scratch
# folder $ZYLAR_TEST_TMP/NAME, removed when it passes. Label "peer". Python
# peers import peer_support (tests/support/) to name a missing tool; Python
# writes no byte code into the source tree.
function(zylar_add_peer_test name)
  add_test(NAME ${name} COMMAND zylar_scratch_run ${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS peer
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZYLAR_BIN_DIR=${ZYLAR_BIN_DIR};ZYLAR_TEST_TMP=${ZYLAR_TEST_TMP};PYTHONPATH=${CMAKE_SOURCE_DIR}/tests/support;PYTHONDONTWRITEBYTECODE=1")
endfunction()

# zylar_add_peer_tool(NAME SOURCE [LIBS ...]) : a small program that drives a
# module's code for its peer scripts, linked with the engine, in tests-bin/.
function(zylar_add_peer_tool name source)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE zylar_engine zylar_warnings zylar_options ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
endfunction()
