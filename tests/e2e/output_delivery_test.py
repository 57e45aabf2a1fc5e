#!/usr/bin/env python3
"""No received byte is lost on its way to standard output, end to end.

    output_delivery_test.py --tool build/native/tarnwick
    output_delivery_test.py --tool "wine build/win64/tarnwick.exe"

Back-pressure: standard output is a pipe that the parent left non-blocking (as event-loop
runtimes hand it over) with a reader slower than the service; every byte must still arrive,
in order, and the exit code stay 0. A reader that goes away while the tool waits for room in
the full pipe ends the output quietly.
Signals: a service greets and then holds the line; the tool, its output on a pipe or in a file,
is ended by SIGTERM, SIGINT or SIGHUP while it waits for more. The greeting must be out already.

Each case compares the bytes with the text-mode form of what was sent and checks the exit code.
The cases that watch a native process skip under Wine. Extra arguments select tests by name.
"""

import contextlib
import errno
import fcntl
import os
import signal
import sys
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from loopback import Service, greet_then_hold  # noqa: E402
from probe_tool import (  # noqa: E402
    RUN_TIMEOUT,
    check_start,
    missing_strace,
    payload,
    skip_under_wine,
    text_mode,
    tool,
    under_strace,
)
from suite_runner import main  # noqa: E402
from tmux_pane import wait_for  # noqa: E402

SLOW_READ = 4096  # bytes the slow reader takes at a time
SLOW_PAUSE = 0.002  # seconds between its reads: far slower than loopback, so the pipe fills
F_GETPIPE_SZ = 1032  # fcntl: the pipe's capacity


def setUpModule():
    check_start()


def slow_read_all(fd):
    """Reads fd to its end a little at a time, with pauses."""
    data = bytearray()
    while True:
        piece = os.read(fd, SLOW_READ)
        if not piece:
            return bytes(data)
        data += piece
        time.sleep(SLOW_PAUSE)


def send_in_bursts(bursts, pause):
    """Sends each burst whole, pausing between them, then closes."""

    def handler(service, conn):
        for index, burst in enumerate(bursts):
            if index > 0:
                time.sleep(pause)
            conn.sendall(burst)

    return handler


class BackPressure(unittest.TestCase):
    def test_non_blocking_pipe_with_a_slow_reader(self):
        text = payload(1_480_000, seed=31)
        bursts = [payload(183_000, seed=32 + i) for i in range(3)]
        rows = [("one large text", [text], 0.0),
                ("three bursts", bursts, 0.2)]
        for name, pieces, pause in rows:
            with self.subTest(name):
                reader, writer = os.pipe()
                os.set_blocking(writer, False)
                with Service.on("127.0.0.1", send_in_bursts(pieces, pause)) as service:
                    run = tool().watch(self, ["/Q", "/E", "127.0.0.1", service.port],
                                       stdout=writer)
                    os.close(writer)
                    received = slow_read_all(reader)
                    os.close(reader)
                    code = run.finish().code
                expected = text_mode(b"".join(pieces))
                self.assertEqual(len(received), len(expected), "bytes on standard output")
                self.assertEqual(received, expected)
                self.assertEqual(code, 0)

    def test_reader_that_goes_away_while_the_tool_waits(self):
        # The pipe is full and the tool waits for room when the reader closes its end: the
        # output ends quietly, the exit code stays 0. The tool stops there and closes the
        # connection on what it has not read yet, which the service's send meets.
        text = payload(4 << 20, seed=35)
        reader, writer = os.pipe()
        os.set_blocking(writer, False)
        capacity = fcntl.fcntl(reader, F_GETPIPE_SZ)
        sends = send_in_bursts([text], 0.0)

        def handler(service, conn):
            with contextlib.suppress(ConnectionError):
                sends(service, conn)

        with Service.on("127.0.0.1", handler) as service:
            run = tool().watch(self, ["/Q", "/E", "127.0.0.1", service.port], stdout=writer)
            os.close(writer)
            first = os.read(reader, 3)

            def pipe_full():
                held = fcntl.ioctl(reader, termios.FIONREAD, b"\0\0\0\0")
                return int.from_bytes(held, sys.byteorder) > capacity - 4096

            wait_for(lambda: "the pipe to fill", pipe_full, RUN_TIMEOUT)
            run.wait_asleep()
            os.close(reader)
            code = run.finish().code
        self.assertEqual(first, text_mode(text)[:3])
        self.assertEqual(code, 0)


class TransientWriteFailures(unittest.TestCase):
    """A write to standard output that fails once, by strace's fault injection into the real
    tool and its real C library stream, at the first write or a later one. A failure ends the
    run with exit code 8 and its one line; whatever did reach the output is the start of what
    the service sent, never other bytes, even though later writes would succeed again. EINTR and
    EAGAIN are no failures: the text arrives whole and the exit code is 0. The writes are
    counted on the output's own path (a file, or a FIFO left non-blocking)."""

    TEXT = payload(1 << 20, seed=51)  # many writes' worth, line feeds included

    ROWS = [
        # (name, what the write fails with and at which writes (strace's when=), output, code)
        ("EIO at the first write", "EIO", "1", "file", 8),
        ("EIO at a later write", "EIO", "3", "file", 8),
        ("ENOSPC at the first write, then room again", "ENOSPC", "1", "file", 8),
        ("ENOSPC at a later write, then room again", "ENOSPC", "3", "file", 8),
        ("EINTR at every other write", "EINTR", "1+2", "file", 0),
        ("EAGAIN on a non-blocking FIFO at every other write", "EAGAIN", "1+2", "fifo", 0),
    ]

    def setUp(self):
        reason = missing_strace()
        if reason:
            self.skipTest(reason)

    def test_a_write_that_fails_once(self):
        sent = text_mode(self.TEXT)
        for name, error, when, output, code in self.ROWS:
            with self.subTest(name), tempfile.TemporaryDirectory() as directory:
                path = os.path.join(directory, "out")
                injection = "write:error=%s:when=%s" % (error, when)
                ended, kept = self.run_into(output, path, under_strace(injection, path))
                context = "exit %d, stderr %r" % (ended.code, ended.stderr[-300:])
                self.assertEqual(ended.code, code, context)
                self.assertTrue(sent.startswith(kept),
                                "%d bytes kept, not all of them sent (%s)" % (len(kept), context))
                if code == 0:
                    self.assertEqual(len(kept), len(sent), context)
                    self.assertEqual(ended.stderr, b"")
                    continue
                self.assertEqual(len(kept) == 0, when == "1", "%d bytes kept" % len(kept))
                line = (tool().program_path + b": cannot write the received text to standard"
                        b" output: ")
                self.assertTrue(ended.stderr.startswith(line), context)
                self.assertEqual(ended.stderr.count(b"\n"), 1, context)
                if not tool().under_wine or error == "ENOSPC":
                    reason = os.strerror(getattr(errno, error)).encode()
                    self.assertEqual(ended.stderr.rstrip(b"\r\n"), line + reason)

    def run_into(self, output, path, wrapper):
        """Runs the tool under wrapper against a service that sends TEXT, with standard output
        on path: a file, or a FIFO that the tool holds non-blocking and a thread drains. Returns
        how it ended and the bytes the output kept."""
        sends = send_in_bursts([self.TEXT], 0.0)

        def handler(service, conn):
            with contextlib.suppress(ConnectionError):  # the tool stops at a failed write
                sends(service, conn)

        with Service.on("127.0.0.1", handler) as service:
            args = ["/Q", "/E", "127.0.0.1", service.port]
            if output == "file":
                with open(path, "wb") as stdout:
                    ended = tool().watch(self, args, stdout=stdout, wrapper=wrapper).finish()
                with open(path, "rb") as kept:
                    return ended, kept.read()
            os.mkfifo(path)
            reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            writer = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            os.set_blocking(reader, True)
            collected = []
            collector = threading.Thread(target=lambda: collected.append(
                b"".join(iter(lambda: os.read(reader, 65536), b""))))
            collector.start()
            try:
                ended = tool().watch(self, args, stdout=writer, wrapper=wrapper).finish()
            finally:
                os.close(writer)
                collector.join(RUN_TIMEOUT)
                os.close(reader)
            return ended, collected[0]


class EndedWhileWaiting(unittest.TestCase):
    GREETING = b"220 mail.example.org ESMTP ready\r\n250-and a second line\n"

    def setUp(self):
        skip_under_wine("signals go to a native process")

    def run_until_signalled(self, number, stdout):
        greeted = threading.Event()
        with Service.on("127.0.0.1", greet_then_hold(self.GREETING, greeted)) as service:
            run = tool().watch(self, ["/NB", "/E", "127.0.0.1", service.port], stdout=stdout)
            self.assertTrue(greeted.wait(RUN_TIMEOUT), "the greeting was never read")
            self.assertTrue(run.running(), "the probe ended before the signal")
            run.signal(number)
            return run.finish().code

    def test_the_greeting_is_out_before_the_signal(self):
        rows = [(number, kind) for number in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]
                for kind in ["pipe", "file"]]
        for number, kind in rows:
            with self.subTest(signal=number.name, output=kind):
                with output_to(kind) as (stdout, printed):
                    code = self.run_until_signalled(number, stdout)
                    self.assertEqual(printed(), text_mode(self.GREETING))
                self.assertEqual(code, -number)


@contextlib.contextmanager
def output_to(kind):
    """Standard output for the tool: a file, or a pipe drained as it fills. Yields what to hand
    to the tool and a function that returns all it printed, once it has ended."""
    if kind == "file":
        with tempfile.TemporaryFile() as output:
            def printed():
                output.seek(0)
                return output.read()

            yield output, printed
        return
    reader, writer = os.pipe()
    collected = []
    collector = threading.Thread(
        target=lambda: collected.append(b"".join(iter(lambda: os.read(reader, 65536), b""))))
    collector.start()

    def printed():
        os.close(writer)
        collector.join(RUN_TIMEOUT)
        return collected[0]

    try:
        yield writer, printed
    finally:
        with contextlib.suppress(OSError):
            os.close(writer)
        collector.join(RUN_TIMEOUT)
        os.close(reader)


if __name__ == "__main__":
    sys.exit(main([BackPressure, TransientWriteFailures, EndedWhileWaiting], __doc__))
