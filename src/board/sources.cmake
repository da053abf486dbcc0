# Files of src/board and their unit tests.
set(BOARD_SOURCES
)
set(BOARD_TESTS
)
