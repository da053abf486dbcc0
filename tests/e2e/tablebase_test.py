"""Syzygy tablebases through the real binary: the scan's Found line, every probe vector
(tbprobe values, the root move of go, the moves analysis mode bars), and damaged or odd input."""

import os
import re
import shutil
import tempfile
import time

from engine import Engine, engines_from_argv, evaluating, exact_lines_by_depth, ranked_value, run_cases, shared_dir

SHARED = shared_dir()
# The evaluation of the searches here: the network, as a user gets it. The tables' answers and
# the scores they fix do not depend on it.
EVALUATION = "nnue"


def tb_dir(name):
    path = os.path.join(SHARED, name) if SHARED else None
    return path if path and os.path.isdir(path) else None


def read_vectors(name):
    """(values, roots): values are (fen, wdl, dtz); roots are (fen, moves, ignored)."""
    values, roots = [], []
    with open(os.path.join(SHARED, "tb", name)) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = [x.strip() for x in line.split("|")]
            if fields[1] == "root":
                ignored = set() if fields[3] == "-" else set(fields[3].split())
                roots.append((fields[0], fields[2].split(), ignored))
            else:
                values.append((fields[0], fields[1], fields[2]))
    return values, roots


def set_path(engine, value):
    engine.send(f"setoption name SyzygyPath value {value}")
    return engine.sync()


def found_line(wdl, dtz, largest):
    return f"info string Found {wdl} WDL, 0 DTM and {dtz} DTZ tablebase files. Largest {largest}-men"


def tbprobe(engine, fen):
    engine.send(f"position fen {fen}")
    engine.send("tbprobe")
    return engine.read_until(lambda l: l.startswith("wdl "))[-1]


def check_values(engine, values):
    wrong = []
    for fen, wdl, dtz in values:
        got = tbprobe(engine, fen)
        if got != f"wdl {wdl} dtz {dtz}":
            wrong.append(f"{fen}: expected wdl {wdl} dtz {dtz}, got {got}")
    if wrong:
        engine.fail(f"{len(wrong)} of {len(values)} values differ:\n" + "\n".join(wrong[:20]))


def go_depth_1(engine, fen):
    """The lines of one go depth 1 up to and including its bestmove line."""
    engine.send(f"position fen {fen}")
    engine.send("go depth 1")
    return engine.read_until(lambda l: l.startswith("bestmove"))


def check_roots(engine, roots):
    wrong = []
    for fen, moves, _ in roots:
        lines = go_depth_1(engine, fen)
        best = lines[-1].split()[1]
        # At once: the tables' one report, with no node searched.
        reports = [l for l in lines if l.startswith("info depth")]
        searched = len(reports) != 1 or " nodes 0 " not in reports[0] or not reports[0].endswith(f" pv {best} ")
        if best not in moves or searched:
            wrong.append(f"{fen}: expected {' or '.join(moves)} at once, got {lines}")
    if wrong:
        engine.fail(f"{len(wrong)} of {len(roots)} root moves differ:\n" + "\n".join(wrong[:20]))


def check_analysis(engine, roots, option="AnalysisMode"):
    engine.send(f"setoption name {option} value true")
    engine.sync()
    wrong = []
    for fen, _, ignored in roots:
        lines = go_depth_1(engine, fen)
        reported = {l.split()[3] for l in lines if l.startswith("info string ignoring ")}
        best = lines[-1].split()[1]
        if reported != ignored or best in ignored:
            wrong.append(f"{fen}: expected to ignore {sorted(ignored)}, ignored {sorted(reported)}, "
                         f"played {best}")
    if wrong:
        engine.fail(f"{len(wrong)} of {len(roots)} analysis roots differ:\n" + "\n".join(wrong[:20]))


def run_set(path, value, vectors, expected_found):
    engine = evaluating(Engine(path), EVALUATION)
    try:
        lines = set_path(engine, value)
        if lines != [expected_found, f"info string set SyzygyPath to {value}"]:
            engine.fail(f"scan reported {lines}")
        values, roots = read_vectors(vectors)
        check_values(engine, values)
        check_roots(engine, roots)
        check_analysis(engine, roots)
        engine.quit()
    finally:
        engine.kill()


def three_and_four_men(path):
    if not tb_dir("syzygy"):
        return "skip"
    run_set(path, tb_dir("syzygy"), "vectors.txt", found_line(35, 35, 4))


def five_men(path):
    if not tb_dir("syzygy") or not tb_dir("syzygy5"):
        return "skip"
    run_set(path, f"{tb_dir('syzygy')};{tb_dir('syzygy5')}", "vectors5.txt", found_line(46, 39, 5))


# Results that the fifty-move rule turns into draws (vectors5.txt): a cursed win and a blessed loss.
FIFTY_MOVE_CASES = [("3K4/8/5P2/6P1/8/3p4/4k3/8 w - - 0 1", "cp 31128"),
                    ("8/8/K5P1/6P1/8/2p5/8/2k5 b - - 0 1", "cp -31128")]


def fifty_move_rule_switch(path):
    # Syzygy50MoveRule false counts such a result as the win or loss it is without the rule, at
    # the root's choice and in the search's probes; true (the default) as the draw the rule makes.
    if not tb_dir("syzygy") or not tb_dir("syzygy5"):
        return "skip"
    engine = evaluating(Engine(path), EVALUATION)
    try:
        set_path(engine, f"{tb_dir('syzygy')};{tb_dir('syzygy5')}")
        for fen, without_rule in FIFTY_MOVE_CASES:
            scores = {}
            for rule, expected in (("true", "cp 0"), ("false", without_rule), ("true", "cp 0")):
                engine.send(f"setoption name Syzygy50MoveRule value {rule}")
                if engine.sync() != [f"info string set Syzygy50MoveRule to {rule}"]:
                    engine.fail("no reply to Syzygy50MoveRule")
                lines = go_depth_1(engine, fen)
                report = [l for l in lines if l.startswith("info depth")]
                if len(report) != 1 or f" score {expected} " not in report[0] or " nodes 0 " not in report[0]:
                    engine.fail(f"{fen}, Syzygy50MoveRule {rule}: the root says {lines}, not {expected}")
                # Two lines skip the root's choice: the search's probes alone tell.
                engine.send("setoption name MultiPV value 2")
                engine.send(f"position fen {fen}")
                engine.send("ucinewgame")
                engine.send("go depth 5")
                infos = engine.read_until(lambda l: l.startswith("bestmove"))
                best = [l for l in infos if l.startswith("info depth 5 ") and " multipv 1 " in l][-1]
                scores[rule] = int(best.split(" score cp ")[1].split()[0])
                engine.send("setoption name MultiPV value 1")
                engine.sync()
            # The side that would win without the rule scores the position better without it.
            sign = 1 if without_rule.startswith("cp 3") else -1
            if not sign * scores["false"] > sign * scores["true"]:
                engine.fail(f"{fen}: the search scores {scores} with and without the rule")
        engine.quit()
    finally:
        engine.kill()


def analyse_mode_is_analysis_mode(path):
    # UCI_AnalyseMode, the name GUIs set while they analyse, bars the same root moves; the root
    # probe analyses while either option is on, and chooses the move again once both are off.
    if not tb_dir("syzygy"):
        return "skip"
    engine = evaluating(Engine(path), EVALUATION)
    try:
        set_path(engine, tb_dir("syzygy"))
        _, roots = read_vectors("vectors.txt")
        check_analysis(engine, roots, "UCI_AnalyseMode")
        engine.send("setoption name AnalysisMode value true")
        engine.send("setoption name UCI_AnalyseMode value false")
        check_analysis(engine, roots[:5], "AnalysisMode")
        engine.send("setoption name AnalysisMode value false")
        engine.sync()
        check_roots(engine, roots)
        engine.quit()
    finally:
        engine.kill()


def root_line_chances_are_certain(path):
    # With UCI_ShowWDL the tables' answer at the root says its result is certain.
    if not tb_dir("syzygy"):
        return "skip"
    engine = evaluating(Engine(path), EVALUATION)
    try:
        set_path(engine, tb_dir("syzygy"))
        engine.send("setoption name UCI_ShowWDL value true")
        engine.sync()
        _, roots = read_vectors("vectors.txt")
        for fen, _, _ in roots:
            lines = go_depth_1(engine, fen)
            scored = [l.split() for l in lines if l.startswith("info depth") and " score " in l]
            if len(scored) != 1:
                engine.fail(f"{fen}: expected one scored line, got {lines}")
            words = scored[0]
            value = int(words[words.index("score") + 2])
            chances = words[words.index("wdl") + 1:words.index("wdl") + 4] if "wdl" in words else None
            expected = ["1000", "0", "0"] if value > 0 else ["0", "0", "1000"] if value < 0 else ["0", "1000", "0"]
            if chances != expected:
                engine.fail(f"{fen}: {' '.join(words)}")
        engine.quit()
    finally:
        engine.kill()


def odd_paths_and_no_answers(path):
    """Missing and repeated directories count nothing twice; <empty> switches tables off;
    positions the tables cannot answer print none."""
    base, five = tb_dir("syzygy"), tb_dir("syzygy5")
    if not base or not five:
        return "skip"
    engine = evaluating(Engine(path), EVALUATION)
    try:
        odd = f";/nonexistent/corvane;;{base}:{base};{five};"
        if set_path(engine, odd)[:2] != ["info string SyzygyPath: no folder /nonexistent/corvane",
                                         found_line(46, 39, 5)]:
            engine.fail("odd path segments changed the counts, or the missing folder went unnamed")
        cases = [
            ("4k2r/8/8/8/8/8/8/R2QK3 w - - 0 1", "wdl 2 dtz none"),  # KQRvKR: WDL file only
            ("4k3/8/8/8/8/8/8/R3K3 w Q - 0 1", "wdl none dtz none"),  # castling rights
            ("4k3/8/8/8/8/8/PPP5/4K3 w - - 0 1", "wdl none dtz none"),  # KPPPvK: no table
            ("rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w - - 0 1", "wdl none dtz none"),
            ("8/8/8/8/8/2k5/8/K7 w - - 0 1", "wdl 0 dtz 0"),  # kings alone
        ]
        for fen, expected in cases:
            got = tbprobe(engine, fen)
            if got != expected:
                engine.fail(f"{fen}: expected {expected}, got {got}")
        lines = set_path(engine, "<empty>")
        if lines != ["info string set SyzygyPath to <empty>"]:
            engine.fail(f"<empty> printed {lines}")
        if tbprobe(engine, "8/8/8/5P2/7k/8/K7/8 w - - 0 1") != "wdl none dtz none":
            engine.fail("tables still answer after <empty>")
        lines = go_depth_1(engine, "8/8/8/5P2/7k/8/K7/8 w - - 0 1")
        if not any(l.startswith("info depth") for l in lines):
            engine.fail("the search did not run without tables")
        engine.quit()
    finally:
        engine.kill()


def files_that_are_not_tables(path):
    """Table names that are a pipe, a directory, a device or a dangling link are not tables:
    the scan must neither block on the pipe nor count any of them."""
    folder = tempfile.mkdtemp(prefix="corvane-tb-odd-")
    engine = evaluating(Engine(path, timeout=10), EVALUATION)
    try:
        os.mkfifo(os.path.join(folder, "KQvK.rtbw"))
        os.mkfifo(os.path.join(folder, "KQvK.rtbz"))
        os.mkdir(os.path.join(folder, "KRvK.rtbw"))
        os.symlink("/dev/zero", os.path.join(folder, "KPvK.rtbw"))
        os.symlink(os.path.join(folder, "absent"), os.path.join(folder, "KNvK.rtbw"))
        lines = set_path(engine, folder)
        if lines[0] != found_line(0, 0, 0):
            engine.fail(f"odd files counted as tables: {lines}")
        if tbprobe(engine, "8/8/8/8/8/2k5/8/KQ6 w - - 0 1") != "wdl none dtz none":
            engine.fail("a pipe answered a probe")
        if not go_depth_1(engine, "8/8/8/8/8/2k5/8/KQ6 w - - 0 1")[-1].startswith("bestmove"):
            engine.fail("no bestmove")
        engine.quit()
    finally:
        engine.kill()
        shutil.rmtree(folder, ignore_errors=True)


def root_probe_only_for_one_line(path):
    """MultiPV above 1 or searchmoves: the search runs, even in a table position."""
    base = tb_dir("syzygy")
    if not base:
        return "skip"
    engine = evaluating(Engine(path), EVALUATION)
    try:
        set_path(engine, base)
        fen = "8/8/8/8/8/2k5/8/KQ6 w - - 0 1"
        # The tables answer without a search, in one report that a GUI can show: the tables'
        # win on the search's scale, the probe counted, the chosen move as the line.
        for position, score in ((fen, "cp 31128"), ("8/8/8/8/8/2k5/8/KQ6 b - - 0 1", "cp -31128"),
                                ("8/8/8/8/8/2k5/8/KB6 w - - 0 1", "cp 0")):
            lines = go_depth_1(engine, position)
            infos = [l for l in lines if l.startswith("info depth")]
            best = lines[-1].split()[1]
            expected = (f"info depth 1 seldepth 1 multipv 1 score {score} time \\d+ nodes 0 nps 0 tbhits 1 "
                        f"hashfull \\d+ pv {best} $")
            if len(infos) != 1 or not re.match(expected, infos[0]):
                engine.fail(f"the root probe of {position} reported {infos}")
        engine.send("setoption name MultiPV value 2")
        engine.sync()
        if not any(l.startswith("info depth") for l in go_depth_1(engine, fen)):
            engine.fail("MultiPV 2 did not search")
        engine.send("setoption name MultiPV value 1")
        engine.sync()
        engine.send(f"position fen {fen}")
        engine.send("go depth 1 searchmoves a1a2")
        lines = engine.read_until(lambda l: l.startswith("bestmove"))
        if lines[-1].split()[1] != "a1a2" or not any(l.startswith("info depth") for l in lines):
            engine.fail(f"searchmoves did not search: {lines}")
        engine.quit()
    finally:
        engine.kill()


def search_keeps_the_result(path):
    """Searched table positions (MultiPV 2 bypasses the root probe) count tbhits in their info
    lines, and the move played keeps the tables' result."""
    base = tb_dir("syzygy")
    if not base:
        return "skip"
    _, roots = read_vectors("vectors.txt")
    engine = evaluating(Engine(path), EVALUATION)
    try:
        set_path(engine, base)
        engine.send("setoption name MultiPV value 2")
        engine.sync()
        checked = total_hits = 0
        for fen, _, _ in roots[::5]:
            before = tbprobe(engine, fen).split()[1]
            if before == "0":
                continue  # draws may be settled by the draw rules before any probe
            engine.send(f"position fen {fen}")
            engine.send("go depth 10")
            lines = engine.read_until(lambda l: l.startswith("bestmove"))
            hits = [int(l.split(" tbhits ")[1].split()[0]) for l in lines if " tbhits " in l]
            total_hits += max(hits, default=0)
            move = lines[-1].split()[1]
            after = tbprobe(engine, f"{fen} moves {move}").split()[1]
            # The reply's value, negated, may not be worse than the root's (wins stay wins).
            if -int(after) < int(before):
                engine.fail(f"{fen}: {move} spoils wdl {before} (the reply has {after})")
            checked += 1
        if checked < 5:
            engine.fail("too few root positions checked")
        # Probes happen after captures and pawn moves (the tables assume a fresh clock).
        if total_hits == 0:
            engine.fail("no tbhits in any searched table position")
        engine.quit()
    finally:
        engine.kill()


def analysis_shows_the_tables_verdict(path):
    """Analysis of a root the tables know: every line whose move keeps the root's result shows
    the tables' score (or a mate), the others their search score, lines best first, and the
    move played is line 1's, which keeps the result."""
    base = tb_dir("syzygy")
    if not base:
        return "skip"
    engine = evaluating(Engine(path), EVALUATION)
    try:
        set_path(engine, base)
        engine.send("setoption name AnalysisMode value true")
        cases = [  # fen, the tables' score of the root
            ("8/2k4r/8/8/8/5Q2/8/4K3 w - - 0 1", 31128),  # KQvKR, a long win
            ("8/2k4r/8/8/8/5Q2/8/4K3 b - - 0 1", -31128),
            ("8/8/8/8/1k3q2/5R2/3K4/8 w - - 0 1", 31128),  # only taking the queen wins
            ("7k/8/7q/K7/8/8/Q7/8 b - - 0 1", 0),         # KQvKQ, drawn; some moves lose
        ]
        for lines in (1, 3):
            engine.send(f"setoption name MultiPV value {lines}")
            for fen, verdict in cases:
                what = f"{fen}, MultiPV {lines}"
                root = int(tbprobe(engine, fen).split()[1])
                engine.send(f"position fen {fen}")
                engine.send("go depth 9")
                output = engine.read_until(lambda l: l.startswith("bestmove"))
                by_depth = exact_lines_by_depth(output[:-1])
                keeps = {}
                for depth, reports in by_depth.items():
                    values = [ranked_value(m) for m in reports]
                    if len(reports) != lines or values != sorted(values, reverse=True):
                        engine.fail(f"{what}: depth {depth} shows {[m.group(0) for m in reports]}")
                    for m in reports:
                        move = m.group(12).split()[0]
                        if move not in keeps:
                            keeps[move] = -int(tbprobe(engine, f"{fen} moves {move}").split()[1]) == root
                        value, mate = int(m.group(5)), m.group(4) == "mate"
                        shown = value * verdict > 0 if mate else value == verdict
                        searched = not mate and abs(value) < 31000
                        if not (shown if keeps[move] else searched):
                            engine.fail(f"{what}: {m.group(0)!r} for a move that "
                                        f"{'keeps' if keeps[move] else 'spoils'} the root's result")
                best = output[-1].split()[1]
                if by_depth[9][0].group(12).split()[0] != best or not keeps[best]:
                    engine.fail(f"{what}: bestmove {best} after {[m.group(0) for m in by_depth[9]]}")
        # The tables' score is certain, and UCI_ShowWDL says so.
        engine.send("setoption name UCI_ShowWDL value true")
        for fen, verdict in cases:
            chances = "1000 0 0" if verdict > 0 else "0 0 1000" if verdict < 0 else "0 1000 0"
            lines = go_depth_1(engine, fen)
            if not any(f" score cp {verdict} wdl {chances} time " in l for l in lines):
                engine.fail(f"{fen}: no line with the certain chances {chances}: {lines}")
        engine.quit()
    finally:
        engine.kill()


def damaged_tables(path):
    """Truncated, cut-short and bit-flipped copies of real tables: reported, never a crash."""
    base = tb_dir("syzygy")
    if not base:
        return "skip"
    folder = tempfile.mkdtemp(prefix="corvane-tb-")
    engine = evaluating(Engine(path), EVALUATION)
    try:
        def copy(name, edit):
            data = bytearray(open(os.path.join(base, name), "rb").read())
            with open(os.path.join(folder, name), "wb") as f:
                f.write(edit(data))

        copy("KQvK.rtbw", lambda d: d[:-1])                         # size not 16 mod 64
        copy("KRvK.rtbw", lambda d: bytes([d[0] ^ 1]) + d[1:])      # magic number
        copy("KRvK.rtbz", lambda d: d)
        copy("KPvK.rtbw", lambda d: d[:80])                         # cut, length still fits
        copy("KPvK.rtbz", lambda d: d)
        copy("KBvKP.rtbw", lambda d: d[:5] + bytes(len(d) - 5))     # all but the magic zeroed
        copy("KBvKP.rtbz", lambda d: d)
        copy("KNvKP.rtbw", lambda d: d)
        copy("KNvKP.rtbz", lambda d: bytes(b ^ 0x5A if 5 <= i < 400 else b for i, b in enumerate(d)))

        lines = set_path(engine, folder)
        if "info string Incomplete tablebase file KQvK.rtbw" not in lines:
            engine.fail(f"truncated KQvK.rtbw not reported: {lines}")
        if lines[-2] != found_line(4, 4, 4):
            engine.fail(f"scan reported {lines}")
        probes = [
            "8/8/8/8/8/8/2k5/K6R w - - 0 1",        # KRvK: bad magic
            "8/8/8/8/8/8/2k5/K6R b - - 0 1",        # same table again: not reported twice
            "8/8/8/5P2/7k/8/K7/8 w - - 0 1",        # KPvK: cut short
            "8/8/8/1p6/8/2k5/8/KB6 w - - 0 1",      # KBvKP: zeroed
        ]
        for fen in probes:
            if tbprobe(engine, fen) != "wdl none dtz none":
                engine.fail(f"a damaged table answered for {fen}")
        got = tbprobe(engine, "5K2/P7/8/6k1/5n2/8/8/8 b - - 0 1")  # KNvKP: DTZ damaged
        if not got.endswith(" dtz none"):
            engine.fail(f"damaged KNvKP.rtbz gave {got}")
        # The search goes on in positions of damaged tables.
        for fen in probes[:1] + probes[2:]:
            lines = go_depth_1(engine, fen)
            if not lines[-1].startswith("bestmove"):
                engine.fail(f"no bestmove for {fen}")
        engine.sync()
        engine.quit()
        time.sleep(0.2)  # let the error pipe drain
        reports = [l for l in engine.stderr_lines if l == "Corrupted table."]
        if len(reports) < 3:
            engine.fail(f"expected a Corrupted table. line per damaged file, got {engine.stderr_lines}")
    finally:
        engine.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    run_cases([three_and_four_men, five_men, fifty_move_rule_switch, analyse_mode_is_analysis_mode, root_line_chances_are_certain,
               odd_paths_and_no_answers, files_that_are_not_tables, root_probe_only_for_one_line,
               search_keeps_the_result, analysis_shows_the_tables_verdict, damaged_tables],
              engines_from_argv())
