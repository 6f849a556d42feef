# use_version_script(<shared library target> <map file>): links the library with its linker
# version script, which lists what it exports under one version node, named after the
# library and its SONAME version (VORNC_3). Configure fails when the node does not match
# the target's SOVERSION, so the two cannot drift apart.
function(use_version_script target map)
  get_target_property(soversion ${target} SOVERSION)
  string(TOUPPER "${target}_${soversion}" node)
  file(READ ${map} script)
  if(NOT script MATCHES "(^|\n)${node} {")
    message(FATAL_ERROR "${map} has no version node '${node} {' for ${target}'s SONAME "
                        "version ${soversion}")
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--version-script=${map})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
