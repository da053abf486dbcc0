# Files of src/tablebase and their unit tests.
set(TABLEBASE_SOURCES
  src/tablebase/probe.cpp
)
set(TABLEBASE_TESTS
)
