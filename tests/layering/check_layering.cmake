# Configures and builds project/ once per case and checks the outcome:
#   declared            beta declares alpha: configures and builds
#   undeclared          beta includes alpha without declaring it: the configure step fails
#   linked_later        beta links alpha after its declaration: the configure step fails
#   kit_uses_feature    beta is a kit that may use nothing and declares and includes alpha: the
#                       configure step fails, for the declaration and for the include
#   kit_uses_its_own    beta is a kit that may use alpha: configures and builds
#   program_undeclared  a program includes alpha without linking it: the compile fails
# Run by ctest as: cmake -DQZV_CMAKE=... -DPROJECT_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -P this
cmake_minimum_required(VERSION 3.25)

function(run_case case expect_stage expect_text)
  set(bin "${WORK_DIR}/${case}")
  file(REMOVE_RECURSE "${bin}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_DIR}" -B "${bin}" -G "${GENERATOR}"
            "-DCMAKE_CXX_COMPILER=${CXX}" "-DQZV_CMAKE=${QZV_CMAKE}" "-DQZV_CASE=${case}"
    RESULT_VARIABLE configured OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(stage "built")
  if(NOT configured EQUAL 0)
    set(stage "configure")
  else()
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${bin}"
                    RESULT_VARIABLE built OUTPUT_VARIABLE bout ERROR_VARIABLE berr)
    string(APPEND out "${bout}")
    string(APPEND err "${berr}")
    if(NOT built EQUAL 0)
      set(stage "compile")
    endif()
  endif()
  if(NOT stage STREQUAL expect_stage)
    message(FATAL_ERROR "case ${case}: expected '${expect_stage}', got '${stage}'\n${out}\n${err}")
  endif()
  # CMake wraps its messages: compare with white space folded.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
  if(expect_text AND NOT said MATCHES "${expect_text}")
    message(FATAL_ERROR "case ${case}: the output does not say \"${expect_text}\"\n${out}\n${err}")
  endif()
  message(STATUS "case ${case}: ${stage}, as expected")
endfunction()

run_case(declared built "")
run_case(undeclared configure "includes \"alpha/...\" but qzv_beta does not declare qzv_alpha")
run_case(linked_later configure "qzv_beta links qzv_alpha after its declaration")
run_case(kit_uses_feature configure
         "qzv_beta declares qzv_alpha, but beta is a kit that knows no feature.*beta\\.cc includes \"alpha/...\", but beta is a kit")
run_case(kit_uses_its_own built "")
run_case(program_undeclared compile "'alpha/alpha.h' file not found|alpha/alpha.h: No such file")
file(REMOVE_RECURSE "${WORK_DIR}")
