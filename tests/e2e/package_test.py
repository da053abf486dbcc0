"""The Debian package of a build: cpack makes it in a temporary folder, its control fields and
file list are checked (dpkg-deb), and it is unpacked there (dpkg-deb -x, so nothing is installed
on the machine) to run the packaged programs and to read the manual page, whose options must be
those that `uci` lists, with the same types, defaults and ranges. Not a ctest entry, since it
packages the whole build folder it is given; scripts/test.sh runs it on its optimised build:

    python3 tests/e2e/package_test.py BUILD_DIR
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

from engine import Skip, Tally, skip_whole_test

PROGRAMS = {"generic": ("corvane", ""), "popcnt": ("corvane-popcnt", " (POPCNT)"),
            "popcnt-avx": ("corvane-popcnt-avx", " (POPCNT)"), "pext": ("corvane-pext", " (PEXT)"),
            "pext-avx": ("corvane-pext-avx", " (PEXT)")}
MANPAGE = "usr/share/man/man6/corvane.6.gz"
UCI_OPTION = re.compile(r"option name (?P<name>.+?) type (?P<type>\w+)(?: default (?P<default>.*?))?"
                        r"(?: min (?P<min>-?\d+) max (?P<max>-?\d+))?")
MAN_OPTION = re.compile(r"(?P<type>\w+)(?:, default (?P<default>.*?))?(?:, from (?P<min>-?\d+) to (?P<max>-?\d+))?")


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)}: status {result.returncode}\n{result.stderr[-2000:]}")
    return result.stdout


def built_programs(build):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        found = re.search(r"^CORVANE_VARIANTS:STRING=(.*)$", f.read(), re.M)
    return [PROGRAMS[v] for v in (found.group(1).split(";") if found else PROGRAMS) if v in PROGRAMS]


def unescape(roff):
    return roff.replace("\\&", "").replace("\\-", "-").replace("\\e", "\\")


class Package:
    def __init__(self, build, scratch):
        self.build, self.scratch = os.path.abspath(build), scratch
        self.programs = built_programs(build)
        self.deb = self.root = None

    def need(self):
        if not self.root:
            raise Skip("the package was not made")

    def made_and_unpacked(self):
        out = os.path.join(self.scratch, "out")
        run(["cpack", "-G", "DEB", "-B", out, "--config", os.path.join(self.build, "CPackConfig.cmake")],
            cwd=self.build)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"cpack made {debs}, not one .deb")
        self.deb = os.path.join(out, debs[0])
        self.root = os.path.join(self.scratch, "root")
        run(["dpkg-deb", "-x", self.deb, self.root])
        return debs[0]

    def control_fields(self):
        self.need()
        fields = dict(re.findall(r"^(\S+): (.*)$", run(["dpkg-deb", "-f", self.deb]), re.M))
        version = run([os.path.join(self.root, "usr/games", self.programs[0][0]), "--version"]).split("\n")[0]
        expected = {"Package": "corvane", "Architecture": "amd64", "Section": "games"}
        for name, value in expected.items():
            if fields.get(name) != value:
                raise AssertionError(f"{name}: {fields.get(name)!r}, not {value!r}")
        if version != f"id name Corvane {fields.get('Version')}" + self.programs[0][1]:
            raise AssertionError(f"Version {fields.get('Version')!r}, but the program says {version!r}")
        if not re.fullmatch(r".+ <\S+@\S+>", fields.get("Maintainer", "")):
            raise AssertionError(f"Maintainer {fields.get('Maintainer')!r}")
        depends = [d.split()[0] for d in fields.get("Depends", "").split(", ")]
        if not {"libc6", "libstdc++6"} <= set(depends):
            raise AssertionError(f"Depends {fields.get('Depends')!r} lacks libc6 or libstdc++6")
        return f"{fields['Package']} {fields['Version']} {fields['Architecture']}; Depends: {fields['Depends']}"

    def file_list(self):
        self.need()
        entries = {}
        for line in run(["dpkg-deb", "-c", self.deb]).splitlines():
            mode, owner, _size, _date, _time, path, *link = line.split()
            if owner != "root/root" or not path.startswith("./usr/"):
                raise AssertionError(f"not root's or not below /usr: {line}")
            if not mode.startswith("d"):
                entries[path[2:]] = (mode, link[1] if link else None)
        expected = {f"usr/games/{p}": ("-rwxr-xr-x", None) for p, _ in self.programs}
        expected[MANPAGE] = ("-rw-r--r--", None)
        expected["usr/share/doc/corvane/README.md"] = ("-rw-r--r--", None)
        for program, _ in self.programs:
            if program != "corvane":
                expected[f"usr/share/man/man6/{program}.6.gz"] = ("lrwxrwxrwx", "corvane.6.gz")
        if entries != expected:
            missing = sorted(set(expected.items()) - set(entries.items()))
            extra = sorted(set(entries.items()) - set(expected.items()))
            raise AssertionError(f"missing or different: {missing}\nnot expected: {extra}")
        return f"{len(entries)} files"

    def program_runs(self, program, suffix):
        self.need()
        path = os.path.join(self.root, "usr/games", program)
        version = run([path, "--version"]).split("\n")[0]
        if not re.fullmatch(r"id name Corvane \S+" + re.escape(suffix), version):
            raise AssertionError(f"--version said {version!r}")
        lines = run([path], input="uci\nquit\n").splitlines()
        if not lines or lines[0] != version or lines[-1] != "uciok":
            raise AssertionError(f"uci gave:\n{lines[:3]} ... {lines[-2:]}")

    def uci_options(self):
        lines = run([os.path.join(self.root, "usr/games", self.programs[0][0])], input="uci\nquit\n").splitlines()
        return [UCI_OPTION.fullmatch(l).groupdict() for l in lines if l.startswith("option ")]

    def manpage(self):
        with gzip.open(os.path.join(self.root, MANPAGE), "rt") as f:
            return f.read()

    def manpage_options(self):
        page = self.manpage()
        section = page[page.index("\n.SH OPTIONS\n"):]
        section = section[:section.find("\n.SH ", 1)]
        options = []
        for name, summary in re.findall(r"^\.TP\n\.B (.+)\n(.+)$", section, re.M):
            found = MAN_OPTION.fullmatch(unescape(summary))
            if not found:
                raise AssertionError(f"the manual page's entry of {name} reads {summary!r}")
            options.append({"name": unescape(name), **found.groupdict()})
        return options

    def manpage_lists_the_options(self):
        self.need()
        uci, man = self.uci_options(), self.manpage_options()
        if not uci:
            raise AssertionError("uci listed no options")
        if man != uci:
            differ = [(u, m) for u, m in zip(uci, man) if u != m]
            raise AssertionError(f"uci {len(uci)} options, the manual page {len(man)}; first differences: "
                                 f"{differ[:3] or (uci[len(man):] or man[len(uci):])[:3]}")
        return f"{len(uci)} options"

    def manpage_names_the_requests(self):
        self.need()
        page, program = self.manpage(), os.path.join(self.root, "usr/games", self.programs[0][0])
        usage = run([program, "--help"])
        start = usage.index("\nRequests:\n") + len("\nRequests:\n")
        words = re.findall(r"^  ([^\s,]+)", usage[start:usage.find("\n\n", start)], re.M)
        version = run([program, "--version"]).split("\n")[0].removeprefix("id name ")
        missing = [w for w in words if f"\\fB{w.replace('-', chr(92) + '-')}\\fR" not in page]
        if not words or missing or f'.TH CORVANE 6 "" "{version}"' not in page:
            raise AssertionError(f"requests of --help {words}, missing from the page: {missing}; "
                                 f"or the title is not of {version!r}")
        return ", ".join(words)

    def manpage_renders(self):
        self.need()
        if not shutil.which("groff"):
            raise Skip("groff is not installed")
        result = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=self.manpage(),
                                capture_output=True, text=True, timeout=60)
        if result.returncode != 0 or result.stderr:
            raise AssertionError(f"groff: status {result.returncode}\n{result.stderr[-2000:]}")


if __name__ == "__main__":
    if len(sys.argv) != 2 or not os.path.exists(os.path.join(sys.argv[1], "CMakeCache.txt")):
        sys.exit("usage: package_test.py BUILD_DIR (a built build folder)")
    for tool in ("cpack", "dpkg-deb"):
        if not shutil.which(tool):
            skip_whole_test(f"{tool} is not installed (dpkg-deb: Debian's dpkg; cpack: CMake)")
    with tempfile.TemporaryDirectory(prefix="corvane-package-") as scratch:
        package = Package(sys.argv[1], scratch)
        tally = Tally(6 + len(package.programs))
        tally.run("cpack makes the package, dpkg-deb -x unpacks it", package.made_and_unpacked)
        tally.run("control fields", package.control_fields)
        tally.run("file list", package.file_list)
        for program, suffix in package.programs:
            tally.run(f"the packaged {program} runs: --version, uci", package.program_runs, program, suffix)
        tally.run("the manual page lists the options that uci lists", package.manpage_lists_the_options)
        tally.run("the manual page names the requests of --help", package.manpage_names_the_requests)
        tally.run("the manual page renders without a warning", package.manpage_renders)
        tally.exit()
