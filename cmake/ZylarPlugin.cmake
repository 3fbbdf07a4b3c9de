# zylar_add_plugin(NAME SOURCES... [LIBS ...])
# A camera plug-in: a shared library named NAME.so in build/bin beside the
# camera library, with hidden visibility and only its extern "C" entry points exported.
function(zylar_add_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES} ${P_UNPARSED_ARGUMENTS})
  zylar_module_name(${name})
  target_link_libraries(${name} PRIVATE zylar_warnings zylar_options zylar_contracts ${P_LIBS})
  set_property(GLOBAL APPEND PROPERTY ZYLAR_PLUGINS ${name})
endfunction()
