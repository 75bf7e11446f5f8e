# Configures and builds tests/consumer in BINARY against the vex tree in
# VEX_SOURCE_DIR, with GENERATOR (and the TOOLCHAIN setting and the DEPS
# prefix of a cross build); fails when either step does.
file(REMOVE_RECURSE ${BINARY})
set(cross "")
if(DEPS)
  set(cross -DVEX_WIN32_DEPS=${DEPS})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${SOURCE} -B ${BINARY}
                        -DVEX_SOURCE_DIR=${VEX_SOURCE_DIR} ${TOOLCHAIN} ${cross}
                RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the consumer project did not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target app --parallel 2 RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the consumer project did not build")
endif()
