#!/usr/bin/env python3
"""The console host's exact bytes on a pseudo-terminal, against the golden files in golden/.

    golden_test.py [--tool TARNWICK] [--driver CONSOLE_DRIVER] [--regenerate]

The tool (a command, as for every suite) and the driver default to build/native's. --regenerate rewrites every golden file from
that build instead of comparing: `python3 tests/e2e/golden_test.py --regenerate`.

Each case runs the real tool (or the console driver, which reaches calls the tool makes only
in passing) on the slave side of an 80x25 pseudo-terminal that is its controlling terminal,
with a fixed environment (TERM=xterm, LANG=C.UTF-8 unless the case says otherwise). The test is
the terminal: it answers every cursor query ESC[6n at once with ESC[25;1R, the very place the
layer assumes when no answer comes, so a late answer cannot change the bytes; and it types a
case's keys (or sends its signal) only once the tool has drawn the text the case waits for.
Output post-processing is off on the pseudo-terminal (no ONLCR), so what is read is exactly
what the tool wrote; the whole stream is compared, never the boundaries between writes.

A golden file shows the stream one token a line: an escape sequence as ESC[0;97;44m, control
bytes by name (CR LF), text quoted ("...", with \\xNN for a byte that is not UTF-8 and \\uNNNN
for an invisible C1 character), and a run of sixteen or more spaces as " " xN. On a mismatch the
test prints a unified diff of the readable forms; when the change is meant, --regenerate
writes the new files, whose diff is what a reviewer reads.

The Emits lists in the header comments of the terminal layer are checked against the golden
files both ways: every sequence the files show is listed, and every listed form is shown.
"""

import difflib
import os
import re
import signal
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(HERE, "harness"))

from help_text import MARKER, PROMPT  # noqa: E402
from loopback import Service, greet_after_shutdown  # noqa: E402
from probe_tool import tool  # noqa: E402
from pseudo_terminal import PseudoTerminal  # noqa: E402
from suite_runner import ARGS, main  # noqa: E402

GOLDEN = os.path.join(HERE, "golden")
DRIVER = os.path.join(ROOT, "build/native/tests/e2e/tarnwick_console_driver")  # by default
ROWS, COLUMNS = 25, 80
CURSOR_REPORT = b"\x1b[25;1R"
END_MARK = b"\x1b]the end of the run\x07"  # written by the test after the tool has ended
ENVIRONMENT = {"TERM": "xterm", "LANG": "C.UTF-8"}
# Sanitizer settings of the build under test pass through; nothing else of the caller's does.
PASSED_THROUGH = ("PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")
EMITTING_FILES = ["platform/posix/vt_host/terminal.cpp", "platform/posix/vt_host/terminal_output.cpp",
                  "platform/posix/vt_host/cursor_query.cpp",
                  "platform/posix/vt_host/terminal_restore.cpp", "platform/posix/vt_host/keyboard.cpp"]

KEYS = {"PgDn": b"\x1b[6~", "Esc": b"\x1b"}

# A service's greeting with every kind of control: ESC starting an OSC and a CSI, a C1 CSI both
# as a single byte and UTF-8 encoded, BEL, BS, TAB, DEL, other C0 controls, UTF-8 text, CR LF.
# The tool echoes a greeting up to its first NUL, so the NUL closes it.
GREETING = (b"hello\x1b]2;PWNED\x07 \x1b[31mred\x9b6n\xc2\x9bc bell\x07 back\x08\x08x"
            b" tab\tz\x7f\x01\x1f \xe2\x86\x90 end\r\n\x00after the NUL")

# Help walk: the first page, PgDn to the end screen, Esc (then the title set at the end).
HELP_WALK = [(PROMPT, "PgDn"), (MARKER, "Esc")]

CLEAR_AND_FILL = ["attr", "0x1F", "clear", "print", "cleared\\n",
                  "cells", "45", "10", "5", "3", "0x4E", "normal", "print", "done\\n"]
COLOUR_TITLE_KEY = ["attr", "0x1F", "title", "print", "coloured ", "key"]


class Case:
    """name: the golden file's name. program: "tool" or "driver", with its arguments (the
    string {port} stands for the greeting service's port). steps: (text, action) in turn, the
    action (a key of KEYS or "SIGTERM") taken once the text has been drawn."""

    def __init__(self, name, about, program, arguments, environment=None, steps=(),
                 greeting=None):
        self.name = name
        self.about = about
        self.program = program
        self.arguments = arguments
        self.environment = environment or {}
        self.steps = list(steps)
        self.greeting = greeting


CASES = [
    Case("banner", "the banner, then the syntax error (no arguments)", "tool", []),
    Case("help", "the help: its first page, PgDn to the end screen, Esc; the title set at "
         "the end and popped at exit", "tool", ["/?"], steps=HELP_WALK),
    Case("service_controls", "a service's greeting with terminal controls under /E, shown inert",
         "tool", ["127.0.0.1", "{port}", "/E", "/NB"], greeting=GREETING),
    Case("clear_and_fill", "a clear in blue, then a fill of cells in another colour, which "
         "saves and restores the cursor", "driver", CLEAR_AND_FILL),
    Case("restore_after_sigterm", "a colour and the title in force at a key prompt; SIGTERM "
         "hands back the normal rendition and the title", "driver", COLOUR_TITLE_KEY,
         steps=[("press a key", "SIGTERM")]),
    Case("restore_at_exit", "a colour and the title in force at a key prompt; PgDn, and the "
         "end hands back the normal rendition and the title", "driver", COLOUR_TITLE_KEY,
         steps=[("press a key", "PgDn")]),
    Case("cursor_query", "text, then the window and the cursor, whose row nothing sent tells: "
         "the terminal is asked", "driver", ["normal", "print", "abc", "geometry"]),
    Case("banner_term_dumb", "the banner with TERM=dumb", "tool", [], {"TERM": "dumb"}),
    Case("banner_no_color", "the banner with NO_COLOR set", "tool", [], {"NO_COLOR": "1"}),
    Case("help_no_color", "the help walk with NO_COLOR set", "tool", ["/?"], {"NO_COLOR": "1"},
         steps=HELP_WALK),
    Case("service_controls_c_locale", "the greeting with controls under /E on a terminal that "
         "does not speak UTF-8 (LANG=C)", "tool", ["127.0.0.1", "{port}", "/E", "/NB"],
         {"LANG": "C"}, greeting=GREETING),
]


def program(case):
    """The command that starts the case's program."""
    return tool().command if case.program == "tool" else [ARGS.driver or DRIVER]


def run_case(case, command):
    """The bytes the tool wrote in case and its exit status."""
    environment = {name: os.environ[name] for name in PASSED_THROUGH if name in os.environ}
    environment.update(ENVIRONMENT)
    environment.update(case.environment)
    if case.greeting is None:
        return run_on_terminal(case, command + case.arguments, environment)
    with Service.on("127.0.0.1", greet_after_shutdown(case.greeting)) as service:
        arguments = [a.replace("{port}", str(service.port)) for a in case.arguments]
        return run_on_terminal(case, command + arguments, environment)


def run_on_terminal(case, command, environment):
    terminal = PseudoTerminal(command, ROWS, COLUMNS, environment, raw_output=True,
                              answer=CURSOR_REPORT)
    try:
        start = 0
        for text, action in case.steps:
            start = terminal.read_until(text.encode(), start)
            if action == "SIGTERM":
                terminal.process.send_signal(signal.SIGTERM)
            else:
                terminal.type(KEYS[action])
        status = terminal.finish(END_MARK)
        return terminal.output, status
    finally:
        terminal.close()


# ---- The readable form --------------------------------------------------------------------------

CONTROL_NAMES = ["NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "TAB", "LF", "VT",
                 "FF", "CR", "SO", "SI", "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                 "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"]
SEQUENCE = re.compile(rb"\x1b(\[[\x30-\x3f]*[\x20-\x2f]*[\x40-\x7e]"  # CSI
                      rb"|\][^\x07\x1b]*(\x07|\x1b\\)"  # OSC, ended by BEL or ST
                      rb"|[\x20-\x7e])")  # ESC and one more byte
SPACES = re.compile(r"( {16,})")


def control_name(byte):
    return "DEL" if byte == 0x7F else CONTROL_NAMES[byte]


def text_lines(data):
    """A text run: quoted pieces, with each run of sixteen or more spaces as a line of its own."""
    lines = []
    for piece in SPACES.split(data.decode("latin-1")):
        if not piece:
            continue
        if SPACES.fullmatch(piece):
            lines.append('" " x%d' % len(piece))
        else:
            lines.append('"%s"' % escape_text(piece.encode("latin-1")))
    return lines


def escape_text(data):
    out = ""
    for character in data.decode("utf-8", "surrogateescape"):
        code = ord(character)
        if 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8
            out += "\\x%02x" % (code - 0xDC00)
        elif 0x80 <= code < 0xA0:
            out += "\\u%04x" % code
        elif character in '"\\':
            out += "\\" + character
        else:
            out += character
    return out


def sequence_text(sequence):
    """ESC[...], ESC]...BEL, ESC x: the bytes after ESC shown as text, controls by name."""
    body = sequence[1:]
    if body[:1] == b"]":
        ending = " BEL" if body.endswith(b"\x07") else " ESC\\"
        body = body[:-1] if body.endswith(b"\x07") else body[:-2]
        return "ESC" + escape_text(body) + ending
    if body[:1] == b"[":
        return "ESC" + escape_text(body)
    return "ESC " + escape_text(body)


def readable(output):
    """The lines of the stream's readable form."""
    lines = []
    controls = []
    at = 0

    def end_controls():
        if controls:
            lines.append(" ".join(controls))
            del controls[:]

    while at < len(output):
        byte = output[at]
        if byte == 0x1B:
            end_controls()
            match = SEQUENCE.match(output, at)
            if match:
                lines.append(sequence_text(match.group(0)))
                at = match.end()
            else:
                lines.append("ESC (unfinished)")
                at += 1
        elif byte < 0x20 or byte == 0x7F:
            controls.append(control_name(byte))
            at += 1
        else:
            end_controls()
            end = at
            while end < len(output) and output[end] >= 0x20 and output[end] != 0x7F:
                end += 1
            lines.extend(text_lines(output[at:end]))
            at = end
    end_controls()
    return lines


def describe_status(status):
    return "killed by %s" % signal.Signals(-status).name if status < 0 else str(status)


def golden_text(case, output, status):
    """The golden file of case: a header saying how it was made, then the readable stream."""
    settings = dict(ENVIRONMENT, **case.environment)
    steps = "; ".join('at "%s" %s' % (text, "send SIGTERM" if action == "SIGTERM" else
                                      "type %s (%s)" % (action, sequence_text(KEYS[action])
                                                        if KEYS[action] != b"\x1b" else "ESC"))
                      for text, action in case.steps) or "none"
    header = ["# %s" % case.about,
              "# run: %s" % " ".join(["tarnwick" if case.program == "tool" else "console_driver"]
                                      + case.arguments),
              "# terminal: %dx%d, %s; every ESC[6n answered with %s"
              % (COLUMNS, ROWS, " ".join("%s=%s" % item for item in sorted(settings.items())),
                 sequence_text(CURSOR_REPORT)),
              "# steps: %s" % steps,
              "# exit status: %s" % describe_status(status)]
    return "\n".join(header + readable(output)) + "\n"


def golden_path(case):
    return os.path.join(GOLDEN, case.name + ".txt")


# ---- The tests ----------------------------------------------------------------------------------

class GoldenBytes(unittest.TestCase):
    def test_cases(self):
        for case in CASES:
            with self.subTest(case=case.name):
                got = golden_text(case, *run_case(case, program(case)))
                path = golden_path(case)
                self.assertTrue(os.path.exists(path), "%s is missing: run with --regenerate"
                                % os.path.relpath(path, ROOT))
                with open(path, encoding="utf-8") as file:
                    want = file.read()
                if got != want:
                    diff = difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                                "golden/" + case.name + ".txt", "this build")
                    self.fail("the bytes differ from the golden file (if meant, rerun with "
                              "--regenerate):\n" + "".join(diff))

    def test_no_golden_file_without_its_case(self):
        names = {case.name + ".txt" for case in CASES}
        self.assertEqual([], sorted(set(os.listdir(GOLDEN)) - names))


# ---- The Emits lists ----------------------------------------------------------------------------

def emitted_forms(path):
    """The forms an Emits list in path's header comment names: its entries' first column (up to
    two spaces), split at " / ". <name> stands for any value, {...} for an optional part."""
    forms = []
    listing = False
    with open(os.path.join(ROOT, path), encoding="utf-8") as file:
        for line in file:
            if not line.startswith("//"):
                break
            comment = line[2:].rstrip()
            if comment.strip().startswith("Emits"):
                listing = True
            elif listing and comment.startswith("   ESC"):
                column = re.split(r"\s{2,}", comment.strip())[0]
                forms.extend(form.strip() for form in column.split(" / "))
    return forms


def form_pattern(form):
    """A regular expression for a form, matched against a sequence with its spaces removed."""
    pattern = ""
    for part in re.split(r"(<[^>]*>|\{|\})", form.replace(" ", "")):
        if part.startswith("<"):
            pattern += ".+?"
        elif part == "{":
            pattern += "(?:"
        elif part == "}":
            pattern += ")?"
        else:
            pattern += re.escape(part)
    return re.compile(pattern)


def golden_sequences():
    """Every escape sequence the golden files show, with the file that shows it first."""
    found = {}
    for name in sorted(os.listdir(GOLDEN)):
        with open(os.path.join(GOLDEN, name), encoding="utf-8") as file:
            for line in file:
                if line.startswith("ESC"):
                    found.setdefault(line.strip(), name)
    return found


class EmitsLists(unittest.TestCase):
    def test_emits_lists_match_the_golden_files(self):
        forms = {form: path for path in EMITTING_FILES for form in emitted_forms(path)}
        self.assertTrue(forms, "no Emits list found")
        patterns = {form: form_pattern(form) for form in forms}
        sequences = golden_sequences()
        unlisted = ["%s (%s)" % (sequence, name) for sequence, name in sorted(sequences.items())
                    if not any(p.fullmatch(sequence.replace(" ", ""))
                               for p in patterns.values())]
        self.assertEqual([], unlisted, "sequences that no Emits list names")
        unshown = ["%s (%s)" % (form, forms[form]) for form, pattern in sorted(patterns.items())
                   if not any(pattern.fullmatch(s.replace(" ", "")) for s in sequences)]
        self.assertEqual([], unshown, "Emits forms that no golden file shows")


# ---- Regeneration and the command line ----------------------------------------------------------

def regenerate():
    os.makedirs(GOLDEN, exist_ok=True)
    names = set()
    for case in CASES:
        text = golden_text(case, *run_case(case, program(case)))
        with open(golden_path(case), "w", encoding="utf-8") as file:
            file.write(text)
        names.add(case.name + ".txt")
        print("wrote %s" % os.path.relpath(golden_path(case), ROOT))
    for stale in sorted(set(os.listdir(GOLDEN)) - names):
        os.remove(os.path.join(GOLDEN, stale))
        print("removed %s" % os.path.relpath(os.path.join(GOLDEN, stale), ROOT))
    return 0


if __name__ == "__main__":
    os.environ.setdefault("TARNWICK_TOOL", os.path.join(ROOT, "build/native/tarnwick"))
    sys.exit(main([GoldenBytes, EmitsLists], __doc__, paths=["--driver"], flags=["--regenerate"],
                  instead=lambda args: regenerate() if args.regenerate else None))
