# zylar_add_tests(TARGET LABEL [LIBS ...])
# Builds one GoogleTest executable for every *_test.cpp in the calling folder,
# linked with TARGET, and registers its cases with CTest under LABEL.
find_package(GTest REQUIRED)
include(GoogleTest)

set(ZYLAR_TEST_TMP ${CMAKE_BINARY_DIR}/test-tmp)
file(MAKE_DIRECTORY ${ZYLAR_TEST_TMP})

function(zylar_add_tests target label)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    set(exe ${target}_${stem})
    add_executable(${exe} ${src})
    target_link_libraries(${exe} PRIVATE ${target} zylar_warnings zylar_options
      GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads ${T_LIBS} ${T_UNPARSED_ARGUMENTS})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
    target_compile_definitions(${exe} PRIVATE
      ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}"
      ZYLAR_TEST_TMP="${ZYLAR_TEST_TMP}")
    gtest_discover_tests(${exe}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${label}
                 ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZYLAR_REGISTRY_DIR=${ZYLAR_TEST_TMP}/registry-${exe}")
  endforeach()
endfunction()

# zylar_add_peer_test(NAME COMMAND...) : a test that runs an outside program
# (Debian's python3 with astropy, fitsverify, tiffinfo ...). Label "peer".
function(zylar_add_peer_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS peer
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZYLAR_REGISTRY_DIR=${ZYLAR_TEST_TMP}/registry-${name};ZYLAR_BIN_DIR=${ZYLAR_BIN_DIR};ZYLAR_TEST_TMP=${ZYLAR_TEST_TMP}")
endfunction()
