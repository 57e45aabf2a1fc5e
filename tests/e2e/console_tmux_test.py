#!/usr/bin/env python3
"""End-to-end tests of the POSIX console layer: the real tool and a console driver in tmux.

Three suites, each a ctest entry of its own:

    console_tmux_test.py --suite pipes --driver build/tests/tarnwick_console_driver --tool ...
    console_tmux_test.py --suite tmux --driver ... --tool build/tarnwick
    console_tmux_test.py --suite wine --tool build/tarnwick --windows-exe build/win64/tarnwick.exe

pipes: standard output a pipe or a file, or no controlling terminal at all; needs nothing.
tmux:  an 80x25 tmux window; the banner bar read back with its colours, the cursor report,
       clearing, line fills (one from mid-row ends with the window and does not scroll), the
       title, keys sent by tmux, and the terminal modes handed back
       after a normal end and after a signal at a prompt (the driver's, the help's).
wine:  the banner bar of the Windows build under Wine, in the same tmux window.

A suite whose tools are missing exits with 77 (skipped). Waits for a screen are hang guards
with generous deadlines, not timings under test. Extra arguments select tests by name.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from help_text import MARKER, PROMPT  # noqa: E402
from probe_tool import tool  # noqa: E402
from suite_runner import ARGS, WINE, WINE_DEADLINE, main, missing_requirement  # noqa: E402
from tmux_pane import (  # noqa: E402
    BLUE,
    BRIGHT_WHITE,
    DEADLINE,
    ENDINGS,
    TmuxCase,
    row_text,
    show,
    text_rows,
)

BANNER_START = " Tarnwick v1.01 "
ERROR_LINE = "Error: Invalid arguments : use Tarnwick /? for help"


# ---- tmux -------------------------------------------------------------------------------------

class ConsoleCase(TmuxCase):
    label = "console"

    def driver(self, *steps):
        return self.open_pane([ARGS.driver] + list(steps))

    def assert_banner_bar(self, rows):
        """The banner bar: 79 columns of bright white on blue, then the normal attribute."""
        bar = rows[0]
        self.assertTrue(row_text(rows, 0).startswith(BANNER_START), text_rows(rows)[:3])
        self.assertGreaterEqual(len(bar), 79, row_text(rows, 0))
        for column, (_, foreground, background) in enumerate(bar[:79]):
            self.assertEqual((BRIGHT_WHITE, BLUE), (foreground, background),
                             "banner column %d" % (column + 1))
        for column, (_, foreground, background) in enumerate(bar[79:], start=79):
            self.assertEqual((None, None), (foreground, background),
                             "after the bar, column %d" % (column + 1))
        self.assertEqual("", row_text(rows, 1))
        self.assertEqual(ERROR_LINE, row_text(rows, 2))
        self.assertEqual({(None, None)}, {(c[1], c[2]) for c in rows[2]})

    def run_banner(self, command, environment=None, deadline=DEADLINE):
        pane = self.open_pane(command, environment)
        self.assertEqual(2, pane.wait_status(deadline))
        rows = pane.wait_screen(lambda text: "after" in text[4], "the word after the run")
        self.assert_banner_bar(rows)
        self.assertEqual({(None, None)}, {(c[1], c[2]) for c in rows[4]}, "left coloured")
        self.assertTrue(pane.modes_kept())


# ---- tmux suite -------------------------------------------------------------------------------

class NativeTool(ConsoleCase):
    def test_banner_bar_then_normal_text(self):
        self.run_banner(tool().command)

    def test_signal_at_a_prompt_hands_the_terminal_back(self):
        # Each way of ending (Ctrl-C, SIGTERM, SIGHUP) at each wait for a key: the driver's key
        # prompt with red in force, and the help's first prompt and end screen. (command, the
        # keys to the wait, each with the screen it leads to.)
        help_command = tool().command + ["/?"]
        waits = [
            ("the driver's prompt, red in force", [ARGS.driver, "attr", "31", "key"],
             [(None, lambda text: text[0] == "press a key")]),
            ("the help's first prompt", help_command,
             [(None, lambda text: text[23] == PROMPT)]),
            ("the help's end screen", help_command,
             [(None, lambda text: text[23] == PROMPT), ("NPage", lambda text: text[20] == MARKER)]),
        ]
        for where, command, steps in waits:
            for name, deliver, status in ENDINGS:
                with self.subTest(where=where, signal=name):
                    pane = self.open_pane(command)
                    for key, shown in steps:
                        if key:
                            pane.send(key)
                        pane.wait_screen(shown, "the wait at " + where)
                    deliver(pane, pane.pid())
                    self.assert_handed_back(pane, status)
                    pane.close()


class ConsoleDriver(ConsoleCase):
    def test_cursor_report_and_window_size(self):
        pane = self.driver("normal", "print", "abc", "geometry", "move", "10", "5", "geometry",
                           "move", "20", "8", "print", "Y")
        rows = pane.wait_screen(lambda text: "after" in "".join(text), "the run to end")
        text = text_rows(rows)
        self.assertEqual("abcgeometry cols=80 rows=25 col=4 row=1", text[0])
        self.assertEqual(" " * 9 + "geometry cols=80 rows=25 col=10 row=5", text[4])
        self.assertEqual(" " * 19 + "Y", text[7].replace("after", "").rstrip())
        self.assertEqual(25, len(rows))

    def test_clear_console_blanks_everything_in_the_current_attribute(self):
        junk = "\\n".join("junk %d" % i for i in range(40))
        pane = self.driver("normal", "print", junk, "attr", "31", "clear", "normal", "print",
                           "q", "move", "10", "1", "print", "x", "move", "1", "2")
        rows = pane.wait_screen(lambda text: "after" in "".join(text), "the run to end")
        text = text_rows(rows)
        self.assertEqual("q        x", text[0])
        self.assertEqual("after", text[1])
        self.assertEqual([""] * 23, text[2:])
        self.assertEqual([(None, None)] + [(None, BLUE)] * 8 + [(None, None)],
                         [(c[1], c[2]) for c in rows[0][:10]])

    def test_fill_to_line_end_stops_before_the_last_column(self):
        pane = self.driver("normal", "print", "abc", "fill", "45", "print", "|", "move", "1",
                           "5", "fill", "61", "print", "<", "move", "1", "7")
        rows = pane.wait_screen(lambda text: "after" in "".join(text), "the run to end")
        text = text_rows(rows)
        self.assertEqual("abc" + "-" * 76 + "|", text[0])
        self.assertEqual("=" * 79 + "<", text[4])

    def test_partial_fills_write_in_place_and_keep_the_cursor(self):
        pane = self.driver("normal", "print", "abc", "cells", "35", "10", "5", "2", "31",
                           "cells", "61", "90", "75", "4", "7", "print", "d\\n")
        rows = pane.wait_screen(lambda text: "after" in "".join(text), "the run to end")
        text = text_rows(rows)
        self.assertEqual(["abcd", "after", "     " + "#" * 10, "", " " * 75 + "=" * 5, "=" * 80,
                          "=" * 5, ""], text[:8])
        self.assertEqual({(BRIGHT_WHITE, BLUE)}, {(c[1], c[2]) for c in rows[2][5:15]})
        self.assertEqual({(None, None)}, {(c[1], c[2]) for c in rows[4] + rows[5] + rows[6]})

    def test_a_fill_from_mid_row_ends_with_the_window(self):
        # 10 cells from column 75 of the last row: the 5 left in the window are written, and
        # nothing scrolls, so the first row still shows what was printed there.
        pane = self.driver("normal", "print", "abc", "cells", "61", "10", "75", "24", "7",
                           "print", "d\\n")
        rows = pane.wait_screen(lambda text: "after" in "".join(text), "the run to end")
        text = text_rows(rows)
        self.assertEqual(["abcd", "after"] + [""] * 22 + [" " * 75 + "=" * 5], text, show(rows))

    def test_title_becomes_unknown(self):
        pane = self.driver("normal", "title", "print", "titled\\n", "key")
        pane.wait_screen(lambda text: "press a key" in text[1], "the prompt")
        self.assertEqual("Unknown", self.tmux.title(pane.name))
        pane.send("Enter")
        self.assertEqual(0, pane.wait_status())

    def test_key_prompt_gets_the_codes_of_keys_sent_by_tmux(self):
        keys = [("NPage", "key 224 81"), ("Home", "key 224 71"), ("Escape", "key 27"),
                ("F1", "key 0 59"), ("C-Up", "key 224 72"), ("z", "key 122"),
                ("Enter", "key 13")]
        pane = self.driver("normal", *["key"] * len(keys))
        for index, (key, expected) in enumerate(keys):
            pane.wait_screen(lambda text: text[2 * index] == "press a key",
                             "prompt %d" % (index + 1))
            pane.send(key)
            rows = pane.wait_screen(lambda text: text[2 * index + 1] != "",
                                    "the codes of %s" % key)
            self.assertEqual(expected, row_text(rows, 2 * index + 1), key)
            self.assertEqual("press a key", row_text(rows, 2 * index), "%s echoed" % key)
        self.assertEqual(0, pane.wait_status())
        self.assertTrue(pane.modes_kept())


# ---- wine suite -------------------------------------------------------------------------------

class WindowsBuildUnderWine(ConsoleCase):
    def test_banner_bar_then_normal_text(self):
        self.run_banner([WINE, ARGS.windows_exe], {"WINEDEBUG": "-all"}, WINE_DEADLINE)


# ---- pipes suite ------------------------------------------------------------------------------

def run_driver(steps, **options):
    return subprocess.run([ARGS.driver] + steps, capture_output=True, timeout=DEADLINE,
                          **options)


class WithoutATerminal(unittest.TestCase):
    # Every console call fails and writes nothing; the library falls back to 80x24, cursor 0
    # and a fill of 79.
    STEPS = ["attr", "31", "print", "x", "clear", "move", "5", "5", "geometry", "fill", "45",
             "title", "normal", "print", "y"]
    EXPECTED = b"xgeometry cols=80 rows=24 col=0 row=0\r\n" + b"-" * 79 + b"y"

    def test_console_calls_fail_on_a_pipe(self):
        result = run_driver(self.STEPS, stdin=subprocess.DEVNULL)
        self.assertEqual(0, result.returncode, result.stderr)
        self.assertEqual(self.EXPECTED, result.stdout)

    def test_console_calls_fail_on_a_file(self):
        with tempfile.TemporaryFile() as output:
            result = subprocess.run([ARGS.driver] + self.STEPS, stdout=output,
                                    stderr=subprocess.PIPE, timeout=DEADLINE)
            output.seek(0)
            self.assertEqual(0, result.returncode, result.stderr)
            self.assertEqual(self.EXPECTED, output.read())

    def test_without_a_keyboard_key_reads_fail_at_once(self):
        # A new session has no controlling terminal, as under cron or CI.
        result = run_driver(["key", "key"], stdin=subprocess.DEVNULL, start_new_session=True)
        self.assertEqual(b"key -1\r\nkey -1\r\n", result.stdout)

    def test_error_texts(self):
        result = run_driver(["lasterror", "2", "lasterror", "0"])
        self.assertEqual(b"GetLastError(2) [No such file or directory]\r\n"
                         b"GetLastError(0) [Success]\r\n", result.stdout)

    def test_direct_writes(self):
        cases = [
            ("to a pipe", "", ["open", "direct", "hello\n"], b"hello\n", b""),
            ("to a closed output", "exec >&-; ", ["open", "direct", "hello"], b"",
             b"SafeWriteFile:GetLastError:9: Bad file descriptor.\n"),
            ("before any handle was fetched", "exec >&-; ", ["direct", "hello"], b"",
             b"SafeWriteFile:GetLastError:9: Bad file descriptor.\n"),
        ]
        for name, redirect, steps, stdout, stderr in cases:
            with self.subTest(name):
                command = redirect + " ".join(shlex.quote(p) for p in [ARGS.driver] + steps)
                result = subprocess.run(["sh", "-c", command], capture_output=True,
                                        timeout=DEADLINE)
                self.assertEqual((stdout, stderr), (result.stdout, result.stderr))


SUITES = {
    "pipes": [WithoutATerminal],
    "tmux": [NativeTool, ConsoleDriver],
    "wine": [WindowsBuildUnderWine],
}


def needs(args):
    if args.suite == "wine":
        return missing_requirement(windows_exe=args.windows_exe)
    return None if args.driver else "no console driver given (--driver)"


if __name__ == "__main__":
    sys.exit(main(SUITES, __doc__, paths=["--driver", "--windows-exe"], needs=needs))
