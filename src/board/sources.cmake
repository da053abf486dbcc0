# Files of src/board and their unit tests. The piece-square table is listed here because the
# Board keeps psqtScore from it.
set(BOARD_SOURCES
  src/board/attacks.cpp
  src/board/magics.cpp
  src/board/masks.cpp
  src/board/board.cpp
  src/board/move.cpp
  src/eval/psqt.cpp
)
set(BOARD_TESTS
  tests/unit/board_test.cpp
)
