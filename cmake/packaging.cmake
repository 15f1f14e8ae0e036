# Installation and packages.
#
# cmake --install puts n64dump, testrom and (where libfuse3 is there to build it) cartsim in bin/,
# the README, the licence and the manual in share/doc/cartdump, the man pages, the bash completion
# (cmake/docs.cmake), and on Linux the reader's udev rule
# (packaging/70-cartdump.rules) in lib/udev/rules.d; and the library for programmers
# (api/CMakeLists.txt): the shared and static libraries, the header, cartdump.pc, the CMake package,
# the examples and the Python module. The Windows build installs flat, programs, texts and
# cartdump.dll side by side, with include/ and lib/ beside them, as its ZIP holds them.
#
# Each file belongs to one component, and on Debian each component is a package of its own (cpack -G
# DEB), as Debian splits a library:
#   programs     cartdump           the programs, the udev rule, the README, the manual, the man
#                                   pages, the bash completion and the licence
#   runtime      libcartdump0       the shared library libcartdump.so.0
#   development  libcartdump-dev    the header, the libcartdump.so link, libcartdump.a, cartdump.pc,
#                                   the CMake package, the C example, docs/library.md, cartdump.3
#   python       python3-cartdump   the module cartdump (ctypes over libcartdump0) and its example
# dpkg-shlibdeps reads the dependencies off the programs and the library (the hidapi hidraw library,
# libfuse3, libgcrypt, the C and C++ runtimes); libcartdump0 carries a shlibs file and runs ldconfig;
# libcartdump-dev and python3-cartdump depend on libcartdump0 of the same version. The MinGW cross
# build makes one ZIP of everything (cpack -G ZIP). The packages carry the version the build stamped
# (cmake/version.cmake), read by cpack when it packages (cmake/cpack_version.cmake).
if(WIN32)
  set(CARTDUMP_INSTALL_BIN .)
else()
  include(GNUInstallDirs)
  set(CARTDUMP_INSTALL_BIN ${CMAKE_INSTALL_BINDIR})
endif()

install(TARGETS n64dump testrom RUNTIME DESTINATION ${CARTDUMP_INSTALL_BIN} COMPONENT programs)
if(TARGET cartsim)
  install(TARGETS cartsim RUNTIME DESTINATION ${CARTDUMP_INSTALL_BIN} COMPONENT programs)
endif()
# The README, the licence, the manual, the man pages and the bash completion (cmake/docs.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/docs.cmake)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/70-cartdump.rules DESTINATION lib/udev/rules.d COMPONENT programs)
endif()

# What Debian wants in every package's share/doc/<package>/: the copyright file (the licence in
# Debian's machine-readable form) and the changelog, compressed with gzip -9n; and the lintian
# overrides, each with its reason (packaging/lintian/).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CARTDUMP_GZIP)
  set(debian_changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
  add_custom_command(OUTPUT ${debian_changelog}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
                     COMMAND sh -c "'${CARTDUMP_GZIP}' -9nc '${PROJECT_SOURCE_DIR}/packaging/debian/changelog' > '${debian_changelog}'"
                     DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                     COMMENT "Compressing the Debian changelog"
                     VERBATIM)
  add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog})
  foreach(pair programs:cartdump runtime:libcartdump0 development:libcartdump-dev python:python3-cartdump)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 component)
    list(GET pair 1 package)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${debian_changelog}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
    if(EXISTS ${PROJECT_SOURCE_DIR}/packaging/lintian/${package})
      install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian/${package}
              DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${component})
    endif()
  endforeach()
endif()

set(CPACK_PACKAGE_NAME cartdump)
set(CPACK_PACKAGE_VENDOR "the cartdump developers")
# Debian's Maintainer field: a name and an address. The default address is a placeholder that
# delivers nowhere (.invalid); who publishes the packages sets their own.
set(CARTDUMP_PACKAGE_MAINTAINER "the cartdump developers <cartdump@packages.invalid>" CACHE STRING
    "The Debian packages' Maintainer: name <address>")
set(CPACK_PACKAGE_CONTACT "${CARTDUMP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dumps Nintendo 64 cartridges through a USB cartridge reader")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs runtime development python)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# libcartdump-dev and python3-cartdump depend on libcartdump0 of their own version, which
# cmake/cpack_version.cmake adds to these when it knows the version.
set(CPACK_CARTDUMP_DEVELOPMENT_DEPENDS "libhidapi-dev, libgcrypt20-dev")
set(CPACK_CARTDUMP_PYTHON_DEPENDS "python3")

# The programs.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME cartdump)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "mupen64plus-data, python3-cartdump")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
# The descriptions: the summary, then the long description. (The summary above is the ZIP's.)
string(JOIN "\n" CPACK_DEBIAN_PROGRAMS_DESCRIPTION
  "Dumps Nintendo 64 cartridges through a USB cartridge reader"
  "n64dump finds the reader (as a HID device or as its removable drive),"
  "reads the cartridge's ROM to a file and reports on the image: header,"
  "boot-code checksum, hashes and what the cartridge catalogue knows of it."
  "With the device model cartsim and the test cartridge writer testrom. A"
  "udev rule gives the logged-in user the reader's HID interface.")

# The shared library.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libcartdump0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# dpkg's ldconfig trigger updates the library cache; the postinst and postrm given here keep cpack
# from writing its own ldconfig calls into them.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/libcartdump0/triggers
    ${PROJECT_SOURCE_DIR}/packaging/debian/libcartdump0/postinst ${PROJECT_SOURCE_DIR}/packaging/debian/libcartdump0/postrm)
# (The shlibs file goes into the packages that hold a shared library: libcartdump0 alone.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
string(JOIN "\n" CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Command library of the USB cartridge reader"
  "The C library under n64dump: discovery of the reader, its drive file and"
  "HID links, its service commands, the cartridge command groups (N64 and"
  "six others) with their payload scrambling, flash identification, and the"
  "N64 image functions (byte orders, header, boot-code checksum, hashes,"
  "catalogue).")

# The library for building against it.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libcartdump-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(JOIN "\n" CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "Command library of the USB cartridge reader: development files"
  "The header cartdump/cartdump.h, the shared library's link and the static"
  "library, cartdump.pc for pkg-config, the CMake package"
  "(find_package(cartdump), target cartdump::cartdump) and a C example.")

# The Python module.
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-cartdump)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
string(JOIN "\n" CPACK_DEBIAN_PYTHON_DESCRIPTION
  "Command library of the USB cartridge reader: Python module"
  "import cartdump: the library's operations from Python 3 over ctypes,"
  "bytes in and out, errors as exceptions; cartdump.rom for the N64 image"
  "functions.")

# Read by cpack, with the version file the build writes.
set(CPACK_CARTDUMP_VERSION_FILE ${CARTDUMP_VERSION_DIR}/cartdump_version.txt)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_version.cmake)

include(CPack)
