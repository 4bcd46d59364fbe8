# The Debian packages, split as Debian splits a C and C++ library (`cpack -G DEB` in the build
# folder; scripts/package builds them as a packager does):
#   libautotallix1      the run-time library (named for its SONAME), its shlibs file and the
#                       ldconfig trigger
#   libautotallix-dev   headers, the unversioned link, the CMake package, autotallix.pc
#   python3-autotallix  the Python module
#   autotallix          the command line (and autotallix-library), its man page and completion
#   libautotallix1-qt   the setup dialog's Qt view module
#   libautotallix1-ocr  the text layer's Tesseract module
# The two modules are loaded only when a dialog or a text layer is asked for, so a server host
# installs libautotallix1 alone and pulls in neither Qt nor Tesseract. The modules, the command
# line and the Python module call the library's private interface or its build's layout, so
# each depends on the run-time package of its own version exactly. Library dependencies come
# from dpkg-shlibdeps; the packages install at the configured prefix (configure with
# -DCMAKE_INSTALL_PREFIX=/usr for system packages).
set(_debian_source ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian)
set(_debian_build ${CMAKE_CURRENT_BINARY_DIR}/debian)

set(_components runtime dev python cli ocr)
if(AUTOTALLIX_WITH_QT)
  list(APPEND _components qt)
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libautotallix1)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libautotallix-dev)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-autotallix)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME autotallix)
set(CPACK_DEBIAN_QT_PACKAGE_NAME libautotallix1-qt)
set(CPACK_DEBIAN_OCR_PACKAGE_NAME libautotallix1-ocr)

# Every package carries the copyright file and the changelog in its own documentation folder.
add_custom_command(OUTPUT ${_debian_build}/changelog.gz
  COMMAND ${GZIP} -9nc ${_debian_source}/changelog > ${_debian_build}/changelog.gz
  DEPENDS ${_debian_source}/changelog VERBATIM)
add_custom_target(autotallix_debian_changelog ALL DEPENDS ${_debian_build}/changelog.gz)
foreach(_component IN LISTS _components)
  string(TOUPPER ${_component} _upper)
  install(FILES ${_debian_source}/copyright ${_debian_build}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()

# The run-time library's shlibs file: a host linked to its public node needs this version or a
# later one of the same SONAME.
file(WRITE ${_debian_build}/shlibs "libautotallix 1 libautotallix1 (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_debian_build}/shlibs ${_debian_source}/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${_debian_source}/without_ldconfig_calls.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_PACKAGE_NAME autotallix)
set(CPACK_PACKAGE_VENDOR "AutoTallix")
set(CPACK_PACKAGE_CONTACT "AutoTallix maintainers <maintainers@autotallix.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The run-time library is not installed while its dependants are packed: dpkg-shlibdeps finds it
# in the build tree, and the dependency on it is given below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(_what "AutoTallix is a scanning component a host application loads and calls: a
silent scan with saved parameters from a SANE scanner, the pages in one
multi-page TIFF, the TIFF turned into a PDF with an optional header stamp and
text layer, optional filing into a document-library database, and a setup
dialog.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "silent scanning to multi-page TIFF and PDF - run-time library
${_what}
.
This package holds the shared library with its C and C++ interface.")
# Arial and Helvetica resolve to Liberation Sans for the stamp; the test back end is in libsane1.
# unixODBC is opened with dlopen (src/library/odbc_calls.hpp), which dpkg-shlibdeps cannot see:
# its packages are named here, as their shlibs files name them.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "fonts-liberation, libodbc2 (>= 2.3.11), libodbcinst2 (>= 2.3.11)")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS
  "libautotallix1-qt, libautotallix1-ocr, odbc-postgresql, libsqliteodbc, sane-utils")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION "silent scanning to multi-page TIFF and PDF - development files
${_what}
.
This package holds the C and C++ headers, the CMake package and the
pkg-config file for building hosts.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DEPENDS runtime)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "silent scanning to multi-page TIFF and PDF - Python 3 module
${_what}
.
This package holds the Python 3 module autotallix.")

set(CPACK_COMPONENT_CLI_DEPENDS runtime)
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "libautotallix1-qt, libautotallix1-ocr, sane-utils")
set(CPACK_COMPONENT_CLI_DESCRIPTION "silent scanning to multi-page TIFF and PDF - command line
${_what}
.
This package holds the autotallix command: scans, the setup dialog,
conversions, stamps, text layers and the settings.")

set(CPACK_COMPONENT_QT_DEPENDS runtime)
set(CPACK_COMPONENT_QT_DESCRIPTION "silent scanning to multi-page TIFF and PDF - setup dialog
${_what}
.
This package holds the Qt 6 view of the setup dialog, its message boxes and
the scanner chooser, loaded only when one of them is shown.")

set(CPACK_COMPONENT_OCR_DEPENDS runtime)
set(CPACK_DEBIAN_OCR_PACKAGE_RECOMMENDS "tesseract-ocr-eng")
set(CPACK_COMPONENT_OCR_DESCRIPTION "silent scanning to multi-page TIFF and PDF - text layer
${_what}
.
This package holds the Tesseract module that adds a searchable text layer to
scanned pages, loaded only when a text layer is asked for.")

set(CPACK_GENERATOR DEB)
include(CPack)
