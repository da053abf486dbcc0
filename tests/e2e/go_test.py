"""The go command over pipes: limits, stop and ponderhit, searchmoves, MultiPV, and the exact
bestmove line, on every program given on the command line."""

import os
import re
import time

from engine import (BESTMOVE, INFO, MIDGAME, MOVE, STARTPOS, assert_legal, engines_from_argv, exact_lines_by_depth,
                    finish, is_bestmove, ranked_value, run_cases, search, shared_dir, start)


def expect_no_bestmove(engine, wait, what):
    """Lets the search run for wait seconds; it may report, but must not answer yet."""
    time.sleep(wait)
    while not engine.lines.empty():
        if is_bestmove(engine.read_line(1)):
            engine.fail(f"bestmove {what}")


def stop_answers_at_once(engine, command, position):
    began = time.monotonic()
    engine.send(command)
    _, best, ponder = finish(engine, 5)
    if time.monotonic() - began > 0.5:
        engine.fail(f"{command} took more than 0.5s to answer")
    assert_legal(engine, position, best, ponder)


def depths(infos):
    return [int(INFO.match(l).group(1)) for l in infos if INFO.match(l)]


def case_depth_limit_stops_after_that_depth(path):
    engine = start(path, "nnue")
    for depth in (1, 5, 9):
        infos, best, ponder = search(engine, MIDGAME, f"go depth {depth} wtime 10 btime 10")
        if max(depths(infos)) != depth or depths(infos)[-1] != depth:
            engine.fail(f"go depth {depth} reported depths {sorted(set(depths(infos)))}")
        assert_legal(engine, MIDGAME, best, ponder)
    engine.quit()


def case_bestmove_line_is_exact(path):
    engine = start(path, "nnue")
    # With a reply expected: "bestmove <m> ponder <m>"; without one the move is followed by a space.
    engine.send(STARTPOS)
    engine.send("go depth 6")
    line = engine.read_until(is_bestmove)[-1]
    if not re.match(rf"^bestmove {MOVE} ponder {MOVE}$", line):
        engine.fail(f"expected a ponder move: {line!r}")
    engine.send("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1")  # mate in one: no reply
    engine.send("go depth 6")
    lines = engine.read_until(is_bestmove)
    if lines[-1] != "bestmove a1a8 ":
        engine.fail(f"expected 'bestmove a1a8 ' with its trailing space: {lines[-1]!r}")
    if "score mate 1 " not in lines[-2]:
        engine.fail(f"mate in one should read 'score mate 1': {lines[-2]!r}")
    engine.quit()


def case_positions_without_a_move(path):
    engine = start(path, "nnue")
    cases = [
        ("position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "go depth 5", "info depth 0 score mate 0"),
        ("position fen 7k/8/6QK/8/8/8/8/8 b - - 0 1", "go wtime 1000 btime 1000", "info depth 0 score cp 0"),
        (STARTPOS, "go depth 5 searchmoves e2e5 a1a1", "info depth 0 score cp 0"),
    ]
    for position, go, expected in cases:
        engine.send(position)
        engine.send(go)
        lines = engine.read_until(is_bestmove, 10)
        if lines[-2:] != [expected, "bestmove 0000 "]:
            engine.fail(f"{position} / {go}: got {lines[-2:]}")
    engine.quit()


def case_movetime_returns_close_to_it(path):
    engine = start(path, "nnue")
    engine.send(MIDGAME)
    engine.sync()
    began = time.monotonic()
    engine.send("go movetime 1000")
    _, best, ponder = finish(engine, 10)
    took = time.monotonic() - began
    if not 0.95 <= took <= 1.4:
        engine.fail(f"go movetime 1000 answered after {took:.3f}s")
    assert_legal(engine, MIDGAME, best, ponder)
    engine.quit()


def case_degenerate_limits_still_answer(path):
    engine = start(path, "nnue")
    # Each of these is one depth-1 search at most: they must end by themselves, legally.
    for go in ("go", "go depth 0", "go movetime 0", "go wtime", "go depth", "go wtime -5000 btime -5000",
               "go movestogo 0 wtime 100", "go depth 3 movetime"):
        _, best, ponder = search(engine, MIDGAME, go, 10)
        assert_legal(engine, MIDGAME, best, ponder)
    engine.quit()


def case_a_tiny_clock_still_sees_a_mate_in_one(path):
    # Far less time left than MoveOverhead keeps in hand, no increment: the search still
    # completes a few plies, enough to mate, with either evaluation, and answers at once.
    engine = start(path, "nnue")
    for use_nnue in ("false", "true"):
        engine.send(f"setoption name UseNNUE value {use_nnue}")
        for go in ("go wtime 50 btime 50", "go wtime 1 btime 1", "go wtime 200 btime 200 movestogo 1"):
            engine.send("ucinewgame")
            engine.sync()  # the table's clearing is no part of the answer's time
            began = time.monotonic()
            infos, best, _ = search(engine, "position fen 6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", go)
            if best != "d1d8" or time.monotonic() - began > (3.0 if os.environ.get("CORVANE_SANITIZED") else 0.5):
                engine.fail(f"UseNNUE {use_nnue}, {go}: played {best} after {time.monotonic() - began:.2f}s")
    engine.quit()


def case_held_searches_answer_at_once(path):
    engine = start(path, "nnue")
    # go, how long it runs without answering, and the command that must end it at once. The
    # last row's budget (ideal 40 ms, hard limit 400 ms) counts from the go: a second of
    # pondering later, ponderhit finds it spent.
    for go, wait, command in (("go infinite", 1.0, "stop"),
                              ("go ponder wtime 60000 btime 60000", 0.5, "stop"),
                              ("go ponder wtime 2000 btime 2000", 1.0, "ponderhit")):
        engine.send(MIDGAME)
        engine.send(go)
        expect_no_bestmove(engine, wait, f"before {command} after {go}")
        stop_answers_at_once(engine, command, MIDGAME)
    engine.quit()


def case_infinite_holds_results_that_come_at_once(path):
    engine = start(path, "nnue")
    holds = [("position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "go infinite"),   # no legal move
             ("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1", "go infinite depth 3")]  # done at once
    data = shared_dir()
    if data and os.path.isdir(os.path.join(data, "syzygy")):
        engine.send(f"setoption name SyzygyPath value {os.path.join(data, 'syzygy')}")
        holds.append(("position fen 8/8/8/4k3/8/8/8/KQ6 w - - 0 1", "go infinite"))  # root probe
    for position, go in holds:
        engine.send(position)
        engine.send(go)
        expect_no_bestmove(engine, 0.4, f"before stop: {go} in {position}")
        engine.send("stop")
        finish(engine, 5)
    engine.quit()


def cpu_seconds(engine):
    """Processor time the engine has used so far (Linux /proc)."""
    with open(f"/proc/{engine.proc.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def case_held_ponder_result_waits_idle(path):
    engine = start(path, "nnue")
    engine.send("setoption name Threads value 3")
    # Every thread completes the last depth within milliseconds; the answer then waits for
    # ponderhit without spinning and with no search thread still at work.
    engine.send("position fen 6k1/5ppp/8/8/8/8/8/R5K1 w - - 0 1")
    engine.send("go ponder wtime 60000 btime 60000")
    time.sleep(0.5)
    used = cpu_seconds(engine)
    expect_no_bestmove(engine, 1.0, "before ponderhit")
    spent = cpu_seconds(engine) - used
    if spent > 0.3:
        engine.fail(f"{spent:.2f} s of processor time in one second of waiting for ponderhit")
    engine.send("ponderhit")
    _, best, _ = finish(engine, 5)
    if best != "a1a8":
        engine.fail(f"bestmove {best}, expected the mate a1a8")
    engine.quit()


def case_ponderhit_continues_under_the_clock(path):
    engine = start(path, "nnue")
    engine.send(MIDGAME)
    # With a long clock the search goes on after the ponderhit instead of answering at once.
    engine.send("go ponder wtime 60000 btime 60000")
    time.sleep(0.1)
    began = time.monotonic()
    engine.send("ponderhit")
    _, best, _ = finish(engine, 20)
    if time.monotonic() - began < 0.3:
        engine.fail("ponderhit with a long clock answered at once")
    engine.quit()


def case_searchmoves_restrict_the_root(path):
    engine = start(path, "nnue")
    infos, best, _ = search(engine, STARTPOS, "go depth 7 searchmoves a2a3 h2h3 a2a3")
    if best not in ("a2a3", "h2h3"):
        engine.fail(f"bestmove {best} outside the search moves")
    for line in infos:
        pv = INFO.match(line).group(12).split()
        if pv and pv[0] not in ("a2a3", "h2h3"):
            engine.fail(f"a line starts outside the search moves: {line}")
    # A capture that wins the queen is not played when it is not named.
    _, best, _ = search(engine, "position fen 4k3/8/8/3q4/4P3/8/8/4K3 w - - 0 1", "go depth 6 searchmoves e1f1")
    if best != "e1f1":
        engine.fail(f"bestmove {best}, expected the only search move e1f1")
    engine.quit()


def case_multipv_lines_are_ranked_by_score(path):
    # Every depth's report lists its lines best first, and the move played is line 1's, also
    # where a later line searched on its own scores better than the first line found.
    engine = start(path, "nnue")
    engine.send("setoption name MultiPV value 3")
    positions = [MIDGAME, STARTPOS,
                 "position fen r1bqk2r/pppp1ppp/2n2n2/2b1p3/2B1P3/3P1N2/PPP2PPP/RNBQK2R w KQkq - 1 5",
                 "position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
                 "position fen 2r3k1/pp3ppp/4p3/3pP3/1q1P4/1P3Q2/P4PPP/2R3K1 b - - 0 1",
                 "position fen 8/5pk1/6p1/3R4/5P2/r5P1/5K2/8 w - - 0 1"]
    depth = 9 if os.environ.get("CORVANE_QUICK") else 12
    for position in positions:
        infos, best, _ = search(engine, position, f"go depth {depth}", 60)
        by_depth = exact_lines_by_depth(infos)
        for d, lines in sorted(by_depth.items()):
            if [int(m.group(3)) for m in lines] != [1, 2, 3]:
                engine.fail(f"{position}, depth {d}: lines {[m.group(3) for m in lines]}")
            values = [ranked_value(m) for m in lines]
            if values != sorted(values, reverse=True):
                engine.fail(f"{position}, depth {d}: scores {values} are not best first")
        first = by_depth[depth][0].group(12).split()[0]
        if best != first:
            engine.fail(f"{position}: bestmove {best}, but line 1 of depth {depth} starts with {first}")
    engine.quit()


def case_multipv_three_lines_per_depth(path):
    engine = start(path, "nnue")
    engine.send("setoption name MultiPV value 3")
    infos, best, _ = search(engine, MIDGAME, "go depth 6")
    exact = [INFO.match(l) for l in infos if INFO.match(l) and not INFO.match(l).group(6)]
    for depth in range(1, 7):
        lines = [m for m in exact if int(m.group(1)) == depth]
        numbers = [int(m.group(3)) for m in lines]
        if numbers[-3:] != [1, 2, 3] or sorted(set(numbers)) != [1, 2, 3]:
            engine.fail(f"depth {depth}: multipv numbers {numbers}")
        firsts = {m.group(3): m.group(12).split()[0] for m in lines}
        if len(set(firsts.values())) != 3:
            engine.fail(f"depth {depth}: first moves not distinct {firsts}")
    # Two search moves leave two lines.
    infos, _, _ = search(engine, MIDGAME, "go depth 4 searchmoves d2d4 b1c3")
    if max(int(INFO.match(l).group(3)) for l in infos) != 2:
        engine.fail("MultiPV 3 with two search moves should search two lines")
    engine.quit()


def case_rapid_stop_and_ponderhit_never_hang(path):
    engine = start(path, "nnue")
    engine.send(MIDGAME)
    for _ in range(40):
        engine.send("go infinite")
        engine.send("stop")
        _, best, _ = finish(engine, 5)
        engine.send("go ponder wtime 100 btime 100")
        engine.send("ponderhit")
        finish(engine, 5)
        engine.send("go ponder wtime 60000 btime 60000")
        engine.send("stop")
        finish(engine, 5)
    assert_legal(engine, MIDGAME, best)
    # quit during a search ends the program promptly with status 0.
    engine.send("go infinite")
    time.sleep(0.2)
    engine.send("quit")
    engine.close_input()
    if engine.wait_exit(5) != 0:
        engine.fail("quit during a search did not exit 0")


def case_threads_search_and_stop(path):
    engine = start(path, "nnue")
    engine.send("setoption name Threads value 4")
    _, best, ponder = search(engine, MIDGAME, "go depth 10")
    assert_legal(engine, MIDGAME, best, ponder)
    engine.send("go infinite")
    time.sleep(0.3)
    engine.send("stop")
    finish(engine, 5)
    engine.quit()


def threads_of(engine):
    """Ids of the engine's threads (Linux /proc)."""
    return set(os.listdir(f"/proc/{engine.proc.pid}/task"))


def case_many_threads_wait_between_searches(path):
    # The helpers are started with the pool and wait between searches instead of being created
    # for each one: the same threads serve every search, a depth-1 search on far more threads
    # than processors answers at once, and waiting costs no processor time.
    engine = start(path, "nnue")
    engine.send("setoption name Threads value 256")
    engine.sync()
    waiting = threads_of(engine)
    if len(waiting) < 256:
        engine.fail(f"{len(waiting)} threads after setting Threads to 256: the helpers are not waiting")
    engine.send(MIDGAME)
    for _ in range(5):
        began = time.monotonic()
        engine.send("go depth 1")
        _, best, ponder = finish(engine, 10)
        took = time.monotonic() - began
        if took > 1.0:
            engine.fail(f"go depth 1 on 256 threads answered after {took:.3f}s")
        engine.sync()
    if waiting - threads_of(engine):
        engine.fail(f"{len(waiting - threads_of(engine))} of the waiting threads ended during the searches")
    used = cpu_seconds(engine)
    time.sleep(0.5)
    if cpu_seconds(engine) - used > 0.2:
        engine.fail(f"{cpu_seconds(engine) - used:.2f} s of processor time in half a second between searches")
    assert_legal(engine, MIDGAME, best, ponder)
    if engine.quit() != 0:
        engine.fail("quit with 256 waiting threads did not exit 0")


def case_searches_in_a_row_across_thread_changes(path):
    # Each pool serves several searches of every kind; a new Threads value replaces it between
    # them, and end of input ends the last one's threads.
    engine = start(path, "nnue")
    for threads in (3, 1, 6, 3):
        engine.send(f"setoption name Threads value {threads}")
        for go, ending in (("go depth 7", None), ("go movetime 150", None), ("go infinite", "stop"),
                           ("go ponder wtime 60000 btime 60000", "ponderhit"), ("go depth 4", None)):
            engine.send(MIDGAME)
            engine.send(go)
            if ending:
                time.sleep(0.1)
                engine.send(ending)
            infos, best, ponder = finish(engine, 20 if ending == "ponderhit" else 10)
            if go.startswith("go depth") and depths(infos)[-1] != int(go.split()[2]):
                engine.fail(f"Threads {threads}, {go}: reported depths {sorted(set(depths(infos)))}")
            assert_legal(engine, MIDGAME, best, ponder)
    engine.close_input()
    if engine.wait_exit(10) != 0:
        engine.fail("end of input with a pool of threads did not exit 0")


def case_mate_on_the_hundredth_ply_still_wins(path):
    # A checkmate given by the move that completes fifty moves without a capture or pawn move
    # ends the game as a win; only a move that does not mate is a draw.
    engine = start(path, "nnue")
    cases = [
        ("7k/8/6K1/8/8/8/8/R7 w - - 99 80", "a1a8", "mate", 1),      # mate in one, quiet rook move
        ("r7/8/8/8/8/6k1/8/7K b - - 99 80", "a8a1", "mate", 1),      # the same for Black
        ("7k/8/5K2/8/8/8/8/1R6 w - - 99 80", None, "cp", 0),         # no mate in one: drawn
    ]
    for fen, expected, kind, value in cases:
        infos, best, _ = search(engine, f"position fen {fen}", "go depth 6")
        last = INFO.match(infos[-1])
        if expected and best != expected:
            engine.fail(f"{fen}: played {best}, expected the mate {expected}")
        if last.group(4) != kind or abs(int(last.group(5)) - value) > (0 if kind == "mate" else 1):
            engine.fail(f"{fen}: reported score {last.group(4)} {last.group(5)}, expected {kind} {value}")
    engine.quit()


def last_nodes(infos):
    return int(INFO.match(infos[-1]).group(8))


def check_last_report(engine, infos, best, what):
    """The result played is the last line 1 reported: an exact line of the deepest depth that
    starts with the bestmove, followed by nothing but the rest of its depth's lines."""
    reports = [INFO.match(l) for l in infos if INFO.match(l)]
    firsts = [i for i, m in enumerate(reports) if m.group(3) == "1" and not m.group(6)]
    last = reports[firsts[-1]] if firsts else None
    if not last or last.group(12).split()[:1] != [best] or int(last.group(1)) != max(exact_lines_by_depth(infos)):
        engine.fail(f"{what}: bestmove {best} after the reports {infos[-3:]}")
    if any(m.group(6) or m.group(1) != last.group(1) for m in reports[firsts[-1] + 1:]):
        engine.fail(f"{what}: reports after the line played: {infos[-3:]}")
    return last


def case_node_limit_ends_the_search(path):
    engine = start(path, "nnue")
    # Alone, beside a deep depth limit, and beside a clock: the node limit ends each first,
    # never before the pool has searched that many nodes (the last report, printed at the
    # stop, says so) and never long after it.
    for go in ("go nodes 200000", "go depth 60 nodes 200000", "go wtime 600000 btime 600000 nodes 200000"):
        began = time.monotonic()
        infos, best, ponder = search(engine, MIDGAME, go, 30)
        check_last_report(engine, infos, best, go)
        if max(depths(infos)) < 4 or not 200000 <= last_nodes(infos) <= 202000:
            engine.fail(f"{go}: last report {infos[-1]}")
        if time.monotonic() - began > 10:
            engine.fail(f"{go} ran {time.monotonic() - began:.1f}s: the node limit did not end it")
        assert_legal(engine, MIDGAME, best, ponder)
    engine.quit()


def case_last_report_at_stop(path):
    # A search that ends inside a depth reports once more, before bestmove, what it plays, with
    # the time and nodes at the end; one that ends at a depth's end does not repeat itself.
    engine = start(path, "nnue")
    cases = [  # go, the word that ends it (after half a second) or None, MultiPV, threads
        ("go movetime 400", None, 1, 1),
        ("go movetime 400", None, 3, 1),
        ("go infinite", "stop", 1, 1),
        ("go infinite", "stop", 3, 3),
        ("go ponder wtime 60000 btime 60000", "stop", 1, 1),
        ("go wtime 3000 btime 3000", None, 1, 1),
    ]
    for go, ending, lines, threads in cases:
        what = f"{go} with MultiPV {lines}, Threads {threads}"
        engine.send(f"setoption name MultiPV value {lines}")
        engine.send(f"setoption name Threads value {threads}")
        engine.send(MIDGAME)
        engine.sync()
        engine.send(go)
        before = []
        if ending:
            before = [l for l in engine.drain(0.5) if l.startswith("info depth") and "currmove" not in l]
            engine.send(ending)
        infos, best, _ = finish(engine)
        check_last_report(engine, before + infos, best, what)
        # After a stop, the line played is reported again; under movetime it shows the time.
        if (ending and not infos) or ("movetime" in go and int(INFO.match(infos[-1]).group(7)) < 395):
            engine.fail(f"{what}: no report at the end of the search after {before[-1:]}")
        if last_nodes(before + infos) < max(last_nodes([l]) for l in before + infos):
            engine.fail(f"{what}: the last report {infos[-1]!r} does not count every node")
    engine.send("setoption name Threads value 1")
    for lines in (1, 3):
        engine.send(f"setoption name MultiPV value {lines}")
        infos, best, _ = search(engine, MIDGAME, "go depth 8")
        check_last_report(engine, infos, best, f"go depth 8 with MultiPV {lines}")
        if len(exact_lines_by_depth(infos)[8]) != lines:
            engine.fail(f"go depth 8 with MultiPV {lines} repeated a line: {infos[-4:]}")
    engine.quit()


def case_node_limit_is_reproducible_on_one_thread(path):
    # Node-limited matches rely on the same moves and counts after every ucinewgame.
    results = []
    for _ in range(2):
        engine = start(path, "nnue")
        for _ in range(2):
            engine.send("ucinewgame")
            infos, best, ponder = search(engine, MIDGAME, "go nodes 50000")
            results.append(([re.sub(r" time \d+| nps \d+", "", l) for l in infos], best, ponder))
        engine.quit()
    if any(r != results[0] for r in results):
        engine.fail(f"go nodes 50000 differed between runs: {[r[1:] for r in results]}")


def case_node_limit_repeats_after_many_games(path):
    # ucinewgame starts the table's generations again, so the games before do not count, also
    # when there are enough of them to wrap the generation (64 searches).
    engine = start(path, "nnue")
    engine.send("setoption name Hash value 2")  # a small table feels the replacement rule soon
    results = []
    for games in (0, 62):
        for game in range(games):
            engine.send("ucinewgame")
            search(engine, STARTPOS + (" moves e2e4" if game % 2 else " moves d2d4 g8f6"), "go nodes 300")
        engine.send("ucinewgame")
        infos, best, ponder = search(engine, STARTPOS, "go nodes 100000")
        results.append(([re.sub(r" time \d+| nps \d+", "", l) for l in infos], best, ponder))
    engine.quit()
    if results[0] != results[1]:
        engine.fail(f"go nodes 100000 after 62 games differed from the first: {[r[1:] for r in results]}")


def case_mate_limit_stops_on_a_proven_mate(path):
    engine = start(path, "nnue")
    cases = [  # position, mate distance, the mating first moves
        ("6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", 1, {"d1d8"}),
        ("r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1", 2, {"d5f6"}),
        ("6k1/pp4p1/2p5/2bp4/8/P5Pb/1P3rrP/2BRRN1K b - - 0 1", 2, {"g2g1"}),
        ("r5rk/5p1p/5R2/4B3/8/8/7P/7K w - - 0 1", 3, {"f6a6"}),
        ("k7/8/8/8/8/2K5/8/1Q6 w - - 0 1", 4, None),
    ]
    for fen, moves, firsts in cases:
        infos, best, _ = search(engine, f"position fen {fen}", f"go mate {moves}", 60)
        last = INFO.match(infos[-1])
        if last.group(4) != "mate" or not 0 < int(last.group(5)) <= moves:
            engine.fail(f"go mate {moves} in {fen} ended on {infos[-1]}")
        if (firsts and best not in firsts) or best != last.group(12).split()[0]:
            engine.fail(f"go mate {moves} in {fen}: bestmove {best}")
    # Being mated is no reason to stop: the depth limit ends this one.
    infos, _, _ = search(engine, "position fen k7/8/1K6/8/8/8/8/2Q5 b - - 0 1", "go mate 1 depth 8")
    if depths(infos)[-1] != 8:
        engine.fail(f"go mate 1 stopped on the other side's mate: {infos[-1]}")
    engine.quit()


def case_bad_node_and_mate_values_are_refused(path):
    engine = start(path, "nnue")
    # Each is refused with one line and the search runs as if the word were not there.
    for go, refused in (("go nodes 0", "nodes 0"), ("go nodes -5", "nodes -5"), ("go nodes", "nodes 0"),
                        ("go nodes 12abc", "nodes 12abc"), ("go mate 0", "mate 0"),
                        ("go mate -2", "mate -2"), ("go depth 3 mate", "mate 0")):
        engine.send(MIDGAME)
        engine.send(go)
        lines = engine.read_until(is_bestmove, 10)
        notes = [l for l in lines if l.startswith("info string")]
        if notes != [f"info string ignoring go {refused}: not a positive number"]:
            engine.fail(f"{go}: got {notes}")
        assert_legal(engine, MIDGAME, BESTMOVE.match(lines[-1]).group(1))
    # A count past 64 bits is no limit at all: the search runs until stop.
    engine.send(MIDGAME)
    engine.send("go nodes 99999999999999999999999")
    expect_no_bestmove(engine, 0.5, "before stop with a node limit past 64 bits")
    stop_answers_at_once(engine, "stop", MIDGAME)
    engine.send(MIDGAME)
    engine.send("go mate 99999999999")
    expect_no_bestmove(engine, 0.5, "before stop without a mate to find")
    stop_answers_at_once(engine, "stop", MIDGAME)
    engine.quit()


WDL = re.compile(r" score (cp|mate) (-?\d+) wdl (\d+) (\d+) (\d+) (lowerbound |upperbound )?time ")


def case_show_wdl_on_every_scored_line(path):
    # Per mille chances after every score: they sum to 1000, favour the side the score favours,
    # and are certain for mate scores and for a game that is over. Off again, no line has them.
    engine = start(path, "nnue")
    engine.send("setoption name UCI_ShowWDL value true")
    engine.send("setoption name MultiPV value 3")
    engine.sync()
    positions = [STARTPOS, MIDGAME, "position fen 4k3/8/8/8/8/8/3Q4/4K3 w - - 0 1",
                 "position fen 4k3/8/8/8/8/8/3Q4/4K3 b - - 0 1",
                 "position fen 7k/8/6K1/8/8/8/8/R7 w - - 0 1",  # mate in one
                 "position fen 7k/8/6K1/8/8/8/8/R7 b - - 0 1"]  # mated in one
    for position in positions:
        engine.send(position)
        engine.send("go depth 7")
        lines = engine.read_until(is_bestmove)
        scored = [l for l in lines if " score " in l]
        if not scored:
            engine.fail(f"{position}: no scored line")
        for line in scored:
            match = WDL.search(line)
            if not match:
                engine.fail(f"no wdl after the score: {line!r}")
            kind, value = match.group(1), int(match.group(2))
            win, draw, loss = (int(match.group(i)) for i in (3, 4, 5))
            sound = win + draw + loss == 1000 and (win >= loss if value > 0 else win <= loss if value < 0 else win == loss)
            if kind == "mate":
                sound = (win, draw, loss) == ((1000, 0, 0) if value > 0 else (0, 0, 1000))
            # Without its wdl part the line is the usual report.
            if not sound or not INFO.match(line.replace(f" wdl {win} {draw} {loss}", "")):
                engine.fail(f"unsound wdl: {line!r}")
    for fen, expected in [("7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", "info depth 0 score mate 0 wdl 0 0 1000"),
                          ("7k/8/6QK/8/8/8/8/8 b - - 0 1", "info depth 0 score cp 0 wdl 0 1000 0")]:
        engine.send(f"position fen {fen}")
        engine.send("go depth 3")
        lines = engine.read_until(is_bestmove)
        if lines[-2] != expected:
            engine.fail(f"{fen}: {lines[-2]!r}, expected {expected!r}")
    engine.send("setoption name UCI_ShowWDL value false")
    infos, _, _ = search(engine, STARTPOS, "go depth 4")
    if any(" wdl " in l for l in infos):
        engine.fail("wdl after the option was turned off")
    engine.quit()


# Mates in one that a shallow search (the weak levels search one or two plies) must not miss: by
# its name, the position and the mating moves. The root's moves escape every pruning test with
# the default evaluation; the hand-tuned evaluation's search keeps its own pruning.
SHALLOW_MATES = [
    ("quiet back-rank mate", "6k1/5ppp/8/8/8/8/5PPP/3R2K1 w - - 0 1", {"d1d8"}),
    ("checking capture", "r1bqkb1r/pppp1ppp/2n2n2/4p2Q/2B1P3/8/PPPP1PPP/RNB1K1NR w KQkq - 4 4", {"h5f7"}),
    # Qh7 loses the queen to the knight by the exchange test, which does not see the pin.
    ("sacrifice the exchange test dislikes", "R4nk1/5pp1/8/7Q/8/3B4/8/6K1 w - - 0 1", {"h5h7"}),
    ("under-promotion", "7b/5Ppk/7p/3B1K2/8/8/8/8 w - - 0 1", {"f7f8n"}),
    # Qa2 and most other queen moves stalemate.
    ("beside a stalemate trap", "7k/5Q2/6K1/8/8/8/8/8 w - - 0 1", {"f7f8", "f7g7", "f7h7"}),
]


def case_shallow_searches_find_mate_in_one(path):
    engine = start(path, "nnue")
    try:
        wrong = []
        for name, fen, mates in SHALLOW_MATES:
            for depth in (1, 2):
                engine.send("ucinewgame")
                infos, best, _ = search(engine, f"position fen {fen}", f"go depth {depth}")
                score = re.search(r" score (\S+ -?\d+)", infos[-1]).group(1) if infos else None
                if best not in mates or score != "mate 1":
                    wrong.append(f"{name}, depth {depth}: bestmove {best}, score {score}")
        if wrong:
            engine.fail("mates in one missed with the default evaluation:\n" + "\n".join(wrong))
        engine.quit()
    finally:
        engine.kill()


CASES = [
    case_depth_limit_stops_after_that_depth,
    case_bestmove_line_is_exact,
    case_positions_without_a_move,
    case_movetime_returns_close_to_it,
    case_degenerate_limits_still_answer,
    case_a_tiny_clock_still_sees_a_mate_in_one,
    case_held_searches_answer_at_once,
    case_infinite_holds_results_that_come_at_once,
    case_ponderhit_continues_under_the_clock,
    case_held_ponder_result_waits_idle,
    case_searchmoves_restrict_the_root,
    case_multipv_three_lines_per_depth,
    case_multipv_lines_are_ranked_by_score,
    case_rapid_stop_and_ponderhit_never_hang,
    case_threads_search_and_stop,
    case_many_threads_wait_between_searches,
    case_searches_in_a_row_across_thread_changes,
    case_mate_on_the_hundredth_ply_still_wins,
    case_node_limit_ends_the_search,
    case_last_report_at_stop,
    case_node_limit_is_reproducible_on_one_thread,
    case_node_limit_repeats_after_many_games,
    case_mate_limit_stops_on_a_proven_mate,
    case_bad_node_and_mate_values_are_refused,
    case_show_wdl_on_every_scored_line,
    case_shallow_searches_find_mate_in_one,
]

if __name__ == "__main__":
    run_cases(CASES, engines_from_argv())
