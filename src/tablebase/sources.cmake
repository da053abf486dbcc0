# Files of src/tablebase and their unit tests.
set(TABLEBASE_SOURCES
  src/tablebase/position.cpp
  src/tablebase/encoding.cpp
  src/tablebase/decoder.cpp
  src/tablebase/mapping.cpp
  src/tablebase/registry.cpp
  src/tablebase/probing.cpp
  src/tablebase/probe.cpp
)
set(TABLEBASE_TESTS
  tests/unit/tablebase_test.cpp
)
