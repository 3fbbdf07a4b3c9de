# The FITS benchmark runs cfitsio side by side (Debian libcfitsio-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
target_link_libraries(fits_bench PRIVATE PkgConfig::CFITSIO)
