# Files of src/eval and their unit tests.
set(EVAL_SOURCES
)
set(EVAL_TESTS
)
