# ldm-bench answers its command line before the GUI exists, so without a
# display too (run with no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM):
# --help and --version print and exit 0; a mistake (an unknown option, a word
# the program takes none of, an option without its value or with one it
# cannot use) is said on stderr, with exit status 2 and nothing on stdout.
# Qt's own options (-platform, -style) are not taken for mistakes.
#
# cmake -DPROGRAM=<ldm-bench> -DVERSION=<x.y.z> -P no_display.cmake

if(NOT DEFINED PROGRAM OR NOT DEFINED VERSION)
  message(FATAL_ERROR "no_display: PROGRAM and VERSION must be set")
endif()

set(failures "")

# run(<expected exit status> <stdout regex> <stderr regex> <argument>...)
function(run rc_expected out_expected err_expected)
  string(REPLACE ";" " " shown "${ARGN}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
            ASAN_OPTIONS=detect_leaks=0 "${PROGRAM}" ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(NOT rc STREQUAL rc_expected)
    string(APPEND failures "ldm-bench ${shown} without a display: exit ${rc}, expected ${rc_expected}\n${err}\n")
  elseif(NOT out MATCHES "${out_expected}")
    string(APPEND failures "ldm-bench ${shown} without a display printed:\n${out}\n")
  elseif(NOT err MATCHES "${err_expected}")
    string(APPEND failures "ldm-bench ${shown} without a display wrote to stderr:\n${err}\n")
  else()
    message(STATUS "ldm-bench ${shown} answers without a display (exit ${rc})")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(help "^Usage: [^\n]*ldm-bench \\[options\\]\n.*  --log <file> ")
set(version "^ldm-bench ${VERSION}\n$")
run(0 "${help}" "^$" --help)
run(0 "${help}" "^$" -h)
run(0 "${version}" "^$" --version)
run(0 "${version}" "^$" -v)
# With Qt's options listed; Qt may warn about the environment on stderr.
run(0 "${help}.*  --platform <" "" --help-all)
run(0 "${version}" "^$" -platform offscreen -style fusion --version)
run(0 "${version}" "^$" -style=fusion -reverse --version)

set(try "\nTry 'ldm-bench --help' for more information\\.\n$")
run(2 "^$" "^ldm-bench: Unknown option 'bogus'\\.${try}" --bogus)
run(2 "^$" "^ldm-bench: Unknown option 'bogus'\\.${try}" -platform offscreen --bogus)
run(2 "^$" "^ldm-bench: unexpected argument 'extra'${try}" extra)
run(2 "^$" "^ldm-bench: unexpected argument 'extra'${try}" --reconnect extra --port /dev/null)
run(2 "^$" "^ldm-bench: Missing value after '--log'\\.${try}" --log)
run(2 "^$" "^ldm-bench: Missing value after '-platform'\\.${try}" -platform)
run(2 "^$" "^ldm-bench: --port: the path is empty${try}" --port=)
run(2 "^$" "^ldm-bench: cannot open the log file `[^`]*/no-such-folder/run\\.log`: [^\n]+\n$"
    --log ${CMAKE_CURRENT_BINARY_DIR}/no-such-folder/run.log)
run(2 "^$" "^ldm-bench: cannot record to `[^`]*/no-such-folder/run\\.csv`: [^\n]+\n$"
    --record ${CMAKE_CURRENT_BINARY_DIR}/no-such-folder/run.csv)
run(2 "^$" "^ldm-bench: cannot record to `[^`]*`: [^\n]+\n$" --record ${CMAKE_CURRENT_BINARY_DIR})
# A file that holds something other than a recording is not appended to.
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/no_display-notes.txt "shopping list\nmilk\n")
run(2 "^$" "^ldm-bench: cannot record to `[^`]*/no_display-notes\\.txt`: not a recording: its first line is not the header \"time,elapsed_s,\\.\\.\\.\", and only a recording is appended to\n$"
    --record ${CMAKE_CURRENT_BINARY_DIR}/no_display-notes.txt)
file(READ ${CMAKE_CURRENT_BINARY_DIR}/no_display-notes.txt notes)
if(NOT notes STREQUAL "shopping list\nmilk\n")
  string(APPEND failures "--record changed a file it refused\n")
endif()
file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/no_display-notes.txt)
# Checked before the log file is made.
run(2 "^$" "^ldm-bench: cannot record to `[^`]*/no-such-folder/run\\.csv`: [^\n]+\n$"
    --log ${CMAKE_CURRENT_BINARY_DIR}/no_display-unmade.log --record ${CMAKE_CURRENT_BINARY_DIR}/no-such-folder/run.csv)
if(EXISTS ${CMAKE_CURRENT_BINARY_DIR}/no_display-unmade.log)
  string(APPEND failures "a log file was made before --record was refused\n")
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/no_display-unmade.log)
endif()

if(failures)
  message(FATAL_ERROR "no_display:\n${failures}")
endif()
