"""The datagen command-line request: files of whole 32-byte records that the trainer's reader
decodes to sane positions, the same bytes for the same seed in every program, the same games
whatever the number of workers, repair of a cut tail, stopping by signal, a seed's games never
appended twice (a run continues its seed where the journal says it stopped), games from Chess960
setups, files that are not datagen's left untouched, and bad arguments."""

import os
import random
import signal
import subprocess
import sys
import tempfile
import time

from engine import Engine, EngineError, Tally, engines_from_argv

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "trainer"))
import records  # noqa: E402

NODES = "1000"


def datagen(path, *args, timeout=120):
    return subprocess.run([path, "datagen", *args], capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def fail(path, message, output=""):
    tail = "\n".join(output.splitlines()[-10:])
    raise EngineError(f"{os.path.basename(path)}: {message}\n--- stderr ---\n{tail}")


def generate(path, file, games, workers, seed, *extra):
    result = datagen(path, file, str(games), str(workers), NODES, str(seed), *extra)
    if result.returncode != 0 or "done: " + str(games) + " games" not in result.stderr:
        fail(path, f"datagen exited {result.returncode}", result.stderr)
    if result.stdout:
        fail(path, "datagen prints nothing on standard output", result.stdout)
    with open(file, "rb") as f:
        data = f.read()
    if not data or len(data) % records.RECORD_SIZE:
        fail(path, f"file of {len(data)} bytes is not a whole number of records", result.stderr)
    return data


def chunks(data):
    return [data[i:i + records.RECORD_SIZE] for i in range(0, len(data), records.RECORD_SIZE)]


KNIGHT = [(1, 2), (2, 1), (2, -1), (1, -2), (-1, -2), (-2, -1), (-2, 1), (-1, 2)]
KING = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]


def in_check(record, black):
    """Whether the king of that colour is attacked, from the decoded pieces alone."""
    at = {square: piece for square, piece in record.pieces}
    king = next(s for s, (kind, colour) in record.pieces if kind == 5 and colour == black)
    kf, kr = king % 8, king // 8

    def enemy(f, r, kinds):
        piece = at.get(r * 8 + f) if 0 <= f < 8 and 0 <= r < 8 else None
        return piece is not None and piece[1] != black and piece[0] in kinds

    forward = -1 if black else 1
    if enemy(kf - 1, kr + forward, {0}) or enemy(kf + 1, kr + forward, {0}):
        return True
    if any(enemy(kf + df, kr + dr, {1}) for df, dr in KNIGHT) or any(enemy(kf + df, kr + dr, {5}) for df, dr in KING):
        return True
    for df, dr in KING:
        sliders = {3, 4} if df == 0 or dr == 0 else {2, 4}
        f, r = kf + df, kr + dr
        while 0 <= f < 8 and 0 <= r < 8:
            if r * 8 + f in at:
                if enemy(f, r, sliders):
                    return True
                break
            f, r = f + df, r + dr
    return False


def check_positions(path, data):
    """Each record is a position the engine accepts and prints back unchanged, with a king of each
    colour and neither side in check, and a result the whole game shares."""
    engine = Engine(path)
    try:
        for number, chunk in enumerate(chunks(data)):
            record = records.decode(chunk)
            kings = sorted(colour for _, (kind, colour) in record.pieces if kind == 5)
            if kings != [0, 1] or in_check(record, 0) or in_check(record, 1):
                engine.fail(f"record {number} is not a quiet legal position: {record.fen()}")
            engine.send("position fen " + record.fen())
            engine.send("print")
            printed = engine.read_until(lambda l: l.count("/") == 7 and " " in l)[-1]
            if printed != record.fen():
                engine.fail(f"record {number}: {record.fen()} came back as {printed}")
            if abs(record.score) >= 32000 and record.result == 1:
                engine.fail(f"record {number}: a mate score in a drawn game")
        engine.quit(10)
    finally:
        engine.kill()


def case_records_and_reproduction(engines, folder):
    """Every program writes the same bytes for the same seed, twice."""
    first = None
    for path in engines:
        file = os.path.join(folder, os.path.basename(path) + ".bin")
        data = generate(path, file, 2, 1, 7)
        os.remove(file)
        if first is None:
            first = data
            check_positions(path, data)
            if generate(path, file, 2, 1, 7) != data:
                fail(path, "the same seed gave different data")
            os.remove(file)
        elif data != first:
            fail(path, "different data from the first program for the same seed")


def case_workers_play_the_same_games(path, folder):
    one = generate(path, os.path.join(folder, "one.bin"), 3, 1, 11)
    two = generate(path, os.path.join(folder, "two.bin"), 3, 2, 11)
    if sorted(chunks(one)) != sorted(chunks(two)):
        fail(path, "two workers played other games than one")
    if generate(path, os.path.join(folder, "other.bin"), 3, 1, 12) == one:
        fail(path, "another seed gave the same data")


def case_network_plays_its_own_games(path, folder):
    hand = generate(path, os.path.join(folder, "hand.bin"), 2, 1, 7)
    network = generate(path, os.path.join(folder, "network.bin"), 2, 1, 7, "--nnue", "<internal>")
    check_positions(path, network)
    if network == hand:
        fail(path, "--nnue <internal> gave the hand-tuned evaluation's games")


def case_cut_tail_is_repaired(path, folder):
    file = os.path.join(folder, "cut.bin")
    whole = generate(path, file, 1, 1, 3)
    with open(file, "ab") as f:
        f.write(whole[:13])  # a record cut short, as by a kill during a write
    result = datagen(path, file, "1", "1", NODES, "4")
    with open(file, "rb") as f:
        data = f.read()
    if result.returncode != 0 or "13 bytes" not in result.stderr:
        fail(path, f"exit {result.returncode}, no word of the cut record", result.stderr)
    if len(data) % records.RECORD_SIZE or not data.startswith(whole) or len(data) == len(whole):
        fail(path, f"after the repair {len(data)} bytes, first run {len(whole)}", result.stderr)


def case_stops_on_signal(path, folder):
    file = os.path.join(folder, "stopped.bin")
    proc = subprocess.Popen([path, "datagen", file, "100000", "2", NODES, "5"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(1.5)
    proc.send_signal(signal.SIGTERM)
    try:
        _, err = proc.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail(path, "datagen did not stop on SIGTERM")
    if proc.returncode != 128 + signal.SIGTERM or "stopped after" not in err:
        fail(path, f"stopped run exited {proc.returncode}", err)
    if os.path.getsize(file) % records.RECORD_SIZE:
        fail(path, "a stopped run left a cut record", err)


def journal_lines(file):
    with open(file + ".games") as f:
        return f.read().splitlines()


def same_games(path, got, expected, what):
    if len(got) != len(expected) or sorted(chunks(got)) != sorted(chunks(expected)):
        fail(path, f"{what}: {len(got)} bytes, not the {len(expected)} of the seed's games played at once")


def case_seed_continues_where_it_stopped(path, folder):
    # A run asks for the seed's games in all: those already in the file are not played again,
    # whatever the number of workers before and now, and a run with all of them appends nothing.
    whole = generate(path, os.path.join(folder, "whole.bin"), 6, 1, 21)
    file = os.path.join(folder, "parts.bin")
    generate(path, file, 2, 1, 21)
    result = datagen(path, file, "6", "3", NODES, "21")
    if result.returncode != 0 or "2 of its 6 games" not in result.stderr or "done: 4 games" not in result.stderr:
        fail(path, f"continuing the seed: status {result.returncode}", result.stderr)
    with open(file, "rb") as f:
        same_games(path, f.read(), whole, "a seed continued with more workers")
    again = datagen(path, file, "6", "2", NODES, "21")
    with open(file, "rb") as f:
        data = f.read()
    if again.returncode != 0 or "nothing to play" not in again.stderr or len(data) != len(whole):
        fail(path, f"the same seed again: status {again.returncode}, {len(data)} bytes", again.stderr)
    numbers = [line.split()[2] for line in journal_lines(file) if line.startswith("game 21 ")]
    if sorted(numbers, key=int) != [str(n) for n in range(6)]:
        fail(path, f"the journal lists the seed's games {numbers}")
    if len(generate(path, file, 1, 1, 22)) <= len(whole):
        fail(path, "another seed appended nothing")


def case_stopped_run_continues_exactly(path, folder):
    # Stopped by a signal with two workers, continued with three: together exactly the games of
    # one uninterrupted run, none twice and none lost.
    games = "60"
    file = os.path.join(folder, "stopped.bin")
    proc = subprocess.Popen([path, "datagen", file, games, "2", NODES, "23"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    time.sleep(1.0)
    proc.send_signal(signal.SIGTERM)
    _, err = proc.communicate(timeout=60)
    result = datagen(path, file, games, "3", NODES, "23")
    if result.returncode != 0:
        fail(path, f"the continued run exited {result.returncode}", err + result.stderr)
    with open(file, "rb") as f:
        same_games(path, f.read(), generate(path, os.path.join(folder, "whole.bin"), int(games), 1, 23),
                   "a stopped run continued")


def case_journal_and_data_kept_in_step(path, folder):
    # A writer killed between a game's records and its journal line leaves records of no game:
    # the next run cuts them and plays that game again. A data file shorter than its journal is
    # refused; one that was removed starts the journal afresh.
    file = os.path.join(folder, "crash.bin")
    whole = generate(path, file, 3, 1, 31)
    lines = journal_lines(file)
    with open(file + ".games", "w") as f:
        f.write("\n".join(lines[:-1]) + "\n" + lines[-1][:5])  # the last line cut short
    with open(file, "ab") as f:
        f.write(whole[:45])
    result = datagen(path, file, "3", "1", NODES, "31")
    kept = int(lines[-2].split()[-1])
    if result.returncode != 0 or f"cut {len(whole) + 45 - kept} bytes" not in result.stderr:
        fail(path, f"after a crash: status {result.returncode}", result.stderr)
    with open(file, "rb") as f:
        if f.read() != whole:
            fail(path, "the game cut after a crash was not played again as it was")
    with open(file, "r+b") as f:
        f.truncate(len(whole) - 32)
    result = datagen(path, file, "3", "1", NODES, "31")
    if result.returncode != 1 or "journal" not in result.stderr or os.path.getsize(file) != len(whole) - 32:
        fail(path, f"a data file shorter than its journal: status {result.returncode}", result.stderr)
    os.remove(file)
    if generate(path, file, 3, 1, 31) != whole:
        fail(path, "a removed data file did not start afresh")


def case_one_run_of_a_seed_at_a_time(path, folder):
    # A second run of the seed into the same file while the first runs would play the same
    # games: it is refused. A run of another seed goes on beside it.
    file = os.path.join(folder, "shared.bin")
    first = subprocess.Popen([path, "datagen", file, "100000", "1", NODES, "41"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        def started():
            return os.path.exists(file + ".games") and any(l.startswith("game 41 ") for l in journal_lines(file))

        deadline = time.monotonic() + 60
        while not started():
            if time.monotonic() > deadline or first.poll() is not None:
                fail(path, "the first run appended no game")
            time.sleep(0.1)
        second = datagen(path, file, "100000", "1", NODES, "41")
        if second.returncode != 1 or "another run" not in second.stderr:
            fail(path, f"a second run of the seed: status {second.returncode}", second.stderr)
        other = datagen(path, file, "1", "1", NODES, "42")
        if other.returncode != 0 or "done: 1 games" not in other.stderr:
            fail(path, f"another seed beside it: status {other.returncode}", other.stderr)
    finally:
        first.send_signal(signal.SIGTERM)
        first.communicate(timeout=60)
    numbers = [line.split()[2] for line in journal_lines(file) if line.startswith("game 41 ")]
    if len(numbers) != len(set(numbers)):
        fail(path, "a game of the seed is in the journal twice")


def game_starts(file):
    """The byte offset of each game's first record, from the journal."""
    lines = journal_lines(file)
    ends = [int(line.split()[-1]) for line in lines if line.startswith("game ")]
    return [int(lines[0].split()[1])] + ends[:-1]


def first_rank_layout(record, black):
    """The files of the rook, king and rook on that colour's first rank when it may still castle on
    both wings (and so has moved none of the three), else None."""
    if record.castling >> (2 * black) & 3 != 3:
        return None
    first = 56 if black else 0
    at = dict(record.pieces)
    rooks, king = ([f for f in range(8) if at.get(first + f) == (kind, black)] for kind in (3, 5))
    return min(rooks), king[0], max(rooks)


def case_chess960_starts(path, folder):
    # --chess960 1: every game from a Chess960 setup, its records sane positions the engine reads
    # back, the same bytes for the same seed, the same games when the run is continued.
    file = os.path.join(folder, "960.bin")
    data = generate(path, file, 6, 1, 51, "--chess960", "1")
    check_positions(path, data)
    layouts = []
    for offset in game_starts(file):
        record = records.decode(data[offset:offset + records.RECORD_SIZE])
        for black in (0, 1):
            shades = [(s // 8 + s % 8) % 2 for s, piece in record.pieces if piece == (2, black)]
            if len(shades) == 2 and shades[0] == shades[1]:
                fail(path, f"both bishops on one colour at a game's start: {record.fen()}")
        white, black = first_rank_layout(record, 0), first_rank_layout(record, 1)
        if white and black:
            if white != black:
                fail(path, f"White's first rank does not mirror Black's at a game's start: {record.fen()}")
            layouts.append(white)
    if len(layouts) < 2 or all(layout == (0, 4, 7) for layout in layouts):
        fail(path, f"no game started from a Chess960 setup: rook, king and rook files {layouts}")
    if generate(path, file + "2", 6, 1, 51, "--chess960", "1") != data:
        fail(path, "the same seed gave different data with --chess960 1")
    parts = os.path.join(folder, "parts.bin")
    generate(path, parts, 2, 1, 51, "--chess960", "1")
    result = datagen(path, parts, "6", "2", NODES, "51", "--chess960", "1")
    if result.returncode != 0 or "done: 4 games" not in result.stderr:
        fail(path, f"continuing a Chess960 seed: status {result.returncode}", result.stderr)
    with open(parts, "rb") as f:
        same_games(path, f.read(), data, "a Chess960 seed continued")


# Files datagen must not write to, and files it takes. A row: what the files are, the data
# file's bytes made from a datagen file of two games, its journal ("journal": that file's, "none":
# no journal; JOURNALS has the others), and the words of the refusal (None: taken). A refused run
# leaves both files byte for byte as they were, even a journal line cut short, which a run that
# goes on cuts off.
TEXT = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md"), "rb").read()
FOREIGN_FILES = [
    ("a text file", lambda good: TEXT, "none", "not a file of position records"),
    ("random bytes", lambda good: random.Random(1).randbytes(5000), "none", "not a file of position records"),
    ("a text shorter than a record", lambda good: b"hello\n", "none", "not one whole position record"),
    ("records read from their second byte", lambda good: good[1:], "none", "not a file of position records"),
    ("records cut below what the journal lists", lambda good: good[:-45], "journal, a line cut short",
     "less than its journal"),
    ("a text file beside a datagen journal", lambda good: TEXT, "journal", "does not match its journal"),
    ("a journal that is not one", lambda good: good, "notes", "not a datagen journal"),
    ("a journal whose ends go back", lambda good: good, "ends going back", "not a datagen journal"),
    ("more than a game's records beyond the journal's end",
     lambda good: good * (4096 * records.RECORD_SIZE // len(good) + 2), "journal", "beyond the end"),
    ("records without a journal", lambda good: good, "none", None),
    ("records and a cut record without a journal", lambda good: good + good[:13], "none", None),
    ("an empty file", lambda good: b"", "none", None),
]


def ends_going_back(journal):
    """The journal with its last end below the end before it."""
    lines = journal.splitlines()
    earlier = int(lines[-2].split()[-1])
    lines[-1] = lines[-1].rsplit(" ", 1)[0] + f" {earlier - records.RECORD_SIZE}"
    return "\n".join(lines) + "\n"


JOURNALS = {"none": lambda journal: None, "journal": lambda journal: journal,
            "journal, a line cut short": lambda journal: journal + "game 5 2 36",
            "notes": lambda journal: "some notes\n", "ends going back": ends_going_back}


def read_or_none(file):
    if not os.path.exists(file):
        return None
    with open(file, "rb") as f:
        return f.read()


def case_only_its_own_files(path, folder):
    # Before it cuts or appends, datagen checks that the files are its own (records by the
    # trainer's rule, or what a journal lists); anything else is refused in one line naming it.
    good = generate(path, os.path.join(folder, "good.bin"), 2, 1, 5)
    with open(os.path.join(folder, "good.bin.games")) as f:
        journal = f.read()
    for number, (what, data, journal_kind, words) in enumerate(FOREIGN_FILES):
        file = os.path.join(folder, f"file{number}.bin")
        before = data(good)
        with open(file, "wb") as f:
            f.write(before)
        journal_text = JOURNALS[journal_kind](journal)
        if journal_text is not None:
            with open(file + ".games", "w") as f:
                f.write(journal_text)
        journal_before = read_or_none(file + ".games")
        result = datagen(path, file, "1", "1", NODES, "6")
        after, journal_after = read_or_none(file), read_or_none(file + ".games")
        if words is not None:
            lines = result.stderr.splitlines()
            if result.returncode != 1 or len(lines) != 1 or words not in lines[0] or os.path.basename(file) not in lines[0]:
                fail(path, f"{what}: status {result.returncode}, not one line with '{words}' and the file's name",
                     result.stderr)
            if after != before or journal_after != journal_before:
                fail(path, f"{what}: a refused run changed the data file or its journal", result.stderr)
            continue
        whole = len(before) - len(before) % records.RECORD_SIZE
        if result.returncode != 0 or "done: 1 games" not in result.stderr:
            fail(path, f"{what}: status {result.returncode}", result.stderr)
        if not after.startswith(before[:whole]) or len(after) <= whole:
            fail(path, f"{what}: {len(after)} bytes after a game was appended to {len(before)}", result.stderr)
        if journal_after.decode().splitlines()[0] != f"base {whole}":
            fail(path, f"{what}: the new journal begins {journal_after.decode().splitlines()[0]!r}", result.stderr)


BAD_ARGUMENTS = [
    ((), "missing the output file"),
    (("{dir}/x.bin", "0"), "games"),
    (("{dir}/x.bin", "10", "0"), "threads"),
    (("{dir}/x.bin", "10", "100000"), "threads"),
    (("{dir}/x.bin", "10", "1", "abc"), "nodes"),
    (("{dir}/x.bin", "10", "1", "5"), "nodes"),
    (("{dir}/x.bin", "10", "1", "1000", "-1"), "seed"),
    (("{dir}/x.bin", "10", "1", "1000", "1", "extra"), "too many"),
    (("{dir}/x.bin", "--syzygy"), "--syzygy"),
    (("{dir}/x.bin", "--syzygy", "{dir}"), "no tablebases"),
    (("{dir}/x.bin", "--nnue"), "--nnue"),
    (("{dir}/x.bin", "--nnue", "{dir}/absent.cvnn"), "cannot use the network"),
    (("{dir}/x.bin", "--nnue", "{dir}"), "cannot use the network"),
    (("{dir}/x.bin", "--chess960"), "--chess960"),
    (("{dir}/x.bin", "--chess960", "1.5"), "fraction from 0 to 1"),
    (("{dir}/x.bin", "--chess960", "0.0625"), "three decimals"),
    (("{dir}/x.bin", "--chess960", "a tenth"), "fraction"),
    (("{dir}/x.bin", "--frobnicate"), "unknown option"),
    (("{dir}",), "cannot open"),
    (("{dir}/absent/x.bin",), "cannot open"),
]


def case_bad_arguments(path, folder):
    for args, words in BAD_ARGUMENTS:
        args = [a.format(dir=folder) for a in args]
        result = datagen(path, *args, timeout=20)
        lines = result.stderr.splitlines()
        if result.returncode != 1 or len(lines) != 1 or words not in lines[0] or result.stdout:
            fail(path, f"datagen {' '.join(args)}: status {result.returncode}, stderr {result.stderr!r}")
    if os.path.exists(os.path.join(folder, "x.bin")) and os.path.getsize(os.path.join(folder, "x.bin")):
        fail(path, "a refused run wrote data")


def main():
    engines = engines_from_argv()
    cases = [("records, reproduction and identity across programs", lambda d: case_records_and_reproduction(engines, d))]
    for case in (case_workers_play_the_same_games, case_network_plays_its_own_games, case_cut_tail_is_repaired, case_stops_on_signal,
                 case_seed_continues_where_it_stopped, case_stopped_run_continues_exactly,
                 case_journal_and_data_kept_in_step, case_one_run_of_a_seed_at_a_time, case_chess960_starts,
                 case_only_its_own_files, case_bad_arguments):
        cases.append((case.__name__[5:].replace("_", " "), lambda d, case=case: case(engines[0], d)))
    tally = Tally(len(cases))
    for name, case in cases:
        with tempfile.TemporaryDirectory() as folder:
            tally.run(name, case, folder)
    tally.exit()


if __name__ == "__main__":
    main()
