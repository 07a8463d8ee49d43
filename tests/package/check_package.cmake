# Configures, builds and runs the consumer project against the Orvane package,
# found either in the build tree or in a fresh installation prefix, then
# loads its plug-in in the package's host.
set(work ${WORK_DIR}/${MODE})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

if(MODE STREQUAL "installed")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/prefix
                  RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install failed: ${rc}")
  endif()
  set(find_args -DCMAKE_PREFIX_PATH=${work}/prefix)
else()
  set(find_args -DOrvane_DIR=${BUILD_DIR})
endif()

foreach(step
    "${CMAKE_COMMAND};-S;${SOURCE_DIR};-B;${work}/build;-G;Ninja;${find_args}"
    "${CMAKE_COMMAND};--build;${work}/build"
    "${work}/build/consumer"
    "${CMAKE_COMMAND};--build;${work}/build;--target;check_plugin")
  execute_process(COMMAND ${step} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "step failed (${rc}): ${step}\n${out}")
  endif()
endforeach()
