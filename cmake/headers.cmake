# Each library's include folder is its own: ldm_public_headers() writes, for
# every header given, a forwarding header <build>/include/<target>/<folder>/
# <name> that includes the real one, and makes that folder the target's
# public include folder. Code then names the folder (#include
# "core/protocol.h"), and reaches only the headers of the targets it links.
#
#   ldm_public_headers(<target> <folder> <header>... [INTERFACE])
function(ldm_public_headers target folder)
  cmake_parse_arguments(H "INTERFACE" "" "" ${ARGN})
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(header ${H_UNPARSED_ARGUMENTS})
    get_filename_component(path ${header} ABSOLUTE)
    get_filename_component(name ${header} NAME)
    file(GENERATE OUTPUT ${root}/${folder}/${name} CONTENT "#include \"${path}\"\n")
  endforeach()
  if(H_INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
