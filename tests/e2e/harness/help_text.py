"""The paged help as the suites know it: its prompt and end marker, its length, and its entries
as the tool prints them without a terminal, which the screen tests take as the expected text."""

import os
import subprocess

from tmux_pane import DEADLINE

PROMPT = "-- More (PgUp, PgDn, Home, End, Esc quits) --"
MARKER = "-- End - ESC to Close --"
HELP_LINES = 43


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


_ENTRIES = {}


def help_entries(command):
    """The help's entries as the native tool that command (a list, or a path) starts prints them
    without a terminal, taken once."""
    key = (command,) if isinstance(command, str) else tuple(command)
    if key not in _ENTRIES:
        code, output = run_without_terminal(list(key) + ["/?"])
        if code != 0:
            raise AssertionError("tarnwick /? without a terminal ended with %d" % code)
        _ENTRIES[key] = split_help(output)
        if len(_ENTRIES[key]) != HELP_LINES:
            raise AssertionError("the help has %d lines" % len(_ENTRIES[key]))
    return _ENTRIES[key]
