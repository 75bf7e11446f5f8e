# Configures and builds tests/consumer in BINARY against the vex tree in
# VEX_SOURCE_DIR, with GENERATOR; fails when either step does.
file(REMOVE_RECURSE ${BINARY})
execute_process(COMMAND ${CMAKE_COMMAND} -G ${GENERATOR} -S ${SOURCE} -B ${BINARY}
                        -DVEX_SOURCE_DIR=${VEX_SOURCE_DIR} ${TOOLCHAIN}
                RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the consumer project did not configure")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target app --parallel 2 RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the consumer project did not build")
endif()
