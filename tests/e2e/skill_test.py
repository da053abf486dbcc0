"""Weakened play over pipes: the weakest settings still answer legal moves at once under a clock
and still mate, and the default settings leave the search exactly as it was."""

import re
import time

from engine import (INFO, MIDGAME, STARTPOS, Referee, assert_legal, engines_from_argv, finish, run_cases, search,
                    start)

WEAKEST = [  # each leaves the engine at its lowest strength
    ["UCI_LimitStrength value true", "UCI_Elo value 0"],
    ["Skill Level value 0"],
]

MATES_IN_ONE = [
    "position fen rnbqkbnr/pppp1ppp/8/4p3/6P1/5P2/PPPPP2P/RNBQKBNR b KQkq - 0 2",  # missed at depth 3
    "position fen 6k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 1",
    "position fen r1bqkbnr/pppp1ppp/2n5/4p3/2B1P3/5Q2/PPPP1PPP/RNB1K1NR w KQkq - 4 4",
]
MATE_IN_TWO = "position fen 7k/8/8/8/8/8/R7/1R4K1 w - - 0 1"


def configured(path, settings):
    engine = start(path, "nnue")  # the network, as a user gets it, with its own UCI_Elo scale
    for option in settings:
        engine.send(f"setoption name {option}")
    engine.sync()
    return engine


def mates(engine, position, move):
    engine.send(f"{position} moves {move}")
    engine.send("go depth 1")
    lines, _, _ = finish(engine)
    return "info depth 0 score mate 0" in lines


def case_defaults_leave_the_search_unchanged(path):
    # Skill Level 20 with UCI_LimitStrength off is full strength, whatever UCI_Elo says.
    results = []
    for settings in ([], ["UCI_Elo value 1500", "Skill Level value 20", "UCI_LimitStrength value true",
                          "UCI_LimitStrength value false"]):
        engine = configured(path, settings)
        engine.send("ucinewgame")
        infos, best, ponder = search(engine, MIDGAME, "go depth 10")
        results.append(([re.sub(r" time \d+| nps \d+", "", l) for l in infos], best, ponder))
        engine.quit()
    if results[0] != results[1]:
        engine.fail(f"the options changed a full-strength search: {results[0][1:]} vs {results[1][1:]}\n"
                    f"{results[0][0][-1]}\n{results[1][0][-1]}")


def case_weakest_play_is_legal_and_quick(path):
    for settings in WEAKEST:
        engine = configured(path, settings)
        moves = []
        for ply in range(24):
            position = STARTPOS + (" moves " + " ".join(moves) if moves else "")
            began = time.monotonic()
            infos, best, ponder = search(engine, position, "go wtime 3000 btime 3000 winc 30 binc 30")
            if time.monotonic() - began > 1.0:
                engine.fail(f"{settings}: ply {ply} took {time.monotonic() - began:.2f}s")
            if best == "0000" and Referee(engine).moves_left(moves) == 0:
                break  # such weak play can mate or stalemate itself within a few moves
            assert_legal(engine, position, best, ponder)
            # The lines searched are reported; the move played is the first move of one of them.
            firsts = {INFO.match(l).group(12).split()[0] for l in infos if INFO.match(l)}
            if best not in firsts:
                engine.fail(f"{settings}: bestmove {best} is none of the reported lines {firsts}")
            if ply == 0 and max(int(INFO.match(l).group(3)) for l in infos) != 4:
                engine.fail(f"{settings}: expected four lines from the start position")
            moves.append(best)
        # A clock about to run out still gets its move at once.
        began = time.monotonic()
        _, best, _ = search(engine, MIDGAME, "go wtime 30 btime 30")
        if time.monotonic() - began > 0.3:
            engine.fail(f"{settings}: {time.monotonic() - began:.2f}s with 30 ms left")
        assert_legal(engine, MIDGAME, best)
        engine.quit()


def case_weakest_play_still_mates(path):
    for settings in WEAKEST:
        engine = configured(path, settings)
        for position in MATES_IN_ONE:
            for _ in range(4):
                _, best, _ = search(engine, position, "go wtime 5000 btime 5000")
                if not mates(engine, position, best):
                    engine.fail(f"{settings}: {best} does not mate in {position}")
        engine.quit()
    # A mate the capped search proves is played, though the weakening would often pick another
    # of the lines (the weakest cap is too shallow to prove this one).
    for settings in (["Skill Level value 10"], ["UCI_LimitStrength value true", "UCI_Elo value 1900"]):
        engine = configured(path, settings)
        for _ in range(4):
            # A long clock, so that the node cap and not a loaded machine ends the search.
            infos, best, _ = search(engine, MATE_IN_TWO, "go wtime 600000 btime 600000")
            found = [INFO.match(l) for l in infos if INFO.match(l) and INFO.match(l).group(3) == "1"
                     and INFO.match(l).group(4) == "mate" and int(INFO.match(l).group(5)) > 0]
            if not found:
                engine.fail(f"{settings}: the capped search found no mate in {MATE_IN_TWO}")
            if best != found[-1].group(12).split()[0]:
                engine.fail(f"{settings}: bestmove {best} is not the mating line {found[-1].group(0)}")
        engine.quit()


CASES = [
    case_defaults_leave_the_search_unchanged,
    case_weakest_play_is_legal_and_quick,
    case_weakest_play_still_mates,
]

if __name__ == "__main__":
    run_cases(CASES, engines_from_argv())
