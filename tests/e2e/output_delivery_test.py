#!/usr/bin/env python3
"""No received byte is lost on its way to standard output, end to end.

    output_delivery_test.py --tool build/native/tarnwick
    output_delivery_test.py --tool "wine build/win64/tarnwick.exe"

Back-pressure: standard output is a pipe that the parent left non-blocking (as event-loop
runtimes hand it over) with a reader slower than the service; every byte must still arrive,
in order, and the exit code stay 0.
Signals: a service greets and then holds the line; the tool, its output on a pipe or in a file,
is ended by SIGTERM, SIGINT or SIGHUP while it waits for more. The greeting must be out already.

Each case compares the bytes with the text-mode form of what was sent and checks the exit code.
The signal cases watch a native process and skip under Wine. Extra arguments go to unittest.
"""

import argparse
import contextlib
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from loopback import TIMEOUT, Service, wait_until_read  # noqa: E402
from probe_tool import (  # noqa: E402
    RUN_TIMEOUT,
    check_start,
    payload,
    skip_under_wine,
    text_mode,
    tool,
    use,
)
from suite_runner import parse_with_tool_command, run_cases  # noqa: E402

SLOW_READ = 4096  # bytes the slow reader takes at a time
SLOW_PAUSE = 0.002  # seconds between its reads: far slower than loopback, so the pipe fills
SETTLE = 0.3  # seconds for the tool to be back in its receive after the greeting was read


def setUpModule():
    check_start()


class Run:
    """The tool started with the given standard output; a watchdog kills it after RUN_TIMEOUT
    so that no case can hang."""

    def __init__(self, test, args, stdout):
        self.process = tool().start(args, stdout=stdout, stderr=subprocess.DEVNULL)
        self.watchdog = threading.Timer(RUN_TIMEOUT, self.process.kill)
        self.watchdog.start()
        test.addCleanup(self.finish)

    def finish(self):
        """Waits for the end; returns the exit code (minus the signal that ended it)."""
        code = self.process.wait()
        self.watchdog.cancel()
        return code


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
                    run = Run(self, ["/Q", "/E", "127.0.0.1", service.port], writer)
                    os.close(writer)
                    received = slow_read_all(reader)
                    os.close(reader)
                    code = run.finish()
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
        sends = send_in_bursts([text], 0.0)

        def handler(service, conn):
            with contextlib.suppress(ConnectionError):
                sends(service, conn)

        with Service.on("127.0.0.1", handler) as service:
            run = Run(self, ["/Q", "/E", "127.0.0.1", service.port], writer)
            os.close(writer)
            first = os.read(reader, 3)
            time.sleep(SETTLE)
            os.close(reader)
            code = run.finish()
        self.assertEqual(first, text_mode(text)[:3])
        self.assertEqual(code, 0)


def greet_then_hold(greeting, greeted):
    """Takes the client's shutdown, sends greeting and, once the client has read it, sets greeted
    and holds the line until the service is stopped."""

    def handler(service, conn):
        service.read_to_end(conn)
        conn.sendall(greeting)
        wait_until_read(conn)
        greeted.set()
        service.wait_stopping(TIMEOUT)

    return handler


class EndedWhileWaiting(unittest.TestCase):
    GREETING = b"220 mail.example.org ESMTP ready\r\n250-and a second line\n"

    def setUp(self):
        skip_under_wine("signals go to a native process")

    def run_until_signalled(self, number, stdout):
        greeted = threading.Event()
        with Service.on("127.0.0.1", greet_then_hold(self.GREETING, greeted)) as service:
            run = Run(self, ["/NB", "/E", "127.0.0.1", service.port], stdout)
            self.assertTrue(greeted.wait(RUN_TIMEOUT), "the greeting was never read")
            time.sleep(SETTLE)
            self.assertIsNone(run.process.poll(), "the probe ended before the signal")
            run.process.send_signal(number)
            return run.finish()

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    options, rest = parse_with_tool_command(parser)
    use(options.tool, options.program_path)
    return run_cases([BackPressure, EndedWhileWaiting], rest)


if __name__ == "__main__":
    sys.exit(main())
