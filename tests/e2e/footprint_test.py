#!/usr/bin/env python3
"""What the tool costs, counted rather than timed, so that no clock can flip a result:

    footprint_test.py --tool build/native/tarnwick [--windows-exe build/win64/tarnwick.exe]

- the shared libraries the native tool needs: the C library alone (readelf -d);
- the system calls of a probe of a service that closes at once, exec included (strace);
- the system calls of an echo of a few MiB into a file, into /dev/null and into a pipe: per
  received chunk one receive and the stream's writes, no other call; into a file or /dev/null
  no poll at all (the receive waits in the kernel), into a pipe a poll only as a wait or as the
  bounded look at the reader of standard output;
- the DLLs the Windows build imports: the system's own (objdump -p).

The timings these counts stand for are measured by bench/run.py. Not for a sanitizer build,
whose runtime brings libraries and calls of its own. A test whose program (strace, readelf,
objdump) is missing, or whose Windows build is not given, is skipped with the reason.
"""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from loopback import Service, close_at_once  # noqa: E402
from probe_tool import RUN_TIMEOUT, text_mode, tool  # noqa: E402
from suite_runner import ARGS, main  # noqa: E402

# A status lookup of a file or descriptor is one call, whose name is the C library's choice
# (glibc 2.36 calls newfstatat for fstat(3), 2.41 fstat); each counts as this one.
STATUS = "a status lookup (fstat, newfstatat or statx)"
STATUS_CALLS = {"fstat", "newfstatat", "statx"}

# The system calls of `tarnwick /NB 127.0.0.1 PORT > file` against a service that closes at once:
# (call, how often at most, what for). The loader's part grows by about nine calls (openat, read,
# newfstatat, mmap, close, mprotect) for every shared library beyond the C library.
PROBE_CALLS = [
    ("execve", 1, "the start"),
    ("access", 1, "the loader: /etc/ld.so.preload"),
    ("openat", 2, "the loader: the library cache, the C library"),
    ("read", 1, "the loader: the C library's ELF header"),
    ("pread64", 2, "the loader: the C library's program headers"),
    ("mmap", 8, "the loader: its scratch page, the cache, the C library's image and its four "
                "segments, the thread's block"),
    ("mprotect", 3, "the loader: the read-only relocations of the C library, the tool and itself"),
    ("munmap", 1, "the loader: the cache"),
    ("arch_prctl", 1, "the C library's start: the thread pointer"),
    ("set_tid_address", 1, "the C library's start"),
    ("set_robust_list", 1, "the C library's start"),
    ("rseq", 1, "the C library's start"),
    ("prlimit64", 1, "the C library's start: the stack limit"),
    ("brk", 3, "the heap: its end, asked by the loader and at the first allocation, and grown"),
    ("getrandom", 1, "the heap's first allocation (the standard output stream): its random seed"),
    (STATUS, 3, "the loader: the cache and the C library; whether standard output is a pipe "
                "or socket whose reader can leave, or a file where a receive waits"),
    ("fcntl", 6, "whether standard input, output and error are open; the socket made "
                 "non-blocking for the connect's bounded wait, and blocking again"),
    ("rt_sigaction", 1, "SIGPIPE ignored, so a reader that leaves fails a write instead"),
    ("ioctl", 1, "whether standard output is a terminal"),
    ("socket", 1, "the probe's socket"),
    ("connect", 1, "its connect"),
    ("poll", 2, "the connect's wait; the receive's wait when the close has not come yet"),
    ("getsockopt", 1, "the connect's outcome"),
    ("getsockname", 1, "whether the socket connected to itself: its own address"),
    ("getpeername", 1, "... and its peer's"),
    ("shutdown", 1, "the half-close"),
    ("recvfrom", 2, "the end of the data; before it, a receive that would have waited"),
    ("close", 3, "the loader: the cache and the C library; the socket"),
    ("write", 1, "SUCCESS"),
    ("exit_group", 1, "the end"),
]
# Room for a C library whose loader makes a call more or less.
PROBE_MARGIN = 3

ECHO_BYTES = 4 << 20
ECHO_LINE = b"x" * 64 + b"\n"  # 65-byte lines, as the benchmark sends them
# How often a flood looks at the reader of standard output (sockets.cpp): once in this many
# receives that found data at once.
RECEIVES_PER_LOOK = 64
# The stream holds a 4096-byte block, but a received chunk, flushed right after it is printed,
# passes it by and leaves in one write.
WRITES_PER_CHUNK = 1

# The DLLs the Windows build imports: all of them part of Windows itself.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "ws2_32.dll"}

Call = collections.namedtuple("Call", "name result")
CALL = re.compile(r"^(?:\d+ +)?(\w+)\(.*\) += (.*)$")


def traced(args, stdout, test):
    """Runs the tool to its end under strace with stdout as its standard output; returns (exit
    code, the calls it made in order)."""
    with tempfile.NamedTemporaryFile(prefix="footprint-", suffix=".strace") as trace:
        code = subprocess.run(["strace", "-f", "-qq", "-o", trace.name] + tool().command +
                              [str(a) for a in args], stdin=subprocess.DEVNULL, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=RUN_TIMEOUT).returncode
        lines = trace.read().decode(errors="replace").splitlines()
    calls = [Call(STATUS if name in STATUS_CALLS else name, result)
             for name, result in (match.groups() for match in map(CALL.match, lines) if match)]
    # exit_group never returns: strace shows "= ?" for it, which the pattern takes too.
    test.assertTrue(calls and calls[0].name == "execve", "no trace: %r" % lines[:5])
    return code, calls


def needs_program(name):
    if shutil.which(name) is None:
        raise unittest.SkipTest("%s is not installed" % name)


def needs_strace():
    needs_program("strace")
    trial = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True)
    if trial.returncode != 0:
        raise unittest.SkipTest("strace may not trace here: %s" % trial.stderr.decode().strip())


def flood(service, conn):
    """Sends ECHO_BYTES in lines once the tool has shut down its sending side, and closes."""
    service.read_to_end(conn)
    conn.sendall(ECHO_LINE * (ECHO_BYTES // len(ECHO_LINE)))


class Footprint(unittest.TestCase):
    def test_the_native_tool_needs_the_c_library_alone(self):
        needs_program("readelf")
        dynamic = subprocess.run(["readelf", "-d", tool().command[0]], capture_output=True,
                                 text=True, check=True).stdout
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
        self.assertEqual(needed, ["libc.so.6"], dynamic)

    def test_system_calls_of_a_probe_of_a_closing_service(self):
        needs_strace()
        with Service.on("127.0.0.1", close_at_once) as service, \
                tempfile.TemporaryFile() as output:
            code, calls = traced(["/NB", "127.0.0.1", service.port], output, self)
            output.seek(0)
            printed = output.read()
        self.assertEqual((code, printed), (0, b"SUCCESS"))
        counts = collections.Counter(call.name for call in calls)
        over = ["%s: %d, at most %d (%s)" % (name, counts[name], most, why)
                for name, most, why in PROBE_CALLS if counts[name] > most]
        unknown = ["%s: %d" % (name, count) for name, count in counts.items()
                   if name not in dict((row[0], row) for row in PROBE_CALLS)]
        budget = sum(most for _, most, _ in PROBE_CALLS) + PROBE_MARGIN
        self.assertLessEqual(sum(counts.values()), budget,
                             "the probe made %d system calls, at most %d were expected; more "
                             "than expected: %s; not expected at all: %s"
                             % (sum(counts.values()), budget, over or "none", unknown or "none"))

    def test_system_calls_of_an_echo(self):
        needs_strace()
        expected = len(text_mode(ECHO_LINE)) * (ECHO_BYTES // len(ECHO_LINE))
        for into in ("a file", "/dev/null", "a pipe"):
            with self.subTest(into=into):
                with Service.on("127.0.0.1", flood) as service:
                    code, calls, printed = self.echo(into, service.port)
                self.assertEqual(code, 0)
                if printed is not None:
                    self.assertEqual(printed, expected)
                self.check_echo(calls[next(i for i, call in enumerate(calls)
                                           if call.name == "shutdown") + 1:],
                                reader_can_leave=into == "a pipe")

    def echo(self, into, port):
        """Runs /Q /E against port with standard output into a file, /dev/null or a pipe; returns
        (exit code, the calls, the number of bytes printed, None for /dev/null)."""
        args = ["/Q", "/E", "127.0.0.1", port]
        if into == "a file":
            with tempfile.TemporaryFile() as output:
                code, calls = traced(args, output, self)
                return code, calls, os.fstat(output.fileno()).st_size
        if into == "/dev/null":
            with open(os.devnull, "wb") as output:
                code, calls = traced(args, output, self)
                return code, calls, None
        reader, writer = os.pipe()
        counted = []

        def count():
            counted.append(sum(len(piece) for piece in iter(lambda: os.read(reader, 1 << 16),
                                                            b"")))

        counter = threading.Thread(target=count)
        counter.start()
        try:
            code, calls = traced(args, writer, self)
        finally:
            os.close(writer)
            counter.join()
            os.close(reader)
        return code, calls, counted[0]

    def check_echo(self, calls, reader_can_leave):
        """The calls after the half-close: a receive per chunk and the stream's writes; into a
        pipe a poll only as the wait of a receive that would have waited, or as the look at the
        reader that a flood takes every RECEIVES_PER_LOOK receives; into a file or a device no
        poll and no receive that would have waited; else only looking up standard output once
        (and, for a pipe, whether the tool can write it; for a device, whether it is a terminal),
        closing the socket and the end."""
        counts = collections.Counter(call.name for call in calls)
        chunks = sum(1 for call in calls
                     if call.name == "recvfrom" and not call.result.startswith(("-1", "0")))
        would_wait = sum(1 for call in calls
                         if call.name == "recvfrom" and call.result.startswith("-1 EAGAIN"))
        summary = "%d chunks, %d receives that would have waited; calls %s" % (
            chunks, would_wait, dict(counts))
        self.assertGreater(chunks, ECHO_BYTES // 65536, summary)
        self.assertEqual(counts["recvfrom"], chunks + would_wait + 1, summary)
        self.assertLessEqual(counts["write"], WRITES_PER_CHUNK * chunks, summary)
        if reader_can_leave:
            self.assertLessEqual(counts["poll"], would_wait + chunks // RECEIVES_PER_LOOK,
                                 summary)
        else:
            self.assertEqual((counts["poll"], would_wait), (0, 0), summary)
        others = {name: count for name, count in counts.items()
                  if name not in ("recvfrom", "write", "poll")}
        self.assertLessEqual(others.keys(), {STATUS, "fcntl", "ioctl", "close", "exit_group"},
                             summary)
        self.assertEqual(set(others.values()), {1}, summary)

    def test_the_windows_build_imports_system_dlls_alone(self):
        if not ARGS.windows_exe:
            self.skipTest("no Windows build given (TARNWICK_WINDOWS_EXE)")
        needs_program("objdump")
        headers = subprocess.run(["objdump", "-p", ARGS.windows_exe], capture_output=True,
                                 text=True, check=True).stdout
        imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
        self.assertEqual(imported, WINDOWS_DLLS)


if __name__ == "__main__":
    sys.exit(main([Footprint], __doc__, paths=["--windows-exe"]))
