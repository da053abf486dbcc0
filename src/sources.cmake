# Front end: command loop, options, go, bench, position/perft/print, and the output writer.
set(FRONTEND_SOURCES
  src/output.cpp
)
set(FRONTEND_TESTS
)
