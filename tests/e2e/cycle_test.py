"""tools/cycle.py on small numbers: a cycle killed in the middle of its self-play continues the
same seed's games when run again, records one history line, and the next cycle claims a new seed
and trains on the first one's data too (not on another network's, unless asked);
with warm start in the trainer, a cycle whose gate accepts puts the network into nets/ under its
checksum's name with its record. An accepted network is named by the file's last four bytes. The
ledger, the history and nets/ are temporary copies: the repository's are never written.

    cycle_test.py CORVANE_TRAIN CORVANE
"""

import gzip
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.join(HERE, "..", "..")
TOOL = os.path.join(REPOSITORY, "tools", "cycle.py")
sys.path.insert(0, os.path.join(REPOSITORY, "tools"))
import cycle  # noqa: E402
from engine import Tally  # noqa: E402


def warm_start(trainer):
    return "--init" in subprocess.run([trainer, "--help"], capture_output=True, text=True).stdout


class Setup:
    def __init__(self, folder, trainer, engine):
        self.folder = folder
        self.ledger = os.path.join(folder, "seeds.txt")
        self.history = os.path.join(folder, "history.txt")
        self.nets = os.path.join(folder, "nets")
        self.work = os.path.join(folder, "work")
        with open(os.path.join(REPOSITORY, "nets", "seeds.txt")) as f, open(self.ledger, "w") as out:
            out.write(f.read())
        self.warm = warm_start(trainer)
        # Without warm start a tiny network from random weights stands in for the candidate.
        shape = [] if self.warm else ["--from-scratch", "--hidden", "16", "--king-buckets", "none"]
        self.command = [sys.executable, TOOL, "--work", self.work, "--ledger", self.ledger, "--history", self.history,
                        "--nets", self.nets, "--program", engine, "--trainer", trainer, "--budget", "600s",
                        "--workers", "2", "--nodes", "300", "--epochs", "1", "--lr", "0.0001",
                        "--train-args", "--validation 0.25 --batch 512", "--screen-games", "4",
                        "--screen-nodes", "300", "--screen-min-elo", "-2000", "--sprt-tc", "0.4+0.01",
                        "--sprt-games", "4", *shape]

    def run(self, *extra, timeout=180):
        result = subprocess.run(self.command + list(extra), capture_output=True, text=True, timeout=timeout,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise AssertionError(f"cycle.py exited {result.returncode}\n{result.stdout}\n{result.stderr[-3000:]}")
        return result

    def new_seeds(self):
        with open(os.path.join(REPOSITORY, "nets", "seeds.txt")) as f:
            committed = set(cycle.seeds.parse(f))
        return [s for s in cycle.seeds.used(self.ledger) if s not in committed]

    def history_lines(self):
        with open(self.history) as f:
            return [line for line in f if line.strip() and not line.startswith("#")]


def journal_games(path):
    with open(path) as f:
        return [line for line in f if line.startswith("game ")]


def wait_for(condition, what, seconds=90):
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise AssertionError(f"timeout waiting for {what}")
        time.sleep(0.2)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    trainer, engine = (os.path.abspath(p) for p in sys.argv[1:])
    repository_files = {}
    for name in ("seeds.txt", "history.txt"):
        path = os.path.join(REPOSITORY, "nets", name)
        repository_files[path] = open(path, "rb").read() if os.path.exists(path) else None

    with tempfile.TemporaryDirectory() as folder:
        setup = Setup(folder, trainer, engine)

        def killed_in_self_play_continues_the_seed():
            first = subprocess.Popen(setup.command + ["--games", "40"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
            try:
                wait_for(lambda: len(setup.new_seeds()) == 1, "a claimed seed")
                seed = setup.new_seeds()[0]
                journal = os.path.join(setup.work, f"cycle-{seed}", "data.bin.games")
                wait_for(lambda: os.path.exists(journal) and len(journal_games(journal)) >= 3, "three games")
                first.send_signal(signal.SIGKILL)
            finally:
                first.kill()
                first.wait()
            with open(journal) as f:
                before = f.read()
            played = len(journal_games(journal))
            if played >= 40:
                raise AssertionError("the self-play ended before it was killed: raise its games")
            again = setup.run("--games", "40")
            if f"continuing the cycle of seed {seed} in its data phase" not in again.stderr:
                raise AssertionError(f"the second run did not continue the cycle:\n{again.stderr[-3000:]}")
            with open(journal) as f:
                after = f.read()
            games = journal_games(journal)
            numbers = [int(line.split()[2]) for line in games]
            if not after.startswith(before) or sorted(numbers) != list(range(40)) or len(set(numbers)) != 40:
                raise AssertionError(f"the journal did not go on from the {played} games played: {numbers}")
            if setup.new_seeds() != [seed]:
                raise AssertionError(f"seeds claimed: {setup.new_seeds()}, expected [{seed}] alone")
            lines = setup.history_lines()
            if len(lines) != 1 or f"seeds={seed} " not in lines[0] or not re.search(r" sprt=\S+:\d+/\d+/\d+", lines[0]) \
                    or "epochs=1 " not in lines[0] or f"positions={os.path.getsize(journal[:-6]) // 32} " not in lines[0]:
                raise AssertionError(f"history after the cycle: {lines}")
            if "commit these files:" not in again.stdout:
                raise AssertionError(f"no list of files to commit:\n{again.stdout}")

            # A done cycle of another network: left out by default, taken by --earlier-data all.
            other = os.path.join(setup.work, "cycle-other")
            os.makedirs(other)
            with open(os.path.join(other, "state.json"), "w") as f:
                f.write('{"phase": "done", "seed": 999999, "base_name": "corvane-00000000"}')
            with open(journal[:-6], "rb") as f, open(os.path.join(other, "data.bin"), "wb") as out:
                out.write(f.read())
            following = setup.run("--games", "4")
            if setup.new_seeds() != [seed, seed + 1]:
                raise AssertionError(f"the next cycle claimed {setup.new_seeds()}, not one new seed")
            lines = setup.history_lines()
            # The first cycle's data is still in the work folder and was made by the same network.
            earlier = f"earlier={seed}:{os.path.getsize(journal[:-6]) // 32} "
            if len(lines) != 2 or f"seeds={seed + 1} " not in lines[1] or earlier not in lines[1] \
                    or "999999:" in lines[1] or "training also on the" not in following.stderr:
                raise AssertionError(f"history after two cycles: {lines}\n{following.stderr[-2000:]}")

        def accepted_network_goes_into_nets():
            if not setup.warm:
                return "skip"  # reason below, in the case's name
            # Bounds that a barely trained copy of the built-in network passes in a few games.
            result = setup.run("--games", "6", "--sprt", "-700", "-500", "--alpha", "0.2", "--beta", "0.2",
                               "--sprt-games", "24", "--lambda", "0.25", "--earlier-data", "all",
                               "--no-pending")
            last = setup.history_lines()[-1]
            name = re.search(r"network=(corvane-[0-9a-f]{8})", last)
            if " verdict=H1 " not in last + " " or not name or " lambda=0.25 " not in last \
                    or not re.search(r" earlier=\S*999999:", last):
                raise AssertionError(f"no acceptance recorded: {last}\n{result.stderr[-2000:]}")
            network = os.path.join(setup.nets, name.group(1) + ".cvnn")
            if cycle.network_name(network) != name.group(1) or not os.path.isfile(network[:-5] + ".txt"):
                raise AssertionError(f"{os.listdir(setup.nets)} lacks the network or its record")
            if "src/eval/sources.cmake" not in result.stdout or name.group(1) not in result.stdout:
                raise AssertionError(f"no steps to make it the built-in network:\n{result.stdout}")

        def undecided_test_is_kept_and_continued():
            if not setup.warm:
                return "skip"
            # The earlier cases' cycles left their undecided tests too: not this case's.
            for name in os.listdir(setup.nets):
                if name.startswith("pending-"):
                    os.remove(os.path.join(setup.nets, name))
            # Two games decide nothing; the kept test goes on in the next run and accepts.
            first = setup.run("--games", "6", "--sprt", "-700", "-500", "--alpha", "0.2", "--beta", "0.2",
                              "--sprt-games", "2")
            seed = setup.new_seeds()[-1]
            line = setup.history_lines()[-1]
            kept = re.search(r" pending=(corvane-[0-9a-f]{8})", line)
            if f"seeds={seed} " not in line or " verdict=none " not in line or not kept:
                raise AssertionError(f"no kept test recorded: {line}\n{first.stderr[-2000:]}")
            name = kept.group(1)
            files = [os.path.join(setup.nets, f"pending-{name}{ext}") for ext in (".cvnn", ".json", ".sprt.jsonl.gz")]
            if not all(os.path.isfile(f) for f in files) or not all(os.path.basename(f) in first.stdout for f in files):
                raise AssertionError(f"kept files: {os.listdir(setup.nets)}\n{first.stdout}")
            # nets/ is committed: no path of this machine goes into it.
            kept_text = gzip.decompress(cycle.read_bytes(files[2])) + cycle.read_bytes(files[1])
            if os.path.abspath(setup.work).encode() in kept_text or b"EvalFile=<work>/" not in kept_text:
                raise AssertionError(f"a machine's path in the kept test: {kept_text[:600]!r}")
            # A kept test that cannot be read is passed over, not fatal, and left for a person.
            broken = os.path.join(setup.nets, "pending-corvane-00000000.json")
            with open(broken, "w") as f:
                f.write('{"name": "../../elsewhere", "seed": 1}')
            # A test against another network cannot give this one a stronger one, however new.
            with open(os.path.join(setup.nets, f"pending-{name}.json")) as f:
                other = json.load(f)
            other.update(name="corvane-00000001", seed=seed + 100, base_name="corvane-00000000")
            with open(os.path.join(setup.nets, "pending-corvane-00000001.json"), "w") as f:
                json.dump(other, f)
            # The new cycle's own gate ends at its screen: its test is not this case's.
            second = setup.run("--games", "6", "--sprt-games", "24", "--screen-min-elo", "2000")
            if "pending-corvane-00000000.json cannot be read" not in second.stderr or not os.path.exists(broken) \
                    or "test of corvane-00000001 is against corvane-00000000" not in second.stderr:
                raise AssertionError(f"the unreadable kept test:\n{second.stderr[-2000:]}")
            lines = setup.history_lines()
            old = next(l for l in lines if f"seeds={seed} " in l)
            new = lines[-1]
            if f" network={name}" not in old or " verdict=H1" not in old or "pending=" in old \
                    or f"continuing the test of {name}" not in second.stderr:
                raise AssertionError(f"the kept test was not continued to H1: {old}\n{second.stderr[-3000:]}")
            if any(os.path.exists(f) for f in files) or not os.path.isfile(os.path.join(setup.nets, name + ".txt")):
                raise AssertionError(f"after acceptance nets/ holds {os.listdir(setup.nets)}")
            # The accepted network is at once the next cycle's base: its self-play and its opponent.
            if f"seeds={seed + 1} " not in new or f" base={name} " not in new or name not in second.stdout:
                raise AssertionError(f"the cycle after the kept test: {new}\n{second.stdout}")

        def network_named_by_its_last_four_bytes():
            candidate = os.path.join(folder, "candidate.cvnn")
            body = bytes(range(256)) * 4 + (0x1234ABCD).to_bytes(4, "little")
            with open(candidate, "wb") as f:
                f.write(body)
            nets = os.path.join(folder, "named")
            name = cycle.publish(candidate, nets, "<name>.cvnn: its record\n")
            with open(os.path.join(nets, "corvane-1234abcd.cvnn"), "rb") as f:
                copied = f.read()
            with open(os.path.join(nets, "corvane-1234abcd.txt")) as f:
                record = f.read()
            if name != "corvane-1234abcd" or copied != body or record != "corvane-1234abcd.cvnn: its record\n":
                raise AssertionError(f"published as {name}: {os.listdir(nets)}, record {record!r}")

        tally = Tally(4)
        tally.run("killed_in_self_play_continues_the_seed", killed_in_self_play_continues_the_seed)
        tally.run("accepted_network_goes_into_nets" + ("" if setup.warm else
                  " (the trainer has no --init yet: no warm-started candidate to accept)"),
                  accepted_network_goes_into_nets)
        tally.run("undecided_test_is_kept_and_continued" + ("" if setup.warm else
                  " (the trainer has no --init yet: no warm-started candidate to test)"),
                  undecided_test_is_kept_and_continued)
        tally.run("network_named_by_its_last_four_bytes", network_named_by_its_last_four_bytes)

    for path, content in repository_files.items():
        now = open(path, "rb").read() if os.path.exists(path) else None
        if now != content:
            print(f"FAIL: the test changed {path}")
            sys.exit(1)
    tally.exit()


if __name__ == "__main__":
    main()
