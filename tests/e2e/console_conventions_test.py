#!/usr/bin/env python3
"""A POSIX terminal's conventions, end to end with the real tool in tmux (and in GNU screen).

    console_conventions_test.py --suite tmux --tool build/native/tarnwick

The tool runs from a bash script with job control, as from a shell, either straight in the
pane or behind the relay of delay_relay.py, which holds every byte back a fixed time each way
as ssh to a far server does, or answers late, or never. One table of such runs checks that no
answer to a cursor query is left for the shell on any way the tool hands the terminal back
(Esc, Ctrl-C, Ctrl-Z, SIGTERM, SIGHUP, SIGQUIT, with the answer still on its way), that the
screen after a resize or fg at a prompt is that of a direct run, cell for cell with colours, and
that the shell's next output starts a line. Beside it: TERM=dumb and no TERM get no escape
sequence, NO_COLOR no colour; a service's text outside UTF-8 shows one glyph per byte with a
locale and without; a service's backspaces never climb out of their row, in tmux and in GNU
screen.

Waits are hang guards with generous deadlines, never timings under test. What the shell would
read next is read up to a sentinel typed once every question the tool asked has reached the
terminal, so that any answer comes before it (tmux_pane.READ_NEXT_INPUT); a first row proves that
an answer left behind is seen. Exits with 77
(skipped) where tmux is missing; the GNU screen case skips where screen is.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from help_text import MARKER, PROMPT, help_entries  # noqa: E402
from loopback import Service, close_at_once, greet_after_shutdown  # noqa: E402
import suite_runner  # noqa: E402
from probe_tool import tool  # noqa: E402
from suite_runner import ARGS  # noqa: E402
from tmux_pane import (BLUE, BRIGHT_WHITE, READ_NEXT_INPUT, Pane, TmuxCase,  # noqa: E402
                       resize_window, show, text_rows, wait_for)

RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "delay_relay.py")

# The shell around the tool: job control on, as in an interactive shell, so that Ctrl-C and
# Ctrl-Z reach the tool alone and a stopped tool hands the terminal back to the script. After
# a stop the script reads what the shell would read next, or clears the screen, as a user may
# before fg, and continues the tool, whose cursor then stands at the top.
INNER = """set -m
trap : INT QUIT
sh -c 'echo $$ > pid.tmp && mv pid.tmp pid && exec "$@"' sh "$@"
status=$?
if [ $status = 148 ] && [ %(resume)s = yes ]; then
    printf '\033[H\033[2Jresumed\n'
    fg > /dev/null
    status=$?
fi
printf '\033]7;%%s\007' "$END_MARK"
echo $status > status.tmp && mv status.tmp status
%(reader)s
kill -KILL %%1 2> /dev/null
printf after
"""
# The pane: the script, behind the relay or not; the relay's log is whole once it has ended.
OUTER = """%(relay)s bash %(inner)s "$@"
echo > ended.tmp && mv ended.tmp ended
exec sleep 3600
"""


class Run:
    """The tool with arguments in a pane of its own (its own directory under the test's), behind
    a relay with the options link, or straight in the pane when link is None."""

    def __init__(self, case, name, link, command, resume=False, read_next=True):
        self.case = case
        self.name = name
        self.directory = os.path.join(case.directory, name)
        os.mkdir(self.directory)
        relay = "" if link is None else " ".join(
            shlex.quote(part) for part in [sys.executable, RELAY, "--log", "relay.log"] + link
            + ["--"])
        with open(os.path.join(self.directory, "inner.sh"), "w") as inner:
            inner.write(INNER % {"resume": "yes" if resume else "no",
                                 "reader": READ_NEXT_INPUT if read_next else ""})
        self.pane = Pane(case.tmux, self.directory, command, {},
                         OUTER % {"relay": relay, "inner": shlex.quote(inner.name)})
        case.panes.append(self.pane)
        # What reaches the terminal, as it reaches it.
        case.tmux.command("pipe-pane", "-O", "-t", self.pane.name,
                          "cat >> %s" % shlex.quote(os.path.join(self.directory, "tap")))

    def wait_screen(self, predicate, what):
        return self.pane.wait_screen(predicate, what)

    def send(self, key):
        self.case.tmux.send(self.pane.name, key)

    def pid(self):
        return int(self.pane.wait_file("pid"))

    def status(self):
        return self.pane.wait_status()

    def next_input(self):
        return self.pane.next_input()

    def relay_log(self):
        self.pane.wait_file("ended")
        with open(self.pane.path("relay.log")) as log:
            return log.read()

    def queries(self):
        """How many cursor queries the tool sent, from the relay's last log line."""
        return int(self.relay_log().split()[-1])

    def query_arrived(self):
        """True once a cursor query has reached the terminal."""
        path = os.path.join(self.directory, "tap")
        if not os.path.exists(path):
            return False
        with open(path, "rb") as tap:
            return b"\x1b[6n" in tap.read()


def has(text):
    return lambda rows: any(text in row for row in rows)


# ---- Steps of a run ---------------------------------------------------------------------------

def started(run):
    run.pid()


def first_page(run):
    run.wait_screen(has(PROMPT), "the first page")


def prompt_after_entry(index):
    """Waits for a page that ends with help entry index, the prompt below it."""
    def wait(run):
        entry = help_entries(tool().command)[index].rstrip()
        run.wait_screen(lambda rows: any(rows[i] == entry and rows[i + 1] == PROMPT
                                         for i in range(len(rows) - 1)),
                        "the prompt after entry %d" % index)
    return wait


def press(key):
    return lambda run: run.send(key)


def grow(run):
    """80x25 becomes 90x30; the tool has its SIGWINCH when this returns."""
    resize_window(run.case.tmux, run.pane, 30, 90)


def grow_more(run):
    """90x30 becomes 100x35."""
    resize_window(run.case.tmux, run.pane, 35, 100)


def widen(run):
    """80x25 becomes 90x25: a change of width alone."""
    resize_window(run.case.tmux, run.pane, 25, 90)


def query_out(run):
    """Waits until the question asked after the resize has reached the terminal: its answer is
    on its way back for the link's delay."""
    run.pane.wait_screen(lambda rows: run.query_arrived(), "the cursor query at the terminal")


def type_line(text):
    """Types text and Enter at once, as a user goes on typing."""
    def typing(run):
        run.case.tmux.command("send-keys", "-t", run.pane.name, "-l", text)
        run.send("Enter")
    return typing


def prompt_gone(run):
    run.wait_screen(lambda rows: not has(PROMPT)(rows), "the prompt erased")


def deliver(number):
    return lambda run: os.kill(run.pid(), number)


def resumed(run):
    run.wait_screen(has("resumed"), "the shell's word before fg")


def end_marker(run):
    run.wait_screen(has(MARKER), "the end screen")


# ---- Expectations -----------------------------------------------------------------------------

def nothing_left(status, queries=None):
    """The tool ends with status and leaves the shell nothing to read; with queries, it asked
    that many times."""
    def check(case, run, row):
        case.assertEqual(status, run.status())
        case.assertEqual(b"", run.next_input(), "input left for the shell")
        if queries is not None:
            case.assertEqual(queries, run.queries(), "cursor queries")
    return check


def asked_at_most(status, queries):
    """The tool ends with status and leaves the shell nothing to read, having asked at most
    queries times."""
    def check(case, run, row):
        case.assertEqual(status, run.status())
        case.assertEqual(b"", run.next_input(), "input left for the shell")
        case.assertLessEqual(run.queries(), queries, "cursor queries")
    return check


def typed_ahead_left(status):
    """The tool ends with status and the line typed after the key that ended it is the shell's,
    whole, and nothing else. Its Enter is CR, or LF where it came once the terminal's own modes
    were back (which turn CR into LF on input)."""
    def check(case, run, row):
        case.assertEqual(status, run.status())
        case.assertIn(run.next_input(), [b"echo TYPED-AHEAD\r", b"echo TYPED-AHEAD\n"],
                      "input left for the shell")
        case.assertEqual(0, run.queries(), "cursor queries")
    return check


def answer_left(case, run, row):
    """A program that asks for the cursor and ends at once leaves the terminal's answer for the
    shell: proof that the reader sees what is left, however late it comes."""
    case.assertEqual(0, run.status())
    case.assertRegex(run.next_input(), rb"^\x1b\[[0-9]+;[0-9]+R$",
                     "the answer left for the shell")
    case.assertEqual(1, run.queries(), "cursor queries")


def screen_of_a_direct_run(case, run, row):
    """The screen the steps leave equals a direct run's, cell for cell with colours."""
    got = run.pane.screen()
    direct = Run(case, run.name + "-direct", None, run_command(row),
                 resume=row.get("resume", False), read_next=False)
    for step in row["steps"]:
        step(direct)
    expected = direct.pane.screen()
    case.assertEqual(expected, got, "the run:\n%s\na direct run:\n%s" % (show(got), show(expected)))
    for each in (run, direct):
        each.send("Escape")
        case.assertEqual(0, each.status())


def the_help_down_to_the_marker(case, run, row):
    """The rows above the end marker are the help's last lines, each whole and in its place:
    nothing of the prompt is left, and no line is shifted."""
    rows = run.pane.screen()
    text = text_rows(rows)
    entries = [entry.rstrip() for entry in help_entries(tool().command)]
    at = text.index(MARKER)
    case.assertEqual(entries[len(entries) - at:], text[:at], show(rows))
    run.send("Escape")
    case.assertEqual(0, run.status())


def prompt_after(above):
    """The shell's next output starts a row of its own, the row below the one that reads above()
    (the help's row blanked by Esc is reused)."""
    def check(case, run, row):
        run.status()
        rows = text_rows(run.wait_screen(has("fter"), "the shell's word after the tool"))
        at = next(i for i, shown in enumerate(rows) if "fter" in shown)
        case.assertEqual("after", rows[at], "\n".join(rows))
        case.assertEqual(above(), rows[at - 1], "\n".join(rows))
    return check


def last_line_of_the_first_page():
    return help_entries(tool().command)[22].rstrip()


def help_run():
    return tool().command + ["/?"]


def probe_run():
    return tool().command + ["127.0.0.1", str(ARGS.service_port)]


def run_command(row):
    return row["command"]()


# One table: each run goes through its steps and is then checked. A relay (link) that answers
# late or never, or the stop, catches the tool with an answer owed; resizing at a prompt and
# then acting on the terminal at once makes the answer still be on its way when needed.
DELAY_400 = ["--delay", "400"]
LATE_3000 = ["--late", "3000"]
# At the end screen the window grows under the fill's last column: where the row's text now
# ends only the terminal knows, so Space, which clears the screen, asks where the cursor is.
ASKED = [first_page, press("NPage"), end_marker, grow, press("Space")]
CASES = [
    dict(name="a program that asks and ends at once, 400 ms each way", link=DELAY_400,
         command=lambda: ["sh", "-c", "printf '\\033[6n'"], steps=[started],
         expect=answer_left),
    dict(name="Ctrl-C soon after the start, 400 ms each way", link=DELAY_400,
         command=help_run, steps=[started, press("C-c")], expect=nothing_left(130)),
    dict(name="Ctrl-Z soon after the start, 400 ms each way", link=DELAY_400,
         command=help_run, steps=[started, press("C-z")], expect=nothing_left(148)),
    dict(name="Esc at the first page, answers 3 s late", link=LATE_3000, command=help_run,
         steps=[first_page, press("Escape")], expect=nothing_left(0, queries=0)),
    dict(name="SIGTERM at the first page, answers 3 s late", link=LATE_3000, command=help_run,
         steps=[first_page, deliver(signal.SIGTERM)],
         expect=nothing_left(128 + signal.SIGTERM)),
    dict(name="Esc at once, never answers", link=["--mute"], command=help_run,
         steps=[first_page, press("Escape")], expect=nothing_left(0, queries=0)),
    # Right after a resize nothing is asked: Esc, Ctrl-C, Ctrl-\, Ctrl-Z and the signals work
    # from where the cursor is, so they neither wait for an answer nor leave one.
    dict(name="Esc right after a resize, 400 ms each way", link=DELAY_400, command=help_run,
         steps=[first_page, grow, press("Escape")], expect=nothing_left(0, queries=0)),
    dict(name="Ctrl-C right after a resize, 400 ms each way", link=DELAY_400, command=help_run,
         steps=[first_page, grow, press("C-c")], expect=nothing_left(130, queries=0)),
    dict(name="Ctrl-\\ right after a resize, 400 ms each way", link=DELAY_400,
         command=help_run, steps=[first_page, grow, press("C-\\")],
         expect=nothing_left(128 + signal.SIGQUIT, queries=0)),
    dict(name="Ctrl-Z right after a resize, 400 ms each way", link=DELAY_400, command=help_run,
         steps=[first_page, grow, press("C-z")], expect=nothing_left(148, queries=0)),
    dict(name="SIGTERM right after a resize, answers 3 s late", link=LATE_3000,
         command=help_run, steps=[first_page, grow, deliver(signal.SIGTERM)],
         expect=nothing_left(128 + signal.SIGTERM, queries=0)),
    dict(name="SIGHUP right after a resize, answers 3 s late", link=LATE_3000,
         command=help_run, steps=[first_page, grow, deliver(signal.SIGHUP)],
         expect=nothing_left(128 + signal.SIGHUP, queries=0)),
    # Keys typed straight after the key that ends the tool are the shell's.
    dict(name="keys typed after Ctrl-C right after a resize, 250 ms each way",
         link=["--delay", "250"], command=help_run,
         steps=[first_page, grow, press("C-c"), type_line("echo TYPED-AHEAD")],
         expect=typed_ahead_left(130)),
    dict(name="keys typed after Esc right after a resize, 250 ms each way",
         link=["--delay", "250"], command=help_run,
         steps=[first_page, grow, press("Escape"), prompt_gone, type_line("echo TYPED-AHEAD")],
         expect=typed_ahead_left(0)),
    # A key that needs the cursor after a resize asks: at the end screen the window was resized
    # under the fill's last column, so Space, which clears the screen, asks once. The answer is
    # then taken in on every way out, however late within the wait of the hand-back, and an
    # answer that comes in two pieces is no Esc key.
    dict(name="Ctrl-C with the answer to Space at the end screen on its way, 400 ms each way",
         link=DELAY_400, command=help_run, steps=ASKED + [query_out, press("C-c")],
         expect=nothing_left(130, queries=1)),
    dict(name="SIGTERM with the answer to Space at the end screen on its way, 400 ms each way",
         link=DELAY_400, command=help_run, steps=ASKED + [query_out, deliver(signal.SIGTERM)],
         expect=nothing_left(128 + signal.SIGTERM, queries=1)),
    dict(name="Esc after the answer to Space at the end screen came 3 s late", link=LATE_3000,
         command=help_run, steps=ASKED + [first_page, press("Escape")],
         expect=nothing_left(0, queries=1)),
    dict(name="Esc after the answer to Space at the end screen, over a 1000 ms link",
         link=["--delay", "1000"], command=help_run,
         steps=ASKED + [first_page, press("Escape")], expect=nothing_left(0, queries=1)),
    dict(name="the answer to Space at the end screen in two pieces 100 ms apart",
         link=["--split-reports", "100"], command=help_run,
         steps=ASKED + [first_page, press("Escape")], expect=nothing_left(0, queries=1)),
    # A terminal that let one question go unanswered is not asked again.
    dict(name="a terminal that never answers: Space at the end screen after a resize, twice",
         link=["--mute"], command=help_run,
         steps=ASKED + [first_page, press("NPage"), end_marker, grow_more, press("Space"),
                        first_page, press("Escape")],
         expect=asked_at_most(0, 1)),
    dict(name="Space after a resize at a prompt, 100 ms each way", link=["--delay", "100"],
         command=help_run, steps=[first_page, grow, press("Space"), prompt_after_entry(27)],
         expect=screen_of_a_direct_run, read_next=False),
    dict(name="Space after a resize at a prompt, 250 ms each way", link=["--delay", "250"],
         command=help_run, steps=[first_page, grow, press("Space"), prompt_after_entry(27)],
         expect=screen_of_a_direct_run, read_next=False),
    dict(name="Space after a change of width alone at a prompt", link=None, command=help_run,
         steps=[first_page, widen, press("Space"), end_marker],
         expect=the_help_down_to_the_marker, read_next=False),
    dict(name="Space after fg at a prompt, 100 ms each way", link=["--delay", "100"],
         command=help_run, resume=True,
         steps=[first_page, press("C-z"), resumed, press("Space"), end_marker],
         expect=screen_of_a_direct_run, read_next=False),
    dict(name="the prompt after Esc closes the help", link=None, command=help_run,
         steps=[first_page, press("Escape")], expect=prompt_after(last_line_of_the_first_page),
         read_next=False),
    dict(name="the prompt after a probe", link=None, command=probe_run, steps=[],
         expect=prompt_after(lambda: "SUCCESS"), read_next=False),
]


class Conventions(TmuxCase):
    label = "conventions"

    def setUp(self):
        super().setUp()
        self.panes = []
        self.addCleanup(self.close_panes)
        # A session that outlives the runs, so that the server does not end between two.
        self.tmux.open("keeper", "exec sleep 3600", {})

    def close_panes(self):
        while self.panes:
            self.panes.pop().close()

    def test_hand_back_and_screens(self):
        for index, row in enumerate(CASES):
            with self.subTest(row["name"]):
                with Service.on("127.0.0.1", close_at_once) as service:
                    ARGS.service_port = service.port
                    run = Run(self, "run-%d" % index, row["link"], run_command(row),
                              resume=row.get("resume", False),
                              read_next=row.get("read_next", True))
                    for step in row["steps"]:
                        step(run)
                    row["expect"](self, run, row)
                self.close_panes()

    def bytes_and_screen(self, command, keys):
        """Runs command behind a relay without delay, which records every byte it writes, and
        presses keys at the first page and the end screen. Returns (the bytes, the first page)."""
        run = Run(self, "run-%d" % len(self.panes), ["--delay", "0"], command, read_next=False)
        page = run.wait_screen(has(PROMPT), "the first page")
        for key, then in keys:
            run.send(key)
            run.wait_screen(has(then), then)
        run.send("Escape")
        self.assertEqual(0, run.status())
        written = b"".join(bytes.fromhex(line.split()[2]) for line in run.relay_log().splitlines()
                           if line.split()[1:2] == ["out"])
        # The script's own end mark passes the relay too; it is no byte of the tool's.
        return written.replace(b"\x1b]7;%s\x07" % run.pane.end_mark.encode(), b""), page

    def test_a_dumb_terminal_gets_no_escape_sequence(self):
        # TERM=dumb, and no TERM at all, as for other terminal programs. The help stays readable
        # (each page's lines follow the last one's prompt) and Esc closes it.
        for name, environment in [("TERM=dumb", ["TERM=dumb"]), ("no TERM", ["-u", "TERM"])]:
            with self.subTest(name):
                written, page = self.bytes_and_screen(["env"] + environment + help_run(),
                                                      [("Space", MARKER)])
                self.assertEqual(0, written.count(b"\x1b"), "escape sequences sent")
                self.assertIn(b"Tarnwick TCP Probe", written)
                self.assertIn(b" Errorlevel Returns", written)
                self.assertTrue(has(PROMPT)(text_rows(page)))

    def test_no_color_keeps_moves_clears_and_the_title(self):
        for name, value, plain in [("NO_COLOR=1", "1", True), ("NO_COLOR empty", "", False)]:
            with self.subTest(name):
                written, page = self.bytes_and_screen(
                    ["env", "NO_COLOR=" + value] + help_run(), [("NPage", MARKER)])
                header = {(cell[1], cell[2]) for cell in page[0][:79]}
                if plain:
                    self.assertEqual([], re.findall(rb"\x1b\[[0-9;]*m", written)[:3])
                    self.assertEqual({(None, None)}, header)
                else:
                    self.assertRegex(written, rb"\x1b\[0;97;44m")
                    self.assertEqual({(BRIGHT_WHITE, BLUE)}, header)
                for sequence in [b"\x1b[H\x1b[2J", b"\x1b]2;Unknown\x07", b"\x1b[22;2t"]:
                    self.assertIn(sequence, written)


    def greeting_run(self, greeting, command_before, arguments):
        """The tool in a pane of its own showing what a loopback service greets it with; returns
        the screen once the greeting's end shows."""
        with Service.on("127.0.0.1", greet_after_shutdown(greeting)) as service:
            run = Run(self, "run-%d" % len(self.panes), None,
                      command_before + tool().command + ["127.0.0.1", str(service.port), "/E"] +
                      arguments, read_next=False)
            return text_rows(run.wait_screen(has("-END"), "the greeting"))

    def test_text_outside_utf8_shows_one_glyph_a_byte(self):
        # UTF-8 text is shown as it is, with a locale or without one; each byte outside UTF-8
        # (Latin-1 text, a lone C1 byte, a character cut short) shows as code page 437's glyph.
        # A file gets the very bytes, line feeds as CR LF.
        greeting = ("Gr\u00fc\u00dfe \u65e5\u672c\u8a9e \u4e2d\u6587\r\n".encode() +
                    "caf\u00e9 na\u00efve\r\n".encode("latin-1") + b"lone \x85 \xc2 -END")
        shown = ["Gr\u00fc\u00dfe \u65e5\u672c\u8a9e \u4e2d\u6587",
                 "caf\u0398 na\u2229ve", "lone \u00e0 \u252c -END"]
        locales = [("no locale", ["env", "-u", "LANG", "-u", "LC_ALL", "-u", "LC_CTYPE"]),
                   ("a UTF-8 locale", ["env", "-u", "LC_ALL", "-u", "LC_CTYPE", "LANG=C.UTF-8"])]
        for name, environment in locales:
            with self.subTest(name):
                rows = self.greeting_run(greeting, environment, ["/NB"])
                self.assertEqual(shown, rows[:3], "\n".join(rows))
        with self.subTest("a file"), Service.on("127.0.0.1", greet_after_shutdown(greeting)) as service:
            output = subprocess.run(tool().command + ["127.0.0.1", str(service.port), "/E", "/NB"],
                                    stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                    timeout=60).stdout
            self.assertEqual(greeting.replace(b"\n", b"\r\n"), output)

    def gnu_screen(self):
        """The command that runs a command in a GNU screen session of its own, which ends with
        the test; skips where screen is not installed."""
        if shutil.which("screen") is None:
            self.skipTest("GNU screen is not installed")
        rc = os.path.join(self.directory, "screenrc")
        with open(rc, "w") as out:
            # The window stays after the tool (zombie); the session ends when its pane does,
            # rather than detach and outlive the test (autodetach off).
            out.write("startup_message off\nzombie kr\nautodetach off\n")
        session = "tarnwick-%s" % os.path.basename(self.directory)
        self.addCleanup(subprocess.run, ["screen", "-S", session, "-X", "quit"],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return ["screen", "-S", session, "-c", rc]

    def test_backspaces_stay_on_their_row(self):
        # A service's backspaces past the start of its line act on nothing; in GNU screen, a
        # backspace at the first column would go on to the end of the row above.
        greeting = b"line one\r\nline two\r\n" + b"\b" * 320 + b"HACKED-LINE -END"
        for name in ["tmux", "GNU screen in tmux"]:
            with self.subTest(name):
                around = self.gnu_screen() if name != "tmux" else []
                rows = self.greeting_run(greeting, around, [])
                self.assertTrue(rows[0].startswith(" Tarnwick v"), "\n".join(rows))
                at = rows.index("line two")
                self.assertEqual(["line one", "line two", "HACKED-LINE -END"],
                                 rows[at - 1:at + 2], "\n".join(rows))

    def test_no_title_outlives_the_help_in_gnu_screen(self):
        # GNU screen passes a title on to the terminal around it but ignores the title push and
        # pop, so the help's "Unknown" would stay after the tool. The shell sets a title of its
        # own after the tool: every title before it is in the pane's list once it is.
        after = "after-%s" % os.path.basename(self.directory)
        script = '%s; printf "\\033]2;%s\\007"; exec sleep 3600' % (
            " ".join(shlex.quote(part) for part in help_run()), after)
        run = Run(self, "run-title", None, self.gnu_screen() + ["sh", "-c", script],
                  read_next=False)
        run.wait_screen(has(PROMPT), "the first page")
        run.send("Escape")
        titles = wait_for(lambda: "the shell's title after the tool; so far: %r"
                          % run.pane.titles(),
                          lambda: after in run.pane.titles() and run.pane.titles())
        self.assertNotIn("Unknown", titles)


SUITES = {"tmux": [Conventions]}


if __name__ == "__main__":
    sys.exit(suite_runner.main(SUITES, __doc__))
