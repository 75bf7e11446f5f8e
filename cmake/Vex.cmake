# Helpers shared by every folder's CMakeLists.txt.

# vex_add_component(NAME SOURCES src... [LIBS lib...])
# One object library per folder of src/, named vex_<NAME>. Every component
# ends up in the internal static library vexcore and in libvex.so.
function(vex_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(vex_${name} OBJECT ${ARG_SOURCES})
  target_include_directories(vex_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_compile_options(vex_${name} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
  target_compile_definitions(vex_${name} PUBLIC
    "VEX_EXPORT=__attribute__((visibility(\"default\")))")
  if(ARG_LIBS)
    target_link_libraries(vex_${name} PUBLIC ${ARG_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VEX_COMPONENTS vex_${name})
endfunction()

# vex_add_test(NAME SOURCES src... [LIBS lib...] [LABELS label...])
# A GoogleTest executable whose every test runs in a fresh process with
# fresh TMPDIR, TEMP, KIV_PCD_DIR and VEX_COMMON_APPDATA (see tests/support).
function(vex_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE vex_test_support ${ARG_LIBS})
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT 300)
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
