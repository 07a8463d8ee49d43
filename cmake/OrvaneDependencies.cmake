# Third-party packages, all from Debian. Shared by the build and by the installed
# package config, so that consumers find exactly what the libraries link.
include(CMakeFindDependencyMacro)
macro(orvane_find_dependency)
  if(CMAKE_FIND_PACKAGE_NAME)
    find_dependency(${ARGV})
  else()
    find_package(${ARGV} REQUIRED)
  endif()
endmacro()

orvane_find_dependency(Eigen3 3.4 NO_MODULE)
orvane_find_dependency(TBB)
orvane_find_dependency(fmt)
orvane_find_dependency(ZLIB)
orvane_find_dependency(Boost 1.74 COMPONENTS iostreams)
