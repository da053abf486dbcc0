# Files of src/movegen and their unit tests.
set(MOVEGEN_SOURCES
)
set(MOVEGEN_TESTS
)
