# Maya::Maya: the Maya API that the plug-in and its utilities build against.
#
#   MAYA_STANDIN=ON (default)  our headless stand-in, the shared library built
#                              from Platform/maya (target maya_standin);
#   MAYA_STANDIN=OFF           a devkit under MAYA_LOCATION: its include/ folder
#                              and the libraries OpenMaya, OpenMayaAnim,
#                              OpenMayaFX, OpenMayaRender, OpenMayaUI, Foundation.
#
# Sets Maya_FOUND and MAYA_INCLUDE_DIR.
# maya_check_include_gate(<folder>): configuration fails when a source under
# <folder> includes a stand-in-only header, so that the plug-in keeps building
# against a real devkit.
function(maya_check_include_gate folder)
  file(GLOB_RECURSE _sources "${folder}/*.h" "${folder}/*.cpp" "${folder}/*.hpp")
  foreach(_source ${_sources})
    file(STRINGS "${_source}" _hits REGEX "#[ \t]*include[ \t]*[<\"]maya_standin/")
    if(_hits)
      message(FATAL_ERROR "${_source} includes a stand-in-only header (maya_standin/): "
                          "code under Maya/ may include only <maya/...>")
    endif()
  endforeach()
endfunction()

option(MAYA_STANDIN "Build against the headless Maya stand-in" ON)
set(MAYA_LOCATION "$ENV{MAYA_LOCATION}" CACHE PATH "Root of a Maya devkit (used when MAYA_STANDIN is OFF)")

if(TARGET Maya::Maya)
  set(Maya_FOUND TRUE)
  return()
endif()

if(MAYA_STANDIN)
  if(NOT TARGET maya_standin)
    message(FATAL_ERROR "Maya stand-in requested but Platform/maya is not part of this build")
  endif()
  add_library(Maya::Maya ALIAS maya_standin)
  get_target_property(MAYA_INCLUDE_DIR maya_standin MAYA_PUBLIC_INCLUDE_DIR)
  set(Maya_FOUND TRUE)
  return()
endif()

find_path(MAYA_INCLUDE_DIR maya/MFnPlugin.h PATHS "${MAYA_LOCATION}/include" NO_DEFAULT_PATH)
set(_maya_libraries)
foreach(_lib OpenMaya OpenMayaAnim OpenMayaFX OpenMayaRender OpenMayaUI Foundation)
  find_library(MAYA_${_lib}_LIBRARY ${_lib} PATHS "${MAYA_LOCATION}/lib" NO_DEFAULT_PATH)
  if(MAYA_${_lib}_LIBRARY)
    list(APPEND _maya_libraries ${MAYA_${_lib}_LIBRARY})
  else()
    list(APPEND _maya_missing ${_lib})
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Maya
  REQUIRED_VARS MAYA_INCLUDE_DIR _maya_libraries
  REASON_FAILURE_MESSAGE "MAYA_LOCATION='${MAYA_LOCATION}' lacks include/maya or lib/{${_maya_missing}}")

if(Maya_FOUND)
  # The legacy viewport's drawing calls OpenGL, which a devkit's libraries do
  # not export (the stand-in records those calls itself).
  find_package(OpenGL QUIET)
  if(TARGET OpenGL::GL)
    list(APPEND _maya_libraries OpenGL::GL)
  endif()
  add_library(Maya::Maya INTERFACE IMPORTED)
  set_target_properties(Maya::Maya PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${MAYA_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES "${_maya_libraries}"
    INTERFACE_COMPILE_DEFINITIONS "REQUIRE_IOSTREAM;_BOOL;LINUX")
endif()
