# Front end: command loop, options, go, bench, position/perft/print.
set(FRONTEND_SOURCES
)
set(FRONTEND_TESTS
)
