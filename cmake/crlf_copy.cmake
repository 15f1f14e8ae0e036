# cartdump_crlf_copy: the Windows ZIP's text files with CRLF line ends (cmake/docs.cmake, api/).
include_guard(GLOBAL)

# Writes a copy of SOURCE with CRLF line ends to the build tree's docs-crlf/NAME, at configure time
# (CMake configures again when SOURCE changes), and sets VAR to its path.
function(cartdump_crlf_copy source name var)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  set(copy ${CMAKE_BINARY_DIR}/docs-crlf/${name})
  file(WRITE ${copy} "${text}")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  set(${var} ${copy} PARENT_SCOPE)
endfunction()
