# One test over every camera plug-in the build makes (the ZYLAR_PLUGINS list
# that zylar_add_plugin() keeps): the names each one exports, as the dynamic
# symbol table shows them (nm -D) and as the loader finds them.
get_property(zylar_plugins GLOBAL PROPERTY ZYLAR_PLUGINS)
set(manifest "")
foreach(p ${zylar_plugins})
  get_target_property(exports ${p} ZYLAR_PLUGIN_EXPORTS)
  list(JOIN exports "," joined)
  string(APPEND manifest "$<TARGET_FILE:${p}>\t${joined}\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/plugins.manifest CONTENT "${manifest}")

add_executable(zylar_plugins_PlugInExports_test ${CMAKE_CURRENT_SOURCE_DIR}/plugins/PlugInExports_test.cpp)
target_link_libraries(zylar_plugins_PlugInExports_test PRIVATE zylar_platform zylar_contracts zylar_warnings
  zylar_options GTest::gtest GTest::gtest_main Threads::Threads)
set_target_properties(zylar_plugins_PlugInExports_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
target_compile_definitions(zylar_plugins_PlugInExports_test PRIVATE
  ZYLAR_PLUGIN_MANIFEST="${CMAKE_BINARY_DIR}/plugins.manifest" ZYLAR_NM="${CMAKE_NM}")
if(zylar_plugins)
  add_dependencies(zylar_plugins_PlugInExports_test ${zylar_plugins})
endif()
gtest_discover_tests(zylar_plugins_PlugInExports_test DISCOVERY_MODE PRE_TEST PROPERTIES LABELS plugin)
