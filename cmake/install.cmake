# cmake --install: library, header, executable, CMake package and pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS zorvik EXPORT zorvikTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS zorvik_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT zorvikTargets
  NAMESPACE zorvik::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorvik)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/zorvikConfig.cmake.in
  ${PROJECT_BINARY_DIR}/zorvikConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorvik)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/zorvikConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/zorvikConfig.cmake
  ${PROJECT_BINARY_DIR}/zorvikConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zorvik)

# The .pc file finds the prefix from its own place, so that an install with
# `cmake --install --prefix` elsewhere stays usable.
file(RELATIVE_PATH zorvik_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" zorvik_pc_to_prefix "${zorvik_pc_to_prefix}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/zorvik.pc.in ${PROJECT_BINARY_DIR}/zorvik.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zorvik.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The version macros beside zorvik.h, which includes them.
install(FILES ${zorvik_generated_include_dir}/zorvik_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The manual page, with the project's version, and the licence.
configure_file(${PROJECT_SOURCE_DIR}/driver/zorvik.1.in ${PROJECT_BINARY_DIR}/zorvik.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zorvik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
