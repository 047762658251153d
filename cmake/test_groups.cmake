# Read by ctest when it starts (the TEST_INCLUDE_FILES that qzv_tests writes, cmake/qzv.cmake): turns
# one test program into ctest tests, each a group of its test cases run in one process.
#
# The program lists its cases (--gtest_list_tests); the cases of one suite make one ctest test,
# "<program>:<suite>", and a suite of more than SIZE cases is cut into near-equal parts,
# "<program>:<suite>#1", "#2", ... Each runs its cases by name (--gtest_filter). The cases named in
# OWN_DISPLAY, LONG and OWN_PROCESS run in a process of their own, "<program>:<suite>.<case>": those
# of OWN_DISPLAY with their screen in QZV_OWN_DISPLAY, those of LONG with a cost that starts them
# first, those of OWN_PROCESS as they are. A case that fails is named in the
# output (GoogleTest's "[  FAILED  ]" lines), which ctest prints for a failed test. A case that
# skips itself shows as skipped when it runs alone; in a group, as a "[  SKIPPED ]" line of the
# group's output (were the group marked skipped, it would hide its other cases' failures).
#
# The tests of all programs run in one ctest run, the display tests under Xvfb (scripts/test.sh): a
# headless test runs without the display and the session bus, as it would where there is none, and
# a display test runs without the leak check when QZV_DISPLAY_LEAK_CHECK is 0 when ctest starts.
#
# The list is kept in CACHE and read again only when the program (or the file that calls this one,
# or this one) is newer, as CMake's own test discovery does.

# ctest reads this without a project's policies: if(IN_LIST) needs its own.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)

function(qzv_add_test_groups)
  cmake_parse_arguments(ARG "" "PROGRAM;EXECUTABLE;WORKING_DIRECTORY;CACHE;SIZE;LABELS;CALLER" "OWN_DISPLAY;LONG;OWN_PROCESS;ALONE" ${ARGN})
  # Each test starts with HOME an empty folder of its own, which the test program (app_core/test_main.cc)
  # leaves alone for a home of its own and checks is still empty at its end.
  set(qzv_homes "${ARG_WORKING_DIRECTORY}/test-homes")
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
  set(alone "")
  set(home_index 0)
  foreach(entry IN LISTS ARG_OWN_DISPLAY ARG_LONG ARG_OWN_PROCESS ARG_ALONE)
    set(test "${entry}")
    set(environment "")
    set(cost 100)
    if(entry IN_LIST ARG_OWN_PROCESS)
      set(cost 1)
    endif()
    # ALONE: no other test runs beside it (a trial that loads the machine itself and times it).
    if(entry IN_LIST ARG_ALONE)
      string(APPEND environment " RUN_SERIAL TRUE")
    endif()
    if(entry IN_LIST ARG_OWN_DISPLAY)
      set(screen "1920x1080x24")
      if(entry MATCHES "^(.+)@([0-9]+x[0-9]+x[0-9]+)$")
        set(test "${CMAKE_MATCH_1}")
        set(screen "${CMAKE_MATCH_2}")
      endif()
      set(environment "ENVIRONMENT [==[QZV_OWN_DISPLAY=${screen}]==]")
    endif()
    string(REGEX REPLACE "\\.[^.]*$" "" test_suite "${test}")
    if(NOT test_suite IN_LIST suites OR NOT test IN_LIST cases_${test_suite})
      message(FATAL_ERROR "${ARG_PROGRAM} has no test ${test} (named in OWN_DISPLAY, LONG, OWN_PROCESS or ALONE of its qzv_tests)")
    endif()
    list(REMOVE_ITEM cases_${test_suite} "${test}")
    string(APPEND text
      "add_test([==[${ARG_PROGRAM}:${test}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${test}]==])\n"
      "set_tests_properties([==[${ARG_PROGRAM}:${test}]==] PROPERTIES LABELS [==[${ARG_LABELS}]==] TIMEOUT 300 COST ${cost}"
      " WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==] ${environment}"
      " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]"
      " ENVIRONMENT_MODIFICATION \"\${qzv_env_${home_index}}\")\n")
    string(MAKE_C_IDENTIFIER "${ARG_PROGRAM}:${test}" home)
    string(PREPEND text "set(qzv_env_${home_index} \${qzv_group_environment} \"HOME=set:\${qzv_homes}/${home}\" QZV_CHECK_OUTER_HOME=set:1)\n")
    math(EXPR home_index "${home_index} + 1")
  endforeach()

  foreach(suite IN LISTS suites)
    list(LENGTH cases_${suite} count)
    if(count EQUAL 0)
      continue()
    endif()
    math(EXPR parts "(${count} + ${ARG_SIZE} - 1) / ${ARG_SIZE}")
    set(first 0)
    foreach(part RANGE 1 ${parts})
      # Near-equal parts: the first (count mod parts) take one case more.
      math(EXPR size "${count} / ${parts}")
      math(EXPR larger "${count} % ${parts}")
      if(part LESS_EQUAL larger)
        math(EXPR size "${size} + 1")
      endif()
      math(EXPR last "${first} + ${size} - 1")
      set(filter "")
      foreach(i RANGE ${first} ${last})
        list(GET cases_${suite} ${i} case)
        list(APPEND filter "${case}")
      endforeach()
      math(EXPR first "${last} + 1")
      string(REPLACE ";" ":" filter "${filter}")
      set(name "${ARG_PROGRAM}:${suite}")
      if(parts GREATER 1)
        set(name "${name}#${part}")
      endif()
      # A hung case ends its group as it ended its own test before: 300 s, and a minute more for
      # each further case. The cost (cases in the group) starts the large groups first.
      math(EXPR timeout "300 + 60 * (${size} - 1)")
      string(APPEND text
        "add_test([==[${name}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES LABELS [==[${ARG_LABELS}]==] TIMEOUT ${timeout} COST ${size}"
        " WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==]"
        " ENVIRONMENT_MODIFICATION \"\${qzv_env_${home_index}}\")\n")
      string(MAKE_C_IDENTIFIER "${name}" home)
      string(PREPEND text "set(qzv_env_${home_index} \${qzv_group_environment} \"HOME=set:\${qzv_homes}/${home}\" QZV_CHECK_OUTER_HOME=set:1)\n")
      math(EXPR home_index "${home_index} + 1")
    endforeach()
  endforeach()

  file(WRITE "${ARG_CACHE}" "${text}")
  include("${ARG_CACHE}")
endfunction()

cmake_policy(POP)
