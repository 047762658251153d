# Every C++ source and header of the project opens with a comment saying what it is: lists the
# files under SOURCE_DIR whose first line is not a comment, and fails when there are any.
set(folders app_core backend bench engine launcher plugins tests assets)
set(missing)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
       "${SOURCE_DIR}/${folder}/*.cc" "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cc.in"
       "${SOURCE_DIR}/${folder}/*.h.in")
  foreach(path IN LISTS files)
    file(STRINGS "${path}" first LIMIT_COUNT 1)
    if(NOT first MATCHES "^(//|/\\*)")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
      list(APPEND missing "${shown}")
    endif()
  endforeach()
endforeach()
if(missing)
  list(JOIN missing "\n  " listed)
  message(FATAL_ERROR "These files do not open with a line saying what they are:\n  ${listed}")
endif()
