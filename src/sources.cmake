# Front end: start-up tables, command loop, options, go, bench, datagen and its data file,
# position/perft/print.
set(FRONTEND_SOURCES
  src/init.cpp
  src/uci.cpp
  src/options.cpp
  src/commands.cpp
  src/go.cpp
  src/bench.cpp
  src/datagen.cpp
  src/datafile.cpp
  src/cmdline.cpp
  src/manpage.cpp
)
set(FRONTEND_TESTS
  tests/unit/go_test.cpp
  tests/unit/datagen_test.cpp
  tests/unit/manpage_test.cpp
  tests/unit/options_test.cpp
)
