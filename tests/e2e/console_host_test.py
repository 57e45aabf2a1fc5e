#!/usr/bin/env python3
"""The POSIX console layer as a console host, end to end in tmux with the real tool.

    console_host_test.py --suite tmux --tool build/native/tarnwick

Links: the help behind a relay that passes everything on, one that holds every byte back 100 ms
each way (as ssh to a far server does), and terminals that never answer the cursor query (the
query lost on its way out, the answer lost on its way in) gives the very screens, cell for cell
with colours, of a direct run: the first page, the listing after Space (which erases the prompt
row), the first page again, the end screen and the screen after Esc; the cursor is asked for
once at most. The banner likewise. A service's terminal controls under /E act on nothing: title, paste buffers, cursor,
screen mode, mouse and the shell's next input are as they were. A cursor report that comes late
is not left for the shell, and a terminal that missed an answer is not waited for at the end.
Ctrl-Z at the pager hands the terminal back to the shell, and after fg the pager has its raw
keyboard and a right screen again, its prompt drawn again below the shell's lines; after bg the
terminal keeps the shell's modes. A job in the background stops until fg. Keys typed tens of
milliseconds after Esc reach the shell. The rows for the last two run in tmux and in GNU screen
(in a tmux pane).

Waits are hang guards with generous deadlines, never timings under test. Exits with 77 (skipped)
where tmux is missing.
"""

import itertools
import os
import re
import shlex
import shutil
import signal
import sys
import termios

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from help_text import MARKER, PROMPT  # noqa: E402
from console_explorer import input_queued, tty_of  # noqa: E402
from keys_test import process_of  # noqa: E402
from loopback import Service, greet_after_shutdown  # noqa: E402
from probe_tool import tool  # noqa: E402
from suite_runner import main  # noqa: E402
from tmux_pane import (READ_NEXT_INPUT, TmuxCase, resize_window, show, text_rows,  # noqa: E402
                       wait_for)

RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness", "delay_relay.py")
UTF8 = {"LANG": "C.UTF-8"}


def multiplexers(directory):
    """(name, the words that run a command in it): tmux itself, and GNU screen where installed,
    run in the pane as the terminal of what follows (STY unset: it is no window of an outer
    screen). GNU screen holds an ESC for its maptimeout (300 ms) to see whether a key's sequence
    follows, and then passes the ESC and the next key on together, which no program can tell
    from Alt and that key: the suite's screen waits 10 ms, as a user sets it for Esc to work."""
    found = [("tmux", [])]
    if shutil.which("screen"):
        config = os.path.join(directory, "screenrc")
        with open(config, "w") as out:
            # autodetach off: screen ends with its pane rather than detach and outlive the test.
            out.write("maptimeout 10\nautodetach off\n")
        found.append(("GNU screen", ["env", "-u", "STY", "screen", "-c", config]))
    return found


# What the pane runs after the help: the shell reads a line and shows what it got.
READ_A_LINE = '"$@" /?; read -r line; echo "GOT=[$line]"'
# A cursor report as the relay's log shows it, in hex: ESC [ digits ; digits R.
ANSWER = re.compile(r"1b5b(3[0-9])+3b(3[0-9])+52")

# The links between the tool and the terminal: (name, the relay's options, None for a direct
# run). Each relayed run must show a direct run's screens. The panes are 80x24, the size a
# terminal that knows no size is taken to be.
LINKS = [("direct", None),
         ("relayed", []),
         ("100 ms each way", ["--delay", "100"]),
         ("a terminal that never answers: the query is lost", ["--mute"]),
         ("a terminal that never answers: the answer is lost", ["--drop-reports"]),
         ("a terminal that knows no size and never answers", ["--mute", "--no-size"])]
ROWS = 24

def has(text):
    return lambda rows: any(text in row for row in rows)


def shell_last(rows):
    """Whether the last row with text on it is the interactive shell's prompt."""
    shown = [row for row in rows if row.strip()]
    return bool(shown) and shown[-1].startswith("bash")


def word_after(rows):
    """Whether the word the pane prints after the command is on the screen (it may wrap at the
    window's edge)."""
    return "after" in "".join(rows)


def state(pid):
    """The state letter of process pid (S asleep, T stopped, ...), or None once it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            text = stat.read()
    except OSError:
        return None
    return text[text.rindex(")") + 2]


def reads_of(pid):
    """The read calls the process has made (/proc/PID/io), or None once it has ended."""
    try:
        with open("/proc/%d/io" % pid) as io:
            return next(int(line.split()[1]) for line in io if line.startswith("syscr:"))
    except (OSError, StopIteration):
        return None


def terminal_modes(tty):
    """The modes of the terminal device tty, as termios gives them."""
    fd = os.open(tty, os.O_RDONLY | os.O_NOCTTY)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


class ConsoleHost(TmuxCase):
    label = "host"

    def linked(self, relay, command):
        """A pane running command, behind the relay with these options unless relay is None; the
        relay's log is the file "relay.log" in the pane's directory."""
        if relay is not None:
            command = [sys.executable, RELAY] + relay + ["--log", "relay.log", "--"] + command
        return self.open_pane(command, rows=ROWS)

    def queries(self, pane):
        """The cursor queries the tool sent, as the relay's log counts them at its end."""
        last = pane.wait_file("relay.log").splitlines()[-1].split()
        self.assertEqual(["exit", "queries"], last[1::2][:2], last)
        return int(last[4])

    def help_screens(self, relay):
        """The screens of one walk through the help: the first page; Space, which erases the
        prompt and lists on to the end; Home, back to the first page; PgDn to the end screen;
        Esc, which ends the help."""
        pane = self.linked(relay, tool().command + ["/?"])
        screens = [pane.wait_screen(has(PROMPT), "the first page")]
        for key, text, what in [("Space", MARKER, "the listing after Space"),
                                ("Home", PROMPT, "the first page again"),
                                ("NPage", MARKER, "the end screen")]:
            pane.send(key)
            screens.append(pane.wait_screen(has(text), what, previous=screens[-1]))
        pane.send("Escape")
        self.assertEqual(0, pane.wait_status())
        self.assertTrue(pane.modes_kept(), "terminal modes changed")
        screens.append(pane.wait_screen(word_after, "the shell's word after the help"))
        if relay is not None:
            self.assertLessEqual(self.queries(pane), 1, "cursor queries")
        return screens

    def test_help_screens_are_those_of_a_direct_run(self):
        direct = None
        for name, relay in LINKS:
            with self.subTest(link=name):
                screens = self.help_screens(relay)
                direct = direct or screens
                for what, got, want in zip(["first page", "after Space", "after Home", "end",
                                            "after Esc"], screens, direct):
                    self.assertEqual(want, got, "%s differs:\n%s\nwhere a direct run shows\n%s"
                                     % (what, show(got), show(want)))

    def test_banner_is_that_of_a_direct_run(self):
        expected = None
        for name, relay in LINKS:
            with self.subTest(link=name):
                pane = self.linked(relay, tool().command)
                self.assertEqual(2, pane.wait_status())
                screen = pane.wait_screen(word_after, "the shell's word after the tool")
                if expected is None:
                    expected = screen
                self.assertEqual(expected, screen, show(screen))

    def test_a_services_controls_act_on_nothing(self):
        greeting = (b"hello\x1b]2;PWNED-TITLE\x07\x1b]52;c;cHduZWQ=\x07\x1b[?25l\x1b[?1049h"
                    b"\x1b[?1000h\x1b[6n\x1b[c\x9b6n\xc2\x9bc")
        with Service.on("127.0.0.1", greet_after_shutdown(greeting)) as service:
            pane = self.open_pane(tool().command + ["127.0.0.1", service.port, "/E", "/NB"],
                                  UTF8, after=READ_NEXT_INPUT)
            self.assertEqual(0, pane.wait_status())
        pane.wait_screen(word_after, "the shell's word after the tool")
        self.assertEqual(b"", pane.next_input(), "input left for the shell")
        flags = self.tmux.command("display-message", "-p", "-t", pane.name,
                                  "#{pane_title}|#{cursor_flag}|#{alternate_on}|"
                                  "#{mouse_any_flag}").strip()
        self.assertNotIn("PWNED", flags)
        self.assertEqual(["1", "0", "0"], flags.split("|")[1:])
        self.assertEqual("", self.tmux.command("list-buffers"))
        shown = text_rows(pane.screen())[0]
        self.assertTrue(shown.startswith("hello\u2190]2;PWNED-TITLE\u2190]52;c;"), shown)

    def asked_after_resize(self, relay, inner):
        """A pane running the help under `sh -c inner` behind the relay with these options, taken
        to the end screen, resized and given Space, which asks for the cursor, then back at the
        first page once the answer came or its wait ran out."""
        pane = self.open_pane([sys.executable, RELAY] + relay + ["--log", "relay.log", "--",
                                                                 "sh", "-c", inner, "sh"]
                              + tool().command)
        first = pane.wait_screen(has(PROMPT), "the first page")
        pane.send("NPage")
        pane.wait_screen(has(MARKER), "the end screen")
        resize_window(self.tmux, pane, 30, 90)
        pane.send("Space")
        pane.wait_screen(has(PROMPT), "the first page again", previous=first)
        return pane

    def escape_then_hello(self, pane, gap, ends=True):
        """Esc, then `hello` and Enter gap seconds after the tool has read the Esc, in one tmux
        command so that the gap is the pause in it alone; the shell's read (READ_A_LINE) must get
        the whole line. The gap counts from the tool's read: a busy machine that holds the tool,
        or GNU screen, past the gap would hand it the Esc and the line in one read, as Alt and a
        key, which no program can tell apart."""
        name = os.path.basename(tool().command[0])
        pid = wait_for(lambda: "the tool's process", lambda: process_of(pane, name),
                       pane.deadline)
        reads = reads_of(pid)
        pane.send("Escape")
        wait_for(lambda: "the tool to read the Esc", lambda: reads_of(pid) != reads,
                 pane.deadline)
        self.tmux.command("run-shell", "sleep %s" % gap, ";", "send-keys", "-t", pane.name, "-l",
                          "hello", ";", "send-keys", "-t", pane.name, "Enter")
        rows = pane.wait_screen(has("GOT=["), "the shell's read")
        self.assertIn("GOT=[hello]", "".join(text_rows(rows)), show(rows))
        if ends:
            self.assertEqual(0, pane.wait_status())

    def test_a_late_cursor_report_is_not_left_for_the_shell(self):
        # At the end screen the window grows under the fill's last column, so Space, which
        # clears the screen, asks where the cursor is. The answer comes 3 s late, after the wait
        # for it has run out and the first page is shown; the tool still takes it for an
        # answer, not for keys, and Esc then ends the help with nothing left for the shell.
        pane = self.asked_after_resize(["--late", "3000"], '"$@" /?; ' + READ_NEXT_INPUT)
        wait_for(lambda: "the late answer to reach the tool: %s" % pane.read("relay.log"),
                 lambda: any(line.split()[1:2] == ["in"] and ANSWER.search(line.split()[2])
                             for line in pane.read("relay.log").splitlines()
                             if len(line.split()) == 3), pane.deadline)
        pane.send("Escape")
        self.assertEqual(b"", pane.next_input(), "input left for the shell")
        self.assertEqual(0, pane.wait_status())
        self.assertEqual(1, self.queries(pane), "cursor queries")

    def test_a_terminal_that_missed_an_answer_is_not_waited_for_at_the_end(self):
        # A terminal that never answers: Space at the end screen after a resize asks, waits
        # its while and goes on without the answer. Esc then ends the help at once, waiting for
        # no answer from that terminal, and what is typed right after reaches the shell whole.
        pane = self.asked_after_resize(["--mute"], READ_A_LINE)
        self.escape_then_hello(pane, 0.3)
        self.assertEqual(1, self.queries(pane), "cursor queries")

    def test_keys_typed_after_esc_reach_the_shell(self):
        # A fast typist's next key comes tens of milliseconds after Esc. The tool reads the Esc
        # as it comes and nothing after it, so the shell's read gets the whole line, at the
        # prompt (which waits in pauses) and at the end screen (which waits for a key). The gap
        # is the typist's, not a wait for the tool: it comes between the keys, in tmux itself.
        # Under GNU screen the shell stays, so that screen keeps showing what it got.
        for terminal, wrapper in multiplexers(self.directory):
            inner = READ_A_LINE + ("; exec sleep 3600" if wrapper else "")
            for where, keys in [("at the prompt", []), ("at the end screen", ["NPage"])]:
                for gap in (0.03, 0.06):
                    with self.subTest(terminal=terminal, where=where, gap=gap):
                        pane = self.open_pane(wrapper + ["sh", "-c", inner, "sh"]
                                              + tool().command)
                        pane.wait_screen(has(PROMPT), "the first page")
                        for key in keys:
                            pane.send(key)
                            pane.wait_screen(has(MARKER), "the end screen")
                        self.escape_then_hello(pane, gap, ends=not wrapper)
                        pane.close()

    def test_a_line_typed_while_the_tool_ends_keeps_its_enter(self):
        # Keys typed after the tool's last read but before it has handed the terminal back wait
        # in the terminal's queue for whoever reads next, with the tool's modes applied as they
        # came. Their Enter must still end a line there: a shell without line editing (sh, a
        # script's read) reads the terminal's lines, and an Enter queued as a bare CR joins the
        # line to the next one. The tool is stopped at its prompt, so that the line is queued
        # while its modes are in force; SIGTERM then ends it, as a kill from elsewhere does.
        pane = self.open_pane(["sh", "-c", READ_A_LINE, "sh"] + tool().command)
        pane.wait_screen(has(PROMPT), "the first page")
        pid = wait_for(lambda: "the tool's process",
                       lambda: process_of(pane, os.path.basename(tool().command[0])),
                       pane.deadline)
        tty = tty_of(pid)
        os.kill(pid, signal.SIGSTOP)
        wait_for(lambda: "the tool to stop", lambda: state(pid) == "T", pane.deadline)
        pane.type("hello")
        wait_for(lambda: "the line in the terminal's queue", lambda: input_queued(tty) == 6,
                 pane.deadline)
        os.kill(pid, signal.SIGTERM)
        os.kill(pid, signal.SIGCONT)
        rows = pane.wait_screen(has("GOT=["), "the shell's read")
        self.assertIn("GOT=[hello]", "".join(text_rows(rows)), show(rows))

    def test_stop_and_continue_at_the_pager(self):
        # From an interactive shell, the tool started by it, under `sh -c`, and under a script:
        # then the shell may take the terminal back before the tool's own stop handler runs.
        # Each stop is continued with fg and a key, which the tool must take at once, three
        # times over; the last screen is a direct run's.
        direct = self.open_pane(tool().command + ["/?"])
        direct.wait_screen(has(PROMPT), "the first page")
        direct.send("NPage")
        expected = direct.wait_screen(has(MARKER), "the end screen")

        command = " ".join(shlex.quote(word) for word in tool().command + ["/?"])
        script = os.path.join(self.directory, "help.sh")
        with open(script, "w") as out:
            out.write("%s\necho rc=$?\n" % command)
        starts = [("started by the shell", command, None),
                  ("under sh -c", "sh -c %s" % shlex.quote(command + "; echo rc=$?"), "rc=0"),
                  ("under a script", "sh %s" % shlex.quote(script), "rc=0")]
        for name, line, after in starts:
            with self.subTest(name):
                shell = self.open_pane(["bash", "--norc", "--noprofile", "-i"])
                shell.type(line)
                shell.wait_screen(has(PROMPT), "the first page")
                for key, anchor in [("NPage", MARKER), ("Home", PROMPT), ("NPage", MARKER)]:
                    shell.send("C-z")
                    shell.wait_screen(has("Stopped"), "the shell's word on the stopped job")
                    shell.type("fg")
                    shell.send(key)
                    screen = shell.wait_screen(lambda rows: has(anchor)(rows) and
                                               not has("Stopped")(rows),
                                               "the help going on after fg and %s" % key)
                self.assertEqual(expected, screen, show(screen))
                shell.send("Escape")
                shell.wait_screen(lambda rows: not has(MARKER)(rows) and
                                  "bash" in "".join(rows) and has(after or "bash")(rows),
                                  "the shell's prompt after the help")

    def test_bg_leaves_the_terminal_to_the_shell(self):
        # Ctrl-Z at the first page, then bg: the tool takes its continue in the background,
        # where the terminal is the shell's, and stops again before it reads a key. Once the
        # shell has seen that stop, the terminal's modes are those the shell had before the
        # tool. (Without line editing the shell sets no modes of its own, which would hide what
        # the tool did.)
        shell = self.open_pane(["bash", "--norc", "--noprofile", "--noediting", "-i"])
        tty = self.tmux.command("display-message", "-p", "-t", shell.name,
                                "#{pane_tty}").strip()
        shell.wait_screen(has("bash"), "the shell's prompt")
        before = terminal_modes(tty)
        shell.type("sh -c 'echo $$ > pid.tmp && mv pid.tmp tool-pid && exec \"$@\"' sh " +
                   " ".join(shlex.quote(word) for word in tool().command + ["/?"]))
        shell.wait_screen(has(PROMPT), "the first page")
        pid = int(shell.wait_file("tool-pid"))
        shell.send("C-z")
        shell.wait_screen(has("Stopped"), "the shell's word on the stopped job")
        shell.type("bg")
        # The shell learns of the new stop when it comes: its `jobs -s` is asked until then.
        shell.type("until jobs -s > stopped && [ -s stopped ]; do sleep 0.1; done; "
                   "echo STOPPED-$((6*7))")
        shell.wait_screen(has("STOPPED-42"), "the job to stop again in the background")
        after = terminal_modes(tty)
        os.kill(pid, signal.SIGTERM)
        os.kill(pid, signal.SIGCONT)
        wait_for(lambda: "the tool to end", lambda: state(pid) is None)
        self.assertEqual(before, after, "the terminal's modes after bg")

    def interactive_shell(self, columns=None, wrapper=()):
        """An interactive bash in a pane (run by the wrapper's words), with the tool on its PATH
        as `tarnwick`."""
        path = os.path.join(self.directory, "bin")
        if not os.path.exists(path):
            os.mkdir(path)
            os.symlink(os.path.abspath(tool().command[-1]), os.path.join(path, "tarnwick"))
        return self.open_pane(list(wrapper) + ["env", "PATH=%s:%s" % (path, os.environ["PATH"]),
                                               "bash", "--norc", "--noprofile", "-i"],
                              columns=columns)

    def history(self, pane):
        """Every row the pane has shown, scrolled off or not, as text."""
        return self.tmux.command("capture-pane", "-p", "-S", "-", "-t",
                                 pane.name).rstrip("\n").split("\n")

    def test_a_job_in_the_background_takes_the_terminal_only_at_fg(self):
        # A job in the background draws nothing and reads nothing: it stops, as full-screen
        # programs do, and the shell's `jobs` says so. fg (which sends no continue to a job that
        # runs) gives it the terminal: PgDn typed right after is taken at once, in raw mode.
        # Started in the background, or stopped and sent there with bg; by the shell, or under
        # a script (the tool is then not the job's leader); in tmux and in GNU screen.
        script = os.path.join(self.directory, "help.sh")
        with open(script, "w") as out:
            out.write("tarnwick /?\necho rc=$?\n")
        starts = [("started in the background", "tarnwick /? &", False),
                  ("a script started in the background", "sh %s &" % shlex.quote(script), False),
                  ("Ctrl-Z, then bg", "tarnwick /?", True),
                  ("a script: Ctrl-Z, then bg", "sh %s" % shlex.quote(script), True)]
        terminals = multiplexers(self.directory)
        for (terminal, wrapper), (how, line, stop) in itertools.product(terminals, starts):
            with self.subTest(terminal=terminal, how=how):
                shell = self.interactive_shell(wrapper=wrapper)
                shell.type(line)
                if stop:
                    shell.wait_screen(has(PROMPT), "the first page")
                    shell.send("C-z")
                    shell.wait_screen(has("Stopped"), "the shell's word on the stopped job")
                    shell.type("bg")
                # The shell learns of the stop when it comes: its `jobs -s` is asked until then.
                shell.type("until jobs -s > stopped && [ -s stopped ]; do sleep 0.1; done; "
                           "echo STOPPED-$((6*7))")
                rows = text_rows(shell.wait_screen(has("STOPPED-42"), "the job to stop"))
                if not stop:
                    self.assertNotIn(PROMPT, rows, "drawn from the background")
                shell.type("fg")
                shell.send("NPage")
                shell.wait_screen(has(MARKER), "the end screen after PgDn")
                shell.send("Escape")
                shell.wait_screen(lambda rows: not has(MARKER)(rows) and shell_last(rows),
                                  "the shell's prompt after the help")
                shell.close()

    def test_after_fg_the_prompt_is_drawn_again_and_keys_erase_only_it(self):
        # After Ctrl-Z and fg the tool waits below the shell's lines; it draws its prompt there
        # again, so that Esc and Space erase the prompt's rows and no shell line, also where the
        # prompt takes two rows.
        for columns in (80, 30):
            for key in ("Escape", "Space"):
                with self.subTest(columns=columns, key=key):
                    shell = self.interactive_shell(columns)
                    shell.type("tarnwick /?")
                    shell.wait_screen(lambda rows: PROMPT in "".join(rows), "the first page")
                    shell.send("C-z")
                    shell.wait_screen(has("Stopped"), "the shell's word on the stopped job")
                    shell.type("fg")

                    def prompt_after_fg(rows):
                        at = [row.endswith("# fg") for row in rows]
                        return True in at and PROMPT in "".join(rows[at.index(True) + 2:])

                    shell.wait_screen(prompt_after_fg, "the prompt drawn again after fg")
                    shell.send(key)
                    if key == "Escape":
                        shell.wait_screen(lambda rows: shell_last(rows) and
                                          not prompt_after_fg(rows),
                                          "the shell's prompt after Esc")
                    else:
                        shell.wait_screen(lambda rows: (PROMPT in "".join(rows) or
                                                        has(MARKER)(rows)) and
                                          not prompt_after_fg(rows), "the next page")
                    rows = self.history(shell)
                    at = [row.endswith("# fg") for row in rows].index(True)
                    self.assertEqual("tarnwick /?", rows[at + 1].rstrip(), "\n".join(rows))

    def test_the_shells_prompt_follows_ctrl_c_on_the_next_row(self):
        # After a job that Ctrl-C ended the shell starts a line of its own: the tool adds none,
        # so the shell's prompt comes on the row right below the help's prompt.
        shell = self.open_pane(["bash", "--norc", "--noprofile", "-i"])
        shell.type(" ".join(shlex.quote(word) for word in tool().command + ["/?"]))
        shell.wait_screen(has(PROMPT), "the first page")
        shell.send("C-c")
        rows = text_rows(shell.wait_screen(
            lambda rows: PROMPT in rows and
            any(row.startswith("bash") for row in rows[rows.index(PROMPT):]),
            "the shell's prompt after Ctrl-C"))
        at = rows.index(PROMPT)
        self.assertTrue(rows[at + 1].startswith("bash"), "\n".join(rows))


if __name__ == "__main__":
    sys.exit(main({"tmux": [ConsoleHost]}, __doc__))
