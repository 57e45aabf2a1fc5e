#!/usr/bin/env python3
"""The paged help over slow terminal links: the tool's `/?` in an 80x25 tmux pane, behind the
pty relay of the end-to-end tests (tests/e2e/harness/delay_relay.py), which holds every byte back a fixed
time each way, as ssh to a far server does. Run by hand, never in the test gate:

    python3 bench/console_link.py --tool build/native/tarnwick [--rounds 3]

For 0, 50, 100 and 250 ms each way, and for a terminal that never answers the cursor query, it
reports (medians over the rounds):
  first page   seconds from the start until the relay has delivered the whole first page
  end screen   seconds from typing PgDn until the end screen is delivered
  queries      cursor-position queries (ESC[6n) the tool sent
  writes/page  write() calls to the terminal per page drawn (needs strace)
  screens      whether the first page and the end screen equal a direct run's, cell for cell
               with colours
Goals: first page within one delay + 50 ms; end screen within one round trip + 50 ms; at most
one query; at most 3 writes per page; screens identical.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e", "harness"))

from help_text import MARKER as MARKER_TEXT, PROMPT as PROMPT_TEXT  # noqa: E402
from tmux_pane import Pane, Tmux, text_rows, wait_for  # noqa: E402

RELAY = os.path.join(HERE, "..", "tests", "e2e", "harness", "delay_relay.py")
PROMPT = PROMPT_TEXT.encode()
MARKER = MARKER_TEXT.encode()
PAGE_DOWN = b"\x1b[6~"
LINKS = [("0 ms", 0, False), ("50 ms", 50, False), ("100 ms", 100, False),
         ("250 ms", 250, False), ("never answers", 0, True)]


def read_log(path):
    """(time, direction, bytes) of each relayed piece, and the exit line's query count."""
    pieces, queries = [], None
    with open(path) as log:
        for line in log:
            parts = line.split()
            if parts[1] == "exit":
                queries = int(parts[4])
            elif parts[1] in ("in", "out"):
                pieces.append((float(parts[0]), parts[1], bytes.fromhex(parts[2])))
    return pieces, queries


def shown_at(pieces, text, after=0.0):
    """When the output delivered after `after` first holds text."""
    seen = b""
    for at, direction, data in pieces:
        if direction == "out" and at >= after:
            seen += data
            if text in seen:
                return at
    return None


def walk_through(tmux, pane):
    """The first page, PgDn, the end screen, Esc: returns the two screens."""
    def shown(text):
        return wait_for(lambda: text.decode(), lambda: text.decode() in "\n".join(
            text_rows(pane.screen())) and pane.screen())
    first = shown(PROMPT)
    tmux.send(pane.name, "NPage")
    end = shown(MARKER)
    tmux.send(pane.name, "Escape")
    pane.wait_status()
    return first, end


def one_run(tmux, directory, tool, delay, mute, traced):
    log = os.path.join(directory, "relay.log")
    command = [sys.executable, RELAY, "--delay", str(delay), "--log", log]
    command += ["--mute"] if mute else []
    command += ["--"]
    if traced:
        command += ["strace", "-qq", "-e", "trace=write", "-o",
                    os.path.join(directory, "writes"), tool, "/?"]
    else:
        command += [tool, "/?"]
    pane = Pane(tmux, directory, command)
    screens = walk_through(tmux, pane)
    wait_for(lambda: "relay log", lambda: os.path.exists(log) and "exit" in open(log).read())
    pane.close()
    pieces, queries = read_log(log)
    result = {"screens": screens, "queries": queries}
    typed = next(at for at, direction, data in pieces
                 if direction == "in" and PAGE_DOWN in data) - delay / 1000.0
    result["first"] = shown_at(pieces, PROMPT)
    result["end"] = shown_at(pieces, MARKER, typed) - typed
    if traced:
        with open(os.path.join(directory, "writes")) as writes:
            result["writes"] = sum(1 for line in writes if line.startswith("write(1,"))
    os.remove(log)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    arguments = parser.parse_args()
    tool = os.path.abspath(arguments.tool)
    traced = shutil.which("strace") is not None
    directory = tempfile.mkdtemp(prefix="tarnwick-bench-")
    tmux = Tmux(directory, "bench")
    try:
        direct = Pane(tmux, directory, [tool, "/?"])
        reference = walk_through(tmux, direct)
        direct.close()
        print("| link each way | first page s | end screen s | queries | writes/page | screens |")
        print("|---|---|---|---|---|---|")
        for name, delay, mute in LINKS:
            runs = [one_run(tmux, directory, tool, delay, mute, False)
                    for _ in range(arguments.rounds)]
            writes = "n/a"
            if traced:
                writes = "%.1f" % (one_run(tmux, directory, tool, delay, mute, True)["writes"] / 2)
            same = all(run["screens"] == reference for run in runs)
            print("| %s | %.3f | %.3f | %d | %s | %s |" % (
                name, statistics.median(run["first"] for run in runs),
                statistics.median(run["end"] for run in runs),
                max(run["queries"] for run in runs), writes,
                "identical" if same else "DIFFER"))
            sys.stdout.flush()
            time.sleep(0.2)
    finally:
        tmux.kill_server()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
