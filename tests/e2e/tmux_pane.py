"""tmux for the end-to-end tests: a server of its own, a pane of a given size running a command,
keys sent to it, its screen read back with the colours, its title, and the terminal modes before
and after the command.

Waits are hang guards with generous deadlines, not timings under test.
"""

import fcntl
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import time
import unittest
import uuid

DEADLINE = 60.0  # seconds for a screen or a run to come about; only a hang reaches it

# Colours as capture-pane -e reports them: an index 0-15 (8-15 bright), None for the default.
BLUE = 4
BRIGHT_WHITE = 15


# ---- Reading a captured screen ----------------------------------------------------------------

def parse_screen(captured):
    """Rows of (character, foreground, background) from capture-pane -e -p output."""
    rows = []
    foreground = background = None
    if captured.endswith("\n"):
        captured = captured[:-1]
    for line in captured.split("\n"):
        row = []
        at = 0
        while at < len(line):
            match = re.match(r"\x1b\[([0-9;:]*)m", line[at:])
            if match:
                foreground, background = apply_sgr(match.group(1), foreground, background)
                at += match.end()
                continue
            other = re.match(r"\x1b(\[[0-9;?]*[@-~]|.)", line[at:])
            if other:
                at += other.end()
                continue
            row.append((line[at], foreground, background))
            at += 1
        rows.append(row)
    return rows


def apply_sgr(parameters, foreground, background):
    numbers = [int(p) if p else 0 for p in re.split("[;:]", parameters)]
    i = 0
    while i < len(numbers):
        n = numbers[i]
        if n == 0:
            foreground = background = None
        elif 30 <= n <= 37:
            foreground = n - 30
        elif 90 <= n <= 97:
            foreground = n - 90 + 8
        elif n == 39:
            foreground = None
        elif 40 <= n <= 47:
            background = n - 40
        elif 100 <= n <= 107:
            background = n - 100 + 8
        elif n == 49:
            background = None
        elif n in (38, 48) and i + 2 < len(numbers) and numbers[i + 1] == 5:
            if n == 38:
                foreground = numbers[i + 2]
            else:
                background = numbers[i + 2]
            i += 2
        i += 1
    return foreground, background


def padded(rows, columns, height):
    """The screen as cells (character, foreground, background), every row as wide as the window."""
    blank = (" ", None, None)
    cells = [list(row[:columns]) + [blank] * (columns - len(row)) for row in rows[:height]]
    return cells + [[blank] * columns for _ in range(height - len(cells))]


def colours(row, first, last):
    """The set of (foreground, background) of the cells first..last (0-based, inclusive)."""
    return {(cell[1], cell[2]) for cell in row[first:last + 1]}


def show(rows):
    """The rows' text, numbered from 1, for a failure message."""
    return "\n".join("%2d|%s" % (i + 1, row_text(rows, i)) for i in range(len(rows)))


def row_text(rows, index):
    return "".join(cell[0] for cell in rows[index]).rstrip() if index < len(rows) else ""


def text_rows(rows):
    return [row_text(rows, i) for i in range(len(rows))]


def wait_for(describe, probe, deadline=DEADLINE):
    """Polls probe() until it returns something true; fails with describe(last) at the deadline."""
    end = time.monotonic() + deadline
    last = None
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() > end:
            raise AssertionError("gave up waiting: %s" % describe())
        time.sleep(0.05)


# ---- tmux -------------------------------------------------------------------------------------

class Tmux:
    """A tmux server of its own (own socket name, no user configuration) with windows of columns
    x rows and no status line, so the pane is the whole window. label goes into the socket name."""

    def __init__(self, directory, label, columns=80, rows=25):
        self.socket = "tarnwick-%s-%d-%s" % (label, os.getpid(), uuid.uuid4().hex[:8])
        self.columns = columns
        self.rows = rows
        self.config = os.path.join(directory, "tmux.conf")
        with open(self.config, "w") as config:
            config.write("set -g status off\nset -g default-size %dx%d\n" % (columns, rows))
        self.started = False

    def command(self, *arguments, check=True):
        result = subprocess.run(
            ["tmux", "-L", self.socket, "-f", self.config] + list(arguments),
            capture_output=True, text=True, timeout=DEADLINE)
        if check and result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (arguments[0], result.stderr))
        return result.stdout

    def open(self, name, shell_command, environment):
        self.command("new-session", "-d", "-s", name, "-x", str(self.columns),
                     "-y", str(self.rows),
                     *["-e%s=%s" % item for item in environment.items()], shell_command)
        self.started = True

    def close(self, name):
        self.command("kill-session", "-t", name, check=False)

    def capture(self, name):
        return parse_screen(self.command("capture-pane", "-p", "-e", "-N", "-t", name))

    def title(self, name):
        return self.command("display-message", "-p", "-t", name, "#{pane_title}").rstrip("\n")

    def send(self, name, key):
        self.command("send-keys", "-t", name, key)

    def kill_server(self):
        if self.started:
            self.command("kill-server", check=False)


def resize_window(tmux, pane, rows, columns=80):
    """Resizes the pane's window and returns once the pane's terminal has the new size, so that
    the program in it has had its SIGWINCH. tmux applies a resize to the terminal a while after
    the command, and coalesces resizes that come quickly one after another."""
    tmux.command("resize-window", "-t", pane.name, "-x", str(columns), "-y", str(rows))
    tty = tmux.command("display-message", "-p", "-t", pane.name, "#{pane_tty}").strip()
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
    try:
        end = time.monotonic() + DEADLINE
        while True:
            size = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, bytes(8)))[:2]
            if size == (rows, columns):
                return
            if time.monotonic() > end:
                raise AssertionError("the pane's terminal is still %dx%d" % size[::-1])
            time.sleep(0.005)
    finally:
        os.close(fd)


def pane_script(word_after=True, output=None):
    """The script a pane runs around the command under test ("$@"): the terminal modes before
    and after, the exit status, with word_after a word printed afterwards in whatever rendition
    the terminal was left in, then a pause that keeps the pane (and its screen) alive until the
    test closes it. output names a file for the command's standard output. A trap, not an
    ignored SIGINT, so that the command under test still gets Ctrl-C with its default action."""
    return ("trap : INT\n"
            "stty -g > before\n"
            '"$@"%s\n'
            "status=$?\n"
            "stty -g > after\n"
            "%s"
            "echo $status > status.tmp && mv status.tmp status\n"
            "exec sleep 3600\n") % (" > " + output if output else "",
                                    "printf after\n" if word_after else "")


PANE_SCRIPT = pane_script()

# The ways a command in a pane is ended while it waits: (name, deliver(pane, pid), the exit
# status the pane's shell then sees).
ENDINGS = [("Ctrl-C", lambda pane, pid: pane.tmux.send(pane.name, "C-c"), 128 + signal.SIGINT),
           ("SIGTERM", lambda pane, pid: os.kill(pid, signal.SIGTERM), 128 + signal.SIGTERM),
           ("SIGHUP", lambda pane, pid: os.kill(pid, signal.SIGHUP), 128 + signal.SIGHUP)]


class Pane:
    """A tmux session in which script runs in directory with command as its "$@". wait_status()
    and modes_kept() read the files that pane_script() writes."""

    def __init__(self, tmux, directory, command, environment=None, script=PANE_SCRIPT):
        self.tmux = tmux
        self.directory = directory
        self.name = "t" + uuid.uuid4().hex[:8]
        with open(os.path.join(directory, "pane.sh"), "w") as out:
            out.write(script)
        shell = "cd %s && exec sh pane.sh %s" % (
            shlex.quote(directory), " ".join(shlex.quote(part) for part in command))
        tmux.open(self.name, shell, environment or {})

    def screen(self):
        return self.tmux.capture(self.name)

    def wait_screen(self, predicate, what, deadline=DEADLINE):
        state = {}

        def probe():
            state["rows"] = self.screen()
            return predicate(text_rows(state["rows"])) and state["rows"]

        return wait_for(lambda: "%s; screen:\n%s" % (
            what, "\n".join(text_rows(state.get("rows", [])))), probe, deadline)

    def wait_status(self, deadline=DEADLINE):
        path = os.path.join(self.directory, "status")
        wait_for(lambda: "the command under test to end; screen:\n%s" % "\n".join(
            text_rows(self.screen())), lambda: os.path.exists(path) and self.read("status"),
            deadline)
        return int(self.read("status"))

    def wait_file(self, name, deadline=DEADLINE):
        """The text of a file the pane writes into its directory, once it is there. The writer
        moves the file into place whole, so that it is never read half written."""
        path = os.path.join(self.directory, name)
        wait_for(lambda: "the file %s; screen:\n%s" % (name, show(self.screen())),
                 lambda: os.path.exists(path), deadline)
        return self.read(name)

    def read(self, name):
        with open(os.path.join(self.directory, name)) as file:
            return file.read().strip()

    def modes_kept(self):
        return self.read("before") == self.read("after")

    def close(self):
        self.tmux.close(self.name)


class TmuxCase(unittest.TestCase):
    """Every test gets a directory and a tmux server of its own, both named after label."""

    label = "tmux"

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="tarnwick-%s-" % self.label)
        self.tmux = Tmux(self.directory, self.label)

    def tearDown(self):
        self.tmux.kill_server()
        shutil.rmtree(self.directory, ignore_errors=True)

    def open_pane(self, command, environment=None):
        """A pane in the test's directory; what an earlier pane there left is removed first."""
        for leftover in ("pid", "status", "before", "after"):
            path = os.path.join(self.directory, leftover)
            if os.path.exists(path):
                os.remove(path)
        return Pane(self.tmux, self.directory, command, environment)

    def assert_handed_back(self, pane, status):
        """The command in the pane ends with status and hands the terminal back: the modes as
        they were, and the word printed afterwards in the default colours."""
        self.assertEqual(status, pane.wait_status())
        self.assertTrue(pane.modes_kept(), "terminal modes changed")
        rows = pane.wait_screen(lambda text: "after" in "".join(text), "the word after")
        after = [cell for row in rows for cell in row if cell[0] != " "][-5:]
        self.assertEqual("after", "".join(cell[0] for cell in after))
        self.assertEqual({(None, None)}, {(c[1], c[2]) for c in after}, "left coloured")
