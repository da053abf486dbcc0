# Files of src/search and their unit tests.
set(SEARCH_SOURCES
  src/search/tt.cpp
  src/search/binding.cpp
  src/search/thread.cpp
)
set(SEARCH_TESTS
  tests/unit/tt_test.cpp
  tests/unit/binding_test.cpp
)
