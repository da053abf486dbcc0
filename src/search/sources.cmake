# Files of src/search and their unit tests.
set(SEARCH_SOURCES
)
set(SEARCH_TESTS
)
