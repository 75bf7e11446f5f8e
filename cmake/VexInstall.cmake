# What cmake --install puts where, and the packages made from it.
#
#   lib/libvex.so.2.0.1 (SONAME libvex.so.2, with the libvex.so.2 and
#   libvex.so links), lib/libkivservices.so beside it (the system loads it
#   by that name from its own directory), include/vex/, bin/vexctl, its man
#   page and bash completion, lib/cmake/vex/ (find_package(vex) gives
#   vex::vex) and lib/pkgconfig/vex.pc.
# Windows has its own layout and package: cmake/VexInstallWindows.cmake.
if(WIN32)
  include(${PROJECT_SOURCE_DIR}/cmake/VexInstallWindows.cmake)
  return()
endif()
include(CMakePackageConfigHelpers)

install(TARGETS vex EXPORT vexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kivservices
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vex/vex.h ${PROJECT_SOURCE_DIR}/include/vex/entry_points.h
              ${PROJECT_SOURCE_DIR}/include/vex/export.h
              ${PROJECT_SOURCE_DIR}/include/vex/status.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vex)

set(vex_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vex)
install(EXPORT vexTargets NAMESPACE vex:: FILE vexTargets.cmake DESTINATION ${vex_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vexConfig.cmake INSTALL_DESTINATION ${vex_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vexConfig.cmake ${PROJECT_BINARY_DIR}/vexConfigVersion.cmake
  DESTINATION ${vex_cmake_dir})

# pkg-config finds the installed tree from the file's own place, so the
# package may be moved or installed under any prefix.
file(RELATIVE_PATH vex_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" vex_pc_to_prefix "${vex_pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vex.pc.in ${PROJECT_BINARY_DIR}/vex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Debian packages are built from these rules by debian/ (./build.sh deb),
# split into runtime, development and tool packages, rather than by cpack.
