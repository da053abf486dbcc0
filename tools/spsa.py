"""Tunes the network's search parameters by SPSA over games between two instances of the tuning
program (corvane-tune, built with -DCORVANE_TUNE=ON). Standard library only.

    python3 tools/spsa.py --engine build-tune/corvane-tune \
        --params 'FutilityMargin,ReverseFutilityMargin,NullMove*,LMRBase,LMRDivisor' \
        --more 200 --games 8 --concurrency 4 --tc 5+0.05

Each iteration draws a random sign for every parameter and plays --games games (pairs of the
same opening with the colours swapped, the openings taken in turn from --book) between theta +
c_k * scale * sign and theta - c_k * scale * sign, both with UseNNUE on; the score difference
moves theta by a_k * scale * difference / (2 c_k sign), with a_k = a / (A + k + 1)^alpha and
c_k = c / (k + 1)^gamma (alpha 0.602, gamma 0.101). A parameter's scale is a fortieth of the
range the engine gives it (at least 1), so that one a and one c serve every parameter. The
engines get whole numbers, so a perturbation is never below one unit (the gradient is taken over
the perturbation actually played); values stay inside the range.

--params takes option names or shell patterns of the engine's spin options ('*' would also
tune Hash and the rest: name what to tune). --set Name=value fixes an option of both engines
for the whole run (a switch of the network's set, for instance).

After every iteration the state (theta, the iteration, the settings) is written atomically to
--state and one JSON line to --log. The state's default place is tools/spsa-state.json, in the
repository: commit it after a run, so that the next run, on any machine, resumes from it and the
iterations add up (the log, outside the repository, is only a record). --more N plays N
iterations past the state's count; --iterations N runs until the state has counted N. A new
tuning (other parameters) starts from a state file that does not exist yet. The last line of the
log and the output hold the final values, printed as lines to paste into the network's set,
which changes only through a recorded test at a real time control.
"""

import argparse
import fnmatch
import json
import math
import os
import queue
import random
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import match  # noqa: E402  (the match runner's players, game loop and book)
from uci import Engine, EngineError, Referee  # noqa: E402

ALPHA = 0.602
GAMMA = 0.101
SCALE_PARTS = 40  # a parameter's scale: its range over this
MIN_STEP = 1.0  # the least perturbation: the engines' values are whole numbers
GAME_RETRIES = 3
STATE_VERSION = 1
REPOSITORY = os.path.dirname(HERE)
COMMITTED_STATE = os.path.join(HERE, "spsa-state.json")  # where the iterations add up
DATA_HOME = os.environ.get("CORVANE_DATA") or os.path.join(os.path.expanduser("~"), "corvane-data")


class TuneError(Exception):
    pass


def engine_options(path):
    """{name: (type, default, min, max)} of the options the program lists."""
    if not os.access(path, os.X_OK):
        raise TuneError(f"{path} is not a program that can run")
    engine = Engine(path, timeout=60)
    try:
        engine.send("uci")
        lines = engine.read_until(lambda l: l == "uciok")
        engine.quit(timeout=10)
    except EngineError as exc:
        engine.kill()
        raise TuneError(f"{path} does not answer uci: {str(exc).splitlines()[0]}") from None
    options = {}
    for line in lines:
        if not line.startswith("option name ") or " type " not in line:
            continue
        name = line[len("option name "):line.index(" type ")]
        words = line[line.index(" type ") + 1:].split()
        fields = dict(zip(words[::2], words[1::2]))
        if fields.get("type") == "spin":
            options[name] = ("spin", int(fields["default"]), int(fields["min"]), int(fields["max"]))
        else:
            options[name] = (fields.get("type"), fields.get("default"), None, None)
    return options


def select_params(options, patterns):
    chosen = []
    for pattern in patterns:
        # An exact name first: the brackets of a table entry's name would read as a pattern.
        found = [pattern] if options.get(pattern, (None,))[0] == "spin" else \
            [n for n, o in options.items() if o[0] == "spin" and fnmatch.fnmatchcase(n, pattern)]
        if not found:
            raise TuneError(f"--params: no spin option of the engine matches '{pattern}'")
        chosen += [n for n in found if n not in chosen]
    return chosen


def new_state(args, options, names):
    iterations = args.iterations
    big_a = args.A if args.A is not None else iterations / 10
    a = args.a if args.a is not None else args.c * (big_a + 1) ** ALPHA  # the first step: a_0 / c_0 = 1
    params = {}
    for name in names:
        _, default, low, high = options[name]
        params[name] = {"theta": float(default), "start": default, "min": low, "max": high,
                        "scale": max(1.0, (high - low) / SCALE_PARTS)}
    return {"version": STATE_VERSION, "iteration": 0, "a": a, "c": args.c, "A": big_a,
            "alpha": ALPHA, "gamma": GAMMA, "games": args.games, "tc": args.tc, "seed": args.seed,
            "book": repository_relative(args.book), "set": args.set, "params": params}


def repository_relative(path):
    """A committed state names no path of the machine that wrote it: a file of the repository by
    its place in it (read back from wherever the repository is)."""
    path = os.path.abspath(path)
    return os.path.relpath(path, REPOSITORY) if path.startswith(REPOSITORY + os.sep) else path


def write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)


def trim_log(path, iterations):
    """Keeps the log to the iterations the state has counted (an iteration logged just before a
    stop, but not saved, is played again)."""
    if not os.path.exists(path):
        return
    with open(path) as f:
        lines = [l for l in f if l.strip()]
    kept = [l for l in lines if json.loads(l).get("iteration", 0) < iterations and "final" not in json.loads(l)]
    if len(kept) != len(lines):
        write_atomically(path, "".join(kept))


def gains(state, k):
    a_k = state["a"] / (state["A"] + k + 1) ** state["alpha"]
    c_k = state["c"] / (k + 1) ** state["gamma"]
    return a_k, c_k


def whole(value, p):
    return int(math.floor(min(max(value, p["min"]), p["max"]) + 0.5))


def perturbed(state, k):
    """The signs, perturbations and the two engines' values of iteration k: the same whenever it
    is played."""
    rng = random.Random(f"{state['seed']}:{k}")
    _, c_k = gains(state, k)
    signs, steps, plus, minus = {}, {}, {}, {}
    for name, p in state["params"].items():
        signs[name] = rng.choice((-1, 1))
        steps[name] = max(MIN_STEP, c_k * p["scale"])
        plus[name] = whole(p["theta"] + steps[name] * signs[name], p)
        minus[name] = whole(p["theta"] - steps[name] * signs[name], p)
    return signs, steps, plus, minus


class Seat:
    """Two players and a referee that play one game at a time."""

    def __init__(self, path, fixed, hash_mb):
        self.path, self.fixed, self.hash_mb = path, fixed, hash_mb
        self.players = {side: match.Player(side, path, fixed, hash_mb) for side in ("plus", "minus")}
        self.referee = None

    def play(self, values, opening, plus_white, base_ms, inc_ms):
        if self.referee is None:
            self.referee = Referee(self.path)
        for side in ("plus", "minus"):
            engine = self.players[side].ready()
            for name, value in values[side].items():
                engine.send(f"setoption name {name} value {value}")
            engine.sync()
        order = [self.players["plus"], self.players["minus"]]
        if not plus_white:
            order.reverse()
        result, reason, moves = match.play_game(order, self.referee, opening, base_ms, inc_ms, True, True)
        white_points = {"1-0": 1.0, "0-1": 0.0}.get(result, 0.5)
        return (white_points if plus_white else 1 - white_points), reason, len(moves)

    def restart(self):
        for player in self.players.values():
            player.restart()
        if self.referee:
            self.referee.engine.kill()
        self.referee = None

    def quit(self):
        for player in self.players.values():
            player.quit()
        if self.referee:
            self.referee.engine.kill()


def play_iteration(seats, state, k, values, openings, base_ms, inc_ms):
    """Plus's points over the iteration's games, played concurrently on the seats."""
    jobs = []
    for g in range(state["games"]):
        opening = openings[(k * state["games"] // 2 + g // 2) % len(openings)]
        jobs.append((opening, g % 2 == 0))
    free = queue.Queue()
    for seat in seats:
        free.put(seat)
    results, failures = [], []
    lock = threading.Lock()

    def run(job):
        seat = free.get()
        try:
            for attempt in range(GAME_RETRIES):
                try:
                    outcome = seat.play(values, job[0], job[1], base_ms, inc_ms)
                    with lock:
                        results.append(outcome)
                    return
                except match.MatchError as exc:  # a book line that is not legal: no retry helps
                    with lock:
                        failures.append(str(exc))
                    return
                except EngineError as exc:
                    seat.restart()
                    if attempt == GAME_RETRIES - 1:
                        with lock:
                            failures.append(str(exc).splitlines()[0])
        finally:
            free.put(seat)

    threads = [threading.Thread(target=run, args=(job,), daemon=True) for job in jobs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if failures:
        raise TuneError(f"iteration {k}: a game failed: {failures[0]}")
    return sum(r[0] for r in results), results


def paste_lines(state):
    lines = []
    for name, p in state["params"].items():
        value = whole(p["theta"], p)
        if value != p["start"]:
            lines.append(f"    p.{name} = {value}; // was {p['start']}")
    return lines


def arguments():
    parser = match.Parser(description=__doc__.split("\n\n")[0])  # a bad argument: one line, status 1
    parser.add_argument("--engine", required=True, help="the tuning program (corvane-tune)")
    parser.add_argument("--params", help="comma-separated option names or patterns to tune (new runs)")
    parser.add_argument("--set", action="append", default=[], help="Name=value for both engines (new runs)")
    parser.add_argument("--iterations", type=int, help="run until the state has counted this many")
    parser.add_argument("--more", type=int, help="play this many iterations past the state's count")
    parser.add_argument("--games", type=int, default=8, help="games per iteration, even (default 8)")
    parser.add_argument("--concurrency", type=int, default=4)
    parser.add_argument("--tc", default="5+0.05", help="base seconds + increment seconds")
    parser.add_argument("--hash", type=int, default=16)
    parser.add_argument("--book", default=os.path.join(HERE, "openings-1200.txt"))
    parser.add_argument("--a", type=float, help="step gain (default: c (A + 1)^alpha)")
    parser.add_argument("--c", type=float, default=1.0, help="perturbation, in scales (default 1)")
    parser.add_argument("--A", type=float, help="stability constant (default: a tenth of --iterations)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--state", default=COMMITTED_STATE,
                        help="JSON state, rewritten after every iteration (default: tools/spsa-state.json, committed)")
    parser.add_argument("--log", default=os.path.join(DATA_HOME, "spsa", "log.jsonl"),
                        help="JSON lines, one per iteration and the final values (default: $CORVANE_DATA/spsa)")
    args = parser.parse_args()
    if (args.iterations is None) == (args.more is None):
        parser.error("give one of --iterations and --more")
    if args.games < 2 or args.games % 2:
        parser.error("--games must be an even number of at least 2")
    if args.concurrency < 1 or any(n is not None and n < 1 for n in (args.iterations, args.more)):
        parser.error("--concurrency, --iterations and --more must be positive")
    try:
        match.time_control(args.tc)
    except argparse.ArgumentTypeError as exc:
        parser.error(f"--tc {exc}")
    return args


def load_or_start(args):
    options = engine_options(args.engine)
    if "UseNNUE" not in options:
        raise TuneError(f"{args.engine} has no UseNNUE option: not a Corvane program")
    if os.path.exists(args.state):
        with open(args.state) as f:
            state = json.load(f)
        if state.get("version") != STATE_VERSION:
            raise TuneError(f"{args.state}: not a state this tool wrote")
        for name in state["params"]:
            if options.get(name, (None,))[0] != "spin":
                raise TuneError(f"{args.state} tunes {name}, which {args.engine} does not offer")
        if args.more:
            args.iterations = state["iteration"] + args.more
        print(f"resuming {args.state} at iteration {state['iteration']}", flush=True)
        return state
    args.iterations = args.iterations or args.more
    if not args.params:
        raise TuneError("a new run needs --params")
    names = select_params(options, [p.strip() for p in args.params.split(",") if p.strip()])
    for pair in args.set:
        name = pair.partition("=")[0].strip()
        if name not in options:
            raise TuneError(f"--set: the engine has no option {name}")
    for folder in {os.path.dirname(os.path.abspath(p)) for p in (args.state, args.log)}:
        os.makedirs(folder, exist_ok=True)
    return new_state(args, options, names)


def run(args):
    state = load_or_start(args)
    trim_log(args.log, state["iteration"])
    try:
        openings = match.read_book(os.path.join(REPOSITORY, state["book"]))
    except match.MatchError as exc:
        raise TuneError(str(exc)) from None
    base_ms, inc_ms = match.time_control(state["tc"])
    fixed = [("UseNNUE", "true")] + match.parse_options(state["set"])
    seats = [Seat(args.engine, fixed, args.hash) for _ in range(min(args.concurrency, state["games"]))]
    try:
        while state["iteration"] < args.iterations:
            k = state["iteration"]
            began = time.monotonic()
            signs, steps, plus, minus = perturbed(state, k)
            points, results = play_iteration(seats, state, k, {"plus": plus, "minus": minus}, openings,
                                             base_ms, inc_ms)
            difference = (2 * points - state["games"]) / state["games"]  # plus minus minus, per game
            a_k, c_k = gains(state, k)
            for name, p in state["params"].items():
                # In scales: a_k times the gradient over the perturbation played, c_k if not widened.
                gradient = difference / (2 * steps[name] / p["scale"] * signs[name])
                p["theta"] = min(max(p["theta"] + a_k * p["scale"] * gradient, p["min"]), p["max"])
            state["iteration"] = k + 1
            record = {"iteration": k, "a_k": a_k, "c_k": c_k, "plus": plus, "minus": minus,
                      "plus_points": points, "games": state["games"],
                      "reasons": sorted(r[1] for r in results),
                      "theta": {n: round(p["theta"], 3) for n, p in state["params"].items()},
                      "seconds": round(time.monotonic() - began, 1), "load": round(os.getloadavg()[0], 1)}
            with open(args.log, "a") as f:
                f.write(json.dumps(record) + "\n")
            write_atomically(args.state, json.dumps(state, indent=1) + "\n")
            print(f"iteration {k + 1}/{args.iterations}: plus {points:g}/{state['games']}, "
                  + " ".join(f"{n}={p['theta']:.1f}" for n, p in state["params"].items()), flush=True)
    finally:
        for seat in seats:
            seat.quit()

    final = {n: whole(p["theta"], p) for n, p in state["params"].items()}
    with open(args.log, "a") as f:
        f.write(json.dumps({"final": final, "iterations": state["iteration"]}) + "\n")
    lines = paste_lines(state)
    print(f"final values after {state['iteration']} iterations:")
    print(json.dumps(final))
    print("for the network's set:" if lines else "no value moved from where it started")
    for line in lines:
        print(line)


def main():
    args = arguments()
    try:
        run(args)
    except TuneError as exc:
        print(f"spsa: {exc}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        print("spsa: stopped; the same command resumes after the last saved iteration", file=sys.stderr)
        sys.exit(130)


if __name__ == "__main__":
    main()
