#!/usr/bin/env python3
"""A port behind a firewall that drops the SYN, end to end, on the native build.

    blocked_port_test.py --tool build/native/tarnwick

Runs the tool in a private network namespace (loopback up, nothing listening) where an nftables
rule drops every TCP segment to 127.0.0.1:BLOCKED. A connect there gets no answer at all and
gives up after the Windows default of about 21 s; a refused port in the same namespace fails at
once; SIGINT, SIGTERM and SIGHUP end the wait at once, and in tmux (where tmux is installed) the
terminal is handed back in its normal colours, and resizes of the pane that interrupt the wait
(strace shows each) neither end it early nor start it over. Needs root, network namespaces
(unshare, nsenter), iproute2 and nftables; where any is missing the suite exits with 77
(skipped) and says what goes unchecked. Only IPv4, so the suite pays the 21 s twice: with
standard output a file, and in the resized pane. Extra arguments select tests by name.
"""

import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))

from probe_tool import tool  # noqa: E402
from suite_runner import main  # noqa: E402
from tmux_pane import (  # noqa: E402
    BLUE,
    BRIGHT_WHITE,
    TRACED_ENVIRONMENT,
    TmuxCase,
    interrupted_waits,
    resize_in_wait,
    show,
    traced_waits,
    wait_for,
)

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

NAMESPACE = None  # the network namespace file of the process that holds it
HOLDER = None  # that process
UNCHECKED = ("unchecked without them: that a connect to a port whose SYN is dropped gives up "
             "after about 21 s, neither ended nor started over by resizes; that a refused port "
             "fails at once; that SIGINT, SIGTERM and SIGHUP end that wait and hand the "
             "terminal back")


def in_namespace(command, stdin=b""):
    """Runs command in the test's network namespace to its end, stdin as its input."""
    return subprocess.run(["nsenter", "--net=" + NAMESPACE] + command, input=stdin,
                          capture_output=True, timeout=HANG_GUARD)


def missing_namespace(args):
    """Why the suite cannot make its namespace here, or None."""
    if os.geteuid() != 0:
        return "needs root for a network namespace and nftables; " + UNCHECKED
    for program, package in [("unshare", "util-linux"), ("nsenter", "util-linux"),
                             ("ip", "iproute2"), ("nft", "nftables")]:
        if shutil.which(program) is None:
            return "%s is not installed (Debian package %s); %s" % (program, package, UNCHECKED)
    trial = subprocess.run(["unshare", "--net", "true"], capture_output=True)
    if trial.returncode != 0:
        return "no network namespace (%s); %s" % (trial.stderr.decode().strip(), UNCHECKED)
    return None


def setUpModule():
    """Starts the process that holds a private network namespace and sets it up: loopback up,
    the drop rule in place."""
    global HOLDER
    HOLDER = subprocess.Popen(["unshare", "--net", "sleep", "%d" % (4 * HANG_GUARD)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    if not namespace_entered(HOLDER):
        raise AssertionError("no network namespace: %s" % HOLDER.stderr.read().decode())
    for command, rules, what in [(["ip", "link", "set", "lo", "up"], b"", "loopback"),
                                 (["nft", "-f", "-"], RULES.encode(), "nftables")]:
        result = in_namespace(command, rules)
        if result.returncode != 0:
            raise AssertionError("%s in the namespace: %s" % (what, result.stderr.decode()))


def tearDownModule():
    if HOLDER is not None:
        HOLDER.kill()
        HOLDER.wait()


def namespace_entered(holder):
    """Waits until holder runs in a network namespace of its own; False when it never does."""
    global NAMESPACE
    NAMESPACE = "/proc/%d/ns/net" % holder.pid
    own = os.readlink("/proc/self/ns/net")
    deadline = time.monotonic() + HANG_GUARD
    while holder.poll() is None and time.monotonic() < deadline:
        try:
            if os.readlink(NAMESPACE) != own:
                return True
        except OSError:
            pass
        time.sleep(0.01)
    return False


def connecting(pid):
    """Whether the process with this id (in the namespace) waits for its connect to BLOCKED: its
    namespace's socket table has a socket in SYN-SENT to 127.0.0.1:BLOCKED."""
    try:
        with open("/proc/%d/net/tcp" % pid) as table:
            rows = table.read().splitlines()[1:]
    except OSError:
        return False
    return any(row.split()[2] == "0100007F:%04X" % BLOCKED and row.split()[3] == "02"
               for row in rows)


def start(test, args):
    """The tool started in the namespace, standard output to a file, under a watchdog."""
    return tool().watch(test, args, stdout="file", wrapper=["nsenter", "--net=" + NAMESPACE],
                        deadline=HANG_GUARD)


def unable_to_connect(port):
    return tool().program_path + b": Unable to connect to server '127.0.0.1' on port %d" % port


class BlockedPort(unittest.TestCase):
    def test_gives_up_after_the_windows_time_while_resizes_come_in(self):
        # A resize signal every 50 ms during the whole wait, with standard output a file: a tool
        # with no terminal to watch leaves SIGWINCH ignored, so none may end the wait early or
        # start it over. BlockedPortInTmux has resizes interrupt the wait itself.
        run = start(self, ["/NB", "127.0.0.1", str(BLOCKED)])
        resizes = []

        def resize_until_the_end():
            while run.running():
                run.signal(signal.SIGWINCH)
                resizes.append(1)
                time.sleep(0.05)

        resizer = threading.Thread(target=resize_until_the_end)
        resizer.start()
        code, _, _, seconds, stdout, _ = run.finish()
        resizer.join()
        self.assertEqual(stdout, unable_to_connect(BLOCKED))
        self.assertEqual(code, 1)
        self.assertGreaterEqual(seconds, GIVES_UP[0])
        self.assertLessEqual(seconds, GIVES_UP[1])
        self.assertGreater(len(resizes), 100)

    def test_refused_port_in_the_same_namespace_fails_at_once(self):
        code, _, _, seconds, stdout, _ = start(self, ["/NB", "127.0.0.1", str(REFUSED)]).finish()
        self.assertEqual(stdout, unable_to_connect(REFUSED))
        self.assertEqual(code, 1)
        self.assertLess(seconds, AT_ONCE)

    def test_ending_signals_end_the_wait(self):
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(signal=number.name):
                run = start(self, ["/NB", "127.0.0.1", str(BLOCKED)])
                wait_for(lambda: "the tool's connect", lambda: connecting(run.pid))
                run.signal(number)
                code, _, _, seconds, stdout, _ = run.finish()
                self.assertEqual(code, -number)
                self.assertEqual(stdout, b"")
                self.assertLess(seconds, GIVES_UP[0])


@unittest.skipIf(shutil.which("tmux") is None, "tmux is not installed")
class BlockedPortInTmux(TmuxCase):
    """The tool on a terminal: the banner is drawn in colours before the wait begins."""

    label = "blocked"

    def test_gives_up_after_the_windows_time_while_the_pane_is_resized(self):
        # The banner is drawn, so the tool watches the window for resizes, and every resize
        # interrupts the connect's wait (strace shows each wait interrupted and SIGWINCH
        # delivered). None may end the wait early or start it over.
        if shutil.which("strace") is None:
            self.skipTest("strace is not installed")
        trace = os.path.join(self.directory, "waits.strace")
        pane = self.open_pane(["nsenter", "--net=" + NAMESPACE] + traced_waits(
            tool().command + ["127.0.0.1", BLOCKED], trace), environment=TRACED_ENVIRONMENT)
        wait_for(lambda: "the tool's connect", lambda: connecting(pane.pid()))
        started = time.monotonic()
        rows = 20
        while resize_in_wait(self.tmux, pane, trace, "POLLOUT", rows):
            rows = 45 - rows  # 20 and 25 by turns
        status = pane.wait_status(deadline=GIVES_UP[1])
        seconds = time.monotonic() - started
        screen = pane.screen()
        self.assertEqual(1, status, show(screen))
        self.assertIn(unable_to_connect(BLOCKED).decode().replace(" ", ""),
                      "".join(pane.text()).replace(" ", ""), show(screen))
        self.assertGreaterEqual(seconds, GIVES_UP[0])
        self.assertLessEqual(seconds, GIVES_UP[1])
        self.assertGreater(interrupted_waits(trace), 10)

    def test_a_signal_during_the_wait_hands_the_terminal_back(self):
        rows = [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP), ("Ctrl-C", None)]
        for name, number in rows:
            with self.subTest(name):
                pane = self.open_pane(["nsenter", "--net=" + NAMESPACE] + tool().command +
                                      ["127.0.0.1", BLOCKED])
                screen = pane.wait_screen(lambda text: text[0].startswith(" Tarnwick v1.01 "),
                                          "the banner")
                self.assertEqual({(BRIGHT_WHITE, BLUE)},
                                 {(c[1], c[2]) for c in screen[0][:79]})
                pid = pane.pid()
                wait_for(lambda: "the tool's connect", lambda: connecting(pid))
                self.assertFalse(pane.ended(), "the probe ended:\n" + show(pane.screen()))
                if number is None:
                    pane.send("C-c")
                    number = signal.SIGINT
                else:
                    os.kill(pid, number)
                self.assertEqual(128 + number, pane.wait_status(deadline=GIVES_UP[0]))
                self.assert_handed_back(pane, 128 + number)
                pane.close()


if __name__ == "__main__":
    sys.exit(main([BlockedPort, BlockedPortInTmux], __doc__, needs=missing_namespace))
