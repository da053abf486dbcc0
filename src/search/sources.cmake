# Files of src/search and their unit tests.
set(SEARCH_SOURCES
  src/search/tt.cpp
)
set(SEARCH_TESTS
  tests/unit/tt_test.cpp
)
