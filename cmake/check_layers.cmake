# Fails when a lower layer includes a higher one. Run as a build step and as a test:
#   cmake -DROOT=<source folder> -P check_layers.cmake
# Layers, lowest first: base (includes nothing of ours), platform, core, then the programs
# (service, filter, w3svc, console), which stand beside each other, and bench/ on everything. A
# file may include its own layer, any layer below it, and the test support (tests/) in its tests.
# The test support itself stands on base and platform only, so that every test program can link
# it. Every top folder has its entry here; one between programs names the one header it may
# include.
if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()

# Records in `violations` every include under FOLDER of a header named "PREFIX<top>/..." whose
# <top> is not in the list named ALLOWED (a header without a folder has none, so is never allowed).
function(check_includes folder prefix allowed)
  file(GLOB_RECURSE files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.hpp ${ROOT}/${folder}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"${prefix}")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"${prefix}([^\"]*)\".*$" "\\1" header "${line}")
      set(top "")
      if(header MATCHES "^([^/]*)/")
        set(top "${CMAKE_MATCH_1}")
      endif()
      list(FIND ${allowed} "${top}" found)
      list(FIND ${allowed} "${header}" foundHeader)
      if(found EQUAL -1 AND foundHeader EQUAL -1)
        file(RELATIVE_PATH rel ${ROOT} ${file})
        string(APPEND violations "\n  ${rel}: #include \"${prefix}${header}\"")
      endif()
    endforeach()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

set(violations "")

set(allowed_base base)
set(allowed_platform base platform tests)
set(allowed_core base platform core tests)
set(allowed_tests base platform tests)
set(allowed_service base platform core service tests)
set(allowed_filter base platform core filter tests)
# ivl-protect-site compiles the saved rules' pattern databases, as ivl-build-prefilters does.
set(allowed_w3svc base platform core w3svc tests filter/prefilter/prefilter_prebuild.h)
# The console's tests drive the log-drain service's drain and the web host's file layout.
set(allowed_console base platform core console tests
    service/ironveil_agency.h service/drain_test_support.h
    w3svc/web_config.h w3svc/host_test_support.h)
set(allowed_bench base platform core service filter w3svc console tests bench)
set(allowed_cmake "")
set(allowed_dist "")
set(allowed_docs "")
file(GLOB top_dirs LIST_DIRECTORIES true RELATIVE ${ROOT} ${ROOT}/*)
foreach(dir ${top_dirs})
  if(NOT IS_DIRECTORY ${ROOT}/${dir} OR dir MATCHES "^(\\.|build)")
    continue()
  endif()
  if(NOT DEFINED allowed_${dir})
    string(APPEND violations "\n  ${dir}: a top folder without its place in the layers")
    continue()
  endif()
  check_includes(${dir} "" allowed_${dir})
endforeach()

# The console's own folders, lowest first; each may include the console folders listed for it
# (what it includes from outside the console is not checked here). texts/ and update/ stand
# beside the web-server side (webserver < iis < settings); app/ on all of them, models/ on app/,
# gui/ on everything.
set(console_base base)
set(console_texts texts)
set(console_update base update)
set(console_webserver webserver)
set(console_iis base webserver iis)
set(console_settings base webserver iis settings)
set(console_app base texts update webserver iis settings app)
set(console_models base texts update webserver iis settings app models)
set(console_gui base texts update webserver iis settings app models gui)
file(GLOB console_dirs LIST_DIRECTORIES true RELATIVE ${ROOT}/console ${ROOT}/console/*)
foreach(dir ${console_dirs})
  if(NOT IS_DIRECTORY ${ROOT}/console/${dir} OR NOT dir MATCHES "^[a-z]+$")
    continue()
  endif()
  if(NOT DEFINED console_${dir})
    string(APPEND violations "\n  console/${dir}: a console folder without its place in the layers")
    continue()
  endif()
  check_includes(console/${dir} "console/" console_${dir})
endforeach()

# The scanner library's header is included in one place, filter/prefilter/hyperscan.h.
set(sources "")
foreach(dir ${top_dirs})
  if(IS_DIRECTORY ${ROOT}/${dir} AND NOT dir MATCHES "^(\\.|build)")
    file(GLOB_RECURSE files ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
    list(APPEND sources ${files})
  endif()
endforeach()
foreach(file ${sources})
  file(RELATIVE_PATH rel ${ROOT} ${file})
  if(rel STREQUAL "filter/prefilter/hyperscan.h")
    continue()
  endif()
  file(STRINGS ${file} hs REGEX "^[ \t]*#[ \t]*include[ \t]*<(hs/)?hs(_[a-z]+)?\\.h>")
  if(hs)
    string(APPEND violations "\n  ${rel}: includes the scanner library's header; include filter/prefilter/hyperscan.h")
  endif()
endforeach()

# The prefilter engine keeps to its folder, so that the scanner library's header reaches only the
# folder's own sources: from outside, the filter includes filter/prefilter/prefilter_engine.h, the
# programs that compile the databases prefilter_prebuild.h, and the tests scanner_testing.h; those
# headers include no other of the folder's.
set(prefilter_doors prefilter_engine.h pattern_prefilter.h prefilter_candidate.h
    prefilter_prebuild.h scanner_testing.h)
set(prefilter_outside prefilter_engine.h prefilter_prebuild.h scanner_testing.h)
foreach(file ${sources})
  file(RELATIVE_PATH rel ${ROOT} ${file})
  get_filename_component(name ${file} NAME)
  if(rel MATCHES "^filter/prefilter/")
    list(FIND prefilter_doors "${name}" door)
    if(door EQUAL -1)
      continue()
    endif()
    set(may ${prefilter_doors})
  else()
    set(may ${prefilter_outside})
  endif()
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"filter/prefilter/")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"filter/prefilter/([^\"]*)\".*$" "\\1" header "${line}")
    list(FIND may "${header}" found)
    if(found EQUAL -1)
      string(APPEND violations "\n  ${rel}: includes filter/prefilter/${header}; the prefilter is reached through filter/prefilter/prefilter_engine.h")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Layering: a lower layer includes a higher one (base < platform < core < service, filter, w3svc,"
                      " console < bench; tests/ on base and platform;"
                      " console: base < webserver < iis < settings, texts, update < app < models < gui):"
                      "${violations}")
endif()
