# zylar_add_plugin(NAME [SHORT_FORM] SOURCES... [LIBS ...] [EXPORTS ...])
# A camera plug-in: a shared library named NAME.so in build/bin beside the
# camera library, with hidden visibility and only its extern "C" entry points exported.
# The exports are NewPlugIn, DeletePlugIn and, unless SHORT_FORM, Check, plus
# the EXPORTS a plug-in declares of its own (names or patterns such as "X_*").
# A linker version script keeps everything else local, since hidden
# visibility alone still lets template instantiations of the standard library out.
function(zylar_add_plugin name)
  cmake_parse_arguments(P "SHORT_FORM" "" "SOURCES;LIBS;EXPORTS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES} ${P_UNPARSED_ARGUMENTS})
  zylar_module_name(${name})
  target_link_libraries(${name} PRIVATE zylar_warnings zylar_options zylar_contracts ${P_LIBS})
  set(exports NewPlugIn DeletePlugIn)
  if(NOT P_SHORT_FORM)
    list(APPEND exports Check)
  endif()
  list(APPEND exports ${P_EXPORTS})
  zylar_export_only(${name} ${exports})
  set_property(TARGET ${name} PROPERTY ZYLAR_PLUGIN_EXPORTS "${exports}")
  set_property(GLOBAL APPEND PROPERTY ZYLAR_PLUGINS ${name})
endfunction()

# zylar_export_only(TARGET NAMES...) : a linker version script that keeps
# every symbol of the shared library TARGET local but NAMES.
function(zylar_export_only name)
  list(JOIN ARGN "; " joined)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global: ${joined};\n  local: *;\n};\n")
  target_link_options(${name} PRIVATE "LINKER:--version-script=${script}")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()

# zylar_add_usb_library(NAME SOURCES... [LIBS ...] EXPORTS ...) : a plain
# camera USB library, NAME.so in build/bin beside the plug-ins that load or
# link it, exporting only its extern "C" EXPORTS.
function(zylar_add_usb_library name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS;EXPORTS" ${ARGN})
  add_library(${name} SHARED ${P_SOURCES} ${P_UNPARSED_ARGUMENTS})
  zylar_module_name(${name})
  target_link_libraries(${name} PRIVATE zylar_warnings zylar_options ${P_LIBS})
  zylar_export_only(${name} ${P_EXPORTS})
endfunction()
