"""The tool under test in the probe suites: the command that starts it (a native build, the same
under valgrind, or the Windows build under Wine), its runs with output in files, and the test
case base that compares their outcomes.

A script names the tool once with use(); the cases and helpers then reach it with tool().
"""

import os
import random
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest

from suite_runner import WINE_DEADLINE

RUN_TIMEOUT = 60  # seconds for one run of the tool; a hang fails the case

# The banner bar: 79 columns, then the end of its row and one empty row. Its notice and web
# address are free text; name, version and date are fixed.
BANNER = re.compile(rb"( Tarnwick v1\.01 .+ - 14th April 2018 - \S+ *)\r\n\r\n")


def text_mode(data):
    """The bytes that printing data through a text-mode stream produces."""
    return data.replace(b"\n", b"\r\n")


def payload(size, seed):
    """size pseudo-random bytes without a zero byte (line feeds included)."""
    return random.Random(seed).randbytes(size).translate(bytes([1]) + bytes(range(1, 256)))


class Tool:
    """The command that starts the tool, and the program path it prints in its messages."""

    def __init__(self, command, program_path=None):
        self.command = shlex.split(command)
        self.env = dict(os.environ)
        self.under_wine = os.path.basename(self.command[0]).startswith("wine")
        if self.under_wine:
            self.env.setdefault("WINEDEBUG", "-all")
        self.program_path = os.fsencode(program_path or self._program_path())

    def _program_path(self):
        if not self.under_wine:
            return self.command[0]
        exe = next(arg for arg in self.command[1:] if arg.lower().endswith(".exe"))
        wine_dir = os.path.dirname(shutil.which(self.command[0]) or "")
        winepath = shutil.which("winepath", path=os.pathsep.join([wine_dir, os.environ["PATH"]]))
        if winepath:
            result = subprocess.run([winepath, "-w", exe], env=self.env, capture_output=True,
                                    stdin=subprocess.DEVNULL, timeout=WINE_DEADLINE)
            if result.returncode == 0 and result.stdout.strip():
                return os.fsdecode(result.stdout.strip())
        return "Z:" + os.path.abspath(exe).replace("/", "\\")

    def run(self, args, wrapper=(), timeout=RUN_TIMEOUT):
        """Runs the tool to its end; output goes to files, not pipes.

        A wine process that has to start the wine server passes its descriptors on to that
        server, which outlives the run by seconds: a pipe would stay open that long after the
        tool has ended. For the tool a file and a pipe are alike (neither is a console).
        """
        with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
            result = subprocess.run(list(wrapper) + self.command + [str(a) for a in args],
                                    env=self.env, stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=stderr, timeout=timeout)
            stdout.seek(0)
            stderr.seek(0)
            result.stdout, result.stderr = stdout.read(), stderr.read()
        return result

    def start(self, args, **options):
        """The tool started with args; options go to subprocess.Popen."""
        return subprocess.Popen(self.command + [str(a) for a in args], env=self.env,
                                stdin=subprocess.DEVNULL, **options)


_TOOL = None


def use(command, program_path=None):
    """Names the tool the cases run: command starts it, program_path overrides the path it is
    expected to print in its messages."""
    global _TOOL
    _TOOL = Tool(command, program_path)
    return _TOOL


def tool():
    return _TOOL


def check_start():
    """Starts Wine once before the timed runs; also fails early on a tool that does not start.
    A suite's setUpModule."""
    result = _TOOL.run(["/Q"], timeout=WINE_DEADLINE)
    if result.returncode != 2:
        raise RuntimeError("the tool does not start: %r gave %d, stderr %r"
                           % (_TOOL.command, result.returncode, result.stderr[-2000:]))


def skip_under_wine(reason):
    if _TOOL.under_wine:
        raise unittest.SkipTest(reason)


class ProbeCase(unittest.TestCase):
    def probe(self, args, wrapper=()):
        return _TOOL.run(args, wrapper)

    def assertOutcome(self, result, stdout, code):
        """stdout is the exact bytes, or a compiled pattern that must match them whole."""
        context = "exit %d, stderr %r" % (result.returncode, result.stderr[-500:])
        if isinstance(stdout, re.Pattern):
            self.assertRegex(result.stdout, stdout, context)
            self.assertIsNotNone(stdout.fullmatch(result.stdout), result.stdout)
        elif result.stdout != stdout:
            if len(stdout) <= 200 and len(result.stdout) <= 200:
                self.assertEqual(result.stdout, stdout, context)
            differs = next((i for i, (a, b) in enumerate(zip(result.stdout, stdout)) if a != b),
                           min(len(stdout), len(result.stdout)))
            self.fail("stdout has %d bytes where %d were expected; first difference at offset %d"
                      " (%s)" % (len(result.stdout), len(stdout), differs, context))
        self.assertEqual(result.returncode, code, context)

    def assertBannerThen(self, result, rest, code):
        """Standard output is the banner bar followed by exactly rest."""
        match = BANNER.match(result.stdout)
        self.assertIsNotNone(match, result.stdout[:200])
        self.assertEqual(len(match.group(1)), 79, match.group(1))
        self.assertEqual(result.stdout[match.end():], rest)
        self.assertEqual(result.returncode, code, result.stderr[-500:])

    def message(self, text):
        """A probe message: the program path, ": " and text, with no line end."""
        return _TOOL.program_path + b": " + text
