# Helpers every folder uses, so that one subsystem is declared in a few lines.
#
#   qzv_subsystem(<name> SOURCES a.cc ... [DEPS qzv_core ...] [PRIVATE_DEPS ...])
#       headless static library qzv_<name> (no gtkmm; shared with QZV_SHARED_LIBRARIES), linked
#       into libapp_core.so; DEPS are public (their headers appear in ours), PRIVATE_DEPS only
#       used inside the .cc files
#   qzv_subsystem_ui(<name> SOURCES ui/x.cc ... [DEPS ...] [PRIVATE_DEPS ...])
#       qzv_<name>_ui with gtkmm; not built when QZV_HEADLESS_ONLY is on
#   qzv_tests(<name> SOURCES x_test.cc ... [DEPS ...] [DISPLAY] [OWN_DISPLAY|LONG|OWN_PROCESS|ALONE <test> ...])
#       test program <name>_tests; its test cases run as ctest tests of one suite (or part of a
#       suite) each, OWN_DISPLAY and LONG cases one each (cmake/test_groups.cmake).
#       DISPLAY marks tests that need a window system: they get the label
#       "display", run under xvfb-run, and are left out of the headless build.
#   qzv_fuzz(<name> SOURCES fuzz/x.cc READS <library> FILES a.cc ... [CORE_FILES z.cc ...] [DEPS ...])
#       libFuzzer program fuzz/<name> over the FILES of the subsystem library READS and the
#       CORE_FILES of qzv_core, which take the fuzzer's coverage (see below); the program links
#       READS for everything else
#   qzv_kit(<name> MAY_USE <subsystem> ...)
#       marks subsystem <name> as a kit that knows no feature: its targets (headless and ui) may
#       declare and include only the listed subsystems, whatever their DEPS say.
#
# Targets are prefixed with qzv_ because CMake keeps names like "help", "test"
# and "install" for itself, and two of our subsystems would collide with them.
#
# Layering: a subsystem declares every subsystem it uses in DEPS / PRIVATE_DEPS, and nowhere else.
#   - Each subsystem has an include root of its own in the build tree,
#     <build>/include/<name>/<name> -> app_core/<name>, and its generated headers under
#     <build>/app_core/<name>/generated; both are usage requirements of qzv_<name>. A target
#     therefore sees "chordpro/parser.h" only when it links qzv_chordpro, directly or through a
#     public dependency: an include of an undeclared subsystem does not compile.
#   - At the end of configuring, every subsystem's own files (its sources and the headers of its
#     folder) are read: an include of another subsystem that the subsystem does not declare itself
#     (a public dependency of a dependency is not enough), or a library linked to a subsystem
#     target after its declaration, stops the configure step with the file and the fix.
#   - A kit (qzv_kit) is checked once more: a subsystem it declares or includes that is not on its
#     list stops the configure step too, so a shared kit never comes to depend on a feature.

# Unity builds and precompiled headers come from cmake/build_speed.cmake; a project that includes
# this file alone (the layering check's small test projects) builds its targets plainly.
if(NOT COMMAND qzv_build_speed)
  function(qzv_build_speed)
  endfunction()
endif()

set_property(GLOBAL PROPERTY QZV_APP_CORE_LIBS "")
set_property(GLOBAL PROPERTY QZV_SUBSYSTEMS "")
set_property(GLOBAL PROPERTY QZV_KITS "")

# The include root of the subsystem declared in the current folder.
function(_qzv_include_root name out)
  set(root "${CMAKE_BINARY_DIR}/include/${name}")
  set(link "${root}/${name}")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" target)
    if(NOT target STREQUAL CMAKE_CURRENT_SOURCE_DIR)
      file(REMOVE "${link}")
    endif()
  endif()
  if(NOT EXISTS "${link}")
    file(MAKE_DIRECTORY "${root}")
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${link}" SYMBOLIC)
  endif()
  set(${out} "${root}" PARENT_SCOPE)
endfunction()

# Records what a subsystem target declares, for the check at the end of configuring.
function(_qzv_record target name kind)
  get_target_property(links ${target} LINK_LIBRARIES)
  set_target_properties(${target} PROPERTIES
    QZV_SUBSYSTEM_NAME "${name}"
    QZV_SUBSYSTEM_KIND "${kind}"
    QZV_SUBSYSTEM_DIR "${CMAKE_CURRENT_SOURCE_DIR}"
    QZV_DECLARED_LINKS "${links}")
  set_property(GLOBAL APPEND PROPERTY QZV_APP_CORE_LIBS ${target})
endfunction()

function(qzv_kit name)
  cmake_parse_arguments(ARG "" "" "MAY_USE" ${ARGN})
  set_property(GLOBAL PROPERTY QZV_KIT_${name} "${ARG_MAY_USE}")
  set_property(GLOBAL APPEND PROPERTY QZV_KITS ${name})
endfunction()

# The subsystem a declared library belongs to (qzv_<s> or qzv_<s>_ui), or "" for any other library.
function(_qzv_subsystem_of lib subsystems out)
  set(found "")
  if(lib MATCHES "^qzv_(.+)_ui$" AND CMAKE_MATCH_1 IN_LIST subsystems)
    set(found "${CMAKE_MATCH_1}")
  elseif(lib MATCHES "^qzv_(.+)$" AND CMAKE_MATCH_1 IN_LIST subsystems)
    set(found "${CMAKE_MATCH_1}")
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# In a sanitizer build (CI) only the code whose speed the tests need is optimised (the build type's
# level, -O1 in CI): the subsystems named in QZV_SANITIZE_OPTIMISED. Every other library of ours,
# headless or gtkmm, is compiled as the test programs are (-O0, line tables only). Their optimiser
# and code generation at -O1 were most of a cold build, while a test spends most of its time
# waiting (for the backend stand-in, a frame, a timer) or in GTK, SQLite and the other outside
# libraries: at -O0 the headless libraries compiled in about a third of the time, and the headless
# tests took nearly half more process time (the backend's program a third more; the search
# index's own tests several times theirs, a few seconds each). The display tests' pixel checks
# stay optimised (app_core/widgets/CMakeLists.txt). core stays optimised: its JSON
# reader is the backend stand-in's too, and at -O0 the stand-in answered a 20 MB insert too late
# for its client (the stand-in's own programs keep the build type's level). Each level has its
# own precompiled header (cmake/build_speed.cmake: kinds lib and lib_o0, and the gtkmm
# libraries' ui); the files a fuzzer reads keep the fuzzer's level (qzv_fuzz).
set(QZV_SANITIZE_OPTIMISED core CACHE STRING "Subsystems compiled at the build type's level in a sanitizer build")
set(QZV_UNOPTIMISED_COMPILE_OPTIONS "")
if(QZV_SANITIZE)
  set(QZV_UNOPTIMISED_COMPILE_OPTIONS -O0 -gline-tables-only)
endif()
set(QZV_UI_COMPILE_OPTIONS ${QZV_UNOPTIMISED_COMPILE_OPTIONS})
# The test programs' own code (and, in a sanitizer build, the benchmark programs'): no
# optimisation and line tables only; built this way it compiles about four times faster. In a
# sanitizer build it also goes without UndefinedBehaviorSanitizer's null and alignment checks,
# which sit on every access through a pointer or reference: without them a test program's batch
# compiled in about a sixth less time and to half the object size (library_tests 42 -> 36
# CPU-seconds, 64 -> 36 MB). A null access in test code is still AddressSanitizer's report (a
# SEGV on address 0 with its stack), and the code under test keeps both checks.
set(QZV_TEST_COMPILE_OPTIONS -O0 -gline-tables-only)
if(QZV_SANITIZE)
  list(APPEND QZV_TEST_COMPILE_OPTIONS -fno-sanitize=null,alignment)
endif()

# With QZV_SHARED_LIBRARIES (CI, .ci/run) every subsystem library, headless and gtkmm, is a shared
# library of its own in <build>/bin/lib, and libapp_core.so links them instead of taking their
# objects in. Static, each of the 130 test and benchmark programs linked its own copy of all the
# code it reached, a tenth of a cold two-core build; shared, each library is linked once and a
# program links only its own code. A library's calls to its own functions that are not inline
# bind within it (-Bsymbolic-non-weak-functions), so that they need no symbol look-up when a test
# process starts; inline functions and all data stay one copy in the process. The libraries that
# only tests and benchmarks link (qzv_core_testing, qzv_widgets_ui_testing, the test mains, the
# song corpus) and qzv_composition stay static: they are linked into programs only.
option(QZV_SHARED_LIBRARIES "Build the subsystem libraries as shared libraries (CI)" OFF)
set(QZV_LIBRARY_TYPE STATIC)
if(QZV_SHARED_LIBRARIES)
  set(QZV_LIBRARY_TYPE SHARED)
endif()
function(_qzv_library_shape target)
  if(QZV_SHARED_LIBRARIES)
    # No <target>_EXPORTS macro: the files compile as they do in a static library, and take the
    # precompiled header of their kind.
    set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
    target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-non-weak-functions")
  endif()
endfunction()

function(qzv_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(qzv_${name} ${QZV_LIBRARY_TYPE} ${ARG_SOURCES})
  _qzv_library_shape(qzv_${name})
  _qzv_include_root(${name} root)
  target_include_directories(qzv_${name} PUBLIC "${root}" "${CMAKE_CURRENT_BINARY_DIR}/generated")
  target_link_libraries(qzv_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QZV_SUBSYSTEMS ${name})
  _qzv_record(qzv_${name} ${name} headless)
  if(QZV_SANITIZE AND NOT name IN_LIST QZV_SANITIZE_OPTIMISED)
    target_compile_options(qzv_${name} PRIVATE ${QZV_UNOPTIMISED_COMPILE_OPTIONS})
    set_target_properties(qzv_${name} PROPERTIES QZV_UNOPTIMISED ON)
    qzv_build_speed(qzv_${name} lib_o0)
  else()
    qzv_build_speed(qzv_${name} lib)
  endif()
endfunction()

function(qzv_subsystem_ui name)
  if(QZV_HEADLESS_ONLY)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(qzv_${name}_ui ${QZV_LIBRARY_TYPE} ${ARG_SOURCES})
  _qzv_library_shape(qzv_${name}_ui)
  target_link_libraries(qzv_${name}_ui PUBLIC qzv_${name} PkgConfig::GTKMM ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_options(qzv_${name}_ui PRIVATE ${QZV_UI_COMPILE_OPTIONS})
  _qzv_record(qzv_${name}_ui ${name} ui)
  qzv_build_speed(qzv_${name}_ui ui)
endfunction()

# The subsystems that the files of one subsystem target include, checked against its declaration.
function(_qzv_check_target target subsystems)
  get_target_property(name ${target} QZV_SUBSYSTEM_NAME)
  get_target_property(kind ${target} QZV_SUBSYSTEM_KIND)
  get_target_property(dir ${target} QZV_SUBSYSTEM_DIR)
  get_target_property(declared ${target} QZV_DECLARED_LINKS)
  get_target_property(links ${target} LINK_LIBRARIES)
  if(NOT declared)
    set(declared "")
  endif()
  if(NOT links)
    set(links "")
  endif()
  # A ui target is part of its subsystem: it may use what the headless target declares.
  set(usable ${declared})
  if(kind STREQUAL "ui")
    get_target_property(headless qzv_${name} QZV_DECLARED_LINKS)
    if(headless)
      list(APPEND usable ${headless})
    endif()
  endif()
  # A kit may use only the subsystems on its list.
  get_property(kits GLOBAL PROPERTY QZV_KITS)
  set(kit FALSE)
  if(name IN_LIST kits)
    set(kit TRUE)
    get_property(kit_may_use GLOBAL PROPERTY QZV_KIT_${name})
    string(REPLACE ";" " " kit_list "${kit_may_use}")
    foreach(lib ${declared})
      _qzv_subsystem_of("${lib}" "${subsystems}" used)
      if(used AND NOT used STREQUAL name AND NOT used IN_LIST kit_may_use)
        message(SEND_ERROR "${target} declares ${lib}, but ${name} is a kit that knows no feature and may use "
                            "only: ${kit_list}. Move the code that needs ${used} into ${used}, or let ${used} "
                            "register it with the kit")
      endif()
    endforeach()
  endif()
  if(NOT "${links}" STREQUAL "${declared}")
    set(kind_suffix "")
    if(kind STREQUAL "ui")
      set(kind_suffix "_ui")
    endif()
    set(extra ${links})
    list(REMOVE_ITEM extra ${declared})
    message(SEND_ERROR "${target} links ${extra} after its declaration in ${dir}/CMakeLists.txt: "
                        "declare it in the DEPS or PRIVATE_DEPS of qzv_subsystem${kind_suffix} instead")
  endif()
  # Its own files: the listed sources inside its folder, and the headers of its folder (a ui/
  # folder at any depth, as neighbours/ui/, belongs to the ui target; tests and fuzz targets are
  # programs of their own).
  get_target_property(sources ${target} SOURCES)
  file(GLOB_RECURSE headers "${dir}/*.h")
  if(kind STREQUAL "ui")
    list(FILTER headers INCLUDE REGEX "^${dir}/(.*/)?ui/")
  else()
    list(FILTER headers EXCLUDE REGEX "^${dir}/(.*/)?(ui|fuzz)/")
  endif()
  set(files ${headers})
  foreach(source ${sources})
    if(NOT IS_ABSOLUTE "${source}")
      set(source "${dir}/${source}")
    endif()
    if(source MATCHES "^${dir}/" AND EXISTS "${source}")
      list(APPEND files "${source}")
    endif()
  endforeach()
  foreach(file ${files})
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"/]+)/(ui/)?")
        continue()
      endif()
      set(used "${CMAKE_MATCH_1}")
      set(used_ui "${CMAKE_MATCH_2}")
      if(used STREQUAL "app_core")
        message(SEND_ERROR "${file}: include subsystems by their own root (\"chordpro/parser.h\"), "
                            "never through app_core/")
      endif()
      if(used STREQUAL name OR NOT used IN_LIST subsystems)
        continue()
      endif()
      if(kit AND NOT used IN_LIST kit_may_use)
        message(SEND_ERROR "${file} includes \"${used}/...\", but ${name} is a kit that knows no feature "
                            "and may use only: ${kit_list}")
        continue()
      endif()
      if(used_ui)
        set(wanted qzv_${used}_ui)
      else()
        set(wanted qzv_${used} qzv_${used}_ui)
      endif()
      set(found FALSE)
      foreach(w ${wanted})
        if(w IN_LIST usable)
          set(found TRUE)
        endif()
      endforeach()
      if(NOT found)
        list(GET wanted 0 want)
        message(SEND_ERROR "${file} includes \"${used}/...\" but ${target} does not declare ${want}: "
                            "add it to DEPS or PRIVATE_DEPS in ${dir}/CMakeLists.txt")
      endif()
    endforeach()
  endforeach()
endfunction()

function(_qzv_check_layering)
  get_property(subsystems GLOBAL PROPERTY QZV_SUBSYSTEMS)
  get_property(targets GLOBAL PROPERTY QZV_APP_CORE_LIBS)
  foreach(target ${targets})
    _qzv_check_target(${target} "${subsystems}")
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _qzv_check_layering)

# Test cases per ctest test (one process) at most; a larger suite is cut into near-equal parts.
set(QZV_TEST_GROUP_SIZE 16 CACHE STRING "Test cases that run in one process at most")
set(QZV_TEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/test_groups.cmake")

function(qzv_tests name)
  cmake_parse_arguments(ARG "DISPLAY" "" "SOURCES;DEPS;OWN_DISPLAY;LONG;OWN_PROCESS;ALONE" ${ARGN})
  if(ARG_DISPLAY AND QZV_HEADLESS_ONLY)
    return()
  endif()
  add_executable(${name}_tests ${ARG_SOURCES})
  set_target_properties(${name}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # Display tests run under the display test guard: a GLib, GTK or ATK warning fails the test, and
  # the accessibility tree is read as a screen reader reads it (app_core/test_main.cc).
  if(ARG_DISPLAY)
    set(test_main qzv_display_test_main)
  else()
    set(test_main qzv_test_main)
  endif()
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} ${test_main} GTest::gmock)
  # libsoup's flags bring --export-dynamic: in a sanitizer build a test program exports none of its
  # symbols, so that the linker can leave out what no test reaches (see the top CMakeLists.txt).
  if(QZV_SANITIZE)
    target_link_libraries(${name}_tests PRIVATE "-Wl,--no-export-dynamic")
  endif()
  # The code under test keeps its own flags (QZV_TEST_COMPILE_OPTIONS, above).
  target_compile_options(${name}_tests PRIVATE ${QZV_TEST_COMPILE_OPTIONS})
  if(ARG_DISPLAY)
    qzv_build_speed(${name}_tests display)
    set(labels display)
  else()
    qzv_build_speed(${name}_tests test)
    set(labels headless)
  endif()
  # The test cases run in groups, one process each (cmake/test_groups.cmake, read when ctest
  # starts): the cases of a suite together, a suite of more than QZV_TEST_GROUP_SIZE cases in
  # near-equal parts. A process's start and end (the shared libraries, the sanitizers' start and
  # their leak check at exit, GTK's start for a display test) are then paid once per group.
  # OWN_DISPLAY names tests that move the display's pointer or read the screen back: each runs
  # alone and starts an X server of its own (app_core/test_main.cc), so that no other test's window
  # takes its clicks or covers its pixels, and runs beside the others. They draw whole windows and
  # are among the longest tests. The screen is 1920x1080 unless the name ends in
  # @<width>x<height>x<depth> (a test of a small screen). LONG names other tests that take many
  # times the time of most: they run alone too. Both get a cost that starts them first, so that
  # none is left to run alone at the end. OWN_PROCESS names tests that run alone for another
  # reason (said beside the list). ALONE names tests that run with no other test beside them (a trial
  # whose own load and timing another test's load would upset).
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_include.cmake")
  string(CONCAT include_text
    "if(EXISTS [==[$<TARGET_FILE:${name}_tests>]==])\n"
    "  include([==[${QZV_TEST_GROUPS_SCRIPT}]==])\n"
    "  qzv_add_test_groups(PROGRAM ${name}_tests\n"
    "    EXECUTABLE [==[$<TARGET_FILE:${name}_tests>]==]\n"
    "    WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]\n"
    "    CACHE [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_tests_groups.cmake]==]\n"
    "    CALLER [==[${include_file}]==]\n"
    "    SIZE ${QZV_TEST_GROUP_SIZE} LABELS ${labels}\n"
    "    OWN_DISPLAY ${ARG_OWN_DISPLAY}\n"
    "    LONG ${ARG_LONG}\n"
    "    OWN_PROCESS ${ARG_OWN_PROCESS}\n"
    "    ALONE ${ARG_ALONE})\n"
    "else()\n"
    "  add_test(${name}_tests_NOT_BUILT ${name}_tests_NOT_BUILT)\n"
    "endif()\n")
  # Written only when it changes, so that the groups' list is not read again for nothing.
  file(GENERATE OUTPUT "${include_file}" CONTENT "${include_text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# A libFuzzer program (clang only, QZV_BUILD_FUZZ). The files it reads are the code under test and
# take the fuzzer's coverage. In a sanitizer build (CI) they are compiled so inside their own library:
# the sanitizer runtime that every program of that build links answers the coverage hooks, so the
# program only links the library and nothing is compiled twice. Other builds compile the files again
# into the program with the fuzzer's flags. Either way the files stay objects of their own (out of
# the unity batches), so that the program's copies never meet the library's batch at link time.
set(QZV_FUZZ_COVERAGE -fsanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table)
# CORE_FILES (paths under app_core/core/) are files of qzv_core that the input reaches (the zip
# reader, the JSON reader, the pattern helpers): they take the coverage the same way, from core's
# own folder.
function(_qzv_fuzz_core_files)
  get_property(files GLOBAL PROPERTY QZV_FUZZ_CORE_FILES)
  list(REMOVE_DUPLICATES files)
  set_source_files_properties(${files} TARGET_DIRECTORY qzv_core PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(QZV_SANITIZE)
    set_property(SOURCE ${files} TARGET_DIRECTORY qzv_core APPEND PROPERTY COMPILE_OPTIONS ${QZV_FUZZ_COVERAGE})
  endif()
endfunction()
function(qzv_fuzz name)
  cmake_parse_arguments(ARG "" "READS" "SOURCES;FILES;CORE_FILES;DEPS" ${ARGN})
  set_source_files_properties(${ARG_FILES} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  list(TRANSFORM ARG_CORE_FILES PREPEND "${CMAKE_SOURCE_DIR}/app_core/core/")
  if(ARG_CORE_FILES)
    # Set on core's files once every folder is read (a target may be declared before qzv_core is).
    get_property(pending GLOBAL PROPERTY QZV_FUZZ_CORE_FILES)
    if(NOT pending)
      cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _qzv_fuzz_core_files)
    endif()
    set_property(GLOBAL APPEND PROPERTY QZV_FUZZ_CORE_FILES ${ARG_CORE_FILES})
  endif()
  if(QZV_SANITIZE)
    set_property(SOURCE ${ARG_FILES} APPEND PROPERTY COMPILE_OPTIONS ${QZV_FUZZ_COVERAGE})
    # The files the fuzzer reads run at the fuzzer's level (-O1), for its executions per second in
    # a bounded run, also inside a library compiled at -O0 (qzv_subsystem); they then take no
    # precompiled header, which holds the library's level.
    get_target_property(unoptimised ${ARG_READS} QZV_UNOPTIMISED)
    if(unoptimised)
      set_property(SOURCE ${ARG_FILES} APPEND PROPERTY COMPILE_OPTIONS -O1)
      set_source_files_properties(${ARG_FILES} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
    add_executable(${name} ${ARG_SOURCES})
  else()
    add_executable(${name} ${ARG_SOURCES} ${ARG_FILES} ${ARG_CORE_FILES})
    # The files compiled here see what their library uses privately too.
    get_target_property(reads_links ${ARG_READS} LINK_LIBRARIES)
    if(reads_links)
      target_link_libraries(${name} PRIVATE ${reads_links})
    endif()
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  # The same checks as the sanitizer build's (see the top CMakeLists.txt), with the fuzzer's.
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize=object-size -fno-sanitize-recover=all)
  target_compile_options(${name} PRIVATE ${flags} -O1 -gline-tables-only)
  target_link_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PRIVATE ${ARG_READS} ${ARG_DEPS})
endfunction()

# A benchmark program under bench/: bench_<name>.
# In a sanitizer build (CI) a benchmark's figures mean nothing, so its own code is compiled as the
# test programs are (QZV_TEST_COMPILE_OPTIONS), at a third of the cost, and without the
# sanitizers' checks: CI builds the benchmarks to see that they compile and link, and runs none of
# them. It still links the sanitizers' runtime and the libraries it measures, which keep their
# flags and checks, so a benchmark still runs there.
set(QZV_BENCH_COMPILE_OPTIONS "")
if(QZV_SANITIZE)
  set(QZV_BENCH_COMPILE_OPTIONS ${QZV_TEST_COMPILE_OPTIONS} -fno-sanitize=all)
endif()
function(qzv_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  if(QZV_SANITIZE)
    target_link_libraries(bench_${name} PRIVATE "-Wl,--no-export-dynamic")  # as a test program's
  endif()
  target_compile_options(bench_${name} PRIVATE ${QZV_BENCH_COMPILE_OPTIONS})
  qzv_build_speed(bench_${name} bench)
endfunction()
