#!/usr/bin/env python3
"""The probe against services and readers that misbehave, end to end.

    hostile_test.py --suite services --tool build/h5/tarnwick
    hostile_test.py --suite services --tool "wine build/win64/tarnwick.exe"
    hostile_test.py --suite tmux --tool build/h5/tarnwick

services: loopback services that flood, trickle, hide text behind zero bytes, reset, never
          close or greet with terminal controls; a storm of signals during a long drain; a
          reader of standard output that goes away. Each case checks the exact bytes on standard
          output and the exit code. Cases that watch a native process (its memory use, signals
          sent to it) skip under Wine; the rest run there too.
tmux:     the native tool in a tmux pane: a service that never closes, ended by SIGTERM, hands
          the terminal back; a long drain while the pane is resized again and again loses
          nothing.

The command that starts the tool is the parameter, as for probe_test.py. Waits are hang guards
with generous deadlines, never timings under test. A suite whose tools are missing exits with 77
(skipped). Extra arguments go to unittest (e.g. -v, or a test name).
"""

import contextlib
import os
import random
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from loopback import (  # noqa: E402
    Service,
    chunks_one_read_each,
    greet_after_shutdown,
    hold_open,
    sends_leave_whole,
    reset_after_sending,
    reset_after_shutdown,
    send_repeated,
    trickle,
    wait_until_read,
)
from probe_tool import (  # noqa: E402
    RUN_TIMEOUT,
    ProbeCase,
    check_start,
    payload,
    skip_under_wine,
    text_mode,
    tool,
    use,
)
from suite_runner import (  # noqa: E402
    missing_requirement,
    parse_with_tool_command,
    run_cases,
    skipped,
    suite_parser,
)
from tmux_pane import (  # noqa: E402
    BLUE,
    BRIGHT_WHITE,
    TmuxCase,
    resize_window,
    row_text,
    text_rows,
)

MIB = 1 << 20
BLOCK = MIB  # the unit in which the floods are sent
RECEIVE_SIZE = 32768  # the tool's receive buffer: one receive never returns more
FLOOD_MIB = 512
STORM_MIB = 64
RSS_ALLOWANCE_KIB = 4096  # "a few MiB" over a probe that received nothing
WAITING_SECONDS = 2.0  # how long a probe of a silent service is watched before it is ended

ARGS = None


def setUpModule():
    check_start()


# ---- The tool with its standard output on a pipe ----------------------------------------------

class Piped:
    """The tool started with standard output on a pipe that the test reads as it likes.

    A watchdog kills the tool once it outlives RUN_TIMEOUT, which also ends every read of the
    pipe, so no case can hang. finish() reaps the tool with its resource usage.
    """

    def __init__(self, test, args):
        self.stderr = tempfile.TemporaryFile()
        self.process = tool().start(args, stdout=subprocess.PIPE, stderr=self.stderr)
        self.pid = self.process.pid
        self.timed_out = False
        self.reaped = False
        self._watchdog = threading.Timer(RUN_TIMEOUT, self._kill)
        self._watchdog.start()
        test.addCleanup(self._abandon)

    def _kill(self):
        self.timed_out = True
        os.kill(self.pid, signal.SIGKILL)

    def _abandon(self):
        # A case that failed before the tool ended does not wait for the watchdog.
        if not self.reaped:
            os.kill(self.pid, signal.SIGKILL)
            self.finish()

    def running(self):
        """Whether the tool is still running; it is not reaped if it has ended."""
        return os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None

    def read(self, size=MIB):
        return os.read(self.process.stdout.fileno(), size)

    def finish(self):
        """Waits for the tool to end; returns (wait status, resource usage)."""
        # Waiting without reaping first: the watchdog can still kill a hung tool, and a pid that
        # has not been reaped cannot be reused by anyone else meanwhile.
        os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOWAIT)
        self._watchdog.cancel()
        self._watchdog.join()
        _, status, usage = os.wait4(self.pid, 0)
        self.reaped = True
        self.process.returncode = os.waitstatus_to_exitcode(status)
        if self.process.stdout is not None:
            self.process.stdout.close()
            self.process.stdout = None
        self.stderr.seek(0)
        self.stderr_text = self.stderr.read()[-500:]
        self.stderr.close()
        return status, usage

    def context(self):
        return "stderr %r%s" % (getattr(self, "stderr_text", b""),
                                " (killed by the watchdog)" if self.timed_out else "")


def compare_stream(test, read, period, count):
    """Reads with read() to the end and compares on the fly with period repeated count times.

    Nothing but the current piece is held, so a stream of any size can be checked. Fails at the
    first difference with its offset.
    """
    expected = len(period) * count
    offset = 0
    while True:
        data = read()
        if not data:
            break
        if offset + len(data) > expected:
            test.fail("more than the %d bytes expected: %d at least"
                      % (expected, offset + len(data)))
        at = 0
        while at < len(data):
            phase = (offset + at) % len(period)
            n = min(len(data) - at, len(period) - phase)
            if data[at:at + n] != period[phase:phase + n]:
                differs = next(i for i in range(n) if data[at + i] != period[phase + i])
                test.fail("the output differs from what was sent at offset %d"
                          % (offset + at + differs))
            at += n
        offset += len(data)
    test.assertEqual(offset, expected, "bytes on standard output")


# ---- Services ---------------------------------------------------------------------------------

def resident_peak_kib(pid):
    """The peak resident memory of a running process, in KiB. Unlike the resource usage of a
    reaped child, this high-water mark counts only the program's own memory, not that of the
    test's interpreter forked before the exec."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for process %d" % pid)


class Floods(ProbeCase):
    """A service that sends FLOOD_MIB and closes.

    Standard output is checked as it comes. The tool's peak resident memory, taken once it has
    read everything and before the service closes, is compared with that of a probe waiting on a
    service that sent nothing: neither /E nor its absence keeps the text.
    """

    def setUp(self):
        skip_under_wine("the output is checked from a pipe and the memory of a native process")
        self.block = payload(BLOCK, seed=11)

    def test_flood(self):
        shut_down = threading.Event()
        with Service.on("127.0.0.1", hold_open(shut_down)) as service:
            idle = Piped(self, ["/NB", "127.0.0.1", service.port])
            self.assertTrue(shut_down.wait(RUN_TIMEOUT), "the probe never shut down")
            baseline = resident_peak_kib(idle.pid)
        self.assertEqual(b"".join(iter(idle.read, b"")), b"SUCCESS", idle.context())
        status, _ = idle.finish()
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, idle.context())

        for switches in [["/NB", "/E"], ["/NB"]]:
            with self.subTest(switches=switches):
                started = threading.Event()
                peak = {}

                def measure(conn):
                    started.wait(RUN_TIMEOUT)
                    wait_until_read(conn)
                    peak["kib"] = resident_peak_kib(run.pid)

                handler = send_repeated(self.block, FLOOD_MIB, after_all=measure)
                with Service.on("127.0.0.1", handler) as service:
                    run = Piped(self, switches + ["127.0.0.1", service.port])
                    started.set()
                    if "/E" in switches:
                        compare_stream(self, run.read, text_mode(self.block), FLOOD_MIB)
                    else:
                        self.assertEqual(b"".join(iter(run.read, b"")), b"SUCCESS",
                                         run.context())
                    status, _ = run.finish()
                self.assertEqual(os.waitstatus_to_exitcode(status), 0, run.context())
                self.assertLess(peak["kib"] - baseline, RSS_ALLOWANCE_KIB,
                                "peak resident KiB: %d after %d MiB, %d after nothing"
                                % (peak["kib"], FLOOD_MIB, baseline))


class SlowAndBrokenServices(ProbeCase):
    def test_a_byte_every_10_ms_for_2_s(self):
        # 200 bytes, each in a segment of its own; every byte value but zero comes up, the line
        # feed and ESC among them.
        data = bytes(range(1, 201))
        for switches, stdout in [(["/Q", "/E"], text_mode(data)), (["/NB"], b"SUCCESS")]:
            with self.subTest(switches=switches):
                with Service.on("127.0.0.1", trickle(data, 0.010)) as service:
                    result = self.probe(switches + ["127.0.0.1", service.port])
                self.assertOutcome(result, stdout, 0)

    def test_zero_bytes_in_every_chunk(self):
        # Each chunk leaves only when the tool has read the one before, and without delay, so
        # each is exactly what one receive returns. TCP may still cut a send of half the
        # receiver's window or more in two; the one chunk that big has its zero byte last, where
        # a cut changes nothing.
        rng = random.Random(12)
        chunks = [b"\0", b"\0\0\0", b"a\0", b"\0b", b"cd\0ef\0gh", b"\n\0\n",
                  payload(RECEIVE_SIZE - 1, seed=13) + b"\0",
                  b"\0" + payload(8191, seed=14)]
        for _ in range(24):
            chunk = bytearray(payload(rng.randint(1, 4096), seed=rng.random()))
            for _ in range(rng.randint(1, 3)):
                chunk[rng.randrange(len(chunk))] = 0
            chunks.append(bytes(chunk))
        rng.shuffle(chunks)
        text = b"".join(chunk[:chunk.index(b"\0")] for chunk in chunks)
        for switches, stdout in [(["/Q", "/E"], text_mode(text)), (["/NB"], b"SUCCESS")]:
            with self.subTest(switches=switches):
                handler = sends_leave_whole(chunks_one_read_each(chunks))
                with Service.on("127.0.0.1", handler) as service:
                    result = self.probe(switches + ["127.0.0.1", service.port])
                self.assertOutcome(result, stdout, 0)

    def test_reset_after_1_mib(self):
        data = payload(MIB, seed=15)
        # Read before the reset: all of it is the text. Reset while still arriving: whatever
        # came before it, and only that, in order.
        rows = [("read, then reset", reset_after_shutdown(data), True),
                ("reset at once", reset_after_sending(data), False)]
        for name, handler, complete in rows:
            with self.subTest(name):
                with Service.on("127.0.0.1", handler) as service:
                    result = self.probe(["/NB", "127.0.0.1", service.port])
                self.assertOutcome(result, b"SUCCESS", 0)
                with Service.on("127.0.0.1", handler) as service:
                    result = self.probe(["/Q", "/E", "/CRLF", "127.0.0.1", service.port])
                self.assertEqual(result.returncode, 0, result.stderr[-500:])
                self.assertTrue(result.stdout.endswith(b"\r\r\n"), result.stdout[-20:])
                echoed = result.stdout[:-3]
                if complete:
                    self.assertOutcome(result, text_mode(data) + b"\r\r\n", 0)
                else:
                    self.assertTrue(text_mode(data).startswith(echoed),
                                    "%d bytes that are not what was sent" % len(echoed))

    def test_terminal_controls_in_a_greeting_come_out_as_received(self):
        greeting = (b"220 \x1b[2J\x1b[H\x1b]2;taken over\x07\x1b[6n\x1b[31mred\x1b[0m"
                    b"\x9b1;1H\x1b[?1049h\x1bc\x1b[5n\x1b[>c\x07\x08\x7f\r\n\x1b")
        rows = [(["/NB", "/E"], text_mode(greeting)),
                (["/NB", "/E", "/CRLF"], text_mode(greeting) + b"\r\r\n"),
                (["/NB"], b"SUCCESS")]
        for switches, stdout in rows:
            with self.subTest(switches=switches):
                with Service.on("127.0.0.1", greet_after_shutdown(greeting)) as service:
                    result = self.probe(switches + ["127.0.0.1", service.port])
                self.assertOutcome(result, stdout, 0)


class ServiceThatNeverCloses(ProbeCase):
    def setUp(self):
        skip_under_wine("the native process is watched and signalled")

    def test_probe_waits_until_ended_by_sigterm(self):
        for switches in [["/NB", "/E"], ["/NB"]]:
            with self.subTest(switches=switches):
                shut_down = threading.Event()
                with Service.on("127.0.0.1", hold_open(shut_down)) as service:
                    run = Piped(self, switches + ["127.0.0.1", service.port])
                    self.assertTrue(shut_down.wait(RUN_TIMEOUT), "the probe never shut down")
                    time.sleep(WAITING_SECONDS)
                    self.assertTrue(run.running(), "the probe ended")
                    readable, _, _ = select.select([run.process.stdout], [], [], 0)
                    self.assertEqual(readable, [], "the probe printed before the service closed")
                    os.kill(run.pid, signal.SIGTERM)
                    output = b"".join(iter(run.read, b""))
                    status, _ = run.finish()
                self.assertEqual(output, b"")
                self.assertEqual(os.waitstatus_to_exitcode(status), -signal.SIGTERM,
                                 run.context())


class SignalStorm(ProbeCase):
    """Signals sent to the tool without pause during a STORM_MIB drain and while it prints."""

    PER_BLOCK = 20  # signals that land between two blocks, at least

    def setUp(self):
        skip_under_wine("signals go to a native process")

    def storm(self, pid, signals, stop):
        self.sent = 0
        try:
            while not stop.is_set():
                for number in signals:
                    os.kill(pid, number)
                self.sent += 1
                # os.kill keeps the interpreter lock; without giving it up each round, the
                # service and the reader of the tool's output get it only every switch
                # interval, and a loaded machine turns the drain into minutes.
                time.sleep(0)
        except ProcessLookupError:
            pass

    def wait_for_signals(self, index):
        # The service sends block index only once the storm has gone on that far, so the storm
        # overlaps the whole drain however fast either side runs.
        deadline = time.monotonic() + RUN_TIMEOUT
        while self.sent < (index + 1) * self.PER_BLOCK:
            if time.monotonic() > deadline:
                raise AssertionError("the signal storm stalled")
            time.sleep(0.001)

    def test_not_one_byte_lost(self):
        block = payload(BLOCK, seed=16)
        rows = [("SIGWINCH", [signal.SIGWINCH]),
                ("stop and continue", [signal.SIGSTOP, signal.SIGCONT])]
        for name, signals in rows:
            with self.subTest(name):
                self.sent = 0
                handler = send_repeated(block, STORM_MIB, self.wait_for_signals)
                with Service.on("127.0.0.1", handler) as service:
                    run = Piped(self, ["/Q", "/E", "127.0.0.1", service.port])
                    stop = threading.Event()
                    storm = threading.Thread(target=self.storm, args=(run.pid, signals, stop))
                    storm.start()
                    try:
                        compare_stream(self, run.read, text_mode(block), STORM_MIB)
                    finally:
                        stop.set()
                        storm.join()
                        status, _ = run.finish()
                self.assertEqual(os.waitstatus_to_exitcode(status), 0, run.context())
                self.assertGreaterEqual(self.sent, STORM_MIB * self.PER_BLOCK)


class ReaderGoesAway(ProbeCase):
    """Standard output is a pipe whose reader closes it early, as `tarnwick ... | head -c 3`,
    or is closed from the start.

    A native tool starts with the default action for SIGPIPE (subprocess restores it), so a
    write to the closed pipe would kill it unless the tool itself sees to that.
    """

    def test_exit_code_unchanged(self):
        big = payload(4 * MIB, seed=17)  # far more than a pipe holds: the writes must meet EPIPE
        # (name, switches, what the service sends, bytes read before the reader goes). A service
        # that sends nothing closes only after the reader has gone, so every byte the tool prints
        # meets a closed pipe.
        rows = [("after 3 bytes of a long echo", ["/Q", "/E"], big, 3),
                ("before SUCCESS", ["/NB"], b"", 0),
                ("before the banner and SUCCESS", [], b"", 0)]
        for name, switches, sent, taken in rows:
            with self.subTest(name):
                reader_gone = threading.Event()

                def handler(service, conn):
                    if sent:
                        # The tool stops at its first write that meets the closed pipe and
                        # closes the connection on what it has not read yet.
                        with contextlib.suppress(ConnectionError):
                            conn.sendall(sent)
                    else:
                        service.read_to_end(conn)
                        reader_gone.wait(RUN_TIMEOUT)

                with Service.on("127.0.0.1", handler) as service:
                    run = Piped(self, switches + ["127.0.0.1", service.port])
                    first = b""
                    while len(first) < taken:
                        piece = run.read(taken - len(first))
                        if not piece:
                            break
                        first += piece
                    run.process.stdout.close()
                    run.process.stdout = None
                    reader_gone.set()
                    status, _ = run.finish()
                self.assertEqual(first, text_mode(big)[:taken])
                if os.WIFSIGNALED(status):
                    self.fail("killed by signal %d" % os.WTERMSIG(status))
                self.assertEqual(os.waitstatus_to_exitcode(status), 0, run.context())

    def test_standard_output_closed_from_the_start(self):
        # Output that cannot be written at all is a failure (8) with its line on standard error;
        # with nothing to print there is none. The descriptor's number is not free for the
        # socket either: what the tool prints must never reach the service, which hears nothing
        # from the tool at all.
        rows = [([], 8, b"the banner"), (["/NB", "/E", "/CRLF"], 8, b"the received text"),
                (["/NB"], 8, b"SUCCESS"), (["/Q"], 0, None)]
        for switches, code, writing in rows:
            with self.subTest(switches=switches):
                with Service.on("127.0.0.1", greet_after_shutdown(b"220 x\r\n")) as service:
                    result = self.probe(switches + ["127.0.0.1", service.port],
                                        wrapper=["sh", "-c", 'exec "$@" >&-', "sh"])
                self.assertEqual(result.returncode, code, result.stderr[-500:])
                if writing is None:
                    self.assertEqual(result.stderr, b"")
                else:
                    self.assertIn(b": cannot write " + writing + b" to standard output: ",
                                  result.stderr)
                self.assertEqual(service.received, b"")


# ---- In tmux ----------------------------------------------------------------------------------

class InTmux(TmuxCase):
    label = "hostile"

    def pane(self, shell_line, *args):
        """A pane running shell_line with args as its "$@"; its pid file names the tool."""
        command = ["sh", "-c", 'echo $$ > pid && ' + shell_line, "sh"] + [str(a) for a in args]
        return self.open_pane(command)

    def pid(self, pane):
        path = os.path.join(self.directory, "pid")
        deadline = time.monotonic() + RUN_TIMEOUT
        while not (os.path.exists(path) and pane.read("pid")):
            if time.monotonic() > deadline:
                raise AssertionError("the pane never started the tool")
            time.sleep(0.05)
        return int(pane.read("pid"))

    def test_service_that_never_closes_then_sigterm(self):
        # The banner is drawn in colours before the probe starts to wait; the normal rendition
        # must be in force whenever the probe ends, a signal included.
        shut_down = threading.Event()
        with Service.on("127.0.0.1", hold_open(shut_down)) as service:
            pane = self.pane('exec "$@"', ARGS.tool, "127.0.0.1", service.port, "/E")
            pid = self.pid(pane)
            self.assertTrue(shut_down.wait(RUN_TIMEOUT), "the probe never shut down")
            time.sleep(WAITING_SECONDS)
            rows = pane.screen()
            self.assertFalse(os.path.exists(os.path.join(self.directory, "status")),
                             "the probe ended:\n" + "\n".join(text_rows(rows)))
            self.assertTrue(row_text(rows, 0).startswith(" Tarnwick v1.01 "), text_rows(rows))
            self.assertEqual({(BRIGHT_WHITE, BLUE)}, {(c[1], c[2]) for c in rows[0][:79]})
            self.assertEqual([""] * 24, text_rows(rows)[1:25], "printed before the service closed")
            os.kill(pid, signal.SIGTERM)
            self.assert_handed_back(pane, 128 + signal.SIGTERM)

    def test_drain_while_the_pane_is_resized(self):
        # Standard output goes to a file; the pane is the tool's terminal, whose every resize
        # sends SIGWINCH to it. The service sends the next part of the drain only after the
        # next resize has reached the terminal, so resizes land throughout the drain.
        block = payload(BLOCK, seed=18)
        parts = 8
        resized = {"count": 0}

        def after_a_resize(index):
            deadline = time.monotonic() + RUN_TIMEOUT
            while resized["count"] <= index * parts // STORM_MIB:
                if time.monotonic() > deadline:
                    raise AssertionError("the resizes stalled")
                time.sleep(0.001)

        with Service.on("127.0.0.1", send_repeated(block, STORM_MIB, after_a_resize)) as service:
            pane = self.pane('exec "$@" > flood', ARGS.tool, "127.0.0.1", service.port, "/Q",
                             "/E")
            self.pid(pane)
            status = os.path.join(self.directory, "status")
            while not os.path.exists(status) and resized["count"] < 4 * parts:
                resize_window(self.tmux, pane, 19 if resized["count"] % 2 == 0 else 25)
                resized["count"] += 1
            self.assertEqual(0, pane.wait_status())
        self.assertGreaterEqual(resized["count"], parts)
        with open(os.path.join(self.directory, "flood"), "rb") as flood:
            compare_stream(self, lambda: flood.read(MIB), text_mode(block), STORM_MIB)


SUITES = {
    "services": [Floods, SlowAndBrokenServices, ServiceThatNeverCloses, SignalStorm,
                 ReaderGoesAway],
    "tmux": [InTmux],
}


def main():
    global ARGS
    parser = suite_parser(SUITES, description=__doc__.split("\n\n")[0])
    ARGS, rest = parse_with_tool_command(parser)
    reason = missing_requirement(tmux=ARGS.suite == "tmux")
    if reason:
        return skipped(reason)
    under_wine = use(ARGS.tool, ARGS.program_path).under_wine
    if ARGS.suite == "tmux":
        if under_wine:
            parser.error("the tmux suite runs the native tool")
        ARGS.tool = os.path.abspath(ARGS.tool)
    return run_cases(SUITES[ARGS.suite], rest)


if __name__ == "__main__":
    sys.exit(main())
