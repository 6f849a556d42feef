# The door demo as a newcomer runs it.
#   -DSTEP=build: this build installed into a fresh prefix, and the door controller built
#     against that installation (through the libraries' CMake packages);
#   -DSTEP=run: the door controller of that prefix run on an emulated site with a small
#     population. Its summary is checked by its exit code (every enrolled finger let in, no
#     stranger let in, no event failed, and the door relay read back on after each accept
#     and off after its timer); with EXPECT, the program must end as EXPECT_EXIT says and
#     its output match the regular expression EXPECT instead.
#   cmake -DSTEP=build -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DCXX_COMPILER= -DGENERATOR=
#         -DMAKE_PROGRAM= -DSANITIZE= -P run_door_demo.cmake
#   cmake -DSTEP=run -DWORK_DIR= -DSTORE= -DARGS=<arguments joined by |> [-DEXPECT= -DEXPECT_EXIT=]
#         -P run_door_demo.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

set(prefix ${WORK_DIR}/prefix)
if(STEP STREQUAL "build")
  file(REMOVE_RECURSE ${WORK_DIR})
  run("install" COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
  set(flags "-Wall -Wextra -Werror")
  if(SANITIZE)
    string(APPEND flags " -fsanitize=${SANITIZE}")
  endif()
  run("configuring the door controller"
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/door_controller -B ${WORK_DIR}/build
            -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
            -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_CXX_FLAGS=${flags}
            -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_RPATH=${prefix}/lib)
  run("building the door controller" COMMAND ${CMAKE_COMMAND} --build ${WORK_DIR}/build)
  return()
endif()

file(REMOVE_RECURSE ${STORE})
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(
  COMMAND ${WORK_DIR}/build/door_controller --emulators ${prefix}/bin --store ${STORE} ${arguments}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT DEFINED EXPECT)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the door demo failed (${result})")
  endif()
elseif(NOT result EQUAL EXPECT_EXIT OR NOT "${out}${err}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "the door demo ended with ${result}, expected ${EXPECT_EXIT} and output "
                      "matching: ${EXPECT}")
endif()
