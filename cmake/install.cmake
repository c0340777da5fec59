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

# The manual page, with the project's version and the documentation's
# folder (CMAKE_INSTALL_FULL_DOCDIR, which zorvik-mpi.1 names too).
configure_file(${PROJECT_SOURCE_DIR}/driver/zorvik.1.in ${PROJECT_BINARY_DIR}/zorvik.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zorvik.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The documentation, laid out as in the source so that its links hold.
foreach(file README.md CHANGELOG.md CONTRIBUTING.md LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/${file} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endforeach()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md")
# The pictures and the measurements the speed pages link.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/bench/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench
  FILES_MATCHING PATTERN "*.png" PATTERN "*.csv")

# Installed under another prefix than the configured one (cmake --install
# --prefix), the manual pages name the documentation where it went.
if(NOT IS_ABSOLUTE ${CMAKE_INSTALL_DOCDIR} AND NOT IS_ABSOLUTE ${CMAKE_INSTALL_MANDIR})
  set(zorvik_man_pages zorvik.1)
  if(ZORVIK_WITH_MPI)
    list(APPEND zorvik_man_pages zorvik-mpi.1)
  endif()
  install(CODE "
    foreach(page ${zorvik_man_pages})
      set(path \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1/\${page}\")
      file(READ \${path} text)
      string(REPLACE \"${CMAKE_INSTALL_FULL_DOCDIR}\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\"
        text \"\${text}\")
      file(WRITE \${path} \"\${text}\")
    endforeach()")
endif()

# Last: the loader's cache, now that every library is in place.
install(CODE "
  include(\"${CMAKE_CURRENT_LIST_DIR}/ldconfig.cmake\")
  zorvik_ldconfig(\"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")")
