# `ldm-bench --help` and `--version` answer without a display: run with no
# DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, they print and exit 0.
#
# cmake -DPROGRAM=<ldm-bench> -DVERSION=<x.y.z> -P no_display.cmake

if(NOT DEFINED PROGRAM OR NOT DEFINED VERSION)
  message(FATAL_ERROR "no_display: PROGRAM and VERSION must be set")
endif()

set(failures "")
foreach(option --help --version -h -v)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
            ASAN_OPTIONS=detect_leaks=0 "${PROGRAM}" ${option}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  if(option MATCHES "^--?h")
    set(expected "^Usage: [^\n]*ldm-bench \\[options\\]\n.*  --log <file> ")
  else()
    set(expected "^ldm-bench ${VERSION}\n$")
  endif()
  if(NOT rc EQUAL 0)
    string(APPEND failures "ldm-bench ${option} without a display: exit ${rc}\n${err}\n")
  elseif(NOT out MATCHES "${expected}")
    string(APPEND failures "ldm-bench ${option} without a display printed:\n${out}\n")
  elseif(NOT err STREQUAL "")
    string(APPEND failures "ldm-bench ${option} without a display wrote to stderr:\n${err}\n")
  else()
    message(STATUS "ldm-bench ${option} answers without a display")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "no_display:\n${failures}")
endif()
