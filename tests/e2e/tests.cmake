# End-to-end tests drive every built program over pipes: one ctest entry per script, which runs
# its cases against all the programs built in this tree. A script exits 77 when it could run
# nothing here (no shared data, say), which ctest shows as skipped rather than passed.
function(corvane_add_e2e name script)
  set(paths "")
  foreach(program IN LISTS CORVANE_PROGRAMS)
    list(APPEND paths $<TARGET_FILE:${program}>)
  endforeach()
  add_test(NAME e2e-${name}
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/${script} ${paths})
  set_tests_properties(e2e-${name} PROPERTIES
    ENVIRONMENT "CORVANE_SHARED=${PROJECT_SOURCE_DIR}/../shared;PYTHONDONTWRITEBYTECODE=1"
    SKIP_RETURN_CODE 77)
endfunction()

# Each area registers its scripts below.
corvane_add_e2e(harness harness_test.py)
corvane_add_e2e(uci uci_test.py)
corvane_add_e2e(perft perft_test.py)
corvane_add_e2e(tablebase tablebase_test.py)
corvane_add_e2e(go go_test.py)
corvane_add_e2e(bench bench_test.py)
corvane_add_e2e(eval eval_test.py)
corvane_add_e2e(fuzz fuzz_test.py)
corvane_add_e2e(datagen datagen_test.py)
corvane_add_e2e(skill skill_test.py)
corvane_add_e2e(nnue nnue_test.py)
corvane_add_e2e(match match_test.py)
corvane_add_e2e(slurm slurm_test.py)

# The tuner's smoke test plays against the tuning program, which only a tuning build has.
if(CORVANE_TUNE)
  add_test(NAME e2e-spsa
           COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/spsa_test.py $<TARGET_FILE:corvane-tune>)
  set_tests_properties(e2e-spsa PROPERTIES ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" SKIP_RETURN_CODE 77)
endif()

# One training cycle on small numbers (tools/cycle.py): the trainer, and the first program for the
# games of its self-play and its gate.
list(GET CORVANE_PROGRAMS 0 cycle_program)
add_test(NAME e2e-cycle
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/cycle_test.py
                 $<TARGET_FILE:corvane-train> $<TARGET_FILE:${cycle_program}>)
set_tests_properties(e2e-cycle PROPERTIES ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1" SKIP_RETURN_CODE 77)
