# The README shows each program's --help as it is: a block that starts with
# the line "$ NAME --help" followed by the program's output, word for word
# (with "Usage: NAME" in place of the path the program was started from).
# When a program's options change, paste its new --help into the README.
#
# cmake -DREADME=<README.md> -DPROGRAMS=<path;path...> -P readme_help.cmake

if(NOT DEFINED README OR NOT DEFINED PROGRAMS)
  message(FATAL_ERROR "readme_help: README and PROGRAMS must be set")
endif()
file(READ "${README}" readme)

set(failures "")
foreach(program IN LISTS PROGRAMS)
  get_filename_component(name "${program}" NAME)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 "${program}" --help
    RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${name} --help failed (${rc}): ${err}\n")
    continue()
  endif()
  string(REGEX REPLACE "^Usage: [^\n]*/${name} " "Usage: ${name} " help "${help}")
  set(block "$ ${name} --help\n${help}```")
  string(FIND "${readme}" "${block}" at)
  if(at EQUAL -1)
    string(APPEND failures "README.md does not show the current output of ${name} --help; it should hold:\n```\n${block}\n\n")
  else()
    message(STATUS "README.md shows ${name} --help as it is")
  endif()
endforeach()

if(failures)
  message(NOTICE "${failures}")
  message(FATAL_ERROR "readme_help: README.md is out of date, see above")
endif()
