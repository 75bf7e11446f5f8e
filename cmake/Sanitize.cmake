# VEX_SANITIZE=ON builds everything, libraries, tools and tests, with
# AddressSanitizer (and its LeakSanitizer) and UndefinedBehaviorSanitizer.
# Any report ends the process with a failure, so a test that provokes one
# fails.
option(VEX_SANITIZE "Build with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # For tests whose limits cannot hold under the sanitizers (an address
  # space limit, with AddressSanitizer's terabytes of reserved shadow).
  add_compile_definitions(VEX_SANITIZE=1)
  # GCC 12's flow analysis with the sanitizers' instrumentation reports
  # -Wmaybe-uninitialized inside <functional> as <regex> uses it, a false
  # report in library code; it is quiet in every other build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# Gives every program of the build, in dir and below, the sanitizer
# runtime's options (sanitize_options.c); called once all are defined.
function(vex_sanitize_programs dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitize_options.c)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    vex_sanitize_programs(${subdir})
  endforeach()
endfunction()
