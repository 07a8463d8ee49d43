# Loaded by ctest after the discovered tests: the plug-in's tests run with the
# leak checker's suppressions for the runtime blocks an unloaded plug-in leaves.
get_filename_component(_qmaya_dir ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
set(_qmaya_tests)
foreach(_test ${orvane_qmaya_tests_TESTS})
  list(APPEND _qmaya_tests ${_test})
endforeach()
if(_qmaya_tests)
  set_tests_properties(${_qmaya_tests} PROPERTIES ENVIRONMENT "LSAN_OPTIONS=suppressions=${_qmaya_dir}/lsan.supp")
endif()
