# The fixed workload of the profile-guided build, run by cmake -P with the instrumented
# PROGRAM: bench at its default depth with each evaluation, then perft from the start position and from a position
# with castling, en passant and promotions. It needs nothing beside the program. The profile
# goes to DIR/data; DIR/stamp.h is written last.

file(REMOVE_RECURSE ${DIR}/data)
file(MAKE_DIRECTORY ${DIR}/data)

# Both evaluations: a profile of the hand-tuned one alone leaves the network's code cold.
foreach(evaluation IN ITEMS hce nnue)
  set(args bench 13 1 16 ${evaluation})
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE status OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "OVERALL: +[0-9]+ nodes")
    message(FATAL_ERROR "The instrumented ${PROGRAM} failed its ${evaluation} bench (${status}):\n${out}${err}")
  endif()
endforeach()

set(perft_input ${DIR}/perft-input.txt)
file(WRITE ${perft_input}
  "position startpos\nperft 5\n"
  "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1\nperft 4\n"
  "quit\n")
execute_process(COMMAND ${PROGRAM} INPUT_FILE ${perft_input} RESULT_VARIABLE status
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out MATCHES "4865609" OR NOT out MATCHES "4085603")
  message(FATAL_ERROR "The instrumented ${PROGRAM} miscounted perft (${status}):\n${out}${err}")
endif()

# The library's files and the program's are named by the same rule; a missing one means the
# real build would not find them either.
foreach(name IN ITEMS src-search-search.cpp src-main.cpp)
  file(GLOB_RECURSE found ${DIR}/data/*${name}.gcda)
  if(NOT found)
    message(FATAL_ERROR "The instrumented ${PROGRAM} wrote no ${name}.gcda into ${DIR}/data")
  endif()
endforeach()

file(WRITE ${DIR}/stamp.h "// Marks the profile in data/ as new: the objects built with it include this file.\n")
