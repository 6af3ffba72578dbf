# One timed fuzzer run for ctest:
#   cmake -DFUZZER=binary -DSECONDS=n -DWORK=folder -P RunFuzzer.cmake SEED_FOLDER...
# New inputs go to a fresh WORK/corpus; the seed folders are only read. On a fault the end of
# the fuzzer's log is shown and WORK keeps the input that caused it.
set(seeds "")
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(DEFINED first_seed AND i GREATER_EQUAL first_seed)
    list(APPEND seeds "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR first_seed "${i} + 2")  # after the script's name
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -print_final_stats=0 -artifact_prefix=${WORK}/
          ${WORK}/corpus ${seeds}
  RESULT_VARIABLE result OUTPUT_FILE ${WORK}/log ERROR_FILE ${WORK}/log)
if(NOT result EQUAL 0)
  file(READ ${WORK}/log log)
  string(LENGTH "${log}" length)
  if(length GREATER 8000)
    math(EXPR start "${length} - 8000")
    string(SUBSTRING "${log}" ${start} -1 log)
  endif()
  message(FATAL_ERROR "${log}\nthe fuzzer found a fault (${result}); inputs in ${WORK}")
endif()
file(REMOVE_RECURSE ${WORK})
