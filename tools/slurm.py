#!/usr/bin/env python3
"""Self-play data and matches as Slurm job arrays, and the same tasks on one machine (--local).

    python3 tools/slurm.py submit-datagen RUN --program P --tasks N --games G [--nodes 5000]
        [--nnue FILE] [--chess960 F] [--syzygy PATH] [--cpus 1] [--mem 1G] [--time 1-00:00:00]
    python3 tools/slurm.py merge RUN
    python3 tools/slurm.py submit-match RUN --tasks N [--sprt ELO0 ELO1] [--cpus 1] ... \\
        -- --corvane P --opponent Q --games G --nodes 5000 ...
    python3 tools/slurm.py collect RUN

RUN is a folder on storage that every node sees; it holds the run's settings (run.json), one
file per task and, in logs/, each task's Slurm output. submit-datagen takes one new seed per task
from the seed ledger (nets/seeds.txt, through tools/seeds.py) and submits an array whose task I
runs `P datagen RUN/task-I.bin G CPUS NODES SEED_I ...`, then a job that starts once every task
succeeded (--dependency=afterok) and merges: every task file is checked against its journal (the
journal starts at 0, lists each of the seed's G games once and ends where the file ends) and the
data set RUN/data.bin, with its journal RUN/data.bin.games, is the task files one after another;
a task that does not match refuses the whole merge. submit-match submits an array whose task I
runs tools/match.py with the given arguments and --share I/N (every N-th pair of games, both
colours of an opening in one task), each with its own log RUN/task-I.jsonl; the collecting job
checks that every game of the match is there once, writes them in order to RUN/games.jsonl (a
match.py log) and the score and SPRT to RUN/summary.txt, with match.py's own functions.

The same command again continues a run that was cut off (a time limit, a failed node, a
cancelled job): the run's seeds and settings are read back from run.json (arguments that would
define other games are refused), datagen plays only the games its journal lacks and match.py
only the games its log lacks. --local runs the same task scripts on this machine (--max-running
of them at once, one by default) and then the merge or the collection, without Slurm.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import time

TOOLS = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, TOOLS)
import match  # noqa: E402
import seeds  # noqa: E402

RECORD_BYTES = 32  # one training record (trainer/README.md)
CLIENT_TIMEOUT = 60  # seconds a Slurm client command may take
# match.py's arguments that the array sets itself, one per task.
ARRAY_OWNS = ("--log", "--share", "--sprt", "--alpha", "--beta", "--summary", "--pgn")


class RunError(Exception):
    """Ends the command with one line."""


def client(command):
    """Runs a Slurm client command; its standard output, or RunError with what it said."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=CLIENT_TIMEOUT)
    except FileNotFoundError:
        raise RunError(f"{command[0]} is not installed (Slurm's client commands; or use --local)") from None
    except subprocess.TimeoutExpired:
        raise RunError(f"{command[0]} did not answer within {CLIENT_TIMEOUT}s") from None
    if result.returncode != 0:
        said = (result.stderr.strip() or result.stdout.strip()).split("\n")[-1]
        raise RunError(f"{' '.join(command[:2])} failed: {said}")
    return result.stdout


def read_settings(run):
    path = os.path.join(run, "run.json")
    if not os.path.exists(path):
        raise RunError(f"{run} holds no run (no run.json): submit one first")
    with open(path) as f:
        return json.load(f)


def write_atomically(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def settle_settings(run, fresh, defining, make_seeds=None):
    """The run's settings: those of run.json when it exists (a continued run), after checking
    that the defining ones are the same, else fresh ones written to it (with seeds, when the
    kind of run needs them, claimed only then)."""
    path = os.path.join(run, "run.json")
    if os.path.exists(path):
        kept = read_settings(run)
        differ = [key for key in defining if kept.get(key) != fresh.get(key)]
        if differ:
            raise RunError(f"{run} holds a run with other {', '.join(differ)} ("
                           + ", ".join(f"{key} {kept.get(key)}" for key in differ)
                           + "): continue it with the same arguments, or start another folder")
        return kept
    os.makedirs(os.path.join(run, "logs"), exist_ok=True)
    if make_seeds:
        fresh["seeds"] = make_seeds()
    write_atomically(path, json.dumps(fresh, indent=1) + "\n")
    return fresh


def write_script(run, name, lines):
    path = os.path.join(run, name)
    write_atomically(path, "#!/bin/sh\n# Written by tools/slurm.py for the run in this folder.\nset -eu\n"
                     + "\n".join(lines) + "\n")
    os.chmod(path, 0o755)
    return path


def resources(args):
    flags = [f"--cpus-per-task={args.cpus}", f"--mem={args.mem}", f"--time={args.time}"]
    if args.partition:
        flags.append(f"--partition={args.partition}")
    return flags + args.sbatch


def submit(run, args, kind, tasks, script, final):
    """The array of task scripts and the final step after it: with Slurm, or here (--local)."""
    logs = os.path.join(run, "logs")
    os.makedirs(logs, exist_ok=True)
    step = write_script(run, f"{kind}-final.sh",
                        [f"exec {shlex.quote(sys.executable)} {shlex.quote(os.path.join(TOOLS, 'slurm.py'))} "
                         f"{final} {shlex.quote(run)}"])
    if args.local:
        run_here(run, tasks, script, args.max_running)
        return final_step(final, run)
    limit = f"%{args.max_running}" if args.max_running else ""
    array = client(["sbatch", "--parsable", f"--array=0-{tasks - 1}{limit}", f"--job-name=corvane-{kind}",
                    f"--output={os.path.join(logs, 'task-%a.out')}", *resources(args), script])
    array = array.strip().split(";")[0]
    after = client(["sbatch", "--parsable", f"--dependency=afterok:{array}", "--kill-on-invalid-dep=yes",
                    f"--job-name=corvane-{final}", f"--output={os.path.join(logs, final + '.out')}",
                    "--cpus-per-task=1", f"--mem={args.mem}", f"--time={args.time}",
                    *([f"--partition={args.partition}"] if args.partition else []), *args.sbatch, step])
    after = after.strip().split(";")[0]
    print(f"submitted array job {array} ({tasks} tasks, output in {logs}/task-<i>.out) and the "
          f"{final} job {after} after it ({logs}/{final}.out)", flush=True)
    if not args.wait:
        return 0
    while client(["squeue", "--noheader", f"--jobs={array},{after}", "--format=%i"]).strip():
        time.sleep(0.5)
    try:
        with open(os.path.join(logs, final + ".out")) as f:
            said = f.read()
    except FileNotFoundError:
        said = f"the {final} job did not run: a task failed (see {logs}/task-<i>.out)\n"
    print(said, end="")
    return 0 if said.startswith("done:") else 1


def run_here(run, tasks, script, at_once):
    """Runs the array's tasks on this machine, at_once (default 1) at a time, as Slurm would."""
    waiting, running, failed = list(range(tasks)), [], []
    while waiting or running:
        while waiting and len(running) < (at_once or 1):
            task = waiting.pop(0)
            out = open(os.path.join(run, "logs", f"task-{task}.out"), "w")
            env = dict(os.environ, SLURM_ARRAY_TASK_ID=str(task))
            running.append((task, subprocess.Popen(["sh", script], stdout=out, stderr=subprocess.STDOUT, env=env),
                            out))
        time.sleep(0.05)
        for entry in [e for e in running if e[1].poll() is not None]:
            running.remove(entry)
            entry[2].close()
            if entry[1].returncode != 0:
                failed.append(entry[0])
    if failed:
        raise RunError(f"tasks {', '.join(map(str, sorted(failed)))} failed (see {run}/logs/task-<i>.out); "
                       f"the same command continues the run")


def final_step(final, run):
    lines = merge(run) if final == "merge" else collect(run)
    print("\n".join(lines), flush=True)
    return 0


# ---------------------------------------------------------------------------------------------
# Self-play data.

def shared_path(path):
    """A file argument as every node reads it: absolute, but for the built-in network."""
    return path if path in (None, "<internal>") else os.path.abspath(path)


def submit_datagen(args):
    run = os.path.abspath(args.run)
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        raise RunError(f"the program {args.program} is not an executable file")
    fresh = {"kind": "datagen", "program": program, "tasks": args.tasks, "games": args.games,
             "nodes": args.nodes, "threads": args.cpus, "nnue": shared_path(args.nnue),
             "chess960": args.chess960, "syzygy": shared_path(args.syzygy)}
    purpose = args.purpose or (f"datagen array {os.path.basename(run)}: {args.tasks} tasks of {args.games} "
                               f"games, {args.nodes} nodes"
                               + (f", {os.path.basename(args.nnue)}" if args.nnue else "")
                               + (f", chess960 {args.chess960}" if args.chess960 else ""))
    settings = settle_settings(run, fresh, ("kind", "tasks", "games", "nodes", "nnue", "chess960"),
                               lambda: seeds.claim(purpose, args.tasks, args.ledger))
    extra = []
    for flag, key in (("--syzygy", "syzygy"), ("--nnue", "nnue"), ("--chess960", "chess960")):
        if settings[key]:
            extra += [flag, str(settings[key])]
    task_file = f"{shlex.quote(run)}/task-$SLURM_ARRAY_TASK_ID.bin"
    script = write_script(run, "datagen.sh", [
        f"set -- {' '.join(map(str, settings['seeds']))}",
        'shift "$SLURM_ARRAY_TASK_ID"',
        f"exec {shlex.quote(settings['program'])} datagen {task_file} {settings['games']} {args.cpus} "
        f"{settings['nodes']} \"$1\" {' '.join(map(shlex.quote, extra))}".rstrip()])
    print(f"run {run}: seeds {', '.join(map(str, settings['seeds']))}", flush=True)
    return submit(run, args, "datagen", settings["tasks"], script, "merge")


def task_games(path, seed, games):
    """The (number, end) of each game of a task's journal, after checking it against the file;
    RunError names the first thing that does not match."""
    journal = path + ".games"
    name = os.path.basename(path)
    if not os.path.exists(path) or not os.path.exists(journal):
        raise RunError(f"{name}: the file or its journal is missing (the task has not run)")
    with open(journal) as f:
        lines = f.read().split("\n")
    if lines[-1] != "":
        raise RunError(f"{name}: the journal's last line is cut off")
    if lines[0] != "base 0":
        raise RunError(f"{name}: the journal does not start at an empty file ('{lines[0]}')")
    found, end = [], 0
    for number, line in enumerate(lines[1:-1], 2):
        words = line.split()
        if len(words) != 4 or words[0] != "game" or not all(w.isdigit() for w in words[1:]):
            raise RunError(f"{name}: journal line {number} is not a game line: '{line}'")
        game_seed, game, game_end = map(int, words[1:])
        if game_seed != seed:
            raise RunError(f"{name}: journal line {number} is a game of seed {game_seed}, not the task's {seed}")
        if game >= games or game in {g for g, _ in found}:
            raise RunError(f"{name}: journal line {number} lists game {game} again or beyond {games}")
        if game_end < end or game_end % RECORD_BYTES:
            raise RunError(f"{name}: journal line {number} ends at {game_end}, before the last game or "
                           f"within a record")
        found.append((game, game_end))
        end = game_end
    size = os.path.getsize(path)
    if size != end:
        raise RunError(f"{name}: the file holds {size} bytes, its journal ends at {end}")
    if len(found) != games:
        raise RunError(f"{name}: {len(found)} of its {games} games are done (the same submit command "
                       f"continues the run)")
    return found


def merge(run):
    """Checks every task's file against its journal and writes the data set; the lines to show."""
    settings = read_settings(run)
    parts = []
    for task, seed in enumerate(settings["seeds"]):
        path = os.path.join(run, f"task-{task}.bin")
        parts.append((path, seed, task_games(path, seed, settings["games"])))
    data = os.path.join(run, "data.bin")
    offset, journal = 0, ["base 0"]
    with open(data + ".tmp", "wb") as out:
        for path, seed, games in parts:
            with open(path, "rb") as f:
                while chunk := f.read(1 << 20):
                    out.write(chunk)
            journal += [f"game {seed} {game} {offset + end}" for game, end in games]
            offset += os.path.getsize(path)
    os.replace(data + ".tmp", data)
    write_atomically(data + ".games", "\n".join(journal) + "\n")
    return [f"done: {data}: {offset // RECORD_BYTES} records of {len(journal) - 1} games from "
            f"{len(parts)} tasks (seeds {', '.join(str(s) for _, s, _ in parts)})"]


# ---------------------------------------------------------------------------------------------
# Matches.

def submit_match(args):
    run = os.path.abspath(args.run)
    passed = args.match
    owned = [a for a in passed if a.split("=")[0] in ARRAY_OWNS]
    if owned:
        raise RunError(f"{owned[0]}: the array sets each task's log and share itself, and the SPRT is "
                       f"slurm.py's own --sprt (a PGN comes from the logs)")
    try:
        parsed = match.arguments(passed + ["--log", os.devnull])
    except SystemExit:
        raise RunError("the match's arguments (after --) are not match.py's (see above)") from None
    if args.tasks > (parsed.games + 1) // 2:
        raise RunError(f"{args.tasks} tasks for {parsed.games} games: a task plays whole pairs of games")
    fresh = {"kind": "match", "tasks": args.tasks, "games": parsed.games, "match": passed,
             "sprt": args.sprt and [*args.sprt, args.alpha, args.beta]}
    settings = settle_settings(run, fresh, ("kind", "tasks", "match", "sprt"))
    log = f"{shlex.quote(run)}/task-$SLURM_ARRAY_TASK_ID.jsonl"
    script = write_script(run, "match.sh", [
        f"exec {shlex.quote(sys.executable)} {shlex.quote(os.path.join(TOOLS, 'match.py'))} "
        f"{' '.join(map(shlex.quote, settings['match']))} --concurrency {args.cpus} "
        f"--share \"$SLURM_ARRAY_TASK_ID/{settings['tasks']}\" --log {log}"])
    return submit(run, args, "match", settings["tasks"], script, "collect")


def collect(run):
    """Every game of the match once, from the tasks' logs: the log in order, the score and the
    test as match.py reports them; the lines to show."""
    settings = read_settings(run)
    tasks, games = settings["tasks"], settings["games"]
    played = {}
    for task in range(tasks):
        path = os.path.join(run, f"task-{task}.jsonl")
        try:
            log = match.read_log(path)
        except match.MatchError as exc:
            raise RunError(str(exc)) from None
        for game in log:
            index = game.get("index")
            if not isinstance(index, int) or not match.in_share(index, (task, tasks)) or index >= games:
                raise RunError(f"{path}: game {index} is not one of task {task}'s")
            if index in played:
                raise RunError(f"{path}: game {index} is in the log twice")
            played[index] = game
        missing = sum(1 for i in range(games) if match.in_share(i, (task, tasks)) and i not in played)
        if missing:
            raise RunError(f"task {task}: {missing} of its games are not played (the same submit command "
                           f"continues the run)")
    ordered = [played[i] for i in range(games)]
    write_atomically(os.path.join(run, "games.jsonl"), "".join(json.dumps(g) + "\n" for g in ordered))
    sprt = None
    if settings["sprt"]:
        sprt = match.Sprt(*settings["sprt"])
        match.replay(sprt, ordered, "Corvane")
    lines = match.final_report(ordered, "Corvane", sprt)
    write_atomically(os.path.join(run, "summary.txt"), "\n".join(lines) + "\n")
    return [f"done: {run}/games.jsonl: {games} games from {tasks} tasks"] + lines


# ---------------------------------------------------------------------------------------------

def positive(text):
    return match.positive(text)


def arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="\n\n".join(__doc__.split("\n\n")[1:]))
    sub = parser.add_subparsers(dest="command", required=True)

    def submitter(name, help_text):
        p = sub.add_parser(name, help=help_text)
        p.add_argument("run", help="the run's folder, on storage that every node sees")
        p.add_argument("--tasks", type=positive, required=True, help="array tasks")
        p.add_argument("--cpus", type=positive, default=1,
                       help="processors per task: datagen's threads, match.py's --concurrency (1)")
        p.add_argument("--mem", default="1G", help="memory per task, as sbatch takes it (1G)")
        p.add_argument("--time", default="1-00:00:00", help="time limit per task, as sbatch takes it (1 day)")
        p.add_argument("--partition", help="the Slurm partition (the cluster's default)")
        p.add_argument("--max-running", type=positive,
                       help="tasks at once (Slurm: no limit by default; --local: 1)")
        p.add_argument("--sbatch", action="append", default=[], help="another sbatch option, such as --account=x")
        p.add_argument("--local", action="store_true", help="run the tasks on this machine, without Slurm")
        p.add_argument("--wait", action="store_true", help="with Slurm: wait for the final step and show it")
        return p

    d = submitter("submit-datagen", "self-play data: one seed per task, merged after the array")
    d.add_argument("--program", required=True, help="the Corvane program, on a path every node sees")
    d.add_argument("--games", type=positive, required=True, help="games per task")
    d.add_argument("--nodes", type=positive, default=5000, help="nodes per move (5000)")
    d.add_argument("--nnue", help="the network file (or <internal>); default the hand-tuned evaluation")
    d.add_argument("--chess960", help="datagen's fraction of Chess960 games")
    d.add_argument("--syzygy", help="tablebase folders, on a path every node sees")
    d.add_argument("--ledger", default=seeds.LEDGER, help="the seed ledger (nets/seeds.txt)")
    d.add_argument("--purpose", help="the ledger's note for the seeds (default: the run and its settings)")
    m = submitter("submit-match", "a match: every task plays its share of the pairs of games")
    m.add_argument("--sprt", nargs=2, type=float, metavar=("ELO0", "ELO1"), help="the collection's test")
    m.add_argument("--alpha", type=match.probability, default=0.05)
    m.add_argument("--beta", type=match.probability, default=0.05)
    for name, help_text in (("merge", "check the datagen tasks' files and merge them"),
                            ("collect", "gather the match tasks' games and score them")):
        sub.add_parser(name, help=help_text).add_argument("run")
    argv = sys.argv[1:] if argv is None else argv
    passed = argv[argv.index("--") + 1:] if "--" in argv else []
    args = parser.parse_args(argv[:len(argv) - len(passed) - ("--" in argv)])
    args.match = passed
    if args.command == "submit-match" and not passed:
        parser.error("submit-match needs match.py's arguments after --")
    return args


def main(argv=None):
    args = arguments(argv)
    try:
        if args.command == "submit-datagen":
            return submit_datagen(args)
        if args.command == "submit-match":
            return submit_match(args)
        return final_step(args.command, os.path.abspath(args.run))
    except RunError as exc:
        print(f"slurm.py: {exc}", file=sys.stderr)
        return 1
    except OSError as exc:
        print(f"slurm.py: {exc.filename}: {exc.strerror}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
