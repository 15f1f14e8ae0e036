# The documentation a user reads, installed with the programs (included by cmake/packaging.cmake).
#
# Linux: the README and the manual (docs/n64dump.md, docs/cartsim.md) in share/doc/cartdump; the man
# pages of docs/man/ (n64dump.1, testrom.1, cartsim.1 where cartsim is built, in share/man/man1;
# cartdump.3, with the library's development files, in share/man/man3), compressed at build time
# with gzip -9n as Debian wants them; the bash completion of n64dump in
# share/bash-completion/completions. The library's docs/library.md is installed by api/.
#
# Windows (the ZIP): README.txt and LICENSE.txt beside the programs, and the manual in doc/
# (n64dump.txt, cartsim.txt, library.txt), copies with CRLF line ends, so that any Windows editor
# shows their lines.

include(${CMAKE_CURRENT_LIST_DIR}/crlf_copy.cmake)

if(WIN32)
  cartdump_crlf_copy(${PROJECT_SOURCE_DIR}/README.md README.txt readme_txt)
  cartdump_crlf_copy(${PROJECT_SOURCE_DIR}/LICENSE LICENSE.txt license_txt)
  install(FILES ${readme_txt} ${license_txt} DESTINATION . COMPONENT programs)
  set(manual_txt)
  foreach(page n64dump cartsim)
    cartdump_crlf_copy(${PROJECT_SOURCE_DIR}/docs/${page}.md ${page}.txt page_txt)
    list(APPEND manual_txt ${page_txt})
  endforeach()
  install(FILES ${manual_txt} DESTINATION doc COMPONENT programs)
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/docs/n64dump.md
              ${PROJECT_SOURCE_DIR}/docs/cartsim.md
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/cartdump COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/docs/completion/n64dump
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT programs)

find_program(CARTDUMP_GZIP gzip)
if(NOT CARTDUMP_GZIP)
  message(STATUS "gzip not found: the man pages are not installed")
  return()
endif()
set(man_pages n64dump.1 testrom.1)
if(TARGET cartsim)
  list(APPEND man_pages cartsim.1)
endif()
list(APPEND man_pages cartdump.3)
set(man_outputs)
foreach(page ${man_pages})
  set(source ${PROJECT_SOURCE_DIR}/docs/man/${page})
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND sh -c "'${CARTDUMP_GZIP}' -9nc '${source}' > '${output}'"
                     DEPENDS ${source}
                     COMMENT "Compressing the man page ${page}"
                     VERBATIM)
  list(APPEND man_outputs ${output})
  string(REGEX REPLACE ".*\\." "" section ${page})
  if(section STREQUAL "3")
    set(component development)
  else()
    set(component programs)
  endif()
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_outputs})
