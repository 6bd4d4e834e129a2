# Fails when a lower layer includes a higher one. Run as a build step and as a test:
#   cmake -DROOT=<source folder> -P check_layers.cmake
# Layers, lowest first: base (includes nothing of ours), platform, core. A file may include its
# own layer, any layer below it, and the test support (tests/) in its tests. The test support
# itself stands on base and platform only, so that every test program can link it.
if(NOT ROOT)
  message(FATAL_ERROR "check_layers: ROOT is not set")
endif()

set(allowed_base base)
set(allowed_platform base platform tests)
set(allowed_core base platform core tests)
set(allowed_tests base platform tests)

set(violations "")
foreach(layer base platform core tests)
  file(GLOB_RECURSE files ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.hpp ${ROOT}/${layer}/*.cpp)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]*" top "${header}")
      if(NOT header MATCHES "/")
        set(top "")
      endif()
      list(FIND allowed_${layer} "${top}" found)
      if(found EQUAL -1)
        file(RELATIVE_PATH rel ${ROOT} ${file})
        string(APPEND violations "\n  ${rel}: #include \"${header}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Layering: a lower layer includes a higher one (base < platform < core; tests/ on base and platform):"
                      "${violations}")
endif()
