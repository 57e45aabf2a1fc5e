#!/usr/bin/env python3
"""The paged help end to end: the real tool's `/?`.

    help_test.py --suite no-terminal --tool build/tarnwick
    help_test.py --suite tmux --tool build/tarnwick
    help_test.py --suite wine --tool build/tarnwick --windows-exe build/win64/tarnwick.exe

no-terminal: no controlling terminal, standard input /dev/null, standard output a pipe: the help
             comes out once, straight through, and the run ends with 0.
tmux:        the native tool in an 80x25 tmux window (and an 80x50 one): the screens read back
             row by row with their colours, keys sent by tmux, the exit code, the terminal modes
             and the title afterwards.
wine:        the Windows build under Wine: the same run without a terminal, and the screens that
             need no key in the same tmux windows.

The help's lines are taken from the native tool's own output without a terminal (checked against
fixed anchors there); the unit tests check the text itself. A suite whose tools are missing exits
with 77 (skipped). Waits for a screen are hang guards with generous deadlines, not timings under
test. Extra arguments select tests by name.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from help_text import (  # noqa: E402
    HELP_LINES,
    MARKER,
    PROMPT,
    help_entries,
    run_without_terminal,
    split_help,
)
from probe_tool import tool  # noqa: E402
from suite_runner import ARGS, WINE, WINE_DEADLINE, main, missing_requirement  # noqa: E402
from tmux_pane import BLUE, BRIGHT_WHITE, TmuxCase, colours, row_text  # noqa: E402

# Entries whose text this test knows, to tell the help from anything else.
ANCHORS = {
    8: " Syntax:  tarnwick.exe hostname|ip-address port [/switches]",
    22: "   2       Syntax error",
    23: "   3       Too many command line arguments",
    HELP_LINES - 1: "",
}

# Colours as capture-pane -e reports them: an index 0-15 (8-15 bright), None for the default.
DEFAULT = (None, None)
HEADER_BAR = (BRIGHT_WHITE, BLUE)
END_MARKER = (0, 7)  # black on grey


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


# ---- The screens ------------------------------------------------------------------------------

def prompt_on(row):
    return lambda text: len(text) > row and text[row] == PROMPT


def marker_on(row):
    return lambda text: len(text) > row and text[row] == MARKER


class HelpScreens(TmuxCase):
    """Checks shared by the native tool and the Windows build."""

    label = "help"

    def open(self, command, rows, deadline):
        """The help in a window of 80 x rows, nothing printed after it."""
        return self.open_pane(command + ["/?"], rows=rows, deadline=deadline, word_after=False)

    def check_first_page(self, screen, last_entry, prompt_row):
        entries = help_entries(tool().command)
        for row in range(last_entry + 1):
            self.assertEqual(row_text(screen, row), entries[row], "row %d" % (row + 1))
        self.assertEqual(row_text(screen, prompt_row), PROMPT)
        for row in range(prompt_row + 1, len(screen)):
            self.assertEqual(row_text(screen, row), "", "row %d" % (row + 1))
        # The title bar: 79 columns in bright white on blue, the last column untouched.
        self.assertEqual(colours(screen[0], 0, 78), {HEADER_BAR})
        self.assertEqual(colours(screen[0], 79, 79), {DEFAULT})
        for row in range(1, len(screen)):
            self.assertEqual(colours(screen[row], 0, 79), {DEFAULT}, "row %d" % (row + 1))

    def first_page_on_25_rows(self, pane):
        screen = pane.wait_screen(prompt_on(23), "the prompt on row 24")
        self.check_first_page(screen, 22, 23)

    def first_page_on_50_rows(self, pane):
        # The whole help fits, yet the prompt still follows its last entry.
        screen = pane.wait_screen(prompt_on(HELP_LINES),
                                  "the prompt on row %d" % (HELP_LINES + 1))
        self.check_first_page(screen, HELP_LINES - 1, HELP_LINES)


class NoTerminal(unittest.TestCase):
    def test_help_runs_straight_through_once(self):
        code, output = run_without_terminal(tool().command + ["/?"])
        check_plain_help(self, code, output)


class NativeInTmux(HelpScreens):
    def open_help(self, rows):
        return self.open(tool().command, rows, None)

    def test_pages_on_80x25(self):
        window = self.open_help(25)
        self.first_page_on_25_rows(window)

        window.send("NPage")
        screen = window.wait_screen(marker_on(20), "the end marker on row 21")
        entries = help_entries(tool().command)
        for row in range(20):
            self.assertEqual(row_text(screen, row), entries[23 + row], "row %d" % (row + 1))
        self.assertEqual(colours(screen[20], 0, 23), {END_MARKER})
        self.assertEqual(colours(screen[20], 24, 79), {DEFAULT})
        for row in range(21, 25):
            self.assertEqual(row_text(screen, row), "", "row %d" % (row + 1))

        window.send("Home")
        self.first_page_on_25_rows(window)

        window.send("Escape")
        self.assertEqual(window.wait_status(), 0)
        self.assertTrue(window.modes_kept(), "terminal modes changed")
        # Esc blanks the prompt row and leaves the page above it.
        screen = window.screen()
        self.assertEqual(row_text(screen, 23), "")
        self.assertEqual(row_text(screen, 22), entries[22])
        self.assertEqual(window.wait_titles()[:1], ["Unknown"])

    def test_whole_help_on_80x50_still_prompts(self):
        window = self.open_help(50)
        self.first_page_on_50_rows(window)
        window.send("Escape")
        self.assertEqual(window.wait_status(), 0)


# Keys are not sent to the Windows build: Wine's console reads the terminal only while a key read
# is pending, so the key test that the prompt polls never sees a key there.
class WindowsUnderWine(HelpScreens):
    def command(self):
        return ["env", "WINEDEBUG=-all", WINE, ARGS.windows_exe]

    def test_help_runs_straight_through_once_without_a_terminal(self):
        code, output = run_without_terminal(self.command() + ["/?"], deadline=WINE_DEADLINE)
        check_plain_help(self, code, output)

    def test_first_page_on_80x25(self):
        self.first_page_on_25_rows(self.open(self.command(), 25, WINE_DEADLINE))

    def test_whole_help_on_80x50_still_prompts(self):
        self.first_page_on_50_rows(self.open(self.command(), 50, WINE_DEADLINE))


SUITES = {"no-terminal": [NoTerminal], "tmux": [NativeInTmux], "wine": [WindowsUnderWine]}


def needs(args):
    return missing_requirement(windows_exe=args.windows_exe if args.suite == "wine" else None)


if __name__ == "__main__":
    sys.exit(main(SUITES, __doc__, paths=["--windows-exe"], needs=needs))
