# Files of src/tablebase and their unit tests.
set(TABLEBASE_SOURCES
)
set(TABLEBASE_TESTS
)
