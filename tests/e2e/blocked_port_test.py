#!/usr/bin/env python3
"""A port behind a firewall that drops the SYN, end to end, on the native build.

    blocked_port_test.py --tool build/native/tarnwick

Runs the tool in a private network namespace (loopback up, nothing listening) where an nftables
rule drops every TCP segment to 127.0.0.1:BLOCKED. A connect there gets no answer at all and
gives up after the Windows default of about 21 s; a refused port in the same namespace fails at
once; SIGINT, SIGTERM and SIGHUP end the wait at once, and in tmux (where tmux is installed) the
terminal is handed back in its normal colours. Needs root, network namespaces (unshare,
nsenter), iproute2 and nftables; where any is missing the suite exits with 77 (skipped) and says
why. Only IPv4, so the suite pays the 21 s once. Extra arguments go to unittest.
"""

import argparse
import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from suite_runner import run_cases, skipped  # noqa: E402
from tmux_pane import BLUE, BRIGHT_WHITE, TmuxCase, text_rows  # noqa: E402

BLOCKED = 7999
REFUSED = 7998
GIVES_UP = (18.0, 30.0)  # seconds: about 21, with room for a loaded machine
AT_ONCE = 5.0  # seconds for what must not wait on the network at all
HANG_GUARD = 90.0

RULES = """
table inet tarnwick_test {
    chain input {
        type filter hook input priority 0;
        ip daddr 127.0.0.1 tcp dport %d drop
    }
}
""" % BLOCKED

TOOL = None
NAMESPACE = None  # the network namespace file of the process that holds it


def in_namespace(command, stdin=b""):
    """Runs command in the test's network namespace to its end, stdin as its input."""
    return subprocess.run(["nsenter", "--net=" + NAMESPACE] + command, input=stdin,
                          capture_output=True, timeout=HANG_GUARD)


def open_namespace():
    """Starts the process that holds a private network namespace and sets it up: loopback up,
    the drop rule in place. Returns (holder, None), or (None, why it cannot be done here)."""
    if os.geteuid() != 0:
        return None, "needs root for a network namespace and nftables"
    for program, package in [("unshare", "util-linux"), ("nsenter", "util-linux"),
                             ("ip", "iproute2"), ("nft", "nftables")]:
        if shutil.which(program) is None:
            return None, "%s is not installed (Debian package %s)" % (program, package)
    holder = subprocess.Popen(["unshare", "--net", "sleep", "%d" % (4 * HANG_GUARD)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    if not namespace_entered(holder):
        close_namespace(holder)
        return None, "no network namespace: %s" % holder.stderr.read().decode().strip()
    for command, rules, what in [(["ip", "link", "set", "lo", "up"], b"", "loopback"),
                                 (["nft", "-f", "-"], RULES.encode(), "nftables")]:
        try:
            result = in_namespace(command, rules)
        except BaseException:
            close_namespace(holder)
            raise
        if result.returncode != 0:
            close_namespace(holder)
            return None, "%s in the namespace: %s" % (what, result.stderr.decode().strip())
    return holder, None


def namespace_entered(holder):
    """Waits until holder runs in a network namespace of its own; False when it never does."""
    global NAMESPACE
    NAMESPACE = "/proc/%d/ns/net" % holder.pid
    own = os.readlink("/proc/self/ns/net")
    deadline = time.monotonic() + 10
    while holder.poll() is None and time.monotonic() < deadline:
        try:
            if os.readlink(NAMESPACE) != own:
                return True
        except OSError:
            pass
        time.sleep(0.01)
    return False


def close_namespace(holder):
    holder.kill()
    holder.wait()


class Probe:
    """The tool started in the namespace, standard output to a file; timed from its start."""

    def __init__(self, test, args):
        self.output = tempfile.TemporaryFile()
        test.addCleanup(self.output.close)
        self.started = time.monotonic()
        self.process = subprocess.Popen(["nsenter", "--net=" + NAMESPACE, TOOL] + args,
                                        stdin=subprocess.DEVNULL, stdout=self.output)
        test.addCleanup(self._abandon)

    def _abandon(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def finish(self):
        """Waits for the end; returns (exit code, seconds since the start, standard output)."""
        code = self.process.wait(HANG_GUARD)
        seconds = time.monotonic() - self.started
        self.output.seek(0)
        return code, seconds, self.output.read()


def unable_to_connect(port):
    return os.fsencode(TOOL) + b": Unable to connect to server '127.0.0.1' on port %d" % port


class BlockedPort(unittest.TestCase):
    def test_gives_up_after_the_windows_time_while_resizes_come_in(self):
        # A terminal resize every 50 ms during the whole wait: each interrupts it, and none
        # may end it early or start it over.
        run = Probe(self, ["/NB", "127.0.0.1", str(BLOCKED)])
        resizes = []

        def resize_until_the_end():
            while run.process.poll() is None:
                try:
                    run.process.send_signal(signal.SIGWINCH)
                except ProcessLookupError:
                    return
                resizes.append(1)
                time.sleep(0.05)

        resizer = threading.Thread(target=resize_until_the_end)
        resizer.start()
        code, seconds, stdout = run.finish()
        resizer.join()
        self.assertEqual(stdout, unable_to_connect(BLOCKED))
        self.assertEqual(code, 1)
        self.assertGreaterEqual(seconds, GIVES_UP[0])
        self.assertLessEqual(seconds, GIVES_UP[1])
        self.assertGreater(len(resizes), 100)

    def test_refused_port_in_the_same_namespace_fails_at_once(self):
        code, seconds, stdout = Probe(self, ["/NB", "127.0.0.1", str(REFUSED)]).finish()
        self.assertEqual(stdout, unable_to_connect(REFUSED))
        self.assertEqual(code, 1)
        self.assertLess(seconds, AT_ONCE)

    def test_ending_signals_end_the_wait(self):
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=number.name):
                run = Probe(self, ["/NB", "127.0.0.1", str(BLOCKED)])
                time.sleep(1.0)  # well into the wait, far from its end
                run.process.send_signal(number)
                code, seconds, stdout = run.finish()
                self.assertEqual(code, -number)
                self.assertEqual(stdout, b"")
                self.assertLess(seconds, GIVES_UP[0])


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class BlockedPortInTmux(TmuxCase):
    """The tool on a terminal: the banner is drawn in colours before the wait begins."""

    label = "blocked"

    def test_a_signal_during_the_wait_hands_the_terminal_back(self):
        rows = [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP), ("Ctrl-C", None)]
        for name, number in rows:
            with self.subTest(name):
                # The rows share the test's directory, where each pane leaves its files.
                for leftover in ("pid", "status", "before", "after"):
                    with contextlib.suppress(FileNotFoundError):
                        os.remove(os.path.join(self.directory, leftover))
                pane = self.open_pane(["sh", "-c", 'echo $$ > pid && exec nsenter --net="$@"',
                                       "sh", NAMESPACE, TOOL, "127.0.0.1", str(BLOCKED)])
                screen = pane.wait_screen(lambda text: text[0].startswith(" Tarnwick v1.01 "),
                                          "the banner")
                self.assertEqual({(BRIGHT_WHITE, BLUE)},
                                 {(c[1], c[2]) for c in screen[0][:79]})
                time.sleep(1.0)  # well into the wait, far from its end
                self.assertFalse(os.path.exists(os.path.join(self.directory, "status")),
                                 "the probe ended:\n" + "\n".join(text_rows(pane.screen())))
                if number is None:
                    self.tmux.send(pane.name, "C-c")
                    number = signal.SIGINT
                else:
                    os.kill(int(pane.read("pid")), number)
                self.assertEqual(128 + number, pane.wait_status(deadline=GIVES_UP[0]))
                self.assertTrue(pane.modes_kept(), "terminal modes changed")
                screen = pane.wait_screen(lambda text: "after" in "".join(text), "the word after")
                after = [cell for row in screen for cell in row if cell[0] != " "][-5:]
                self.assertEqual("after", "".join(cell[0] for cell in after))
                self.assertEqual({(None, None)}, {(c[1], c[2]) for c in after}, "left coloured")
                pane.close()


def main():
    global TOOL
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True, help="the native build of the tool")
    options, rest = parser.parse_known_args()
    TOOL = os.path.abspath(options.tool)
    holder, why_not = open_namespace()
    if holder is None:
        return skipped(why_not)
    try:
        return run_cases([BlockedPort, BlockedPortInTmux], rest)
    finally:
        close_namespace(holder)


if __name__ == "__main__":
    sys.exit(main())
