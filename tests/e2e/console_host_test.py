#!/usr/bin/env python3
"""The POSIX console layer as a console host, end to end in tmux with the real tool.

    console_host_test.py --suite tmux --tool build/native/tarnwick

Links: the help behind a relay that holds every byte back 100 ms each way (as ssh to a far
server does) and behind one that never answers the cursor query gives the very screens, cell
for cell with colours, of a direct run: the first page, the listing after Space (which erases the
prompt row), the end screen; and the banner. A service's terminal controls under /E act on
nothing: title, paste buffers, cursor, screen mode, mouse and the shell's next input are as they
were. A cursor report that comes late is not left for the shell. Ctrl-Z at the pager hands the
terminal back to the shell, and after fg the pager has its raw keyboard and a right screen again.

Waits are hang guards with generous deadlines, never timings under test. Exits with 77 (skipped)
where tmux is missing.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from help_text import MARKER, PROMPT  # noqa: E402
from loopback import Service, greet_after_shutdown  # noqa: E402
from suite_runner import missing_requirement, run_cases, skipped, suite_parser  # noqa: E402
from tmux_pane import PANE_SCRIPT, Pane, TmuxCase, text_rows  # noqa: E402

RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "delay_relay.py")
UTF8 = {"LANG": "C.UTF-8"}
ARGS = None

LINKS = [("direct", []),
         ("100 ms each way", [sys.executable, RELAY, "--delay", "100", "--"]),
         ("a terminal that never answers", [sys.executable, RELAY, "--mute", "--"])]

# After the command under test, what the shell would read next: the input left in the terminal's
# queue, gathered for half a second in raw mode.
NEXT_INPUT = """import os, select, sys, termios, tty
tty.setraw(0)
data = b""
while select.select([0], [], [], 0.5)[0]:
    data += os.read(0, 4096)
open("next.tmp", "w").write(data.hex())
os.rename("next.tmp", "next")
"""
SCRIPT_WITH_NEXT_INPUT = PANE_SCRIPT.replace(
    "exec sleep 3600", "%s -c '%s'\nexec sleep 3600" % (sys.executable, NEXT_INPUT))


def has(text):
    return lambda rows: any(text in row for row in rows)


class ConsoleHost(TmuxCase):
    label = "host"

    def pane(self, command, script=PANE_SCRIPT, environment=None):
        pane = Pane(self.tmux, self.directory, command, environment, script)
        self.addCleanup(pane.close)
        return pane

    def help_screens(self, link):
        """The screens of one walk through the help: the first page; Space, which erases the
        prompt and lists on to the end; Home, back to the first page; PgDn to the end screen."""
        pane = self.pane(link + [ARGS.tool, "/?"])
        screens = [pane.wait_screen(has(PROMPT), "the first page")]
        for key, text, what in [("Space", MARKER, "the listing after Space"),
                                ("Home", PROMPT, "the first page again"),
                                ("NPage", MARKER, "the end screen")]:
            pane.tmux.send(pane.name, key)
            shown = text_rows(screens[-1])
            screens.append(pane.wait_screen(lambda rows: rows != shown and has(text)(rows), what))
        pane.tmux.send(pane.name, "Escape")
        self.assertEqual(0, pane.wait_status())
        self.assertTrue(pane.modes_kept())
        return screens

    def test_help_screens_are_those_of_a_direct_run(self):
        expected = None
        for name, link in LINKS:
            with self.subTest(link=name):
                screens = self.help_screens(link)
                if expected is None:
                    expected = screens
                for what, got, want in zip(["first page", "after Space", "after Home", "end"],
                                           screens, expected):
                    self.assertEqual(want, got, "%s differs:\n%s" % (what,
                                                                     "\n".join(text_rows(got))))

    def test_banner_is_that_of_a_direct_run(self):
        expected = None
        for name, link in LINKS:
            with self.subTest(link=name):
                pane = self.pane(link + [ARGS.tool])
                self.assertEqual(2, pane.wait_status())
                screen = pane.wait_screen(has("after"), "the shell's word after the tool")
                if expected is None:
                    expected = screen
                self.assertEqual(expected, screen)

    def test_a_services_controls_act_on_nothing(self):
        greeting = (b"hello\x1b]2;PWNED-TITLE\x07\x1b]52;c;cHduZWQ=\x07\x1b[?25l\x1b[?1049h"
                    b"\x1b[?1000h\x1b[6n\x1b[c\x9b6n\xc2\x9bc")
        with Service.on("127.0.0.1", greet_after_shutdown(greeting)) as service:
            pane = self.pane([ARGS.tool, "127.0.0.1", str(service.port), "/E", "/NB"],
                             SCRIPT_WITH_NEXT_INPUT, UTF8)
            self.assertEqual(0, pane.wait_status())
        pane.wait_screen(has("after"), "the shell's word after the tool")
        self.assertEqual("", pane.wait_file("next"), "input left for the shell")
        flags = self.tmux.command("display-message", "-p", "-t", pane.name,
                                  "#{pane_title}|#{cursor_flag}|#{alternate_on}|"
                                  "#{mouse_any_flag}").strip()
        self.assertNotIn("PWNED", flags)
        self.assertEqual(["1", "0", "0"], flags.split("|")[1:])
        self.assertEqual("", self.tmux.command("list-buffers"))
        shown = text_rows(pane.screen())[0]
        self.assertTrue(shown.startswith("hello\u2190]2;PWNED-TITLE\u2190]52;c;"), shown)

    def test_a_late_cursor_report_is_not_left_for_the_shell(self):
        # The answer to the one query comes 400 ms after it was asked, long after the wait for it,
        # and Esc ends the help before it is in.
        inner = "%s /?; %s -c '%s'" % (ARGS.tool, sys.executable, NEXT_INPUT)
        pane = self.pane([sys.executable, RELAY, "--late", "400", "--", "sh", "-c", inner])
        pane.wait_screen(has(PROMPT), "the first page")
        pane.tmux.send(pane.name, "Escape")
        self.assertEqual(0, pane.wait_status())
        self.assertEqual("", pane.wait_file("next"), "input left for the shell")

    def test_stop_and_continue_at_the_pager(self):
        direct = self.pane([ARGS.tool, "/?"])
        direct.wait_screen(has(PROMPT), "the first page")
        direct.tmux.send(direct.name, "NPage")
        expected = direct.wait_screen(has(MARKER), "the end screen")

        shell = self.pane(["bash", "--norc", "--noprofile", "-i"])
        self.type(shell, "%s /?" % ARGS.tool)
        shell.wait_screen(has(PROMPT), "the first page")
        shell.tmux.send(shell.name, "C-z")
        shell.wait_screen(has("Stopped"), "the shell's word on the stopped job")
        self.type(shell, "fg")
        shell.tmux.send(shell.name, "NPage")
        screen = shell.wait_screen(has(MARKER), "the end screen after fg and PgDn")
        self.assertEqual(expected, screen, "\n".join(text_rows(screen)))
        shell.tmux.send(shell.name, "Escape")
        shell.wait_screen(lambda rows: not has(MARKER)(rows) and "bash" in "".join(rows),
                          "the shell's prompt after the help")

    def type(self, pane, line):
        self.tmux.command("send-keys", "-t", pane.name, "-l", line)
        self.tmux.send(pane.name, "Enter")


SUITES = {"tmux": [ConsoleHost]}


def main():
    global ARGS
    parser = suite_parser(SUITES, description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True, help="the native tarnwick")
    ARGS, rest = parser.parse_known_args()
    reason = missing_requirement(tmux=True)
    if reason:
        return skipped(reason)
    ARGS.tool = os.path.abspath(ARGS.tool)
    return run_cases(SUITES[ARGS.suite], rest)


if __name__ == "__main__":
    sys.exit(main())
