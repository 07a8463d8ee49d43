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
orvane_find_dependency(Boost 1.74 COMPONENTS iostreams serialization container)
# The OpenMP runtime (GCC's) that the Cholesky library starts its teams in.
orvane_find_dependency(OpenMP COMPONENTS CXX)

# The sparse direct solvers behind Platform/mkl, and the BLAS and LAPACKE that
# its headers hand on. Debian ships no CMake configuration for these, so each
# becomes an imported target: the folders of its HEADERS (searched also under
# SUFFIXES) and its LIBRARIES, in link order.
function(orvane_import_library target)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBRARIES;SUFFIXES" ${ARGN})
  if(TARGET ${target})
    return()
  endif()
  set(dirs)
  foreach(header ${ARG_HEADERS})
    string(MAKE_C_IDENTIFIER "ORVANE_${header}_DIR" var)
    find_path(${var} ${header} PATH_SUFFIXES ${ARG_SUFFIXES})
    if(NOT ${var})
      message(FATAL_ERROR "${target}: ${header} not found (scripts/deps.sh installs it)")
    endif()
    # A header given with a folder (mumps_seq/mpi.h) puts that folder on the path.
    get_filename_component(folder ${header} DIRECTORY)
    if(folder)
      list(APPEND dirs ${${var}}/${folder})
    else()
      list(APPEND dirs ${${var}})
    endif()
  endforeach()
  set(libs)
  foreach(lib ${ARG_LIBRARIES})
    find_library(ORVANE_${lib}_LIBRARY ${lib})
    if(NOT ORVANE_${lib}_LIBRARY)
      message(FATAL_ERROR "${target}: lib${lib} not found (scripts/deps.sh installs it)")
    endif()
    list(APPEND libs ${ORVANE_${lib}_LIBRARY})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  add_library(${target} INTERFACE IMPORTED)
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${dirs}" INTERFACE_LINK_LIBRARIES "${libs}")
endfunction()

orvane_import_library(OpenBLAS::OpenBLAS HEADERS cblas.h LIBRARIES openblas)
orvane_import_library(LAPACKE::LAPACKE HEADERS lapacke.h LIBRARIES lapacke)
orvane_import_library(METIS::METIS HEADERS metis.h LIBRARIES metis)
orvane_import_library(SuiteSparse::CHOLMOD HEADERS cholmod.h SUFFIXES suitesparse
  LIBRARIES cholmod suitesparseconfig)
# Sequential MUMPS: its stand-in MPI header lives in mumps_seq/.
orvane_import_library(MUMPS::dmumps_seq HEADERS dmumps_c.h mumps_seq/mpi.h
  LIBRARIES dmumps_seq mumps_common_seq mpiseq_seq pord_seq)
