# The layers the tree is built in, checked on every #include "..." line:
#   platform/     the OS layer: nothing of ours above it
#   wire/         the command layer: the OS layer only
#   relay/        the relay controller library: never the terminal library, nor the reverse
#   terminal/     the terminal library
#   recognition/  the recognition library: no device code at all
#   emulators/    the device emulators: the command layer, never a client library
#   tools/        the configuration programs: the public headers of the one library each uses
#   examples/     applications as integrators write them: the public headers only
#   bench/        the benchmarks: of the tests, only tests/support/ and tests/service/support/
#   service/      the site service: the libraries' public headers only; inside it, the model
#                 (site/) knows no other part, the API reaches the running site only through
#                 site/control.h, and storage and devices know nothing of doors or the API;
#                 the web console's part (web/) reaches the site only through the store
#                 the MQTT bridge (mqtt/) reaches the running site only through
#                 site/control.h and the store, and of the API uses its tokens and JSON
# Run as: cmake -DSOURCE_DIR=<tree> -P check_includes.cmake
set(rules
  "platform|wire/ relay/ terminal/ recognition/ emulators/ tests/ bench/"
  "wire|relay/ terminal/ recognition/ emulators/ tests/ bench/"
  "relay|terminal/ recognition/ emulators/ tests/ bench/ vornc.h ProcTemp.h"
  "terminal|relay/ recognition/ emulators/ tests/ bench/ tamr11xc.h ProcTemp.h"
  "recognition|wire/ relay/ terminal/ emulators/ tests/ bench/ vornc.h tamr11xc.h"
  "emulators|platform/ relay/ terminal/ recognition/ tests/ bench/ vornc.h tamr11xc.h ProcTemp.h"
  "tools|platform/ wire/ relay/ terminal/ recognition/ emulators/ tests/ bench/ ProcTemp.h"
  "tools/relay_config|vornc.h tools/terminal_config/"
  "tools/terminal_config|tamr11xc.h tools/relay_config/"
  "examples|platform/ wire/ relay/ terminal/ recognition/ emulators/ tools/ tests/ bench/"
  "service|platform/ wire/ relay/ terminal/ recognition/ emulators/ tools/ tests/ bench/"
  "service/site|service/storage/ service/devices/ service/doors/ service/web/ service/api/ service/mqtt/ service/accessd/ vornc.h tamr11xc.h pendra.h ProcTemp.h"
  "service/storage|service/devices/ service/doors/ service/web/ service/api/ service/mqtt/ service/accessd/ vornc.h tamr11xc.h pendra.h ProcTemp.h"
  "service/devices|service/storage/ service/doors/ service/web/ service/api/ service/mqtt/ service/accessd/ pendra.h ProcTemp.h"
  "service/doors|service/web/ service/api/ service/mqtt/ service/accessd/"
  "service/web|service/devices/ service/doors/ service/api/ service/mqtt/ service/accessd/ vornc.h tamr11xc.h pendra.h ProcTemp.h"
  "service/api|service/devices/ service/doors/ service/mqtt/ service/accessd/ vornc.h tamr11xc.h pendra.h ProcTemp.h"
  "service/mqtt|service/devices/ service/doors/ service/web/ service/accessd/ vornc.h tamr11xc.h pendra.h ProcTemp.h service/api/server.h service/api/routes.h service/api/dispatch.h service/api/event_streams.h service/api/connection_queue.h")
set(failures "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 forbidden)
  string(REPLACE " " ";" forbidden "${forbidden}")
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      foreach(prefix IN LISTS forbidden)
        string(FIND "${line}" "#include \"${prefix}" at)
        if(at EQUAL 0)
          file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
          list(APPEND failures "${shown}: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()
# Benchmarks may use the tests' support code, not the tests themselves.
file(GLOB_RECURSE bench_sources "${SOURCE_DIR}/bench/*.h" "${SOURCE_DIR}/bench/*.cpp")
foreach(source IN LISTS bench_sources)
  file(STRINGS "${source}" includes REGEX "^#include \"tests/")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^#include \"tests/(service/)?support/")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
      list(APPEND failures "${shown}: ${line}")
    endif()
  endforeach()
endforeach()
if(failures)
  list(JOIN failures "\n  " shown)
  message(FATAL_ERROR "includes that cross a layer:\n  ${shown}")
endif()
