# Runs zelmeter (through the emulator in the cross build) on one file and
# checks its exit code and what it printed.
#   -DEMULATOR=... -DEXE=... -DFILE=... -DEXPECT_RC=n -DEXPECT_OUT=regex -DEXPECT_ERR=regex
execute_process(COMMAND ${EMULATOR} ${EXE} ${FILE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL EXPECT_RC)
  message(FATAL_ERROR "zelmeter ${FILE}: exit code ${rc}, expected ${EXPECT_RC}\nstdout: ${out}\nstderr: ${err}")
endif()
if(DEFINED EXPECT_OUT AND NOT out MATCHES "${EXPECT_OUT}")
  message(FATAL_ERROR "zelmeter ${FILE}: stdout does not match ${EXPECT_OUT}\nstdout: ${out}")
endif()
if(DEFINED EXPECT_ERR AND NOT err MATCHES "${EXPECT_ERR}")
  message(FATAL_ERROR "zelmeter ${FILE}: stderr does not match ${EXPECT_ERR}\nstderr: ${err}")
endif()
message(STATUS "zelmeter ${FILE}: exit ${rc} as expected")
