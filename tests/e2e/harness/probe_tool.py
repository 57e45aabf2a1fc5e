"""The tool under test: the command that starts it (a native build, the same under valgrind, or
the Windows build under Wine), its runs to the end with output in files, its runs in the
background under a watchdog (Watched), and the test case base that compares their outcomes.

suite_runner.main() names the tool from --tool with use(); the cases and helpers then reach it
with tool().
"""

import collections
import os
import random
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

from loopback import asleep, wait_asleep
from suite_runner import WINE_DEADLINE
from tmux_pane import wait_for

RUN_TIMEOUT = 120  # seconds for one run of the tool; only a hang reaches it

# The banner bar: 79 columns, then the end of its row and one empty row. Its notice and web
# address are free text; name, version and date are fixed.
BANNER = re.compile(rb"( Tarnwick v1\.01 .+ - 14th April 2018 - \S+ *)\r\n\r\n")


def text_mode(data):
    """The bytes that printing data through a text-mode stream produces."""
    return data.replace(b"\n", b"\r\n")


def payload(size, seed):
    """size pseudo-random bytes without a zero byte (line feeds included)."""
    return random.Random(seed).randbytes(size).translate(bytes([1]) + bytes(range(1, 256)))


def absolute(word):
    """A relative path to a file as an absolute one (a pane runs in a directory of its own);
    any other word as it is."""
    if os.sep in word and not os.path.isabs(word) and os.path.exists(word):
        return os.path.abspath(word)
    return word


def windows_path(wine, path, env):
    """The Windows path of a file, as that Wine loader's winepath gives it (the loader itself
    starts the program: a wrapper of another word size may not run here). Output into a file:
    processes that a first run starts keep a pipe open (see Tool.run)."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.run([wine, "winepath", "-w", path], env=env, stdout=out,
                              stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                              timeout=WINE_DEADLINE).returncode
        out.seek(0)
        found = out.read().strip()
    if code == 0 and found:
        return os.fsdecode(found)
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Tool:
    """The command that starts the tool (split as a shell would), and the program path it
    prints in its messages."""

    def __init__(self, command, program_path=None):
        self.command = [absolute(word) for word in shlex.split(command)]
        self.env = dict(os.environ)
        self.under_wine = os.path.basename(self.command[0]).startswith("wine")
        if self.under_wine:
            self.env.setdefault("WINEDEBUG", "-all")
        self.program_path = os.fsencode(absolute(program_path or self._program_path()))

    def _program_path(self):
        if not self.under_wine:
            return self.command[0]
        exe = next(arg for arg in self.command[1:] if arg.lower().endswith(".exe"))
        return windows_path(self.command[0], exe, self.env)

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

    def start(self, args, wrapper=(), **options):
        """The tool started with args; options go to subprocess.Popen."""
        return subprocess.Popen(list(wrapper) + self.command + [str(a) for a in args],
                                env=self.env, stdin=subprocess.DEVNULL, **options)

    def watch(self, test, args, **options):
        """The tool started in the background under a watchdog; see Watched."""
        return Watched(test, self, args, **options)


# How a watched run ended: the exit code (minus the signal that ended it), the wait status, the
# resource usage, the seconds since its start, what it printed when its output went to a file
# of the run's own (else None), and the end of its standard error.
Ended = collections.namedtuple("Ended", "code status usage seconds stdout stderr")


class Watched:
    """The tool started in the background, with standard output on a pipe the test reads as it
    likes (stdout=PIPE, the default), in a file of the run's own (stdout="file") or where the
    test says (a descriptor or a file). wrapper runs the tool (nsenter ..., sh -c ...).

    A watchdog kills the tool once it outlives deadline, which also ends every read of its
    output, so no case can hang; the test's cleanup kills and reaps a tool that a failed case
    left running. The tool is reaped only by finish(), so its id cannot be reused meanwhile.
    """

    def __init__(self, test, tool, args, stdout=subprocess.PIPE, wrapper=(),
                 deadline=RUN_TIMEOUT):
        self.stderr = tempfile.TemporaryFile()
        self.output = tempfile.TemporaryFile() if stdout == "file" else None
        self.started = time.monotonic()
        self.process = tool.start(args, wrapper, stdout=self.output or stdout,
                                  stderr=self.stderr)
        self.pid = self.process.pid
        self.timed_out = False
        self.ended = None
        self._watchdog = threading.Timer(deadline, self._kill)
        self._watchdog.start()
        test.addCleanup(self._abandon)

    def _kill(self):
        self.timed_out = True
        os.kill(self.pid, signal.SIGKILL)

    def _abandon(self):
        if self.ended is None:
            os.kill(self.pid, signal.SIGKILL)
            self.finish()

    def running(self):
        """Whether the tool is still running; it is not reaped if it has ended. Once finish()
        has reaped it (another thread may ask after that), it has ended."""
        try:
            return os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None
        except ChildProcessError:
            return False

    def wait_asleep(self):
        """Returns once the tool sleeps: it waits for the network, for room or for a key."""
        wait_asleep([self.pid], "the tool")

    def signal(self, number):
        os.kill(self.pid, number)

    def read(self, size=1 << 20):
        """Up to size bytes of the output pipe; b"" at its end."""
        return os.read(self.process.stdout.fileno(), size)

    def close_output(self):
        """The reader of the output pipe goes away."""
        self.process.stdout.close()
        self.process.stdout = None

    def finish(self):
        """Waits for the tool to end and reaps it; returns how it ended (Ended)."""
        if self.ended is not None:
            return self.ended
        # Waiting without reaping first: the watchdog can still kill a hung tool.
        os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT)
        seconds = time.monotonic() - self.started
        self._watchdog.cancel()
        self._watchdog.join()
        _, status, usage = os.wait4(self.pid, 0)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        if self.process.stdout is not None:
            self.close_output()
        stdout = None
        if self.output is not None:
            self.output.seek(0)
            stdout = self.output.read()
            self.output.close()
        self.stderr.seek(0)
        stderr = self.stderr.read()
        self.stderr.close()
        self.ended = Ended(self.process.returncode, status, usage, seconds, stdout, stderr)
        return self.ended

    def context(self):
        """The run's standard error and whether the watchdog ended it, for a failure message."""
        return "stderr %r%s" % (self.ended.stderr[-500:] if self.ended else b"",
                                " (killed by the watchdog)" if self.timed_out else "")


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


def under_strace(injection, path=None):
    """A wrapper for Tool.run or Tool.watch: the tool under strace, the system calls named in
    injection failing as it says (strace -e inject=...). With path, only the calls on that file
    (a descriptor open on it) are traced and counted. The leak check of a sanitizer build stops
    the world with ptrace, which a traced process cannot do; every other check stays on."""
    only = ["-P", path] if path else []
    return ["env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", "/dev/null",
            *only, "-e", "inject=" + injection]


def missing_strace():
    """Why strace cannot inject faults here (missing, or no ptrace in a container), or None."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    probe = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True)
    if probe.returncode != 0:
        return "strace may not trace here: %s" % probe.stderr.decode(errors="replace").strip()
    return None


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
