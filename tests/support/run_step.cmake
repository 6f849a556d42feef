# For the tests that are CMake scripts (cmake -P): include it from the script's folder.
# run(<what> COMMAND ...): runs a command and fails with its output when it fails.
function(run what)
  execute_process(${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()
