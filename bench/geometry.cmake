# The geometry side by side links OpenCV (Debian libopencv-dev); the benchmark
# folder's glob made the target, this adds what it needs.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_link_libraries(geometry_opencv_bench PRIVATE ${OpenCV_LIBS})
target_include_directories(geometry_opencv_bench SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
