# Front end: command loop, options, go, bench, position/perft/print, and the output writer.
set(FRONTEND_SOURCES
  src/output.cpp
  src/uci.cpp
  src/commands.cpp
  src/go.cpp
  src/bench.cpp
)
set(FRONTEND_TESTS
)
