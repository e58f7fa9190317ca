# Checks that every Qt Designer form under SOURCE_DIR is written one element a line, as
# Designer writes it (scripts/format-ui rewrites a form so), so that a change to one control
# is a change to a few lines of the form.
#   cmake -DSOURCE_DIR=<folder> -P CheckFormLayout.cmake
file(GLOB_RECURSE forms RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.ui")
set(bad "")
foreach(form IN LISTS forms)
  if(form MATCHES "^build")
    continue()
  endif()
  file(READ "${SOURCE_DIR}/${form}" text)
  # A list of lines: semicolons (as in "&amp;") would split a line, so they go first.
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(n 0)
  foreach(line IN LISTS lines)
    math(EXPR n "${n} + 1")
    # Two start tags on one line: a second element that Designer would put on a line of its own.
    if(line MATCHES "<[A-Za-z][^<]*<[A-Za-z]")
      list(APPEND bad "${form}:${n}")
      break()
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " shown)
  message(FATAL_ERROR "Forms not written one element a line (run scripts/format-ui on them):\n  ${shown}")
endif()
list(LENGTH forms count)
message(STATUS "${count} forms, one element a line")
