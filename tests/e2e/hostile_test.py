#!/usr/bin/env python3
"""The probe against services and readers that misbehave, end to end.

    hostile_test.py --suite services --tool build/native/tarnwick
    hostile_test.py --suite services --tool "wine build/win64/tarnwick.exe"
    hostile_test.py --suite tmux --tool build/native/tarnwick
    hostile_test.py --suite resolver --tool build/native/tarnwick

services: loopback services that flood, trickle, hide text behind zero bytes, reset, never
          close or greet with terminal controls; a storm of signals during a long drain; a
          reader of standard output that goes away (also while a flood keeps the tool from
          waiting: it ends within 64 receives, counted by strace); standard output or standard
          error closed from the start. Each case checks the exact bytes on standard output and
          the exit code. Cases that watch a native process (its memory use, signals sent to it,
          its descriptors) skip under Wine; the rest run there too.
tmux:     the native tool in a tmux pane while it waits: on a service that never closes, silent
          or after a greeting, what it printed so far is on the screen, and SIGTERM hands the
          terminal back; a resize that interrupts the wait for a late greeting (strace shows
          it) loses nothing; a long drain while the pane is resized again and again loses
          nothing.
resolver: the same wait on a name server that never answers: the banner is on the screen while
          the name is resolved. Needs root and unshare for a private /etc/resolv.conf; skipped
          (77) without them.

Waits are hang guards with generous deadlines, never timings under test. A suite whose tools
are missing exits with 77 (skipped). Extra arguments select tests by name.
"""

import contextlib
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from loopback import (  # noqa: E402
    TIMEOUT,
    Service,
    chunks_one_read_each,
    greet_after_shutdown,
    greet_then_hold,
    held_for_client,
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
    missing_strace,
    payload,
    skip_under_wine,
    text_mode,
    tool,
)
from suite_runner import main  # noqa: E402
from tmux_pane import (  # noqa: E402
    BLUE,
    BRIGHT_WHITE,
    TRACED_ENVIRONMENT,
    TmuxCase,
    resize_in_wait,
    resize_window,
    show,
    traced_waits,
    wait_for,
)

MIB = 1 << 20
BLOCK = MIB  # the unit in which the floods are sent
RECEIVE_SIZE = 32768  # the tool's receive buffer: one receive never returns more
FLOOD_MIB = 512
STORM_MIB = 64
LOOK_EVERY = 64  # receives that took data between two looks at the reader of standard output
TOOK_DATA = re.compile(r"^recvfrom\(.*\) = [1-9]", re.MULTILINE)  # in strace's output
RSS_ALLOWANCE_KIB = 4096  # "a few MiB" over a probe that received nothing
WAITING_SECONDS = 2.0  # how long a probe of a silent service is watched before it is ended


def setUpModule():
    check_start()


# ---- Checking a stream as it comes ------------------------------------------------------------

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
            idle = tool().watch(self, ["/NB", "127.0.0.1", service.port])
            self.assertTrue(shut_down.wait(RUN_TIMEOUT), "the probe never shut down")
            baseline = resident_peak_kib(idle.pid)
        self.assertEqual(b"".join(iter(idle.read, b"")), b"SUCCESS", idle.context())
        self.assertEqual(idle.finish().code, 0, idle.context())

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
                    run = tool().watch(self, switches + ["127.0.0.1", service.port])
                    started.set()
                    if "/E" in switches:
                        compare_stream(self, run.read, text_mode(self.block), FLOOD_MIB)
                    else:
                        self.assertEqual(b"".join(iter(run.read, b"")), b"SUCCESS",
                                         run.context())
                    code = run.finish().code
                self.assertEqual(code, 0, run.context())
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
                    run = tool().watch(self, switches + ["127.0.0.1", service.port])
                    self.assertTrue(shut_down.wait(RUN_TIMEOUT), "the probe never shut down")
                    run.wait_asleep()
                    time.sleep(WAITING_SECONDS)  # the behaviour watched: it keeps waiting
                    self.assertTrue(run.running(), "the probe ended")
                    readable, _, _ = select.select([run.process.stdout], [], [], 0)
                    self.assertEqual(readable, [], "the probe printed before the service closed")
                    run.signal(signal.SIGTERM)
                    output = b"".join(iter(run.read, b""))
                    code = run.finish().code
                self.assertEqual(output, b"")
                self.assertEqual(code, -signal.SIGTERM, run.context())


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
                    run = tool().watch(self, ["/Q", "/E", "127.0.0.1", service.port])
                    stop = threading.Event()
                    storm = threading.Thread(target=self.storm, args=(run.pid, signals, stop))
                    storm.start()
                    try:
                        compare_stream(self, run.read, text_mode(block), STORM_MIB)
                    finally:
                        stop.set()
                        storm.join()
                        code = run.finish().code
                self.assertEqual(code, 0, run.context())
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
                    run = tool().watch(self, switches + ["127.0.0.1", service.port])
                    first = b""
                    while len(first) < taken:
                        piece = run.read(taken - len(first))
                        if not piece:
                            break
                        first += piece
                    run.close_output()
                    reader_gone.set()
                    status = run.finish().status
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

    def test_a_flood_after_the_reader_left(self):
        # Without /E nothing is written to the pipe until the end, and a flood that never lets
        # the tool wait leaves only its look at the reader, once in 64 receives, to tell that
        # the reader has gone. The tool is stopped once the flood has grown its receive buffer,
        # until far more than 64 receives' worth waits for it (in its receive queue and the
        # service's send queue); strace attaches, the reader leaves and the tool continues: it
        # must end within 64 receives.
        skip_under_wine("the Windows build learns of a gone reader only when it writes")
        reason = missing_strace()
        if reason:
            self.skipTest(reason)
        held_back = 3 * LOOK_EVERY * RECEIVE_SIZE // 2
        block = payload(BLOCK, seed=23)
        sent = []

        def flood(service, conn):
            with contextlib.suppress(OSError):  # the tool closes on what it has not read
                while not service.stopping():
                    conn.sendall(block)
                    sent.append(len(block))

        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        trace = os.path.join(directory.name, "trace")
        reader, writer = os.pipe()
        with Service.on("127.0.0.1", flood) as service:
            # A sanitizer build's leak check at the end would stop the world with ptrace,
            # which a traced process cannot do.
            run = tool().watch(self, ["/NB", "127.0.0.1", service.port], stdout=writer,
                               wrapper=["env", "ASAN_OPTIONS=detect_leaks=0"])
            os.close(writer)
            wait_for(lambda: "the first 64 MiB of the flood", lambda: len(sent) >= 64)
            run.signal(signal.SIGSTOP)
            wait_for(lambda: "%d bytes held back for the stopped tool; %d are"
                     % (held_back, held_for_client(service.port)),
                     lambda: held_for_client(service.port) >= held_back)
            tracer = subprocess.Popen(["strace", "-qq", "-o", trace, "-e", "trace=recvfrom",
                                       "-p", str(run.pid)], stdin=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE)
            self.addCleanup(end_process, tracer)
            wait_for(lambda: "strace to attach", lambda: tracer.poll() is not None or
                     tracer_of(run.pid))
            if tracer.poll() is not None:
                self.skipTest("strace may not attach here: %r" % tracer.stderr.read())
            os.close(reader)
            run.signal(signal.SIGCONT)
            ended = run.finish()
            tracer.wait(RUN_TIMEOUT)
        self.assertEqual(ended.code, 0, run.context())
        self.assertLessEqual(receives(trace), LOOK_EVERY, "receives after the reader had gone")

    def test_standard_error_closed_from_the_start(self):
        # The number of a standard error left closed is not free for the socket either: while
        # the tool waits on a service that holds the line, its descriptor 2 is /dev/null.
        skip_under_wine("the descriptors looked at are a native process's")
        greeted = threading.Event()
        with Service.on("127.0.0.1", greet_then_hold(b"220 x\r\n", greeted)) as service:
            run = tool().watch(self, ["/NB", "/E", "127.0.0.1", service.port],
                               wrapper=["sh", "-c", 'exec "$@" 2>&-', "sh"])
            self.assertTrue(greeted.wait(RUN_TIMEOUT), "the tool never read the greeting")
            held = os.readlink("/proc/%d/fd/2" % run.pid)
            run.signal(signal.SIGTERM)
            run.finish()
        self.assertEqual(held, "/dev/null")


def tracer_of(pid):
    """The id of the process that traces pid, or 0 (also when pid has gone)."""
    with contextlib.suppress(OSError), open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("TracerPid:"):
                return int(line.split()[1])
    return 0


def end_process(process):
    if process.poll() is None:
        process.kill()
    process.wait()
    if process.stderr is not None:
        process.stderr.close()


def receives(trace):
    """How many receives that took data the strace output file shows."""
    with open(trace, errors="replace") as lines:
        return len(TOOK_DATA.findall(lines.read()))


# ---- In tmux ----------------------------------------------------------------------------------

GREETING = b"220 mail.example.org ESMTP ready\r\n"

# A wait of the tool on a terminal: (name, a handler given an Event that the service sets once
# the tool waits, the rows the screen shows below the banner's bar and its blank row meanwhile).
# Whatever the tool printed before it waits must be on the screen: the banner, drawn in colours,
# and what the service sent.
SERVICE_WAITS = [
    ("a service that says nothing and never closes", hold_open, []),
    ("a service that greets after the half-close, then holds",
     lambda greeted: greet_then_hold(GREETING, greeted), [GREETING.decode().strip()]),
]


class WaitsInTmux(TmuxCase):
    label = "hostile"

    def check_waiting(self, pane, waits, shown, deadline=TIMEOUT / 2):
        """Once waits() tells that the tool waits, the screen comes to show the banner's bar
        and the rows shown below it within deadline (by default well before a service stops
        holding the line), and stays so for WAITING_SECONDS while the tool goes on waiting;
        SIGTERM then ends it and hands the terminal back in the normal rendition, which the
        banner's colours must not outlast."""
        pid = pane.pid()
        self.assertTrue(waits(), "the tool never came to wait")
        expected = [""] + shown + [""] * (pane.rows - 2 - len(shown))
        rows = pane.wait_screen(lambda text: text[0].startswith(" Tarnwick v1.01 ") and
                                text[1:] == expected, "the banner and %r" % shown, deadline)
        time.sleep(WAITING_SECONDS)  # the behaviour watched: it keeps waiting
        self.assertFalse(pane.ended(), "the tool ended:\n" + show(pane.screen()))
        self.assertEqual(rows, pane.screen())
        self.assertEqual({(BRIGHT_WHITE, BLUE)}, {(c[1], c[2]) for c in rows[0][:79]})
        os.kill(pid, signal.SIGTERM)
        self.assert_handed_back(pane, 128 + signal.SIGTERM)


class ServicesInTmux(WaitsInTmux):
    def test_what_was_printed_is_on_the_screen_while_the_tool_waits(self):
        for name, handler, shown in SERVICE_WAITS:
            with self.subTest(name):
                waiting = threading.Event()
                with Service.on("127.0.0.1", handler(waiting)) as service:
                    pane = self.open_pane(tool().command + ["127.0.0.1", service.port, "/E"])
                    self.check_waiting(pane, lambda: waiting.wait(RUN_TIMEOUT), shown)

    def test_a_resize_while_the_greeting_is_late_loses_nothing(self):
        # The banner is drawn, so the tool watches the window for resizes. The service greets
        # only after a resize has interrupted the tool's wait for it (strace shows the wait
        # interrupted and SIGWINCH delivered); the greeting must still come, with exit 0.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        resized = threading.Event()

        def greet_after_the_resize(service, conn):
            service.read_to_end(conn)
            if resized.wait(RUN_TIMEOUT):
                with contextlib.suppress(ConnectionError):  # a tool that gave up has closed
                    conn.sendall(GREETING)

        trace = os.path.join(self.directory, "waits.strace")
        with Service.on("127.0.0.1", greet_after_the_resize) as service:
            pane = self.open_pane(traced_waits(tool().command + ["127.0.0.1", service.port,
                                                                 "/E"], trace),
                                  environment=TRACED_ENVIRONMENT)
            self.assertTrue(resize_in_wait(self.tmux, pane, trace, "POLLIN", 20),
                            "the tool ended before the resize:\n" + show(pane.screen()))
            resized.set()
            self.assertEqual(0, pane.wait_status())
        text = pane.text()
        self.assertTrue(text[0].startswith(" Tarnwick v1.01 "), show(pane.screen()))
        self.assertIn(GREETING.decode().strip(), text, show(pane.screen()))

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
            pane = self.open_pane(tool().command + ["127.0.0.1", service.port, "/Q", "/E"],
                                  output="flood")
            pane.pid()
            while not pane.ended() and resized["count"] < 4 * parts:
                resize_window(self.tmux, pane, 19 if resized["count"] % 2 == 0 else 25)
                resized["count"] += 1
            self.assertEqual(0, pane.wait_status())
        self.assertGreaterEqual(resized["count"], parts)
        with open(pane.path("flood"), "rb") as flood:
            compare_stream(self, lambda: flood.read(MIB), text_mode(block), STORM_MIB)


# ---- A name server that never answers ----------------------------------------------------------

SLOW_NAME = "slow-name.example"
RESOLVER_GIVES_UP = 30  # seconds: the longest time-out the resolver takes from resolv.conf


def silent_name_server():
    """A UDP socket on port 53 of a free loopback address that takes queries and answers none."""
    for last in random.Random().sample(range(2, 255), 40):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            sock.bind(("127.0.0.%d" % last, 53))
            return sock
        except OSError:
            sock.close()
    raise AssertionError("no loopback address with port 53 free")


class NameResolvedInTmux(WaitsInTmux):
    """The banner leaves before the name is resolved: in a private mount namespace the tool sees
    a resolv.conf that names a server on a loopback address which swallows every query."""

    def test_banner_is_on_the_screen_while_the_name_is_resolved(self):
        server = silent_name_server()
        self.addCleanup(server.close)
        resolv = os.path.join(self.directory, "resolv.conf")
        with open(resolv, "w") as out:
            out.write("nameserver %s\noptions timeout:%d attempts:1\n"
                      % (server.getsockname()[0], RESOLVER_GIVES_UP))
        namespace = ["unshare", "-m", "sh", "-c",
                     'mount --bind "$0" /etc/resolv.conf && exec "$@"', resolv]
        pane = self.open_pane(namespace + tool().command + [SLOW_NAME, "25"])

        def asked():
            readable, _, _ = select.select([server], [], [], RUN_TIMEOUT)
            return bool(readable) and SLOW_NAME.split(".")[0].encode() in server.recv(512)

        # The banner must show well before the resolver gives up, which is when the tool would
        # next wait on its own and let held output go.
        self.check_waiting(pane, asked, [], deadline=RESOLVER_GIVES_UP * 2 / 3)


def needs(args):
    """The tmux suites run the native tool; the resolver suite needs a private resolv.conf."""
    if args.suite != "services" and tool().under_wine:
        sys.exit("the %s suite runs the native tool" % args.suite)
    if args.suite != "resolver":
        return None
    unchecked = ("unchecked: that the banner is on the screen while the tool waits for a slow "
                 "name server")
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return "needs root and unshare for a private /etc/resolv.conf; " + unchecked
    probe = subprocess.run(["unshare", "-m", "true"], capture_output=True)
    if probe.returncode != 0:
        return "no private mount namespace (%s); %s" % (probe.stderr.decode().strip(), unchecked)
    return None


SUITES = {
    "services": [Floods, SlowAndBrokenServices, ServiceThatNeverCloses, SignalStorm,
                 ReaderGoesAway],
    "tmux": [ServicesInTmux],
    "resolver": [NameResolvedInTmux],
}


if __name__ == "__main__":
    sys.exit(main(SUITES, __doc__, needs=needs))
