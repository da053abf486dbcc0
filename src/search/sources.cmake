# Files of src/search and their unit tests.
set(SEARCH_SOURCES
  src/search/tt.cpp
  src/search/binding.cpp
  src/search/see.cpp
  src/search/history.cpp
  src/search/movepicker.cpp
  src/search/thread.cpp
)
set(SEARCH_TESTS
  tests/unit/tt_test.cpp
  tests/unit/binding_test.cpp
  tests/unit/see_test.cpp
)
