# Man pages of the three programs, made from their --help at build time by
# manpage.cmake (installed as share/man/man1/<program>.1.gz). Included at the
# end of the top-level CMakeLists.txt, once every program is defined.
find_program(LDM_HELP2MAN help2man)
if(NOT LDM_HELP2MAN)
  message(STATUS "help2man not found: man pages are not generated (Debian package help2man)")
else()
  find_program(LDM_GZIP gzip)
  set(man_dir ${PROJECT_BINARY_DIR}/man)
  set(man_pages)
  set(man_see_also ${CMAKE_CURRENT_LIST_DIR}/see-also.h2m)
  set(man_script ${CMAKE_CURRENT_LIST_DIR}/manpage.cmake)
  foreach(tool ldm-bench ldm-sim ldm-ctl)
    if(NOT TARGET ${tool})
      continue()
    endif()
    if(tool STREQUAL "ldm-bench")
      set(summary "bench tool for a laser distance measuring module on a serial port")
    elseif(tool STREQUAL "ldm-sim")
      set(summary "simulated laser distance measuring module on a pseudo-terminal")
    else()
      set(summary "drive a laser distance measuring module from the command line")
    endif()
    set(page ${man_dir}/${tool}.1)
    set(output ${page})
    if(LDM_GZIP)
      set(output ${page}.gz)
    endif()
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${LDM_HELP2MAN} -DPROGRAM=$<TARGET_FILE:${tool}> -DPAGE=${page}
              -DSUMMARY=${summary} -DINCLUDE=${man_see_also} -DGZIP=${LDM_GZIP}
              -P ${man_script}
      DEPENDS ${tool} ${man_see_also} ${man_script}
      COMMENT "Man page of ${tool}"
      VERBATIM)
    list(APPEND man_pages ${output})
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION share/man/man1 OPTIONAL)
endif()
