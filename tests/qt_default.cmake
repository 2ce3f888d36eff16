# Configures the project without LDM_QT_MAJOR in a scratch tree and checks the
# major it chose against the rule the README states: Qt 6 when every module
# the tool needs is installed for it, Qt 5.15 otherwise.
#   cmake -DSOURCE=... -DSCRATCH=... -DREADME=... -DGENERATOR=... -P qt_default.cmake
foreach(var SOURCE SCRATCH README GENERATOR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "qt_default.cmake: ${var} not set")
  endif()
endforeach()

file(READ "${README}" readme)
string(REGEX REPLACE "[ \n]+" " " readme "${readme}")
set(rule "takes Qt 6 when all the Qt modules it needs are installed for it, and Qt 5.15 otherwise")
string(FIND "${readme}" "${rule}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "README.md no longer says that the build ${rule}")
endif()

function(configure dir result)
  file(REMOVE_RECURSE "${dir}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${dir}" -G "${GENERATOR}"
            -DLDM_BUILD_TESTS=OFF -DLDM_BUILD_BENCHMARKS=OFF ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${result} ${rc} PARENT_SCOPE)
  set(${result}_log "${out}${err}" PARENT_SCOPE)
endfunction()

# What is installed: a forced Qt 6 configure succeeds only with all of it.
configure("${SCRATCH}/forced6" qt6_rc -DLDM_QT_MAJOR=6)
if(qt6_rc EQUAL 0)
  set(expected 6)
else()
  set(expected 5)
endif()

configure("${SCRATCH}/automatic" auto_rc)
if(NOT auto_rc EQUAL 0)
  message(FATAL_ERROR "configuring without LDM_QT_MAJOR failed:\n${auto_rc_log}")
endif()
file(STRINGS "${SCRATCH}/automatic/CMakeCache.txt" chosen REGEX "^LDM_QT_MAJOR:")
string(REGEX REPLACE "^[^=]*=" "" chosen "${chosen}")
file(REMOVE_RECURSE "${SCRATCH}")
if(NOT chosen STREQUAL expected)
  message(FATAL_ERROR "without LDM_QT_MAJOR the build chose Qt ${chosen}; the rule asks for Qt ${expected}")
endif()
message(STATUS "without LDM_QT_MAJOR: Qt ${chosen}, as the rule asks")
