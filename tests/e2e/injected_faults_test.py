#!/usr/bin/env python3
"""The probe's socket and shutdown failures (exit codes 4 and 7), provoked in the real native tool
by strace's fault injection: the system call fails with the given error instead of running.

    injected_faults_test.py --tool build/native/tarnwick

Every case checks the exact bytes on standard output and the exit code. Exits with 77 (skipped)
where strace is missing or may not trace (no ptrace in a container, say). Extra arguments select
tests by name.
"""

import errno
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from loopback import Service, close_at_once, refused_port  # noqa: E402
from probe_tool import missing_strace, tool, under_strace  # noqa: E402
from suite_runner import main  # noqa: E402


def faulty_run(injection, arguments):
    """Runs the tool with the system call failing as injection says; (exit code, stdout bytes)."""
    result = tool().run(arguments, wrapper=under_strace(injection))
    return result.returncode, result.stdout


class InjectedFaults(unittest.TestCase):
    def test_socket_and_shutdown_failures(self):
        program = tool().program_path
        emfile = str(errno.EMFILE).encode()
        enotconn = str(errno.ENOTCONN).encode()
        # (what fails, the switches, needs a listening service, exit code, output)
        cases = [
            ("socket:error=EMFILE", ["/NB"], False, 4,
             program + b": Socket failed with error " + emfile),
            ("socket:error=EMFILE", ["/Q"], False, 4, b""),
            ("socket:error=EMFILE", ["/Q", "/CRLF"], False, 4, b""),
            ("shutdown:error=ENOTCONN", ["/NB"], True, 7,
             program + b": Shutdown failed. error " + enotconn),
            ("shutdown:error=ENOTCONN", ["/NB", "/E", "/CRLF"], True, 7,
             program + b": Shutdown failed. error " + enotconn),
            ("shutdown:error=ENOTCONN", ["/Q"], True, 7, b""),
        ]
        for injection, switches, listening, code, output in cases:
            with self.subTest(injection=injection, switches=switches):
                if listening:
                    with Service.on("127.0.0.1", close_at_once) as service:
                        got = faulty_run(injection, ["127.0.0.1", str(service.port)] + switches)
                else:
                    with refused_port("127.0.0.1") as port:
                        got = faulty_run(injection, ["127.0.0.1", str(port)] + switches)
                self.assertEqual(got, (code, output))


if __name__ == "__main__":
    sys.exit(main([InjectedFaults], __doc__, needs=lambda args: missing_strace()))
