# The door demo as a newcomer runs it: this build installed into a fresh prefix, the door
# controller built against that installation, run on an emulated site with a small
# population, and its summary checked: every enrolled finger let in, no stranger let in,
# no event failed, and the door relay read back on after each accept and off after its
# timer (the program's exit code says all of that; the summary line is shown).
#   cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DCXX_COMPILER= -DGENERATOR=
#         -DMAKE_PROGRAM= -DSANITIZE= -DUSERS= -DEVENTS= -DMODEL= -P run_door_demo.cmake
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(flags "-Wall -Wextra -Werror")
if(SANITIZE)
  string(APPEND flags " -fsanitize=${SANITIZE}")
endif()
run("configuring the door controller"
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/door_controller -B ${WORK_DIR}/build
          -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
          -DCMAKE_CXX_FLAGS=${flags} -DCMAKE_PREFIX_PATH=${prefix}
          -DCMAKE_BUILD_RPATH=${prefix}/lib)
run("building the door controller" COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
execute_process(
  COMMAND ${WORK_DIR}/build/door_controller --emulators ${prefix}/bin --store ${WORK_DIR}/store
          --model ${MODEL} --users ${USERS} --events ${EVENTS}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the door demo failed (${result}):\n${err}")
endif()
