#!/usr/bin/env python3
"""Fails when a process that a test run started outlives it.

    TARNWICK_TEST_RUN=<a word of its own> ... run the tests ...
    python3 scripts/check-leftover-processes.py

scripts/test.sh exports TARNWICK_TEST_RUN before its first test; every process the tests start
inherits it (a tmux server and its panes, GNU screen, Wine's programs, the tool, the relays), also
one that has since been handed to init. This lists the processes whose environment holds the
same value, this script and its callers aside, and waits for them to end: a process that is
ending (a pane's shell after its hangup) is given up to DEADLINE seconds. Whatever is left then
is printed and the exit code is 1.

wineserver is not counted, nor the prefix's services that it starts (services.exe,
winedevice.exe...): they serve whoever uses the Wine prefix, and end by themselves a few seconds
after its last program has gone.
"""

import ntpath
import os
import sys
import time

DEADLINE = 60.0  # seconds for the run's processes to end; only one that never ends reaches it
SHARED = ("wineserver", "services.exe", "winedevice.exe", "plugplay.exe", "explorer.exe",
          "svchost.exe", "rpcss.exe")


def ancestors():
    """This process and those it was started from."""
    chain = set()
    pid = os.getpid()
    while pid > 1 and pid not in chain:
        chain.add(pid)
        try:
            with open("/proc/%d/stat" % pid) as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            break
    return chain


def command_line(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
        return cmdline.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()


def leftovers(marker, mine):
    """{pid: command line} of the run's processes that are still there."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in mine:
            continue
        pid = int(name)
        try:
            with open("/proc/%d/environ" % pid, "rb") as environ:
                if marker not in environ.read().split(b"\0"):
                    continue
            command = command_line(pid)
        except OSError:
            continue  # gone meanwhile, or not ours to read
        program = command.split()[0] if command else ""
        if command and ntpath.basename(program).lower() not in SHARED:
            found[pid] = command
    return found


def main():
    run = os.environ.get("TARNWICK_TEST_RUN")
    if not run:
        print("TARNWICK_TEST_RUN is not set: no run to check")
        return 2
    marker = ("TARNWICK_TEST_RUN=" + run).encode()
    mine = ancestors()
    end = time.monotonic() + DEADLINE
    left = leftovers(marker, mine)
    while left and time.monotonic() < end:
        time.sleep(0.2)
        left = leftovers(marker, mine)
    for pid, command in sorted(left.items()):
        print("left behind by the tests: %d %s" % (pid, command))
    return 1 if left else 0


if __name__ == "__main__":
    sys.exit(main())
