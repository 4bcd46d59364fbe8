# What `cmake --install` puts where, the CMake package and the pkg-config file for hosts (also
# usable from the build tree), and the Debian packages (`cpack -G DEB` in the build folder).
# Every file belongs to a component, and each component is one package (below).
include(CMakePackageConfigHelpers)

install(TARGETS autotallix EXPORT autotallixTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/autotallix DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/autotallix)
install(EXPORT autotallixTargets NAMESPACE autotallix:: DESTINATION ${_cmake_dir} COMPONENT dev)
# The build tree as a package too: find_package(autotallix) with autotallix_DIR set to it.
export(EXPORT autotallixTargets NAMESPACE autotallix:: FILE ${CMAKE_CURRENT_BINARY_DIR}/autotallixTargets.cmake)
configure_package_config_file(cmake/autotallixConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/autotallixConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/autotallixConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/autotallixConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/autotallixConfigVersion.cmake DESTINATION ${_cmake_dir} COMPONENT dev)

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
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")" COMPONENT dev)

# The Python module, which finds the library from its own folder: installed, and in the build
# tree's python/ (PYTHONPATH=build/python), beside the build's library.
set(AUTOTALLIX_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Folder under the prefix for the Python module (Debian's python3 reads lib/python3/dist-packages)")
file(RELATIVE_PATH PY_LIBRARY_FROM_MODULE ${CMAKE_INSTALL_PREFIX}/${AUTOTALLIX_PYTHON_INSTALL_DIR}/autotallix
  ${CMAKE_INSTALL_FULL_LIBDIR})
configure_file(python/autotallix/_where.py.in ${CMAKE_CURRENT_BINARY_DIR}/python-install/_where.py @ONLY)
install(FILES python/autotallix/__init__.py ${CMAKE_CURRENT_BINARY_DIR}/python-install/_where.py
  DESTINATION ${AUTOTALLIX_PYTHON_INSTALL_DIR}/autotallix COMPONENT python)
file(RELATIVE_PATH PY_LIBRARY_FROM_MODULE ${CMAKE_CURRENT_BINARY_DIR}/python/autotallix
  ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
configure_file(python/autotallix/_where.py.in ${CMAKE_CURRENT_BINARY_DIR}/python/autotallix/_where.py @ONLY)
configure_file(python/autotallix/__init__.py ${CMAKE_CURRENT_BINARY_DIR}/python/autotallix/__init__.py COPYONLY)

# Man pages and bash completion of the command line.
find_program(GZIP gzip REQUIRED)
foreach(_page app/autotallix.1 src/library/tools/autotallix-library.1)
  get_filename_component(_name ${_page} NAME)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/man/${_name}.gz
    COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${_page} > ${CMAKE_CURRENT_BINARY_DIR}/man/${_name}.gz
    DEPENDS ${_page} VERBATIM)
  list(APPEND _man_pages ${CMAKE_CURRENT_BINARY_DIR}/man/${_name}.gz)
endforeach()
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
add_custom_target(autotallix_man ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
install(FILES app/autotallix.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME autotallix COMPONENT cli)

include(cmake/debian_packages.cmake)
