# Builds the example programs against the build tree's package, writes a
# 4 x 4 x 4 cube, hangs it for two frames, and checks the outputs and the
# message for a malformed file.
set(work ${WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/bad)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "step failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${work}/build -G Ninja -DOrvane_DIR=${BUILD_DIR}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run(${CMAKE_COMMAND} --build ${work}/build)
run(${work}/build/make_cube 4 ${work}/cube)
run(${work}/build/hanging_tissue ${work}/cube ${work}/out 2)
foreach(file frame_0000.obj frame_0002.obj hanging.cache)
  if(NOT EXISTS ${work}/out/${file})
    message(FATAL_ERROR "hanging_tissue wrote no ${file}")
  endif()
endforeach()

file(COPY ${work}/cube/nodes.txt ${work}/cube/pinned.txt DESTINATION ${work}/bad)
file(WRITE ${work}/bad/tets.txt "# a comment\n0 1 2 3\n\n1 2 x 4\n")
execute_process(COMMAND ${work}/build/hanging_tissue ${work}/bad ${work}/out-bad 1
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "bad/tets.txt:4: expected 'a b c d'")
  message(FATAL_ERROR "a malformed tets.txt gave ${rc}: ${err}")
endif()
file(REMOVE_RECURSE ${work})
