#!/usr/bin/env python3
"""Exit codes a script can trust, end to end: one table of cases.

    exit_code_test.py --tool build/native/tarnwick
    exit_code_test.py --tool "wine build/win64/tarnwick.exe"

Output that cannot be written (/dev/full, a full tmpfs) ends the run with exit code 8 and one
line on standard error, whatever /Q says; a failure that came first keeps its own code. A reader
of standard output that goes away ends the probe at once with the code it earned (0). A service
that accepts and resets at once is never "unable to connect" (1): the tool answers 0, or 7 where
the reset beat the half-close. A refused port still answers 1.

Rows that the Windows build or this machine cannot express are skipped with the reason: the full
tmpfs needs root and a private mount namespace (unshare -m), and runs natively only; a reader
that goes away while the tool waits is seen only natively, as Windows has no wait for a pipe's
reader (the Windows build learns of it at its next write, which the row whose service keeps
sending checks on both). Waits are hang guards; the early reader's service holds the line for
HOLD seconds, and the tool must have ended while the service still held it.
"""

import contextlib
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from loopback import (  # noqa: E402
    Service,
    close_at_once,
    greet_after_shutdown,
    refused_port,
    reset_after_shutdown,
    wait_until_read,
)
from probe_tool import (  # noqa: E402
    RUN_TIMEOUT,
    check_start,
    missing_strace,
    payload,
    text_mode,
    tool,
    under_strace,
)
from suite_runner import main  # noqa: E402

LATE_US = 1000000  # microseconds the tool is held before it looks: the service lets go meanwhile
HOLD = 60.0  # seconds a holding service keeps the line before it lets go
RESET_RUNS = 200  # runs against the service that accepts and resets at once; fewer under Wine
RESET_RUNS_WINE = 40
GREETING = b"220 mail.example.org ESMTP ready\r\n"
FLOOD = payload(4 << 20, seed=41)  # far more than a pipe or the small tmpfs holds
NO_SPACE = b"No space left on device"
# The socket buffers of standard output, far smaller than the flood, which then fills them
# whatever the system's own sizes. A send buffer that holds no whole number of the tool's writes
# makes the write that waits for room one that has sent part of its bytes.
RECEIVE_BUFFER = 64 << 10
SEND_BUFFER = 300000


# A port that a network namespace of the run's own makes its only local port, then runs the
# command after it ($0 is the port; 125 when the namespace cannot be set up).
SELF_PORT = 47670
ONE_LOCAL_PORT = ('ip link set lo up && echo "$0 $0" > /proc/sys/net/ipv4/ip_local_port_range '
                  '|| exit 125; exec "$@"')


def missing_network_namespace():
    """Why no network namespace of the run's own can be made here, or None."""
    for program, package in (("unshare", "util-linux"), ("ip", "iproute2")):
        if shutil.which(program) is None:
            return "%s is not installed (Debian: %s)" % (program, package)
    trial = subprocess.run(["unshare", "-rn", "true"], capture_output=True)
    if trial.returncode != 0:
        return "unshare -rn is refused here: %s" % trial.stderr.decode(errors="replace").strip()
    return None


def setUpModule():
    check_start()


class Outcome:
    def __init__(self, code, stdout, stderr):
        self.code, self.stdout, self.stderr = code, stdout, stderr


# ---- The services -----------------------------------------------------------------------------

class Hold:
    """The line a service holds after it has sent its text: until the test releases it, or for
    HOLD seconds, after which `over` is set and the service lets go."""

    def __init__(self):
        self.released = threading.Event()
        self.over = threading.Event()

    def handler(self, data):
        def handler(service, conn):
            service.read_to_end(conn)
            with contextlib.suppress(ConnectionError):  # the tool may close before it has read it all
                conn.sendall(data)
            if not self.released.wait(HOLD):
                self.over.set()

        return handler

    def greeting_once_released(self, service, conn):
        """Greets only once the test releases the line; after HOLD seconds `over` is set and
        the service lets go without a word."""
        service.read_to_end(conn)
        if not self.released.wait(HOLD):
            self.over.set()
            return
        with contextlib.suppress(ConnectionError):  # the tool may have gone
            conn.sendall(GREETING)

    def flooding(self, service, conn):
        """Sends FLOOD again and again until the tool has gone or the test releases the line;
        after HOLD seconds `over` is set and the service stops."""
        service.read_to_end(conn)
        deadline = time.monotonic() + HOLD
        with contextlib.suppress(ConnectionError):  # the tool closes on what it has not read
            while not self.released.is_set():
                if time.monotonic() > deadline:
                    self.over.set()
                    return
                conn.sendall(FLOOD)


def flood_once_shut_down(service, conn):
    """Sends FLOOD once the tool has shut down its sending side, and closes."""
    service.read_to_end(conn)
    with contextlib.suppress(ConnectionError):  # the tool stops at the first write that fails
        conn.sendall(FLOOD)


def reset_at_once(service, conn):
    """Accepts and resets the connection at once (SO_LINGER 0, then the close)."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def fin_then_reset(service, conn):
    """Accepts, shuts down its sending side (a FIN) and resets the connection at once."""
    conn.shutdown(socket.SHUT_WR)
    reset_at_once(service, conn)


def greeting_then_reset(service, conn):
    """Accepts, greets and resets the connection at once, read or not."""
    conn.sendall(GREETING)
    reset_at_once(service, conn)


def greeting_read_then_reset(service, conn):
    """Accepts, greets, and resets the connection once the tool has taken the greeting."""
    conn.sendall(GREETING)
    wait_until_read(conn)
    reset_at_once(service, conn)


@contextlib.contextmanager
def serving(handler):
    with Service.on("127.0.0.1", handler) as service:
        yield service.port


def greets(hold):
    return serving(greet_after_shutdown(GREETING))


def closes(hold):
    return serving(close_at_once)


def floods(hold):
    return serving(flood_once_shut_down)


def greets_and_holds(hold):
    return serving(hold.handler(GREETING))


def greets_once_released(hold):
    return serving(hold.greeting_once_released)


def floods_and_holds(hold):
    return serving(hold.handler(FLOOD))


def floods_without_end(hold):
    return serving(hold.flooding)


def resets(hold):
    return serving(reset_at_once)


def refuses(hold):
    return refused_port("127.0.0.1")


# ---- Where standard output goes ---------------------------------------------------------------

WAITING_UNSEEN = ("the Windows build learns that its reader has gone only when it writes: "
                  "Windows has no wait for a pipe's reader")


class File:
    """A regular file, which takes everything."""

    native_only = None
    REASON = NO_SPACE  # of a write that fails

    def unavailable(self):
        return None

    def run(self, test, args, hold):
        result = tool().run(args)
        return Outcome(result.returncode, result.stdout, result.stderr)


class DevFull(File):
    """/dev/full: every write fails with ENOSPC."""

    def run(self, test, args, hold):
        with open("/dev/full", "wb") as full, tempfile.TemporaryFile() as stderr:
            code = subprocess.run(tool().command + [str(a) for a in args], env=tool().env,
                                  stdin=subprocess.DEVNULL, stdout=full, stderr=stderr,
                                  timeout=RUN_TIMEOUT).returncode
            stderr.seek(0)
            return Outcome(code, None, stderr.read())


class Closed(File):
    """A standard output that the parent left closed: every write fails with EBADF."""

    REASON = b"Bad file descriptor"

    def run(self, test, args, hold):
        result = tool().run(args, wrapper=["sh", "-c", 'exec "$@" >&-', "sh"])
        return Outcome(result.returncode, None, result.stderr)


class ReadEnd(File):
    """Standard output is the read end of a pipe whose writer has gone (`true | tarnwick ... 1<&0`):
    every write into it fails (EBADF), and its hang-up is not a reader that has gone. The tool
    waits for the service, which is released once the tool sleeps (or has ended)."""

    native_only = WAITING_UNSEEN
    REASON = b"Bad file descriptor"

    def run(self, test, args, hold):
        reader, writer = os.pipe()
        os.close(writer)
        run = tool().watch(test, args, stdout=reader, deadline=HOLD + RUN_TIMEOUT)
        os.close(reader)
        run.wait_asleep()
        hold.released.set()
        ended = run.finish()
        return Outcome(ended.code, None, ended.stderr)


class FullTmpfs(File):
    """A file on a 64 KiB tmpfs mounted in a mount namespace of the run's own. Outcome.stdout is
    what the file kept."""

    native_only = "the full tmpfs row runs the native tool only"
    SCRIPT = ('mount -t tmpfs -o size=64k tarnwick-full "$0" || exit 125; kept=$1; shift; '
              '"$@" > "$0/out"; code=$?; cat "$0/out" > "$kept"; exit $code')

    def unavailable(self):
        if os.geteuid() != 0:
            return "the full tmpfs needs root, to mount it in a namespace of its own"
        if shutil.which("unshare") is None:
            return "the full tmpfs needs unshare (Debian: util-linux)"
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            return "unshare -m is refused here: no private mount namespace for the full tmpfs"
        return None

    def run(self, test, args, hold):
        with tempfile.TemporaryDirectory() as mount_point, tempfile.NamedTemporaryFile() as kept:
            result = tool().run(args, wrapper=["unshare", "-m", "sh", "-c", self.SCRIPT,
                                               mount_point, kept.name])
            if result.returncode == 125:
                raise unittest.SkipTest("the tmpfs could not be mounted: %r" % result.stderr)
            return Outcome(result.returncode, kept.read(), result.stderr)


def ended_while_held(run, hold, first):
    """The outcome of run, whose reader took first; it must have ended while the service still
    held the line, which is released then."""
    try:
        ended = run.finish()
    finally:
        held = not hold.over.is_set()
        hold.released.set()
    if not held:
        raise AssertionError("the tool waited for the service to let go (exit %d)" % ended.code)
    return Outcome(ended.code, first, ended.stderr)


class EarlyReader(File):
    """A pipe whose reader takes `take` bytes and closes it while the service holds the line.
    The tool must have ended while the service still held it."""

    def __init__(self, take, native_only=None):
        self.take = take
        self.native_only = native_only

    def run(self, test, args, hold):
        reader, writer = os.pipe()
        # The watchdog, a hang guard, lets the hold run out first.
        run = tool().watch(test, args, stdout=writer, deadline=HOLD + RUN_TIMEOUT)
        os.close(writer)
        first = os.read(reader, self.take) if self.take else b""
        os.close(reader)
        return ended_while_held(run, hold, first)


class SocketReader(File):
    """A loopback TCP connection as standard output, whose reader takes `take` bytes and then
    resets it (SO_LINGER 0) once the tool waits: for room, when the service floods (the tool
    meets the reset in its write), or for the service, when it holds the line (natively the tool
    sees the reset while it waits). The tool must have ended while the service still held it.
    A reader that resets while the tool waits for room (for_room) waits until the tool sleeps in
    its write to standard output, so that the write meets the reset."""

    def __init__(self, take, native_only=None, for_room=False):
        self.take = take
        self.native_only = native_only
        self.for_room = for_room

    def run(self, test, args, hold):
        with socket.create_server(("127.0.0.1", 0)) as server:
            writer = socket.create_connection(server.getsockname())
            reader, _ = server.accept()
        with reader, writer:
            writer.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
            reader.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
            run = tool().watch(test, args, stdout=writer.fileno(), deadline=HOLD + RUN_TIMEOUT)
            reader.settimeout(RUN_TIMEOUT)  # a hang guard: the tool may end without a word
            first = b""
            while len(first) < self.take:
                more = reader.recv(self.take - len(first))
                if not more:
                    break
                first += more
            if self.for_room:
                wait_blocked_in_write(run, writer)
            else:
                run.wait_asleep()
            writer.close()
            reader.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return ended_while_held(run, hold, first)


# The system calls that write to a descriptor, by their numbers on x86_64 (write, pwrite64,
# writev, sendto, sendmsg) and on i386 (write, writev, pwrite64, sendto, sendmsg), as the first
# field of /proc/PID/task/TID/syscall names them, the descriptor first among their arguments.
WRITE_CALLS = {1, 18, 20, 44, 46} | {4, 146, 181, 369, 370}


def blocked_in_write(pid, sock):
    """Whether a thread of process pid sleeps in a write to the socket sock: it waits for room
    there (the kernel's own record of its system call and of the socket each descriptor is)."""
    target = "socket:[%d]" % os.fstat(sock.fileno()).st_ino
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return False
    for task in tasks:
        with contextlib.suppress(OSError, ValueError, IndexError):
            with open("/proc/%d/task/%s/syscall" % (pid, task)) as call:
                fields = call.read().split()
            if int(fields[0]) in WRITE_CALLS and os.readlink(
                    "/proc/%d/fd/%d" % (pid, int(fields[1], 16))) == target:
                return True
    return False


def wait_blocked_in_write(run, sock):
    """Returns once the watched tool sleeps in its write to sock (see blocked_in_write)."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while not blocked_in_write(run.pid, sock):
        if time.monotonic() > deadline or not run.running():
            raise AssertionError("the tool never waited in a write to its standard output")
        time.sleep(0.005)


# ---- The table --------------------------------------------------------------------------------

class Case:
    def __init__(self, name, service, switches, output, codes, writing=None, runs=1):
        self.name, self.service, self.switches, self.output = name, service, switches, output
        self.codes, self.writing, self.runs = codes, writing, runs


CASES = [
    # The received text, SUCCESS, the banner and the line end are the result a caller reads.
    Case("/E into /dev/full", greets, ["/NB", "/E"], DevFull(), {8}, b"the received text"),
    Case("/Q /E into /dev/full: quiet does not silence the failure", greets, ["/Q", "/E"],
         DevFull(), {8}, b"the received text"),
    Case("SUCCESS into /dev/full", closes, ["/NB"], DevFull(), {8}, b"SUCCESS"),
    Case("the banner into /dev/full", closes, [], DevFull(), {8}, b"the banner"),
    Case("/Q /CRLF into /dev/full", closes, ["/Q", "/CRLF"], DevFull(), {8}, b"the line end"),
    Case("SUCCESS /CRLF into /dev/full: one failure, one line", closes, ["/NB", "/CRLF"],
         DevFull(), {8}, b"SUCCESS"),
    Case("/Q with nothing to write into /dev/full", closes, ["/Q"], DevFull(), {0}),
    # The help is the run's output as much as the probe's is.
    Case("the help into /dev/full", closes, ["-h"], DevFull(), {8}, b"the help"),
    Case("the help into a closed output", closes, ["/?"], Closed(), {8}, b"the help"),
    Case("SUCCESS into a closed output", closes, ["/NB"], Closed(), {8}, b"SUCCESS"),
    # A failure that came first keeps its code when its message cannot be written.
    Case("a refused port's message into /dev/full", refuses, ["/NB"], DevFull(), {1},
         b"the message"),
    Case("4 MiB echoed into a full 64 KiB tmpfs", floods, ["/Q", "/E"], FullTmpfs(), {8},
         b"the received text"),
    Case("the reader goes after 3 bytes while the service holds", greets_and_holds,
         ["/NB", "/E"], EarlyReader(3, native_only=WAITING_UNSEEN), {0}),
    Case("the reader goes before SUCCESS while the service holds", greets_and_holds, ["/NB"],
         EarlyReader(0, native_only=WAITING_UNSEEN), {0}),
    Case("the reader goes after 3 bytes of 4 MiB, then the service holds", floods_and_holds,
         ["/NB", "/E"], EarlyReader(3), {0}),
    Case("the reader goes before SUCCESS while the service floods without end",
         floods_without_end, ["/NB"], EarlyReader(0, native_only=WAITING_UNSEEN), {0}),
    Case("a socket reader resets while the tool waits for room", floods_and_holds,
         ["/NB", "/E"], SocketReader(3, for_room=True), {0}),
    Case("a socket reader resets while the service holds", greets_and_holds, ["/NB", "/E"],
         SocketReader(len(GREETING), for_room=False, native_only=WAITING_UNSEEN), {0}),
    Case("a service that accepts and resets at once", resets, ["/NB"], File(), {0, 7},
         runs=RESET_RUNS),
    Case("a refused port", refuses, ["/NB"], File(), {1}),
    Case("/E into the read end of a pipe, the greeting after a wait", greets_once_released,
         ["/NB", "/E"], ReadEnd(), {8}, b"the received text"),
]


class ExitCodes(unittest.TestCase):
    def test_table(self):
        for case in CASES:
            with self.subTest(case.name):
                reason = case.output.unavailable() or (tool().under_wine and
                                                       case.output.native_only)
                if reason:
                    self.skipTest(reason)
                runs = RESET_RUNS_WINE if tool().under_wine and case.runs > 1 else case.runs
                seen = {}
                for _ in range(runs):
                    hold = Hold()
                    with case.service(hold) as port:
                        outcome = case.output.run(self, case.switches + ["127.0.0.1", port],
                                                  hold)
                    self.check(case, port, outcome)
                    seen[outcome.code] = seen.get(outcome.code, 0) + 1
                if runs > 1:
                    print("%s: exit codes %s in %d runs" % (case.name, seen, runs),
                          file=sys.stderr)

    def test_close_sequences(self):
        """A service that accepted and then let go, in each order, is never "unable to connect"
        (1): the answer is 0, or 7 where the reset came before the tool's half-close. Where the
        outcome is a race, a delay injected into the tool decides it: the wait for the connect
        looks only after the service has let go (the error is then read from the socket), or the
        half-close comes after it. Under Wine the connect of the Windows build is decided in
        Wine's server, which other runs share and nothing may trace: there each sequence runs
        as its race goes, except that a greeting is taken before the reset, as Wine may report
        a reset before the data that came ahead of it."""
        wait_late = "poll:delay_enter=%d:when=1" % LATE_US  # the first poll waits for the connect
        shut_late = "shutdown:delay_enter=%d" % LATE_US
        rows = [
            # (name, service, injection, switches, what the service sent)
            ("FIN", close_at_once, None, ["/NB"], b""),
            ("FIN, looked at late", close_at_once, wait_late, ["/NB"], b""),
            ("RST, looked at late", reset_at_once, wait_late, ["/NB"], b""),
            ("FIN then RST, looked at late", fin_then_reset, wait_late, ["/NB"], b""),
            ("FIN then RST before the half-close", fin_then_reset, shut_late, ["/NB"], b""),
            ("RST after a greeting, looked at late", greeting_then_reset, wait_late,
             ["/NB", "/E"], GREETING),
            ("RST after a greeting, before the half-close", greeting_then_reset, shut_late,
             ["/NB", "/E"], GREETING),
            ("RST after the half-close", reset_after_shutdown(), None, ["/NB"], b""),
            ("RST after a greeting that was read, after the half-close",
             reset_after_shutdown(GREETING), None, ["/NB", "/E"], GREETING),
        ]
        for name, handler, injection, switches, sent in rows:
            with self.subTest(name):
                if tool().under_wine:
                    injection = None  # the race goes as it goes: never 1 all the same
                    if handler is greeting_then_reset:
                        handler = greeting_read_then_reset
                if injection and missing_strace():
                    self.skipTest(missing_strace())
                wrapper = under_strace(injection) if injection else ()
                with serving(handler) as port:
                    result = tool().run(switches + ["127.0.0.1", port], wrapper=wrapper)
                outcome = Outcome(result.returncode, result.stdout, result.stderr)
                context = "exit %d, stdout %r, stderr %r" % (outcome.code, outcome.stdout,
                                                             outcome.stderr)
                self.assertIn(outcome.code, {0, 7}, context)
                self.assertEqual(outcome.stderr, b"", context)
                if outcome.code == 7 or "/E" not in switches:
                    self.assertIsNotNone(re.fullmatch(self.answer(outcome.code, port),
                                                      outcome.stdout), context)
                elif injection is None:
                    self.assertEqual(outcome.stdout, text_mode(sent), context)
                else:  # a reset may overtake what was sent before it
                    self.assertTrue(text_mode(sent).startswith(outcome.stdout), context)

    def test_a_connect_to_itself_is_no_connection(self):
        """With nothing listening on a port that the system also hands out as a local port, a
        connect can pick that port and meet its own SYN (a TCP self-connect). No service took
        it: the tool goes on as after a refusal and ends unable to connect (1). Made certain in
        a network namespace of the run's own whose local port range is that port alone."""
        if tool().under_wine:
            self.skipTest("Wine's server makes the Windows build's sockets, in the network "
                          "namespace the server runs in, not in the run's own")
        reason = missing_network_namespace()
        if reason:
            self.skipTest(reason)
        for host in ("127.0.0.1", "::1"):
            with self.subTest(host):
                result = tool().run(["/NB", host, SELF_PORT], wrapper=[
                    "unshare", "-rn", "sh", "-c", ONE_LOCAL_PORT, str(SELF_PORT)])
                if result.returncode == 125:
                    self.skipTest("the namespace could not be set up: %r" % result.stderr)
                context = "exit %d, stdout %r, stderr %r" % (result.returncode, result.stdout,
                                                             result.stderr)
                self.assertEqual(result.returncode, 1, context)
                self.assertIsNotNone(re.fullmatch(self.answer(1, SELF_PORT, host),
                                                  result.stdout), context)

    def check(self, case, port, outcome):
        context = "exit %d, stderr %r" % (outcome.code, outcome.stderr[-300:])
        self.assertIn(outcome.code, case.codes, context)
        expected_stderr = b""
        if case.writing is not None:
            line_end = b"\r\n" if tool().under_wine else b"\n"
            expected_stderr = (tool().program_path + b": cannot write " + case.writing
                               + b" to standard output: " + case.output.REASON + line_end)
        self.assertEqual(outcome.stderr, expected_stderr, context)
        if isinstance(case.output, FullTmpfs):
            sent = text_mode(FLOOD)
            self.assertTrue(0 < len(outcome.stdout) < len(sent), len(outcome.stdout))
            self.assertTrue(sent.startswith(outcome.stdout), "the kept bytes are not those sent")
        elif isinstance(case.output, (EarlyReader, SocketReader)):
            sent = FLOOD if case.service is floods_and_holds else GREETING
            self.assertEqual(outcome.stdout, text_mode(sent)[:case.output.take])
        elif type(case.output) is File:
            self.assertIsNotNone(re.fullmatch(self.answer(outcome.code, port), outcome.stdout),
                                 "%r; %s" % (outcome.stdout, context))

    def answer(self, code, port, host="127.0.0.1"):
        """The whole standard output of a run into a file that ended with code, a pattern."""
        path = re.escape(tool().program_path) + b": "
        return {0: b"SUCCESS",
                1: path + b"Unable to connect to server '%s' on port %d" % (
                    re.escape(host.encode()), port),
                7: path + rb"Shutdown failed\. error \d+"}[code]


if __name__ == "__main__":
    sys.exit(main([ExitCodes], __doc__))
