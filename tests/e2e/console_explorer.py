#!/usr/bin/env python3
"""The console host's scenario explorer: seeded random scenarios of the paged help (tarnwick -h)
run from an interactive shell in real terminals, checked by invariants that need no golden file.

    console_explorer.py --tool build/native/tarnwick                 the fixed seeds, every terminal
    console_explorer.py --tool T --terminal tmux --seed 17           one scenario, told step by step
    console_explorer.py --tool T --terminal screen --count 50 [--first 1000]
    console_explorer.py --tool T --minutes 30                         scripts/explore.sh does this
    console_explorer.py --tool T --open                               the seeds of open faults

A scenario, drawn from its seed: the window's first size; the tool run straight from the shell or
under `sh -c`, in the foreground or started in the background (`&`) and then taken with `fg`; a
link between the shell and the terminal (direct, a delay relay of 0-300 ms each way, or a relay
that never answers a cursor query); then steps: the help's keys (PgDn, PgUp, Space, Home, End,
the arrows), width and height changes (across 46 and 256 columns), pane splits and their undoing,
Ctrl-Z followed by `fg`, or by `bg` and later `fg`, with a resize in between or not; and at last
the key that ends the tool (Esc, Ctrl-C or Ctrl-\) with a line of text typed 0-200 ms after it.

The shell is bash without line editing, so that what it reads is the terminal's line, and it
keeps a history file: each line it was given is there as it came. Invariants, checked after the
scenario (and the shell lines' after every step):
- the tool ended within END_BOUND seconds of its ending key;
- `stty -a` of the terminal is as before (but for its size);
- the line typed 50 ms or more after the ending key reached the shell whole and ran;
- nothing of the help's prompt or end marker is on the screen below the last shell lines;
- every shell line above the tool's first output (at its start, and again at each `fg`) is
  unchanged: in tmux the whole scrollback is compared (wraps and blanks aside), in GNU screen the
  same until the tool clears the screen, which screen does not keep;
- no terminal answer (a cursor position report) reached the shell;
- a job in the background writes nothing to the terminal, and after `fg` the tool reads its keys
  and shows its prompt again;
- a tool waiting for a key after any step shows its prompt or end marker, in a window with room
  for a piece of one (room_for_help).

Waits are for states, never times: the tool's process state and system call (/proc), the bytes it
has read and written, its terminal's input queue, the shell's prompt count, the relay's log (a
cursor query whose answer is on its way, or that a mute link dropped and the tool still waits
out), and a mark written into the terminal behind everything else that the terminal shows once
it has taken all before it. The only deliberate pause is the one between the ending key and the
typed line, which is what the scenario is about. Every failing scenario prints the one command
that replays it.

GNU screen runs in a tmux pane. xterm runs on an X server of the explorer's own (Xvfb, unix
socket only), with keys and sizes by xdotool, where those three are installed; its case skips
elsewhere.
"""

import argparse
import os
import platform
import random
import re
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import fcntl
import time
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

import suite_runner  # noqa: E402
from help_text import MARKER, PROMPT, help_entries  # noqa: E402
from probe_tool import tool  # noqa: E402
from tmux_pane import Tmux, wait_for  # noqa: E402
from xterm_window import start_xvfb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
RELAY = os.path.join(HERE, "harness", "delay_relay.py")

END_BOUND = 10.0  # seconds from the ending key to the tool's end: an answer's longest wait is 5 s
DEADLINE = 60.0  # seconds for a state to come about; only a hang reaches it
READ_DEADLINE = 15.0  # seconds for the tool to read a key sent while it waited for one
TYPED_ON_TIME = 0.050  # a line typed this long after the ending key must reach the shell

# The seeds the test command runs, in every terminal. Each one that found a fault says which.
FIXED_SEEDS = [
    7,     # started with &: drew its first page over the shell, and after fg the terminal stayed
           # in canonical mode, so the keys never came
    13,    # started with &, then Ctrl-Z, bg, fg: the same through bg
    # Esc, then a line 40-50 ms later as asked, 50-70 ms as it comes: the line (or its first
    # byte, read together with Esc) lost, in about half the runs each.
    235,
    726,
    1870,
    2301,
    1759,  # End, then the window narrowed from 304 to 73 columns: Esc left the end marker, as
           # the multiplexer rewrapped its row of blanks up to the last column. Then: the line
           # typed 3 ms after Esc came before the modes went back, and its Enter, queued as a
           # bare CR, joined it to the shell's next line
    450,   # End at 255 columns, then narrowed to 47: the rewrapped blanks pushed the end marker
           # out of the window, which showed nothing at all
    700,   # 27 columns, Ctrl-Z, fg, Esc: the shell's line for fg (the job's command) erased and
           # the prompt put there
    2,     # Ctrl-Z and fg at 256 columns: no prompt drawn after fg
    3,     # a relay of 132 ms: the arrows and Space, then Esc with a line 38 ms after it as
           # asked, 78 ms as it came in GNU screen: the line lost
    4,     # under sh -c at 255 columns: Esc with a line 137 ms after it
    78,    # a mute terminal, resizes across 256 and 46 columns, a split, Space to the end screen,
           # narrowed to 46 columns: Esc left the end marker
    1600,  # splits and their undoing at 255 columns, End, Esc with a line 80 ms after it
    600006,  # a split and a resize squeeze the pane to 1 column, Ctrl-Z, bg, fg, End, PgUp
             # over a 166 ms link: Esc erased the prompt's 46 rows there, each with a move onto
             # the last column and a query whose answer could not tell a pending wrap, 15.6 s
             # in all, and the tool read the line typed after Esc while it waited
    700039,  # 47x45 (a page of all 43 lines): PgUp, Down, Space, PgDn, Ctrl-Z, fg: the end
             # marker, drawn after the clear's move home and not after a line end, was not
             # taken for the row to draw again, and no marker showed after fg
    # Faults of the explorer's own, kept so that it does not make them again:
    700024,  # a mute terminal: the layer's one answer wait was taken for a wait at a prompt,
             # and the keys typed into it were discarded by the next prompt
    700052,  # the same, where Esc went into the wait and the tool never ended
    972007,  # a split and a narrowing leave a 1x5 pane, too small to show a piece of the prompt
    972001,  # xterm prints cells it never set past a widened row, here a printable "!"
]

# Fixed seeds xterm is spared, for the test command's time: the rewraps that xterm does not do,
# and scenarios the other seeds cover there.
NOT_IN_XTERM = {1759, 450, 4, 1600}

# Seeds that found a fault still open: not in the test command, replayed with --open. Each
# moves to FIXED_SEEDS with its fix.
OPEN_SEEDS = [
    600029,  # the end marker drawn again after fg goes into tmux's history with the clear that
             # Up makes at the end screen; a split and a taller window bring it back, and it
             # stays after Esc (tmux, GNU screen)
    700006,  # over a 297 ms link: the end screen, Ctrl-Z, fg, Ctrl-Z, bg, fg (the marker drawn
             # again below the shell's line), then narrowed from 257 to 40 and widened to 46:
             # Esc left that end marker (GNU screen, xterm)
    810770,  # 46x10 over an 89 ms link: PgUp, Ctrl-Z around a resize, fg, Home, End, End (the
             # restart's clear pushes the end marker into tmux's history), widened to 257x25,
             # which brings it back into the window: it stays after Esc (tmux, GNU screen), as
             # in 600029
]

TERMINALS = ["tmux", "screen", "xterm"]

# What of the prompt and the end marker may be shown or left, blanks taken out (so wrapped or
# not); short enough for the start of one that xterm cut at a narrow window's edge.
PROMPT_PIECES = ["--Mo", "PgUp,PgDn", "Home,End,Esc", "quits)--"]
MARKER_PIECES = ["--En", "ESCtoClose", "toClose--"]
QUERY = b"\x1b[6n"
# What the explorer itself writes into the tool's terminal: its marks (OSC 7) and xterm's prints.
HARNESS_MARKS = re.compile(rb"\x1b\]7;[^\x07]*\x07|\x1b\[\?1[01]i")
REPORT = re.compile(r"\[[0-9]+;[0-9]+R")

# The keys of a scenario: tmux's name, and its name in a scenario's account.
HELP_KEYS = [("NPage", "PgDn"), ("PPage", "PgUp"), ("Space", "Space"), ("Home", "Home"),
             ("End", "End"), ("Up", "Up"), ("Down", "Down"), ("Left", "Left"),
             ("Right", "Right")]
ENDING_KEYS = [("Escape", "Esc"), ("C-c", "Ctrl-C"), ("C-\\", "Ctrl-\\")]

# System calls that a process waiting for input or for time sits in (read, poll, select,
# nanosleep, clock_nanosleep, epoll_wait, pselect6, ppoll, epoll_pwait), by their x86_64
# numbers; elsewhere a sleeping process counts as waiting.
WAITING_CALLS = {0, 7, 23, 35, 230, 232, 270, 271, 281}
KNOWN_CALLS = platform.machine() == "x86_64"


def room_for_help(columns, rows):
    """Whether a window of this size shows a piece of the prompt or the end marker, however the
    terminal keeps the row it was drawn on: xterm cuts a row at a narrower edge, so the row's
    start ("-- Mo", 5 cells) must fit; tmux and GNU screen rewrap it, so its end ("to Close --",
    11 cells) must fit in the rows above the last one (which may hold only the row's rest) and
    the cursor's. A split can leave a pane of 1 column, where neither does."""
    return columns >= 5 and columns * (rows - 2) >= 11


def nonspace(text):
    return re.sub(r"\s+", "", text)


def wait_until(describe, probe, deadline=DEADLINE):
    """tmux_pane.wait_for, a state that never comes raised as Hang."""
    try:
        return wait_for(describe, probe, deadline)
    except AssertionError as hang:
        raise Hang(str(hang)) from None


class Hang(Exception):
    """A state that never came: the scenario cannot go on."""


# ---- The scenario ---------------------------------------------------------------------------

def draw_width(rng):
    """A window width, often at or across the borders of 46 and 256 columns."""
    return rng.choice([rng.randint(12, 45), rng.randint(40, 45), 46, 47, rng.randint(48, 140),
                       80, 255, 256, 257, rng.randint(258, 320)])


def draw_height(rng):
    return rng.choice([rng.randint(5, 12), rng.randint(13, 50), 25, 24])


def draw_scenario(seed):
    """The scenario of seed: a dict of its set-up and its list of steps."""
    rng = random.Random(seed)
    scenario = {
        "seed": seed,
        "columns": draw_width(rng),
        "rows": draw_height(rng),
        "sh_c": rng.random() < 0.4,
        "background": rng.random() < 0.25,
        "link": rng.choice(["direct", "direct", "direct", "relay", "relay", "mute"]),
    }
    scenario["delay"] = rng.randint(0, 300) if scenario["link"] != "direct" else 0
    steps = []
    if scenario["background"]:
        if rng.random() < 0.4:
            steps.append(("resize", draw_width(rng), draw_height(rng)))
        steps.append(("fg",))
    split = False
    for _ in range(rng.randint(0, 7)):
        kind = rng.choices(["key", "resize", "split", "stop"], [6, 2, 1, 2])[0]
        if kind == "key":
            steps.append(("key",) + rng.choice(HELP_KEYS))
        elif kind == "resize":
            steps.append(("resize", draw_width(rng), draw_height(rng)))
        elif kind == "split":
            steps.append(("unsplit",) if split else
                         ("split", rng.choice(["-h", "-v"]), rng.randint(20, 80)))
            split = not split
        else:
            steps.append(("stop",))
            if rng.random() < 0.4:
                steps.append(("resize", draw_width(rng), draw_height(rng)))
            if rng.random() < 0.3:
                steps.append(("bg",))
                if rng.random() < 0.4:
                    steps.append(("resize", draw_width(rng), draw_height(rng)))
            steps.append(("fg",))
    key, name = rng.choices(ENDING_KEYS, [6, 3, 2])[0]
    steps.append(("end", key, name, rng.randint(0, 200)))
    scenario["steps"] = steps
    return scenario


def describe(scenario):
    link = scenario["link"] if scenario["link"] == "direct" else "%s %d ms" % (
        scenario["link"], scenario["delay"])
    head = "%dx%d, %s, %s, %s" % (scenario["columns"], scenario["rows"],
                                  "under sh -c" if scenario["sh_c"] else "straight",
                                  "started with &" if scenario["background"] else "foreground",
                                  link)
    words = []
    for step in scenario["steps"]:
        if step[0] == "key":
            words.append(step[2])
        elif step[0] == "resize":
            words.append("resize %dx%d" % step[1:])
        elif step[0] == "split":
            words.append("split %s %d%%" % step[1:])
        elif step[0] == "end":
            words.append("%s, a line typed %d ms after it" % (step[2], step[3]))
        else:
            words.append({"stop": "Ctrl-Z"}.get(step[0], step[0]))
    return head + ": " + ", ".join(words)


# ---- The processes ----------------------------------------------------------------------------

def read_file(path, mode="r"):
    try:
        with open(path, mode) as file:
            return file.read()
    except OSError:
        return b"" if "b" in mode else ""


def process_state(pid):
    """The state letter of a process (R, S, T, Z...), or None once it is gone."""
    stat = read_file("/proc/%d/stat" % pid)
    if not stat:
        return None
    return stat.rpartition(")")[2].split()[0]


def in_foreground(pid):
    """Whether the process's group is its terminal's foreground group."""
    fields = read_file("/proc/%d/stat" % pid).rpartition(")")[2].split()
    return len(fields) > 5 and fields[2] == fields[5]


def waiting(pid):
    """Whether the process sleeps in a call that waits for input or time."""
    if process_state(pid) != "S":
        return False
    if not KNOWN_CALLS:
        return True
    call = read_file("/proc/%d/syscall" % pid).split()
    return bool(call) and call[0].isdigit() and int(call[0]) in WAITING_CALLS


def io_counts(pid):
    """(bytes read, bytes written) by the process so far; None once it is gone."""
    counts = dict(line.split(": ") for line in read_file("/proc/%d/io" % pid).splitlines()
                  if ": " in line)
    if "rchar" not in counts:
        return None
    return int(counts["rchar"]), int(counts["wchar"])


def tty_of(pid):
    return os.readlink("/proc/%d/fd/0" % pid)


def input_queued(tty):
    """Bytes waiting in the terminal's input queue (in canonical mode: whole lines)."""
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]
    finally:
        os.close(fd)


def tty_size(tty):
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        rows, columns = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ,
                                                          bytes(8)))[:2]
    finally:
        os.close(fd)
    return columns, rows


def canonical(tty):
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        return bool(termios.tcgetattr(fd)[3] & termios.ICANON)
    finally:
        os.close(fd)


def stty_settings(tty):
    """`stty -a` of the terminal, its size taken out."""
    text = subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True,
                          timeout=DEADLINE).stdout
    return re.sub(r"rows \d+; columns \d+;", "", text)


def find_tool(marker, program):
    """The process id of the tool started with marker in its environment, or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        environment = read_file("/proc/%s/environ" % entry, "rb").split(b"\0")
        if marker.encode() not in environment:
            continue
        argv = read_file("/proc/%s/cmdline" % entry, "rb").split(b"\0")
        if argv and argv[0] == os.fsencode(program):
            return int(entry)
    return None


# ---- The terminals ----------------------------------------------------------------------------

# The shell: its prompt erases the rest of its row first, so that what a stopped tool left there
# never stands between the prompt and what is typed after it.
SHELL_RC = r"""PS1='\[\e[K\]sh$ '
PS2='> '
HISTFILE=%(dir)s/history
HISTSIZE=100000
HISTFILESIZE=100000
set +H
ulimit -c 0
echo $$ > %(dir)s/shell.tmp && mv %(dir)s/shell.tmp %(dir)s/shell
PROMPT_COMMAND='history -a; echo $((++PROMPTS)) > %(dir)s/prompts.tmp && mv %(dir)s/prompts.tmp %(dir)s/prompts'
"""


class TmuxTerminal:
    """The shell in a tmux pane of its own; the scrollback is the pane's history, which keeps
    what a clear pushes out of the window (scroll-on-clear)."""

    name = "tmux"

    def __init__(self, server, directory, command, columns, rows):
        self.server = server
        self.directory = directory
        self.session = "x" + uuid.uuid4().hex[:8]
        self.marks = 0
        server.command("set", "-g", "history-limit", "100000")
        server.open(self.session, "cd %s && exec %s" % (shlex.quote(directory), command), {},
                    columns, rows)
        self.pane = server.command("display-message", "-p", "-t", self.session,
                                   "#{pane_id}").strip()
        self.tap = os.path.join(directory, "tap")
        server.command("pipe-pane", "-O", "-t", self.pane, "cat >> %s" % shlex.quote(self.tap))
        self.other = None

    def send(self, key):
        self.server.command("send-keys", "-t", self.pane, key)

    def type(self, text):
        self.server.command("send-keys", "-t", self.pane, "-l", text)

    def key_then_line(self, key, delay_ms, line):
        """Sends key, then line and Enter delay_ms later: one command list, played by the tmux
        server in order, so that the pause between them is the sleep's and not that of two
        client starts on a loaded machine."""
        self.server.command("send-keys", "-t", self.pane, key, ";",
                            "run-shell", "sleep %.3f" % (delay_ms / 1000.0), ";",
                            "send-keys", "-t", self.pane, "-l", line, ";",
                            "send-keys", "-t", self.pane, "Enter")

    def resize(self, columns, rows):
        self.server.command("resize-window", "-t", self.session, "-x", str(columns), "-y",
                            str(rows))

    def split(self, direction, percent):
        # A pane too small to split stays whole (tmux says there is no space).
        self.other = self.server.command("split-window", "-d", "-P", "-F", "#{pane_id}",
                                         direction, "-p", str(percent), "-t", self.pane,
                                         "exec sleep 100000", check=False).strip() or None

    def unsplit(self):
        if self.other:
            self.server.command("kill-pane", "-t", self.other)
        self.other = None

    def size(self):
        """(columns, rows) of the shell's pane as tmux has made it."""
        width, height = self.server.command("display-message", "-p", "-t", self.pane,
                                            "#{pane_width} #{pane_height}").split()
        return int(width), int(height)

    def drain(self, tty):
        """Returns once the terminal has taken everything written to tty before now: a mark
        written behind it sets the pane's path (OSC 7)."""
        self.marks += 1
        mark = "%s-mark-%d" % (self.session, self.marks)
        write_mark(tty, "\x1b]7;%s\x07" % mark)
        wait_until(lambda: "the terminal to take the mark %s" % mark,
                   lambda: self.server.command("display-message", "-p", "-t", self.pane,
                                               "#{pane_path}").strip().endswith(mark))

    def screens(self):
        """(the visible rows, the whole scrollback with them) as text; wrapped rows joined."""
        visible = self.server.command("capture-pane", "-p", "-t", self.pane).split("\n")
        whole = self.server.command("capture-pane", "-p", "-J", "-S", "-", "-t",
                                    self.pane).split("\n")
        return visible, whole

    def output(self):
        return read_file(self.tap, "rb")

    def keeps_whole_history(self):
        return True

    def close(self):
        self.server.close(self.session)


class ScreenTerminal(TmuxTerminal):
    """The shell in GNU screen, itself in a tmux pane that gives it its keys and its size. What
    screen shows and keeps is read from screen (hardcopy), what the shell wrote from its log.
    screen holds an ESC typed to it up to its maptimeout (300 ms) for a mapped key that may
    follow, then passes it on together with what came meanwhile: the typing delays under test
    are those the tool's terminal sees, so maptimeout is 0 here."""

    name = "screen"

    def __init__(self, server, directory, command, columns, rows):
        self.screen_name = "tarnwick-x%d-%s" % (os.getpid(), uuid.uuid4().hex[:8])
        self.log = os.path.join(directory, "screen.log")
        rc = os.path.join(directory, "screenrc")
        with open(rc, "w") as out:
            out.write("startup_message off\nautodetach off\ndefscrollback 20000\n"
                      "logfile flush 0\nhardstatus off\nmaptimeout 0\n")
        wrapped = "screen -S %s -c %s -L -Logfile %s %s" % (
            self.screen_name, shlex.quote(rc), shlex.quote(self.log), command)
        super().__init__(server, directory, wrapped, columns, rows)
        self.copies = 0

    def screen_command(self, *arguments):
        return subprocess.run(["screen", "-S", self.screen_name] + list(arguments),
                              capture_output=True, text=True, timeout=DEADLINE).stdout

    def drain(self, tty):
        """screen has taken what was written to tty once its log shows a mark written behind
        it; the log is flushed at once (logfile flush 0)."""
        self.marks += 1
        mark = ("\x1b]7;%s-mark-%d\x07" % (self.screen_name, self.marks)).encode()
        write_mark(tty, mark.decode())
        wait_until(lambda: "screen to log the mark %r" % mark,
                   lambda: mark in read_file(self.log, "rb"))

    def hardcopy(self, history):
        self.copies += 1
        path = os.path.join(self.directory, "copy-%d" % self.copies)
        self.screen_command("-X", "hardcopy", *(["-h"] if history else []), path)
        # screen does its commands in order: once it answers a query, the copy is written.
        self.screen_command("-Q", "title")
        wait_until(lambda: "screen's hardcopy %s" % path, lambda: os.path.exists(path))
        with open(path, errors="replace") as copy:
            rows = copy.read().split("\n")
        return rows

    def screens(self):
        return self.hardcopy(False), self.hardcopy(True)

    def output(self):
        return read_file(self.log, "rb")

    def keeps_whole_history(self):
        return False

    def close(self):
        self.screen_command("-X", "quit")
        super().close()


# xdotool's names of the keys a scenario sends, by tmux's names.
XDOTOOL_KEYS = {"NPage": "Next", "PPage": "Prior", "Space": "space", "Escape": "Escape",
                "C-c": "ctrl+c", "C-\\": "ctrl+backslash", "C-z": "ctrl+z",
                "Enter": "Return"}


class Xvfb:
    """An X server of its own, unix socket only, on the display it picks and names."""

    def __init__(self):
        self.process, self.display = start_xvfb("4000x2400x24")

    def close(self):
        self.process.terminate()
        self.process.wait()


class XtermTerminal:
    """The shell in an xterm on an Xvfb display. xdotool sends its keys (xterm takes them from
    xdotool with allowSendEvents) and sizes its window in character cells; xterm's print (MC)
    sequences, written into the shell's terminal behind everything else, give its screen and its
    saved lines, printed as text to a file; its log is what the shell wrote. A split is a
    narrower or lower window: xterm has no panes. xterm does not rewrap its lines on a resize."""

    name = "xterm"

    def __init__(self, xvfb, directory, command, columns, rows):
        self.directory = directory
        self.environment = dict(os.environ, DISPLAY=":%d" % xvfb.display)
        self.columns, self.rows = columns, rows
        self.narrowest = columns
        self.before_split = None
        self.tty = None  # the shell's terminal, which Run names once the shell runs
        self.log = os.path.join(directory, "xterm.log")
        self.printed = os.path.join(directory, "printed")
        printer = os.path.join(directory, "printer.sh")
        with open(printer, "w") as out:
            out.write("cat > %s.tmp && mv %s.tmp %s\n" % ((shlex.quote(self.printed),) * 3))
        name = "x" + uuid.uuid4().hex[:8]
        resources = ["printerCommand: sh " + shlex.quote(printer), "printerAutoClose: true",
                     "printAttributes: 0", "saveLines: 100000", "allowSendEvents: true"]
        arguments = ["xterm", "-name", name, "-geometry", "%dx%d+0+0" % (columns, rows), "-l",
                     "-lf", self.log]
        for resource in resources:
            arguments += ["-xrm", "XTerm*" + resource]
        arguments += ["-e", "sh", "-c", "cd %s && exec %s" % (shlex.quote(directory), command)]
        self.process = subprocess.Popen(arguments, env=self.environment,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.window = self.xdotool("search", "--sync", "--classname", name).split()[0]

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), env=self.environment,
                              capture_output=True, text=True, timeout=DEADLINE).stdout

    def send(self, key):
        self.xdotool("key", "--window", self.window, XDOTOOL_KEYS.get(key, key))

    def type(self, text):
        self.xdotool("type", "--window", self.window, "--delay", "2", "--", text)

    def key_then_line(self, key, delay_ms, line):
        """key, then line and Enter delay_ms later, in one xdotool run (type takes the rest of
        its command line as text, so the line brings its own line end)."""
        self.xdotool("key", "--window", self.window, XDOTOOL_KEYS.get(key, key),
                     "sleep", "%.3f" % (delay_ms / 1000.0),
                     "type", "--window", self.window, "--delay", "2", "--", line + "\n")

    def resize(self, columns, rows):
        self.xdotool("windowsize", "--usehints", self.window, str(columns), str(rows))
        self.columns, self.rows = columns, rows
        self.narrowest = min(self.narrowest, columns)

    def split(self, direction, percent):
        self.before_split = (self.columns, self.rows)
        if direction == "-h":
            self.resize(max(2, self.columns * (100 - percent) // 100), self.rows)
        else:
            self.resize(self.columns, max(2, self.rows * (100 - percent) // 100))

    def unsplit(self):
        self.resize(*self.before_split)

    def size(self):
        return self.columns, self.rows

    def print_out(self, sequence):
        """What xterm prints for the MC sequence, once it has taken all before it."""
        if os.path.exists(self.printed):
            os.unlink(self.printed)
        write_mark(self.tty, sequence)
        wait_until(lambda: "xterm to print %r" % sequence,
                   lambda: os.path.exists(self.printed))
        with open(self.printed, errors="replace") as printed:
            return [self.written_part(row) for row in printed.read().split("\n")]

    def written_part(self, row):
        """Saved lines printed wider than they were written end in cells xterm never set, which
        print as whatever they hold: a byte that is not printable ASCII, which nothing the
        shell or the help writes here is, shows them. They may start with printable ASCII too
        ("!" after a blank row widened from 46 to 255 columns), so such a row is cut where they
        may start: at the narrowest the window has been, as wide as any row was written."""
        stray = re.search(r"[^\x20-\x7e]", row)
        return row if stray is None else row[:min(stray.start(), self.narrowest)]

    def drain(self, tty):
        self.print_out("\x1b[?10i")

    def screens(self):
        # The composed screen (CSI ? 10 i) and every page with the saved lines (CSI ? 11 i).
        return self.print_out("\x1b[?10i"), self.print_out("\x1b[?11i")

    def output(self):
        return read_file(self.log, "rb")

    def keeps_whole_history(self):
        return False

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def write_mark(tty, text):
    fd = os.open(tty, os.O_WRONLY | os.O_NOCTTY)
    try:
        os.write(fd, text.encode())
    finally:
        os.close(fd)


class Arrivals:
    """Watches, in a thread of its own, the bytes that reach the tool's terminal after the
    ending key while the tool lives: those it has read and those waiting in the (raw) queue.
    The key came with the first byte (Esc; a signal key is taken by the line discipline and
    goes unseen), the typed line with a byte beyond it. A line that comes once the tool has
    ended cannot have been the tool's, and must reach the shell whatever the pause. Sampled
    every millisecond, which is fine enough for a pause of 50 ms."""

    def __init__(self, tool_pid, tty, key_is_a_byte):
        self.pid = tool_pid
        self.tty = tty
        self.key_is_a_byte = key_is_a_byte
        self.base = io_counts(tool_pid)[0]
        self.key_at = self.line_at = None
        self.after_the_end = False
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            counts = io_counts(self.pid)
            queued = input_queued(self.tty)
            now = time.monotonic()
            if counts is None or process_state(self.pid) in (None, "Z"):
                self.after_the_end = True
                return
            arrived = counts[0] - self.base + queued
            if self.key_is_a_byte and self.key_at is None and arrived >= 1:
                self.key_at = now
            if arrived >= (2 if self.key_is_a_byte else 1):
                self.line_at = now
                return
            time.sleep(0.001)

    def gap(self, asked):
        """Seconds between the key and the line at the terminal: None for a line that came
        once the tool had ended, the pause asked for where the key went unseen."""
        self.thread.join()
        if self.after_the_end:
            return None
        if self.key_at is None or self.line_at is None:
            return asked
        return self.line_at - self.key_at


# ---- A run ------------------------------------------------------------------------------------

class Run:
    """One scenario in one terminal: the shell started, the steps played, the invariants
    checked. violations collects what broke; account says what happened, step by step."""

    def __init__(self, scenario, kind, server, directory, program, verbose=False):
        self.scenario = scenario
        self.kind = kind
        self.directory = directory
        self.program = program
        self.verbose = verbose
        self.violations = []
        self.account = []
        self.marker = "TARNWICK_EXPLORER=%s" % uuid.uuid4().hex[:12]
        self.pid = None
        self.snapshot = ""  # the shell lines (blanks taken out) above the tool's latest start
        self.snapshot_output = 0  # the length of the terminal's output at that snapshot
        self.snapshot_checked = False
        self.prompts = 0
        with open(os.path.join(directory, "rc"), "w") as rc:
            rc.write(SHELL_RC % {"dir": directory})
        shell = "bash --rcfile %s --noediting -i" % shlex.quote(os.path.join(directory, "rc"))
        if scenario["link"] != "direct":
            relay = [sys.executable, RELAY, "--delay", str(scenario["delay"]), "--log",
                     os.path.join(directory, "relay.log")]
            if scenario["link"] == "mute":
                relay.append("--mute")
            shell = " ".join(shlex.quote(part) for part in relay) + " -- " + shell
        terminal_class = {"tmux": TmuxTerminal, "screen": ScreenTerminal,
                          "xterm": XtermTerminal}[kind]
        self.terminal = terminal_class(server, directory, shell, scenario["columns"],
                                       scenario["rows"])

    def note(self, text):
        self.account.append(text)
        if self.verbose:
            print("  %s" % text, flush=True)

    def violate(self, text):
        self.violations.append(text)
        self.note("VIOLATION: " + text)
        self.note("the screen then:\n" + "\n".join("    |" + row.rstrip()
                                                    for row in self.safe_screen()))

    # -- the shell --

    def prompt_count(self):
        text = read_file(os.path.join(self.directory, "prompts")).strip()
        return int(text) if text.isdigit() else 0

    def shell_tty(self):
        return tty_of(self.shell_pid)

    def at_prompt(self, after):
        """Waits until the shell has shown a prompt after the count after, and the terminal
        shows it; returns the new count."""
        count = wait_until(lambda: "the shell's prompt (count above %d)" % after,
                           lambda: self.prompt_count() > after and self.prompt_count())
        wait_until(lambda: "the shell to wait for a line", lambda: waiting(self.shell_pid))
        self.terminal.drain(self.shell_tty())
        self.prompts = count
        return count

    def type_line(self, text):
        self.terminal.type(text)
        self.terminal.send("Enter")

    def start_shell(self):
        self.shell_pid = int(wait_until(
            lambda: "the shell's process id",
            lambda: read_file(os.path.join(self.directory, "shell")).strip()))
        self.terminal.tty = self.shell_tty()
        self.at_prompt(0)
        self.settings = stty_settings(self.shell_tty())

    # -- the tool --

    def command_line(self):
        program = shlex.quote(self.program)
        if self.scenario["sh_c"]:
            command = "%s sh -c '%s -h; exit $?'" % (self.marker, program)
        else:
            command = "%s %s -h" % (self.marker, program)
        return command + (" &" if self.scenario["background"] else "")

    def take_snapshot(self, typed):
        """The shell lines above the tool's (re)start: the scrollback up to the cursor's row, and
        the text the shell will print on it and after it before the tool goes on."""
        _, whole = self.terminal.screens()
        while whole and not whole[-1].strip():
            whole.pop()
        self.snapshot = nonspace("\n".join(whole)) + nonspace(typed)
        self.snapshot_output = len(self.terminal.output())
        self.snapshot_size = self.terminal.size()
        self.snapshot_checked = False

    def check_shell_lines(self, when):
        """Every shell line of the latest snapshot is still there, in order, blanks aside."""
        if not self.snapshot or self.snapshot_checked:
            return
        if not self.terminal.keeps_whole_history():
            # GNU screen drops the lines a clear pushes out of the window, and may drop the
            # oldest when a resize rewraps: its shell lines are compared until either.
            since = self.terminal.output()[self.snapshot_output:]
            if (b"\x1b[2J" in since or b"\x1b[3J" in since or b"\x1bc" in since or
                    self.terminal.size() != self.snapshot_size):
                self.snapshot_checked = True
                return
        _, whole = self.terminal.screens()
        now = nonspace("\n".join(whole))
        if not now.startswith(self.snapshot):
            at = next((i for i, (a, b) in enumerate(zip(now, self.snapshot)) if a != b),
                      min(len(now), len(self.snapshot)))
            self.violate("%s: a shell line above the tool's output changed: expected ...%r, "
                         "found ...%r" % (when, self.snapshot[max(0, at - 60):at + 60],
                                          now[max(0, at - 60):at + 60]))
            self.snapshot_checked = True

    def tool_pid(self):
        return wait_until(lambda: "the tool's process", lambda: find_tool(self.marker,
                                                                          self.program))

    def pending_answer(self):
        """Whether the tool may still be waiting for the answer to a cursor query: through the
        relay, one whose answer has not been delivered back yet; over a mute link, one that the
        link dropped, as long as the tool has written nothing since (it writes once its wait for
        the answer is over, and sits in that wait like in one for a key)."""
        if self.scenario["link"] == "direct":
            return False
        sent = answers = 0
        dropped = False
        for line in read_file(os.path.join(self.directory, "relay.log")).splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[1] == "out":
                sent += bytes.fromhex(parts[2]).count(QUERY)
                dropped = dropped and not HARNESS_MARKS.sub(b"", bytes.fromhex(parts[2]))
            elif len(parts) == 3 and parts[1] == "in":
                answers += len(re.findall(rb"\x1b\[[0-9]+;[0-9]+R", bytes.fromhex(parts[2])))
            elif len(parts) == 3 and parts[1] == "mute":
                dropped = True
        return dropped or sent > answers

    def settle(self, what):
        """Waits until the tool has stopped, ended, or waits with nothing left to do: it sleeps
        in a wait, its input is read, no answer it asked for is on its way, and the terminal
        has taken all it wrote (it wrote nothing while a mark went through). Returns its state:
        "waiting", "stopped" or "ended"."""
        def calm():
            state = process_state(self.pid)
            if state is None:
                return "ended"
            if state == "T":
                return "stopped"
            if not waiting(self.pid) or input_queued(self.tty) or self.pending_answer():
                return None
            before = io_counts(self.pid)
            self.terminal.drain(self.tty)
            # A query sent just before the mark reaches the relay's log only with it.
            if before is None or io_counts(self.pid) != before or not waiting(self.pid) or \
                    self.pending_answer():
                return None
            return "waiting"
        return wait_until(lambda: "the tool to settle after %s" % what, calm)

    def below_shell_lines(self):
        """The text (blanks taken out) of the visible rows below the latest snapshot's shell
        lines: all of the screen where those are not found."""
        visible, whole = self.terminal.screens()
        text = nonspace("\n".join(whole))
        shown = nonspace("\n".join(visible))
        if text.startswith(self.snapshot):
            return text[max(len(self.snapshot), len(text) - len(shown)):]
        # A terminal that dropped some of its history (GNU screen on a clear or a rewrap): below
        # the last place where the snapshot's end (the line that started the tool) shows.
        tail = self.snapshot[-80:]
        at = shown.rfind(tail) if tail else -1
        return shown[at + len(tail):] if at >= 0 else shown

    def help_pieces(self):
        """What of the prompt and the end marker is shown below the shell lines."""
        below = self.below_shell_lines()
        return [piece for piece in PROMPT_PIECES + MARKER_PIECES if piece in below]

    def screen_shows_help(self):
        return bool(self.help_pieces())

    def expect_prompt(self, what):
        """After what, the tool waits at a prompt or the end screen that the terminal shows."""
        state = self.settle(what)
        if state != "waiting":
            return state
        if in_foreground(self.pid) and canonical(self.tty):
            raise Hang("after %s the tool waits in the foreground with the terminal in "
                       "canonical mode: it does not have the keyboard" % what)
        if not self.screen_shows_help():
            # Settled with nothing shown: look once more after another mark went through.
            state = self.settle(what)
            if state == "waiting" and not self.screen_shows_help():
                size = tty_size(self.tty)
                if room_for_help(*size):
                    self.violate("after %s the tool waits with no prompt or end marker shown"
                                 % what)
                else:
                    self.note("after %s the window (%dx%d) is too small to show the prompt"
                              % ((what,) + size))
        self.check_shell_lines("after " + what)
        return state

    def press(self, key, name):
        """Sends a key to the tool waiting for one; returns once the tool has read it."""
        before = io_counts(self.pid)
        self.terminal.send(key)
        if before is None:
            return
        try:
            wait_until(lambda: "the tool to read %s" % name,
                       lambda: process_state(self.pid) in (None, "T") or
                       (io_counts(self.pid) or before)[0] > before[0], READ_DEADLINE)
        except Hang:
            if canonical(self.tty):
                raise Hang("%s never read: the terminal is in canonical mode while the tool is "
                           "in the foreground" % name)
            self.note("%s not read (taken for a key typed ahead and dropped)" % name)

    def background_quiet(self, what, written_before):
        """A job in the background writes nothing: once it stops or sleeps with the shell back at
        its prompt, it has written no more than before."""
        state = self.settle(what)
        counts = io_counts(self.pid)
        if counts is not None and counts[1] > written_before:
            self.violate("the tool wrote %d bytes to the terminal in the background (%s)"
                         % (counts[1] - written_before, what))
        return state

    def start(self):
        self.start_shell()
        self.terminal.drain(self.shell_tty())
        command = self.command_line()
        self.take_snapshot(command)
        prompts = self.prompts
        self.type_line(command)
        self.pid = self.tool_pid()
        self.tty = tty_of(self.pid)
        self.note("started: pid %d on %s" % (self.pid, self.tty))
        if self.scenario["background"]:
            self.at_prompt(prompts)
            self.background_quiet("a start in the background", 0)
        else:
            self.expect_prompt("the start")

    def stop(self):
        prompts = self.prompts
        self.terminal.send("C-z")
        wait_until(lambda: "the tool to stop on Ctrl-Z", lambda: process_state(self.pid)
                   in (None, "T"))
        if process_state(self.pid) is None:
            raise Hang("the tool ended on Ctrl-Z")
        self.at_prompt(prompts)
        self.background = True

    def to_foreground(self):
        self.terminal.drain(self.shell_tty())
        job = self.command_line().rstrip("& ")
        self.take_snapshot("fg" + job)
        self.type_line("fg")
        wait_until(lambda: "the shell to give the tool the terminal",
                   lambda: process_state(self.pid) is None or in_foreground(self.pid))
        self.background = False
        self.expect_prompt("fg")

    def to_background(self):
        prompts = self.prompts
        written = io_counts(self.pid)[1]
        self.type_line("bg")
        self.at_prompt(prompts)
        self.background_quiet("bg", written)

    def resize(self, columns, rows):
        self.terminal.resize(columns, rows)
        self.await_size("resize %dx%d" % (columns, rows))

    def await_size(self, what):
        """Waits until the tool's terminal has the pane's new size, then for the tool."""
        size = self.terminal.size()
        wait_until(lambda: "the terminal to be %dx%d" % size,
                   lambda: tty_size(self.tty) == size)
        if not self.background:
            self.expect_prompt(what)
            return
        # At the shell's prompt: Enter, for a prompt drawn in the new size. xterm shows again
        # what it cut at a narrower edge when the window widens, also on the prompt's row,
        # where the next command would then seem to be typed before it.
        prompts = self.prompts
        self.type_line("")
        self.at_prompt(prompts)

    def end(self, key, name, delay_ms):
        typed = "echo typed-%d-$((40+2)) >> %s" % (self.scenario["seed"],
                                                    os.path.join(self.directory, "typed"))
        prompts = self.prompts
        pressed = time.monotonic()
        # The scenario's subject: how soon after the ending key the next line comes. The pause
        # asked for is a least one (starting the sleep and the typing add to it); the one the
        # tool's terminal saw is measured while the keys go in.
        arrivals = Arrivals(self.pid, self.tty, key == "Escape")
        self.terminal.key_then_line(key, delay_ms, typed)
        gap = arrivals.gap(delay_ms / 1000.0)
        self.note("the line came %s (%d ms after %s asked)"
                  % ("%.0f ms after %s" % (gap * 1000, name) if gap is not None else
                     "after the tool's end", delay_ms, name))
        try:
            wait_until(lambda: "the tool to end", lambda: process_state(self.pid) in
                       (None, "Z"), END_BOUND + 20)
        except Hang:
            self.violate("the tool did not end after %s" % name)
            raise
        took = time.monotonic() - pressed
        self.note("ended %.2f s after %s" % (took, name))
        if took > END_BOUND:
            self.violate("the tool took %.1f s to end after %s (bound %.0f s)"
                         % (took, name, END_BOUND))
        self.at_prompt(prompts)
        # The line the terminal's answers would precede, if any were left for the shell.
        self.terminal.drain(self.shell_tty())
        self.type_line(": explorer-end")
        wait_until(lambda: "the shell to run the last line",
                   lambda: ": explorer-end" in read_file(os.path.join(self.directory,
                                                                      "history")))
        self.at_prompt(self.prompts)
        self.check_end(name, gap)

    def check_end(self, ending, gap):
        self.check_shell_lines("at the end")
        if stty_settings(self.shell_tty()) != self.settings:
            self.violate("stty -a differs from before the tool:\n%s\n%s"
                         % (self.settings, stty_settings(self.shell_tty())))
        done = read_file(os.path.join(self.directory, "typed"))
        whole = "typed-%d-42\n" % self.scenario["seed"]
        if (gap is None or gap >= TYPED_ON_TIME) and done != whole:
            self.violate("the line typed %s did not reach the shell whole: its file holds %r; "
                         "the shell's history:\n%r" % ("after the tool's end" if gap is None else
                                                       "%.0f ms after the ending key" % (gap * 1000),
                                                       done,
                                                       read_file(os.path.join(self.directory,
                                                                              "history"))))
        history = read_file(os.path.join(self.directory, "history"))
        if REPORT.search(history):
            self.violate("a terminal answer reached the shell: %r" % REPORT.findall(history))
        # Ctrl-C and Ctrl-\ end the tool where it stands, as they end any program: only Esc
        # closes the help, which then erases its prompt or end marker.
        left = self.help_pieces()
        if left and ending == "Esc":
            self.violate("left on the screen after Esc: %s" % ", ".join(left))

    def play(self):
        self.background = self.scenario["background"]
        try:
            self.start()
            for step in self.scenario["steps"]:
                self.note("step: %s" % (step,))
                if step[0] == "key":
                    self.press(step[1], step[2])
                    self.expect_prompt(step[2])
                elif step[0] == "resize":
                    self.resize(step[1], step[2])
                elif step[0] == "split":
                    self.terminal.split(step[1], step[2])
                    self.await_size("a split")
                elif step[0] == "unsplit":
                    self.terminal.unsplit()
                    self.await_size("the split undone")
                elif step[0] == "stop":
                    self.stop()
                elif step[0] == "fg":
                    self.to_foreground()
                elif step[0] == "bg":
                    self.to_background()
                elif step[0] == "end":
                    self.end(step[1], step[2], step[3])
        except Hang as hang:
            self.violate(str(hang))
        finally:
            self.final_screen = self.safe_screen()
            if self.pid and process_state(self.pid) not in (None, "Z"):
                try:
                    os.killpg(os.getpgid(self.pid), 9)
                except OSError:
                    pass

    def safe_screen(self):
        try:
            return self.terminal.screens()[0]
        except (Hang, OSError, subprocess.SubprocessError):
            return []


# ---- Running scenarios ------------------------------------------------------------------------

def replay_command(seed, kind):
    return "python3 tests/e2e/console_explorer.py --tool %s --terminal %s --seed %d" % (
        shlex.quote(tool().command[0]), kind, seed)


def run_scenario(seed, kind, server, verbose=False, keep=False):
    """Plays the scenario of seed in a terminal of kind; returns its violations (empty when it
    held), printing what happened when it did not."""
    scenario = draw_scenario(seed)
    directory = tempfile.mkdtemp(prefix="explorer-%d-" % seed)
    if verbose:
        print("seed %d in %s: %s" % (seed, kind, describe(scenario)), flush=True)
    run = Run(scenario, kind, server, directory, tool().command[0], verbose)
    try:
        run.play()
    finally:
        run.terminal.close()
    if run.violations:
        print("FAILED: seed %d in %s: %s" % (seed, kind, describe(scenario)))
        if not verbose:
            for line in run.account:
                print("  " + line)
        print("  the screen at the end:")
        for line in run.final_screen:
            print("  |" + line.rstrip())
        print("  replay: %s" % replay_command(seed, kind), flush=True)
    if keep:
        print("  kept: %s (the shell's history, the relay's log, the terminal's output)"
              % directory)
    else:
        shutil.rmtree(directory, ignore_errors=True)
    return run.violations


def needs(kind):
    """Why scenarios cannot run in a terminal of kind here, or None."""
    if shutil.which("tmux") is None:
        return "tmux is not installed"
    if kind == "screen" and shutil.which("screen") is None:
        return "GNU screen is not installed"
    if kind == "xterm":
        missing = [name for name in ["xterm", "Xvfb", "xdotool"] if shutil.which(name) is None]
        if missing:
            return "not installed: %s (Debian: xterm, xvfb, xdotool)" % ", ".join(missing)
    return None


class Explorer:
    """A tmux server for a batch of scenarios, and an X server once xterm needs one."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="tarnwick-explorer-")
        self.tmux = Tmux(self.directory, "explorer")
        self.xvfb = None

    def server(self, kind):
        if kind != "xterm":
            return self.tmux
        if self.xvfb is None:
            self.xvfb = Xvfb()
        return self.xvfb

    def close(self):
        self.tmux.kill_server()
        if self.xvfb is not None:
            self.xvfb.close()
        shutil.rmtree(self.directory, ignore_errors=True)


class FixedSeeds(unittest.TestCase):
    """The fixed seeds in each terminal, one subtest a scenario."""

    def play(self, kind):
        reason = needs(kind)
        if reason:
            self.skipTest(reason)
        help_entries(tool().command)  # fails early on a tool without a help
        explorer = Explorer()
        self.addCleanup(explorer.close)
        for seed in FIXED_SEEDS:
            if kind == "xterm" and seed in NOT_IN_XTERM:
                continue
            with self.subTest(seed=seed):
                violations = run_scenario(seed, kind, explorer.server(kind))
                self.assertEqual([], violations, replay_command(seed, kind))

    def test_pieces_looked_for_are_the_prompts_own(self):
        # What the invariants take for a leftover of the prompt or the end marker is in them and
        # nowhere in the help's own text, which stays on the screen after Esc.
        text = nonspace("\n".join(help_entries(tool().command)))
        for piece in PROMPT_PIECES + MARKER_PIECES:
            self.assertIn(piece, nonspace(PROMPT if piece in PROMPT_PIECES else MARKER))
            self.assertNotIn(piece, text)

    def test_tmux(self):
        self.play("tmux")

    def test_screen(self):
        self.play("screen")

    def test_xterm(self):
        self.play("xterm")


def by_hand(arguments):
    """Runs scenarios named on the command line (--seed, --count, --minutes); None when none
    are, so that the fixed seeds run as the suite."""
    if (arguments.seed is None and not arguments.count and not arguments.minutes and
            not arguments.open):
        return None
    asked = TERMINALS if arguments.terminal == "all" else [arguments.terminal]
    kinds = [kind for kind in asked if needs(kind) is None]
    for kind in asked:
        if kind not in kinds:
            print("not in %s: %s" % (kind, needs(kind)))
    if kinds != asked and arguments.terminal != "all" or not kinds:
        return 1
    explorer = Explorer()
    failed = []
    ran = 0
    try:
        if arguments.open:
            seeds = iter(OPEN_SEEDS)
        elif arguments.seed is not None:
            seeds = iter([arguments.seed])
        else:
            first = arguments.first if arguments.first is not None else random.randrange(10**6)
            seeds = iter(range(first, first + (arguments.count or 10**9)))
        end = time.monotonic() + arguments.minutes * 60 if arguments.minutes else None
        for seed in seeds:
            for kind in kinds:
                if end is not None and time.monotonic() > end:
                    break
                try:
                    violations = run_scenario(seed, kind, explorer.server(kind),
                                              verbose=arguments.seed is not None,
                                              keep=arguments.keep)
                except Exception as error:  # a fault of the explorer: say so, and go on
                    print("seed %d in %s: the explorer failed: %r" % (seed, kind, error),
                          flush=True)
                    violations = ["the explorer failed: %r" % error]
                ran += 1
                if violations:
                    failed.append((seed, kind, violations))
                elif arguments.seed is None:
                    print("seed %d in %s: held" % (seed, kind), flush=True)
            if end is not None and time.monotonic() > end:
                break
    finally:
        explorer.close()
    print("explorer: %d scenarios, %d failed" % (ran, len(failed)))
    for seed, kind, violations in failed:
        print("  seed %d in %s: %s" % (seed, kind, "; ".join(v.split("\n")[0]
                                                            for v in violations)))
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--terminal", default="all", choices=TERMINALS + ["all"])
    parser.add_argument("--seed", type=int)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--minutes", type=float, default=0)
    parser.add_argument("--first", type=int)
    parser.add_argument("--open", action="store_true",
                        help="replay the seeds of faults still open (OPEN_SEEDS)")
    parser.add_argument("--keep", action="store_true",
                        help="keep each scenario's folder (its logs) for a look afterwards")
    own, rest = parser.parse_known_args()
    sys.argv = [sys.argv[0]] + rest
    return suite_runner.main([FixedSeeds], __doc__, instead=lambda _: by_hand(own))


if __name__ == "__main__":
    sys.exit(main())
