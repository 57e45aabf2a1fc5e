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
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from loopback import Service, close_at_once, refused_port  # noqa: E402
from probe_tool import RUN_TIMEOUT, tool  # noqa: E402
from suite_runner import main  # noqa: E402


def under_strace(injection, arguments):
    """Runs the tool with the system call failing as injection says; (exit code, stdout bytes)."""
    command = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + injection,
               *tool().command] + arguments
    # The leak check of a sanitizer build stops the world with ptrace, which a traced process
    # cannot do; every other check stays on.
    environment = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=RUN_TIMEOUT, env=environment)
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
                        got = under_strace(injection, ["127.0.0.1", str(service.port)] + switches)
                else:
                    with refused_port("127.0.0.1") as port:
                        got = under_strace(injection, ["127.0.0.1", str(port)] + switches)
                self.assertEqual(got, (code, output))


def missing_strace(args):
    """Why the suite cannot run here, or None."""
    if shutil.which("strace") is None:
        return "strace is not installed"
    probe = subprocess.run(["strace", "-qq", "-o", "/dev/null", "true"], capture_output=True)
    if probe.returncode != 0:
        return "strace may not trace here: %s" % probe.stderr.decode(errors="replace").strip()
    return None


if __name__ == "__main__":
    sys.exit(main([InjectedFaults], __doc__, needs=missing_strace))
