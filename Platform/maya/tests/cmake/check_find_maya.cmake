# Configures two small projects against cmake/FindMaya.cmake: one with a fake
# devkit tree (MAYA_STANDIN=OFF, MAYA_LOCATION=<tree>) that must find
# Maya::Maya with the devkit's include folder and libraries (and OpenGL), and one whose
# source under Maya/ includes a stand-in-only header, which must fail.
file(REMOVE_RECURSE ${WORK_DIR})
set(devkit ${WORK_DIR}/devkit)
file(WRITE ${devkit}/include/maya/MFnPlugin.h "#pragma once\n")
foreach(lib OpenMaya OpenMayaAnim OpenMayaFX OpenMayaRender OpenMayaUI Foundation)
  file(WRITE ${devkit}/lib/lib${lib}.so "")
endforeach()

set(project ${WORK_DIR}/project)
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(FindMayaCheck LANGUAGES CXX)
list(APPEND CMAKE_MODULE_PATH ${SOURCE_DIR}/cmake)
find_package(Maya REQUIRED)
get_target_property(includes Maya::Maya INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(libs Maya::Maya INTERFACE_LINK_LIBRARIES)
if(NOT includes STREQUAL \"${devkit}/include\")
  message(FATAL_ERROR \"wrong include folder: \${includes}\")
endif()
# Legacy drawing links OpenGL beside the devkit when the system has it.
list(FIND libs OpenGL::GL gl)
if(TARGET OpenGL::GL AND gl EQUAL -1)
  message(FATAL_ERROR \"OpenGL::GL is not linked: \${libs}\")
endif()
list(REMOVE_ITEM libs OpenGL::GL)
list(LENGTH libs count)
if(NOT count EQUAL 6)
  message(FATAL_ERROR \"expected 6 devkit libraries, got \${libs}\")
endif()
maya_check_include_gate(\${CMAKE_SOURCE_DIR}/Maya)
")
file(WRITE ${project}/Maya/ok.cpp "#include <maya/MFnPlugin.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK_DIR}/build1 -G ${GENERATOR}
                        -DMAYA_STANDIN=OFF -DMAYA_LOCATION=${devkit}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the devkit branch failed:\n${out}\n${err}")
endif()

file(WRITE ${project}/Maya/bad.cpp "#include <maya_standin/Session.h>\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK_DIR}/build2 -G ${GENERATOR}
                        -DMAYA_STANDIN=OFF -DMAYA_LOCATION=${devkit}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  message(FATAL_ERROR "a source under Maya/ that includes maya_standin/ was not refused")
endif()
# CMake wraps long messages at a width that depends on the path's length.
string(REGEX REPLACE "[ \n]+" " " err_flat "${err}")
if(NOT err_flat MATCHES "includes a stand-in-only header")
  message(FATAL_ERROR "unexpected refusal:\n${err}")
endif()
message(STATUS "FindMaya: devkit branch and include gate behave")
