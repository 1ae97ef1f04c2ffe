# Runs `<program> --selfcheck` with its output captured through a pipe and checks the one line
# and the exit status 0.
#   cmake -DPROGRAM=<exe> -DEXPECTED=<line> [-DEMULATOR=<wine>] -P selfcheck_test.cmake
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --selfcheck
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 100)
if(NOT status STREQUAL "0")
  message(FATAL_ERROR "--selfcheck ended with '${status}'; stderr:\n${errors}")
endif()
if(NOT output STREQUAL "${EXPECTED}\n")
  message(FATAL_ERROR "--selfcheck printed '${output}', expected '${EXPECTED}' and a line break")
endif()
message(STATUS "${output}")
