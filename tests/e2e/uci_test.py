"""The command loop over pipes: identification, options, position/print/perft and bad input."""

import os
import re
import tempfile

from engine import Engine, engines_from_argv, evaluating, run_cases

# The evaluation every search here runs with: what a GUI gets. The protocol's answers do not
# depend on it; the one test of the hand-tuned evaluation's value sets it itself.
EVALUATION = "nnue"


def open_engine(path):
    return evaluating(Engine(path), EVALUATION)

START_FEN = "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1"

OPTIONS = [
    "option name Hash type spin default 16 min 2 max 131072",
    "option name Threads type spin default 1 min 1 max 2048",
    "option name MultiPV type spin default 1 min 1 max 256",
    "option name ContemptDrawPenalty type spin default 0 min -300 max 300",
    "option name ContemptComplexity type spin default 0 min -100 max 100",
    "option name MoveOverhead type spin default 100 min 0 max 10000",
    "option name SyzygyPath type string default <empty>",
    "option name SyzygyProbeDepth type spin default 0 min 0 max 127",
    "option name Ponder type check default false",
    "option name AnalysisMode type check default false",
    "option name UCI_Chess960 type check default false",
]
# Listed after the options above, before uciok.
NEW_OPTIONS = [
    "option name Clear Hash type button",
    "option name UCI_ShowWDL type check default false",
    "option name UCI_AnalyseMode type check default false",
    "option name UCI_LimitStrength type check default false",
    "option name UCI_Elo type spin default 1350 min 1350 max 2550",
    "option name Skill Level type spin default 20 min 0 max 20",
    "option name UseNNUE type check default true",
    "option name EvalFile type string default <internal>",
    "option name Syzygy50MoveRule type check default true",
    "option name Debug Log File type string default <empty>",
]


def suffix(path):
    name = os.path.basename(path)
    if "pext" in name:
        return " (PEXT)"
    if "popcnt" in name:
        return " (POPCNT)"
    return ""


def picture(fen):
    """The print picture of a FEN's placement, built independently of the engine."""
    rows = []
    for rank_text in fen.split()[0].split("/"):
        cells = []
        for ch in rank_text:
            if ch.isdigit():
                cells += [None] * int(ch)
            else:
                cells.append(ch)
        rows.append(cells)
    border = "     |----|----|----|----|----|----|----|----|"
    out = [""]
    for i, cells in enumerate(rows):
        out.append(border)
        line = f"   {8 - i} "
        for c in cells:
            if c is None:
                line += "|    "
            elif c.isupper():
                line += f"| *{c} "
            else:
                line += f"|  {c} "
        out.append(line + "|")
    out.append(border)
    out.append("        A    B    C    D    E    F    G    H")
    out += ["", fen, ""]
    return out


def with_engine(path, body):
    engine = open_engine(path)
    try:
        body(engine)
        code = engine.quit()
        if code != 0:
            engine.fail(f"exit status {code}")
    finally:
        engine.kill()


KEY = re.compile(r"^Key: [0-9A-F]{16}$")


def printed(engine, command="print"):
    """(the picture and FEN lines, the Key line, the Checkers line) that print shows."""
    engine.send(command)
    lines = engine.read_until(lambda l: l.startswith("        A    B"))
    lines += [engine.read_line(), engine.read_line(), engine.read_line()]
    key, checkers = engine.read_line(), engine.read_line()
    if not KEY.match(key) or not checkers.startswith("Checkers:"):
        engine.fail(f"print ends {key!r}, {checkers!r}: no Key and Checkers lines")
    return lines, key, checkers


def board_fen(engine):
    return printed(engine)[0][-2]


def test_uci_reply(path):
    def body(e):
        e.send("uci")
        got = e.read_until(lambda l: l == "uciok")
        expected = [f"id name Corvane 12.50{suffix(path)}", "id author the Corvane developers",
                    *OPTIONS, *NEW_OPTIONS, "uciok"]
        if got != expected:
            e.fail(f"uci reply differs:\n{got}")
    with_engine(path, body)


def test_match_rules(path):
    # Whole-line commands do not take trailing text: such a line, like any line the loop does
    # not know, gets one line naming it. Prefix commands take it; empty lines and the protocol's
    # debug and register get no answer.
    def body(e):
        for line in ["uci ", "isready now", "ucinewgame x", "stopp", "quit please", "nonsense", "foo bar",
                     "\tgo", "Uci"]:
            e.send(line)
            got = e.read_line()
            if got != f"info string unknown command: {line}":
                e.fail(f"{line!r}: got {got!r}")
        for line in ["", "   ", "debug on", "debug off", "register later"]:
            e.send(line)
        if e.sync():
            e.fail("an empty line, debug or register got an answer")
        e.send("perft 1")
        if e.read_line() != "20":
            e.fail("perft 1 of the start position")
    with_engine(path, body)


def test_option_replies(path):
    cases = [
        ("Hash value 1", "info string set Hash to 2MB"),
        ("Hash value 3", "info string set Hash to 2MB"),
        ("Hash value 5", "info string set Hash to 4MB"),
        ("Hash value 24", "info string set Hash to 16MB"),
        ("Hash value -7", "info string set Hash to 2MB"),
        ("Hash value 16", "info string set Hash to 16MB"),
        ("Threads value 3", "info string set Threads to 3"),
        ("Threads value 0", "info string set Threads to 1"),
        ("Threads value 99999", "info string set Threads to 2048"),
        ("Threads value 1", "info string set Threads to 1"),
        ("MultiPV value 3", "info string set MultiPV to 3"),
        ("MultiPV value 1000", "info string set MultiPV to 256"),
        ("ContemptDrawPenalty value -500", "info string set ContemptDrawPenalty to -300"),
        ("ContemptComplexity value 42", "info string set ContemptComplexity to 42"),
        ("MoveOverhead value 99999999999", "info string set MoveOverhead to 10000"),
        ("SyzygyProbeDepth value 200", "info string set SyzygyProbeDepth to 127"),
        ("AnalysisMode value true", "info string set AnalysisMode to true"),
        ("AnalysisMode value false", "info string set AnalysisMode to false"),
        ("UCI_Chess960 value true", "info string set UCI_Chess960 to true"),
        ("UCI_Chess960 value false", "info string set UCI_Chess960 to false"),
        ("SyzygyPath value <empty>", "info string set SyzygyPath to <empty>"),
        ("UCI_LimitStrength value true", "info string set UCI_LimitStrength to true"),
        ("UCI_LimitStrength value false", "info string set UCI_LimitStrength to false"),
        ("UCI_Elo value 2000", "info string set UCI_Elo to 2000"),
        ("UCI_Elo value 0", "info string set UCI_Elo to 1350"),
        ("UCI_Elo value 99999999999", "info string set UCI_Elo to 2550"),
        ("Skill Level value 7", "info string set Skill Level to 7"),
        ("Skill Level value -1", "info string set Skill Level to 0"),
        ("Skill Level value 21", "info string set Skill Level to 20"),
    ]

    def body(e):
        for option, reply in cases:
            e.send(f"setoption name {option}")
            got = e.read_line()
            if got != reply:
                e.fail(f"setoption name {option}: got {got!r}, expected {reply!r}")
        # Ponder takes anything and says nothing.
        for option in ["Ponder value true", "Ponder value maybe", "ponder"]:
            e.send(f"setoption name {option}")
        if e.sync():
            e.fail("unexpected reply to a setoption of Ponder")
        # What cannot be applied is named in one line and changes nothing.
        for option, reply in REFUSED_OPTIONS:
            e.send(f"setoption name {option}")
            got = e.sync()
            if got != [reply]:
                e.fail(f"setoption name {option}: got {got}, expected {[reply]}")
    with_engine(path, body)


REFUSED_OPTIONS = [
    ("Bogus value 3", "info string unknown option: Bogus"),
    ("Foo Bar", "info string unknown option: Foo Bar"),
    ("AnalysisMode value yes", "info string AnalysisMode takes true or false, not 'yes': unchanged"),
    ("UCI_LimitStrength value 1", "info string UCI_LimitStrength takes true or false, not '1': unchanged"),
    ("Skill Level value abc", "info string Skill Level takes a whole number from 0 to 20, not 'abc': unchanged"),
    ("MultiPV value 2x", "info string MultiPV takes a whole number from 1 to 256, not '2x': unchanged"),
    ("Hash value ", "info string Hash takes a whole number from 2 to 131072, not '': unchanged"),
    ("Threads value 1.5", "info string Threads takes a whole number from 1 to 2048, not '1.5': unchanged"),
    ("Hash", "info string Hash needs a value: setoption name Hash value <value>"),
]


def test_refused_values_keep_the_value(path):
    # A spin or check value that is refused leaves the option as it was: three lines stay three.
    def body(e):
        e.send("setoption name MultiPV value 3")
        e.send("setoption name UCI_Chess960 value true")
        e.sync()
        for line in ["setoption name MultiPV value abc", "setoption name MultiPV value", "setoption name MultiPV value -",
                     "setoption name UCI_Chess960 value yes"]:
            e.send(line)
            got = e.sync()
            if len(got) != 1 or not got[0].startswith("info string MultiPV ") and "UCI_Chess960" not in got[0]:
                e.fail(f"{line!r}: {got}")
        e.send("position startpos")
        e.send("go depth 4")
        lines = e.read_until(lambda l: l.startswith("bestmove "))
        if not any(" multipv 3 " in l for l in lines) or any(" multipv 4 " in l for l in lines):
            e.fail("a refused MultiPV value changed the number of lines")
        e.send("position fen 4k3/8/8/8/8/8/8/4K2R w K - 0 1 moves e1h1")
        if board_fen(e) != "4k3/8/8/8/8/8/8/5RK1 b - - 1 1":
            e.fail("a refused UCI_Chess960 value turned Chess960 off")
    with_engine(path, body)


def test_debug_log_file(path):
    # Every line in and out from the moment the option is set, marked by direction, appended to
    # the file; a path that cannot be opened is named and the log goes on where it was.
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "uci.log")
        with open(log, "w") as f:
            f.write("kept\n")
        unopenable = os.path.join(folder, "absent", "x.log")

        def body(e):
            e.send(f"setoption name Debug Log File value {log}")
            if e.sync() != [f"info string set Debug Log File to {log}"]:
                e.fail("no reply to Debug Log File")
            e.send("position startpos moves e2e4")
            e.send("foo")
            e.send("go depth 2")
            best = e.read_until(lambda l: l.startswith("bestmove "))[-1]
            e.send(f"setoption name Debug Log File value {unopenable}")
            got = e.sync()
            if got != [f"info string Debug Log File: cannot open {unopenable}, keeping {log}"]:
                e.fail(f"an unopenable log: {got}")
            e.send("setoption name Debug Log File value <empty>")
            e.sync()
            e.send("isready")
            e.read_until(lambda l: l == "readyok")
            with open(log) as f:
                lines = f.read().splitlines()
            # The reader reads ahead of the loop, so each direction keeps its own order.
            read = [">> position startpos moves e2e4", ">> foo", ">> go depth 2",
                    f">> setoption name Debug Log File value {unopenable}",
                    ">> setoption name Debug Log File value <empty>"]
            written = [f"<< info string set Debug Log File to {log}", "<< info string unknown command: foo", f"<< {best}",
                       f"<< info string Debug Log File: cannot open {unopenable}, keeping {log}"]
            if lines[0] != "kept" or any(not l.startswith((">> ", "<< ")) for l in lines[1:]):
                e.fail("the log was not appended to, or holds unmarked lines:\n" + "\n".join(lines))
            for expected in (read, written):
                mark = expected[0][:3]
                if [l for l in lines if l in expected] != expected:
                    e.fail(f"the log's {mark!r} lines are not {expected}:\n" + "\n".join(lines))
            if any(l.startswith("<< ") for l in lines[lines.index(read[-1]):]):
                e.fail("the log went on after it was closed:\n" + "\n".join(lines))
        with_engine(path, body)


def spin_ranges(engine):
    """{name: (min, max)} of every spin option, as the uci reply gives them."""
    engine.send("uci")
    ranges = {}
    for line in engine.read_until(lambda l: l == "uciok"):
        words = line.split()
        if line.startswith("option name ") and "type spin" in line:
            name = line[len("option name "):line.index(" type ")]
            ranges[name] = (int(words[words.index("min") + 1]), int(words[words.index("max") + 1]))
    return ranges


def test_spin_values_are_clamped(path):
    # Every spin option, from the ranges the engine advertises: values past either end, and
    # numbers past 64 bits, are brought to the nearest end. (Hash is only tried at its low end:
    # its top is more memory than a test may take; it reports megabytes.)
    def body(e):
        ranges = spin_ranges(e)
        if len(ranges) < 7:
            e.fail(f"too few spin options in the uci reply: {ranges}")
        for name, (low, high) in ranges.items():
            values = [(str(low - 1), low), ("-99999999999999999999", low), (str(low), low)]
            if name != "Hash":
                values += [(str(high + 1), high), ("99999999999999999999", high), (str(high), high)]
            for value, expected in values:
                e.send(f"setoption name {name} value {value}")
                reply = f"info string set {name} to {expected}" + ("MB" if name == "Hash" else "")
                # A pool of 2048 threads takes tens of seconds to start under ThreadSanitizer.
                got = e.read_line(timeout=120 if name == "Threads" else None)
                if got != reply:
                    e.fail(f"{name} {value}: got {got!r}, expected {reply!r}")
            if name == "Threads":
                e.send("setoption name Threads value 1")
                e.read_line()
        e.send("go depth 3")
        e.read_until(lambda l: l.startswith("bestmove "))
    with_engine(path, body)


def test_option_names_and_values_in_any_case(path):
    fen = "4k3/8/8/8/8/8/8/4K2R w K - 0 1"

    def body(e):
        for line, reply in [
            ("setoption name hash value 8", "info string set Hash to 8MB"),
            ("setoption name HASH value 3", "info string set Hash to 2MB"),
            ("setoption name multipv value 3", "info string set MultiPV to 3"),
            ("setoption name analysismode value TRUE", "info string set AnalysisMode to true"),
            ("setoption name AnalysisMode value False", "info string set AnalysisMode to false"),
            ("setoption name syzygypath value <empty>", "info string set SyzygyPath to <empty>"),
            ("setoption name uci_showwdl value FALSE", "info string set UCI_ShowWDL to false"),
            ("setoption name uci_chess960 value True", "info string set UCI_Chess960 to true"),
        ]:
            e.send(line)
            got = e.read_line()
            if got != reply:
                e.fail(f"{line!r}: got {got!r}, expected {reply!r}")
        # The values took effect: Chess960 castling text, three principal lines.
        e.send(f"position fen {fen} moves e1h1")
        if board_fen(e) != "4k3/8/8/8/8/8/8/5RK1 b - - 1 1":
            e.fail("uci_chess960 True did not switch to Chess960 castling")
        e.send("position startpos")
        e.send("go depth 4")
        lines = e.read_until(lambda l: l.startswith("bestmove "))
        if not any(" multipv 3 " in l for l in lines) or any(" multipv 4 " in l for l in lines):
            e.fail("multipv 3 did not give three lines")
        # The keywords are matched as written and the values by their first letters: anything
        # else is one info string line that changes nothing.
        for line in ["setoption name UCI_Chess960 value yes", "setoption name UCI_Chess960 Value false",
                     "setoption NAME Hash value 4", "setoption name Ha sh value 4", "setoption name Hash",
                     "setoption name Hash value", "setoption name Threads  value 2",
                     "setoption name UCI_ShowWDL", "setoption name Clear Hash2", "setoption", "setoptions"]:
            e.send(line)
            got = e.sync()
            if len(got) != 1 or not got[0].startswith("info string ") or " set " in got[0]:
                e.fail(f"{line!r}: expected one line refusing it, got {got}")
    with_engine(path, body)


def depth_report(engine, position, depth):
    """The nodes and line of the last report of a fixed-depth search."""
    engine.send(position)
    engine.send(f"go depth {depth}")
    lines = engine.read_until(lambda l: l.startswith("bestmove "))
    last = [l for l in lines if l.startswith(f"info depth {depth} ")][-1]
    words = last.split()
    return words[words.index("nodes") + 1], last.split(" pv ")[1]


def test_clear_hash(path):
    # One thread searches deterministically. Fresh thread records (Threads) and a cleared table
    # repeat a fresh engine's search exactly; the table of a deeper search left in place does not.
    # A button sent with a value, or in another case, still just clears.
    position = "position fen r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3"
    fresh = open_engine(path)
    try:
        expected = depth_report(fresh, position, 9)
        fresh.quit()
    finally:
        fresh.kill()
    for clear in [None, "setoption name Clear Hash", "setoption name clear hash value 1",
                  "setoption name Clear Hash value"]:
        def body(e):
            depth_report(e, position, 11)
            e.send("setoption name Threads value 1")
            e.read_line()
            if clear:
                e.send(clear)
                if e.read_line() != "info string Hash cleared":
                    e.fail(f"{clear!r}: no 'info string Hash cleared' reply")
            got = depth_report(e, position, 9)
            if (got == expected) != (clear is not None):
                e.fail(f"{clear!r}: depth 9 gave {got}, a fresh engine {expected}")
        with_engine(path, body)


def test_d_and_go_perft(path):
    # go perft divides the count by root move, each the perft of the position after it; d is print.
    cases = [("position startpos", 3),
             ("position fen r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", 2),
             ("position fen 8/P6k/8/8/8/8/6Kp/8 b - - 0 1", 2),
             ("position fen 7k/6Q1/6K1/8/8/8/8/8 b - - 0 1", 3)]

    def body(e):
        e.send("setoption name UCI_Chess960 value true")
        e.read_line()
        for position, depth in cases + [("position fen nrbqkbrn/pppppppp/8/8/8/8/PPPPPPPP/NRBQKBRN w GBgb - 0 1", 2)]:
            e.send(position)
            shown = printed(e)
            if printed(e, "d") != shown:
                e.fail(f"d differs from print after {position}")
            e.send(f"perft {depth}")
            total = e.read_line()
            e.send(f"go perft {depth}")
            lines = e.read_until(lambda l: l.startswith("Nodes searched: "))
            if lines[-2] != "" or lines[-1] != f"Nodes searched: {int(total) if depth else 1}":
                e.fail(f"go perft {depth} after {position}: ends {lines[-2:]}, perft says {total}")
            divided = [l.split(": ") for l in lines[:-2]]
            e.send("perft 1")
            if len(divided) != int(e.read_line()) or sum(int(n) for _, n in divided) != int(total):
                e.fail(f"go perft {depth} after {position} lists {len(divided)} moves: {lines}")
            for move, count in divided:
                e.send(f"{position} moves {move}")
                e.send(f"perft {depth - 1}")
                if e.read_line() != count:
                    e.fail(f"go perft {depth}: {move} has {count} after {position}")
            e.send(position)
            if printed(e) != shown:
                e.fail("go perft changed the board")
    with_engine(path, body)


def test_go_perft_bad_depth_and_stop_bookkeeping(path):
    def body(e):
        for line in ["go perft", "go perft -2", "go perft 0", "go perft x", "go perft  "]:
            e.send(line)
            got = e.read_line()
            if not got.startswith("info string "):
                e.fail(f"{line!r}: expected one info string line, got {got!r}")
        if e.sync():
            e.fail("more than one line for a bad go perft")
        # go perft starts no search: a stop after it is not meant for the search sent next.
        e.send("go perft 1")
        e.send("stop")
        e.send("go infinite")
        e.read_until(lambda l: l.startswith("Nodes searched"))
        lines = e.drain(0.5)
        if any(l.startswith("bestmove") for l in lines):
            e.fail("a stop sent before the go infinite ended it")
        # A go perft sent during a search waits for it, and the stop after it ends the search.
        e.send("go perft 2")
        e.send("stop")
        lines = e.read_until(lambda l: l.startswith("Nodes searched"), timeout=10)
        bestmoves = [i for i, l in enumerate(lines) if l.startswith("bestmove")]
        first = next(i for i, l in enumerate(lines) if ": " in l and not l.startswith("info"))
        if len(bestmoves) != 1 or bestmoves[0] > first or lines[-1] != "Nodes searched: 400":
            e.fail(f"go perft during a search: {lines[-25:]}")
        e.send("go ponder")
        e.send("go perft 1")
        e.send("ponderhit")
        e.send("stop")
        e.read_until(lambda l: l.startswith("Nodes searched"), timeout=10)
        e.send("go depth 2")
        e.read_until(lambda l: l.startswith("bestmove"))
    with_engine(path, body)


def test_print_picture(path):
    fen = "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1"

    def body(e):
        for text, expected in [("position startpos", START_FEN), (f"position fen {fen}", fen)]:
            e.send(text)
            got = printed(e)[0]
            if got != picture(expected):
                e.fail("print picture differs:\n" + "\n".join(got))
    with_engine(path, body)


def test_print_key_and_checkers(path):
    # The key names the position, whatever the road to it: a transposition gives the same key,
    # another side to move or en-passant square another. The checkers are the squares of the
    # pieces that give check, in square order.
    same = [("position startpos moves g1f3 g8f6 b1c3", "position startpos moves b1c3 g8f6 g1f3")]
    different = [("position startpos", "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"),
                 ("position fen 4k3/8/8/8/3p4/8/4P3/4K3 w - - 0 1 moves e2e4",
                  "position fen 4k3/8/8/8/3pP3/8/8/4K3 b - - 0 1"),
                 ("position startpos", "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Qkq - 0 1")]
    checks = [("position startpos", "Checkers:"),
              ("position fen 4k3/8/8/8/8/8/4r3/4K3 w - - 0 1", "Checkers: e2"),
              ("position fen 4k3/8/8/8/8/5n2/8/r3K3 w - - 0 1", "Checkers: a1 f3"),
              ("position startpos moves f2f3 e7e5 g2g4 d8h4", "Checkers: h4")]

    def key(e, position):
        e.send(position)
        return printed(e)[1]

    def body(e):
        for one, other in same:
            if key(e, one) != key(e, other):
                e.fail(f"{one!r} and {other!r} reach one position with two keys")
        for one, other in different:
            if key(e, one) == key(e, other):
                e.fail(f"{one!r} and {other!r} differ but print one key")
        for position, expected in checks:
            e.send(position)
            _, _, got = printed(e, "d")
            if got != expected:
                e.fail(f"{position}: {got!r}, expected {expected!r}")
    with_engine(path, body)


def test_position_moves(path):
    def body(e):
        cases = [
            ("position startpos moves e2e4 e7e5 g1f3",
             "rnbqkbnr/pppp1ppp/8/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R b KQkq - 1 2"),
            ("position startpos moves", START_FEN),
            # Promotion letters.
            ("position fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8n",
             "N6k/8/8/8/8/8/8/K7 b - - 0 1"),
            # A FEN without its clocks (as EPD files give it) gets 0 and 1.
            ("position fen 4k3/8/8/8/8/8/4P3/4K3 w - -", "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"),
            ("position fen 4k3/8/8/8/8/8/4P3/4K3 w - - moves e2e4",
             "4k3/8/8/8/4P3/8/8/4K3 b - - 0 1"),
        ]
        for command, fen in cases:
            e.send(command)
            got = board_fen(e)
            if got != fen:
                e.fail(f"{command!r}: got {got!r}, expected {fen!r}")
    with_engine(path, body)


# A move text that is not legal where it stands ends the list: the moves after it would be
# played for the wrong side. (position line, the position reached, the text named, unplayed)
STOPPED_LISTS = [
    ("position startpos moves e2e4 e7e5 e1e3 g1f3",
     "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2", "e1e3", "e1e3 g1f3"),
    ("position startpos moves e2e5 e2e4 e7e5", START_FEN, "e2e5", "e2e5 e2e4 e7e5"),
    ("position startpos moves e2e4 zz e7e5", "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1",
     "zz", "zz e7e5"),
    ("position startpos moves e2e4 e7e5  e7", "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq - 0 2",
     "e7", "e7"),
    ("position startpos moves e", START_FEN, "e", "e"),
    # A move of the side not to move, and a promotion without its piece.
    ("position startpos moves e7e5", START_FEN, "e7e5", "e7e5"),
    ("position fen 7k/P7/8/8/8/8/8/K7 w - - 0 1 moves a7a8 h8g8", "7k/P7/8/8/8/8/8/K7 w - - 0 1",
     "a7a8", "a7a8 h8g8"),
]


def test_illegal_move_ends_the_list(path):
    def body(e):
        for command, fen, named, unplayed in STOPPED_LISTS:
            e.send(command)
            lines = e.sync()
            if len(lines) != 1 or not lines[0].startswith("info string ") or f" {named} " not in lines[0] \
                    or not lines[0].endswith(": " + unplayed):
                e.fail(f"{command!r}: expected one info string naming {named} and {unplayed!r}, got {lines}")
            got = board_fen(e)
            if got != fen:
                e.fail(f"{command!r}: got {got!r}, expected {fen!r}")
            # The search answers for the side the list left to move.
            e.send("go depth 1")
            best = e.read_until(lambda l: l.startswith("bestmove"))[-1].split()[1]
            e.send(f"position fen {fen} moves {best}")
            if e.sync():
                e.fail(f"{command!r}: bestmove {best} is not a move of the position reached")
    with_engine(path, body)


def test_chess960_castling_text(path):
    fen = "4k3/8/8/8/8/8/8/4K2R w K - 0 1"

    def body(e):
        e.send(f"position fen {fen} moves e1g1")
        if board_fen(e) != "4k3/8/8/8/8/8/8/5RK1 b - - 1 1":
            e.fail("e1g1 castles in standard mode")
        e.send(f"position fen {fen} moves e1h1")
        if not e.read_line().startswith("info string ") or board_fen(e) != fen:
            e.fail("e1h1 is no standard move")
        e.send("setoption name UCI_Chess960 value true")
        e.read_line()
        e.send(f"position fen {fen} moves e1g1")
        if not e.read_line().startswith("info string ") or board_fen(e) != "4k3/8/8/8/8/8/8/4K2R w H - 0 1":
            e.fail("e1g1 is no Chess960 castling")
        e.send(f"position fen {fen} moves e1h1")
        if board_fen(e) != "4k3/8/8/8/8/8/8/5RK1 b - - 1 1":
            e.fail("e1h1 castles in Chess960 mode")
    with_engine(path, body)


def test_long_game(path):
    # A thousand knight moves on one line: read whole, the key history never overflows.
    shuffle = "g1f3 g8f6 f3g1 f6g8 " * 250

    def body(e):
        e.send("position startpos moves " + shuffle.strip())
        got = board_fen(e)
        if got != "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 1000 501":
            e.fail(f"long game ends in {got!r}")
        e.send("perft 2")
        if e.read_line() != "400":
            e.fail("perft after a long game")
    with_engine(path, body)


BAD_FENS = [
    ("", "empty"),
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR", "no side to move"),
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPP/RNBQKBNR w KQkq - 0 1", "short rank"),
    ("rnbqkbnr/pppppppp/9/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "long rank"),
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR/8 w KQkq - 0 1", "nine ranks"),
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP w KQkq - 0 1", "seven ranks"),
    ("rnbq1bnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQ - 0 1", "no black king"),
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBKKBNR w kq - 0 1", "two white kings"),
    ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNP w kq - 0 1", "pawn on the first rank"),
    ("Pnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w Kkq - 0 1", "pawn on the last rank"),
    ("rnbqkbnr/pppppppp/8/8/8/P7/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "nine pawns"),
    ("rnbqkbnr/pppppppp/8/8/8/QQ6/PPPPPPPP/RNBQKBNR w KQkq - 0 1", "promoted pieces without missing pawns"),
    ("4k3/8/8/8/8/8/4R3/4K3 b - - 0 1", "(ok, control)"),
    ("4k3/8/8/8/8/8/4R3/4K3 w - - 0 1", "side not to move in check"),
    ("4k3/8/8/8/8/8/4P3/4K3 w - e4 0 1", "en passant on the fourth rank"),
    ("4k3/8/8/8/8/8/4P3/4K3 w - z9 0 1", "en passant off the board"),
    ("4k3/8/8/8/8/8/4P3/4K3 x - - 0 1", "bad side"),
    ("4k3/8/8/8/8/8/4X3/4K3 w - - 0 1", "unknown piece letter"),
]


def test_bad_fen(path):
    previous = "4k3/8/8/3p4/8/8/4P3/4K3 w - - 0 7"

    def body(e):
        for fen, why in BAD_FENS:
            e.send(f"position fen {previous}")
            e.send(f"position fen {fen}")
            if why.startswith("(ok"):
                if board_fen(e) != fen:
                    e.fail(f"valid FEN refused: {fen}")
                continue
            line = e.read_line()
            if not line.startswith("info string "):
                e.fail(f"{why}: expected one info string line, got {line!r}")
            got = board_fen(e)
            if got != previous:
                e.fail(f"{why}: board changed to {got!r}")
        # `position fen` alone says why and keeps the board.
        e.send("position fen")
        if not e.read_line().startswith("info string "):
            e.fail("`position fen` alone gives no info string")
        if board_fen(e) != previous:
            e.fail("`position fen` alone changed the board")
        # An en-passant square no pawn can capture onto is kept.
        e.send("position fen 4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1")
        if board_fen(e) != "4k3/8/8/8/4P3/8/8/4K3 b - e3 0 1":
            e.fail("strict en-passant square dropped")
    with_engine(path, body)


def test_perft_short_lines(path):
    def body(e):
        for line, expected in [("perft", "1"), ("perft 0", "1"), ("perft -3", "1"), ("perft 3", "8902")]:
            e.send(line)
            got = e.read_line()
            if got != expected:
                e.fail(f"{line!r}: got {got!r}")
    with_engine(path, body)


def test_eval_start(path):
    def body(e):
        # The hand-tuned evaluation's value: Tempo for the side to move.
        e.send("setoption name UseNNUE value false")
        e.read_line()
        for command in ["position startpos", "position fen rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR b KQkq - 0 1"]:
            e.send(command)
            e.send("eval")
            got = e.read_line()
            if got != "eval 20":
                e.fail(f"{command}: {got!r}")
    with_engine(path, body)


def test_end_of_input(path):
    engine = open_engine(path)
    try:
        engine.send("isready")
        engine.read_until(lambda l: l == "readyok")
        engine.close_input()
        if engine.wait_exit(10) != 0:
            engine.fail("non-zero exit at end of input")
    finally:
        engine.kill()


def test_commands_during_a_search(path):
    # isready is answered at once while a search runs; a waiting position queues what follows.
    def body(e):
        e.send("go infinite")
        e.send("isready")
        e.read_until(lambda l: l == "readyok", timeout=5)
        e.send("position startpos moves e2e4")
        e.send("isready")
        e.send("print")
        if any(not l.startswith("info ") for l in e.drain(0.3)):
            e.fail("a command waiting for the search answered before stop")
        e.send("stop")
        lines = e.read_until(lambda l: l == "readyok", timeout=10)
        if not any(l.startswith("bestmove ") for l in lines):
            e.fail("no bestmove before the waiting isready")
        lines = e.read_until(lambda l: l.startswith("rnbqkbnr/"), timeout=10)
        if lines[-1] != "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1":
            e.fail("the queued position was not applied")
    with_engine(path, body)


def test_quit_and_end_of_input_during_a_search(path):
    # Every search, the running one and those still waiting for it, answers at once and the
    # program exits 0; a waiting search that would ponder or run without limit must not hold its
    # answer for a ponderhit or stop that can no longer come.
    queued_after = [[], ["go ponder"], ["go ponder wtime 1000 btime 1000"], ["go infinite"],
                    ["position startpos moves e2e4", "go ponder", "go infinite"]]
    for finish in ("quit", None):
        for queued in queued_after:
            engine = open_engine(path)
            try:
                engine.send("go infinite")
                engine.send("isready")
                engine.read_until(lambda l: l == "readyok")
                for line in queued:
                    engine.send(line)
                if finish:
                    engine.send(finish)
                engine.close_input()
                searches = 1 + sum(line.startswith("go") for line in queued)
                for _ in range(searches):
                    lines = engine.read_until(lambda l: l.startswith("bestmove "), timeout=10)
                    if len(lines[-1].split()) < 2:
                        engine.fail("bestmove without a move")
                if engine.wait_exit(10) != 0:
                    engine.fail(f"non-zero exit after {finish or 'end of input'} during a search, "
                                f"with {queued} waiting")
            finally:
                engine.kill()


def test_stop_and_ponderhit_reach_searches_still_waiting(path):
    # A stop or ponderhit is meant for every search sent before it, also one still waiting for
    # the running search: a command that waits in between (ucinewgame, position, setoption) must
    # not hold it back, or the waiting search and that command wait for each other for ever.
    cases = [
        # (the running search, what follows it, searches in all)
        ("go infinite", ["go infinite", "ucinewgame", "stop"], 2),
        ("go infinite", ["go ponder", "position startpos moves e2e4", "stop"], 2),
        ("go infinite", ["go infinite", "setoption name Hash value 2", "go infinite", "ucinewgame", "stop"], 3),
        ("go movetime 500", ["go ponder wtime 300 btime 300", "ucinewgame", "ponderhit"], 2),
    ]
    for running, following, searches in cases:
        engine = open_engine(path)
        try:
            engine.send(running)
            engine.sync()
            for line in following:
                engine.send(line)
            for _ in range(searches):
                engine.read_until(lambda l: l.startswith("bestmove "), timeout=10)
            engine.sync()
            if engine.quit() != 0:
                engine.fail("non-zero exit")
        finally:
            engine.kill()


def test_syzygy_path_names_missing_folders(path):
    # A folder that is not there, or a file in the list, gets one line naming it; the folders
    # that are there get none, and the scan's summary and the reply follow as always.
    found = "info string Found 0 WDL, 0 DTM and 0 DTZ tablebase files. Largest 0-men"
    with tempfile.TemporaryDirectory() as folder:
        missing, file = os.path.join(folder, "absent"), os.path.join(folder, "file")
        open(file, "w").close()
        cases = [(folder, []),
                 (missing, [f"info string SyzygyPath: no folder {missing}"]),
                 (f"{folder};{missing}:{file};", [f"info string SyzygyPath: no folder {missing}",
                                                  f"info string SyzygyPath: {file} is not a folder"])]

        def body(e):
            for value, named in cases:
                e.send(f"setoption name SyzygyPath value {value}")
                got = e.sync()
                if got != named + [found, f"info string set SyzygyPath to {value}"]:
                    e.fail(f"SyzygyPath {value!r}: {got}")
            e.send("setoption name SyzygyPath value <empty>")
            if e.sync() != ["info string set SyzygyPath to <empty>"]:
                e.fail("<empty> names no folder")
        with_engine(path, body)


def test_allocation_failure_keeps_the_old_tables(path):
    # Under a small address-space limit a huge Hash or thread pool cannot be had: the engine says
    # so, keeps what it had and still searches. (Sanitizers reserve too much for such a limit.)
    if os.environ.get("CORVANE_SANITIZED"):
        return "skip"
    engine = evaluating(Engine("/bin/sh", ["-c", 'ulimit -v 1000000 && exec "$0"', path]), EVALUATION)
    try:
        engine.send("setoption name Hash value 131072")
        line = engine.read_line()
        if line != "info string cannot allocate 131072MB for Hash, keeping 16MB":
            engine.fail(f"Hash failure reply: {line!r}")
        engine.send("setoption name Threads value 2048")
        line = engine.read_line()
        if line != "info string cannot allocate 2048 threads, keeping 1":
            engine.fail(f"Threads failure reply: {line!r}")
        engine.send("go depth 4")
        engine.read_until(lambda l: l.startswith("bestmove "))
        if engine.quit() != 0:
            engine.fail("non-zero exit")
    finally:
        engine.kill()


if __name__ == "__main__":
    run_cases([test_uci_reply, test_match_rules, test_option_replies, test_refused_values_keep_the_value,
               test_debug_log_file, test_print_picture,
               test_print_key_and_checkers, test_position_moves, test_illegal_move_ends_the_list, test_chess960_castling_text, test_long_game, test_bad_fen,
               test_perft_short_lines, test_eval_start, test_end_of_input,
               test_spin_values_are_clamped, test_option_names_and_values_in_any_case,
               test_clear_hash, test_d_and_go_perft, test_go_perft_bad_depth_and_stop_bookkeeping,
               test_commands_during_a_search, test_quit_and_end_of_input_during_a_search,
               test_stop_and_ponderhit_reach_searches_still_waiting, test_syzygy_path_names_missing_folders,
               test_allocation_failure_keeps_the_old_tables], engines_from_argv())
