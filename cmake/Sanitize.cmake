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
