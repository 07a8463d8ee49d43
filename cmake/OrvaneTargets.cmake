# orvane_add_library(<target name> <export name> SOURCES ...)
# One static library per top-level folder, exported as Orvane::<export name>,
# with the project's warnings as errors.
set(ORVANE_WARNINGS -Wall -Wextra -Werror)

function(orvane_add_library name export_name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  add_library(Orvane::${export_name} ALIAS ${name})
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${export_name})
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/orvane>)
  install(TARGETS ${name} EXPORT OrvaneTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvane/${folder}
    FILES_MATCHING PATTERN "*.h")
  # The test program of this folder links Orvane::<export name> (tests/CMakeLists.txt).
  set(ORVANE_LIBRARY_NAME_${folder} ${export_name} CACHE INTERNAL "")
endfunction()
