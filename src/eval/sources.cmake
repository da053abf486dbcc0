# Files of src/eval and their unit tests.
set(EVAL_SOURCES
  src/eval/evaluate.cpp
  src/eval/pawns.cpp
  src/eval/pieces.cpp
  src/eval/king.cpp
  src/eval/passed.cpp
  src/eval/threats.cpp
  src/eval/space.cpp
  src/eval/closedness.cpp
  src/eval/scaling.cpp
  src/eval/nnue.cpp
  src/eval/nnue_file.cpp
)
set(EVAL_TESTS
  tests/unit/eval_test.cpp
  tests/unit/nnue_test.cpp
)

# The network built into the program (the EvalFile default): the assembler includes the file.
set(CORVANE_INTERNAL_NETWORK ${PROJECT_SOURCE_DIR}/nets/corvane-f095c3e3.cvnn)
set_source_files_properties(src/eval/nnue_file.cpp tests/unit/nnue_test.cpp PROPERTIES
  OBJECT_DEPENDS ${CORVANE_INTERNAL_NETWORK}
  COMPILE_DEFINITIONS "CORVANE_INTERNAL_NETWORK=\"${CORVANE_INTERNAL_NETWORK}\"")
