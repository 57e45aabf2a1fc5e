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
relay:   the native tool behind delay_relay.py (a pseudo-terminal between the tool and the tmux
         pane, with no delay) against a direct run in tmux. With every cursor-position report
         passed on, the screens match; with every one dropped, the terminal never answers the
         tool's cursor query, and the screens must match all the same.

Every key of a scenario changes the screen, so the test can tell that the tool has taken it
before it sends the next (a key sent too early would be discarded by the next prompt). Waits are
hang guards with generous deadlines, not timings under test. A suite whose tools are missing
exits with 77 (skipped). Extra arguments select tests by name.
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from help_text import MARKER, PROMPT  # noqa: E402
from suite_runner import (  # noqa: E402
    WINE_DEADLINE,
    make_absolute,
    missing_requirement,
    run_cases,
    skipped,
    suite_parser,
)
from tmux_pane import (  # noqa: E402
    DEADLINE,
    Pane,
    Tmux,
    TmuxCase,
    padded,
    pane_script,
    show,
    text_rows,
    wait_for,
)

RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delay_relay.py")
SETTLE = 0.2  # seconds between the two captures that must agree before a screen counts as shown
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

# The script the pane runs around the tool: nothing is printed after it, so the last screen is
# the tool's. The second sends the tool's standard output to a file while the keyboard stays the
# terminal.
PANE_SCRIPT = pane_script(word_after=False)
FILE_SCRIPT = pane_script(word_after=False, output="out.bin")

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
        if relay is not None:
            command = [sys.executable, RELAY] + relay + ["--"] + command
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

# PgDn clears the screen and shows the second page; Esc at the end screen blanks the marker row.
# The relayed run's screens are awaited wherever the prompt or marker stands, so that a garbled
# screen fails the comparison rather than the wait.
DIRECT_STEPS = [("PgDn", ("marker", 20)), ("Esc", ("exit", 0))]
RELAYED_STEPS = [("PgDn", ("marker", "any")), ("Esc", ("exit", 0))]


class Relayed(TmuxCase):
    label = "relay"

    def compare_with_direct_run(self, relay_options):
        direct = NativeRun(self.directory, 80, 25, "direct")
        self.addCleanup(direct.close)
        expected = play(self, direct, 23, DIRECT_STEPS)
        relayed = NativeRun(self.directory, 80, 25, "relayed", relay=relay_options)
        self.addCleanup(relayed.close)
        got = play(self, relayed, "any", RELAYED_STEPS)
        assert_same_screens(self, RELAYED_STEPS, expected, got, "the relayed run", "a direct run")

    def test_answering_terminal(self):
        self.compare_with_direct_run([])

    def test_terminal_that_never_answers_the_cursor_query(self):
        self.compare_with_direct_run(["--drop-reports"])


SUITES = {"compare": Compare, "fkeys": FunctionKeys, "relay": Relayed}


def main():
    global ARGS
    parser = suite_parser(SUITES, description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the native tarnwick")
    parser.add_argument("--windows-exe", default="", help="the Windows tarnwick.exe")
    parser.add_argument("--feeder", default="", help="key_feeder.exe")
    parser.add_argument("--wine", default="wine")
    ARGS, rest = parser.parse_known_args()
    compare = ARGS.suite == "compare"
    reason = missing_requirement(tmux=True, windows_exe=ARGS.windows_exe if compare else None,
                                 wine=ARGS.wine, feeder=ARGS.feeder if compare else None)
    if reason:
        return skipped(reason)
    make_absolute(ARGS, "tool", "windows_exe", "feeder")
    return run_cases([SUITES[ARGS.suite]], rest)


if __name__ == "__main__":
    sys.exit(main())
