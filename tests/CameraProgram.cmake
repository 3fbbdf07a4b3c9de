# The program with its camera control library and the simulated camera: a
# program folder of the tests' own, which the build fills with the program,
# CCD.so, the shared libraries they load and the simulator, so that the
# program finds the simulator beside its camera library. build/bin never
# holds the simulator (beside a real camera it would take the guider role).
if(TARGET Zylar_PV AND TARGET CCD AND TARGET zylar_docshell)
  if(NOT TARGET CCDPlugDummy)
    add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fixtures/dummy_ccd ${CMAKE_BINARY_DIR}/fixtures/dummy_ccd)
  endif()
  set(camera_program_dir "${CMAKE_BINARY_DIR}/camera program.d")
  set(camera_program_files $<TARGET_FILE:Zylar_PV> $<TARGET_FILE:CCD> $<TARGET_FILE:CCDPlugDummy>
    $<TARGET_FILE:zylar_platform> $<TARGET_FILE:zylar_framework> $<TARGET_FILE:zylar_folders>)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/camera-program.stamp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${camera_program_dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${camera_program_files} ${camera_program_dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/camera-program.stamp
    DEPENDS Zylar_PV CCD CCDPlugDummy zylar_platform zylar_framework zylar_folders ${camera_program_files}
    COMMENT "Filling the camera program folder"
    VERBATIM)
  add_custom_target(zylar_camera_program ALL DEPENDS ${CMAKE_BINARY_DIR}/camera-program.stamp)

  # The program's objects, the camera library and the simulator in one
  # process: the window through command 32900, series into files, the
  # messages of a failed save, the tool lock's wait, help.
  add_executable(zylar_tests_CameraProgram_test ${CMAKE_CURRENT_SOURCE_DIR}/camera/CameraProgram_test.cpp)
  target_link_libraries(zylar_tests_CameraProgram_test PRIVATE zylar_docshell FITS
    zylar_warnings zylar_options zylar_test_main GTest::gtest Threads::Threads)
  target_include_directories(zylar_tests_CameraProgram_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/fixtures/dummy_ccd
    ${CMAKE_SOURCE_DIR}/camera-control/src ${CMAKE_SOURCE_DIR}/camera-control/tests ${CMAKE_SOURCE_DIR}/app/tests
    ${CMAKE_SOURCE_DIR}/docview/tests)
  set_target_properties(zylar_tests_CameraProgram_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(zylar_tests_CameraProgram_test PRIVATE ZYLAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    ZYLAR_BIN_DIR="${ZYLAR_BIN_DIR}" "ZYLAR_TEST_TMP=::getenv(\"ZYLAR_TEST_TMP\")"
    "ZYLAR_CAMERA_PROGRAM_DIR=\"${camera_program_dir}\"" ZYLAR_PLUGIN_FIXTURE_DIR="${ZYLAR_PLUGIN_FIXTURE_DIR}")
  add_dependencies(zylar_tests_CameraProgram_test zylar_camera_program)
  gtest_discover_tests(zylar_tests_CameraProgram_test DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS gui ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  # The program itself, started from that folder: it binds the library, the
  # simulator connects, the window opens and, when the program closes, keeps
  # its place and its page's settings.
  add_test(NAME Zylar_PV.OpensTheCameraWindowWithTheSimulator
    COMMAND zylar_scratch_run Zylar_PV.OpensTheCameraWindowWithTheSimulator /usr/bin/python3
            ${CMAKE_CURRENT_SOURCE_DIR}/camera/program_run.py "${camera_program_dir}/Zylar_PV")
  set_tests_properties(Zylar_PV.OpensTheCameraWindowWithTheSimulator PROPERTIES LABELS gui TIMEOUT 60
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZYLAR_TEST_TMP=${ZYLAR_TEST_TMP};PYTHONDONTWRITEBYTECODE=1")

  # Outside peers: astropy reads the series files and compares them with the
  # frames the simulator dumped; fitsverify passes them.
  zylar_add_peer_test(CameraProgram.SeriesFilesReadByAstropyAndFitsverify
    /usr/bin/python3 ${CMAKE_SOURCE_DIR}/camera-control/tests/peer/series_astropy.py
    $<TARGET_FILE:zylar_tests_CameraProgram_test>)
  set_property(TEST CameraProgram.SeriesFilesReadByAstropyAndFitsverify APPEND PROPERTY LABELS gui)
endif()
