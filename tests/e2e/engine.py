"""Drives a Corvane binary over pipes for the end-to-end tests.

Each failure says whether the engine timed out, crashed or answered wrongly, and shows the
last lines it printed.
"""

import os
import queue
import subprocess
import sys
import threading
import time


class EngineError(AssertionError):
    pass


class Engine:
    def __init__(self, path, args=(), timeout=30.0):
        self.path = path
        self.timeout = timeout
        self.proc = subprocess.Popen(
            [path, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.history = []
        self.stderr_lines = []
        threading.Thread(target=self._pump, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._pump_err, daemon=True).start()

    def _pump(self, stream, sink):
        for line in stream:
            sink.put(line.rstrip("\n"))
        sink.put(None)

    def _pump_err(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line.rstrip("\n"))

    def send(self, text):
        try:
            self.proc.stdin.write(text + "\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            self.fail("engine closed its input while we sent: " + text[:200])

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def fail(self, message):
        tail = "\n".join(self.history[-15:])
        err = "\n".join(self.stderr_lines[-10:])
        raise EngineError(f"{os.path.basename(self.path)}: {message}\n--- last output ---\n{tail}"
                          + (f"\n--- stderr ---\n{err}" if err else ""))

    def read_line(self, timeout=None):
        timeout = self.timeout if timeout is None else timeout
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            self.fail(f"timeout: no output for {timeout}s")
        if line is None:
            self.lines.put(None)
            code = self.proc.wait()
            self.fail(f"crash or early exit: output ended, exit status {code}")
        self.history.append(line)
        return line

    def read_until(self, predicate, timeout=None):
        """Reads lines until one satisfies predicate; returns all lines read (the last matched)."""
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        got = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                self.fail(f"timeout after {timeout}s waiting for the expected line")
            line = self.read_line(left)
            got.append(line)
            if predicate(line):
                return got

    def expect_none(self, wait=0.3):
        """Asserts that nothing is printed within wait seconds."""
        try:
            line = self.lines.get(timeout=wait)
        except queue.Empty:
            return
        if line is None:
            self.lines.put(None)
            self.fail("crash or early exit while expecting silence")
        self.history.append(line)
        self.fail(f"unexpected output: {line!r}")

    def drain(self, wait):
        """Returns the lines printed within wait seconds."""
        deadline = time.monotonic() + wait
        got = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return got
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                return got
            if line is None:
                self.lines.put(None)
                self.fail("crash or early exit")
            self.history.append(line)
            got.append(line)

    def sync(self):
        """Sends isready and returns the lines printed before readyok."""
        self.send("isready")
        return self.read_until(lambda l: l == "readyok")[:-1]

    def quit(self, timeout=None):
        self.send("quit")
        self.close_input()
        return self.wait_exit(timeout)

    def wait_exit(self, timeout=None):
        try:
            code = self.proc.wait(timeout=self.timeout if timeout is None else timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.fail("timeout: engine did not exit")
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def engines_from_argv():
    """The binaries to test: every argument, or CORVANE_ENGINES (colon-separated)."""
    paths = sys.argv[1:] or [p for p in os.environ.get("CORVANE_ENGINES", "").split(":") if p]
    if not paths:
        sys.exit("usage: <test>.py ENGINE [ENGINE ...]")
    return paths


def shared_dir():
    """The shared data folder, or None when it is absent (tests then skip)."""
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.environ.get("CORVANE_SHARED") or os.path.join(here, "..", "..", "..", "shared")
    return path if os.path.isdir(path) else None


def run_cases(cases, engines):
    """Runs each case(engine_path) for each binary; prints a summary and exits non-zero on failure.

    A case that returns the string "skip" counts as skipped. The count of cases run is printed so
    a truncated run is visible.
    """
    failures = ran = skipped = 0
    for path in engines:
        for case in cases:
            name = f"{os.path.basename(path)}: {case.__name__}"
            try:
                result = case(path)
            except AssertionError as exc:
                failures += 1
                print(f"FAIL {name}\n{exc}\n", flush=True)
                continue
            if result == "skip":
                skipped += 1
                print(f"skip {name}", flush=True)
            else:
                ran += 1
                print(f"ok   {name}", flush=True)
    print(f"{ran} passed, {skipped} skipped, {failures} failed")
    if ran + skipped != len(cases) * len(engines):
        sys.exit(2)
    sys.exit(1 if failures else 0)
