#!/usr/bin/env python3
"""One training cycle in a time budget: self-play data with the built-in network, training from
that network on the new positions, a gate against it, and on acceptance the new network in nets/.
Standard library only; run it unattended on any machine that has the repository.

    python3 tools/cycle.py --budget 2.5h

1. data: a seed claimed from the ledger nets/seeds.txt (tools/seeds.py; never one used before),
   `<program> datagen <work>/data.bin <games> <workers> <nodes> <seed> --nnue <built-in>
   --chess960 0.1` until the data share of the budget is spent.
2. training: `corvane-train <work>/train <work>/data.bin --init nets/<built-in>.cvnn` in the
   built-in network's shape, stopped at the end of its share after at least one epoch; the
   candidate is the network of the last epoch.
3. gate: a fixed-nodes match first (tools/match.py --nodes); a candidate clearly worse than the
   built-in network ends the cycle there. Then a sequential test at 10+0.1 (SPRT [0, 5], alpha =
   beta = 0.05) for the rest of the budget, as many games as it leaves by the games' average
   length.
4. record: on acceptance (the test's H1) the candidate goes into nets/corvane-<checksum>.cvnn with
   a record beside it; a test still undecided is kept in nets/pending-<name>.* and continued
   first by the next run, on any machine (class Pending); every cycle appends one line to
   nets/history.txt. The output ends with the
   repository files to commit and, after an acceptance, the steps that make the new network the
   built-in one (a reviewed commit).

Everything else lives in the work folder (--work, default $CORVANE_DATA/cycle): the programs,
built from the repository's current commit unless --program and --trainer name them, the data,
the trainer's folder, the match logs and state.json. Stopped at any point (Ctrl-C, kill, a lost
session), the same command continues the cycle where it was: datagen's journal continues the
seed, the trainer resumes from its checkpoint, match.py from its log, and the budget counts the
time already spent. Once a cycle is recorded its state moves into its folder, and the next run
starts a new cycle. Progress goes to standard error, one line every ten seconds at most.

Processors: --workers (default: those this process may use, less one for the match referees and
this script, less --spsa-workers) serve every phase in turn: datagen workers, trainer threads,
games at a time. --spsa-workers N leaves N processors to tools/spsa.py, run beside the cycle
with the command the cycle prints at its start.
"""

import argparse
import datetime
import gzip
import hashlib
import json
import math
import os
import re
import selectors
import shlex
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import match  # noqa: E402  (a game's points and the Elo of a score, as match.py counts them)
import seeds  # noqa: E402  (the seed ledger)

RECORD_SIZE = 32
REPORT_SECONDS = 10  # the least time between two progress lines
STOP_GRACE_SECONDS = 60  # a stopped program's time to finish its last write
STATE_VERSION = 1
TRAINER_STDOUT = "trainer.out"
TIME_CONTROL = r"[0-9.]+\+[0-9.]+"  # base+increment in seconds
ESTIMATED_PLIES = 120  # of a game, for its length before any game of the test has been played


class CycleError(Exception):
    pass


def duration(text):
    """'2.5h', '90m', '45s' or plain seconds, in seconds."""
    match = re.fullmatch(r"\s*([0-9]*\.?[0-9]+)\s*([hms]?)\s*", text)
    if not match or float(match.group(1)) <= 0:
        raise argparse.ArgumentTypeError(f"'{text}' is not a duration such as 2.5h, 90m or 600s")
    return float(match.group(1)) * {"h": 3600, "m": 60, "s": 1, "": 1}[match.group(2)]


def share(text):
    try:
        value = float(text)
    except ValueError:
        value = -1
    if not 0 < value < 1:
        raise argparse.ArgumentTypeError(f"'{text}' is not a share between 0 and 1")
    return value


def clock_text(seconds):
    seconds = max(0, int(seconds))
    return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"


def say(text):
    print(f"cycle: {text}", file=sys.stderr, flush=True)


def processors():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def git(*arguments):
    try:
        run = subprocess.run(["git", "-C", REPOSITORY, *arguments], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return run.stdout.strip() if run.returncode == 0 else None


def built_in_network():
    """The repository path of the network the build puts into the programs."""
    with open(os.path.join(REPOSITORY, "src", "eval", "sources.cmake")) as f:
        found = re.search(r"CORVANE_INTERNAL_NETWORK\s+\$\{PROJECT_SOURCE_DIR\}/(nets/[^\s)]+\.cvnn)", f.read())
    if not found:
        raise CycleError("src/eval/sources.cmake names no built-in network")
    return os.path.join(REPOSITORY, found.group(1))


def network_name(path):
    """corvane-<checksum>: the 32-bit little-endian number in the file's last four bytes, in hex."""
    with open(path, "rb") as f:
        f.seek(-4, os.SEEK_END)
        return f"corvane-{int.from_bytes(f.read(4), 'little'):08x}"


def shown(path):
    """A path as the records show it: relative to the repository or the work folder, never this
    machine's."""
    path = os.path.abspath(path)
    for root, label in ((REPOSITORY, ""), (WORK[0], "<work>/")):
        if root and (path == root or path.startswith(root + os.sep)):
            return label + os.path.relpath(path, root)
    return path if path.startswith("<") else "<" + os.path.basename(path) + ">"


WORK = [None]  # the work folder, for shown()


def display(command):
    """A command as the records show it, with no path of this machine."""
    # A list of folders (--syzygy a:b) shows each of its paths.
    words = [":".join(shown(part) if part.startswith("/") else part for part in word.split(":"))
             if word.startswith("/") else word for word in command]
    return " ".join(shlex.quote(word) if re.search(r"[\s'\"]", word) else word for word in words)


def local(path):
    """A path for the person at this machine: relative inside the repository."""
    inside = os.path.abspath(path).startswith(os.path.abspath(REPOSITORY) + os.sep)
    return os.path.relpath(path, REPOSITORY) if inside else path


def program_variant():
    """The fastest program this processor runs well, chosen as scripts/start.sh chooses it."""
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                info.setdefault(key.strip(), value.strip())
    except OSError:
        return "corvane", "generic"
    flags = info.get("flags", "").split()
    family = info.get("cpu family", "")
    slow_pext = info.get("vendor_id") == "AuthenticAMD" and family.isdigit() and int(family) < 25
    if "bmi2" in flags and "popcnt" in flags and not slow_pext:
        return "corvane-pext", "pext"
    if "popcnt" in flags:
        return "corvane-popcnt", "popcnt"
    return "corvane", "generic"


def build_programs(args, work, log):
    """(program, trainer, tuner or None), built from the repository's current commit into the work
    folder, once per version of the sources."""
    program_name, variant = program_variant()
    trees = git("rev-parse", "HEAD:src", "HEAD:trainer", "HEAD:cmake", "HEAD:CMakeLists.txt")
    key = hashlib.sha1(trees.encode()).hexdigest()[:10] if trees else "worktree"
    build = os.path.join(work, f"build-{key}")
    wanted = [program_name, "corvane-train"] + (["corvane-tune"] if args.spsa_workers else [])
    paths = [os.path.join(build, name) for name in wanted]
    if all(os.access(p, os.X_OK) for p in paths):
        return paths[0], paths[1], paths[2] if args.spsa_workers else None
    source = REPOSITORY
    if trees:
        source = os.path.join(work, f"source-{key}")
        if not os.path.isdir(os.path.join(source, "src")):
            os.makedirs(source, exist_ok=True)
            archive = subprocess.Popen(["git", "-C", REPOSITORY, "archive", "HEAD"], stdout=subprocess.PIPE)
            subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
            if archive.wait() != 0:
                raise CycleError("git archive HEAD failed")
    say(f"building {', '.join(wanted)} ({variant}, Release) into {build}; log {log}")
    configure = ["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release", f"-DCORVANE_VARIANTS={variant}",
                 "-DCORVANE_PGO=OFF", "-DCORVANE_TESTS=OFF", f"-DCORVANE_TUNE={'ON' if args.spsa_workers else 'OFF'}"]
    with open(log, "a") as out:
        for command in (configure, ["cmake", "--build", build, "-j", str(args.workers), "--target", *wanted]):
            if subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                raise CycleError(f"the build failed: see {log}")
    return paths[0], paths[1], paths[2] if args.spsa_workers else None


def stop_with_parent():
    """In a child: a SIGTERM when this script dies, however it dies (Linux)."""
    try:
        import ctypes
        ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class Clock:
    """The budget's time spent, counted across runs of the cycle."""

    def __init__(self, state, budget):
        self.state, self.budget = state, budget
        self.spent_before, self.began = state.get("spent", 0.0), time.monotonic()

    def spent(self):
        return self.spent_before + time.monotonic() - self.began

    def left(self, until=1.0):
        """Seconds left before the given share of the budget is spent."""
        return until * self.budget - self.spent()

    def save(self):
        self.state["spent"] = round(self.spent(), 1)


class Cycle:
    def __init__(self, args, state, programs, state_path=None, test_end=1.0):
        self.args, self.state = args, state
        self.program, self.trainer, self.tuner = programs
        self.folder = os.path.join(args.work, state["folder"])
        self.data = os.path.join(self.folder, "data.bin")
        self.state_path = state_path or os.path.join(args.work, "state.json")
        self.clock = Clock(state, args.budget)
        # The shares count from where an earlier candidate's test (see Pending) left the budget.
        head = state.get("head", 0.0)
        self.data_end = head + args.data_share * (1 - head)
        self.train_end = head + (args.data_share + args.train_share) * (1 - head)
        self.test_end = test_end
        self.last_report = 0.0

    # The state file: rewritten whole, atomically, at every step and with every progress line.
    def save(self):
        self.clock.save()
        path = self.state_path
        with open(path + ".tmp", "w") as f:
            json.dump(self.state, f, indent=1)
            f.write("\n")
        os.replace(path + ".tmp", path)

    def report(self, phase, text, until, force=False):
        now = time.monotonic()
        if not force and now - self.last_report < REPORT_SECONDS:
            return
        self.last_report = now
        self.save()
        until = min(until, self.test_end)
        left = f"phase {clock_text(self.clock.left(until))} left, " if until < 1 else ""
        say(f"{phase} | {text} | {left}cycle {clock_text(self.clock.left())} left")

    def supervise(self, command, log, stop_when, on_line, stop_signal=signal.SIGINT, tick=None):
        """Runs command with its output (both streams) appended to log and each line handed to
        on_line; stops it with stop_signal when stop_when() turns true. Returns (status,
        stopped)."""
        with open(log, "a") as out:
            out.write(f"# {shlex.join(command)}\n")
        child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, start_new_session=True, preexec_fn=stop_with_parent)
        selector = selectors.DefaultSelector()
        selector.register(child.stdout, selectors.EVENT_READ)
        pending, stopped, stop_sent, ended = b"", False, None, None
        try:
            with open(log, "ab") as out:
                while True:
                    for _ in selector.select(timeout=1.0):
                        chunk = os.read(child.stdout.fileno(), 65536)
                        if not chunk:
                            selector.unregister(child.stdout)
                            break
                        out.write(chunk)
                        out.flush()
                        pending += chunk
                        *lines, pending = re.split(rb"[\r\n]", pending)
                        for line in lines:
                            if line.strip():
                                on_line(line.decode(errors="replace"))
                    if child.poll() is not None:
                        # A program it started may hold the pipe a little longer; not forever.
                        ended = ended or time.monotonic()
                        if not selector.get_map() or time.monotonic() - ended > 5:
                            break
                    if tick:
                        tick()
                    if stop_sent is None and stop_when():
                        stopped, stop_sent = True, time.monotonic()
                        os.killpg(child.pid, stop_signal)
                    elif stop_sent and time.monotonic() - stop_sent > STOP_GRACE_SECONDS:
                        os.killpg(child.pid, signal.SIGKILL)
            return child.wait(), stopped
        finally:
            if child.poll() is None:  # an interrupt or an error of this script
                try:
                    os.killpg(child.pid, stop_signal)
                    child.wait(STOP_GRACE_SECONDS)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    os.killpg(child.pid, signal.SIGKILL)
            selector.close()
            child.stdout.close()

    # 1. Self-play data.
    def data_phase(self):
        s, args = self.state, self.args
        command = [self.program, "datagen", self.data, str(s["games"]), str(args.workers), str(s["nodes"]),
                   str(s["seed"]), "--nnue", s["base_eval"], "--chess960", str(s["chess960"])]
        if args.syzygy:
            command += ["--syzygy", args.syzygy]
        s["datagen_command"] = display(["<program>"] + command[1:])
        progress = {"games": 0, "rate": 0.0, "began": time.monotonic(), "last": ""}

        def on_line(line):
            progress["last"] = line
            found = re.search(r"(\d+) games, (\d+) positions, (\d+) positions/s", line)
            if found:
                progress["games"], progress["rate"] = int(found.group(1)), float(found.group(3))
            if "another run is playing seed" in line:
                progress["busy"] = True

        def tick():
            minutes = max(1e-9, (time.monotonic() - progress["began"]) / 60)
            self.report("data", f"{positions_in(self.data):,} positions, this run {progress['games']:,} games "
                        f"({progress['rate']:,.0f} positions/s, {progress['games'] / minutes:.1f} games/min)",
                        self.data_end)

        for attempt in range(30):
            if self.clock.left(self.data_end) <= 0:
                break
            progress.pop("busy", None)
            status, stopped = self.supervise(command, os.path.join(self.folder, "datagen.log"),
                                             lambda: self.clock.left(self.data_end) <= 0, on_line, tick=tick)
            if progress.get("busy"):  # the run this one continues is still writing its last game
                time.sleep(2)
                continue
            if status != 0 and not stopped:
                raise CycleError(f"datagen failed (status {status}): {progress['last']}")
            break
        s["positions"] = positions_in(self.data)
        s["games_played"] = games_in(self.data + ".games")
        if s["positions"] == 0:
            raise CycleError("the data phase made no positions: raise --budget or --data-share")

    # 2. Training.
    def train_command(self):
        s, args = self.state, self.args
        folder = os.path.join(self.folder, "train")
        warm = [] if s["from_scratch"] or os.path.exists(os.path.join(folder, "checkpoint.bin")) \
            else ["--init", s["base_file"]]
        earlier = [os.path.join(args.work, e["folder"], "data.bin") for e in s.get("earlier", [])]
        return [self.trainer, folder, self.data, *earlier, *warm, "--hidden", str(args.hidden),
                "--king-buckets", args.king_buckets, "--epochs", str(args.epochs), "--lr", str(args.lr),
                "--lr-drop", str(args.lr_drop), "--lr-gamma", str(args.lr_gamma), "--lambda", str(args.lambda_), "--mirror", "1",
                "--threads", str(args.workers), *shlex.split(args.train_args)]

    def earlier_data(self):
        """The data of the earlier cycles still in the work folder: more positions for this
        cycle's training at no cost. By default only those the same network played; `all` also
        takes the games of the networks before it, which are still good positions with scores a
        little weaker than the present network's. A new machine has none."""
        s, found, which = self.state, [], self.args.earlier_data
        if which == "none":
            return found
        for name in sorted(os.listdir(self.args.work)):
            folder = os.path.join(self.args.work, name)
            try:
                with open(os.path.join(folder, "state.json")) as f:
                    other = json.load(f)
            except (OSError, ValueError):
                continue
            data = os.path.join(folder, "data.bin")
            positions = positions_in(data)
            if (name != s["folder"] and other.get("phase") == "done" and positions > 0
                    and (which == "all" or other.get("base_name") == s["base_name"])):
                found.append({"folder": name, "seed": other["seed"], "positions": positions,
                              "base": other.get("base_name")})
        return found

    def train_phase(self):
        s = self.state
        if "earlier" not in s:  # chosen once, so that a resumed training reads the same files
            s["earlier"] = self.earlier_data()
            for e in s["earlier"]:
                say(f"training also on the {e['positions']:,} positions of seed {e['seed']} ({e['folder']})")
        folder = os.path.join(self.folder, "train")
        command = self.train_command()
        s.setdefault("train_command", display(["corvane-train"] + command[1:]))
        s.setdefault("lambda", self.args.lambda_)
        progress = {"text": "loading the data", "last": ""}

        def on_line(line):
            progress["last"] = line
            found = re.match(r"epoch (\d+): (\d+)%, training loss ([0-9.]+), (\d+) positions/s", line)
            if found:
                progress["text"] = (f"epoch {found.group(1)}/{self.args.epochs} {found.group(2)}%, training loss "
                                    f"{found.group(3)}, {int(found.group(4)):,} positions/s")

        def stop_when():
            epochs = len(epoch_losses(folder)[1])
            return self.clock.left() <= 0 or (epochs >= 1 and self.clock.left(self.train_end) <= 0)

        status, stopped = self.supervise(command, os.path.join(self.folder, TRAINER_STDOUT), stop_when, on_line,
                                         signal.SIGTERM, tick=lambda: self.report("training", progress["text"],
                                                                                  self.train_end))
        if status != 0 and not stopped:
            raise CycleError(f"the trainer failed (status {status}): {progress['last']}")
        start, epochs = epoch_losses(folder)
        if not epochs or not os.path.exists(os.path.join(folder, "net.cvnn")):
            raise CycleError("the trainer finished no epoch in the budget: raise --budget or --train-share")
        s["start_validation"], s["epochs"] = start, epochs
        shutil.copyfile(os.path.join(folder, "net.cvnn"), os.path.join(self.folder, "candidate.cvnn"))

    # 3. The gate.
    def match_command(self, log, games, *limits):
        s = self.state
        base = [] if s["base_eval"] == "<internal>" else ["--opponent-option", f"EvalFile={s['base_eval']}"]
        return [sys.executable, os.path.join(HERE, "match.py"), "--corvane", self.program, "--opponent", self.program,
                "--corvane-option", f"EvalFile={os.path.join(self.folder, 'candidate.cvnn')}",
                "--corvane-option", "UseNNUE=true", "--opponent-option", "UseNNUE=true", *base,
                "--games", str(games), "--concurrency", str(self.args.workers), "--book", self.args.book,
                "--log", log, *limits]

    def screen_phase(self):
        s, args = self.state, self.args
        log = os.path.join(self.folder, "screen.jsonl")
        began, before = time.monotonic(), len(read_games(log))

        def tick():
            games = read_games(log)
            minutes = max(1e-9, (time.monotonic() - began) / 60)
            self.report("screen", f"{args.screen_nodes} nodes a move: {tally_text(games)}, "
                        f"{(len(games) - before) / minutes:.1f} games/min", 1.0)

        command = self.match_command(log, args.screen_games, "--nodes", str(args.screen_nodes))
        status, stopped = self.supervise(command, os.path.join(self.folder, "screen.out"),
                                         lambda: self.clock.left() <= 0, lambda line: None, tick=tick)
        if status != 0 and not stopped:
            raise CycleError(f"the fixed-nodes match failed (status {status}): see {self.folder}/screen.out")
        s["screen"] = tally(read_games(log))
        s["screen"]["nodes"] = args.screen_nodes
        if stopped:
            s["verdict"] = "out of time in the fixed-nodes match"
        elif s["screen"]["elo"] is not None and s["screen"]["elo"] < args.screen_min_elo:
            s["verdict"] = f"screen: Elo {s['screen']['elo']:+.0f} below {args.screen_min_elo:+g}"

    def sprt_phase(self):
        s, args = self.state, self.args
        log = os.path.join(self.folder, "sprt.jsonl")
        test = s.setdefault("sprt", {"tc": args.sprt_tc, "bounds": list(args.sprt), "alpha": args.alpha,
                                     "beta": args.beta, "llr": None, "verdict": None})
        (elo0, elo1), alpha, beta = test["bounds"], test["alpha"], test["beta"]  # a kept test keeps its own
        base, inc = (float(x) for x in test["tc"].split("+"))
        began, before = time.monotonic(), len(read_games(log))

        def on_line(line):
            found = re.search(r"LLR (-?[0-9.]+) \[(-?[0-9.]+), (-?[0-9.]+)\]", line)
            if found:
                test["llr"], test["limits"] = float(found.group(1)), [float(found.group(2)), float(found.group(3))]
                if test["verdict"] is None and not test["limits"][0] < test["llr"] < test["limits"][1]:
                    test["verdict"] = "H1" if test["llr"] > 0 else "H0"  # the first bound reached stands
            verdict = re.search(r"(H[01]) accepted", line)
            if verdict:
                test["verdict"] = verdict.group(1)

        def tick():
            games = read_games(log)
            minutes = max(1e-9, (time.monotonic() - began) / 60)
            llr = "" if test["llr"] is None else f", LLR {test['llr']:.2f}"
            self.report("SPRT", f"{test['tc']}: {tally_text(games)}{llr}, "
                        f"{(len(games) - before) / minutes:.1f} games/min", 1.0)

        while test["verdict"] is None:
            games = read_games(log)
            seconds = [g["seconds"] for g in games if "seconds" in g]
            average = sum(seconds) / len(seconds) if len(seconds) >= 4 else 2 * base + ESTIMATED_PLIES * inc
            fit = int(self.clock.left(self.test_end) * args.workers / max(average, 0.01))
            planned = min(args.sprt_games, len(games) + fit) // 2 * 2
            if planned <= len(games):
                break
            limits = ["--tc", test["tc"], "--sprt", f"{elo0:g}", f"{elo1:g}", "--alpha", str(alpha),
                      "--beta", str(beta)]
            status, stopped = self.supervise(self.match_command(log, planned, *limits),
                                             os.path.join(self.folder, "sprt.out"),
                                             lambda: self.clock.left(self.test_end) <= 0,
                                             on_line, tick=tick)
            if status != 0 and not stopped:
                raise CycleError(f"the sequential test failed (status {status}): see {self.folder}/sprt.out")
            if stopped or len(read_games(log)) == len(games):
                break
        test.update(tally(read_games(log)))
        s["verdict"] = {"H1": "accepted (SPRT H1)", "H0": "rejected (SPRT H0)"}.get(
            test["verdict"], "no decision in the budget")

    # 4. The record.
    def finish(self):
        s, args = self.state, self.args
        accepted = s.get("sprt", {}).get("verdict") == "H1"
        if accepted and "network" not in s:
            s["network"] = publish(os.path.join(self.folder, "candidate.cvnn"), args.nets, record_text(s, args))
        undecided = not accepted and s.get("sprt", {}).get("games") and s["sprt"].get("verdict") is None
        if undecided and "pending" not in s:
            s["pending"] = keep_pending(s, args, os.path.join(self.folder, "candidate.cvnn"),
                                        os.path.join(self.folder, "sprt.jsonl"), record_text(s, args))
        line = history_line(s)
        append_history(args.history, line, s["seed"])
        say(f"recorded: {line}")
        files = [args.ledger, args.history]
        if accepted:
            name = s["network"]
            files += [os.path.join(args.nets, name + ".cvnn"), os.path.join(args.nets, name + ".txt")]
        if undecided:
            files += pending_files(args.nets, s["pending"])
            say(f"the candidate's test is kept in {local(args.nets)}: the next run continues it first")
        kept = s.get("earlier_test")
        if kept:
            print(f"the kept test of {kept['name']}: {kept['verdict']} (its files in nets/ are gone where it "
                  f"was decided: git add -A nets)")
            files += [f for f in kept["files"] if f not in files]
        print(f"cycle of seed {s['seed']}: {s['verdict']}")
        print("commit these files: " + " ".join(local(f) for f in files)
              + (" (and tools/spsa-state.json, where spsa.py ran beside)" if args.spsa_workers else ""))
        newest = s["network"] if accepted else (kept or {}).get("network")
        if newest:
            print(f"then, in a reviewed commit, make {newest} the built-in network: name "
                  f"nets/{newest}.cvnn in src/eval/sources.cmake (CORVANE_INTERNAL_NETWORK), rebuild, and put "
                  f"the total of `bench 13 1 16 nnue` on the nnue line of tests/bench-signature and in the README")

    def run(self):
        s = self.state
        phases = [("data", self.data_phase), ("train", self.train_phase), ("screen", self.screen_phase),
                  ("sprt", self.sprt_phase)]
        names = [name for name, _ in phases]
        for name, phase in phases[names.index(s["phase"]) if s["phase"] in names else len(phases):]:
            if s.get("verdict"):
                break
            s["phase"] = name
            self.report(name, "starting", {"data": self.data_end, "train": self.train_end}.get(name, 1.0), True)
            phase()
            self.save()
        s["phase"] = "record"
        self.save()
        self.finish()
        s["phase"] = "done"
        self.save()


def positions_in(path):
    return os.path.getsize(path) // RECORD_SIZE if os.path.exists(path) else 0


def games_in(journal):
    if not os.path.exists(journal):
        return 0
    with open(journal) as f:
        return sum(1 for line in f if line.startswith("game "))


def epoch_losses(folder):
    """(the starting network's validation loss where the trainer logs one as epoch 0, [[epoch,
    training, validation], ...]) from the trainer's log."""
    start, epochs = None, {}
    try:
        with open(os.path.join(folder, "train.log")) as f:
            for line in f:
                found = re.match(r"epoch (\d+) train (\S+) validation ([0-9.eE+-]+)", line)
                if not found:
                    continue
                epoch, training, validation = int(found.group(1)), found.group(2), float(found.group(3))
                if epoch == 0:
                    start = validation
                else:
                    epochs[epoch] = [epoch, float(training), validation]
    except OSError:
        pass
    return start, [epochs[e] for e in sorted(epochs)]


def read_games(path):
    """The games of a match.py log (a line cut by a stop is left out)."""
    games = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                try:
                    games.append(json.loads(line))
                except json.JSONDecodeError:
                    pass
    return games


def tally(games, name="Corvane"):
    """The candidate's wins, draws and losses, and the Elo difference with its 95 % interval (None
    before two games)."""
    points = [match.points(g, name) for g in games]
    n = len(points)
    result = {"games": n, "wins": points.count(1.0), "draws": points.count(0.5), "losses": points.count(0.0),
              "elo": None, "low": None, "high": None}
    if n >= 2:
        score = sum(points) / n
        margin = 1.96 * math.sqrt(sum((p - score) ** 2 for p in points) / n / n)
        result.update(elo=round(match.elo(score), 1), low=round(match.elo(score - margin), 1),
                      high=round(match.elo(score + margin), 1))
    return result


def elo_text(t):
    return "" if t.get("elo") is None else f" {t['elo']:+.0f} [{t['low']:+.0f}, {t['high']:+.0f}]"


def tally_text(games):
    t = tally(games)
    return f"{t['games']} games, W/D/L {t['wins']}/{t['draws']}/{t['losses']}{elo_text(t)}"


def history_line(s):
    """One line of nets/history.txt: what the cycle made, learnt and scored."""
    fields = [datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d"), f"commit={s['commit']}",
              f"base={s['base_name']}", f"seeds={s['seed']}", f"positions={s.get('positions', 0)}",
              f"games={s.get('games_played', 0)}"]
    if s.get("earlier"):
        fields.append("earlier=" + ",".join(f"{e['seed']}:{e['positions']}" for e in s["earlier"]))
    epochs = s.get("epochs") or []
    fields.append(f"epochs={len(epochs)}")
    if s.get("start_validation") is not None:
        fields.append(f"start-validation={s['start_validation']:.6f}")
    if epochs:
        fields.append(f"validation={epochs[-1][2]:.6f}")
    if s.get("lambda"):
        fields.append(f"lambda={s['lambda']:g}")
    if s.get("from_scratch"):
        fields.append("init=none")
    screen = s.get("screen")
    if screen:
        fields.append(f"screen={screen['nodes']}n:{screen['wins']}/{screen['draws']}/{screen['losses']}"
                      + (f":{screen['elo']:+.0f}" if screen.get("elo") is not None else ""))
    return " ".join(fields + gate_fields(s))


def gate_fields(s):
    """The history fields of the sequential test and its outcome, the last ones of a line: a kept
    test, when continued, rewrites them."""
    fields, test = [], s.get("sprt")
    if test and "games" in test:
        fields.append(f"sprt={test['tc']}[{test['bounds'][0]:g},{test['bounds'][1]:g}]:"
                      f"{test['wins']}/{test['draws']}/{test['losses']}")
        if test.get("elo") is not None:
            fields.append(f"elo={test['elo']:+.1f}[{test['low']:+.1f},{test['high']:+.1f}]")
        if test.get("llr") is not None:
            fields.append(f"llr={test['llr']:.2f}")
    verdict = {"H1": "H1", "H0": "H0"}.get((test or {}).get("verdict"))
    fields.append(f"verdict={verdict or ('screen' if s.get('verdict', '').startswith('screen') else 'none')}")
    if s.get("network"):
        fields.append(f"network={s['network']}")
    elif s.get("pending"):
        fields.append(f"pending={s['pending']}")
    return fields


HISTORY_HEADER = """\
# One line per training cycle of tools/cycle.py, accepted or not: date (UTC), the commit it ran
# at, the network it started from and played against, the datagen seed(s), the positions and
# games it made, the earlier cycles' data it also trained on (seed:positions, where the work
# folder still held it), the training epochs with the starting network's and the last epoch's validation
# loss, the fixed-nodes screen (nodes:W/D/L:Elo), the sequential test (time control [Elo0,Elo1]:
# W/D/L), its Elo with the 95 % interval and log-likelihood ratio, the verdict (H1 accepted, H0
# rejected, screen: stopped by the screen, none: no decision in the budget), and an accepted
# network's name, or an undecided candidate's whose test is kept in nets/ (pending=). A kept test,
# when a later run continues it, rewrites those last fields of its line. W/D/L are the candidate's.
"""


def append_history(path, line, seed):
    """Appends the cycle's line once: a rerun after a stop between the append and the state's
    save finds it there."""
    text = open(path).read() if os.path.exists(path) else ""
    if re.search(rf"(?m)^\S+ .*\bseeds={seed}\b", text):
        return
    with open(path, "a") as f:
        if not text:
            f.write(HISTORY_HEADER)
        elif not text.endswith("\n"):
            f.write("\n")
        f.write(line + "\n")


def update_history(path, seed, s):
    """Rewrites the test's fields of the cycle of this seed, keeping the rest of its line."""
    with open(path) as f:
        lines = f.read().splitlines(keepends=True)
    for i, line in enumerate(lines):
        words = line.split()
        if line.startswith("#") or f"seeds={seed}" not in words:
            continue
        keep = []
        for word in words:
            if re.match(r"(sprt|elo|llr|verdict|network|pending)=", word):
                break
            keep.append(word)
        updated = " ".join(keep + gate_fields(s))
        lines[i] = updated + "\n"
        write_atomically(path, "".join(lines).encode())
        return updated
    return None


def pending_files(nets, name):
    return [os.path.join(nets, f"pending-{name}{suffix}") for suffix in (".cvnn", ".json", ".sprt.jsonl.gz")]


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def without_paths(log):
    """A match log as nets/ keeps it: the options that name this machine's files (EvalFile=...) are
    shown as the records show paths. The games are untouched."""
    lines = []
    for line in log.splitlines(keepends=True):
        try:
            game = json.loads(line)
            for key in ("corvane_options", "opponent_options"):
                if key in game:
                    game[key] = [f"{n}={shown(v)}" if os.path.isabs(v) else o
                                 for o, (n, _, v) in ((o, o.partition("=")) for o in game[key])]
            line = (json.dumps(game) + "\n").encode()
        except (ValueError, TypeError, AttributeError):
            pass  # kept as it is: match.py skips what it cannot read
        lines.append(line)
    return b"".join(lines)


def keep_pending(s, args, candidate, log, record):
    """An undecided candidate goes into nets/ with its test's settings and log, so that a later run,
    on any machine, continues the test instead of starting over."""
    name = network_name(candidate)
    os.makedirs(args.nets, exist_ok=True)
    network, settings, games = pending_files(args.nets, name)
    write_atomically(network, read_bytes(candidate))
    write_atomically(games, gzip.compress(without_paths(read_bytes(log)), mtime=0))
    test = {k: s["sprt"][k] for k in ("tc", "bounds", "alpha", "beta")}
    kept = {"name": name, "seed": s["seed"], "base_name": s["base_name"], "base_file": shown(s["base_file"]),
            "test": test, "record": record}
    write_atomically(settings, (json.dumps(kept, indent=1) + "\n").encode())
    return name


class Pending:
    """The test of a candidate an earlier cycle left undecided (nets/pending-*.json; the newest
    first), continued at the start of a new cycle with up to --pending-share of the budget: on H1
    the candidate is published and becomes the new cycle's base, on H0 it goes; undecided, its
    log is kept again."""

    def __init__(self, args, settings_path):
        self.args, self.path, self.outcome = args, settings_path, None
        with open(settings_path) as f:
            self.kept = json.load(f)
        self.name = self.kept["name"]
        self.network, _, self.games = pending_files(args.nets, self.name)
        base = self.kept["base_file"]
        self.base = os.path.join(REPOSITORY, base) if not os.path.isabs(base) else base

    @staticmethod
    def find(args):
        if args.no_pending or not os.path.isdir(args.nets):
            return None
        names = sorted(n for n in os.listdir(args.nets) if re.fullmatch(r"pending-corvane-[0-9a-f]{8}\.json", n))
        readable = []
        for name in names:
            try:
                pending = Pending(args, os.path.join(args.nets, name))
                test = pending.kept["test"]
                # The name makes the paths of its files: it must be the one the file is named by.
                if not (pending.name == name[len("pending-"):-len(".json")]
                        and re.fullmatch(TIME_CONTROL, test["tc"]) and len(test["bounds"]) == 2
                        and isinstance(pending.kept["seed"], int) and isinstance(pending.kept["record"], str)):
                    raise ValueError("bad settings")
                float(test["alpha"]), float(test["beta"])
                readable.append(pending)
            except (OSError, ValueError, KeyError, TypeError) as exc:
                say(f"the kept test {local(os.path.join(args.nets, name))} cannot be read ({exc}): left alone")
        # Only a test against this run's network can give it a stronger one; the newest first, as its
        # candidate learnt from the most games.
        start = network_name(args.base or built_in_network())
        for pending in readable:
            if pending.kept["base_name"] != start:
                say(f"the kept test of {pending.name} is against {pending.kept['base_name']}, not {start}: "
                    f"left alone")
        return max((p for p in readable if p.kept["base_name"] == start), key=lambda p: p.kept["seed"], default=None)

    def run(self, programs):
        """Continues the test; returns (seconds spent, the network the new cycle starts from or None)."""
        args = self.args
        if not (os.path.isfile(self.network) and os.path.isfile(self.base) and os.path.isfile(self.games)):
            say(f"the kept test of {self.name} lacks its network, its base or its log: left alone")
            return 0.0, None
        folder = os.path.join(args.work, f"pending-{self.name}")
        os.makedirs(folder, exist_ok=True)
        state_path = os.path.join(args.work, "pending.json")
        state = None
        if os.path.exists(state_path):
            with open(state_path) as f:
                state = json.load(f)
            if state.get("folder") != os.path.basename(folder):
                state = None  # another candidate's, decided before its run ended
        if state is None:
            built_in = os.path.exists(built_in_network()) and network_name(built_in_network()) == \
                self.kept["base_name"]
            state = {"folder": os.path.basename(folder), "spent": 0.0, "base_name": self.kept["base_name"],
                     "base_eval": "<internal>" if built_in else self.base,
                     "sprt": dict(self.kept["test"], llr=None, verdict=None)}
        log = os.path.join(folder, "sprt.jsonl")
        try:
            kept_log = gzip.decompress(read_bytes(self.games))
        except (OSError, EOFError) as exc:
            say(f"the kept test of {self.name} has a log that cannot be read ({exc}): left alone")
            return 0.0, None
        if not os.path.exists(log) or not without_paths(read_bytes(log)).startswith(kept_log):
            write_atomically(log, kept_log)  # a stopped run's games are kept; another machine's log replaces
        shutil.copyfile(self.network, os.path.join(folder, "candidate.cvnn"))
        say(f"continuing the test of {self.name} (seed {self.kept['seed']}) against {self.kept['base_name']} "
            f"from {len(read_games(log))} games, with up to {args.pending_share:g} of the budget")
        test = Cycle(args, state, programs, state_path, test_end=args.pending_share)
        test.save()
        if test.clock.left(args.pending_share) > 0:
            test.sprt_phase()
        state.setdefault("verdict", "no decision in the budget")
        test.save()
        verdict = state["sprt"]["verdict"]
        outcome = {"sprt": state["sprt"], "verdict": state["verdict"]}
        if verdict == "H1":
            t = state["sprt"]
            outcome["network"] = publish(self.network, args.nets, self.kept["record"].rstrip("\n") + (
                f"\n\nThe test, continued by a later run of the cycle: {t['games']} games, W/D/L "
                f"{t['wins']}/{t['draws']}/{t['losses']}{elo_text(t)}, LLR {t['llr']}: accepted (SPRT H1).\n"))
        elif verdict is None:
            outcome["pending"] = self.name
            write_atomically(self.games, gzip.compress(read_bytes(log), mtime=0))
        line = update_history(args.history, self.kept["seed"], outcome)
        say(f"the kept test of {self.name}: {state['verdict']}" + (f"; recorded: {line}" if line else ""))
        if verdict is not None:
            for path in pending_files(args.nets, self.name):
                os.remove(path)
        os.replace(state_path, os.path.join(folder, "state.json"))
        self.outcome = {"name": self.name, "verdict": state["verdict"], "network": outcome.get("network"),
                        "files": [args.history] + (
            [os.path.join(args.nets, outcome["network"] + ext) for ext in (".cvnn", ".txt")] if verdict == "H1"
            else []) + pending_files(args.nets, self.name)}
        new_base = os.path.join(args.nets, outcome["network"] + ".cvnn") if verdict == "H1" else None
        return state["spent"], new_base


def publish(candidate, nets, record):
    """Copies an accepted network into nets/ under its checksum's name, with its record."""
    name = network_name(candidate)
    os.makedirs(nets, exist_ok=True)
    write_atomically(os.path.join(nets, name + ".cvnn"), read_bytes(candidate))
    with open(os.path.join(nets, name + ".txt"), "w") as f:
        f.write(record.replace("<name>", name))
    return name


def record_text(s, args):
    lines = [f"<name>.cvnn: made by one training cycle (tools/cycle.py) at commit {s['commit']}, "
             f"{'trained from random weights' if s['from_scratch'] else 'warm-started from ' + s['base_name']}",
             "", f"Shape: --hidden {args.hidden} --king-buckets {args.king_buckets}.", "",
             f"Data: {s.get('positions', 0):,} records ({s.get('games_played', 0):,} games) of seed {s['seed']} "
             f"(nets/seeds.txt), self-play by {s['base_name']} at {s['nodes']} nodes a move, a fraction "
             f"{s['chess960']} of the games from Chess960 setups, in the cycle's work folder:",
             f"    {s.get('datagen_command', '')}"]
    lines += [f"and {e['positions']:,} records of the earlier cycle of seed {e['seed']} by "
              + ("the same network" if e.get("base", s["base_name"]) == s["base_name"] else e["base"])
              for e in s.get("earlier", [])]
    lines += ["", "Training:", f"    {s.get('train_command', '')}", "",
             "Losses per epoch (training, validation; squared error against sigmoid(score / 150)):",
             "    epoch  training  validation"]
    if s.get("start_validation") is not None:
        lines.append(f"    {0:5d}  {'-':>8}  {s['start_validation']:.6f}   (the starting network)")
    lines += [f"    {e:5d}  {t:.6f}  {v:.6f}" for e, t, v in s.get("epochs", [])]
    screen, test = s.get("screen", {}), s.get("sprt", {})
    lines += ["", "Gate, against the starting network, both with UseNNUE on, the same program, "
              f"{args.workers} games at a time, the book {shown(args.book)}:",
              f"    fixed nodes ({screen.get('nodes')} a move): {screen.get('games', 0)} games, "
              f"W/D/L {screen.get('wins', 0)}/{screen.get('draws', 0)}/{screen.get('losses', 0)}{elo_text(screen)}",
              f"    SPRT [{test['bounds'][0]:g}, {test['bounds'][1]:g}] at {test['tc']}, alpha {test['alpha']:g}, "
              f"beta {test['beta']:g}: {test.get('games', 0)} games, W/D/L {test.get('wins', 0)}/"
              f"{test.get('draws', 0)}/{test.get('losses', 0)}{elo_text(test)}, LLR {test.get('llr')}: "
              f"{s.get('verdict')}", "",
              f"Machine: {processors()} processors, {args.workers} of them for the cycle; load average "
              f"{os.getloadavg()[0]:.1f} at the end.", ""]
    return "\n".join(lines)


def arguments(argv):
    data_home = os.environ.get("CORVANE_DATA") or os.path.join(os.path.expanduser("~"), "corvane-data")
    workers_default = max(1, processors() - 1)
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.ArgumentDefaultsHelpFormatter)
    parser.add_argument("--budget", type=duration, default="2.5h", help="the whole cycle's time (2.5h, 90m, 600s)")
    parser.add_argument("--data-share", type=share, default=0.55, help="of the budget for self-play")
    parser.add_argument("--train-share", type=share, default=0.15, help="of the budget for training; the "
                                                                       "gate has the rest")
    parser.add_argument("--work", default=os.path.join(data_home, "cycle"), help="the work folder")
    parser.add_argument("--workers", type=int, help="processors for each phase (default: those this process "
                                                    "may use, less one, less --spsa-workers)")
    parser.add_argument("--spsa-workers", type=int, default=0, help="processors left to tools/spsa.py beside "
                                                                    "the cycle (builds corvane-tune)")
    parser.add_argument("--program", help="the engine (default: built into the work folder)")
    parser.add_argument("--trainer", help="corvane-train (default: built into the work folder)")
    parser.add_argument("--base", help="the network to start from and play against (default: the built-in one)")
    parser.add_argument("--from-scratch", action="store_true", help="train from random weights, not --init")
    parser.add_argument("--games", type=int, default=100_000_000, help="datagen games at most")
    # 10,000 nodes gave the first candidate clearly ahead at 10+0.1 (cycle 4: +16 where three
    # cycles at 5,000 gave +5 or less), for half the positions an hour.
    parser.add_argument("--nodes", type=int, default=10000, help="datagen nodes a move")
    parser.add_argument("--chess960", default="0.1", help="datagen's share of Chess960 games")
    parser.add_argument("--syzygy", help="tablebase folders for datagen's adjudication")
    parser.add_argument("--hidden", type=int, default=512)
    parser.add_argument("--king-buckets", default="m4")
    # A fine-tune from the built-in network: above 1e-4 the validation loss rises, and beyond
    # three or four epochs on a cycle's data it stalls (measured on 3 to 7 M fresh positions).
    parser.add_argument("--epochs", type=int, default=4)
    parser.add_argument("--lr", type=float, default=0.00005)
    parser.add_argument("--lr-drop", type=int, default=1)
    parser.add_argument("--lr-gamma", type=float, default=0.5)
    parser.add_argument("--lambda", dest="lambda_", type=float, default=0.0,
                        help="the game result's share of the training target (0: the search score alone)")
    parser.add_argument("--train-args", default="", help="more trainer options, as one string")
    parser.add_argument("--earlier-data", choices=("same", "all", "none"), default="same",
                        help="also train on the data of the earlier cycles left in the work folder: those the "
                        "same network played (default), all of them, or none")
    parser.add_argument("--no-earlier-data", dest="earlier_data", action="store_const", const="none",
                        help="the same as --earlier-data none")
    parser.add_argument("--pending-share", type=share, default=0.3, help="of the budget, at most, for "
                        "continuing the test of a candidate an earlier cycle left undecided (nets/pending-*)")
    parser.add_argument("--no-pending", action="store_true", help="leave a kept test alone")
    parser.add_argument("--screen-games", type=int, default=200)
    parser.add_argument("--screen-nodes", type=int, default=20000)
    # Only a broken candidate should end here: 20,000 nodes a move is far shallower than 10+0.1, and
    # three of the four screens so far put a candidate 23 to 34 Elo off its 10+0.1 result, either way.
    parser.add_argument("--screen-min-elo", type=float, default=-50.0, help="a screen below this ends the cycle")
    parser.add_argument("--sprt", nargs=2, type=float, default=[0.0, 5.0], metavar=("ELO0", "ELO1"))
    parser.add_argument("--alpha", type=float, default=0.05)
    parser.add_argument("--beta", type=float, default=0.05)
    parser.add_argument("--sprt-tc", default="10+0.1")
    parser.add_argument("--sprt-games", type=int, default=20000, help="the test's games at most")
    parser.add_argument("--book", default=os.path.join(HERE, "openings-1200.txt"))
    parser.add_argument("--ledger", default=seeds.LEDGER, help="the seed ledger")
    parser.add_argument("--history", default=os.path.join(REPOSITORY, "nets", "history.txt"))
    parser.add_argument("--nets", default=os.path.join(REPOSITORY, "nets"), help="where an accepted network goes")
    args = parser.parse_args(argv)
    if args.data_share + args.train_share >= 1:
        parser.error("--data-share and --train-share leave no time for the gate")
    if args.workers is None:
        args.workers = max(1, workers_default - args.spsa_workers)
    if min(args.workers, args.games, args.nodes, args.epochs, args.screen_games, args.screen_nodes,
           args.sprt_games) < 1 or args.spsa_workers < 0:
        parser.error("counts must be positive (--spsa-workers at least 0)")
    if not re.fullmatch(TIME_CONTROL, args.sprt_tc):
        parser.error(f"--sprt-tc '{args.sprt_tc}' is not base+increment in seconds")
    for name in ("work", "ledger", "history", "nets", "book"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    for name in ("program", "trainer", "base", "syzygy"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    return args


def new_state(args, base=None, spent=0.0, earlier_test=None):
    """A new cycle: its seed claimed from the ledger, its starting network (base: a network just
    accepted by a kept test), its data settings; spent: the budget's time the kept test took."""
    commit = git("rev-parse", "--short=7", "HEAD") or "unknown"
    if git("status", "--porcelain", "--untracked-files=no", "--", "src", "trainer", "cmake", "CMakeLists.txt"):
        commit += "+changes"
    base_file = base or args.base or built_in_network()
    base_name = network_name(base_file)
    purpose = f"cycle self-play ({commit}, {base_name}, chess960 {args.chess960}, {args.nodes} nodes)"
    seed = seeds.claim(purpose, 1, args.ledger)[0]
    return {"version": STATE_VERSION, "folder": f"cycle-{seed}", "seed": seed, "commit": commit, "phase": "data",
            "spent": spent, "head": spent / args.budget, "base_file": base_file, "base_name": base_name,
            "base_eval": base_file if base or args.base else "<internal>", "from_scratch": args.from_scratch,
            "games": args.games, "nodes": args.nodes, "chess960": args.chess960,
            "started": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
            **({"earlier_test": earlier_test} if earlier_test else {})}


def warm_start_offered(trainer):
    try:
        usage = subprocess.run([trainer, "--help"], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as exc:
        raise CycleError(f"the trainer {trainer} does not run: {exc}") from None
    return "--init" in usage.stdout + usage.stderr


def spsa_hint(args, tuner):
    if not args.spsa_workers:
        return
    say(f"{args.workers} processors for the cycle, {args.spsa_workers} for the tuner: run beside it "
        f"`python3 tools/spsa.py --engine {tuner} --more 1000 --concurrency {args.spsa_workers}` "
        f"(it resumes from tools/spsa-state.json; a first run also names --params) and stop it with Ctrl-C "
        f"when the cycle ends")


def main(argv=None):
    args = arguments(argv)
    WORK[0] = args.work
    state_path = os.path.join(args.work, "state.json")
    try:
        os.makedirs(args.work, exist_ok=True)
        if args.program and args.trainer and not args.spsa_workers:
            programs = (args.program, args.trainer, None)
        else:
            built = build_programs(args, args.work, os.path.join(args.work, "build.log"))
            programs = (args.program or built[0], args.trainer or built[1], built[2])
        if os.path.exists(state_path):
            with open(state_path) as f:
                state = json.load(f)
            if state.get("version") != STATE_VERSION:
                raise CycleError(f"{state_path} is not a state of this tool")
            say(f"continuing the cycle of seed {state['seed']} in its {state['phase']} phase, "
                f"{clock_text(args.budget - state.get('spent', 0))} of the budget left")
        else:
            pending = Pending.find(args)
            spent, base = pending.run(programs) if pending else (0.0, None)
            state = new_state(args, base, spent, pending and pending.outcome)
            say(f"a new cycle: seed {state['seed']}, from {state['base_name']}, in {args.work}")
        os.makedirs(os.path.join(args.work, state["folder"]), exist_ok=True)
        cycle = Cycle(args, state, programs)
        cycle.save()
        if not state["from_scratch"] and not warm_start_offered(cycle.trainer):
            raise CycleError(f"{cycle.trainer} has no --init (warm start); --from-scratch trains from random weights")
        spsa_hint(args, cycle.tuner)
        cycle.run()
        os.replace(state_path, os.path.join(args.work, state["folder"], "state.json"))
    except CycleError as exc:
        say(f"stopped: {exc}")
        return 1
    except KeyboardInterrupt:
        say("interrupted; the same command continues the cycle")
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
