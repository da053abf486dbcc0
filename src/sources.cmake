# Front end: command loop, options, go, bench, position/perft/print.
set(FRONTEND_SOURCES
  src/uci.cpp
  src/commands.cpp
  src/go.cpp
  src/bench.cpp
)
set(FRONTEND_TESTS
  tests/unit/go_test.cpp
)
