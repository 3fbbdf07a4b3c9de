# The OpenCV side of the filters benchmark (its own program: it links OpenCV,
# not the engine).
find_package(OpenCV QUIET COMPONENTS core imgproc)
if(OpenCV_FOUND)
  add_executable(filters_opencv_side ${CMAKE_CURRENT_LIST_DIR}/filters_opencv_side.cpp)
  target_link_libraries(filters_opencv_side PRIVATE ${OpenCV_LIBS} benchmark::benchmark)
  target_include_directories(filters_opencv_side PRIVATE ${OpenCV_INCLUDE_DIRS})
  set_target_properties(filters_opencv_side PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endif()
