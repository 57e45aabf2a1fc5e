#!/usr/bin/env python3
"""A terminal link with a delay, as ssh to a far server has: runs a command on a pseudo-terminal
of its own and relays bytes between it and the terminal this relay runs in, holding every byte
back a fixed time in each direction.

    delay_relay.py --delay 100 [--mute | --drop-reports | --late MS | --split-reports MS]
                   [--no-size] [--log FILE] -- command ...

--mute          a terminal that never answers: cursor-position queries (ESC[6n) from the command
                are dropped on their way out, so no answer ever comes back.
--drop-reports  a terminal whose answers are lost: the queries reach the terminal, which
                answers, and its cursor reports (ESC[row;colR) are dropped on their way in.
--late          a terminal that answers late: its cursor reports are held back this many
                milliseconds more than other input.
--split-reports a terminal whose answers come in two pieces: the ESC that starts a cursor report
                on time, the rest of it this many milliseconds later.
--no-size       a terminal that knows no size: the pseudo-terminal keeps 0 rows and 0 columns.
--log           writes one line per relayed piece: "<seconds since the command started> <in|out>
                <hex bytes>", with --mute "<seconds> mute <count>" behind the piece that the
                dropped queries came with, and "<seconds> exit <status> queries <count>" at the
                end; the benchmark reads its timings from it.

Unless --no-size, the pseudo-terminal takes the outer terminal's size, again after each
SIGWINCH. The relay exits
with the command's exit status once the command has ended and its output has been delivered.
"""

import argparse
import collections
import fcntl
import os
import re
import select
import signal
import struct
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pseudo_terminal import QUERY, PseudoTerminal  # noqa: E402

REPORT = re.compile(rb"\x1b\[[0-9]+;[0-9]+R")


def copy_size(source_fd, target_fd):
    try:
        size = fcntl.ioctl(source_fd, termios.TIOCGWINSZ, bytes(8))
        fcntl.ioctl(target_fd, termios.TIOCSWINSZ, size)
    except OSError:
        pass


def outer_size(fd):
    """(rows, columns) of the terminal of fd; (0, 0) where it has none."""
    try:
        rows, columns = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, bytes(8)))[:2]
    except OSError:
        return 0, 0
    return rows, columns


class Direction:
    """Bytes read on one side, released to the other side delay seconds later."""

    def __init__(self, target_fd, delay, name, log, drop_queries=False, drop_reports=False,
                 report_delay=0.0, report_split=0.0):
        self.target_fd = target_fd
        self.delay = delay
        self.name = name
        self.log = log
        self.drop_queries = drop_queries
        self.drop_reports = drop_reports
        self.report_delay = report_delay
        self.report_split = report_split
        self.queue = collections.deque()
        self.tail = b""  # the start of a query that may go on in the next read
        self.queries = 0

    def take(self, data, now):
        dropped = 0
        if self.drop_queries:
            data = self.tail + data
            dropped = data.count(QUERY)
            self.queries += dropped
            data = data.replace(QUERY, b"")
            keep = next((n for n in range(len(QUERY) - 1, 0, -1)
                         if data.endswith(QUERY[:n])), 0)
            self.tail = data[len(data) - keep:] if keep else b""
            data = data[:len(data) - keep] if keep else data
        else:
            self.queries += data.count(QUERY)
        if self.drop_reports:
            data = REPORT.sub(b"", data)
        report = REPORT.search(data)
        if report and self.report_split:
            # Later input queues behind the rest, so the order of the bytes stays.
            cut = report.start() + 1
            self.queue.append((now + self.delay, data[:cut], 0))
            self.queue.append((now + self.delay + self.report_split, data[cut:], 0))
        elif data or dropped:
            late = self.report_delay if report else 0.0
            self.queue.append((now + self.delay + late, data, dropped))

    def next_due(self):
        return self.queue[0][0] if self.queue else None

    def release(self, now, start):
        while self.queue and self.queue[0][0] <= now:
            _, data, dropped = self.queue.popleft()
            if data:
                os.write(self.target_fd, data)
            if self.log:
                at = time.monotonic() - start
                if data:
                    self.log.write("%.6f %s %s\n" % (at, self.name, data.hex()))
                if dropped:
                    self.log.write("%.6f mute %d\n" % (at, dropped))
                self.log.flush()  # read while the relay runs


def relay(arguments):
    log = open(arguments.log, "w") if arguments.log else None
    outer_in, outer_out = sys.stdin.fileno(), sys.stdout.fileno()
    # The command starts with the outer terminal's size: one given after its start would reach
    # it as a resize, which a loaded machine may deliver after its first page. The relay's end is
    # seen as the master's end of file, so it keeps no slave side open.
    rows, columns = (0, 0) if arguments.no_size else outer_size(outer_in)
    terminal = PseudoTerminal(arguments.command, rows, columns, keep_slave=False)
    master = terminal.master
    start = time.monotonic()  # the command's start: it is exec'd now
    if not arguments.no_size:
        signal.signal(signal.SIGWINCH, lambda *_: copy_size(outer_in, master))
        copy_size(outer_in, master)  # a resize before the handler was there
    saved = termios.tcgetattr(outer_in)
    tty.setraw(outer_in)
    delay = arguments.delay / 1000.0
    outward = Direction(outer_out, delay, "out", log, drop_queries=arguments.mute)
    inward = Direction(master, delay, "in", log, drop_reports=arguments.drop_reports,
                       report_delay=arguments.late / 1000.0,
                       report_split=arguments.split_reports / 1000.0)
    master_open = True
    try:
        while True:
            now = time.monotonic()
            outward.release(now, start)
            inward.release(now, start)
            if not master_open and not outward.queue:
                break
            dues = [d for d in (outward.next_due(), inward.next_due()) if d is not None]
            timeout = max(0.0, min(dues) - now) if dues else None
            readable = [outer_in] + ([master] if master_open else [])
            try:
                ready, _, _ = select.select(readable, [], [], timeout)
            except InterruptedError:
                continue
            now = time.monotonic()
            if outer_in in ready:
                data = os.read(outer_in, 4096)
                if data:
                    inward.take(data, now)
            if master in ready:
                try:
                    data = os.read(master, 65536)
                except OSError:
                    data = b""
                if data:
                    outward.take(data, now)
                else:
                    master_open = False
        code = terminal.process.wait()
    finally:
        termios.tcsetattr(outer_in, termios.TCSADRAIN, saved)
    if log:
        log.write("%.6f exit %d queries %d\n" % (time.monotonic() - start, code,
                                                  outward.queries))
        log.close()
    return code if code >= 0 else 128 - code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--delay", type=float, default=0.0, help="milliseconds each way")
    parser.add_argument("--mute", action="store_true")
    parser.add_argument("--drop-reports", action="store_true")
    parser.add_argument("--late", type=float, default=0.0, help="milliseconds more for reports")
    parser.add_argument("--split-reports", type=float, default=0.0,
                        help="milliseconds between a report's ESC and its rest")
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    arguments = parser.parse_args()
    if arguments.command[:1] == ["--"]:
        arguments.command = arguments.command[1:]
    if not arguments.command:
        parser.error("no command")
    sys.exit(relay(arguments))


if __name__ == "__main__":
    main()
