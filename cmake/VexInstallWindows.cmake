# What cmake --install puts where in the Windows build, and the SDK zip made
# of it (cpack -G ZIP; ./build.sh win32-sdk or win64-sdk), laid out as a
# Windows developer expects:
#
#   bin/            vex.dll, kivservices.dll (vex.dll loads it from its own
#                   folder), vexctl.exe; stripped in the zip
#   lib/            the import libraries of vex.def: libvex.dll.a for mingw,
#                   vex.lib for the Microsoft linker
#   include/vex/    the headers
#   lib/cmake/vex/  find_package(vex) gives vex::vex, the DLL with its
#                   import library
#   README.txt
include(CMakePackageConfigHelpers)

install(TARGETS vex EXPORT vexTargets RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
install(TARGETS kivservices RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vex/ DESTINATION include/vex FILES_MATCHING PATTERN "*.h")

# The linker's libvex.dll.a is a GNU archive; the Microsoft linker gets one
# made from the same export list by dlltool, with the symbol names of its own
# convention for the processor (a leading underscore on 32 bits).
set(vex_msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/vex.lib)
set(vex_def ${PROJECT_SOURCE_DIR}/src/installer/vex.def)
add_custom_command(OUTPUT ${vex_msvc_lib}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${vex_def} --dllname vex.dll --output-lib ${vex_msvc_lib}
  DEPENDS ${vex_def}
  COMMENT "Making vex.lib from vex.def"
  VERBATIM)
add_custom_target(vex_msvc_import_library ALL DEPENDS ${vex_msvc_lib})
install(FILES ${vex_msvc_lib} DESTINATION lib)

set(vex_cmake_dir lib/cmake/vex)
install(EXPORT vexTargets NAMESPACE vex:: FILE vexTargets.cmake DESTINATION ${vex_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vexConfigWindows.cmake.in
  ${PROJECT_BINARY_DIR}/vexConfig.cmake INSTALL_DESTINATION ${vex_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vexConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vexConfig.cmake ${PROJECT_BINARY_DIR}/vexConfigVersion.cmake
  DESTINATION ${vex_cmake_dir})

install(FILES ${PROJECT_SOURCE_DIR}/cmake/windows-sdk-README.txt DESTINATION . RENAME README.txt)

# cpack -G ZIP in the build directory: vex-<version>-win32.zip (or -win64),
# everything below one folder of that name.
if(PROJECT_IS_TOP_LEVEL)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_PACKAGE_NAME vex)
  set(CPACK_PACKAGE_VENDOR "${VEX_MAKER_NAME}")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  include(CPack)
endif()
