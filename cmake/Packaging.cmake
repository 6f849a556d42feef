# Installing the shared libraries: each with its SONAME links, its public header, a CMake
# package (find_package(<name>) gives the imported target <name>::<name>) and a pkg-config
# file. The object libraries they are made of stay in the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The pkg-config files find their prefix from where they lie, so an installed tree can be
# moved, or installed elsewhere than configured (cmake --install --prefix).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH pc_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(PC_PREFIX "\${pcfiledir}/${pc_up}")
  set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

# install_library_package(<shared library target> HEADER <files in include/>): the install
# rules of one library; its version is the target's VERSION, its pkg-config template
# cmake/pkgconfig/<target>.pc.in. Each library has two components, as Debian packages it:
# <name>-runtime (the library file and its SONAME link) and <name>-development (the
# header, the libname.so link, the CMake package and the pkg-config file), <name> in
# lower case.
function(install_library_package target)
  cmake_parse_arguments(P "" "" "HEADER" ${ARGN})
  list(TRANSFORM P_HEADER PREPEND ${PROJECT_SOURCE_DIR}/include/)
  set(LIBRARY_NAME ${target})
  get_target_property(LIBRARY_VERSION ${target} VERSION)
  set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${target})
  string(TOLOWER ${target} name)
  set(runtime ${name}-runtime)
  set(development ${name}-development)

  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # A shared library is loaded, never run: it is installed readable and not executable.
  install(TARGETS ${target} EXPORT ${target}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${runtime}
            NAMELINK_COMPONENT ${development}
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES ${P_HEADER}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${development})

  install(EXPORT ${target}Targets NAMESPACE ${target}::
    DESTINATION ${package_dir} COMPONENT ${development})
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake INSTALL_DESTINATION ${package_dir})
  # The SONAME changes with the major version only.
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    VERSION ${LIBRARY_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}Config.cmake
                ${CMAKE_CURRENT_BINARY_DIR}/${target}ConfigVersion.cmake
    DESTINATION ${package_dir} COMPONENT ${development})

  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${target}.pc.in
    ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${development})
endfunction()

# Debian packages, made by cpack -G DEB (scripts/package): one package per install
# component, named as Debian names them, with the dependencies dpkg-shlibdeps finds in the
# binaries and those between our own packages. Every package carries the project's
# version, as the binary packages of one source do; a library's own version stays in its
# SONAME, its CMake package and its pkg-config file. Packages for the system are made from
# a build configured with CMAKE_INSTALL_PREFIX=/usr: GNUInstallDirs then puts the libraries
# in the multiarch directory (lib/x86_64-linux-gnu), where the CMake and pkg-config files
# expect them.
set(DEBIAN_SOURCE_PACKAGE access-control-host)
set(DEBIAN_MAINTAINER "Access Control Host Team <host-team@example.invalid>")
set(DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)

# install_manual_page(<page> COMPONENT <component>): a program's manual page from
# docs/man/<page> (e.g. vornctl.1), installed with the program into share/man/man<section>,
# compressed as Debian wants it: the most, and without a time stamp, so that two builds make
# the same package. Editing the page configures the build again.
function(install_manual_page page)
  cmake_parse_arguments(M "" "COMPONENT" "" ${ARGN})
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  string(REGEX REPLACE "^.*[.]([1-8])$" "\\1" section "${page}")
  set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  execute_process(COMMAND gzip -9 -n -c ${source} OUTPUT_FILE ${compressed}
    COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section}
    COMPONENT ${M_COMPONENT})
endfunction()

# debian_package(<component> NAME <package> SECTION <section> SUMMARY <line>
#   DESCRIPTION <lines> [DEPENDS <relation>...] [SUGGESTS <relation>...] [SHARED_LIBRARY]
#   [CONTROL <maintainer script>...])
# The package a component becomes, when the build installs that component: its control
# fields for CPack (set in the caller's scope), and the copyright file, the changelog
# and the lintian overrides (cmake/debian/overrides/<package>, if there) that Debian
# wants in every package. SHARED_LIBRARY: the package holds a shared library in the
# loader's path, so it declares its SONAME (shlibs) and activates ldconfig's trigger.
# CONTROL: maintainer scripts (postinst, prerm, postrm) of the package.
function(debian_package component)
  cmake_parse_arguments(D "SHARED_LIBRARY" "NAME;SECTION;SUMMARY;DESCRIPTION"
    "DEPENDS;SUGGESTS;CONTROL" ${ARGN})
  get_cmake_property(installed COMPONENTS)
  if(NOT component IN_LIST installed)
    return()
  endif()
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME ${D_NAME} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_PACKAGE_SECTION ${D_SECTION} PARENT_SCOPE)
  set(CPACK_DEBIAN_${c}_DESCRIPTION "${D_SUMMARY}\n${D_DESCRIPTION}" PARENT_SCOPE)
  list(JOIN D_DEPENDS ", " depends)
  set(CPACK_DEBIAN_${c}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
  list(JOIN D_SUGGESTS ", " suggests)
  set(CPACK_DEBIAN_${c}_PACKAGE_SUGGESTS "${suggests}" PARENT_SCOPE)
  if(D_SHARED_LIBRARY)
    list(APPEND D_CONTROL ${DEBIAN_DIR}/triggers)
  endif()
  if(D_CONTROL)
    set(CPACK_DEBIAN_${c}_PACKAGE_CONTROL_EXTRA ${D_CONTROL} PARENT_SCOPE)
  endif()

  # Only the packages want these: a plain cmake --install leaves them out.
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${D_NAME})
  install(FILES ${DEBIAN_DIR}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${doc_dir} COMPONENT ${component} EXCLUDE_FROM_ALL)
  if(EXISTS ${DEBIAN_DIR}/overrides/${D_NAME})
    install(FILES ${DEBIAN_DIR}/overrides/${D_NAME}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
  set(packaged_components ${packaged_components} ${component} PARENT_SCOPE)
endfunction()

# The packages, once every install rule of the tree is known (CPack takes the list of
# components when it is included).
function(configure_debian_packages)
  # The changelog in Debian's format, compressed as Debian wants it: the most, and
  # without a time stamp, so that two builds make the same package.
  configure_file(${DEBIAN_DIR}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
  execute_process(COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/debian/changelog
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

  set(v ${PROJECT_VERSION})
  set(packaged_components "")
  debian_package(vornc-runtime NAME libvornc3 SECTION libs SHARED_LIBRARY
    SUMMARY "client library for networked fingerprint terminals"
    DESCRIPTION [[
vornc drives fingerprint terminals over TCP: it opens a terminal by host
name and port, or on a socket the application accepted, fetches images and
converts them to bitmaps, switches LEDs, relays and outputs, reads and
writes the configuration block, manages the terminal's store of users and
templates, and updates its firmware. It speaks the protocol of every model
(types 120, 121, 122, 130, 131, 220, 320 and 321).
.
This package holds the shared library.]])
  debian_package(vornc-development NAME libvornc-dev SECTION libdevel
    DEPENDS "libvornc3 (= ${v})"
    SUMMARY "client library for networked fingerprint terminals - development"
    DESCRIPTION [[
vornc drives fingerprint terminals over TCP: images, outputs, the
configuration block, the user and template store and firmware updates.
.
This package holds what programs are built with: the C header vornc.h,
the CMake package (find_package(vornc) gives vornc::vornc) and the
pkg-config file.]])
  debian_package(tamr11xc-runtime NAME libtamr11xc1 SECTION libs SHARED_LIBRARY
    SUMMARY "client library for Ethernet relay controllers"
    DESCRIPTION [[
tamr11xc drives relay controllers over TCP: it switches relays, plain or
on a timer, reads inputs, sets and reads the real-time clock and its
calendar of switching times, reads the temperature, reads and writes the
512-byte configuration block, works the data flash and updates the
firmware.
.
This package holds the shared library.]])
  debian_package(tamr11xc-development NAME libtamr11xc-dev SECTION libdevel
    DEPENDS "libtamr11xc1 (= ${v})"
    SUMMARY "client library for Ethernet relay controllers - development"
    DESCRIPTION [[
tamr11xc drives relay controllers over TCP: relays, inputs, the clock and
its calendar, the configuration block, the data flash and firmware updates.
.
This package holds what programs are built with: the C header tamr11xc.h,
the CMake package (find_package(tamr11xc) gives tamr11xc::tamr11xc) and
the pkg-config file.]])
  debian_package(pendra-runtime NAME libpendra1 SECTION libs SHARED_LIBRARY
    SUMMARY "fingerprint recognition library"
    DESCRIPTION [[
Pendra turns 8-bit grey fingerprint images into minutiae, enrols a finger
from several images into an 828-byte template, and scores an image or a
compact minutia code against templates, for verification and for
identification. It reads no files and talks to no device: applications
hand it images, for instance those fetched from terminals with vornc.
.
This package holds the shared library.]])
  debian_package(pendra-development NAME libpendra-dev SECTION libdevel
    DEPENDS "libpendra1 (= ${v})"
    SUMMARY "fingerprint recognition library - development"
    DESCRIPTION [[
Pendra enrols fingers into templates and scores images against them, for
verification and identification.
.
This package holds what programs are built with: the C++ header
ProcTemp.h (C++17 or later), the C header pendra.h, the CMake package (find_package(Pendra) gives
Pendra::Pendra) and the pkg-config file.]])
  debian_package(tarvex112 NAME tarvex112 SECTION net
    DEPENDS "libtamr11xc1 (>= ${v})"
    SUMMARY "configuration program for Ethernet relay controllers"
    DESCRIPTION [[
tarvex112 is a dialog with which an installer reads a relay controller's
configuration block, edits it (network settings, DHCP, device identity,
relay modes and times, service switches, ten calendar entries), writes it
back and reboots the controller.]])
  debian_package(lunder321 NAME lunder321 SECTION net
    DEPENDS "libvornc3 (>= ${v})"
    SUMMARY "configuration program for type 321 fingerprint terminals"
    DESCRIPTION [[
lunder321 is a dialog with which an installer reads and writes the
configuration block of a type 321 terminal (network settings, server or
client mode, DHCP, production data, sensor registers, detection levels),
reboots it, loads new firmware into it and sets up its data flash.]])
  # Development and test tools: applications are tried on them before a site has devices.
  debian_package(emulators NAME access-control-emulators SECTION devel
    SUMMARY "emulated fingerprint terminals and relay controllers"
    DESCRIPTION [[
vorn-sim plays a fingerprint terminal of any model and tamr-sim a relay
controller, on a TCP port of the machine, so that applications built on
vornc and tamr11xc can be tried and tested without devices. The terminals
present synthetic fingers; both take faults on demand and commands on a
control port, and can trace the exchange.]])
  # The service: what a site runs, on the three libraries.
  debian_package(accessd NAME accessd SECTION net
    DEPENDS adduser "libvornc3 (>= ${v})" "libtamr11xc1 (>= ${v})" "libpendra1 (>= ${v})"
    SUGGESTS python3-access-control
    CONTROL ${DEBIAN_DIR}/accessd/postinst ${DEBIAN_DIR}/accessd/prerm
            ${DEBIAN_DIR}/accessd/postrm
    SUMMARY "site service for fingerprint terminals and relay controllers"
    DESCRIPTION [[
accessd runs a site: it keeps the fingerprint terminals and relay controllers
connected, identifies every finger placed at a door against the enrolled
users, applies their access rights and weekly schedules, opens the door
strike and records every attempt as an event. Users, fingerprint templates,
schedules, rights, events and an audit trail are kept in an SQLite database;
all of it is offered through a JSON API over HTTP, with bearer tokens and
roles, on the loopback address unless told otherwise.
.
The package runs it as a systemd service under its own system user, with its
data in /var/lib/accessd.]])
  set(python3 python3)
  if(EXISTS /usr/bin/python3)
    # Compiled modules are built for one version of the interpreter.
    execute_process(COMMAND /usr/bin/python3 -c
        "import sys; print('%d.%d %d.%d' % (sys.version_info[0], sys.version_info[1], sys.version_info[0], sys.version_info[1] + 1))"
      OUTPUT_VARIABLE python_versions OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(python_versions)
    list(GET python_versions 0 this)
    list(GET python_versions 1 next)
    set(python3 "python3 (>= ${this})" "python3 (<< ${next})")
  endif()
  debian_package(python NAME python3-access-control SECTION python
    DEPENDS ${python3} "libvornc3 (= ${v})" "libtamr11xc1 (= ${v})" "libpendra1 (= ${v})"
    SUGGESTS python3-numpy python3-pil
    SUMMARY "Python modules and command-line tools for access-control devices"
    DESCRIPTION [[
The modules vornc, tamr11xc and Pendra of the package access_control give
Python the fingerprint terminals, the relay controllers and fingerprint
recognition: devices are context managers, failures raise exceptions that
carry the library's result code, images convert to NumPy arrays or PIL
images when those are installed.
.
The commands vornctl and tamrctl drive terminals and relay controllers from
the shell, with bash completion; accessctl is the command-line client of
the site service accessd.]])

  get_cmake_property(installed COMPONENTS)
  foreach(component IN LISTS installed)
    if(NOT component IN_LIST packaged_components)
      message(FATAL_ERROR "install component '${component}' has no Debian package: "
                          "describe it in cmake/Packaging.cmake")
    endif()
  endforeach()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME ${DEBIAN_SOURCE_PACKAGE})
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "${DEBIAN_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_COMPONENTS_ALL ${packaged_components})
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE ${DEBIAN_SOURCE_PACKAGE})
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # dpkg-shlibdeps must find our own libraries to read the programs; their packages are
  # named above, as dependencies, since nothing installed tells it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "")
  foreach(library vornc tamr11xc Pendra)
    get_target_property(dir ${library} BINARY_DIR)
    list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  include(CPack)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL configure_debian_packages)
