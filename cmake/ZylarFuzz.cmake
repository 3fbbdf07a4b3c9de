# ZYLAR_FUZZ: a configuration for the libFuzzer targets of tests/fuzz/ (clang
# only). Every object is built with coverage for the fuzzer and with the
# address and undefined-behaviour sanitizers, so that the libraries the
# targets link are checked as well.
option(ZYLAR_FUZZ "Build the fuzz targets of tests/fuzz (clang)" OFF)
if(ZYLAR_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZYLAR_FUZZ needs clang (libFuzzer); configure with CC=clang CXX=clang++")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
