# Files of src/common: what every layer may include (the line writer, the scores and bounds,
# the ply limit).
set(COMMON_SOURCES
  src/common/output.cpp
)
set(COMMON_TESTS
)
