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
)
set(EVAL_TESTS
  tests/unit/eval_test.cpp
)
