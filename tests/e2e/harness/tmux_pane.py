"""tmux for the end-to-end tests: a server of its own that outlives its panes, panes of a given
size running a command under a script that records the terminal modes before and after it, its
process id and its exit status; keys sent to a pane, its screen read back as cells with their
colours, its title, and waits for a state of the screen or of the files the script writes.

Waits are hang guards with generous deadlines, not timings under test: a wait ends as soon as
its state is there, and only a hang reaches the deadline.
"""

import fcntl
import os
import re
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import uuid

from suite_runner import guard_deadline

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
    """Polls probe() until it returns something true; fails with describe() at the deadline, or
    before the suite's own time runs out (suite_runner.guard_deadline)."""
    end = time.monotonic() + guard_deadline(deadline)
    while True:
        last = probe()
        if last:
            return last
        if time.monotonic() > end:
            raise AssertionError("gave up waiting: %s" % describe())
        time.sleep(0.02)


# ---- tmux -------------------------------------------------------------------------------------

class Tmux:
    """A tmux server of its own (own socket name, no user configuration), started at once. With
    exit-empty off it outlives its panes, so closing one pane never races the next one's start;
    kill_server() ends it. Sessions have no status line, so a pane is its whole window. Every
    title a pane takes is appended to titles-<session> in directory. label goes into the socket
    name; columns and rows are the default window size."""

    def __init__(self, directory, label, columns=80, rows=25):
        self.socket = "tarnwick-%s-%d-%s" % (label, os.getpid(), uuid.uuid4().hex[:8])
        self.directory = directory
        self.columns = columns
        self.rows = rows
        self.config = os.path.join(directory, "tmux.conf")
        titles = "titles-#{session_name}"
        with open(self.config, "w") as config:
            config.write("set -g exit-empty off\nset -g status off\n"
                         "set -g default-size %dx%d\n" % (columns, rows))
            # Set before any pane exists, so that no title comes before the hook. Each title is
            # moved into place whole, so that a reader never sees half a file.
            config.write("set-hook -g pane-title-changed \"run-shell \\\"cd %s && "
                         "echo '#{pane_title}' >> %s.log && cp %s.log %s.tmp && "
                         "mv %s.tmp %s\\\"\"\n"
                         % (shlex.quote(directory), titles, titles, titles, titles, titles))
        self.started = False
        self.command("start-server")
        self.started = True

    def command(self, *arguments, check=True):
        # The server's panes inherit this environment: a test run from a GNU screen window must
        # not tell the tool it runs in one (it would then leave the title alone).
        result = subprocess.run(
            ["tmux", "-L", self.socket, "-f", self.config] + list(arguments),
            capture_output=True, text=True, timeout=DEADLINE,
            env={name: value for name, value in os.environ.items() if name != "STY"})
        if check and result.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (arguments[0], result.stderr))
        return result.stdout

    def open(self, name, shell_command, environment, columns=None, rows=None):
        self.command("new-session", "-d", "-s", name, "-x", str(columns or self.columns),
                     "-y", str(rows or self.rows),
                     *["-e%s=%s" % item for item in environment.items()], shell_command)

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
            self.started = False


def resize_window(tmux, pane, rows, columns=80):
    """Resizes the pane's window and returns once the pane's terminal has the new size, so that
    the program in it has had its SIGWINCH. tmux applies a resize to the terminal a while after
    the command, and coalesces resizes that come quickly one after another."""
    tmux.command("resize-window", "-t", pane.name, "-x", str(columns), "-y", str(rows))
    tty = tmux.command("display-message", "-p", "-t", pane.name, "#{pane_tty}").strip()
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
    try:
        wait_for(lambda: "the pane's terminal to be %dx%d" % (columns, rows),
                 lambda: struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ,
                                                           bytes(8)))[:2] == (rows, columns))
    finally:
        os.close(fd)
    pane.columns, pane.rows = columns, rows


# ---- Resizes that reach a wait ----------------------------------------------------------------

# strace's account of a wait that a resize interrupted: the poll ends as interrupted (restarted or
# failed with EINTR, by the kernel's name for it) and SIGWINCH is delivered.
INTERRUPTED_WAIT = re.compile(r"^poll\(.*\) = (?:\? ERESTART\w*|-1 EINTR).*\n--- SIGWINCH ",
                              re.MULTILINE)
# The environment of a traced command: in a sanitizer build the leak check stops the world with
# ptrace, which a traced process cannot do; every other check stays on.
TRACED_ENVIRONMENT = {"ASAN_OPTIONS": "detect_leaks=0"}


def traced_waits(command, trace):
    """command under strace, which writes to the file trace every poll the process makes (its
    waits) and every SIGWINCH that reaches it. strace writes a call's start as it begins, so a
    trace that ends in a poll without its result shows the process in that wait."""
    return ["strace", "-qq", "-o", trace, "-e", "trace=poll", "-e", "signal=SIGWINCH"] + command


def read_trace(trace):
    if not os.path.exists(trace):
        return ""
    with open(trace, errors="replace") as file:
        return file.read()


def interrupted_waits(trace):
    """How many waits of the traced process a SIGWINCH has interrupted so far."""
    return len(INTERRUPTED_WAIT.findall(read_trace(trace)))


def in_wait(trace, events):
    """Whether the traced process is in a poll for events (POLLIN, POLLOUT) now."""
    last = read_trace(trace).rpartition("\n")[2]
    return last.startswith("poll(") and "events=%s}" % events in last and ") = " not in last


def resize_in_wait(tmux, pane, trace, events, rows):
    """Once the traced command in pane waits in a poll for events, resizes the pane to rows and
    returns once the trace shows that SIGWINCH interrupted that wait. Returns False, resizing
    nothing, when the command ends first."""
    wait_for(lambda: "a poll for %s in the trace:\n%s" % (events, read_trace(trace)[-2000:]),
             lambda: in_wait(trace, events) or pane.ended(), pane.deadline)
    if pane.ended():
        return False
    before = interrupted_waits(trace)
    resize_window(tmux, pane, rows)
    wait_for(lambda: "the resize to interrupt the wait:\n%s" % read_trace(trace)[-2000:],
             lambda: interrupted_waits(trace) > before or pane.ended(), pane.deadline)
    return interrupted_waits(trace) > before


def pane_script(word_after=True, output=None, after=""):
    """The script a pane runs around the command under test ("$@"), in the pane's directory.

    It writes the terminal modes before and after the command (before, after), the command's
    process id (pid) and its exit status (status), each moved into place whole. With word_after
    the word "after" is printed afterwards in whatever rendition the terminal was left in.
    output names a file for the command's standard output. after is shell text run once the
    status is written. A pause then keeps the pane (and its screen) alive until it is closed.

    Before the status, the script sets the pane's path (OSC 7) to the end mark: tmux handles a
    pane's output in order, so once the pane shows the mark, it has drawn all that the command
    wrote. A trap, not an ignored SIGINT, so that the command under test still gets Ctrl-C with
    its default action."""
    return ("trap : INT\n"
            "stty -g > before.tmp && mv before.tmp before\n"
            "sh -c 'echo $$ > pid.tmp && mv pid.tmp pid && exec \"$0\" \"$@\"' \"$@\"%s\n"
            "status=$?\n"
            "stty -g > after.tmp && mv after.tmp after\n"
            "%s"
            "printf '\\033]7;%%s\\007' \"$END_MARK\"\n"
            "echo $status > status.tmp && mv status.tmp status\n"
            "%s\n"
            "exec sleep 3600\n") % (" > " + output if output else "",
                                    "printf after\n" if word_after else "", after)


PANE_SCRIPT = pane_script()

# What the shell would read next, read by a script the pane runs after the command under test:
# its terminal's input in raw mode up to a sentinel that Pane.next_input() types once the command
# has ended, written as hex to the file "next". The mode is set at once, not after a flush as
# tty.setraw does by default, which would throw away the very input looked for. The pane script
# sets the pane's path (OSC 7) to the end mark after the command, and the reader sets it to the
# end mark followed by "-reading" before it reads (for a reader that runs before the pane's end
# mark, behind a relay): once the pane shows either, tmux has taken all that the command wrote,
# so every question the command asked the terminal has been answered, and the sentinel typed
# next comes after each answer. A relay on the way keeps the order, so the read ends as soon as
# all is in, however slow the link or the machine.
NEXT_INPUT_READER = """import os, termios, tty
mark = os.environ["END_MARK"]
sentinel = (mark + "-sentinel").encode()
saved = termios.tcgetattr(0)
tty.setraw(0, termios.TCSANOW)
os.write(1, ("\\033]7;%s-reading\\007" % mark).encode())
data = b""
while sentinel not in data:
    chunk = os.read(0, 4096)
    if not chunk:
        break
    data += chunk
termios.tcsetattr(0, termios.TCSADRAIN, saved)
with open("next.tmp", "w") as out:
    out.write(data.partition(sentinel)[0].hex())
os.rename("next.tmp", "next")
"""
READ_NEXT_INPUT = "%s -c %s" % (shlex.quote(sys.executable), shlex.quote(NEXT_INPUT_READER))

# The ways a command in a pane is ended while it waits: (name, deliver(pane, pid), the exit
# status the pane's shell then sees).
ENDINGS = [("Ctrl-C", lambda pane, pid: pane.tmux.send(pane.name, "C-c"), 128 + signal.SIGINT),
           ("SIGTERM", lambda pane, pid: os.kill(pid, signal.SIGTERM), 128 + signal.SIGTERM),
           ("SIGHUP", lambda pane, pid: os.kill(pid, signal.SIGHUP), 128 + signal.SIGHUP)]


class Pane:
    """A tmux session of columns x rows whose pane runs command under script (see pane_script)
    in a directory of its own, made inside directory. Screens come back padded to the window,
    cell for cell with their colours."""

    def __init__(self, tmux, directory, command, environment=None, script=PANE_SCRIPT,
                 columns=None, rows=None, deadline=DEADLINE):
        self.tmux = tmux
        self.name = "t" + uuid.uuid4().hex[:8]
        self.directory = tempfile.mkdtemp(prefix="pane-", dir=directory)
        self.columns = columns or tmux.columns
        self.rows = rows or tmux.rows
        self.deadline = deadline or DEADLINE
        self.end_mark = "tarnwick-ended-" + self.name
        with open(self.path("pane.sh"), "w") as out:
            out.write(script)
        shell = "cd %s && exec sh pane.sh %s" % (
            shlex.quote(self.directory), " ".join(shlex.quote(str(part)) for part in command))
        environment = dict(environment or {}, END_MARK=self.end_mark)
        tmux.open(self.name, shell, environment, self.columns, self.rows)

    def path(self, name):
        return os.path.join(self.directory, name)

    # -- the screen --

    def screen(self):
        return padded(self.tmux.capture(self.name), self.columns, self.rows)

    def text(self):
        return text_rows(self.screen())

    def title(self):
        return self.tmux.title(self.name)

    def titles(self):
        """Every title the pane has taken so far, in order."""
        path = os.path.join(self.tmux.directory, "titles-" + self.name)
        if not os.path.exists(path):
            return []
        with open(path) as file:
            return file.read().splitlines()

    def wait_titles(self, count=1):
        """The titles the pane has taken, once at least count are recorded: the hook records
        each a while after the pane takes it, in order."""
        return wait_for(lambda: "%d titles recorded; so far: %r" % (count, self.titles()),
                        lambda: len(self.titles()) >= count and self.titles(), self.deadline)

    def wait_screen(self, predicate, what, deadline=None, previous=None):
        """The screen once predicate(its text rows) holds and it differs from previous."""
        state = {}

        def probe():
            cells = state["cells"] = self.screen()
            return cells != previous and predicate(text_rows(cells)) and cells

        return wait_for(lambda: "%s; screen:\n%s" % (what, show(state.get("cells", []))),
                        probe, deadline or self.deadline)

    def wait_equal(self, expected, what):
        """The screen once it equals expected cell for cell; a screen that never does fails with
        both."""
        state = {}

        def probe():
            state["cells"] = self.screen()
            return state["cells"] == expected and state["cells"]

        return wait_for(lambda: "%s: the screen\n%s\nwhere it should be\n%s" % (
            what, show(state.get("cells", [])), show(expected)), probe, self.deadline)

    # -- keys --

    def send(self, key):
        self.tmux.send(self.name, key)

    def type(self, line):
        """Types line literally, then Enter."""
        self.tmux.command("send-keys", "-t", self.name, "-l", line)
        self.send("Enter")

    # -- the files the script writes --

    def read(self, name):
        with open(self.path(name)) as file:
            return file.read().strip()

    def read_bytes(self, name):
        """The bytes of a file in the pane's directory; empty while there is none."""
        if not os.path.exists(self.path(name)):
            return b""
        with open(self.path(name), "rb") as file:
            return file.read()

    def wait_file(self, name, deadline=None):
        """The text of a file the pane writes into its directory, once it is there. The writer
        moves the file into place whole, so that it is never read half written."""
        wait_for(lambda: "the file %s; screen:\n%s" % (name, show(self.screen())),
                 lambda: os.path.exists(self.path(name)), deadline or self.deadline)
        return self.read(name)

    def wait_output(self, what, predicate, name="out"):
        """The bytes of the command's output file (pane_script's output) once predicate accepts
        them; fails at once when the command has ended without them."""
        def probe():
            ended = self.ended()  # before the read: what it wrote before its end is there
            data = self.read_bytes(name)
            if predicate(data):
                return data
            if ended:
                raise AssertionError("%s never came: the command ended with status %s; its "
                                     "output: %r; the pane:\n%s" % (what, self.read("status"),
                                                                   data[-400:],
                                                                   show(self.screen())))
            return None
        return wait_for(lambda: "%s in the output: %r; the pane:\n%s"
                        % (what, self.read_bytes(name)[-400:], show(self.screen())),
                        probe, self.deadline)

    def pid(self):
        """The process id of the command under test, once it has started."""
        return int(self.wait_file("pid"))

    def ended(self):
        return os.path.exists(self.path("status"))

    def wait_status(self, deadline=None):
        """The command's exit status, once it has ended and the pane shows all it wrote."""
        status = int(self.wait_file("status", deadline))
        wait_for(lambda: "the pane to take the command's last output",
                 lambda: self.tmux.command("display-message", "-p", "-t", self.name,
                                           "#{pane_path}").strip().startswith(self.end_mark),
                 deadline or self.deadline)
        return status

    def next_input(self):
        """What the shell would read after the command: the bytes READ_NEXT_INPUT found in the
        terminal's input before the sentinel, which this types once the pane shows the end mark
        or the reader's mark, whichever comes first: either follows all the command wrote. A
        sentinel that comes before the reader has set raw mode waits in the line discipline's
        buffer, behind any answer, and is read from there."""
        wait_for(lambda: "the pane to show the end mark or the reader's (%s)" % self.end_mark,
                 lambda: self.tmux.command("display-message", "-p", "-t", self.name,
                                           "#{pane_path}").strip().startswith(self.end_mark),
                 self.deadline)
        self.tmux.command("send-keys", "-t", self.name, "-l", self.end_mark + "-sentinel")
        return bytes.fromhex(self.wait_file("next"))

    def modes_kept(self):
        return self.read("before") == self.read("after")

    def close(self):
        self.tmux.close(self.name)


class TmuxCase(unittest.TestCase):
    """Every test gets a directory and a tmux server of its own, both named after label, and
    opens panes with open_pane(); the server and all it ran go at the test's end."""

    label = "tmux"

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="tarnwick-%s-" % self.label)
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.tmux = Tmux(self.directory, self.label)
        self.addCleanup(self.tmux.kill_server)

    def open_pane(self, command, environment=None, columns=None, rows=None, deadline=DEADLINE,
                  **script):
        """A pane running command (a list); script options go to pane_script()."""
        return Pane(self.tmux, self.directory, command, environment,
                    pane_script(**script) if script else PANE_SCRIPT, columns, rows, deadline)

    def assert_handed_back(self, pane, status):
        """The command in the pane ends with status and hands the terminal back: the modes as
        they were, and the word printed afterwards in the default colours. The word may wrap at
        the window's edge, and keys echoed after the command may follow it."""
        self.assertEqual(status, pane.wait_status())
        self.assertTrue(pane.modes_kept(), "terminal modes changed")
        rows = pane.wait_screen(lambda text: "after" in "".join(text).replace(" ", ""),
                                "the word after")
        cells = [cell for row in rows for cell in row if cell[0] != " "]
        shown = "".join(cell[0] for cell in cells)
        at = shown.rindex("after")
        self.assertEqual({(None, None)}, {(c[1], c[2]) for c in cells[at:at + 5]},
                         "left coloured")
