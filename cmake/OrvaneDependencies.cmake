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

# LAPACKE over OpenBLAS. Debian ships no CMake package for either, so the
# libraries are found directly and wrapped in imported targets.
find_path(ORVANE_LAPACKE_INCLUDE_DIR lapacke.h)
find_library(ORVANE_LAPACKE_LIBRARY lapacke)
find_library(ORVANE_OPENBLAS_LIBRARY openblas)
if(NOT ORVANE_LAPACKE_INCLUDE_DIR OR NOT ORVANE_LAPACKE_LIBRARY OR NOT ORVANE_OPENBLAS_LIBRARY)
  set(orvane_lapacke_message "LAPACKE and OpenBLAS not found (Debian: liblapacke-dev libopenblas-dev)")
  if(CMAKE_FIND_PACKAGE_NAME)
    set(${CMAKE_FIND_PACKAGE_NAME}_NOT_FOUND_MESSAGE "${orvane_lapacke_message}")
    set(${CMAKE_FIND_PACKAGE_NAME}_FOUND FALSE)
    return()
  endif()
  message(FATAL_ERROR "${orvane_lapacke_message}")
endif()
if(NOT TARGET OpenBLAS::OpenBLAS)
  add_library(OpenBLAS::OpenBLAS UNKNOWN IMPORTED)
  set_target_properties(OpenBLAS::OpenBLAS PROPERTIES IMPORTED_LOCATION "${ORVANE_OPENBLAS_LIBRARY}")
endif()
if(NOT TARGET LAPACKE::LAPACKE)
  add_library(LAPACKE::LAPACKE UNKNOWN IMPORTED)
  set_target_properties(LAPACKE::LAPACKE PROPERTIES
    IMPORTED_LOCATION "${ORVANE_LAPACKE_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_LAPACKE_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES OpenBLAS::OpenBLAS)
endif()
