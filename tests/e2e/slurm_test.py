"""tools/slurm.py: self-play data and matches as job arrays, on a Slurm that the test starts for
itself (munged, slurmctld and slurmd of Debian's packages, one node of two processors, every
folder in one temporary folder), checked against the same seeds and openings played on one
machine: the same data file and journal, the same games and score. The same commands with
--local, and a merge that refuses a task whose file does not match its journal, run without
Slurm too; the Slurm cases skip, with the reason, where it is not installed or does not start.
Runs against the first program given (the programs play alike)."""

import getpass
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from engine import Skip, Tally, engines_from_argv

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(HERE, "..", "..", "tools")
LEDGER = os.path.join(HERE, "..", "..", "nets", "seeds.txt")
DAEMONS = ("munged", "munge", "unmunge", "slurmctld", "slurmd", "sbatch", "squeue", "sinfo", "scancel")
CLIENT_TIMEOUT = 20
GAMES, NODES = 3, 300  # per datagen task; nodes a move in both arrays


def slurm_py(*args, env=None, timeout=300):
    return subprocess.run([sys.executable, os.path.join(TOOLS, "slurm.py"), *args], capture_output=True,
                          text=True, timeout=timeout, env=env, stdin=subprocess.DEVNULL)


def check(result, status=0):
    if result.returncode != status or "Traceback" in result.stderr:
        raise AssertionError(f"slurm.py exited {result.returncode} (expected {status})\n"
                             f"stdout:\n{result.stdout[-2000:]}\nstderr:\n{result.stderr[-2000:]}")
    return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def tail(path, lines=5):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError:
        return ""


class Cluster:
    """munged, slurmctld and slurmd of this machine's packages, in one folder, as children of
    this process; start() raises Skip with the reason when they cannot run here."""

    def __init__(self, folder):
        self.folder = folder
        self.daemons = []  # (name, Popen), stopped by their own ids
        self.env = dict(os.environ, SLURM_CONF=os.path.join(folder, "slurm.conf"))
        self.timings = {}

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def client(self, *command):
        return subprocess.run(["timeout", str(CLIENT_TIMEOUT), *command], capture_output=True, text=True,
                              env=self.env, stdin=subprocess.DEVNULL)

    def spawn(self, name, command):
        log = open(self.path("log", name + ".out"), "w")
        self.daemons.append((name, subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                                    stdin=subprocess.DEVNULL, env=self.env)))
        log.close()

    def start(self):
        missing = [p for p in DAEMONS if not shutil.which(p)]
        if missing:
            raise Skip(f"Slurm is not installed here ({', '.join(missing)} missing; "
                       f"bash scripts/deps.sh --slurm installs Debian's packages)")
        began = time.monotonic()
        # munged refuses a socket in a folder that others cannot enter.
        os.chmod(self.folder, 0o755)
        for sub in ("munge", "state", "spool", "log", "run"):
            os.makedirs(self.path(sub), mode=0o755)
        key = self.path("munge", "munge.key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
            f.write(os.urandom(1024))
        sock = self.path("munge", "socket")
        self.spawn("munged", ["munged", "--foreground", "--force", f"--socket={sock}", f"--key-file={key}",
                              f"--pid-file={self.path('run', 'munged.pid')}",
                              f"--log-file={self.path('log', 'munged.log')}",
                              f"--seed-file={self.path('munge', 'seed')}"])
        for _ in range(50):
            encoded = self.client("munge", "-n", f"--socket={sock}")
            if encoded.returncode == 0:
                break
            time.sleep(0.1)
        decoded = subprocess.run(["timeout", str(CLIENT_TIMEOUT), "unmunge", f"--socket={sock}"],
                                 input=encoded.stdout, capture_output=True, text=True)
        if encoded.returncode or decoded.returncode:
            raise Skip(f"munge does not work here: {(encoded.stderr or decoded.stderr).strip()[:200]} "
                       f"{tail(self.path('log', 'munged.out'), 2)}")
        host = socket.gethostname().split(".")[0]
        user = getpass.getuser()
        with open(self.path("slurm.conf"), "w") as f:
            f.write(f"""ClusterName=corvane
SlurmctldHost={host}(127.0.0.1)
SlurmUser={user}
SlurmdUser={user}
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={sock}
StateSaveLocation={self.path('state')}
SlurmdSpoolDir={self.path('spool')}
SlurmctldPidFile={self.path('run', 'slurmctld.pid')}
SlurmdPidFile={self.path('run', 'slurmd.pid')}
SlurmctldLogFile={self.path('log', 'slurmctld.log')}
SlurmdLogFile={self.path('log', 'slurmd.log')}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
SlurmdParameters=config_overrides
NodeName={host} NodeAddr=127.0.0.1 CPUs=2 RealMemory=4096 State=UNKNOWN
PartitionName=corvane Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")
        self.timings["munge"] = time.monotonic() - began
        began = time.monotonic()
        self.spawn("slurmctld", ["slurmctld", "-D", "-i", "-f", self.path("slurm.conf")])
        self.spawn("slurmd", ["slurmd", "-D", "-f", self.path("slurm.conf")])
        state = ""
        while time.monotonic() - began < 30 and state != "idle":
            for name, daemon in self.daemons:
                if daemon.poll() is not None:
                    raise Skip(f"{name} stopped at start (status {daemon.returncode}): "
                               f"{tail(self.path('log', name + '.out'), 3).strip()[:400]}")
            time.sleep(0.1)
            state = self.client("sinfo", "--noheader", "--format=%T").stdout.strip()
        if state != "idle":
            raise Skip(f"the node did not become idle within 30 s (state '{state}'): "
                       f"{tail(self.path('log', 'slurmd.log'), 3).strip()[:400]}")
        self.timings["daemons"] = time.monotonic() - began

    def stop(self):
        began = time.monotonic()
        if self.daemons:
            self.client("scancel", f"--user={getpass.getuser()}")
        for name, daemon in reversed(self.daemons):
            if daemon.poll() is None:
                daemon.terminate()
        for name, daemon in reversed(self.daemons):
            try:
                daemon.wait(timeout=5)
            except subprocess.TimeoutExpired:
                daemon.kill()  # a slurmd that ignores SIGTERM
                daemon.wait()
        self.daemons = []
        self.timings["stop"] = time.monotonic() - began


def one_machine_data(program, folder, seeds):
    """The seeds' games played into one file, one seed after another, without any array."""
    data = os.path.join(folder, "one.bin")
    for seed in seeds:
        subprocess.run([program, "datagen", data, str(GAMES), "1", str(NODES), str(seed)], check=True,
                       capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    return data


def same_files(a, b):
    for suffix in ("", ".games"):
        with open(a + suffix, "rb") as f, open(b + suffix, "rb") as g:
            if f.read() != g.read():
                raise AssertionError(f"{a}{suffix} and {b}{suffix} differ")


def datagen_run(program, folder, ledger, tasks, *extra, env=None):
    """Submits (or continues) a datagen array; the seeds it used."""
    run = os.path.join(folder, "datagen")
    began = time.monotonic()
    result = check(slurm_py("submit-datagen", run, "--program", program, "--tasks", str(tasks),
                            "--games", str(GAMES), "--nodes", str(NODES), "--ledger", ledger, *extra, env=env))
    result.seconds = time.monotonic() - began
    with open(os.path.join(run, "run.json")) as f:
        seeds = json.load(f)["seeds"]
    for task in range(tasks):
        said = tail(os.path.join(run, "logs", f"task-{task}.out"))
        if "datagen: done" not in said and "nothing to play" not in said:
            raise AssertionError(f"task {task}'s output has no progress:\n{said}")
    return run, seeds, result


def check_datagen(program, folder, extra, env=None):
    ledger = os.path.join(folder, "seeds.txt")
    shutil.copy(LEDGER, ledger)
    with open(LEDGER) as f:
        before = f.read()
    run, seeds, result = datagen_run(program, folder, ledger, 3, *extra, env=env)
    with open(ledger) as f:
        after = f.read()
    used = [int(line.split()[0]) for line in before.splitlines() if line[:1].isdigit()]
    if not after.startswith(before) or len(set(seeds)) != 3 or set(seeds) & set(used) \
            or [int(line.split()[0]) for line in after[len(before):].splitlines()] != seeds:
        raise AssertionError(f"seeds {seeds} are not three new seeds of the ledger:\n{after[len(before):]}")
    same_files(os.path.join(run, "data.bin"), one_machine_data(program, folder, seeds))
    # The same command again continues the run: the seeds of its folder, nothing played twice.
    again = datagen_run(program, folder, ledger, 3, *extra, env=env)
    with open(ledger) as f:
        if again[1] != seeds or f.read() != after:
            raise AssertionError("submitting the run again claimed new seeds")
    same_files(os.path.join(run, "data.bin"), os.path.join(folder, "one.bin"))
    return run, result


MATCH_ARGS = ["--games", "8", "--nodes", str(NODES), "--opponent-option", "ContemptDrawPenalty=40"]


def check_match(program, folder, extra, env=None):
    run = os.path.join(folder, "match")
    players = ["--corvane", program, "--opponent", program]
    began = time.monotonic()
    result = check(slurm_py("submit-match", run, "--tasks", "3", "--sprt", "-10", "10", *extra, "--",
                            *players, *MATCH_ARGS, env=env))
    result.seconds = time.monotonic() - began
    one = os.path.join(folder, "one.jsonl")
    alone = subprocess.run([sys.executable, os.path.join(TOOLS, "match.py"), *players, *MATCH_ARGS,
                            "--concurrency", "2", "--log", one], capture_output=True, text=True, timeout=300)
    if alone.returncode:
        raise AssertionError(f"match.py alone exited {alone.returncode}:\n{alone.stderr[-1000:]}")

    def games(path):
        with open(path) as f:
            return {g["index"]: (g["white"], g["result"], g["reason"], g["moves"]) for g in map(json.loads, f)}

    if games(os.path.join(run, "games.jsonl")) != games(one):
        raise AssertionError("the array's games differ from one machine's")
    with open(os.path.join(run, "summary.txt")) as f:
        score, test = f.read().splitlines()
    if score != alone.stdout.splitlines()[-1] or not test.startswith("SPRT [-10, +10] LLR"):
        raise AssertionError(f"the array scores '{score}', one machine '{alone.stdout.splitlines()[-1]}'")
    return result, score


def case_local(program):
    # The arrays' commands without Slurm: the same files as one machine's own runs.
    with tempfile.TemporaryDirectory() as folder:
        check_datagen(program, folder, ["--local", "--max-running", "2"])
        _, score = check_match(program, folder, ["--local", "--max-running", "2"])
        return score


# Damage to one task's files, and the words of the merge's refusal.
DAMAGE = [
    ("a byte beyond the journal", lambda data, journal: (data + b"x", journal), "its journal ends at"),
    ("a game of another seed", lambda data, journal: (data, journal.replace(b"game ", b"game 9", 1)),
     "not the task's"),
    ("a missing game", lambda data, journal: (data, journal[:journal.rindex(b"game ")]), "the file holds"),
    ("a game twice", lambda data, journal: (data, journal + journal.splitlines(True)[-1]), "again"),
    ("an unfinished task", lambda data, journal: (data[:0], b"base 0\n"), "0 of its 3 games"),
]


def case_merge_refuses_damaged_tasks(program):
    with tempfile.TemporaryDirectory() as folder:
        ledger = os.path.join(folder, "seeds.txt")
        shutil.copy(LEDGER, ledger)
        run, _, _ = datagen_run(program, folder, ledger, 2, "--local")
        task = os.path.join(run, "task-1.bin")
        with open(task, "rb") as f, open(task + ".games", "rb") as g:
            data, journal = f.read(), g.read()
        with open(os.path.join(run, "data.bin"), "rb") as f:
            merged = f.read()
        wrong = []
        for what, damage, words in DAMAGE:
            bad_data, bad_journal = damage(data, journal)
            with open(task, "wb") as f, open(task + ".games", "wb") as g:
                f.write(bad_data)
                g.write(bad_journal)
            result = slurm_py("merge", run)
            lines = result.stderr.splitlines()
            with open(os.path.join(run, "data.bin"), "rb") as f:
                kept = f.read() == merged
            if result.returncode != 1 or len(lines) != 1 or words not in lines[0] or "task-1.bin" not in lines[0] \
                    or not kept:
                wrong.append(f"{what}: status {result.returncode}, data set kept {kept}, stderr {result.stderr!r}")
        if wrong:
            raise AssertionError("\n".join(wrong))


def case_slurm_arrays(program):
    folder = tempfile.mkdtemp(prefix="corvane-slurm-")
    cluster = Cluster(folder)
    try:
        cluster.start()
        _, datagen = check_datagen(program, folder, ["--wait"], env=cluster.env)
        match, score = check_match(program, folder, ["--wait"], env=cluster.env)
    finally:
        cluster.stop()
        shutil.rmtree(folder, ignore_errors=True)
    t = cluster.timings
    return (f"munge {t['munge']:.1f}s, daemons to an idle node {t['daemons']:.1f}s, datagen array of 3 "
            f"tasks and its merge {datagen.seconds:.1f}s, match array of 3 tasks and its collection "
            f"{match.seconds:.1f}s, stop {t['stop']:.1f}s; {score}")


def main():
    program = os.path.abspath(engines_from_argv()[0])
    cases = [case_local, case_merge_refuses_damaged_tasks, case_slurm_arrays]
    tally = Tally(len(cases))
    for case in cases:
        tally.run(f"{os.path.basename(program)}: {case.__name__}", case, program)
    tally.exit()


if __name__ == "__main__":
    main()
