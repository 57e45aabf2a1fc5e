#!/usr/bin/env python3
"""The paged help end to end: the real tool's `/?`.

    test_help_tmux.py --suite no-terminal --tool build/tarnwick
    test_help_tmux.py --suite tmux --tool build/tarnwick
    test_help_tmux.py --suite wine --tool build/tarnwick --windows-exe build/win64/tarnwick.exe

no-terminal: no controlling terminal, standard input /dev/null, standard output a pipe: the help
             comes out once, straight through, and the run ends with 0.
tmux:        the native tool in an 80x25 tmux window (and an 80x50 one): the screens read back
             row by row with their colours, keys sent by tmux, the exit code, the terminal modes
             and the title afterwards.
wine:        the Windows build under Wine: the same run without a terminal, and the screens that
             need no key in the same tmux windows.

The help's lines are taken from the tool's own output without a terminal (checked against fixed
anchors there); the unit tests check the text itself. A suite whose tools are missing exits
with 77 (skipped). Waits for a screen are hang guards with generous deadlines, not timings under
test. Extra arguments go to unittest.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from suite_runner import run_suite, skipped, suite_parser  # noqa: E402
from tmux_pane import BLUE, BRIGHT_WHITE, DEADLINE, Pane, Tmux  # noqa: E402

WINE_DEADLINE = 300.0  # the first Wine start may have to create its prefix

PROMPT = "-- More (PgUp, PgDn, Home, End, Esc quits) --"
MARKER = "-- End - ESC to Close --"
HELP_LINES = 43
# Entries whose text this test knows, to tell the help from anything else.
ANCHORS = {
    8: " Syntax:  tarnwick.exe hostname|ip-address port [/switches]",
    22: "   2       Syntax error",
    23: "   3       Too many command line arguments",
    42: "",
}

# Colours as capture-pane -e reports them: an index 0-15 (8-15 bright), None for the default.
DEFAULT = (None, None)
HEADER_BAR = (BRIGHT_WHITE, BLUE)
END_MARKER = (0, 7)  # black on grey

ARGS = None


# ---- Without a terminal -----------------------------------------------------------------------

def run_without_terminal(command, environment=None, deadline=DEADLINE):
    """Runs command in a session of its own (no controlling terminal), input /dev/null, output
    a pipe. Returns (exit code, output bytes)."""
    env = dict(os.environ, **(environment or {}))
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True, env=env,
                            timeout=deadline)
    return result.returncode, result.stdout


def split_help(output):
    """The help's entries from its plain output: the title bar ends with the text-mode "\\n"
    (CR LF), every other entry with the text-mode "\\r\\n" (CR CR LF)."""
    lines = output.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    entries = [lines[0].decode("latin-1").rstrip(" ")] if lines else []
    for line in lines[1:]:
        if not line.endswith(b"\r"):
            raise AssertionError("entry without its CR LF: %r" % line)
        entries.append(line[:-1].decode("latin-1"))
    return entries


class HelpOutput:
    """The help as the native tool prints it without a terminal: the screens' expected text."""
    entries = None

    @classmethod
    def get(cls):
        if cls.entries is None:
            code, output = run_without_terminal([ARGS.tool, "/?"])
            if code != 0:
                raise AssertionError("tarnwick /? without a terminal ended with %d" % code)
            cls.entries = split_help(output)
        return cls.entries


def check_plain_help(test, code, output):
    test.assertEqual(code, 0)
    test.assertNotIn(b"\x1b", output)  # no colours or cursor moves without a terminal
    test.assertNotIn(PROMPT.encode(), output)
    test.assertNotIn(MARKER.encode(), output)
    entries = split_help(output)
    test.assertEqual(len(entries), HELP_LINES)
    title = output.split(b"\r\n")[0]
    test.assertEqual(len(title), 79)  # the title bar's width, padded
    test.assertTrue(entries[0].startswith("        Tarnwick "), entries[0])
    test.assertEqual(output.count(title), 1)  # shown once: no page was repeated
    for index, text in ANCHORS.items():
        test.assertEqual(entries[index], text)


# ---- Reading a captured screen ----------------------------------------------------------------

class Screen:
    """Rows of (character, (foreground, background)) from the rows a Pane's screen() reads, each
    padded with default blanks to the window's width."""

    def __init__(self, captured, columns, rows):
        self.cells = []
        for line in captured[:rows]:
            row = [(character, (foreground, background))
                   for character, foreground, background in line]
            self.cells.append(row + [(" ", DEFAULT)] * (columns - len(row)))
        while len(self.cells) < rows:
            self.cells.append([(" ", DEFAULT)] * columns)

    def text(self, row):
        return "".join(cell[0] for cell in self.cells[row]).rstrip(" ")

    def colours(self, row, first, last):
        """The set of colours of the cells first..last (0-based, inclusive) of a row."""
        return {cell[1] for cell in self.cells[row][first:last + 1]}

    def show(self):
        return "\n".join("%2d|%s" % (i + 1, self.text(i)) for i in range(len(self.cells)))


# ---- tmux -------------------------------------------------------------------------------------

# The pane runs the tool between two reads of the terminal modes, keeps its exit code, and then
# stays open, with its screen, until the test ends.
PANE_SCRIPT = """stty -g > before
"$@" /?
echo $? > code.tmp && mv code.tmp code
stty -g > after
exec sleep 3600
"""


class Window:
    """A tmux server of its own (own socket, no user configuration, no status line) with one
    window of the given size running the tool."""

    def __init__(self, command, columns, rows, deadline=DEADLINE):
        self.columns = columns
        self.rows = rows
        self.deadline = deadline
        self.directory = tempfile.mkdtemp(prefix="tarnwick-help-")
        self.tmux = Tmux(self.directory, "help", columns, rows)
        self.pane = Pane(self.tmux, self.directory, command, script=PANE_SCRIPT)
        # Every title the pane takes from now on, in order.
        self.titles = os.path.join(self.directory, "titles")
        self.tmux.command("set-hook", "-t", self.pane.name, "pane-title-changed",
                          "run-shell \"echo '#{pane_title}' >> %s\"" % self.titles)

    def close(self):
        self.tmux.kill_server()
        shutil.rmtree(self.directory, ignore_errors=True)

    def screen(self):
        return Screen(self.pane.screen(), self.columns, self.rows)

    def send(self, key):
        self.tmux.send(self.pane.name, key)

    def wait_screen(self, what, predicate):
        end = time.monotonic() + self.deadline
        while True:
            screen = self.screen()
            if predicate(screen):
                return screen
            if time.monotonic() > end:
                raise AssertionError("gave up waiting for %s; the screen:\n%s" % (what, screen.show()))
            time.sleep(0.05)

    def wait_file(self, name):
        path = os.path.join(self.directory, name)
        end = time.monotonic() + self.deadline
        while not (os.path.exists(path) and os.path.getsize(path) > 0):
            if time.monotonic() > end:
                raise AssertionError("gave up waiting for %s; the screen:\n%s"
                                     % (name, self.screen().show()))
            time.sleep(0.05)
        with open(path) as f:
            return f.read()


# ---- The screens ------------------------------------------------------------------------------

def prompt_on(row):
    return lambda screen: screen.text(row) == PROMPT


def marker_on(row):
    return lambda screen: screen.text(row) == MARKER


class HelpScreens:
    """Checks shared by the native tool and the Windows build."""

    def check_first_page(self, screen, last_entry, prompt_row):
        entries = HelpOutput.get()
        for row in range(last_entry + 1):
            self.assertEqual(screen.text(row), entries[row], "row %d" % (row + 1))
        self.assertEqual(screen.text(prompt_row), PROMPT)
        for row in range(prompt_row + 1, screen_rows(screen)):
            self.assertEqual(screen.text(row), "", "row %d" % (row + 1))
        # The title bar: 79 columns in bright white on blue, the last column untouched.
        self.assertEqual(screen.colours(0, 0, 78), {HEADER_BAR})
        self.assertEqual(screen.colours(0, 79, 79), {DEFAULT})
        for row in range(1, screen_rows(screen)):
            self.assertEqual(screen.colours(row, 0, 79), {DEFAULT}, "row %d" % (row + 1))

    def first_page_on_25_rows(self, window):
        screen = window.wait_screen("the prompt on row 24", prompt_on(23))
        self.check_first_page(screen, 22, 23)

    def first_page_on_50_rows(self, window):
        # The whole help fits, yet the prompt still follows its last entry.
        screen = window.wait_screen("the prompt on row 44", prompt_on(43))
        self.check_first_page(screen, 42, 43)


def screen_rows(screen):
    return len(screen.cells)


class NoTerminal(unittest.TestCase):
    def test_help_runs_straight_through_once(self):
        code, output = run_without_terminal([ARGS.tool, "/?"])
        check_plain_help(self, code, output)


class NativeInTmux(unittest.TestCase, HelpScreens):
    def open(self, rows):
        window = Window([ARGS.tool], 80, rows)
        self.addCleanup(window.close)
        return window

    def test_pages_on_80x25(self):
        window = self.open(25)
        before = window.wait_file("before")
        self.first_page_on_25_rows(window)

        window.send("NPage")
        screen = window.wait_screen("the end marker on row 21", marker_on(20))
        entries = HelpOutput.get()
        for row in range(20):
            self.assertEqual(screen.text(row), entries[23 + row], "row %d" % (row + 1))
        self.assertEqual(screen.colours(20, 0, 23), {END_MARKER})
        self.assertEqual(screen.colours(20, 24, 79), {DEFAULT})
        for row in range(21, 25):
            self.assertEqual(screen.text(row), "", "row %d" % (row + 1))

        window.send("Home")
        self.first_page_on_25_rows(window)

        window.send("Escape")
        self.assertEqual(window.wait_file("code").strip(), "0")
        self.assertEqual(window.wait_file("after"), before)
        # Esc blanks the prompt row and leaves the page above it.
        screen = window.screen()
        self.assertEqual(screen.text(23), "")
        self.assertEqual(screen.text(22), entries[22])
        self.assertEqual(window.wait_file("titles").splitlines()[0], "Unknown")

    def test_whole_help_on_80x50_still_prompts(self):
        window = self.open(50)
        self.first_page_on_50_rows(window)
        window.send("Escape")
        self.assertEqual(window.wait_file("code").strip(), "0")


# Keys are not sent to the Windows build: Wine's console reads the terminal only while a key read
# is pending, so the key test that the prompt polls never sees a key there.
class WindowsUnderWine(unittest.TestCase, HelpScreens):
    def command(self):
        return ["env", "WINEDEBUG=-all", ARGS.wine, ARGS.windows_exe]

    def test_help_runs_straight_through_once_without_a_terminal(self):
        code, output = run_without_terminal(self.command() + ["/?"], deadline=WINE_DEADLINE)
        check_plain_help(self, code, output)

    def test_first_page_on_80x25(self):
        window = Window(self.command(), 80, 25, WINE_DEADLINE)
        self.addCleanup(window.close)
        self.first_page_on_25_rows(window)

    def test_whole_help_on_80x50_still_prompts(self):
        window = Window(self.command(), 80, 50, WINE_DEADLINE)
        self.addCleanup(window.close)
        self.first_page_on_50_rows(window)


SUITES = {"no-terminal": NoTerminal, "tmux": NativeInTmux, "wine": WindowsUnderWine}


def missing(suite):
    """Why the suite cannot run here, or None."""
    if suite in ("tmux", "wine") and shutil.which("tmux") is None:
        return "tmux is not installed"
    if suite == "wine":
        if not ARGS.windows_exe:
            return "no Windows build given (TARNWICK_WINDOWS_EXE)"
        if not os.path.exists(ARGS.windows_exe):
            return "%s does not exist" % ARGS.windows_exe
        if shutil.which(ARGS.wine) is None:
            return "Wine is not installed"
    return None


def main():
    global ARGS
    parser = suite_parser(SUITES, description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the native tarnwick")
    parser.add_argument("--windows-exe", default="", help="the Windows tarnwick.exe")
    parser.add_argument("--wine", default="wine")
    ARGS, rest = parser.parse_known_args()
    reason = missing(ARGS.suite)
    if reason:
        return skipped(reason)
    ARGS.tool = os.path.abspath(ARGS.tool)
    if ARGS.windows_exe:
        ARGS.windows_exe = os.path.abspath(ARGS.windows_exe)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(SUITES[ARGS.suite])
    if rest:
        suite = unittest.defaultTestLoader.loadTestsFromNames(
            [SUITES[ARGS.suite].__name__ + "." + name for name in rest], sys.modules[__name__])
    return run_suite(suite)


if __name__ == "__main__":
    sys.exit(main())
