# Fails when a lower layer includes a higher one. Run as a build step and as a test:
#   cmake -DROOT=<source folder> -P check_layers.cmake
# Layers, lowest first: base (includes nothing of ours), platform, core. A file may include its
# own layer, any layer below it, and the test support (tests/) in its tests. The test support
# itself stands on base and platform only, so that every test program can link it.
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
      if(found EQUAL -1)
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
foreach(layer base platform core tests)
  check_includes(${layer} "" allowed_${layer})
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

if(violations)
  message(FATAL_ERROR "Layering: a lower layer includes a higher one (base < platform < core; tests/ on base and platform;"
                      " console: base < webserver < iis < settings, texts, update < app < models < gui):"
                      "${violations}")
endif()
