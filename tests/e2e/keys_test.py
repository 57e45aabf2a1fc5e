#!/usr/bin/env python3
"""The paged help's keys end to end: the same key scenarios on the native tool and on the Windows
build under Wine give the same screens, cell for cell with their colours.

    keys_test.py --suite compare --tool build/native/tarnwick \\
                 --windows-exe build/win64/tarnwick.exe --feeder build/native/tests/e2e/key_feeder.exe
    keys_test.py --suite fkeys --tool build/native/tarnwick

compare: each scenario runs in a tmux window of its size (80x25, 80x50, 60x15), once with the
         native tool, keys sent by tmux, and once with the Windows build under Wine, keys written
         into the console's input queue by key_feeder.exe (Wine's console reads the terminal
         only while a blocking read is pending, so keys typed into tmux never reach the prompt's
         polled key test). After every key the screen must show the prompt or the end marker on
         the row the scenario names (checked on the native run), and the two runs' screens must
         match. Then both builds page the help into a file while the keyboard is the terminal:
         every prompt must stand behind its own page, and both files must hold the same bytes.
fkeys:   the function keys, on the native build only: Wine's C runtime drops F1 to F12, so they
         never reach the Windows build there. Each acts like an ordinary key at the prompt.
relay:   the native tool behind a relay of this script's own (a pseudo-terminal between the tool
         and the tmux pane) against a direct run in tmux. With every cursor-position report
         passed on, the screens match; with every one dropped, the terminal never answers the
         tool's cursor query, and the screens must match all the same.

Every key of a scenario changes the screen, so the test can tell that the tool has taken it
before it sends the next (a key sent too early would be discarded by the next prompt). Waits are
hang guards with generous deadlines, not timings under test. A suite whose tools are missing
exits with 77 (skipped). Extra arguments select tests by name.
"""

import fcntl
import os
import pty
import re
import select
import shutil
import sys
import termios
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from suite_runner import run_cases, skipped, suite_parser  # noqa: E402
from tmux_pane import DEADLINE, Pane, Tmux, TmuxCase, text_rows, wait_for  # noqa: E402

WINE_DEADLINE = 300.0  # the first Wine start may have to create its prefix
SETTLE = 0.2  # seconds between the two captures that must agree before a screen counts as shown

PROMPT = "-- More (PgUp, PgDn, Home, End, Esc quits) --"
MARKER = "-- End - ESC to Close --"
PROMPT_BYTES = PROMPT.encode()
MARKER_BYTES = MARKER.encode()
TITLE_START = b"        Tarnwick "  # the help's first entry
FIRST_PAGE_END = b"   1       Failed to connect"  # entry 21, the last of a 22-entry page
SECOND_PAGE_START = b"   2       Syntax error"  # entry 22

# The feeder's key names and what tmux sends for them.
TMUX_KEYS = {"PgDn": "NPage", "PgUp": "PPage", "Home": "Home", "End": "End", "Up": "Up",
             "Down": "Down", "Space": "Space", "Insert": "IC", "Esc": "Escape", "x": "x"}

# (columns, rows, the first prompt's row, steps). A step is a key and what the screen shows then:
# ("prompt", row) or ("marker", row), 0-based (None: the last row with text; "any": any row), or
# ("exit", 0). The help has 43 lines; a window of
# R rows pages by R - 2.
SCENARIOS = {
    "80x25": (80, 25, 23, [
        ("PgDn", ("marker", 20)),   # entries 23-42, the marker below them
        ("PgUp", ("prompt", 23)),
        ("End", ("marker", 20)),
        ("Home", ("prompt", 23)),
        ("Down", ("marker", 20)),
        ("Up", ("prompt", 23)),
        ("Space", ("marker", 24)),  # lists on below the erased prompt; the window scrolls
        ("x", ("prompt", 23)),  # any other key at the end screen restarts at 0
        ("Insert", ("marker", 24)),
        ("Esc", ("exit", 0)),       # at the end screen
    ]),
    "80x50": (80, 50, 43, [
        ("PgDn", ("marker", 0)),    # the whole help fits: the marker alone on a cleared screen
        ("Home", ("prompt", 43)),
        ("Space", ("marker", 43)),  # on the erased prompt row
        ("x", ("prompt", 43)),
        ("End", ("marker", 0)),
        ("Up", ("prompt", 43)),
        ("Esc", ("exit", 0)),       # at a prompt
    ]),
    # Help lines wider than 60 columns wrap, so a page pushes its first rows out of view: the
    # prompt or the marker ends the text, on whatever row.
    "60x15": (60, 15, None, [
        ("PgDn", ("prompt", None)),   # entries 13-25
        ("Down", ("prompt", None)),   # entries 26-38
        ("PgUp", ("prompt", None)),   # back to 13-25
        ("Up", ("prompt", None)),     # back to the first page
        ("End", ("marker", None)),    # entries 39-42, the last partial page
        ("PgUp", ("prompt", None)),   # the end screen's PgUp: the page before, 26-38
        ("Home", ("prompt", None)),
        ("Insert", ("prompt", None)),  # lists on below the erased prompt
        ("Space", ("prompt", None)),
        ("x", ("marker", None)),
        ("Esc", ("exit", 0)),         # at the end screen
    ]),
}

# The script the pane runs: the tool with "$@", its exit code kept in a file, then a pause that
# keeps the pane and its screen until the test closes it.
PANE_SCRIPT = """"$@"
echo $? > status.tmp && mv status.tmp status
exec sleep 3600
"""

# The same with the tool's standard output going to a file while the keyboard stays the terminal.
FILE_SCRIPT = PANE_SCRIPT.replace('"$@"', '"$@" > out.bin', 1)

ARGS = None


def anchor_shown(expected, rows):
    """Whether the rows show the prompt or the end marker where the step expects it."""
    kind, row = expected
    text = PROMPT if kind == "prompt" else MARKER
    if row is None:
        shown = [r for r in rows if r]
        return bool(shown) and shown[-1] == text
    if row == "any":
        return text in rows
    return row < len(rows) and rows[row] == text


def padded(rows, columns, height):
    """The screen as cells (character, foreground, background), every row as wide as the window."""
    blank = (" ", None, None)
    cells = [list(row[:columns]) + [blank] * (columns - len(row)) for row in rows[:height]]
    return cells + [[blank] * columns for _ in range(height - len(cells))]


def show(cells):
    return "\n".join("%2d|%s" % (i + 1, "".join(c[0] for c in row).rstrip())
                     for i, row in enumerate(cells))


class Run:
    """The help in a tmux window of its own, by a command; keys go by press(name)."""

    def __init__(self, directory, label, columns, rows, command, deadline, script=PANE_SCRIPT):
        self.directory = os.path.join(directory, label)
        os.mkdir(self.directory)
        self.columns = columns
        self.rows = rows
        self.deadline = deadline
        self.tmux = Tmux(self.directory, label, columns, rows)
        environment = {"WINEDEBUG": "-all"}
        self.pane = Pane(self.tmux, self.directory, command, environment, script)

    def close(self):
        self.tmux.kill_server()

    def screen(self):
        return padded(self.pane.screen(), self.columns, self.rows)

    def wait_shown(self, expected, previous):
        """The screen once it shows expected, differs from previous and holds still."""
        state = {}

        def probe():
            first = self.screen()
            state["cells"] = first
            if first == previous or not anchor_shown(expected, text_rows(first)):
                return None
            time.sleep(SETTLE)
            return first if self.screen() == first else None

        return wait_for(lambda: "%s; screen:\n%s" % (expected, show(state.get("cells", []))),
                        probe, self.deadline)

    def wait_exit(self):
        return self.pane.wait_status(self.deadline)

    def output(self):
        """What the tool wrote to out.bin (FILE_SCRIPT)."""
        path = os.path.join(self.directory, "out.bin")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as out:
            return out.read()

    def wait_output(self, what, predicate):
        """The file's bytes once predicate accepts them."""
        def probe():
            data = self.output()
            return data if predicate(data) else None

        return wait_for(lambda: "%s in the file: %r" % (what, self.output()[-400:]), probe,
                        self.deadline)


class NativeRun(Run):
    def __init__(self, directory, columns, rows, label="native", relay=None, script=PANE_SCRIPT):
        command = [ARGS.tool, "/?"]
        if relay:
            command = [sys.executable, os.path.abspath(__file__), "relay", relay] + command
        super().__init__(directory, label, columns, rows, command, DEADLINE, script)

    def press(self, name):
        self.tmux.send(self.pane.name, TMUX_KEYS.get(name, name))


class WineRun(Run):
    def __init__(self, directory, columns, rows, script=PANE_SCRIPT):
        self.keys = os.path.join(directory, "keys")
        open(self.keys, "w").close()
        command = [ARGS.wine, ARGS.feeder, "Z:" + self.keys.replace("/", "\\"),
                   ARGS.windows_exe, "/?"]
        super().__init__(directory, "wine", columns, rows, command, WINE_DEADLINE, script)

    def press(self, name):
        with open(self.keys, "a") as keys:
            keys.write(name + "\n")


def play(test, run, first_prompt, steps):
    """Runs the steps; returns the screen shown before the first key and after each later one."""
    screen = run.wait_shown(("prompt", first_prompt), None)
    screens = [screen]
    for key, expected in steps:
        run.press(key)
        if expected[0] == "exit":
            test.assertEqual(run.wait_exit(), expected[1], "exit code after %s" % key)
            screens.append(run.screen())
        else:
            screen = run.wait_shown(expected, screen)
            screens.append(screen)
    return screens


def check_pages_in_file(test, data):
    """Every prompt and the end marker stand right behind their own page."""
    pieces = re.split(b"(%s|%s)" % (re.escape(PROMPT_BYTES), re.escape(MARKER_BYTES)), data)
    test.assertEqual(pieces[1::2], [PROMPT_BYTES, MARKER_BYTES, PROMPT_BYTES], data)
    first, second, again, rest = pieces[0::2]
    test.assertTrue(first.startswith(TITLE_START) and SECOND_PAGE_START not in first, first)
    test.assertTrue(SECOND_PAGE_START in second and TITLE_START not in second, second)
    test.assertTrue(TITLE_START in again and SECOND_PAGE_START not in again, again)
    test.assertEqual(rest.strip(b" \r\n"), b"", rest)


def assert_same_screens(test, steps, expected, got, got_name, expected_name):
    """Fails with every pair of screens that differ, cell for cell with their colours."""
    keys = ["(start)"] + [key for key, _ in steps]
    differences = ["after %s, %s shows\n%s\nwhere %s shows\n%s"
                   % (key, got_name, show(have), expected_name, show(want))
                   for key, want, have in zip(keys, expected, got) if have != want]
    if differences:
        test.fail("\n\n".join(differences))


class Compare(TmuxCase):
    label = "keys"

    def compare(self, name):
        columns, rows, first_prompt, steps = SCENARIOS[name]
        native = NativeRun(self.directory, columns, rows)
        self.addCleanup(native.close)
        expected = play(self, native, first_prompt, steps)
        wine = WineRun(self.directory, columns, rows)
        self.addCleanup(wine.close)
        got = play(self, wine, first_prompt, steps)
        assert_same_screens(self, steps, expected, got, "Wine", "native")

    def test_80x25(self):
        self.compare("80x25")

    def test_80x50(self):
        self.compare("80x50")

    def test_60x15(self):
        self.compare("60x15")

    # The help into a file: the window cannot be measured (pages of 22 entries), the file takes
    # the stream's text in blocks, and once the console state is open each prompt is written
    # past the stream. PgDn, then PgDn at the end screen (the first page again), then Esc. The
    # first prompt goes through the stream, which nothing flushes before the key, so the first
    # page's last entry tells that the tool waits.
    def test_help_into_a_file(self):
        def anchors(count):
            return lambda data: data.count(PROMPT_BYTES) + data.count(MARKER_BYTES) >= count

        waits = [("the first page", lambda data: FIRST_PAGE_END in data),
                 ("the first prompt and the end marker", anchors(2)),
                 ("the second prompt", anchors(3))]
        outputs = []
        for run in (NativeRun(self.directory, 80, 25, script=FILE_SCRIPT),
                    WineRun(self.directory, 80, 25, script=FILE_SCRIPT)):
            self.addCleanup(run.close)
            for (what, predicate), key in zip(waits, ["PgDn", "PgDn", "Esc"]):
                run.wait_output(what, predicate)
                run.press(key)
            self.assertEqual(run.wait_exit(), 0)
            outputs.append(run.output())
        native, wine = outputs
        check_pages_in_file(self, native)
        self.assertEqual(wine, native)


# F1 to F10 give 0 and a second code, F11 and F12 give 224 and a second code that the pager does
# not know: at a prompt each lists on below like Space. A second code left by a key with first
# code 0 is discarded by the next prompt, or taken by the end screen as its key.
class FunctionKeys(TmuxCase):
    label = "fkeys"

    def test_function_keys_act_like_space_on_60x15(self):
        plain = NativeRun(self.directory, 60, 15, "space")
        self.addCleanup(plain.close)
        spaced = play(self, plain, None, [("Space", ("prompt", None)),
                                          ("Space", ("prompt", None)), ("Home", ("prompt", None))])
        run = NativeRun(self.directory, 60, 15, "fkeys")
        self.addCleanup(run.close)
        screens = play(self, run, None, [
            ("F1", ("prompt", None)),   # 0, 59: lists on; the next prompt discards the 59
            ("F12", ("prompt", None)),  # 224, 134: lists on
            # 0, 63: lists on to the end screen, which takes the queued 63 as its key and
            # restarts at once at the first page.
            ("F5", ("prompt", None)),
        ])
        self.assertEqual(screens[1], spaced[1], "F1:\n%s" % show(screens[1]))
        self.assertEqual(screens[2], spaced[2], "F12:\n%s" % show(screens[2]))
        self.assertEqual(screens[3], spaced[3], "F5:\n%s" % show(screens[3]))
        run.press("Esc")
        self.assertEqual(run.wait_exit(), 0)


# ---- A terminal that never answers the cursor query --------------------------------------------

CURSOR_REPORT = re.compile(rb"\x1b\[[0-9]+;[0-9]+R")


def relay(mode, command):
    """Runs command on a pseudo-terminal of the pane's size and relays between the two: all the
    tool writes goes to the pane, all the pane sends goes to the tool but, with mode "drop",
    cursor-position reports. Returns the tool's exit code."""
    size = fcntl.ioctl(1, termios.TIOCGWINSZ, bytes(8))
    pid, master = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, size)
        os.execv(command[0], command)
    modes = termios.tcgetattr(0)
    tty.setraw(0)
    try:
        while True:
            readable, _, _ = select.select([0, master], [], [])
            if master in readable:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    break  # the tool has ended
                if not data:
                    break
                os.write(1, data)
            if 0 in readable:
                data = os.read(0, 4096)
                if mode == "drop":
                    data = CURSOR_REPORT.sub(b"", data)
                if data:
                    os.write(master, data)
    finally:
        termios.tcsetattr(0, termios.TCSADRAIN, modes)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


# PgDn clears the screen and shows the second page; Esc at the end screen blanks the marker row.
# The relayed run's screens are awaited wherever the prompt or marker stands, so that a garbled
# screen fails the comparison rather than the wait.
DIRECT_STEPS = [("PgDn", ("marker", 20)), ("Esc", ("exit", 0))]
RELAYED_STEPS = [("PgDn", ("marker", "any")), ("Esc", ("exit", 0))]


class Relayed(TmuxCase):
    label = "relay"

    def compare_with_direct_run(self, mode):
        direct = NativeRun(self.directory, 80, 25, "direct")
        self.addCleanup(direct.close)
        expected = play(self, direct, 23, DIRECT_STEPS)
        relayed = NativeRun(self.directory, 80, 25, "relayed", relay=mode)
        self.addCleanup(relayed.close)
        got = play(self, relayed, "any", RELAYED_STEPS)
        assert_same_screens(self, RELAYED_STEPS, expected, got, "the relayed run", "a direct run")

    def test_answering_terminal(self):
        self.compare_with_direct_run("pass")

    def test_terminal_that_never_answers_the_cursor_query(self):
        self.compare_with_direct_run("drop")


SUITES = {"compare": Compare, "fkeys": FunctionKeys, "relay": Relayed}


def missing(suite):
    """Why the suite cannot run here, or None."""
    if shutil.which("tmux") is None:
        return "tmux is not installed"
    if suite == "compare":
        if not ARGS.windows_exe or not os.path.exists(ARGS.windows_exe):
            return "no Windows build given (TARNWICK_WINDOWS_EXE)"
        if not ARGS.feeder or not os.path.exists(ARGS.feeder):
            return "no key_feeder.exe (mingw-w64 missing)"
        if shutil.which(ARGS.wine) is None:
            return "Wine is not installed"
    return None


def main():
    global ARGS
    if sys.argv[1:2] == ["relay"]:
        return relay(sys.argv[2], sys.argv[3:])
    parser = suite_parser(SUITES, description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the native tarnwick")
    parser.add_argument("--windows-exe", default="", help="the Windows tarnwick.exe")
    parser.add_argument("--feeder", default="", help="key_feeder.exe")
    parser.add_argument("--wine", default="wine")
    ARGS, rest = parser.parse_known_args()
    reason = missing(ARGS.suite)
    if reason:
        return skipped(reason)
    for name in ("tool", "windows_exe", "feeder"):
        if getattr(ARGS, name):
            setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    return run_cases([SUITES[ARGS.suite]], rest)


if __name__ == "__main__":
    sys.exit(main())
