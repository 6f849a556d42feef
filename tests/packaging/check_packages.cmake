# Makes the Debian packages of a build and checks them as a machine receives them: their
# control fields, which package holds which file, the libraries' shlibs and ldconfig
# trigger; then every package unpacked into one root, the libraries' small programs
# (tests/install) built and run against it through pkg-config and find_package, every
# program's libraries resolved from it, the emulators and the Python commands run from it,
# and lintian run on the packages.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DCPACK= -DSOURCE_DIR= -DC_COMPILER= -DCXX_COMPILER=
#         -DGENERATOR= -DMAKE_PROGRAM= -DLIBDIR= -DVERSION= -D<library>_VERSION=
#         -D<library>_FILE= -D<library>_SONAME= -DTOOLS= -DPYTHON= -P check_packages.cmake
# LIBDIR is the build's CMAKE_INSTALL_LIBDIR (lib/x86_64-linux-gnu in a build configured
# for /usr), VERSION the project's, which every package carries; TOOLS and PYTHON say
# whether the build made the programs and the Python package (BUILD_TOOLS, BUILD_PYTHON).
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/../support/run_step.cmake)

set(packages_dir ${WORK_DIR}/packages)
set(root ${WORK_DIR}/root)
file(REMOVE_RECURSE ${WORK_DIR})
run("cpack" COMMAND ${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${packages_dir})

# What each package must hold (paths under /usr) and which dependencies it must declare.
# dpkg-shlibdeps gives versioned libc6 and libstdc++6 dependencies only by reading the
# binaries; our own packages depend on each other by name.
string(REPLACE "." "[.]" v "${VERSION}")
set(shlibdeps "libc6 [(]>= [0-9]" "libstdc[+][+]6 [(]>= [0-9]")
set(packages "")
set(optional_packages "")
# expect(<package> [OPTIONAL] FILES <path>... DEPENDS <regex>...)
macro(expect package)
  cmake_parse_arguments(E "OPTIONAL" "" "FILES;DEPENDS" ${ARGN})
  list(APPEND packages ${package})
  if(E_OPTIONAL)
    list(APPEND optional_packages ${package})
  endif()
  set(${package}_files ${E_FILES} share/doc/${package}/copyright
    share/doc/${package}/changelog.gz)
  set(${package}_depends ${E_DEPENDS})
endmacro()

set(vornc_header vornc.h)
set(tamr11xc_header tamr11xc.h)
set(Pendra_header ProcTemp.h pendra.h)
foreach(library vornc tamr11xc Pendra)
  string(TOLOWER ${library} name)
  string(REGEX REPLACE "^lib.*\\.so\\.([0-9]+)$" "\\1" major "${${library}_SONAME}")
  set(runtime lib${name}${major})
  set(${runtime}_library ${library})
  expect(${runtime}
    FILES ${LIBDIR}/${${library}_FILE} ${LIBDIR}/${${library}_SONAME}
    DEPENDS ${shlibdeps})
  list(TRANSFORM ${library}_header PREPEND include/ OUTPUT_VARIABLE headers)
  expect(lib${name}-dev
    FILES ${headers} ${LIBDIR}/lib${library}.so
          ${LIBDIR}/pkgconfig/${library}.pc
          ${LIBDIR}/cmake/${library}/${library}Config.cmake
          ${LIBDIR}/cmake/${library}/${library}ConfigVersion.cmake
          ${LIBDIR}/cmake/${library}/${library}Targets.cmake
    DEPENDS "(^|, )${runtime} [(]= ${v}[)]")
endforeach()
# Every program comes with its manual page.
set(man share/man/man1)
if(TOOLS)
  expect(tarvex112 FILES bin/tarvex112 ${man}/tarvex112.1.gz
    DEPENDS ${shlibdeps} "libtamr11xc1 [(]>= ${v}[)]" "libqt6widgets6 [(]>= [0-9]")
  expect(lunder321 FILES bin/lunder321 ${man}/lunder321.1.gz
    DEPENDS ${shlibdeps} "libvornc3 [(]>= ${v}[)]" "libqt6widgets6 [(]>= [0-9]")
endif()
expect(access-control-emulators FILES bin/vorn-sim bin/tamr-sim ${man}/vorn-sim.1.gz
  ${man}/tamr-sim.1.gz DEPENDS ${shlibdeps})
# The service is made once all of its parts are in the tree.
expect(accessd OPTIONAL
  FILES sbin/accessd lib/systemd/system/accessd.service share/man/man8/accessd.8.gz
        share/accessd/console/index.html
  DEPENDS ${shlibdeps} "(^|, )adduser($|,)" "libvornc3 [(]>= ${v}[)]" "libpendra1 [(]>= ${v}[)]")
if(PYTHON)
  set(python_dir lib/python3/dist-packages/access_control)
  expect(python3-access-control OPTIONAL
    FILES ${python_dir}/__init__.py ${python_dir}/accessctl.py bin/vornctl bin/tamrctl
          bin/accessctl ${man}/vornctl.1.gz ${man}/tamrctl.1.gz ${man}/accessctl.1.gz
          share/bash-completion/completions/vornctl share/bash-completion/completions/tamrctl
          share/bash-completion/completions/accessctl
    DEPENDS "libvornc3 [(]= ${v}[)]" "libtamr11xc1 [(]= ${v}[)]" "libpendra1 [(]= ${v}[)]"
            "(^|, )python3 [(]>= 3[.]")
endif()

execute_process(COMMAND dpkg --print-architecture
  OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
file(GLOB debs ${packages_dir}/*.deb)
set(made "")
foreach(deb IN LISTS debs)
  execute_process(COMMAND dpkg-deb -f ${deb} Package
    OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT package IN_LIST packages)
    message(FATAL_ERROR "cpack made a package nobody expects: ${package} (${deb})")
  endif()
  list(APPEND made ${package})

  foreach(field Version Architecture)
    execute_process(COMMAND dpkg-deb -f ${deb} ${field}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(expected ${VERSION})
    if(field STREQUAL "Architecture")
      set(expected ${architecture})
    endif()
    if(NOT value STREQUAL expected)
      message(FATAL_ERROR "${package}: ${field} is '${value}', expected '${expected}'")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-deb -f ${deb} Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  foreach(relation IN LISTS ${package}_depends)
    if(NOT depends MATCHES "${relation}")
      message(FATAL_ERROR "${package}: Depends '${depends}' lacks a match of '${relation}'")
    endif()
  endforeach()

  # Which package holds a file matters as much as that it is there: a libname.so link in
  # the runtime package, for one, would clash with every other version's -dev package.
  execute_process(COMMAND dpkg-deb --fsys-tarfile ${deb} COMMAND tar -t
    OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" listing "${listing}")
  foreach(entry IN LISTS listing)
    if(entry AND NOT entry MATCHES "^\\./(usr/.*)?$")
      message(FATAL_ERROR "${package} installs ${entry} outside /usr")
    endif()
    string(REGEX REPLACE "^\\./usr/" "" path "${entry}")
    if(path AND NOT path MATCHES "/$")
      string(MAKE_C_IDENTIFIER "${path}" key)
      set(owner_${key} ${package})
    endif()
  endforeach()

  # A library package declares its SONAME for the packages built against it, and has the
  # loader's cache refreshed when it comes and goes.
  if(DEFINED ${package}_library)
    set(library ${${package}_library})
    set(control ${WORK_DIR}/control/${package})
    file(MAKE_DIRECTORY ${WORK_DIR}/control)
    run("dpkg-deb -e ${deb}" COMMAND dpkg-deb -e ${deb} ${control})
    string(REGEX REPLACE "^(.*)\\.so\\.([0-9]+)$" "\\1 \\2" soname "${${library}_SONAME}")
    file(READ ${control}/shlibs shlibs)
    if(NOT shlibs MATCHES "^${soname} ${package} [(]>= ${v}[)]\n?$")
      message(FATAL_ERROR "${package}: shlibs is '${shlibs}'")
    endif()
    set(triggers "")
    if(EXISTS ${control}/triggers)
      file(READ ${control}/triggers triggers)
    endif()
    if(NOT triggers MATCHES "(^|\n)activate-noawait ldconfig\n")
      message(FATAL_ERROR "${package}: triggers is '${triggers}'")
    endif()
  endif()

  # The service's package makes its system user and a data folder that user alone may
  # enter, and hands the unit to systemd.
  if(package STREQUAL "accessd")
    set(control ${WORK_DIR}/control/${package})
    file(MAKE_DIRECTORY ${WORK_DIR}/control)
    run("dpkg-deb -e ${deb}" COMMAND dpkg-deb -e ${deb} ${control})
    foreach(script postinst prerm postrm)
      if(NOT EXISTS ${control}/${script})
        message(FATAL_ERROR "accessd has no ${script}")
      endif()
    endforeach()
    file(READ ${control}/postinst postinst)
    foreach(step "adduser --system" "chmod 0700 /var/lib/accessd"
                 "deb-systemd-helper update-state accessd.service")
      string(FIND "${postinst}" "${step}" at)
      if(at LESS 0)
        message(FATAL_ERROR "accessd's postinst lacks '${step}'")
      endif()
    endforeach()
  endif()

  run("dpkg-deb -x ${deb}" COMMAND dpkg-deb -x ${deb} ${root})
endforeach()

foreach(package IN LISTS packages)
  if(NOT package IN_LIST made)
    if(package IN_LIST optional_packages)
      continue()
    endif()
    message(FATAL_ERROR "cpack made no package ${package}; it made: ${made}")
  endif()
  foreach(path IN LISTS ${package}_files)
    string(MAKE_C_IDENTIFIER "${path}" key)
    if(NOT owner_${key} STREQUAL package)
      message(FATAL_ERROR "/usr/${path} should be in ${package}, found in '${owner_${key}}'")
    endif()
  endforeach()
endforeach()

# The libraries as applications use them, from the unpacked root only.
set(library_args "")
foreach(library vornc tamr11xc Pendra)
  foreach(property VERSION FILE SONAME)
    list(APPEND library_args -D${library}_${property}=${${library}_${property}})
  endforeach()
endforeach()
run("the libraries' programs against the unpacked packages"
  COMMAND ${CMAKE_COMMAND} -DPREFIX=${root}/usr -DLIBDIR=${LIBDIR}
    -DWORK_DIR=${WORK_DIR}/consumers -DSOURCES=${SOURCE_DIR}/tests/install
    -DC_COMPILER=${C_COMPILER} -DCXX_COMPILER=${CXX_COMPILER}
    -DGENERATOR=${GENERATOR} -DMAKE_PROGRAM=${MAKE_PROGRAM} ${library_args}
    -P ${SOURCE_DIR}/tests/install/check_install.cmake)

# Every program and Python module finds its libraries in the packages or on the system.
set(in_root ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${root}/usr/${LIBDIR}
  PYTHONPATH=${root}/usr/lib/python3/dist-packages)
file(GLOB_RECURSE files ${root}/usr/bin/* ${root}/usr/lib/python3/*.so)
foreach(file IN LISTS files)
  file(READ ${file} magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46")
    continue()
  endif()
  execute_process(COMMAND ${in_root} ldd ${file}
    OUTPUT_VARIABLE needed ERROR_VARIABLE needed COMMAND_ERROR_IS_FATAL ANY)
  if(needed MATCHES "not found")
    message(FATAL_ERROR "${file} lacks libraries:\n${needed}")
  endif()
endforeach()

set(commands "bin/vorn-sim --help" "bin/tamr-sim --help")
if("python3-access-control" IN_LIST made)
  list(APPEND commands "bin/vornctl --help" "bin/tamrctl --help" "bin/accessctl --help")
endif()
if("accessd" IN_LIST made)
  list(APPEND commands "sbin/accessd --help")
endif()
foreach(command IN LISTS commands)
  separate_arguments(command)
  list(POP_FRONT command program)
  execute_process(COMMAND ${in_root} ${root}/usr/${program} ${command}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR NOT out MATCHES "--")
    message(FATAL_ERROR "${program} ${command} from the packages ended with ${result}:\n"
                        "${out}\n${err}")
  endif()
endforeach()

# systemd takes the service's unit as it is: every key known, the program there.
find_program(SYSTEMD_ANALYZE systemd-analyze)
if("accessd" IN_LIST made AND SYSTEMD_ANALYZE)
  file(READ ${root}/usr/lib/systemd/system/accessd.service unit)
  string(REPLACE "/usr/sbin/accessd" "${root}/usr/sbin/accessd" unit "${unit}")
  file(WRITE ${WORK_DIR}/unit/accessd.service "${unit}")
  execute_process(COMMAND ${SYSTEMD_ANALYZE} verify --man=no ${WORK_DIR}/unit/accessd.service
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0 OR out OR err)
    message(FATAL_ERROR "systemd-analyze verify accessd.service (${result}):\n${out}${err}")
  endif()
endif()

# The Python package from the root: its modules load the client libraries by their SONAMEs
# and the recognition extension.
if("python3-access-control" IN_LIST made)
  execute_process(COMMAND ${in_root} /usr/bin/python3 -c [[
import access_control, access_control.vornc as vornc, access_control.tamr11xc as tamr11xc
import access_control.Pendra
print(access_control.__file__, vornc.sdk_version(), tamr11xc.sdk_version())]]
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}" "${root}/usr/lib/python3/dist-packages/access_control/" at)
  if(NOT result EQUAL 0 OR NOT at EQUAL 0)
    message(FATAL_ERROR "the Python package from the packages failed (${result}):\n"
                        "${out}\n${err}")
  endif()
endif()

# lintian: no error. Its warnings and notes are shown in the test's output.
find_program(LINTIAN_PROGRAM lintian REQUIRED)
execute_process(COMMAND ${LINTIAN_PROGRAM} --fail-on error ${debs}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lintian found errors (${result}):\n${out}\n${err}")
endif()
# Every program has its manual page, and every page reads cleanly.
if("${out}${err}" MATCHES "[^\n]*(no-manual-page|manpage-has)[^\n]*")
  message(FATAL_ERROR "lintian: ${CMAKE_MATCH_0}\n${out}${err}")
endif()
message(STATUS "lintian:\n${out}${err}")
