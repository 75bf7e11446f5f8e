# Helpers shared by every folder's CMakeLists.txt.

# DLLs are named as Windows names them: vex.dll, kivservices.dll, never
# libvex.dll; the loaders look for those names.
if(WIN32)
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
endif()

# vex_add_component(NAME SOURCES src... [LIBS lib...] [PRIVATE_LIBS lib...])
# One static library per folder of src/, named vex_<NAME>, that carries its
# own include directories and links the layers and libraries its code uses
# (LIBS, passed on to whoever links it; PRIVATE_LIBS, needed by its code
# alone). Code is compiled with hidden visibility: only what an export list
# names leaves a shared library.
function(vex_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(vex_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vex_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  set_target_properties(vex_${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(vex_${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# vex_export_list(TARGET MAP file DEF file [ELF_OPTIONS option...])
# The names a shared library exports: on ELF the linker script MAP (a
# version script, and the second names of functions), on Windows the module
# definition file DEF. ELF_OPTIONS are further linker options of the ELF
# build.
function(vex_export_list target)
  cmake_parse_arguments(ARG "" "MAP;DEF" "ELF_OPTIONS" ${ARGN})
  if(WIN32)
    set(list ${ARG_DEF})
  else()
    set(list ${ARG_MAP})
    target_link_options(${target} PRIVATE "LINKER:${ARG_MAP}" "LINKER:--no-undefined" ${ARG_ELF_OPTIONS})
  endif()
  # A source of the library: a .def file is the export list of a Windows link.
  target_sources(${target} PRIVATE ${list})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list})
endfunction()

# vex_add_test(NAME [POSIX_ONLY] [SOURCES src...] [POSIX_SOURCES src...] [LIBS lib...]
#              [LABELS label...] [TIMEOUT seconds] [RERUN])
# A GoogleTest executable whose every test runs in a fresh process with
# fresh TMPDIR, TEMP, KIV_PCD_DIR and VEX_COMMON_APPDATA (see tests/support).
#
# Tests that exist for POSIX only (forking, links, FIFOs, setuid, resource
# limits, access control lists) are marked: the files
# of POSIX_SOURCES, or the whole executable with POSIX_ONLY. They are built
# on POSIX alone, and their test files (the names holding "test" or
# "fixture", listed with any helper header they include) are the only ones
# outside src/platform that may include an operating-system header (see
# cmake/check-os-headers.sh).
#
# RERUN runs every test a second time ("rerun." before its name) with
# RunInChild's children made without fork, as where there is none (there,
# the one run is that form already).
function(vex_add_test name)
  cmake_parse_arguments(ARG "POSIX_ONLY;RERUN" "TIMEOUT" "SOURCES;POSIX_SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(posix ${ARG_POSIX_SOURCES})
  set(sources ${ARG_SOURCES})
  if(ARG_POSIX_ONLY)
    list(APPEND posix ${ARG_SOURCES})
    set(sources "")
  endif()
  foreach(source ${posix})
    get_filename_component(file ${source} NAME)
    if(file MATCHES "test|fixture")
      get_filename_component(source ${source} ABSOLUTE)
      set_property(GLOBAL APPEND PROPERTY VEX_POSIX_TEST_SOURCES ${source})
    endif()
  endforeach()
  if(WIN32)
    if(NOT sources)
      return()
    endif()
  else()
    list(APPEND sources ${posix})
  endif()
  add_executable(${name} ${sources})
  if(WIN32)
    # Apart from the DLLs, as the POSIX tests are from lib/: a test's own
    # directory holds no service library.
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  endif()
  target_link_libraries(${name} PRIVATE vex_test_main ${ARG_LIBS})
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT ${ARG_TIMEOUT})
  if(ARG_RERUN AND NOT WIN32)
    gtest_discover_tests(${name} TEST_PREFIX "rerun." DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${labels};rerun" TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT VEX_TEST_CHILD_MODE=rerun)
  endif()
endfunction()

# vex_test_path(VAR PATH)
# A path of the build machine as the test programs name it. A cross build
# for Windows runs them under Wine, which shows the build machine's root as
# drive Z:.
function(vex_test_path var path)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(path "Z:${path}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

# vex_add_maker_definitions(TARGET...)
# The maker written into every tag, VEX_MAKER_NAME and VEX_MAKER_WEB, as C
# string literals, for the code that writes tags and the tests that read them.
function(vex_add_maker_definitions)
  foreach(target ${ARGN})
    foreach(setting VEX_MAKER_NAME VEX_MAKER_WEB)
      string(REPLACE "\\" "\\\\" escaped "${${setting}}")
      string(REPLACE "\"" "\\\"" escaped "${escaped}")
      target_compile_definitions(${target} PRIVATE "${setting}=\"${escaped}\"")
    endforeach()
  endforeach()
endfunction()
