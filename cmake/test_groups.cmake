# Read by ctest when it starts (the TEST_INCLUDE_FILES that qzv_tests writes, cmake/qzv.cmake): turns
# one test program into ctest tests, each a group of its test cases run in one process.
#
# The program lists its cases (--gtest_list_tests); the cases of one suite make one ctest test,
# "<program>:<suite>", and a suite of more than SIZE cases is cut into near-equal parts,
# "<program>:<suite>#1", "#2", ... Each runs its cases by name (--gtest_filter). The cases named in
# LONG and OWN_PROCESS run in a process of their own, "<program>:<suite>.<case>", those of LONG
# with a cost that starts them first. The cases of a suite named in OWN_DISPLAY run apart from
# the others, in processes that start an X server of their own with the screen that
# QZV_OWN_DISPLAY gives, "<program>:<suite>@<screen>" (or "<program>:<suite>.<case>" for one case),
# also started first. A case that fails is named in the output (GoogleTest's "[  FAILED  ]"
# lines), which ctest prints for a failed test.

# The tests of all programs run in one ctest run, the display tests under Xvfb (scripts/test.sh): a
# headless test runs without the display and the session bus, as it would where there is none, and
# a display test runs without the leak check when QZV_DISPLAY_LEAK_CHECK is 0 when ctest starts.
#
# The list is kept in CACHE and read again only when the program (or the file that calls this one,
# or this one) is newer, as CMake's own test discovery does.

# ctest reads this without a project's policies: if(IN_LIST) needs its own.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)

# Appends to `text` the ctest tests that run `cases` (a list of <suite>.<case>), in parts of at
# most ARG_SIZE cases: "<program>:<name>", "#<n>" added when there are several parts, and
# "<program>:<suite>.<case>" for a part of one case that is not a whole suite. The cost is `cost`,
# or the part's cases when it is 0; `properties` are added as they are.
macro(_qzv_group_text name cases cost properties)
  set(_cases "${cases}")
  list(LENGTH _cases _count)
  math(EXPR _parts "(${_count} + ${ARG_SIZE} - 1) / ${ARG_SIZE}")
  set(_first 0)
  foreach(_part RANGE 1 ${_parts})
    # Near-equal parts: the first (count mod parts) take one case more.
    math(EXPR _size "${_count} / ${_parts}")
    math(EXPR _larger "${_count} % ${_parts}")
    if(_part LESS_EQUAL _larger)
      math(EXPR _size "${_size} + 1")
    endif()
    math(EXPR _last "${_first} + ${_size} - 1")
    set(_filter "")
    foreach(_i RANGE ${_first} ${_last})
      list(GET _cases ${_i} _case)
      list(APPEND _filter "${_case}")
    endforeach()
    math(EXPR _first "${_last} + 1")
    string(REPLACE ";" ":" _filter "${_filter}")
    set(_name "${ARG_PROGRAM}:${name}")
    if(_size EQUAL 1 AND NOT "${name}" IN_LIST suites)
      set(_name "${ARG_PROGRAM}:${_filter}")
    elseif(_parts GREATER 1)
      set(_name "${_name}#${_part}")
    endif()
    set(_cost ${cost})
    if(_cost EQUAL 0)
      set(_cost ${_size})
    endif()
    # A case that skips itself marks its test skipped only where it runs alone: a group so marked
    # would hide its other cases' failures.
    set(_skip "")
    if(_size EQUAL 1)
      set(_skip " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
    endif()
    # A hung case ends its group as it ended its own test before: 300 s, and a minute more for
    # each further case.
    math(EXPR _timeout "300 + 60 * (${_size} - 1)")
    string(APPEND text
      "add_test([==[${_name}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${_filter}]==])\n"
      "set_tests_properties([==[${_name}]==] PROPERTIES LABELS [==[${ARG_LABELS}]==] TIMEOUT ${_timeout} COST ${_cost}"
      " WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==] ${properties}${_skip}"
      " ENVIRONMENT_MODIFICATION \"\${qzv_group_environment}\")\n")
  endforeach()
endmacro()

function(qzv_add_test_groups)
  cmake_parse_arguments(ARG "" "PROGRAM;EXECUTABLE;WORKING_DIRECTORY;CACHE;SIZE;LABELS;CALLER" "OWN_DISPLAY;LONG;OWN_PROCESS" ${ARGN})
  # Read when the list is included, not kept in it.
  if(ARG_LABELS STREQUAL "display")
    set(qzv_group_environment "")
    if("$ENV{QZV_DISPLAY_LEAK_CHECK}" STREQUAL "0")
      set(qzv_group_environment "ASAN_OPTIONS=string_append::detect_leaks=0")
    endif()
  else()
    set(qzv_group_environment "DISPLAY=unset:;XAUTHORITY=unset:;DBUS_SESSION_BUS_ADDRESS=unset:")
  endif()
  if(EXISTS "${ARG_CACHE}" AND "${ARG_CACHE}" IS_NEWER_THAN "${ARG_EXECUTABLE}"
     AND "${ARG_CACHE}" IS_NEWER_THAN "${ARG_CALLER}" AND "${ARG_CACHE}" IS_NEWER_THAN "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    include("${ARG_CACHE}")
    return()
  endif()

  execute_process(COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARG_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}\n${errors}")
  endif()

  # Names hold no ';', '[' or ']' (CMake's list separators); only the comments after '#' that
  # name a case's parameter can, and those are dropped.
  string(REGEX REPLACE "[][;]" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " *#.*$" "" line "${line}")
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(cases_${suite} "")
    elseif(line MATCHES "^  ([^ ]+)$" AND suite)
      set(case "${CMAKE_MATCH_1}")
      # GoogleTest runs no disabled case unless asked to.
      if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
        list(APPEND cases_${suite} "${suite}.${case}")
      endif()
    endif()
  endforeach()

  set(text "")
  # The cases of OWN_DISPLAY, by suite and screen.
  set(displays "")
  foreach(entry IN LISTS ARG_OWN_DISPLAY ARG_LONG ARG_OWN_PROCESS)
    set(test "${entry}")
    set(screen "1920x1080x24")
    if(entry IN_LIST ARG_OWN_DISPLAY AND entry MATCHES "^(.+)@([0-9]+x[0-9]+x[0-9]+)$")
      set(test "${CMAKE_MATCH_1}")
      set(screen "${CMAKE_MATCH_2}")
    endif()
    string(REGEX REPLACE "\\.[^.]*$" "" test_suite "${test}")
    if(NOT test_suite IN_LIST suites OR NOT test IN_LIST cases_${test_suite})
      message(FATAL_ERROR "${ARG_PROGRAM} has no test ${test} (named in OWN_DISPLAY, LONG or OWN_PROCESS of its qzv_tests)")
    endif()
    list(REMOVE_ITEM cases_${test_suite} "${test}")
    if(entry IN_LIST ARG_OWN_DISPLAY)
      set(display "${test_suite}@${screen}")
      if(NOT display IN_LIST displays)
        list(APPEND displays "${display}")
        set(display_cases_${display} "")
      endif()
      list(APPEND display_cases_${display} "${test}")
    else()
      set(cost 100)
      if(entry IN_LIST ARG_OWN_PROCESS)
        set(cost 1)
      endif()
      _qzv_group_text("${test}" "${test}" ${cost} "")
    endif()
  endforeach()
  # The cases of one suite that start a display of their own share it, one after the other.
  foreach(display IN LISTS displays)
    string(REGEX REPLACE "^.*@" "" screen "${display}")
    _qzv_group_text("${display}" "${display_cases_${display}}" 100 "ENVIRONMENT [==[QZV_OWN_DISPLAY=${screen}]==]")
  endforeach()
  foreach(suite IN LISTS suites)
    if(cases_${suite})
      _qzv_group_text("${suite}" "${cases_${suite}}" 0 "")
    endif()
  endforeach()

  file(WRITE "${ARG_CACHE}" "${text}")
  include("${ARG_CACHE}")
endfunction()

cmake_policy(POP)
