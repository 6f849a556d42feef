# Configures the source tree with every part but the libraries off and the other parts'
# packages hidden, builds its default target and installs it; then checks the prefix holds
# the three libraries, their headers, CMake packages and pkg-config files, each package at
# its library's version, and nothing else.
#   cmake -DSOURCE_DIR= -DWORK_DIR= -DC_COMPILER= -DCXX_COMPILER= -DGENERATOR=
#         -DMAKE_PROGRAM= -DBUILD_TYPE= -DWERROR= -D<library>_VERSION= -D<library>_FILE=
#         -D<library>_SONAME= -P check_libraries_alone.cmake
cmake_minimum_required(VERSION 3.25)

set(parts_off BUILD_TESTING BUILD_TOOLS BUILD_PYTHON BUILD_EMULATORS BUILD_BENCHMARKS BUILD_SERVICE)
set(hidden_packages Qt6 GTest benchmark pybind11 Python3 SQLite3 nlohmann_json tomlplusplus OpenSSL)
set(headers vornc.h tamr11xc.h ProcTemp.h pendra.h)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

set(build ${WORK_DIR}/build)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

set(args -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DWERROR=${WERROR} -DCMAKE_INSTALL_LIBDIR=lib)
find_program(CCACHE ccache)
if(CCACHE)
  list(APPEND args -DCMAKE_C_COMPILER_LAUNCHER=${CCACHE} -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE})
endif()
foreach(part IN LISTS parts_off)
  list(APPEND args -D${part}=OFF)
endforeach()
foreach(package IN LISTS hidden_packages)
  list(APPEND args -DCMAKE_DISABLE_FIND_PACKAGE_${package}=ON)
endforeach()
# --no-warn-unused-cli: that nothing asks for the hidden packages is the point.
run("configuring the libraries alone"
  COMMAND ${CMAKE_COMMAND} --no-warn-unused-cli -S ${SOURCE_DIR} -B ${build} ${args})
run("building the libraries alone" COMMAND ${CMAKE_COMMAND} --build ${build} --parallel 2)
run("installing the libraries alone" COMMAND ${CMAKE_COMMAND} --install ${build} --prefix ${prefix})

# Every file the libraries install, by pattern; each pattern must match at least once.
set(expected "")
foreach(header IN LISTS headers)
  list(APPEND expected "include/${header}")
endforeach()
foreach(library vornc tamr11xc Pendra)
  foreach(file ${${library}_FILE} ${${library}_SONAME} lib${library}.so)
    string(REPLACE "." "[.]" file "${file}")
    list(APPEND expected "lib/${file}")
  endforeach()
  list(APPEND expected "lib/pkgconfig/${library}[.]pc"
    "lib/cmake/${library}/${library}Config[.]cmake"
    "lib/cmake/${library}/${library}ConfigVersion[.]cmake"
    "lib/cmake/${library}/${library}Targets[.]cmake"
    "lib/cmake/${library}/${library}Targets-[a-z]+[.]cmake")
endforeach()

file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
set(unmatched ${expected})
foreach(file IN LISTS installed)
  set(known FALSE)
  foreach(pattern IN LISTS expected)
    if(file MATCHES "^${pattern}$")
      set(known TRUE)
      list(REMOVE_ITEM unmatched "${pattern}")
    endif()
  endforeach()
  if(NOT known)
    message(FATAL_ERROR "the libraries alone installed ${file}, which is none of theirs")
  endif()
endforeach()
if(unmatched)
  message(FATAL_ERROR "the libraries alone did not install: ${unmatched}")
endif()

# Each package describes its library at the library's version, not the project's.
foreach(library vornc tamr11xc Pendra)
  file(STRINGS ${prefix}/lib/pkgconfig/${library}.pc pc_version REGEX "^Version: ")
  file(STRINGS ${prefix}/lib/cmake/${library}/${library}ConfigVersion.cmake cmake_version
    REGEX "^set[(]PACKAGE_VERSION ")
  if(NOT pc_version STREQUAL "Version: ${${library}_VERSION}"
     OR NOT cmake_version STREQUAL "set(PACKAGE_VERSION \"${${library}_VERSION}\")")
    message(FATAL_ERROR "${library}'s packages say '${pc_version}' and '${cmake_version}', "
                        "its version is ${${library}_VERSION}")
  endif()
endforeach()
list(LENGTH installed count)
message(STATUS "the libraries alone: ${count} files installed, as expected")
