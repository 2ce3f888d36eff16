# Makes the man page of one program from its --help with help2man; run with
# cmake -P. A failure is reported and the build goes on without the page.
#   HELP2MAN, PROGRAM, PAGE, SUMMARY, INCLUDE: as their names say
#   VERSION: version to show instead of running PROGRAM --version (optional)
#   GZIP: gzip to compress the page with (optional)
set(args --no-info --section=1 "--name=${SUMMARY}" --source=ldm-bench "--manual=User Commands"
         "--include=${INCLUDE}" "--output=${PAGE}")
if(VERSION)
  list(APPEND args "--version-string=${VERSION}")
endif()
get_filename_component(dir "${PAGE}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")
file(REMOVE "${PAGE}" "${PAGE}.gz")
# The window's --help needs no display.
execute_process(COMMAND "${CMAKE_COMMAND}" -E env QT_QPA_PLATFORM=offscreen "${HELP2MAN}" ${args} "${PROGRAM}"
                RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
if(NOT result EQUAL 0 OR NOT EXISTS "${PAGE}")
  message(WARNING "No man page for ${PROGRAM}: help2man failed (${result}): ${error}")
  file(REMOVE "${PAGE}")
  return()
endif()
if(GZIP)
  execute_process(COMMAND "${GZIP}" -9nf "${PAGE}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(WARNING "No man page for ${PROGRAM}: gzip failed")
    file(REMOVE "${PAGE}" "${PAGE}.gz")
  endif()
endif()
