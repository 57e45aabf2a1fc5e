#!/usr/bin/env python3
"""The paged help (`tarnwick /?`) when the terminal misbehaves, end to end with the real tool.

    terminal_faults_test.py --suite tmux --tool build/native/tarnwick
    terminal_faults_test.py --suite pty --tool build/native/tarnwick

tmux: the help in an 80x25 tmux pane: random keyboard bytes typed at the prompt in one burst, and
      the window resized between pages: the next pages take the new height.
pty:  the help on a pseudo-terminal that the test drives itself: one that knows no size and never
      answers the cursor-position query, and one that hangs up while the help waits for a key.
xterm: the help in a real xterm under Xvfb, which rewraps nothing on a resize: width changes at
      the prompt and at the end screen, then Esc (skipped, 77, without xterm, Xvfb and xdotool).

Signals at a prompt are console_tmux_test.py's; terminals that never answer, behind a relay in
tmux, console_host_test.py's. The help's lines are taken from the tool's own output without a
terminal. Waits are hang guards with generous deadlines, never timings under test. The tmux
suite exits with 77 (skipped) where tmux is missing. Extra arguments select tests by name.
"""

import os
import random
import re
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from help_text import MARKER, PROMPT, help_entries  # noqa: E402
from probe_tool import tool  # noqa: E402
from pseudo_terminal import PseudoTerminal  # noqa: E402
from suite_runner import main  # noqa: E402
from tmux_pane import DEADLINE, TmuxCase, resize_window, show, text_rows, wait_for  # noqa: E402
from xterm_window import Xterm, missing  # noqa: E402

FALLBACK_ROWS = 24  # the height the console library assumes for a window it cannot measure

PAGE_DOWN = b"\x1b[6~"
ESC = b"\x1b"


# ---- In tmux ----------------------------------------------------------------------------------

class InTmux(TmuxCase):
    label = "faults"

    def help_pane(self):
        return self.open_pane(tool().command + ["/?"])

    def assert_page(self, rows, first_entry, prompt_row):
        """Entries from first_entry on fill the rows above prompt_row; the prompt stands on it
        and every row below it is blank."""
        entries = help_entries(tool().command)
        text = text_rows(rows)
        self.assertEqual(entries[first_entry:first_entry + prompt_row], text[:prompt_row],
                         "\n".join(text))
        self.assertEqual(PROMPT, text[prompt_row], "\n".join(text))
        self.assertEqual([""] * (len(text) - prompt_row - 1), text[prompt_row + 1:])

    def test_keyboard_garbage_at_the_prompt(self):
        # Random bytes typed at the first prompt in one burst: whatever keys they make turn the
        # pages, and Esc after them ends the help. Bytes that make the terminal send a signal or
        # stop its output (Ctrl-C, Ctrl-\, Ctrl-Z, Ctrl-S, Ctrl-Q) are left out. With ESC among
        # them, two in a row may close the help within the burst, and the rest then echoes onto
        # the screen below. A prompt discards the keys typed before it shows, so an Esc that
        # comes while the burst is still being worked through may go unseen: it is typed again,
        # every few seconds, until the help has ended.
        rng = random.Random(19)
        signalling = {0x03, 0x1c, 0x1a, 0x13, 0x11}
        for name, excluded in [("without ESC", signalling | {0x1b}), ("with ESC", signalling)]:
            with self.subTest(name):
                garbage = bytes(b for b in rng.randbytes(4096) if b not in excluded)
                pane = self.help_pane()
                pane.wait_screen(lambda text: text[23] == PROMPT, "the first prompt")
                self.tmux.command("send-keys", "-t", pane.name, "-H",
                                  *["%02x" % byte for byte in garbage])
                typed = {"at": 0.0}

                def ended_after_esc():
                    if time.monotonic() - typed["at"] > 3:
                        pane.send("Escape")
                        typed["at"] = time.monotonic()
                    return pane.ended()

                # The burst is worked through a key at a time, slowly on a loaded machine.
                wait_for(lambda: "the help to end after Esc", ended_after_esc, 3 * DEADLINE)
                self.assert_handed_back(pane, 0)

    def test_window_resized_between_pages(self):
        # Pages are counted in lines from the top of the help, with the page size taken from
        # the height measured after every line: at 15 rows (13 lines a page) the page after the
        # first prompt ends at the next multiple of 13, entry 25; from there on pages are full,
        # and a page that starts at the top ends with the prompt on the second-to-last row. A
        # window too low for that still pages, a line at a time.
        pane = self.help_pane()
        before = pane.wait_screen(lambda text: text[23] == PROMPT, "the first prompt")
        self.assert_page(before, 0, 23)
        steps = [
            (15, "NPage", 23, 3),
            (None, "NPage", 26, 13),
            (40, "Home", 0, 38),
            (12, "Home", 0, 10),
            (2, "NPage", 10, 1),  # below 3 rows: one line a page
        ]
        for rows, key, first_entry, prompt_row in steps:
            with self.subTest(rows=rows, key=key):
                if rows is not None:
                    resize_window(self.tmux, pane, rows)
                pane.send(key)
                screen = pane.wait_screen(
                    lambda text: len(text) > prompt_row and text[prompt_row] == PROMPT
                    and text[0] == help_entries(tool().command)[first_entry].rstrip(),
                    "the prompt on row %d" % (prompt_row + 1))
                self.assertEqual(len(screen), rows or len(screen))
                self.assert_page(screen, first_entry, prompt_row)
        pane.send("Escape")
        self.assertEqual(0, pane.wait_status())
        self.assertTrue(pane.modes_kept(), "terminal modes changed")


    def test_prompt_and_end_marker_leave_nothing_in_any_width(self):
        # In windows narrower than the prompt (which then wraps over several rows), as wide as
        # it, and wider than 255 columns: Esc at the first prompt blanks every row the prompt
        # took, Space lists on over them, and Esc at the end screen blanks every row of the end
        # marker; the shell's next output ("after") starts the first blanked row. Help lines
        # wrap at the window's edge; a page counts lines, not rows.
        entries = help_entries(tool().command)
        lines = [entries[0].ljust(79)] + entries[1:]  # the title bar is padded to 79 columns
        for columns in [10, 45, 46, 255, 256, 257, 300]:
            with self.subTest(columns=columns):
                page = wrapped(lines[:23], columns)
                prompt_rows = len(wrapped([PROMPT], columns))
                pane = self.open_pane(tool().command + ["/?"], columns=columns)
                first = text_rows(pane.wait_screen(lambda text: joined_end(text, PROMPT),
                                                   "the first prompt"))
                self.assertEqual(screen_of(page + wrapped([PROMPT], columns), 25), first)
                pane.send("Escape")
                self.assertEqual(0, pane.wait_status())
                after = page + ["after"] + [""] * prompt_rows  # the line break's row last
                self.assertEqual(screen_of(after, 25), pane.text())

                pane = self.open_pane(tool().command + ["/?"], columns=columns)
                pane.wait_screen(lambda text: joined_end(text, PROMPT), "the first prompt")
                pane.send("Space")
                end = text_rows(pane.wait_screen(lambda text: joined_end(text, MARKER),
                                                 "the end screen"))
                self.assertEqual(screen_of(wrapped(lines + [MARKER], columns), 25), end)
                pane.send("Escape")
                self.assertEqual(0, pane.wait_status())
                marker_rows = len(wrapped([MARKER], columns))
                after = wrapped(lines, columns) + ["after"] + [""] * (marker_rows - 1)
                self.assertEqual(screen_of(after, 25), pane.text())


    def test_window_narrowed_at_the_end_screen_leaves_no_marker(self):
        # The end marker's row is blanked to the window's edge. tmux and GNU screen rewrap a
        # line on a resize: a row filled with blanks up to its last column but one, with the
        # cursor on the last, becomes two rows when the window narrows, and the cursor goes with
        # the second, so Esc would blank that one and leave the marker. Narrower and wider than
        # the marker and the prompt, and across 256 columns; directly in tmux, and in GNU screen
        # (which runs in a tmux pane, and shows "after" itself once the help has ended).
        config = os.path.join(self.directory, "screenrc")
        with open(config, "w") as out:
            out.write("autodetach off\n")  # screen ends with its pane rather than outlive it
        under_screen = ["env", "-u", "STY", "screen", "-c", config, "sh", "-c",
                        '"$@" /?; printf after; exec sleep 3600', "sh"]
        terminals = [("tmux", tool().command + ["/?"])]
        if shutil.which("screen"):
            terminals.append(("GNU screen", under_screen + tool().command))
        for terminal, command in terminals:
            for start, narrowed in [(80, 60), (80, 54), (80, 20), (80, 70), (300, 80),
                                    (300, 260), (400, 256)]:
                with self.subTest(terminal=terminal, start=start, narrowed=narrowed):
                    pane = self.open_pane(command, columns=start)
                    pane.wait_screen(lambda text: joined_end(text, PROMPT), "the first prompt")
                    pane.send("End")
                    pane.wait_screen(lambda text: joined_end(text, MARKER), "the end screen")
                    resize_window(self.tmux, pane, 25, narrowed)
                    pane.send("Escape")
                    text = pane.wait_screen(lambda rows: "after" in "".join(rows),
                                            "the word after")
                    shown = "".join(text_rows(text))
                    self.assertNotIn("ESC to Close", shown, show(text))
                    self.assertNotIn("-- End", shown, show(text))
                    pane.close()


class InXterm(unittest.TestCase):
    def test_width_changes_leave_nothing_and_touch_nothing_above(self):
        # A real xterm keeps every row as it was drawn when its width changes (it rewraps
        # nothing): a prompt drawn in 80 columns keeps one truncated row in 30, one drawn in 30
        # keeps its two rows in 80. Esc after the change erases the prompt (or the end marker)
        # whole and nothing else: the last entry above it stays, and the shell's next output
        # ("after") takes the prompt's first row. Across 46 columns (the prompt's width), 24
        # (the marker's) and 256.
        for start, changed, keys, last in [(80, 30, [], "Syntax e"), (30, 80, [], "Syntax e"),
                                           (80, 40, [], "Syntax e"), (46, 45, [], "Syntax e"),
                                           (300, 256, [], "Syntax e"),
                                           (80, 20, ["End"], " Website"),
                                           (20, 80, ["End"], " Website")]:
            with self.subTest(start=start, changed=changed, keys=keys):
                window = Xterm(tool().command + ["/?"], start)
                self.addCleanup(window.close)
                window.wait_screen(lambda rows: "Esc quits" in "".join(rows), "the first prompt")
                for key in keys:
                    window.key(key)
                    window.wait_screen(lambda rows: "ESC to Close" in "".join(rows),
                                       "the end screen")
                window.resize(changed)
                window.key("Escape")
                rows = window.wait_screen(lambda rows: "after" in rows, "the word after")
                shown = "\n".join(rows)
                for piece in ("-- More", "(PgUp", "Esc quits", "-- End", "ESC to Close"):
                    self.assertNotIn(piece, shown)
                above = [row for row in rows[:rows.index("after")] if row]
                self.assertIn(last, "".join(above[-2:]), shown)


def wrapped(lines, columns):
    """The rows that lines, each starting a row, take in a window of the given width."""
    rows = []
    for line in lines:
        rows += [line[at:at + columns].rstrip() for at in range(0, max(len(line), 1), columns)]
    return rows


def screen_of(rows, height):
    """What a window of height rows shows of rows written from its top: their last rows once
    they scrolled it."""
    return rows[-height:] if len(rows) > height else rows + [""] * (height - len(rows))


def joined_end(rows, text):
    """Whether the screen's text ends with text, which may wrap over rows (blanks left out, as a
    row's trailing ones are not shown)."""
    return "".join(rows).replace(" ", "").endswith(text.replace(" ", ""))


# ---- On a pseudo-terminal driven by the test --------------------------------------------------

ESCAPE_SEQUENCE = re.compile(rb"\x1b(\[[0-9;?]*[@-~]|\][^\x07]*\x07|[78])")


def plain_lines(output):
    """What output shows as lines: escape sequences left out, CRs dropped."""
    text = ESCAPE_SEQUENCE.sub(b"", output).replace(b"\r", b"")
    return [line.decode("latin-1").rstrip(" ") for line in text.split(b"\n")]


class OnAPseudoTerminal(unittest.TestCase):
    def open(self, rows=25, columns=80, ignore_hangup=False):
        terminal = PseudoTerminal(tool().command + ["/?"], rows, columns,
                                  ignore_hangup=ignore_hangup)
        self.addCleanup(terminal.close)
        return terminal

    def test_terminal_of_no_size_that_never_answers(self):
        # The window's height is the fallback of 24 rows, so the first page is full; the cursor
        # is asked for once at most, and the wait for the answer that never comes does not stop
        # the help. Keys work. (Its screens, and those of a terminal that never answers but has a
        # size, are compared with a direct run's among the links in console_host_test.py.)
        entries = help_entries(tool().command)
        page = FALLBACK_ROWS - 2
        terminal = self.open(0, 0)
        terminal.read_until(PROMPT.encode())
        output = terminal.output
        self.assertLessEqual(output.count(b"\x1b[6n"), 1)
        shown = plain_lines(output)
        self.assertEqual(entries[:page], shown[:page])
        self.assertEqual(PROMPT, shown[page])
        self.assertEqual(page + 1, len(shown))

        terminal.type(PAGE_DOWN)
        terminal.read_until(MARKER.encode())
        rest = plain_lines(terminal.output[len(output):])
        at = 0
        for entry in [e for e in entries[page:] if e.strip()] + [MARKER]:
            found = next((i for i in range(at, len(rest)) if rest[i].endswith(entry)),
                         None)
            self.assertIsNotNone(found, "%r missing after PgDn:\n%s"
                                 % (entry, "\n".join(rest)))
            at = found + 1

        terminal.type(ESC)
        self.assertEqual(0, terminal.wait())
        self.assertEqual(terminal.modes_before, terminal.modes_after())

    def test_terminal_that_hangs_up_at_the_prompt(self):
        # The help ends either way: by SIGHUP, or, where SIGHUP is ignored (nohup), because no
        # key can come from a terminal that has gone.
        for ignore_hangup, status in [(False, -signal.SIGHUP), (True, 0)]:
            with self.subTest(sighup="ignored" if ignore_hangup else "default"):
                terminal = self.open(ignore_hangup=ignore_hangup)
                terminal.read_until(PROMPT.encode())
                terminal.hang_up()
                self.assertEqual(status, terminal.wait())


if __name__ == "__main__":
    sys.exit(main({"tmux": [InTmux], "pty": [OnAPseudoTerminal], "xterm": [InXterm]}, __doc__,
                  needs=lambda args: missing() if args.suite == "xterm" else None))
