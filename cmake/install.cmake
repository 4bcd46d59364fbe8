# What `cmake --install` puts where, the CMake package and the pkg-config file for hosts, and
# the Debian package (`cpack -G DEB` in the build folder).
include(CMakePackageConfigHelpers)

install(TARGETS autotallix EXPORT autotallixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/autotallix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/autotallix)
install(EXPORT autotallixTargets NAMESPACE autotallix:: DESTINATION ${_cmake_dir})
configure_package_config_file(cmake/autotallixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/autotallixConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/autotallixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/autotallixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/autotallixConfigVersion.cmake DESTINATION ${_cmake_dir})

# pkg-config: the prefix the install goes to (also one given to `cmake --install --prefix`),
# and the folders as GNUInstallDirs gives them (lib/x86_64-linux-gnu for a /usr install).
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    # (escaped twice: the value passes through the install script)
    set(PC_${_dir} "\\\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
install(CODE "
  set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(PC_LIBDIR \"${PC_LIBDIR}\")
  set(PC_INCLUDEDIR \"${PC_INCLUDEDIR}\")
  set(PROJECT_VERSION ${PROJECT_VERSION})
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/autotallix.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/pc/autotallix.pc\" @ONLY)
  file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/pc/autotallix.pc\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")")

# The Python module, which finds the library from its own folder.
set(AUTOTALLIX_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Folder under the prefix for the Python module (Debian's python3 reads lib/python3/dist-packages)")
file(RELATIVE_PATH PY_LIBRARY_FROM_MODULE ${CMAKE_INSTALL_PREFIX}/${AUTOTALLIX_PYTHON_INSTALL_DIR}/autotallix
  ${CMAKE_INSTALL_FULL_LIBDIR})
configure_file(python/autotallix/_where.py.in ${CMAKE_CURRENT_BINARY_DIR}/python/autotallix/_where.py @ONLY)
install(FILES python/autotallix/__init__.py ${CMAKE_CURRENT_BINARY_DIR}/python/autotallix/_where.py
  DESTINATION ${AUTOTALLIX_PYTHON_INSTALL_DIR}/autotallix)

# Man page and bash completion of the command line.
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/autotallix.1.gz
  COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/app/autotallix.1 > ${CMAKE_CURRENT_BINARY_DIR}/autotallix.1.gz
  DEPENDS app/autotallix.1 VERBATIM)
add_custom_target(autotallix_man ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/autotallix.1.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/autotallix.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES app/autotallix.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME autotallix)

# The Debian package: library, headers, CMake and pkg-config files, CLI, Qt and text
# recognition modules, Python module, man page and completion. Library dependencies come from
# dpkg-shlibdeps (Tesseract's through the text recognition module); the package installs at the
# configured prefix (configure with -DCMAKE_INSTALL_PREFIX=/usr for a system package).
set(CPACK_PACKAGE_NAME autotallix)
set(CPACK_PACKAGE_VENDOR "AutoTallix")
set(CPACK_PACKAGE_CONTACT "AutoTallix maintainers <maintainers@autotallix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Silent scanning to multi-page TIFF and PDF, with filing into a document library")
set(CPACK_PACKAGE_DESCRIPTION "A scanning component a host application loads and calls: a silent scan
with saved parameters from a SANE scanner, the pages in one multi-page TIFF, the TIFF turned
into a PDF with an optional header stamp, optional filing into a document-library database,
and a Qt setup dialog. Includes the library, its C and C++ headers, the autotallix command
line and a Python module.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Arial and Helvetica resolve to Liberation Sans for the stamp; the test back end is in libsane1.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "sane-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3, odbc-postgresql, libsqliteodbc")
set(CPACK_GENERATOR DEB)
include(CPack)
