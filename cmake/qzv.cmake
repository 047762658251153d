# Helpers every folder uses, so that one subsystem is declared in a few lines.
#
#   qzv_subsystem(<name> SOURCES a.cc ... [DEPS qzv_core ...] [PRIVATE_DEPS ...])
#       headless static library qzv_<name> (no gtkmm), linked into libapp_core.so; DEPS are
#       public (their headers appear in ours), PRIVATE_DEPS only used inside the .cc files
#   qzv_subsystem_ui(<name> SOURCES ui/x.cc ... [DEPS ...])
#       qzv_<name>_ui with gtkmm; not built when QZV_HEADLESS_ONLY is on
#   qzv_tests(<name> SOURCES x_test.cc ... [DEPS ...] [DISPLAY])
#       test program <name>_tests; every test case becomes one ctest test.
#       DISPLAY marks tests that need a window system: they get the label
#       "display", run under xvfb-run, and are left out of the headless build.
#
# Targets are prefixed with qzv_ because CMake keeps names like "help", "test"
# and "install" for itself, and two of our subsystems would collide with them.

set_property(GLOBAL PROPERTY QZV_APP_CORE_LIBS "")

function(qzv_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(qzv_${name} STATIC ${ARG_SOURCES})
  target_include_directories(qzv_${name} PUBLIC "${CMAKE_SOURCE_DIR}/app_core")
  target_link_libraries(qzv_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QZV_APP_CORE_LIBS qzv_${name})
endfunction()

function(qzv_subsystem_ui name)
  if(QZV_HEADLESS_ONLY)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(qzv_${name}_ui STATIC ${ARG_SOURCES})
  target_include_directories(qzv_${name}_ui PUBLIC "${CMAKE_SOURCE_DIR}/app_core")
  target_link_libraries(qzv_${name}_ui PUBLIC qzv_${name} PkgConfig::GTKMM ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QZV_APP_CORE_LIBS qzv_${name}_ui)
endfunction()

function(qzv_tests name)
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;DEPS" ${ARGN})
  if(ARG_DISPLAY AND QZV_HEADLESS_ONLY)
    return()
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} qzv_test_main GTest::gmock)
  # Test code needs no optimisation and little debug information; built this way it compiles
  # about four times faster, which keeps CI short. The code under test keeps its own flags.
  target_compile_options(${name}_tests PRIVATE -O0 -gline-tables-only)
  if(ARG_DISPLAY)
    set(labels display)
  else()
    set(labels headless)
  endif()
  gtest_discover_tests(${name}_tests
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300)
endfunction()

# A benchmark program under bench/: bench_<name>.
function(qzv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
endfunction()
