# Compile time: unity builds and precompiled headers for the targets that cmake/qzv.cmake declares.
#
#   qzv_build_speed(<target> <kind>)      kind: lib (headless library), lib_o0 (headless library
#                                         at -O0 in a sanitizer build), ui (gtkmm library), test,
#                                         display (a test program on a window system: gtkmm too),
#                                         bench (a benchmark program)
#
# Unity builds compile a target's sources in batches, so each batch parses the shared headers once.
# A file that cannot share a batch (two files define the same name in an anonymous namespace, or a
# macro leaks) gets the source property SKIP_UNITY_BUILD_INCLUSION, or better, a distinct name.
# Precompiled headers hold only outside headers (the standard library, GLib, sigc++, nlohmann-json,
# GoogleTest, gtkmm), never our own, so that editing a header of ours rebuilds only its users. Each
# kind is compiled once, by a small target of its own, and every target of that kind reuses it
# (REUSE_FROM): targets of one kind share the flags that clang checks when it reads a precompiled
# header (libraries -fPIC at the build type's level, or at -O0 in a sanitizer build for all but
# the subsystems that stay optimised there (lib_o0 and ui, see qzv_subsystem), test programs -fPIE
# at -O0, benchmark programs -fPIE at the build type's level, or at -O0 without the sanitizers'
# checks in a sanitizer build).
#
# What a cold sanitizer build (CI) costs is mostly the optimiser and code generation of the code
# under test at -O1 (about seven tenths of its CPU time): the top CMakeLists.txt therefore leaves
# out the one check that AddressSanitizer already covers (object-size) and selects instructions
# with the fast selector there, benchmark programs compile their own code at -O0 without the
# sanitizers' checks (qzv_bench), and
# only the code whose speed the tests need stays at -O1, every other library compiles at -O0
# (QZV_SANITIZE_OPTIMISED in cmake/qzv.cmake).
# CI (.ci/run) compiles each target as one batch (batch sizes 0).
#
# Both are on by default; -DQZV_UNITY_BUILD=OFF -DQZV_PCH=OFF give the plain one-file-per-unit
# build (for example to see that every file includes what it uses).

option(QZV_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
option(QZV_PCH "Precompile the outside headers (standard library, GLib, JSON, GoogleTest, gtkmm)" ON)

# Batch sizes: large enough that the headers are parsed a few times per target, small enough that
# two cores stay busy and an edit recompiles a handful of files. Every batch compiles its own copy
# of each inline function and template it uses (the JSON library's, the task machinery's, the
# standard library's): in a sanitizer build at -O1 those copies are about two fifths of the code
# generated, and a cold build gets cheaper with larger batches (one library's 32 files took 106 s
# of CPU in four batches, 96 s in two and 85 s in one). File-local names are therefore distinct
# across each whole target, so that any batch size compiles: scripts/unity_check.py compiles every
# target as one batch (syntax only, a few CPU-minutes) and lists the names that clash.
set(QZV_UNITY_BATCH_lib 32 CACHE STRING "Sources per unity batch of a headless library")
set(QZV_UNITY_BATCH_lib_o0 ${QZV_UNITY_BATCH_lib} CACHE STRING "Sources per unity batch of a headless library at -O0")
set(QZV_UNITY_BATCH_ui 24 CACHE STRING "Sources per unity batch of a gtkmm library")
set(QZV_UNITY_BATCH_test 32 CACHE STRING "Sources per unity batch of a test program")
set(QZV_UNITY_BATCH_display ${QZV_UNITY_BATCH_test} CACHE STRING "Sources per unity batch of a display test program")
set(QZV_UNITY_BATCH_bench ${QZV_UNITY_BATCH_test} CACHE STRING "Sources per unity batch of a benchmark program")

set(qzv_pch_std
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
  <deque> <exception> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional>
  <set> <span> <sstream> <stdexcept> <string> <string_view> <thread> <type_traits>
  <unordered_map> <utility> <variant> <vector>)
set(QZV_PCH_HEADERS_lib ${qzv_pch_std} <glib.h> <sigc++/sigc++.h> <nlohmann/json.hpp>)
set(QZV_PCH_HEADERS_lib_o0 ${QZV_PCH_HEADERS_lib})
set(QZV_PCH_HEADERS_ui ${QZV_PCH_HEADERS_lib} <gtkmm.h>)
set(QZV_PCH_HEADERS_test ${qzv_pch_std} <glib.h> <sigc++/sigc++.h> <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h>)
set(QZV_PCH_HEADERS_display ${QZV_PCH_HEADERS_test} <gtkmm.h>)
set(QZV_PCH_HEADERS_bench ${qzv_pch_std} <glib.h> <sigc++/sigc++.h> <nlohmann/json.hpp> <benchmark/benchmark.h>)

# The donor of each kind: a target of its own with the kind's flags and the outside libraries whose
# headers go in, so that no subsystem's declarations decide what the others can reuse.
function(qzv_pch_donor kind)
  set(donor qzv_pch_${kind})
  set(stub "${CMAKE_BINARY_DIR}/qzv_pch_stub.cc")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "int main() { return 0; }\n")
  endif()
  if(kind STREQUAL "test" OR kind STREQUAL "display")
    # A program, so that it is compiled -fPIE at -O0 as the test programs are.
    add_executable(${donor} "${stub}")
    target_link_libraries(${donor} PRIVATE PkgConfig::GLIB PkgConfig::SIGCPP nlohmann_json::nlohmann_json GTest::gmock)
    if(kind STREQUAL "display")
      target_link_libraries(${donor} PRIVATE PkgConfig::GTKMM)
    endif()
    target_compile_options(${donor} PRIVATE ${QZV_TEST_COMPILE_OPTIONS})
    set_target_properties(${donor} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")
  elseif(kind STREQUAL "bench")
    # A program with the benchmark programs' flags (the build type's level; -O0 without the
    # sanitizers' checks in a sanitizer build, see qzv_bench).
    add_executable(${donor} "${stub}")
    target_link_libraries(${donor} PRIVATE PkgConfig::GLIB PkgConfig::SIGCPP nlohmann_json::nlohmann_json benchmark::benchmark)
    target_compile_options(${donor} PRIVATE ${QZV_BENCH_COMPILE_OPTIONS})
    set_target_properties(${donor} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")
  else()
    add_library(${donor} OBJECT "${stub}")
    target_link_libraries(${donor} PRIVATE PkgConfig::GLIB PkgConfig::SIGCPP nlohmann_json::nlohmann_json)
    if(kind STREQUAL "ui")
      target_link_libraries(${donor} PRIVATE PkgConfig::GTKMM)
      target_compile_options(${donor} PRIVATE ${QZV_UI_COMPILE_OPTIONS})
    elseif(kind STREQUAL "lib_o0")
      target_compile_options(${donor} PRIVATE ${QZV_UNOPTIMISED_COMPILE_OPTIONS})
    endif()
  endif()
  target_precompile_headers(${donor} PRIVATE ${QZV_PCH_HEADERS_${kind}})
endfunction()

# clang stamps a precompiled header with its build time unless told not to, and ccache cannot cache a
# compile that reads a stamped one: without the stamp, compiles that use the headers are cached too.
if(QZV_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()

function(qzv_build_speed target kind)
  if(QZV_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QZV_UNITY_BATCH_${kind}})
  endif()
  if(QZV_PCH)
    if(NOT TARGET qzv_pch_${kind})
      qzv_pch_donor(${kind})
    endif()
    target_precompile_headers(${target} REUSE_FROM qzv_pch_${kind})
  endif()
endfunction()
