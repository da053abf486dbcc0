# Files of src/movegen and their unit tests.
set(MOVEGEN_SOURCES
  src/movegen/movegen.cpp
  src/movegen/pseudolegal.cpp
)
set(MOVEGEN_TESTS
  tests/unit/movegen_test.cpp
)
