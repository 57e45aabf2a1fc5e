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
         the row the scenario names (checked on the native run), and the Wine run's screen must
         come to equal the native one. Then both builds page the help into a file while the
         keyboard is the terminal: every prompt must stand behind its own page, and both files
         must hold the same bytes.
fkeys:   the function keys, on the native build only: Wine's C runtime drops F1 to F12, so they
         never reach the Windows build there. Each acts like an ordinary key at the prompt.

Every key of a scenario changes the screen, so the test can tell that the tool has taken it
before it sends the next (a key sent too early would be discarded by the next prompt). Waits are
hang guards with generous deadlines, not timings under test. A suite whose tools are missing
exits with 77 (skipped). Extra arguments select tests by name.
"""

import ntpath
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from help_text import HELP_LINES, MARKER, PROMPT  # noqa: E402
from probe_tool import tool  # noqa: E402
from suite_runner import (  # noqa: E402
    ARGS,
    WINE,
    WINE_DEADLINE,
    elf_class,
    main,
    missing_requirement,
)
from tmux_pane import DEADLINE, TmuxCase, show, wait_for  # noqa: E402

PROMPT_BYTES = PROMPT.encode()
MARKER_BYTES = MARKER.encode()
TITLE_START = b"        Tarnwick "  # the help's first entry
FIRST_PAGE_END = b"   1       Failed to connect"  # entry 21, the last of a 22-entry page
SECOND_PAGE_START = b"   2       Syntax error"  # entry 22

# The feeder's key names and what tmux sends for them.
TMUX_KEYS = {"PgDn": "NPage", "PgUp": "PPage", "Home": "Home", "End": "End", "Up": "Up",
             "Down": "Down", "Space": "Space", "Insert": "IC", "Esc": "Escape", "x": "x"}

# (columns, rows, the first prompt's row, steps). A step is a key and what the screen shows then:
# ("prompt", row) or ("marker", row), 0-based (None: the last row with text), or ("exit", 0). The
# help has HELP_LINES lines; a window of R rows pages by R - 2.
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
    "80x50": (80, 50, HELP_LINES, [
        ("PgDn", ("marker", 0)),    # the whole help fits: the marker alone on a cleared screen
        ("Home", ("prompt", HELP_LINES)),
        ("Space", ("marker", HELP_LINES)),  # on the erased prompt row
        ("x", ("prompt", HELP_LINES)),
        ("End", ("marker", 0)),
        ("Up", ("prompt", HELP_LINES)),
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

def anchor_shown(expected, rows):
    """Whether the rows show the prompt or the end marker where the step expects it."""
    kind, row = expected
    text = PROMPT if kind == "prompt" else MARKER
    if row is None:
        shown = [r for r in rows if r]
        return bool(shown) and shown[-1] == text
    return row < len(rows) and rows[row] == text


def play(test, pane, press, first_prompt, steps, expected=None):
    """Runs the steps, pressing keys with press(name); returns the screen shown before the first
    key and after each later one. With expected (another run's screens) each screen, once it
    shows its anchor, must come to equal the other run's."""
    def shown(index, anchor, previous):
        screen = pane.wait_screen(lambda text: anchor_shown(anchor, text),
                                  "%s after %s" % (anchor, keys[index]), previous=previous)
        if expected is None:
            return screen
        return equal(screen, index)

    def equal(screen, index):
        if screen == expected[index]:
            return screen
        try:
            return wait_for(lambda: "", lambda: pane.screen() == expected[index] and
                            expected[index], DEADLINE)
        except AssertionError:
            test.fail("after %s the screen is\n%s\nwhere the other run shows\n%s"
                      % (keys[index], show(pane.screen()), show(expected[index])))

    keys = ["(start)"] + [key for key, _ in steps]
    screens = [shown(0, ("prompt", first_prompt), None)]
    at = "prompt"
    for index, (key, anchor) in enumerate(steps, start=1):
        press(key, where(at, anchor[0]))
        at = anchor[0]
        if anchor[0] == "exit":
            test.assertEqual(pane.wait_status(), anchor[1], "exit code after %s" % key)
            screen = pane.screen()
            screens.append(screen if expected is None else equal(screen, index))
        else:
            screens.append(shown(index, anchor, screens[-1]))
    return screens


def where(at, then):
    """Where the tool takes a key, in the key feeder's words: in the end screen's waiting read
    ("read"), or at a polling prompt after which it stops at a prompt ("prompt") or lists to its
    end screen (None)."""
    if at == "marker":
        return "read"
    return "prompt" if then == "prompt" else None


def process_of(pane, name):
    """The process id of the program called name that the pane runs (under Wine, a process of its
    own beside wine's), found by the pane's end mark in its environment; None while there is
    none."""
    mark = ("END_MARK=" + pane.end_mark).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                program = cmdline.read().split(b"\0")[0].decode("utf-8", "replace")
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if mark not in environ.read().split(b"\0"):
                    continue
        except OSError:
            continue
        if ntpath.basename(program) == name:
            return int(entry)
    return None


# System calls of a timed pause: natively a poll or ppoll on the keyboard (a pause that a key
# ends), or nanosleep and clock_nanosleep; under Wine, Sleep is a select or pselect6 on no
# descriptors. By word size (the ELF class of the process's program): x86_64's numbers, and
# i386's (ppoll_time64, clock_nanosleep_time64 and pselect6_time64 included).
PAUSES = {2: {7, 271, 35, 230}, 1: {168, 309, 414, 162, 265, 407}}
PAUSES_ON_NO_DESCRIPTORS = {2: {23, 270}, 1: {142, 308, 413}}


def pausing(pid):
    """Whether the process's main thread is in a timed pause: for the pager, the wait between two
    looks at the keyboard at a prompt, which starts only after the keys typed before it were
    thrown away."""
    try:
        with open("/proc/%d/syscall" % pid) as syscall:
            fields = syscall.read().split()
    except OSError:
        return False
    if not fields or not fields[0].isdigit():
        return False  # running, not in a system call
    number = int(fields[0])
    word_size = elf_class("/proc/%d/exe" % pid)
    return number in PAUSES.get(word_size, ()) or (
        number in PAUSES_ON_NO_DESCRIPTORS.get(word_size, ()) and int(fields[1], 16) == 0)


def check_pages_in_file(test, data):
    """Every prompt and the end marker stand right behind their own page."""
    pieces = re.split(b"(%s|%s)" % (re.escape(PROMPT_BYTES), re.escape(MARKER_BYTES)), data)
    test.assertEqual(pieces[1::2], [PROMPT_BYTES, MARKER_BYTES, PROMPT_BYTES], data)
    first, second, again, rest = pieces[0::2]
    test.assertTrue(first.startswith(TITLE_START) and SECOND_PAGE_START not in first, first)
    test.assertTrue(SECOND_PAGE_START in second and TITLE_START not in second, second)
    test.assertTrue(TITLE_START in again and SECOND_PAGE_START not in again, again)
    test.assertEqual(rest.strip(b" \r\n"), b"", rest)


class KeysCase(TmuxCase):
    label = "keys"

    def native(self, columns, rows, **script):
        """The native tool's help in a window of its own; returns the pane and its press()."""
        pane = self.open_pane(tool().command + ["/?"], columns=columns, rows=rows,
                              word_after=False, **script)
        return pane, lambda name, where=None: pane.send(TMUX_KEYS.get(name, name))

    def wine(self, columns, rows, build=None, **script):
        """The Windows build's help, its keys fed into its console's input queue. build: (the
        Wine loader, the key feeder, the executable, the environment), by default the x86_64
        build's."""
        loader, feeder, exe, environment = build or (WINE, ARGS.feeder, ARGS.windows_exe,
                                                     {"WINEDEBUG": "-all"})
        keys = os.path.join(self.directory, "keys")
        open(keys, "w").close()

        def press(name, where=None):
            with open(keys, "a") as out:
                out.write(name + (" " + where if where else "") + "\n")

        command = [loader, feeder, "Z:" + keys.replace("/", "\\"), exe, "/?"]
        pane = self.open_pane(command, environment, columns, rows, WINE_DEADLINE,
                              word_after=False, **script)
        return pane, press


class Compare(KeysCase):
    def compare(self, name):
        columns, rows, first_prompt, steps = SCENARIOS[name]
        expected = play(self, *self.native(columns, rows), first_prompt, steps)
        play(self, *self.wine(columns, rows), first_prompt, steps, expected)

    def test_80x25(self):
        self.compare("80x25")

    def test_80x50(self):
        self.compare("80x50")

    def test_60x15(self):
        self.compare("60x15")

    # The help into a file: the window cannot be measured (pages of 22 entries), the file takes
    # the stream's text in blocks, and once the console state is open each prompt is written
    # past the stream. Space (the second page, the last), then PgDn at the end screen (the first
    # page again), then Esc. Keys with a character, and any key at the end screen's waiting read,
    # reach the Windows build without a filler that would have to be taken out again. The first
    # prompt goes through the stream, which nothing flushes before the key: the first page's last
    # entry, then the tool's pause at the prompt, tell that it waits.
    def test_help_into_a_file(self):
        def anchors(count):
            return lambda data: data.count(PROMPT_BYTES) + data.count(MARKER_BYTES) >= count

        waits = [("the first page", lambda data: FIRST_PAGE_END in data),
                 ("the first prompt and the end marker", anchors(2)),
                 ("the second prompt", anchors(3))]
        outputs = []
        runs = [(self.native(80, 25, output="out"), os.path.basename(tool().command[0])),
                (self.wine(80, 25, output="out"), ntpath.basename(ARGS.windows_exe))]
        for (pane, press), name in runs:
            for (what, predicate), (key, at) in zip(waits, [("Space", None), ("PgDn", "read"),
                                                             ("Esc", None)]):
                pane.wait_output(what, predicate)
                if what == "the first page":
                    # The page is out before the prompt throws away what was typed: a key is
                    # safe once the tool pauses between its looks at the keyboard.
                    wait_for(lambda: "%s to wait at the first prompt" % name,
                             lambda: pausing(process_of(pane, name) or 0), pane.deadline)
                press(key, at)
            self.assertEqual(pane.wait_status(), 0)
            outputs.append(pane.read_bytes("out"))
        native, wine = outputs
        check_pages_in_file(self, native)
        self.assertEqual(wine, native)


# F1 to F10 give 0 and a second code, F11 and F12 give 224 and a second code that the pager does
# not know: at a prompt each lists on below like Space. A second code left by a key with first
# code 0 is discarded by the next prompt, or taken by the end screen as its key.
class FunctionKeys(KeysCase):
    def test_function_keys_act_like_space_on_60x15(self):
        spaced = play(self, *self.native(60, 15), None, [
            ("Space", ("prompt", None)), ("Space", ("prompt", None)), ("Home", ("prompt", None))])
        pane, press = self.native(60, 15)
        play(self, pane, press, None, [
            ("F1", ("prompt", None)),   # 0, 59: lists on; the next prompt discards the 59
            ("F12", ("prompt", None)),  # 224, 134: lists on
            # 0, 63: lists on to the end screen, which takes the queued 63 as its key and
            # restarts at once at the first page.
            ("F5", ("prompt", None)),
        ], spaced)
        press("Esc")
        self.assertEqual(pane.wait_status(), 0)


SUITES = {"compare": [Compare], "fkeys": [FunctionKeys]}


def needs(args):
    if args.suite != "compare":
        return None
    return missing_requirement(windows_exe=args.windows_exe, feeder=args.feeder)


if __name__ == "__main__":
    sys.exit(main(SUITES, __doc__, paths=["--windows-exe", "--feeder"], needs=needs))
